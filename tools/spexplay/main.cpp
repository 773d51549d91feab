// spexplay: decodes a Speex-path stream back into a 16 kHz WAV, so that a sound
// can be heard as the second chip family will play it.
#include <cstdio>
#include <string>
#include <vector>

#include "qzpdecode.h"
#include "toolscommon/options.h"
#include "toolscommon/paths.h"
#include "toolscommon/wavfile.h"

namespace {

int Run(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("\nspexplay <in.qzb | in.s> <out.wav>\n", stdout);
    return 1;
  }
  std::string input = argv[1];
  std::string output = argv[2];
  std::string err;
  std::vector<uint16_t> words;
  int16_t gain = 0;
  if (!spexplay::ReadStreamWords(input, tc::ExtensionOf(input) == "s", &words, &err) ||
      !spexplay::ReadHeader(words, &gain, &err))
    return tc::Fail(err);

  spexplay::Decoded decoded = spexplay::DecodeFrames(words, gain);
  if (!spexplay::CheckDecoded(decoded, &err)) {
    // A WAV left from an earlier run must not pass for this one's.
    tc::RemovePartialOutput(output);
    return tc::Fail(err);
  }
  const std::vector<int16_t>& samples = decoded.samples;
  FILE* f = tc::OpenFile(output, "w+b");
  if (!f) return tc::Fail("\nError: unable to open output file " + output + "\n");
  tc::WriteWaveHeader(f, 16000);
  bool ok = tc::WriteSamples(f, samples.data(), samples.size());
  tc::UpdateWaveHeader(f, static_cast<uint32_t>(samples.size()));
  ok = std::fflush(f) == 0 && !std::ferror(f) && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    tc::RemovePartialOutput(output);
    return tc::Fail("\nError: unable to open output file " + output + "\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
