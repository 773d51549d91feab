// quadplay: plays a quadrel stream back into a WAV file, as the chip decoder
// plays it, for listening to what the builder will put into the table.
#include <cstdio>
#include <string>
#include <vector>

#include "qz_decoder.h"
#include "toolscommon/options.h"
#include "toolscommon/paths.h"
#include "toolscommon/synthstream.h"
#include "toolscommon/wavfile.h"

namespace {

// quadplay_test.cpp looks for the first usage line and for "sample = v * G / 256", so rewording
// either breaks that test. By that rule, G = 512 turns a waveform value of 1000 into 2000, and
// 20000 is held at 32767.
const char* const kUsage[] = {
    "\nquadplay -i0 <source.mca> <out.wav>\n\n",
    "-i0         the input is chip assembler source (.db1 rows) written by quadrel\n\n",
    "Decodes every quadrel mode (QZ, CELP, 4-bit ADPCM, 2-, 3-, 4- and 8-bit) into a\n",
    "16-bit mono WAV at the stream's rate (8000 or 9300 Hz). The playback gain G of\n",
    "the stream's head scales each decoded value v: sample = v * G / 256, rounded and\n",
    "held to -32768..32767, v being the synthesis times 16384 (QZ), times 65536 (CELP)\n",
    "or the decoded sample (the waveform modes); quadrel's G brings the loudest\n",
    "sample to full scale, and the builder's volume rewrites G.\n",
};

// Decodes the whole stream in memory before the output is opened, so a refused stream leaves no
// WAV behind.
int Run(int argc, char** argv) {
  // The count includes the program name and is tested first, so argv[1] is read only when all
  // three arguments are there.
  if (argc != 4 || (argv[1][0] != '-') || (argv[1][1] != 'i' && argv[1][1] != 'I')) {
    for (const char* line : kUsage) std::fputs(line, stdout);
    return 1;
  }
  // Everything after "-i" is compared, so "-i", "-i1" and "-i00" are all refused here.
  if (std::string(argv[1] + 2) != "0")
    return tc::Fail(std::string("\nError: only -i0 (chip assembler source) is accepted: ") + argv[1] + "\n");
  const std::string input = argv[2], output = argv[3];
  std::string text;
  if (!tc::ReadWholeFile(input, &text)) return tc::Fail("\nError: unable to open input file " + input + "\n");
  qz::StreamHead head;
  std::vector<int16_t> samples;
  // The source text outlives the decoding because a failure searches it to choose between the two
  // messages.
  if (!qz::DecodeQzStream(tc::synth::RowBytes(text, tc::synth::Carrier::kMca), &head, &samples)) {
    // Seven-pulse streams name an outside codebook where their settings would be.
    if (text.find(".EXTRN (const) QZCB") != std::string::npos)
      return tc::Fail("\nError: the stream refers to the outside codebook QZCB and carries no settings to play it by\n");
    return tc::Fail("\nError: null or illegal .mca file\n");
  }
  if (!tc::WriteWaveFile(output, samples, static_cast<uint32_t>(head.Rate())))
    return tc::Fail("\nError: unable to open output file " + output + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
