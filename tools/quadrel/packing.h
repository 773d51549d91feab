// The QZ stream: header, command bytes, bit-packed frames, end command.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "frame_record.h"
#include "settings.h"

namespace qz {

inline constexpr size_t kStreamLimit = 16777216;

/// Appends bit fields most significant bit first.
struct BitWriter {
  std::vector<uint8_t>* out;
  unsigned pending = 0;
  int free_bits = 8;

  /// Inline: a frame puts some forty fields.
  void Put(unsigned value, int bits) {
    if (bits <= 0) return;
    // The pending bits and the value's low `bits` in one word, its whole bytes
    // out from the top.
    const uint64_t low = bits >= 32 ? value : value & ((1u << bits) - 1);
    const uint64_t acc = static_cast<uint64_t>(pending) << bits | low;
    int n = 8 - free_bits + bits;
    for (; n >= 8; n -= 8) out->push_back(static_cast<uint8_t>(acc >> (n - 8)));
    pending = static_cast<unsigned>(acc & ((1u << n) - 1));
    free_bits = 8 - n;
  }
  void Flush();
  void Byte(uint8_t b) { out->push_back(b); }  ///< only while no bits are pending
};

/// Playback gain word for the coder's peak and the -G factor.
uint16_t GainWord(unsigned peak, double gain);

/// Packs one frame record by the layout of the run's mode. `restart` and
/// `lag_ref` carry the LTP lag coding across frames.
void PackFrame(BitWriter* w, const Settings& s, const FrameRecord& r, bool* restart, int* lag_ref);

/// Builds the stream a frame at a time, as the frames are coded; the gain word,
/// known only when the last frame is coded, is filled in by Finish.
class StreamPacker {
 public:
  explicit StreamPacker(const Settings& s);
  /// Packs one frame; false once the stream has reached its size limit (the
  /// frame that crosses it is the last one packed).
  bool Add(const FrameRecord& r);
  /// The stream with the gain word of `peak` and the end command.
  std::vector<uint8_t> Finish(unsigned peak);

 private:
  const Settings& s_;
  std::vector<uint8_t> out_;
  BitWriter w_{&out_};
  bool restart_ = true, full_ = false;
  int lag_ref_ = 0;
};

/// Reads every record from the parameter file and builds the stream.
std::vector<uint8_t> PackStream(FILE* params, const Settings& s, unsigned peak);

/// The same over records from `next`, which returns false when there are no more.
std::vector<uint8_t> PackStream(const std::function<bool(FrameRecord*)>& next, const Settings& s, unsigned peak);

/// The stream's head: release, gain word and command bytes.
void PackHeader(BitWriter* w, const Settings& s, unsigned peak);

}  // namespace qz
