#include "synth.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>

#include "block4/block4.h"

namespace tunerender {

namespace {

enum : int {
  kActive = 0x80, kReleasing = 0x40, kAttacking = 0x20, kPending = 0x10,
  kWavetable = 0x04, kFourBit = 0x02, kEightBit = 0x01, kKind = 0x07,
};

// Integer loops: every instruction set gives the same sums.
#define TR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))

// A gain (the volume curve's 32767 at a scale of at most 512/256) times a sample fits in
// 32 bits, so that it is multiplied in 32-bit lanes.
constexpr int kMaxScale = 512;
constexpr int32_t kMaxGain = 32767 * kMaxScale >> 8;
static_assert(int64_t(kMaxGain) * 32768 <= INT32_MAX);

constexpr int kDrums = song::kDrumChannel;
constexpr int kTimeout = 32000;

/// The player's fixed tables.
struct Tables {
  int pitch[128];
  int volume[512];
  int attenuation[256];
  int level[128];
  int four_bit[16][16];  ///< decoded value × 256 by range and code
  Tables() {
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) four_bit[r][c] = block4::Value(r, c) * 256;
    for (int n = 0; n <= 96; ++n) {
      double step = 440.0 * std::pow(2.0, (n - 69) / 12.0) * 32768 / 7990;
      pitch[n] = 4 * int(std::floor(step / 4 + 0.5));
    }
    for (int n = 97; n < 128; ++n) pitch[n] = pitch[85 + (n - 85) % 12];
    for (int i = 0; i < 511; ++i) volume[i] = int(32767 * std::pow(2.0, -i / 73.0));
    volume[511] = 0;
    // The largest i with volume[i] >= 256 l, or 0: the curve falls, so one walk down finds them all.
    attenuation[0] = 511;
    for (int l = 1, i = 511; l < 256; ++l) {
      while (i > 0 && volume[i] < 256 * l) --i;
      attenuation[l] = i;
    }
    level[0] = 0;
    for (int w = 1; w < 128; ++w) level[w] = volume[2 * (127 - w)] >> 8;
  }
};

// Built before main, so that the hot paths read them without a guard.
const Tables kTables;

const Tables& T() { return kTables; }

int N(int level) { return T().attenuation[level < 0 ? 0 : level > 255 ? 255 : level]; }

}  // namespace

int PitchStep(int note) { return T().pitch[note & 127]; }

int NormalScale(int64_t largest, int64_t eighth) {
  if (largest <= 0) return 256;
  int64_t s = 0x6FFE00 / largest;
  if (eighth > 0) s = std::min<int64_t>(s, 0x37FF00 / eighth);
  return int(std::min<int64_t>(s, 360));
}

Synth::Synth(const Bank& bank, int voices, int log_level)
    : bank_(bank), log_level_(log_level), voices_(size_t(voices)) {}

void Synth::Log(const char* fmt, ...) {
  bool detail = fmt[0] == ' ';
  if (log_level_ < (detail ? 3 : 2)) return;
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0) log_.append(buf, size_t(std::min<int>(n, sizeof buf - 1)));
}

void Synth::StartSong(const std::vector<uint8_t>& song, int scale) {
  song_ = song;
  // A read past the song's end finds 0xFF, as on the chip; enough of them to end any event.
  song_.insert(song_.end(), 16, 0xFF);
  reader_ = song::Reader(song_);
  for (Voice& v : voices_) v = Voice();
  for (Channel& c : channels_) c = Channel();
  counter_ = 0;
  tempo_ = 0x8000;
  clock_ = 0;
  stopped_ = stalled_ = false;
  timeout_ = kTimeout;
  stamp_counter_ = 0;
  errors_ = warnings_ = 0;
  log_.clear();
  std::fill(std::begin(acc_), std::end(acc_), 0);
  if (scale > kMaxScale) scale = kMaxScale;
  for (int i = 0; i < 512; ++i) scaled_[i] = (T().volume[i] * scale) >> 8;
  for (int j = 0; j < 128; ++j) attack_ramp_[j] = (j * 2 * scaled_[0]) >> 8;
}

int32_t Synth::RenderSample(int* status) {
  int64_t acc = 0;
  for (Voice& v : voices_)
    if (v.flags & kActive) RenderVoice(v, &acc);
  ++counter_;
  if (counter_ % 4 == 0) {
    clock_ -= tempo_;
    if (clock_ < 0) DispatchEvents();
  }
  return FinishSample(acc, status);
}

namespace {

// The low 32 bits of acc >> 16 do not depend on how the shift fills the top: a logical
// shift gives them in vector code.
// The sums are cleared as they are read, ready for the next block.
TR_CLONES void Scale(int32_t* __restrict out, int64_t* __restrict acc, int n) {
  for (int j = 0; j < n; ++j) {
    out[j] = int32_t(uint32_t(uint64_t(acc[j]) >> 16));
    acc[j] = 0;
  }
}

}  // namespace

int Synth::RenderBlock(int32_t* out, int n, int* status) {
  if (stopped_ || n <= 1) {
    out[0] = RenderSample(status);
    return 1;
  }
  n = std::min(n, kMaxBlock);
  // The block runs to the tick whose clock runs out: the events are read after its sample.
  // Ticks fall on every fourth sample from `first`; the clock runs out at tick `out`.
  const int first = int(3 - counter_ % 4);
  const int64_t ticks = first < n ? (n - 1 - first) / 4 + 1 : 0;
  const int64_t out_at = clock_ < 0 ? 1 : tempo_ > 0 ? clock_ / tempo_ + 1 : ticks + 1;
  const bool dispatch = out_at <= ticks;
  const int len = dispatch ? first + int(out_at - 1) * 4 + 1 : n;
  const int64_t clock = clock_ - (dispatch ? out_at : ticks) * tempo_;
  int64_t* acc = acc_;
  in_block_ = true;
  for (Voice& v : voices_) {
    if (!(v.flags & kActive)) continue;
    RenderVoiceBlock(v, acc, len);
  }
  in_block_ = false;
  if (!faults_.empty()) {
    std::stable_sort(faults_.begin(), faults_.end(), [](const Fault& x, const Fault& y) { return x.counter < y.counter; });
    for (const Fault& f : faults_)
      Log("*%08u Error: voice of note %d ran outside its table %d\n", f.counter, f.note, f.table);
    faults_.clear();
  }
  counter_ += uint32_t(len);
  clock_ = clock;
  Scale(out, acc, len - 1);
  if (dispatch) DispatchEvents();
  out[len - 1] = FinishSample(acc[len - 1], status);
  acc[len - 1] = 0;
  return len;
}

int32_t Synth::FinishSample(int64_t acc, int* status) {
  // The ring-out and its time-out run once the song has stopped: before that a rest
  // with every voice silent is part of the song.
  if (stopped_) {
    *status |= kStopped;
    if (timeout_ == 0) {
      Log(" %08u time out\n", counter_);
      *status |= kTimedOut;
      return 0;
    }
    --timeout_;
    bool any = false;
    for (const Voice& v : voices_) any = any || (v.flags & kActive);
    if (!any) {
      Log(" %08u all notes inactive\n", counter_);
      *status |= kSilent;
      timeout_ = 0;
      return 0;
    }
  }
  return int32_t(acc >> 16);
}

void Synth::DispatchEvents() {
  while (clock_ < 0 && !stopped_) {
    song::Event ev;
    if (!reader_.ReadEvent(&ev)) {
      StopSong();
      return;
    }
    switch (ev.kind) {
      case song::Event::kTempo:
        tempo_ = ev.data[0] * 256 + ev.data[1];
        Log(" %08u tempo change       %d\n", counter_, int(int16_t(tempo_)));
        if (tempo_ == 0) {
          // The clock would never run out again: the song can only be refused.
          stalled_ = true;
          StopSong();
          return;
        }
        break;
      case song::Event::kEnd:
        StopSong();
        return;
      case song::Event::kUnknownMeta:
        Log("*%08u Error: unknown meta command interpreted as STOP: %d\n", counter_, ev.meta);
        ++errors_;
        StopSong();
        return;
      case song::Event::kNoteOn: NoteOn(ev.channel, ev.data[0], ev.data[1]); break;
      case song::Event::kNoteOff: NoteOff(ev.channel, ev.data[0]); break;
      case song::Event::kController: ControlChange(ev.channel, ev.data[0], ev.data[1]); break;
      case song::Event::kProgram: ProgramChange(ev.channel, ev.data[0]); break;
      case song::Event::kPitchBend: PitchBend(ev.channel, ev.data[0]); break;
      default: break;  // an unknown status carries no data
    }
    uint32_t ticks = 0;
    if (!reader_.ReadDelta(&ticks)) {
      StopSong();
      return;
    }
    clock_ += int64_t(ticks) * 0x10000;
  }
}

void Synth::Release(Voice& v) {
  if (v.flags & kAttacking) {
    v.env = N(v.env);
    v.flags &= ~kAttacking;
  }
  v.flags |= kReleasing;
  v.rate = v.release;
}

void Synth::StopSong() {
  Log(" %08u stop command\n", counter_);
  stopped_ = true;
  clock_ = 0;
  tempo_ = 0;
  for (Voice& v : voices_)
    if ((v.flags & kActive) && !(v.flags & kReleasing)) Release(v);
}

int Synth::Pitch(int n, int c) const {
  if (c == kDrums) return T().pitch[n];
  int bend = channels_[c].bend;
  int m = n - 1 + (bend & 3);
  if (m < 0 || m > 127) m = n;
  int p = T().pitch[m];
  if (bend & 0xFC) p = ((((p * (61440 + 16 * (bend & 0xFC))) >> 16) + 2) / 4) * 4;
  return p;
}

int Synth::VelocityLevel(int w, int att) const {
  if (w == 0) return 0;
  if (att == 127) return 0;
  w = att < w ? w - att : 1;
  return T().level[w];
}

void Synth::NoteOn(int c, int n, int w) {
  Log(" %08u note on        %02d %03d %03d\n", counter_, c + 1, n, w);
  if (n > 127 || w > 127) {
    Log("*%08u Error: note on event out of range: note %d velocity %d\n", counter_, n, w);
    ++errors_;
    return;
  }
  if (c == 15) {
    static const int kSync[8] = {60, 62, 64, 65, 67, 69, 71, 72};
    for (int bit = 0; bit < 8; ++bit)
      if (kSync[bit] == n) Log(" %08u sync event bit %d\n", counter_, bit);
  }
  const std::vector<Record>& list = bank_.lists[c == kDrums ? 128 + n : channels_[c].program];
  int chosen = -1;
  for (size_t i = 0; i < voices_.size(); ++i) {
    Voice& v = voices_[i];
    if (!(v.flags & kActive) || v.channel != c || v.note != n) continue;
    if (c == kDrums) {
      chosen = int(i);
    } else {
      if (v.flags & kAttacking) v.env = N(v.env);
      v.flags = (v.flags | kReleasing) & ~(kAttacking | kPending);
      v.rate = 255;
    }
  }
  for (size_t i = 0; chosen < 0 && i < voices_.size(); ++i)
    if (!(voices_[i].flags & kActive)) chosen = int(i);
  if (chosen < 0) {
    int victim = 0, best = -1;
    for (const Voice& v : voices_) {
      int priority = v.channel == kDrums ? 0 : v.channel + 1;
      if (priority > best) best = priority, victim = v.channel;
    }
    int value = -1;
    for (size_t i = 0; i < voices_.size(); ++i)
      if (voices_[i].channel == victim && (voices_[i].flags & kReleasing) && voices_[i].env / 4 >= value)
        value = voices_[i].env / 4, chosen = int(i);
    for (size_t i = 0; chosen < 0 && i < voices_.size(); ++i) {
      if (voices_[i].channel != victim) continue;
      int age = (voices_[i].stamp - stamp_counter_) & 255;
      if (age >= value) value = age, chosen = int(i);
    }
  }
  const Record* zone = nullptr;
  for (const Record& r : list) {
    if (r.lo == 255) break;
    if (r.lo <= n && n <= r.hi) {
      zone = &r;
      break;
    }
  }
  if (!zone) {
    ++warnings_;
    if (c == kDrums) Log("?%08u warning: ignore note on event, undefined drum note %d\n", counter_, n);
    else Log("?%08u warning: ignore note on event, undefined note %d of instrument %d\n", counter_, n,
             channels_[c].program);
    return;
  }
  Voice& v = voices_[size_t(chosen)];
  v = Voice();
  v.stamp = stamp_counter_;
  stamp_counter_ = (stamp_counter_ - 1) & 255;
  v.channel = c;
  v.note = n;
  v.flags = kActive | kAttacking | (zone->kind == 2 ? kWavetable : zone->kind == 1 ? kFourBit : kEightBit);
  if (w != 0) w = zone->level < w ? w - zone->level : 1;
  v.velocity = w;
  w = VelocityLevel(w, channels_[c].attenuation);
  v.target = w;
  v.table = zone->table;
  v.pitch = Pitch(n, c);
  v.decay = zone->decay;
  v.release = zone->release;
  if (zone->attack == 255 || w == 0) {
    v.flags &= ~kAttacking;
    v.rate = v.decay;
    v.env = N(w);
  } else {
    v.rate = std::max(4, (zone->attack * w * 2) >> 8);
    v.env = 1;
  }
}

void Synth::NoteOff(int c, int n) {
  Log(" %08u note off       %02d %03d\n", counter_, c + 1, n);
  for (Voice& v : voices_) {
    if (!(v.flags & kActive) || (v.flags & kReleasing) || v.channel != c || v.note != n) continue;
    if (channels_[c].pedal) v.flags |= kPending;
    else Release(v);
  }
}

void Synth::ControlChange(int c, int k, int x) {
  Log(" %08u controller change  %02d %03d %03d\n", counter_, c + 1, k, x);
  Channel& ch = channels_[c];
  if (k == 7) {
    int att = (x ^ 0x7F) & 0x7F;
    if (att == ch.attenuation) return;
    ch.attenuation = att;
    for (Voice& v : voices_)
      if ((v.flags & kActive) && !(v.flags & (kAttacking | kReleasing)) && v.channel == c && v.rate == 0)
        v.env = N(VelocityLevel(v.velocity, att));
  } else if (k == 64) {
    ch.pedal = x >= 64;
    if (!ch.pedal)
      for (Voice& v : voices_)
        if ((v.flags & kActive) && (v.flags & kPending) && v.channel == c) {
          v.flags &= ~kPending;
          Release(v);
        }
  } else if (k == 10) {
    ch.pan = x;
  } else {
    ++warnings_;
    Log("?%08u warning: unsupported controller: %d\n", counter_, k);
  }
}

void Synth::ProgramChange(int c, int p) {
  Log(" %08u program change     %02d %03d\n", counter_, c + 1, p);
  if (c == kDrums && p != 128) {
    ++warnings_;
    Log("**Warning**: illegal program value in program change command: %d\n", p);
  } else if (c != kDrums && p > 127) {
    ++errors_;
    Log("**Error**: illegal program value in program change command: %d\n", p);
  }
  channels_[c].program = p & 0x7F;
}

void Synth::PitchBend(int c, int b) {
  Log(" %08u pitch bend         %02d %03d\n", counter_, c + 1, b);
  channels_[c].bend = b;
  for (Voice& v : voices_)
    if ((v.flags & kActive) && (v.flags & kWavetable) && v.channel == c) v.pitch = Pitch(v.note, c);
}

void Synth::EndVoice(Voice& v, bool fault, uint32_t counter) {
  v.flags = 0;
  if (fault) {
    // Bank data the voice cannot play: the voice ends instead of reading past its table.
    ++errors_;
    if (in_block_) faults_.push_back({counter, v.note, v.table});
    else Log("*%08u Error: voice of note %d ran outside its table %d\n", counter, v.note, v.table);
  }
}

int Synth::Gain(const Voice& v) const {
  return (v.flags & kAttacking) ? attack_ramp_[v.env & 127] : scaled_[v.env];
}

namespace {

/// Where a voice's walk through a 4-bit or 8-bit table stands: the position, the
/// nibble and the range of the current block.
struct Walk {
  uint32_t pos = 0;
  bool high = false;
  int range = 0;
};

enum Step { kSample, kEnded, kFaulted };

// One sample of the walk into `*x`, or how the voice ends there; `*looped` is set
// when the walk went back to the loop offset on the way.
template <int Kind>
Step WalkSample(const Table& t, Walk& w, int* x, bool* looped) {
  const std::vector<int>& tab = t.values;
  auto at = [&](size_t i, int* b) {
    if (i >= tab.size()) return false;
    *b = tab[i];
    return true;
  };
  if constexpr (Kind == kFourBit) {
    for (int turns = 0;; ++turns) {
      int b = 0, code = 0;
      if (!w.high && w.pos % 8 == 0) {
        if (!at(w.pos, &b)) return kFaulted;
        w.range = b & 15;
        w.high = true;
      }
      if (!at(w.pos, &b)) return kFaulted;
      if (w.high) {
        code = (b >> 4) & 15;
        ++w.pos;
        w.high = false;
      } else {
        code = b & 15;
        if (code != 0) w.high = true;
        else ++w.pos;
      }
      if (code != 0) {
        *x = T().four_bit[w.range][code];
        return kSample;
      }
      if (!at(w.pos, &b)) return kFaulted;
      if (b == 0) return kEnded;
      // A loop that ends again at once would spin: no sample comes of it.
      if (turns > 0) return kFaulted;
      w.pos = uint32_t(t.loop);
      w.high = false;
      *looped = true;
    }
  } else {
    int y = 0;
    if (!at(w.pos++, &y)) return kFaulted;
    if ((y & 255) == 128) {
      int next = 0;
      if (!at(w.pos, &next)) return kFaulted;
      if (next == 0) return kEnded;
      w.pos = uint32_t(t.loop);
      *looped = true;
      if (!at(w.pos++, &y) || (y & 255) == 128) return kFaulted;
    }
    *x = int16_t(uint16_t((y & 255) * 256));
    return kSample;
  }
}

// Samples past a loop stream's end that continue its loop, so that a block reads them in one run.
constexpr uint32_t kStreamTail = 256;

template <int Kind>
Synth::Stream MakeStream(const Table& t) {
  Synth::Stream s;
  Walk w;
  // A walk goes back to the loop offset in the low nibble, so that only the range tells
  // two returns apart: a return to a state seen before repeats everything after it.
  int64_t returned_at[16];
  std::fill_n(returned_at, 16, -1);
  for (;;) {
    int x = 0;
    bool looped = false;
    const Step step = WalkSample<Kind>(t, w, &x, &looped);
    if (looped) {
      int64_t& seen = returned_at[w.range & 15];
      if (seen >= 0) {
        s.size = uint32_t(s.x.size());
        s.cycle = uint32_t(seen);
        s.end = Synth::Stream::kLoop;
        break;
      }
      seen = int64_t(s.x.size());
    }
    if (step != kSample) {
      s.size = uint32_t(s.x.size());
      s.end = step == kEnded ? Synth::Stream::kEnd : Synth::Stream::kFault;
      break;
    }
    s.x.push_back(int16_t(x));
  }
  if (s.end == Synth::Stream::kLoop)
    for (uint32_t j = 0; j < kStreamTail; ++j) s.x.push_back(s.x[s.cycle + j % (s.size - s.cycle)]);
  return s;
}

// acc[i] += gain[i] × x[i]: exact in integers, so every instruction set gives the same sums.
TR_CLONES void Mix(int64_t* __restrict acc, const int32_t* __restrict gain,
                                                          const int16_t* __restrict x, int n) {
  for (int i = 0; i < n; ++i) acc[i] += gain[i] * x[i];
}

// acc[i] += gain × x[i], for a gain that holds over the block.
TR_CLONES void MixConstant(int64_t* __restrict acc, int32_t gain, const int16_t* __restrict x, int n) {
  for (int i = 0; i < n; ++i) acc[i] += gain * x[i];
}

// A wavetable's sample at `phase` (15 bits: point and fraction), between two of its 128 points.
int16_t WavePoint(const int* tab, uint32_t phase) {
  const uint32_t p = phase >> 8, f = phase & 255;
  return int16_t((tab[p] * int(256 - f) + tab[(p + 1) & 127] * int(f)) >> 8);
}

typedef int32_t Lanes __attribute__((vector_size(32)));

// window[lanes[i] % 8] for each lane. (By reference: a vector in registers would pass
// differently in the clones.)
inline void Pick(const Lanes& window, const Lanes& lanes, Lanes* picked) {
#if defined(__clang__)
  // clang has no shuffle by a mask held in a register; the lanes are picked one by one
  // (the fuzzing build only), with the same modulo-8 reading of each index.
  for (int i = 0; i < 8; ++i) (*picked)[i] = window[lanes[i] & 7];
#else
  *picked = __builtin_shuffle(window, lanes);
#endif
}

// The gains of `steps` pairs of samples, from envelope steps of `rate` after `e` (8.8)
// that stay on the look-up `ramp`, whose index rises by at most one a step: eight (then
// four) steps read their entries from the eight where the first one stands, picked in a
// vector register (a vector look-up by indices costs more). `ramp` holds 8 entries past
// the last one a step reaches.
TR_CLONES void Ramp(const int32_t* __restrict ramp, int32_t e, int32_t rate, int32_t* __restrict gain, int steps) {
  int k = 0;
  // The envelope after each lane's step, moved on by eight steps a round.
  Lanes at = e + Lanes{1, 2, 3, 4, 5, 6, 7, 8} * rate;
  for (; k + 8 <= steps; k += 8) {
    const Lanes index = at >> 8;
    const int32_t from = index[0];
    Lanes window;
    std::memcpy(&window, ramp + from, sizeof window);
    Lanes picked, low, high;
    Pick(window, index - from, &picked);
    at += 8 * rate;
    // Each step's gain holds for its two samples.
    Pick(picked, Lanes{0, 0, 1, 1, 2, 2, 3, 3}, &low);
    Pick(picked, Lanes{4, 4, 5, 5, 6, 6, 7, 7}, &high);
    std::memcpy(gain + 2 * k, &low, sizeof low);
    std::memcpy(gain + 2 * k + 8, &high, sizeof high);
  }
  e += k * rate;
  if (k + 4 <= steps) {
    const Lanes index = (e + Lanes{1, 1, 2, 2, 3, 3, 4, 4} * rate) >> 8;
    const int32_t from = index[0];
    Lanes window;
    std::memcpy(&window, ramp + from, sizeof window);
    Lanes picked;
    Pick(window, index - from, &picked);
    std::memcpy(gain + 2 * k, &picked, sizeof picked);
    e += 4 * rate;
    k += 4;
  }
  for (; k < steps; ++k) {
    e += rate;
    gain[2 * k] = gain[2 * k + 1] = ramp[e >> 8];
  }
}

}  // namespace

// At most this many pitches of wavetables keep their samples; others are interpolated as they play.
constexpr size_t kMaxSweeps = 256;

Synth::Sweep* Synth::SweepOf(const Voice& v) {
  const uint32_t step = uint32_t(v.pitch) & 0x7FFF;
  if (step == 0) return nullptr;
  const uint64_t key = uint64_t(uint32_t(v.table)) << 15 | step;
  auto it = sweeps_.find(key);
  if (it != sweeps_.end()) return it->second.get();
  if (sweeps_.size() >= kMaxSweeps) return nullptr;
  auto s = std::make_unique<Sweep>();
  s->table = &bank_.tables[size_t(v.table)].values;
  s->step = step;
  s->shift = uint32_t(std::countr_zero(step));
  s->period = 0x8000u >> s->shift;
  // The inverse of the step's odd part modulo 2^32 (each round doubles the bits that are right).
  const uint32_t odd = step >> s->shift;
  uint32_t inv = odd;
  for (int k = 0; k < 5; ++k) inv *= 2 - odd * inv;
  s->inverse = inv;
  return sweeps_.emplace(key, std::move(s)).first->second.get();
}

// The samples from `j` on, made as far as a block reads.
const int16_t* Synth::Sweep::At(uint32_t j, int n) {
  const uint32_t need = j + uint32_t(n);
  for (uint32_t k = uint32_t(x.size()); k < need; ++k) x.push_back(WavePoint(table->data(), (k * step) & 0x7FFF));
  return x.data() + j;
}

const Synth::Stream& Synth::StreamOf(const Voice& v) {
  const bool four = (v.flags & kKind) == kFourBit;
  std::vector<std::unique_ptr<Stream>>& cache = streams_[four];
  if (cache.size() < bank_.tables.size()) cache.resize(bank_.tables.size());
  std::unique_ptr<Stream>& s = cache[size_t(v.table)];
  if (!s) {
    const Table& t = bank_.tables[size_t(v.table)];
    s = std::make_unique<Stream>(four ? MakeStream<kFourBit>(t) : MakeStream<kEightBit>(t));
  }
  return *s;
}

// The voice's table, or null (and the voice ended) when the bank cannot play it.
const Table* Synth::VoiceTable(Voice& v, uint32_t counter) {
  if (v.table < 0 || size_t(v.table) >= bank_.tables.size() ||
      ((v.flags & kKind) == kWavetable && bank_.tables[size_t(v.table)].values.size() < 128)) {
    EndVoice(v, true, counter);
    return nullptr;
  }
  return &bank_.tables[size_t(v.table)];
}

void Synth::RenderVoice(Voice& v, int64_t* acc) { RenderVoiceBlock(v, acc, 1); }

// The voice's next `n` samples added to acc[0..n). Its table gives the samples and the
// sample where it ends; the envelope steps on even counters, so its gain is constant
// between steps, and between the steps where it reaches its target or passes 511 it
// is a plain look-up of a linear ramp.
void Synth::RenderVoiceBlock(Voice& v, int64_t* acc, int n) {
  const uint32_t c = counter_;
  // Neither the bank nor the voice's table changes while it sounds: checked once.
  if (!v.tab && !(v.tab = VoiceTable(v, c))) return;
  const Table* t = v.tab;
  int16_t buf[kMaxBlock];
  const int16_t* x = buf;
  int end = n;  // the sample where the table ends the voice, or n
  bool fault = false;
  if ((v.flags & kKind) == kWavetable) {
    // From phase 0 a voice's phase after j samples is j × pitch: voices on that lattice read
    // the pitch's samples made once, as far as any voice went.
    const uint32_t phase = v.pos * 256 + uint32_t(v.frac);
    if (!v.sweep || v.sweep->step != (uint32_t(v.pitch) & 0x7FFF)) v.sweep = SweepOf(v);
    if (v.sweep && (phase & ((1u << v.sweep->shift) - 1)) == 0) {
      x = v.sweep->At(((phase >> v.sweep->shift) * v.sweep->inverse) & (v.sweep->period - 1), n);
    } else {
      for (int i = 0; i < n; ++i) buf[i] = WavePoint(t->values.data(), (phase + uint32_t(i) * uint32_t(v.pitch)) & 0x7FFF);
    }
    const uint32_t next = (phase + uint32_t(n) * uint32_t(v.pitch)) & 0x7FFF;
    v.pos = next >> 8;
    v.frac = int(next & 255);
  } else {
    if (!v.stream) v.stream = &StreamOf(v);
    const Stream& s = *v.stream;
    x = s.x.data() + v.pos;
    if (s.end == Stream::kLoop) {
      v.pos += uint32_t(n);
      if (v.pos >= s.size) v.pos = s.cycle + (v.pos - s.size) % (s.size - s.cycle);
    } else if (s.size - v.pos < uint32_t(n)) {
      end = int(s.size - v.pos);
      fault = s.end == Stream::kFault;
    } else {
      v.pos += uint32_t(n);
    }
  }

  int g = Gain(v);
  if (v.rate == 0 && !(v.flags & kAttacking)) {
    // A held level: the steps change nothing.
    MixConstant(acc, g, x, end);
    if (end < n) EndVoice(v, fault, c + uint32_t(end));
    return;
  }
  int32_t gain[kMaxBlock + 1];
  int i = 0;
  if (c % 2 == 1 && end > 0) gain[i++] = g;
  int32_t e = v.env * 256 + v.env_frac;
  bool ended = false;
  while (i < end) {
    const bool attacking = v.flags & kAttacking;
    // Steps before the one that reaches the target (attack) or passes 511 (the voice ends).
    const int32_t limit = attacking ? v.target * 256 : 512 * 256;
    int run = (end - i + 1) / 2;
    // The division only where the limit may fall inside the run: it lies beyond when
    // limit − e > run × rate.
    if (v.rate > 0 && limit - e <= run * v.rate)
      run = std::min(run, std::max(0, (limit - e + v.rate - 1) / v.rate - 1));
    else if (attacking && e >= limit) run = 0;
    Ramp(attacking ? attack_ramp_ : scaled_, e, v.rate, gain + i, run);
    e += run * v.rate;
    i += 2 * run;
    if (i >= end) break;
    e += v.rate;
    if (!attacking) {
      v.env = 511;
      ended = true;
      end = i;
      break;
    }
    v.flags &= ~kAttacking;
    e = N(e >> 8) * 256 + (e & 255);
    v.rate = v.decay;
    gain[i] = gain[i + 1] = scaled_[e >> 8];
    i += 2;
  }
  if (!ended) {
    v.env = e >> 8;
    v.env_frac = e & 255;
  }
  Mix(acc, gain, x, end);
  if (ended) v.flags = 0;
  else if (end < n) EndVoice(v, fault, c + uint32_t(end));
}

}  // namespace tunerender
