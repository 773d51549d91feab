/*
 * segments.h --
 *
 *	The phone-segment bar's model: labelled segments sorted by start, each
 *	running to the next one's start (the last to the bar's length), an
 *	active segment, and the loading of {start stop phone} lists with the
 *	gaps between them.
 */
#pragma once

#include <string>
#include <vector>

namespace lyre {

/// A time span of the bar; an empty label is a gap.
struct Segment {
  float start = 0;
  std::string label;
};

/// Segments in start order and the active one.
class SegmentList {
 public:
  static constexpr int kNone = -1;

  const std::vector<Segment> &segments() const { return segs_; }
  int active() const { return active_; }
  void SetActive(int i) { active_ = i; }

  void Clear();
  /// Inserts a segment; false when one starts exactly there already.
  bool Insert(float start, const std::string &label, int *at = nullptr);
  /// Removes the active segment; none is active afterwards.
  void RemoveActive();

  /// The last segment whose start <= t, or kNone.
  int LastAtOrBefore(double t) const;
  /// End of segment i: the next start, or the length for the last one.
  double End(int i, double length) const;
  /// The segment whose start is the nearest boundary at or below t (ties to
  /// the earlier one); kNone when there are no segments.
  int Nearest(double t) const;
  /// Moves the active segment's start when 0 <= msec < length and it stays
  /// between its neighbours' starts; false (nothing changed) otherwise.
  bool SetActiveBegin(double msec, double length);

 private:
  std::vector<Segment> segs_;
  int active_ = kNone;
};

/// Removes the last UTF-8 character (not just its last byte) of a label.
void BackspaceLabel(std::string *label);

/// Loads {start stop phone} items one at a time: a gap segment is inserted
/// where an item does not start at the previous item's stop, and Finish ends
/// the last phone at its stop.
class LolaLoader {
 public:
  explicit LolaLoader(SegmentList *list) : list_(list) {}
  /// False on a duplicate start; what was inserted before stays.
  bool Add(double start, double stop, const std::string &phone);
  void Finish(double length);

 private:
  SegmentList *list_;
  double prevStop_ = -1;
};

}  // namespace lyre
