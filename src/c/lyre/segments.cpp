/*
 * Keeps labelled segments in a vector sorted by start, so that lookups are binary searches and a
 * segment ends where its successor starts. The active segment is an index into that vector, which
 * insertion, removal and clearing keep in step. The loader passes each item through Insert and
 * adds empty labels at stops the next item does not pick up.
 */
#include "segments.h"

#include <algorithm>

namespace lyre {

void SegmentList::Clear() {
  segs_.clear();
  active_ = kNone;
}

bool SegmentList::Insert(float start, const std::string &label, int *at) {
  auto it = std::lower_bound(segs_.begin(), segs_.end(), start,
                             [](const Segment &s, float t) { return s.start < t; });
  if (it != segs_.end() && it->start == start) return false;
  int i = static_cast<int>(it - segs_.begin());
  segs_.insert(it, Segment{start, label});
  // Inserting at or before the active index moves the active segment up one: with 1 active, an
  // insertion at 0 makes it 2.
  if (active_ != kNone && active_ >= i) ++active_;
  if (at) *at = i;
  return true;
}

void SegmentList::RemoveActive() {
  if (active_ != kNone) segs_.erase(segs_.begin() + active_);
  active_ = kNone;
}

int SegmentList::LastAtOrBefore(double t) const {
  auto it = std::upper_bound(segs_.begin(), segs_.end(), t,
                             [](double v, const Segment &s) { return v < s.start; });
  return static_cast<int>(it - segs_.begin()) - 1;
}

double SegmentList::End(int i, double length) const {
  return i + 1 < static_cast<int>(segs_.size()) ? segs_[i + 1].start : length;
}

int SegmentList::Nearest(double t) const {
  if (segs_.empty()) return kNone;
  int s = LastAtOrBefore(t);
  if (s == kNone) return 0;
  if (s + 1 < static_cast<int>(segs_.size()) && (segs_[s + 1].start - t) < (t - segs_[s].start)) return s + 1;
  return s;
}

bool SegmentList::SetActiveBegin(double msec, double length) {
  // Writing the range test as a negation makes a NaN fail it.
  if (active_ == kNone || !(msec >= 0 && msec < length)) return false;
  if (active_ > 0 && !(msec > segs_[active_ - 1].start)) return false;
  if (active_ + 1 < static_cast<int>(segs_.size()) && !(msec < segs_[active_ + 1].start)) return false;
  segs_[active_].start = static_cast<float>(msec);
  return true;
}

void BackspaceLabel(std::string *label) {
  if (label->empty()) return;
  size_t i = label->size() - 1;
  // Step back over continuation bytes to the character's first byte.
  while (i > 0 && (static_cast<unsigned char>((*label)[i]) & 0xC0) == 0x80) --i;
  label->erase(i);
}

bool LolaLoader::Add(double start, double stop, const std::string &phone) {
  // An item stopping at 100 followed by one starting at 150 puts an empty segment at 100.
  if (prevStop_ >= 0 && start != prevStop_ && !list_->Insert(static_cast<float>(prevStop_), "")) return false;
  if (!list_->Insert(static_cast<float>(start), phone)) return false;
  prevStop_ = stop;
  return true;
}

void LolaLoader::Finish(double length) {
  if (prevStop_ >= 0 && prevStop_ < length) list_->Insert(static_cast<float>(prevStop_), "");
}

}  // namespace lyre
