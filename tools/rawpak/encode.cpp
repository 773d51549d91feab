/*
 * Takes a recording through a chain of file-to-file stages and codes the result frame by frame. A
 * WAV is unpacked first, a raw file only scanned; then come normalisation, resampling if the rates
 * differ, optional range control and a pole-zero filter, each reading the file the stage before it
 * wrote. The peak is handed along the chain and finally to the frame coders. Silence is decided
 * over all frames before the first one is coded.
 */
#include "encode.h"

#include <cstdio>
#include <memory>

#include "adpcm.h"
#include "toolscommon/paths.h"
#include "toolscommon/preprocess.h"
#include "toolscommon/wavfile.h"

namespace rawpak {

namespace {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

constexpr const char* kTmp1 = "_tmp1.raw";
constexpr const char* kTmp2 = "_tmp2.raw";

// Counts the samples of a raw file and takes their peak.
bool ScanRaw(const std::string& path, uint32_t* n, uint32_t* peak) {
  FilePtr f(tc::OpenFile(path, "rb"), std::fclose);
  if (!f) return false;
  std::vector<int16_t> buf(32768);
  *n = 0;
  *peak = 0;
  size_t got;
  while ((got = tc::ReadSamples(f.get(), buf.data(), buf.size())) > 0) {
    for (size_t i = 0; i < got; ++i) {
      // -32768 is widened to int before the sign change, so the peak can reach 32768.
      uint32_t a = static_cast<uint32_t>(buf[i] < 0 ? -static_cast<int>(buf[i]) : buf[i]);
      if (a > *peak) *peak = a;
    }
    *n += static_cast<uint32_t>(got);
  }
  return true;
}

// The stages write alternately into the two temporary files.
struct Chain {
  std::string current;
  std::string Other() const { return current == kTmp1 ? kTmp2 : kTmp1; }
};

}  // namespace

bool EncodePcm(const std::string& input, const EncodeSettings& s, std::vector<FrameRecord>* frames,
               std::string* err) {
  {
    // Opened only to test that it can be read; the block closes it before the stages run.
    FilePtr probe(tc::OpenFile(input, "rb"), std::fclose);
    if (!probe) {
      *err = "\nError: unable to open input file " + input + "\n";
      return false;
    }
  }
  // Raw input brings no rate of its own, so it keeps the target rate and skips resampling.
  uint32_t rate = s.rate;
  uint32_t peak = 0;
  uint32_t n = 0;
  Chain chain;
  if (s.wav_input) {
    int64_t got = tc::WaveToRaw(input, kTmp1, &rate, &peak);
    if (got <= 0) {
      *err = tc::WaveToRawMessage(got, input, kTmp1, tc::WavCaller::kRawpak);
      return false;
    }
    n = static_cast<uint32_t>(got);
    chain.current = kTmp1;
  } else {
    std::printf("Scanning .RAW file\n");
    if (!ScanRaw(input, &n, &peak)) {
      *err = "\nError: unable to open input file " + input + "\n";
      return false;
    }
    chain.current = tc::NativePath(input);
  }
  // The resampler only converts down; a recording below the coding rate would
  // leave nothing to code.
  if (rate < s.rate) {
    *err = "\nError: input sample rate " + std::to_string(rate) + " Hz is below the coding rate " +
           std::to_string(s.rate) + " Hz\n";
    return false;
  }

  if (!tc::NormalizeRaw(chain.current, kTmp2, n, &peak, tc::kNormalizeTarget, err)) return false;
  chain.current = kTmp2;
  if (rate != s.rate) {
    if (!tc::ResampleRaw(chain.current, kTmp1, rate, s.rate, &n, &peak, err)) return false;
    chain.current = kTmp1;
  }
  bool rate16k = s.rate == 16000;
  if (s.compression != 0 || s.preemphasis != 0) {
    std::string dst = chain.Other();
    if (!tc::DynamicRangeControl(chain.current, dst, s.compression, s.preemphasis, n, &peak, rate16k, err))
      return false;
    chain.current = dst;
  }
  // Which file comes last depends on the stages that ran: a WAV already at the target rate,
  // without range control, goes through _tmp1, _tmp2 and _tmp1 again.
  std::string dst = chain.Other();
  if (!tc::PoleZeroFilter(chain.current, dst, n, &peak, rate16k, err)) return false;
  chain.current = dst;

  const int frame_size = s.frame_size;
  const int m = frame_size / 4;
  // Rounds up: 1000 samples in frames of 256 make (1000 + 255) / 256 = 4 frames. An empty
  // recording still yields one frame.
  size_t count = n == 0 ? 1 : (n + frame_size - 1) / frame_size;
  frames->assign(count, FrameRecord{});
  for (FrameRecord& rec : *frames) rec.data.resize(static_cast<size_t>(frame_size));

  FilePtr coded(tc::OpenFile(chain.current, "rb"), std::fclose);
  if (!coded) {
    *err = "\nError: unable to open input file " + chain.current + "\n";
    return false;
  }
  double floor = AnalyseFrameLevels(coded.get(), *frames, m);
  // The level analysis has read the file, and coding needs it again from the first sample.
  std::rewind(coded.get());
  DecideSilence(*frames, s.thresholding, floor);

  std::vector<int16_t> buf(static_cast<size_t>(frame_size));
  // Lives outside the loop so that the step and restart flag carry from frame to frame.
  AdpcmState adpcm;
  for (FrameRecord& rec : *frames) {
    size_t got = tc::ReadSamples(coded.get(), buf.data(), buf.size());
    // Without this, a short last frame would end in samples left over from the frame before.
    std::fill(buf.begin() + static_cast<std::ptrdiff_t>(got), buf.end(), 0);
    if (s.bits == 4)
      CodeFrame4Bit(buf.data(), m, rec, peak, adpcm);
    else if (s.ulaw)
      CodeFrameUlaw(buf.data(), m, peak, rec);
    else
      CodeFrameLinear(buf.data(), m, peak, rec);
  }
  return true;
}

}  // namespace rawpak
