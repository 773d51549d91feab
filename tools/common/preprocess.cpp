/*
 * Prepares raw 16-bit samples for coding: scaling to a target peak, high-pass filtering, dynamic
 * range compression and lowering of the sample rate. The file stages open source and destination
 * together, work through fixed buffers and report failure by a false result and a text in `err`;
 * the in-memory versions use the same per-sample functors. The peak links the stages: a file stage
 * leaves in `*peak` the greatest magnitude it produced, and normalising and compression read the
 * incoming value before it is reset. Filter and gain state runs on from sample to sample, so a
 * signal has to pass through in order.
 */
#include "toolscommon/preprocess.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "toolscommon/paths.h"
#include "toolscommon/wavfile.h"

namespace tc {
namespace {

constexpr size_t kBlock = 256;

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens a stage's source and destination, or says which one failed.
bool OpenPair(const std::string& src, const std::string& dst, File* in, File* out, std::string* err) {
  in->reset(OpenFile(src, "rb"));
  if (!*in) {
    *err = "\nError in preprocessor: unable to open file " + src + "\n";
    return false;
  }
  out->reset(OpenFile(dst, "wb"));
  if (!*out) {
    *err = "\nError in preprocessor: unable to open file " + dst + "\n";
    return false;
  }
  return true;
}

bool WriteFailed(const std::string& dst, std::string* err) {
  *err = "\nError in preprocessor: unable to write file " + dst + "\n";
  return false;
}

// Buffered bytes may reach the disk only at the close, so its result counts as a write result. The
// stream is released first so that the deleter does not close it a second time.
bool Finish(File& out, const std::string& dst, std::string* err) {
  if (std::fclose(out.release()) != 0) return WriteFailed(dst, err);
  return true;
}

// Taking 64 bits lets -32768 become 32768 without overflow.
uint32_t Magnitude(int64_t v) { return static_cast<uint32_t>(v < 0 ? -v : v); }

// Replaces each of the k samples by `fn` of it; raises `*peak` to the greatest
// magnitude of the results (before they are cut to 16 bits).
template <typename Fn>
void MapSamples(int16_t* s, size_t k, uint32_t* peak, Fn fn) {
  for (size_t i = 0; i < k; ++i) {
    int64_t v = fn(s[i]);
    if (Magnitude(v) > *peak) *peak = Magnitude(v);
    // The cast keeps the low 16 bits and does not clamp, so a peak above 32768 is the sign that
    // samples no longer fitted.
    s[i] = static_cast<int16_t>(v);
  }
}

// Applies `fn` to the n source samples in blocks of 256 and writes the results;
// a block that cannot be read whole ends the stage.
template <typename Fn>
bool BlockStage(const std::string& src, const std::string& dst, uint32_t n, uint32_t* peak, std::string* err,
                Fn fn) {
  File in, out;
  if (!OpenPair(src, dst, &in, &out, err)) return false;
  *peak = 0;
  int16_t buf[kBlock];
  for (uint32_t left = n; left > 0;) {
    // For n = 600 the blocks are 256, 256 and 88. A source shorter than n is not an error: the
    // stage ends early and still returns true.
    size_t k = left < kBlock ? left : kBlock;
    if (ReadSamples(in.get(), buf, k) != k) break;
    MapSamples(buf, k, peak, fn);
    if (!WriteSamples(out.get(), buf, k)) return WriteFailed(dst, err);
    left -= static_cast<uint32_t>(k);
  }
  return Finish(out, dst, err);
}

// The gain is fixed point with 8 fraction bits, rounded to nearest: peak 10000 and target 30000
// give (7680000 + 5000) / 10000 = 768, which is 3.0. Silence gets 256, a gain of one, instead of a
// division by zero.
uint32_t NormalizeGain(uint32_t peak, uint32_t target) { return peak ? (target * 256u + peak / 2) / peak : 256u; }

struct Normalizer {
  uint32_t g;
  // The shift rounds down, not toward zero: with g = 384 a sample of 3 becomes 4, but -3 becomes
  // -5.
  int64_t operator()(int16_t s) const { return (static_cast<int64_t>(g) * s) >> 8; }
};

// Carries the filter's memory in `hp`, so one object must see a signal's samples once each and in
// order.
struct PoleZero {
  HighPassState hp;
  FilterGain gain;
  int64_t operator()(int16_t s) {
    double y = hp.Step(s);
    // Halving comes before the clamp, so an overshoot to 40000 survives as 20000 instead of being
    // cut at 32767.
    if (gain == FilterGain::kHalved) y /= 2;
    if (y < -32768) y = -32768;
    if (y > 32767) y = 32767;
    return static_cast<int64_t>(y);  // toward zero
  }
};

std::vector<int16_t> BuildResamplerTable() {
  // Hamming-windowed sinc, 256 entries per zero crossing, 16 crossings each side,
  // centred between entries 4095 and 4096. The cut-off sits at 255/256 of the
  // crossing rate so the centre entries are 32640 and each polyphase branch sums
  // to about 32768.
  std::vector<int16_t> h(kResamplerTaps);
  const double fc = 255.0 / 256.0;
  const double centre = (kResamplerTaps - 1) / 2.0;
  for (int i = 0; i < kResamplerTaps; ++i) {
    // The centre lies halfway between two entries, so t is never 0 and sin(x) / x needs no special
    // case. An odd number of taps would break this.
    double t = (i - centre) / 256.0;
    double x = M_PI * fc * t;
    double sinc = std::sin(x) / x;
    double w = 0.54 - 0.46 * std::cos(2 * M_PI * (i + 0.5) / kResamplerTaps);
    h[i] = static_cast<int16_t>(std::lround(32768.0 * fc * sinc * w));
  }
  return h;
}

}  // namespace

const int16_t* ResamplerTable() {
  // Built on the first call and kept until the program ends, so callers may hold the pointer but
  // do not own it.
  static const std::vector<int16_t> table = BuildResamplerTable();
  return table.data();
}

bool NormalizeRaw(const std::string& src, const std::string& dst, uint32_t n, uint32_t* peak, uint32_t target,
                  std::string* err) {
  // The gain is worked out from `*peak` while the arguments are built, before BlockStage sets it
  // to 0.
  return BlockStage(src, dst, n, peak, err, Normalizer{NormalizeGain(*peak, target)});
}

uint32_t NormalizeSamples(int16_t* s, size_t n, uint32_t peak, uint32_t target) {
  const uint32_t g = NormalizeGain(peak, target);
  uint32_t out = 0;
  size_t i = 0;
  // The largest gain let in, 65535, times -32768 is -2147450880, still inside a signed 32-bit
  // value.
  if (g < 65536) {
    // The product then fits 32 bits: the same values in blocks of 16, which
    // the compiler takes a register at a time.
    const int32_t g32 = static_cast<int32_t>(g);
    for (; i + 16 <= n; i += 16) {
      uint32_t top = 0;
      for (int j = 0; j < 16; ++j) {
        const int32_t v = (g32 * s[i + j]) >> 8;
        const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
        top = m > top ? m : top;
        s[i + j] = static_cast<int16_t>(v);
      }
      out = top > out ? top : out;
    }
  }
  // Takes the last samples, fewer than 16, or all of them when the gain was too large for the loop
  // above. `out` goes in with the peak found so far.
  MapSamples(s + i, n - i, &out, Normalizer{g});
  return out;
}

const HighPassSet kHighPass80Hz8k = {
    {0.938719335003239, -3.753429763321023, 5.62942113572355, -3.753429763321026, 0.93871933500324},
    {-3.872035347844993, 5.625670089045224, -3.634819905572629, 0.881193989909228}};
const HighPassSet kHighPass80Hz16k = {
    {0.968873257574937, -3.875119502215254, 5.812492507282206, -3.875119502215252, 0.968873257574936},
    {-3.936378392847541, 5.811523908817312, -3.813860335953871, 0.938715389243872}};
const HighPassSet kHighPass50Hz8k = {
    {0.948523590559387, -3.794094362237548, 5.691141543356322, -3.794094362237548, 0.948523590559387},
    {-3.894314697533527, 5.688492992410131, -3.693872757158837, 0.899697001847697}};

namespace {
const HighPassSet& PoleZeroSet(bool rate16k) { return rate16k ? kHighPass80Hz16k : kHighPass80Hz8k; }
}  // namespace

bool PoleZeroFilter(const std::string& src, const std::string& dst, uint32_t n, uint32_t* peak, bool rate16k,
                    std::string* err, FilterGain gain) {
  PoleZero f{HighPassState(PoleZeroSet(rate16k)), gain};
  // The lambda refers to `f` because BlockStage hands its functor to MapSamples by value for each
  // block. Passing `f` itself would restart every block from a copy of the initial filter state.
  return BlockStage(src, dst, n, peak, err, [&f](int16_t s) { return f(s); });
}

// The filter starts afresh on each call, so a signal split over two calls would not give the same
// result as one call.
uint32_t PoleZeroSamples(int16_t* s, size_t n, bool rate16k, FilterGain gain) {
  PoleZero f{HighPassState(PoleZeroSet(rate16k)), gain};
  uint32_t out = 0;
  MapSamples(s, n, &out, [&f](int16_t v) { return f(v); });
  return out;
}

// Does two stages in one pass: the normalised samples go to the file, while `s` ends up holding
// their filtered, halved form. `*filtered_peak` is set only on success, but `s` is changed as soon
// as the file has opened.
bool NormalizePoleZeroSamples(int16_t* s, size_t n, uint32_t peak, uint32_t target, bool rate16k,
                              const std::string& normalised, uint32_t* filtered_peak, std::string* err) {
  // Declared before the stream is opened because setvbuf lends it to the stream, which uses it
  // until the close.
  std::vector<char> buf(256 << 10);
  FILE* out = OpenForRewrite(normalised);
  if (!out) {
    *err = "\nError in preprocessor: unable to open file " + normalised + "\n";
    return false;
  }
  std::setvbuf(out, buf.data(), _IOFBF, buf.size());
  // The normalising takes the units the filter's recursion leaves idle.
  const Normalizer scale{NormalizeGain(peak, target)};
  PoleZero f{HighPassState(PoleZeroSet(rate16k)), FilterGain::kHalved};
  uint32_t top = 0;
  bool wrote = true;
  constexpr size_t kPiece = 4096;
  int16_t piece[kPiece];
  for (size_t i = 0; i < n; i += kPiece) {
    const size_t k = n - i < kPiece ? n - i : kPiece;
    for (size_t j = 0; j < k; ++j) {
      const int16_t v = static_cast<int16_t>(scale(s[i + j]));
      // The normalised value is saved here because the filtered one overwrites its place in `s`.
      piece[j] = v;
      const int64_t y = f(v);
      if (Magnitude(y) > top) top = Magnitude(y);
      s[i + j] = static_cast<int16_t>(y);
    }
    // After a failed write the later pieces are still filtered but no longer written.
    wrote = wrote && WriteSamples(out, piece, k);
  }
  // The close stands first in the condition so that it also happens when a write has failed.
  if (!CloseRewritten(out) || !wrote) return WriteFailed(normalised, err);
  *filtered_peak = top;
  return true;
}

bool WriteRawFile(const std::string& dst, const int16_t* s, size_t n, std::string* err) {
  // One write call per 256 KB instead of per 4 KB; the buffer outlives the stream.
  std::vector<char> buf(256 << 10);
  FILE* out = OpenForRewrite(dst);
  if (!out) {
    *err = "\nError in preprocessor: unable to open file " + dst + "\n";
    return false;
  }
  std::setvbuf(out, buf.data(), _IOFBF, buf.size());
  const bool wrote = WriteSamples(out, s, n);
  if (!CloseRewritten(out) || !wrote) return WriteFailed(dst, err);
  return true;
}

// A compressor with look-ahead, followed by halving and optional pre-emphasis. Compression 0
// leaves out the gain stage and the delay, 1 takes the milder curve, and any other value the
// stronger one.
bool DynamicRangeControl(const std::string& src, const std::string& dst, int compression, int preemphasis,
                         uint32_t n, uint32_t* peak, bool rate16k, std::string* err) {
  File in, out;
  if (!OpenPair(src, dst, &in, &out, err)) return false;
  // Three milliseconds at either 16 kHz or 8 kHz.
  const size_t look = rate16k ? 48 : 24;
  const double threshold = -24;
  double ratio, at_threshold, slope;
  // Each curve is two lines in dB that meet at the threshold. In the first, -24 gives 76 * 1.1607
  // - 100 = -11.79 from below, which is `at_threshold`; 0 dB gives 24 / 2.225 - 11.79 = -1. The
  // three constants depend on each other and must change together.
  if (compression == 1) {
    ratio = 2.225;
    at_threshold = -11.786516853932584;
    slope = 1.1607037256061503;
  } else {
    ratio = 5.45;
    at_threshold = -5.4036697247706424;
    slope = 1.2446885562530179;
  }
  // Scales the incoming peak to full scale: a peak of 16384 gives k = 2.
  const double k = *peak ? 32768.0 / *peak : 1.0;
  *peak = 0;
  std::vector<double> delay(look, 0.0);
  size_t tap = 0;
  double gain_db = 0, prev = 0;
  // The extra `look` rounds push the last samples out of the delay line. With n = 1000 and look =
  // 24 there are 1024 rounds, of which the first 24 write nothing.
  const uint64_t total = compression ? static_cast<uint64_t>(n) + look : n;

  int16_t inbuf[kBlock], outbuf[kBlock];
  size_t in_have = 0, in_at = 0, out_fill = 0;
  uint64_t read_so_far = 0;
  bool in_end = false;
  for (uint64_t j = 0; j < total; ++j) {
    // Stays 0 once the source has run out, so the output still has n samples.
    double s = 0;
    if (j < n && !in_end) {
      if (in_at == in_have) {
        size_t want = n - read_so_far < kBlock ? static_cast<size_t>(n - read_so_far) : kBlock;
        in_have = ReadSamples(in.get(), inbuf, want);
        in_at = 0;
        read_so_far += in_have;
        if (in_have == 0) in_end = true;
      }
      if (in_at < in_have) s = inbuf[in_at++];
    }
    double x = s * k / 32768.0;
    double y = x;
    if (compression) {
      // The slot at `tap` holds the sample from `look` rounds ago and must be read before the new
      // one replaces it. The gain follows the new sample but acts on the old one, so it is already
      // falling when a loud passage comes out.
      y = delay[tap];
      delay[tap] = x;
      tap = (tap + 1) % look;
      // The floor of 0.0001, or -80 dB, keeps log10 away from zero.
      double level = 20 * std::log10(std::max(std::fabs(x), 0.0001));
      double target = level >= threshold ? (level - threshold) / ratio + at_threshold : (level + 100) * slope - 100;
      double wanted = target - level;
      // The gain falls by an eighth of the difference per sample but rises by only a 400th, so it
      // reacts fast to loud sound and recovers slowly.
      gain_db += wanted < gain_db ? (wanted - gain_db) / 8 : (wanted - gain_db) / 400;
      y *= std::pow(10.0, gain_db / 20);
    }
    y /= 2;
    double halved = y;
    if (preemphasis == 1) y -= 0.25 * prev;
    if (preemphasis == 2) y -= 0.5 * prev;
    // Keeps the value from before pre-emphasis, so the subtraction uses the previous input and
    // does not feed back on itself.
    prev = halved;
    if (y < -1) y = -1;
    if (y >= 0.999) y = 0.999;
    int16_t o = static_cast<int16_t>(y * 32768);
    // Drops the zeros the delay line started with. The skip comes after the gain and `prev`
    // updates, which these rounds still need.
    if (compression && j < look) continue;
    if (Magnitude(o) > *peak) *peak = Magnitude(o);
    outbuf[out_fill++] = o;
    if (out_fill == kBlock) {
      if (!WriteSamples(out.get(), outbuf, out_fill)) return WriteFailed(dst, err);
      out_fill = 0;
    }
  }
  if (out_fill && !WriteSamples(out.get(), outbuf, out_fill)) return WriteFailed(dst, err);
  return Finish(out, dst, err);
}

bool ResampleRaw(const std::string& src, const std::string& dst, uint32_t in_rate, uint32_t out_rate,
                 uint32_t* out_n, uint32_t* peak, std::string* err) {
  *out_n = 0;
  *peak = 0;
  File in, out;
  if (!OpenPair(src, dst, &in, &out, err)) return false;
  if (out_rate > in_rate || out_rate == 0) return Finish(out, dst, err);  // an empty result

  std::fseek(in.get(), 0, SEEK_END);
  long bytes = std::ftell(in.get());
  std::fseek(in.get(), 0, SEEK_SET);
  const int64_t total = bytes > 0 ? bytes / 2 : 0;

  const int16_t* h = ResamplerTable();
  // The table step per input sample is 256 * out_rate / in_rate, rounded. For 44100 to 8000:
  // 4096000 / 44100 = 92, and (92 + 1) / 2 = 46.
  const int64_t d = std::max<int64_t>(1, (static_cast<int64_t>(out_rate) * 512 / in_rate + 1) / 2);
  const int64_t e = in_rate / out_rate;
  const int64_t r = in_rate % out_rate;
  const int64_t f = (r * d) / out_rate;
  // Each output moves on by e input samples plus f table steps and `frac` 65536ths of a step. For
  // 44100 to 8000 that is 5 samples, 23 steps and 37683.
  const int64_t frac = ((r * d) % out_rate) * 65536 / out_rate;

  constexpr size_t kWindow = 32768;
  std::vector<int16_t> buf(kWindow, 0), obuf(kWindow);
  int64_t phase = 4096 % d;
  // 4096 zeros stand before the signal, and the start is chosen so that table entry 4096 meets the
  // first real sample. With d = 46, phase is 2 and pos 4007; at j = 89 the table index is 4096 and
  // so is the buffer index.
  int64_t pos = 4096 - 4096 / d;
  int64_t acc = 0, consumed = 0;
  int64_t valid = 4096 + static_cast<int64_t>(ReadSamples(in.get(), buf.data() + 4096, kWindow - 4096));
  size_t ofill = 0;
  uint32_t count = 0;
  while (consumed < total) {
    int64_t sum = 0;
    for (int64_t k = phase, j = 0; k < kResamplerTaps; k += d, ++j) sum += static_cast<int64_t>(buf[pos + j]) * h[k];
    int64_t v = sum >> 15;
    // A smaller step adds up more table entries, so the sum is scaled by d / 256, rounded to
    // nearest on the magnitude. With v = 1000 and d = 46: 46000 >> 7 = 359, then 360 >> 1 = 180.
    int64_t o = (((v < 0 ? -v : v) * d >> 7) + 1) >> 1;
    if (o > 32767) o = 32767;
    if (sum < 0) o = -o;
    obuf[ofill++] = static_cast<int16_t>(o);
    if (Magnitude(o) > *peak) *peak = Magnitude(o);
    if (ofill == kWindow) {
      if (!WriteSamples(out.get(), obuf.data(), ofill)) return WriteFailed(dst, err);
      count += static_cast<uint32_t>(ofill);
      ofill = 0;
    }
    pos += e;
    consumed += e;
    phase -= f;
    acc += frac;
    if (acc > 65535) {
      acc &= 65535;
      phase -= 1;
    }
    // f is at most d - 1 and the carry takes one more, so a single correction brings phase back
    // into 0 to d - 1.
    if (phase < 0) {
      phase += d;
      pos += 1;
      consumed += 1;
    }
    if (pos >= 24576) {
      // Slide the window: keep the last 8192 samples read as its new start.
      std::fseek(in.get(), -8192 * 2, SEEK_CUR);
      size_t got = ReadSamples(in.get(), buf.data(), kWindow);
      // Zeros after the last sample let the filter run out into silence instead of into samples
      // from the earlier window.
      std::fill(buf.begin() + static_cast<std::ptrdiff_t>(got), buf.end(), 0);
      // The sample at index valid - 8192 is now at index 0, so pos moves back by the same
      // distance.
      pos -= valid - 8192;
      valid = static_cast<int64_t>(got);
    }
  }
  if (ofill) {
    if (!WriteSamples(out.get(), obuf.data(), ofill)) return WriteFailed(dst, err);
    count += static_cast<uint32_t>(ofill);
  }
  *out_n = count;
  return Finish(out, dst, err);
}

}  // namespace tc
