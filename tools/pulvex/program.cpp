/*
 * Turns a WAV or raw recording, or an already coded stream, into QZW output files. PulvexMain
 * picks the chip family's defaults, ParseArgs fills and checks a Settings, and Run either encodes
 * the samples or reads the stream back. Run then settles the scale factor and writes the WAV, the
 * coded file and the results file, in that order. When a later output fails, the earlier ones are
 * removed, so a failed run does not leave a partial set behind.
 */
#include "program.h"

#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "qzw_decoder.h"
#include "qzw_encoder.h"
#include "qzw_stream.h"
#include "toolscommon/argfile.h"
#include "toolscommon/options.h"
#include "toolscommon/paths.h"
#include "toolscommon/results.h"
#include "toolscommon/synthstream.h"
#include "toolscommon/timestamp.h"
#include "toolscommon/wavfile.h"

namespace qzw {

namespace {

const char* const kUsage[] = {
    "\npulvex [-r file] [-v file] -i file [-o file1] [-o file2] ...\n",
    "\n-r file   create results text file\n",
    "-h <n>      specify number of pulses (1-32)\n",
    "-v file     use specific vector quantization table\n",
    "-i file     specify input file (.wav,.raw or .mca)\n",
    "-o file     specify output file (.wav or .mca)\n",
    "-k #        specify dynamic range compressiong (0 (default),1,2)\n",
    "-t 0|1      specify silence thresholding (0 (none) or 1 (default)\n",
    "-p 0|1      specify postfiltering (0 (none -- default) or 1\n",
    "-e 0|1\t\tspecify postfilter high frequency emphasis (0 default)\n",
    "-n name     specify label name (default is input file root)\n",
    "-s name     specify segment name (default is SEG_ plus label name)\n",
    "-a name     specify address area (default is CONST)\n",
    "-l          8khz sample rate (16 khz is default)\n",
};

/// Largest pulse count accepted: the stream and the amplitude table carry six.
constexpr int kMaxAccepted = kStreamPulses;
const char* const kPulseMessage = "\nError: -h argument must be 1 to 32.\n";

// The initial values are the first family's. The two _set flags tell a given name from a default,
// because the default label and segment depend on other options and are built after parsing.
struct Settings {
  Family family = Family::kFirst;
  std::string results, input, wav_out, mca_out, s_out, qzb_out, label, segment, area = "CONST";
  bool label_set = false, segment_set = false;
  int pulses = kStreamPulses, compression = 0;
  bool silence = true, emphasis = false, wide = true;
  bool one_pulse = false;  ///< -h0: the second family's QZM, one-pulse narrowband QZW
  bool pointer = true;     ///< .s output: a pointer in .rdata (no -z)
};

/// The second family's GNU-style sources name a section and its flags where
/// the chip assembler's name a segment and an area.
Settings SecondFamilyDefaults() {
  Settings s;
  s.family = Family::kSecond;
  s.segment = ".sdata";
  s.area = "ax";
  return s;
}

/// A whole decimal number, or -1.
int Number(const std::string& v) {
  // Six digits at most keep std::stoi within int. A sign, a space or an empty string gives -1,
  // which callers catch with their range checks. The cast is needed because isdigit is undefined
  // for negative char values.
  if (v.empty() || v.size() > 6 || !std::all_of(v.begin(), v.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return -1;
  return std::stoi(v);
}

// Fills `s` from the arguments; on false `err` holds the full message and `s` may be half filled.
// A repeated option keeps its last value. Checks that involve the input name or several options
// wait until after the loop, so options may come in any order.
bool ParseArgs(const std::vector<std::string>& args, Settings* s, std::string* err) {
  tc::ArgCursor cur{args};
  while (!cur.Done()) {
    const std::string arg = cur.Take();
    if (!tc::IsOption(arg)) {
      *err = tc::UnknownArgument(arg);
      return false;
    }
    // Upper and lower case letters mean the same option.
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
    // substr(2) throws on a string of one character, so this relies on IsOption turning down a
    // bare dash.
    const std::string rest = arg.substr(2);
    std::string v;
    switch (letter) {
      case 'e':
      case 'p':
      case 't':
      case 'k': {
        const int hi = letter == 'k' ? 2 : 1;
        int value;
        if (!rest.empty()) {
          // An attached value must be a single digit, while a separate one may be any number in
          // range: "-k2" and "-k 02" both give 2, but "-k02" is refused.
          value = rest.size() == 1 ? Number(rest) : -1;
          if (value < 0 || value > hi) {
            *err = letter == 'k' ? "\nError: expected 0,1 or 2 after -k switch\n"
                                 : std::string("\nError: expected 0 or 1 after -") + letter + " switch\n";
            return false;
          }
        } else {
          if (!tc::TakeOptionValue(cur, letter, &v, err)) return false;
          value = Number(v);
          if (value < 0 || value > hi) {
            *err = letter == 'k' ? "\nError: -k argument must be 0, 1 or 2.\n"
                                 : std::string("\nError: -") + letter + " argument must be 0 or 1.\n";
            return false;
          }
        }
        if (letter == 'e') s->emphasis = value;
        if (letter == 't') s->silence = value;
        if (letter == 'k') s->compression = value;
        break;  // -p is checked and changes nothing
      }
      case 'h': {
        int value;
        if (!rest.empty()) {
          // Just the first character is tested here: "-hx" gets this message, while "-h3x" passes,
          // becomes -1 in Number and gets the range message.
          if (!std::isdigit(static_cast<unsigned char>(rest[0]))) {
            *err = "\nError: expected value after -h switch\n";
            return false;
          }
          value = Number(rest);
        } else {
          if (!tc::TakeOptionValue(cur, letter, &v, err)) return false;
          value = Number(v);
        }
        const bool second = s->family == Family::kSecond;
        // Zero is a valid count for the second family alone; Number's -1 falls below both lower
        // limits.
        if (value < (second ? 0 : 1) || value > kMaxAccepted) {
          *err = kPulseMessage;
          return false;
        }
        // Both fields are set each time, so a later -h4 undoes an earlier -h0. Zero is stored as
        // one pulse, since the coder still needs a count.
        s->one_pulse = value == 0;
        s->pulses = value == 0 ? 1 : value;
        break;
      }
      case 'l':
        s->wide = false;
        break;
      // The first family has no such option and answers as for an unknown one.
      case 'z':
        if (s->family != Family::kSecond) {
          *err = tc::UnknownArgument(arg);
          return false;
        }
        s->pointer = false;
        break;
      case 'r':
        if (!tc::TakeFieldValue(cur, letter, &s->results, err)) return false;
        break;
      case 'i':
        if (!tc::TakeFieldValue(cur, letter, &s->input, err)) return false;
        break;
      case 'n':
        if (!tc::TakeFieldValue(cur, letter, &s->label, err)) return false;
        s->label_set = true;
        break;
      case 's':
        if (!tc::TakeFieldValue(cur, letter, &s->segment, err)) return false;
        s->segment_set = true;
        break;
      case 'a':
        if (!tc::TakeFieldValue(cur, letter, &s->area, err)) return false;
        break;
      case 'o': {
        if (!tc::TakeFieldValue(cur, letter, &v, err)) return false;
        if (!tc::HasExtension(v)) {
          *err = "\nError: output file name must have extension: " + v + "\n";
          return false;
        }
        // The extension decides which output the name is for. Each kind has one slot, so outputs
        // of different kinds are all written, while a second name of the same kind replaces the
        // first.
        const std::string ext = tc::ExtensionOf(v);
        const bool second = s->family == Family::kSecond;
        if (ext == "wav") {
          s->wav_out = v;
        } else if (ext == "mca" && !second) {
          s->mca_out = v;
        } else if (ext == "s" && second) {
          s->s_out = v;
        } else if (ext == "qzb" && second) {
          s->qzb_out = v;
        } else {
          *err = second ? "\nError: output file must have extension .wav, .s or .qzb: " + v + "\n"
                        : "\nError: output file must have extension .wav or .mca: " + v + "\n";
          return false;
        }
        break;
      }
      default:
        *err = tc::UnknownArgument(arg);
        return false;
    }
  }
  if (s->input.empty()) {
    *err = "\nError: no input file specified\n";
    return false;
  }
  if (!tc::HasExtension(s->input)) {
    *err = "\nError: input file must have extension: " + s->input + "\n";
    return false;
  }
  const std::string ext = tc::ExtensionOf(s->input);
  if (s->family == Family::kSecond) {
    if (ext != "raw" && ext != "wav" && ext != "s" && ext != "qzb") {
      *err = "\nError: input file must have extension .raw,.wav,.s or .qzb: " + s->input + "\n";
      return false;
    }
    // QZM has no wideband form.
    if (s->one_pulse) s->wide = false;
  } else if (ext != "raw" && ext != "wav" && ext != "mca") {
    *err = "\nError: input file must have extension .raw,.wav or .mca: " + s->input + "\n";
    return false;
  }
  return true;
}

/// The second family's outputs: the stream as 16-bit words, the earlier byte in
/// the high half (word 1: version and scale low byte; word 2: scale high byte and
/// the pulse-count command), in a GNU-style source and in a .qzb file. Gives the
/// bytes of the words; false after the message when an output cannot be written.
bool WriteSecondFamily(const Settings& s, const QzwStream& stream, uint16_t scale, size_t* bytes) {
  namespace synth = tc::synth;
  std::vector<uint8_t> words = PackQzwStream(stream.frames, kVersionId, scale, stream.pulses, stream.wide);
  // The carriers hold 16-bit words, so an odd stream gets a zero byte: 37 bytes become 38, or 19
  // words. The padded size is what the results file reports.
  if (words.size() % 2) words.push_back(0);
  *bytes = words.size();
  // Removes each output that was named, including the WAV that Run has already written, then
  // reports the path that failed.
  auto fail = [&](const std::string& path) {
    for (const std::string* out : {&s.wav_out, &s.s_out, &s.qzb_out})
      if (!out->empty()) tc::RemovePartialOutput(*out);
    tc::Fail("\nError: unable to open output file " + path + "\n");
    return false;
  };
  if (!s.s_out.empty()) {
    const std::string label = s.label_set ? s.label : tc::BaseNameNoExt(s.input);
    std::printf("writing %d frames to .s file\n", static_cast<int>(stream.frames.size()));
    const std::string text = "/*\nOstrel QZW synthesis file\nGenerated from " + s.input + " by " + kNameVersion +
                             " at " + tc::GeneratedStamp("%H:%M:%S") + " on " + tc::GeneratedStamp("%m/%d/%y") +
                             "\n\nCopyright (c) Quenlar\n*/\n\n" +
                             synth::GnuAsLabel(label, s.segment, s.area, s.pointer) +
                             synth::CarrierText(synth::Carrier::kGnuAs, words) + "\n";
    if (!tc::WriteWholeFile(s.s_out, text)) return fail(s.s_out);
  }
  // With neither a .s nor a .qzb name nothing is written here, but the byte count has still been
  // set.
  if (!s.qzb_out.empty() && !tc::WriteWholeFile(s.qzb_out, synth::CarrierText(synth::Carrier::kQzb, words)))
    return fail(s.qzb_out);
  return true;
}

int Run(const Settings& s) {
  QzwStream stream;
  std::vector<int16_t> out;
  uint32_t coded_peak = 0;  // the coder's reconstruction's
  const std::string in_ext = tc::ExtensionOf(s.input);
  // True for all three coded forms, .s and .qzb as well as .mca.
  const bool from_mca = in_ext == "mca" || in_ext == "s" || in_ext == "qzb";
  if (in_ext == "mca") {
    // A stream that breaks off is refused even if some of its frames could be read.
    if (ReadQzwSource(s.input, &stream) == 0 || !stream.complete) return tc::Fail("\nError: null or illegal .mca file\n");
  } else if (from_mca) {
    std::string data;
    if (!tc::ReadWholeFile(s.input, &data)) return tc::Fail("\nError: unable to open input file " + s.input + "\n");
    stream = in_ext == "s" ? ParseQzwStream(tc::synth::RowBytes(data, tc::synth::Carrier::kGnuAs))
                           : ParseQzwStream(std::vector<uint8_t>(data.begin(), data.end()));
    if (stream.frames.empty() || !stream.complete) return tc::Fail("\nError: null or illegal ." + in_ext + " file\n");
  } else {
    EncodeSettings e;
    e.wav = tc::ExtensionOf(s.input) == "wav";
    e.pulses = s.pulses;
    e.silence = s.silence;
    e.compression = s.compression;
    e.emphasis = s.emphasis;
    e.wide = s.wide;
    std::string err;
    // Its samples only for a WAV of them.
    const EncodeStatus st = AnalyzePulse(s.input, e, &stream.frames, &err, s.wav_out.empty() ? nullptr : &out, &coded_peak);
    if (st == EncodeStatus::kMemory) return tc::Fail("\nError: unable to allocate memory for encoding\n");
    if (st == EncodeStatus::kFailed) return tc::Fail(err);
    // No message is added for these cases; the run just flushes what was printed and ends with
    // status 1.
    if (st == EncodeStatus::kWavError || stream.frames.empty()) {
      std::fflush(stdout);
      return 1;
    }
    // A stream read back brings its own pulse count and bandwidth, so -h and -l matter just when
    // encoding.
    stream.pulses = s.pulses;
    stream.wide = s.wide;
  }
  const uint32_t rate = stream.wide ? 16000 : 8000;
  // The coder's reconstruction is the decoder's; emphasis asks for a decoding of its own.
  const bool decode = from_mca || (s.emphasis && !stream.wide);
  if (decode) out = DecodeQzwFrames(stream.frames, stream.pulses, s.emphasis, stream.wide);
  // A stream read back keeps the scale it carries; a fresh one gets its scale from the peak below.
  uint16_t scale = stream.scale;
  if (!from_mca) {
    const int peak = static_cast<int>(decode ? SamplePeak(out.data(), out.size()) : coded_peak);
    // The scale has 8 fraction bits, so 256 means 1.0. 8388352 is 32767 * 256: a peak of 16000
    // gives 524, which lifts it to 32750. Peaks under 512 would ask for more than 16383 and are
    // capped there. Silence takes 256 and so avoids a division by zero.
    scale = peak == 0 ? 256 : static_cast<uint16_t>(std::min(16383, 8388352 / peak));
  }
  std::printf("scaleFactor = %d\n", scale);
  if (!s.wav_out.empty()) {
    // Adding 128 rounds before the shift drops the 8 fraction bits. The clamp is needed because a
    // scale read from a stream need not fit its samples. A 16-bit sample times a 16-bit unsigned
    // scale still fits in int.
    for (int16_t& v : out) v = static_cast<int16_t>(std::clamp((v * static_cast<int>(scale) + 128) >> 8, -32768, 32767));
    if (!tc::WriteWaveFile(s.wav_out, out, rate)) return tc::Fail("\nError: unable to open output file " + s.wav_out + "\n");
  }
  size_t bytes = 0;
  if (s.family == Family::kSecond) {
    if (!WriteSecondFamily(s, stream, scale, &bytes)) return 1;
  } else if (s.mca_out.empty()) {
    // Without an .mca name the stream is packed all the same, because the results file needs its
    // size.
    bytes = PackQzwStream(stream.frames, kVersionId, scale, stream.pulses, stream.wide).size();
  } else {
    const std::string label = s.label_set ? s.label : tc::BaseNameNoExt(s.input);
    // The default is built here and not while parsing, as -n may follow other options: label
    // "tone" gives "SEG_tone".
    const std::string segment = s.segment_set ? s.segment : "SEG_" + label;
    std::printf("writing %d frames to mca file\n", static_cast<int>(stream.frames.size()));
    bytes = WriteQzwSource(stream.frames, kVersionId, scale, s.input, kNameVersion, 10, stream.pulses, stream.wide,
                           label, segment, s.area, s.mca_out);
    // A size of 0 means the source could not be written.
    if (bytes == 0) {
      if (!s.wav_out.empty()) tc::RemovePartialOutput(s.wav_out);
      return tc::Fail("\nError: unable to open output file " + s.mca_out + "\n");
    }
  }
  // The results come last because they need the final byte count. If they cannot be written, the
  // finished outputs are removed too.
  if (!s.results.empty() &&
      !tc::WriteResults(static_cast<int64_t>(stream.frames.size()), kFrame, static_cast<int64_t>(bytes), 8000, s.results)) {
    if (!s.wav_out.empty()) tc::RemovePartialOutput(s.wav_out);
    for (const std::string* out : {&s.mca_out, &s.s_out, &s.qzb_out})
      if (!out->empty()) tc::RemovePartialOutput(*out);
    return tc::Fail("\nError: unable to open results file " + s.results + "\n");
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

// The allocator settings must come before the first large allocation to have their effect. Blocks
// below 32 MiB, the highest threshold glibc accepts on 64-bit systems, then come from the heap,
// and up to 1 GiB of free memory at its top is kept instead of being returned.
int PulvexMain(int argc, char** argv, Family family) {
  // The coder's large buffers come and go in turn: kept in the heap, the memory
  // of one is reused by the next instead of being mapped and faulted in afresh.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::printf("\n%s\n", kNameVersion);
  // Called without arguments, the program prints its usage and still returns 1.
  if (argc < 2) {
    for (const char* line : kUsage) std::fputs(line, stdout);
    std::fflush(stdout);
    return 1;
  }
  // Catches running out of memory anywhere in parsing, coding or writing, with the same message
  // Run gives for kMemory. Other exceptions pass through.
  try {
    Settings s = family == Family::kSecond ? SecondFamilyDefaults() : Settings{};
    std::string err;
    if (!ParseArgs(tc::ProgramArgs(argc, argv), &s, &err)) return tc::Fail(err);
    return Run(s);
  } catch (const std::bad_alloc&) {
    return tc::Fail("\nError: unable to allocate memory for encoding\n");
  }
}

}  // namespace qzw
