// What both loaders share: faults counted per command and applied to a reply
// before it goes out on the wire.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <vector>

#include "boardsim.h"

namespace boardsim {

inline constexpr size_t kNoCheck = static_cast<size_t>(-1);

class FaultingPeer : public modsim::Peer {
 public:
  struct Answer {
    bool heard = true;  ///< false: the command is as if never received
    std::vector<uint8_t> bytes;
    int delayMs = 0;
  };

  /// Skips count from the exchanges seen so far.
  void Add(Fault fault) {
    fault.skip += seen_[fault.command];
    faults_.push_back(fault);
  }

  /// Counts one exchange of `command` and returns its number (from 0).
  int Begin(uint8_t command) { return seen_[command]++; }

  const Fault* Find(uint8_t command, int phase, int exchange) const {
    for (const Fault& f : faults_) {
      if (f.command == command && f.phase == phase && exchange >= f.skip &&
          (f.times < 0 || exchange < f.skip + f.times))
        return &f;
    }
    return nullptr;
  }

  /// The reply `bytes` to exchange `exchange`, as the faults leave it;
  /// `check` is the index of its check byte.
  Answer ShapeAt(uint8_t command, int phase, int exchange, std::vector<uint8_t> bytes, size_t check) const {
    Answer r{true, std::move(bytes), 0};
    const Fault* f = Find(command, phase, exchange);
    if (!f) return r;
    switch (f->kind) {
      case Fault::Silent: r.heard = false; break;
      case Fault::WrongAck:
        if (!r.bytes.empty()) r.bytes.back() = 'N';
        break;
      case Fault::WrongCheck:
        if (check < r.bytes.size()) r.bytes[check] ^= 1;
        break;
      case Fault::Delay: r.delayMs = f->value; break;
      case Fault::Cut:
        if (f->value >= 0 && static_cast<size_t>(f->value) < r.bytes.size()) r.bytes.resize(static_cast<size_t>(f->value));
        break;
      case Fault::FlipBit: break;  // the data's, done by the caller
      case Fault::Stale: r.bytes.insert(r.bytes.end(), static_cast<size_t>(std::max(0, f->value)), 'A'); break;
    }
    return r;
  }
  Answer Shape(uint8_t command, int phase, std::vector<uint8_t> bytes) {
    int n = Begin(command);
    return ShapeAt(command, phase, n, std::move(bytes), kNoCheck);
  }

  static void Send(modsim::Wire& wire, const Answer& r, int extraDelayMs) {
    int delay = r.delayMs + extraDelayMs;
    for (uint8_t b : r.bytes) {
      wire.Send(b, delay, 0);
      delay = 0;
    }
  }
  void Reply(modsim::Wire& wire, uint8_t command, int phase, std::vector<uint8_t> bytes) {
    auto r = Shape(command, phase, std::move(bytes));
    if (r.heard) Send(wire, r, 0);
  }

 private:
  std::vector<Fault> faults_;
  std::map<uint8_t, int> seen_;
};

}  // namespace boardsim
