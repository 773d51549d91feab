// The song synthesiser: a model of the chip's music player that plays a song
// byte stream with an instrument bank, one 8000 Hz output sample per call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "songstream/song.h"

namespace tunerender {

/// One sample table of the bank: its values as read, and where its loop starts.
struct Table {
  std::vector<int> values;
  size_t loop = 0;
};

/// One zone record: notes, kind, table and the four envelope and level bytes.
struct Record {
  int lo = 0, hi = 0, kind = 0, table = 0;
  int level = 0, attack = 0, decay = 0, release = 0;
};

/// An instrument bank as the renderer reads it.
struct Bank {
  std::vector<Table> tables;
  std::vector<Record> lists[256];  ///< by pointer entry; a record with lo 255 ends a list
};

/// Status bits of RenderSample.
enum : int { kStopped = 1, kTimedOut = 2, kSilent = 4 };

/// The scale a normalized song gets from the largest and the eighth largest
/// magnitudes of its rendering at unity: the eighth just reaches the clip level.
int NormalScale(int64_t largest, int64_t eighth);

/// Phase step of a wavetable voice for each note, 8.8 fixed point.
int PitchStep(int note);

class Synth {
 public:
  /// `log_level` 0..3: lines beginning with a blank at 3, warnings and errors at 2 and 3.
  Synth(const Bank& bank, int voices, int log_level);

  /// Starts `song` (the bytes after any scale record) at `scale` (256 unity).
  void StartSong(const std::vector<uint8_t>& song, int scale);
  /// One output sample; `status` collects the kStopped/kTimedOut/kSilent bits.
  int32_t RenderSample(int* status);
  /// The next samples, as many RenderSample calls would give them: at most `n`
  /// (n ≥ 1), and never past an event tick, after which the voices change. Only
  /// the block's last sample can set a `status` bit or make the song stalled.
  int RenderBlock(int32_t* out, int n, int* status);

  int errors() const { return errors_; }
  int warnings() const { return warnings_; }
  /// The song asked for a tempo of 0, with which it would never end.
  bool stalled() const { return stalled_; }
  const std::string& log() const { return log_; }

  /// The samples a voice of a 4-bit or 8-bit table plays, whatever its pitch and envelope:
  /// `size` of them from the voice's start, then either the voice ends (`kEnd`, or
  /// `kFault` when the table cannot be played on) or the samples from `cycle` on come
  /// again (`kLoop`; `x` then holds samples past `size` that go on with the loop).
  struct Stream {
    std::vector<int16_t> x;
    uint32_t size = 0, cycle = 0;
    enum End { kLoop, kEnd, kFault } end = kEnd;
  };


 private:
  static constexpr int kMaxBlock = 256;
  /// A wavetable's samples at one pitch from phase 0: sample j is at phase j × step, so
  /// the phases that are multiples of 2^`shift` (the largest power of two dividing the step)
  /// are each j × step for one j below `period`.
  struct Sweep {
    const std::vector<int>* table = nullptr;
    uint32_t step = 0, shift = 0, period = 1, inverse = 1;
    std::vector<int16_t> x;  ///< as far as a voice read
    const int16_t* At(uint32_t j, int n);
  };
  struct Voice {
    int flags = 0, channel = 0, note = 0, stamp = 0, table = 0;
    uint32_t pos = 0;  ///< wavetable: point; otherwise the sample of its Stream
    int frac = 0, pitch = 0, velocity = 0, target = 0;
    int env = 0, env_frac = 0, rate = 0, decay = 0, release = 0;
    Sweep* sweep = nullptr;  ///< a wavetable voice's samples at its pitch, when kept
    const Table* tab = nullptr;     ///< its table, once found playable
    const Stream* stream = nullptr;  ///< a 4-bit or 8-bit voice's walk, once found
  };
  struct Channel {
    int program = 0, attenuation = 0, bend = 1, pan = 64;
    bool pedal = false;
  };

  void Log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void DispatchEvents();
  void StopSong();
  void NoteOn(int c, int note, int velocity);
  void NoteOff(int c, int note);
  void ControlChange(int c, int controller, int value);
  void ProgramChange(int c, int program);
  void PitchBend(int c, int bend);
  void Release(Voice& v);
  int Pitch(int note, int channel) const;
  int VelocityLevel(int velocity, int attenuation) const;
  void RenderVoice(Voice& v, int64_t* acc);
  void RenderVoiceBlock(Voice& v, int64_t* acc, int n);
  int Gain(const Voice& v) const;
  const Table* VoiceTable(Voice& v, uint32_t counter);
  const Stream& StreamOf(const Voice& v);
  Sweep* SweepOf(const Voice& v);
  void EndVoice(Voice& v, bool fault, uint32_t counter);
  int32_t FinishSample(int64_t acc, int* status);

  /// A voice that ran outside its table in a block, logged once the block's
  /// voices are done, in the order per-sample rendering logs them.
  struct Fault {
    uint32_t counter;
    int note, table;
  };

  const Bank& bank_;
  int log_level_;
  std::vector<Voice> voices_;
  Channel channels_[16];
  std::vector<uint8_t> song_;  ///< the song, then bytes a read past its end finds (0xFF)
  song::Reader reader_{song_};
  uint32_t counter_ = 0;
  int tempo_ = 0x8000;
  int64_t clock_ = 0;
  bool stopped_ = false, stalled_ = false;
  int timeout_ = 32000, stamp_counter_ = 0;
  int errors_ = 0, warnings_ = 0;
  // 8 more entries each, so that a run of envelope steps can read 8 from where it stands.
  int scaled_[512 + 8] = {}, attack_ramp_[128 + 8] = {};
  std::string log_;
  std::vector<Fault> faults_;
  std::vector<std::unique_ptr<Stream>> streams_[2];  ///< by table: 8-bit, 4-bit
  std::unordered_map<uint64_t, std::unique_ptr<Sweep>> sweeps_;  ///< by table and pitch
  bool in_block_ = false;
  int64_t acc_[kMaxBlock] = {};  ///< a block's sums: all 0 between blocks
};

}  // namespace tunerender
