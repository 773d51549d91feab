// levelgate: turns a recording into the 16 kHz raw file the outside Speex
// encoder reads, with optional dynamic range control and normalisation.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "toolscommon/options.h"
#include "toolscommon/paths.h"
#include "toolscommon/preprocess.h"
#include "toolscommon/wavfile.h"

namespace {

// Each stage reads one scratch file while writing the other. The names are relative, so both land
// in the working directory.
constexpr const char* kTmp1 = "_tmp1.raw";
constexpr const char* kTmp2 = "_tmp2.raw";

int Run(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("\nlevelgate <in.wav> <out_16khz_normalized.raw> [-n] [-k <n>]\n\n", stdout);
    std::fputs("-n       normalize\n", stdout);
    std::fputs("-k <n>   dynamic range control\n", stdout);
    return 1;
  }
  std::string input = argv[1];
  std::string output = argv[2];
  bool normalize = false;
  int compression = 0;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-n") {
      normalize = true;
    } else if (arg == "-k") {
      if (i + 1 >= argc) return tc::Fail("\nError: expected argument after switch: -k\n");
      // Only the low byte counts: 256 becomes 0 and turns compression off, as does text that is
      // not a number, while 3 or -1 gives 2.
      int level = std::atoi(argv[++i]) & 0xFF;
      compression = level == 0 ? 0 : level == 1 ? 1 : 2;
    }
  }

  {
    // Opened only to report a missing input early; the block closes it before the conversion
    // starts.
    std::unique_ptr<FILE, int (*)(FILE*)> probe(tc::OpenFile(input, "rb"), std::fclose);
    if (!probe) return tc::Fail("\nError: unable to open input file " + input + "\n");
  }
  uint32_t rate = 0, peak = 0;
  int64_t got = tc::WaveToRaw(input, kTmp1, &rate, &peak);
  // Zero counts as failure along with the negative codes, so `n` is at least 1 below.
  if (got <= 0) return tc::Fail(tc::WaveToRawMessage(got, input, kTmp1, tc::WavCaller::kLevelgate));
  uint32_t n = static_cast<uint32_t>(got);

  std::string current = kTmp1;
  // Captures `current` by reference, so each call names the scratch file not in use at that
  // moment.
  auto other = [&current] { return std::string(current == kTmp1 ? kTmp2 : kTmp1); };
  std::string err;
  // Only higher rates are converted: 44100 is resampled, 8000 passes through unchanged.
  if (rate > 16000) {
    if (!tc::ResampleRaw(current, kTmp2, rate, 16000, &n, &peak, &err)) return tc::Fail(err);
    current = kTmp2;
  }
  if (compression != 0) {
    // Without normalisation the curve works on absolute levels.
    uint32_t level_peak = normalize ? peak : 0;
    std::string dst = other();
    if (!tc::DynamicRangeControl(current, dst, compression, 0, n, &level_peak, true, &err)) return tc::Fail(err);
    current = dst;
  }
  // The high-pass runs with the 16 kHz coefficients whatever the rate, unhalved.
  bool ok;
  if (normalize) {
    std::string dst = other();
    // A failed filter skips normalisation, so `err` keeps the filter's message.
    ok = tc::PoleZeroFilter(current, dst, n, &peak, true, &err, tc::FilterGain::kUnity) &&
         tc::NormalizeRaw(dst, output, n, &peak, tc::kNormalizeTarget, &err);
  } else {
    ok = tc::PoleZeroFilter(current, output, n, &peak, true, &err, tc::FilterGain::kUnity);
  }
  if (!ok) {
    // Earlier failures return before `output` is touched; only these last stages can leave part of
    // it.
    tc::RemovePartialOutput(output);
    return tc::Fail(err);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
