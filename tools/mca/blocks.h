// Nesting of .IF / .ELSE / .ENDIF blocks.
#pragma once

#include <vector>

namespace mca {

/// Tracks which lines are processed: lines are skipped while any open block
/// is on its untaken side.
class CondStack {
 public:
  bool Skipping() const { return untaken_ > 0; }
  bool Open() const { return !frames_.empty(); }
  void Reset() { frames_.clear(); untaken_ = 0; }

  /// Opens a block; `value` is not looked at while skipping.
  void If(bool value) {
    bool taking = !Skipping() && value;
    frames_.push_back({!Skipping(), taking, false});
    if (!taking) ++untaken_;
  }
  /// False when no block is open or it already had its .ELSE.
  bool Else() {
    if (frames_.empty() || frames_.back().else_seen) return false;
    Frame& f = frames_.back();
    f.else_seen = true;
    bool taking = f.parent_active && !f.taking;
    if (f.taking && !taking) ++untaken_;
    if (!f.taking && taking) --untaken_;
    f.taking = taking;
    return true;
  }
  /// False when no block is open.
  bool EndIf() {
    if (frames_.empty()) return false;
    if (!frames_.back().taking) --untaken_;
    frames_.pop_back();
    return true;
  }

 private:
  struct Frame {
    bool parent_active;
    bool taking;
    bool else_seen;
  };
  std::vector<Frame> frames_;
  int untaken_ = 0;
};

}  // namespace mca
