// rawpak: codes a recording into 4-bit or 8-bit PCM sound data for the first
// chip family, and decodes such data back to a simulation WAV.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "adpcm.h"
#include "encode.h"
#include "pcmstream.h"
#include "toolscommon/argfile.h"
#include "toolscommon/options.h"
#include "toolscommon/paths.h"
#include "toolscommon/results.h"
#include "toolscommon/wavfile.h"

namespace {

using rawpak::FrameRecord;
using rawpak::StreamSettings;
using tc::synth::Carrier;

constexpr const char* kBanner = "RAWPAK v2.6";

const char* const kUsage[] = {
    "\nrawpak [-r file] -i file [-o file1] [-o file2] ...\n\n",
    "-r file     create results text file\n",
    "-c 4|8      specify bits per code (4 is default)\n",
    "-u          specify ulaw for 8-bit coding (2-range linear is default)\n",
    "-i file     specify input file (.wav,.raw, .qzb, .c, .s or .mca)\n",
    "-o file     specify output file (.wav, .qzb, .c, .s or .mca)\n",
    "-k #        specify dynamic range compressiong (0 (default),1,2)\n",
    "-t 0|1      specify silence thresholding (0 (none) or 1 (default)\n",
    "-n name     specify label name (default is input file root)\n",
    "-s name     specify segment name (default for .mca is SEG_ plus label name)\n",
    "-a name     specify address area (default for .mca is CONST)\n",
    "-p 0|1|2    specify preemphasis level (default is 0)\n",
    "-d 0|1|2    specify deemphasis level (default is 0)\n",
    "-h          16khz sample rate\n",
    "-l          8khz sample rate (default)\n",
    "-x          frame size is 240 (8khz) or 480 (16khz)\n",
    "-z          suppress generation of pointer in .rdata\n",
    "-g <gain>   specify playback gain as percent of full scale (default = 100)\n",
};

// Values that stand when a switch is absent. The coding fields, from bits to short_frames, shape
// only a recording: for a coded input LoadPcmInput replaces the stream settings with those it
// reads. An empty label, segment or area makes Run fall back to a default.
struct Options {
  std::string input;
  std::map<std::string, std::string> outputs;  // by extension
  std::string results;
  int bits = 4;
  bool ulaw = false;
  int compression = 0;
  int thresholding = 1;
  int preemphasis = 0;
  int deemphasis = 0;
  bool rate16k = false;
  bool short_frames = false;
  bool pointer = true;
  double gain = 100;
  std::string label, segment, area;
};

// A digit option: the value attached as one digit (-c8) or as the next argument.
struct DigitOption {
  char letter;
  std::vector<int> allowed;
  const char* attached_error;
  const char* separate_error;
  int Options::*field;
};

// ParseArgs looks a letter up here before it reaches its switch, so a letter in this table never
// gets to a case label there. Allowed values have to be single digits, because ParseDigit compares
// one character.
const DigitOption kDigitOptions[] = {
    {'c', {4, 8}, "\nError: expected 4 or 8 after -c switch\n", "\nError: -c argument must be 4 or 8.\n",
     &Options::bits},
    {'k', {0, 1, 2}, "\nError: expected 0,1 or 2 after -k switch\n", "\nError: -k argument must be 0, 1 or 2.\n",
     &Options::compression},
    {'t', {0, 1}, "\nError: expected 0 or 1 after -t switch\n", "\nError: -t argument must be 0 or 1.\n",
     &Options::thresholding},
    {'p', {0, 1, 2}, "\nError: expected 0, 1 or 2 after -p switch\n", "\nError: -p argument must be 0, 1 or 2.\n",
     &Options::preemphasis},
    {'d', {0, 1, 2}, "\nError: expected 0, 1 or 2 after -d switch\n", "\nError: -d argument must be 0, 1 or 2.\n",
     &Options::deemphasis},
};

// Accepts exactly one character that is a digit and stands in the option's list: for -c, "8" is
// stored through the member pointer as 8, "6" fails the list and "16" fails the length. The flag
// attached only picks the error text, and *o stays unchanged on failure.
bool ParseDigit(const DigitOption& opt, const std::string& text, bool attached, Options* o, std::string* err) {
  bool ok = text.size() == 1 && std::isdigit(static_cast<unsigned char>(text[0])) &&
            std::count(opt.allowed.begin(), opt.allowed.end(), text[0] - '0') > 0;
  if (!ok) {
    *err = attached ? opt.attached_error : opt.separate_error;
    return false;
  }
  o->*opt.field = text[0] - '0';
  return true;
}

// The first character must be a digit, which rules out signs, leading blanks, .5, inf and nan, all
// of which strtod would take. The end test then refuses trailing text such as 50%, and isfinite
// refuses an overflow such as 1e999. The gain is therefore never negative, which Run relies on
// when it casts the scaled result to an unsigned value.
bool ParseGain(const std::string& text, double* gain, std::string* err) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' || !std::isfinite(v)) {
    *err = "\nError: expected number after -g switch\n";
    return false;
  }
  *gain = v;
  return true;
}

// Works from left to right and stops at the first error, with *o holding whatever was set by then,
// so the caller must not use it after false. -h and -l set the same flag, and the later one wins.
bool ParseArgs(std::vector<std::string> args, Options* o, std::string* err) {
  tc::ArgCursor cur{std::move(args)};
  while (!cur.Done()) {
    std::string arg = cur.Take();
    if (!tc::IsOption(arg)) {
      *err = tc::UnknownArgument(arg);
      return false;
    }
    // Switch letters are matched without regard to case; the values that follow keep theirs.
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
    std::string attached = arg.substr(2);
    const DigitOption* digit = nullptr;
    for (const DigitOption& d : kDigitOptions)
      if (d.letter == letter) digit = &d;
    if (digit) {
      if (!attached.empty()) {
        if (!ParseDigit(*digit, attached, true, o, err)) return false;
      } else {
        std::string value;
        if (!tc::TakeOptionValue(cur, letter, &value, err) || !ParseDigit(*digit, value, false, o, err)) return false;
      }
      continue;
    }
    if (letter == 'g') {
      std::string value = attached;
      if (attached.empty() && !tc::TakeOptionValue(cur, letter, &value, err)) return false;
      if (!ParseGain(value, &o->gain, err)) return false;
      continue;
    }
    // The remaining switches take no attached text, so -ifile is refused here and the name has to
    // follow as an argument of its own.
    if (!attached.empty()) {
      *err = tc::UnknownArgument(arg);
      return false;
    }
    std::string value;
    switch (letter) {
      case 'u': o->ulaw = true; break;
      case 'h': o->rate16k = true; break;
      case 'l': o->rate16k = false; break;
      case 'x': o->short_frames = true; break;
      case 'z': o->pointer = false; break;
      // Accepted without any effect.
      case 'f': break;
      case 'i': if (!tc::TakeFieldValue(cur, letter, &o->input, err)) return false; break;
      case 'r': if (!tc::TakeFieldValue(cur, letter, &o->results, err)) return false; break;
      case 'n': if (!tc::TakeFieldValue(cur, letter, &o->label, err)) return false; break;
      case 's': if (!tc::TakeFieldValue(cur, letter, &o->segment, err)) return false; break;
      case 'a': if (!tc::TakeFieldValue(cur, letter, &o->area, err)) return false; break;
      case 'o': {
        if (!tc::TakeFieldValue(cur, letter, &value, err)) return false;
        if (!tc::HasExtension(value)) {
          *err = "\nError: output file name must have extension: " + value + "\n";
          return false;
        }
        std::string ext = tc::ExtensionOf(value);
        if (ext != "wav" && ext != "qzb" && ext != "c" && ext != "s" && ext != "mca") {
          *err = "\nError: output file must have extension .wav, .qzb or .mca: " + value + "\n";
          return false;
        }
        // One path is kept per extension: with -o a.c -o b.c only b.c is written, while a.c and
        // a.s are both kept.
        o->outputs[ext] = value;
        break;
      }
      default:
        *err = tc::UnknownArgument(arg);
        return false;
    }
  }
  return true;
}

// The simulation WAV: written whole, or removed.
bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate) {
  FILE* f = tc::OpenFile(path, "w+b");
  if (!f) return false;
  tc::WriteWaveHeader(f, rate);
  bool ok = tc::WriteSamples(f, samples.data(), samples.size());
  // The header went out ahead of the samples, so the sample count is filled in afterwards.
  tc::UpdateWaveHeader(f, static_cast<uint32_t>(samples.size()));
  // Flushing first brings buffered write errors to light before ferror is asked. In both
  // conditions ok stands last, so that fflush and fclose run even after an earlier failure and the
  // file is closed before it is removed.
  ok = std::fflush(f) == 0 && !std::ferror(f) && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) tc::RemovePartialOutput(path);
  return ok;
}

// Q8 gain (256 is unity) that lifts the largest magnitude to just under full scale: 8388352 is
// 32767 * 256. A peak of 8192 gives 1023, and 8192 * 1023 >> 8 is 32736. Rounding down keeps the
// peak from clipping. The cap of 16383 takes hold for peaks below 512, and all-zero sound gets
// unity instead of a division by zero.
uint16_t GainFromPeak(const std::vector<int16_t>& decoded) {
  int q = 0;
  for (int16_t s : decoded) q = std::max(q, std::abs(static_cast<int>(s)));
  return q == 0 ? 256 : static_cast<uint16_t>(std::min(8388352 / q, 16383));
}

int Run(int argc, char** argv) {
  std::printf("\n%s\n", kBanner);
  if (argc < 2) {
    for (const char* line : kUsage) std::fputs(line, stdout);
    return 1;
  }
  Options o;
  std::string err;
  if (!ParseArgs(tc::ProgramArgs(argc, argv), &o, &err)) return tc::Fail(err);
  if (o.input.empty()) return tc::Fail("\nError: no input file specified\n");
  if (!tc::HasExtension(o.input)) return tc::Fail("\nError: input file must have extension: " + o.input + "\n");
  std::string ext = tc::ExtensionOf(o.input);
  // File names here are case-sensitive: the file is opened under the name given, and the
  // lower-cased extension only shows in texts.
  const std::string opened = o.input;
  o.input = o.input.substr(0, o.input.size() - ext.size()) + ext;
  static const std::map<std::string, Carrier> kCoded = {
      {"qzb", Carrier::kQzb}, {"mca", Carrier::kMca}, {"s", Carrier::kGnuAs}, {"c", Carrier::kCArray}};
  // Past this check an extension other than wav and raw is a key of kCoded, so the at() below
  // cannot throw.
  if (ext != "wav" && ext != "raw" && !kCoded.count(ext))
    return tc::Fail("\nError: input file must have extension .raw,.wav, .qzb, .c, .s or .mca: " + o.input + "\n");

  // These settings from the command line are final for a recording. A coded input overwrites the
  // whole struct, so -c, -u, -d, -h, -l and -x do not change how it is decoded.
  StreamSettings stream;
  stream.bits = o.bits;
  stream.ulaw = o.ulaw;
  stream.rate16k = o.rate16k;
  stream.short_frames = o.short_frames;
  stream.deemphasis = o.deemphasis;
  std::vector<FrameRecord> frames;
  bool recording = ext == "wav" || ext == "raw";
  if (recording) {
    rawpak::EncodeSettings es;
    es.wav_input = ext == "wav";
    es.bits = o.bits;
    es.ulaw = o.ulaw;
    es.frame_size = stream.FrameSize();
    es.rate = o.rate16k ? 16000 : 8000;
    es.thresholding = o.thresholding != 0;
    es.compression = o.compression;
    es.preemphasis = o.preemphasis;
    if (!rawpak::EncodePcm(opened, es, &frames, &err)) return tc::Fail(err);
  } else if (rawpak::LoadPcmInput(opened, kCoded.at(ext), &frames, &stream, &err) == 0) {
    return tc::Fail(err + "\nError: null or illegal input file\n");  // an unopenable file is named first
  }
  // Taken only after loading, because a coded input may have changed the rate and the frame size.
  const int n = stream.FrameSize();
  const uint32_t rate = stream.rate16k ? 16000 : 8000;

  // The bit width is tested first, so the u-law flag has no say in how 4-bit frames are decoded.
  std::vector<int16_t> decoded = stream.bits == 4 ? rawpak::Decode4BitFrames(frames, n, stream.deemphasis)
                                 : stream.ulaw    ? rawpak::DecodeUlawFrames(frames, n, stream.deemphasis)
                                                  : rawpak::DecodeLinearFrames(frames, n, stream.deemphasis);
  // A recording starts from its measured peak, a coded input from the gain stored in its stream.
  // The -g percentage then scales that: a stored 700 with -g 50 becomes 350. The limit of 16383
  // applies to both, so a larger stored gain is lowered even at 100 percent.
  double g = recording ? GainFromPeak(decoded) : stream.gain;
  g = std::min(g * o.gain / 100, 16383.0);
  stream.gain = static_cast<uint16_t>(std::floor(g + 0.5));
  std::printf("scaleFactor = %d\n", stream.gain);
  // The product fits an int, since 32768 * 16383 is below 2^29. Clamping matters when -g exceeds
  // 100 or a stored gain is high. Only the WAV samples are scaled; the coded bytes stay as they
  // are and the stream carries the gain.
  for (int16_t& s : decoded) s = static_cast<int16_t>(std::clamp((s * stream.gain) >> 8, -32768, 32767));

  if (o.outputs.count("wav") && !WriteWav(o.outputs["wav"], decoded, rate))
    return tc::Fail("\nError: unable to open output file " + o.outputs["wav"] + "\n");

  // Has to come after stream.gain is settled, as the gain is written into the opening bytes.
  std::vector<uint8_t> bytes = rawpak::BuildPcmStream(frames, stream);
  std::string label = o.label.empty() ? tc::BaseNameNoExt(o.input) : o.label;
  // Stays 0 when only a WAV or no output is asked for, and the results file then reports 0 bytes.
  // Otherwise each writer returns the size of the same stream, so it makes no difference which one
  // ran last.
  size_t written = 0;
  struct CodedOutput {
    const char* ext;
    Carrier kind;
    std::string segment, area;
  };
  // Each kind falls back to its own defaults.
  const CodedOutput kinds[] = {
      {"mca", Carrier::kMca, "SEG_" + label, "CONST"},
      {"c", Carrier::kCArray, "", ""},
      {"s", Carrier::kGnuAs, ".sdata", "ax"},
      {"qzb", Carrier::kQzb, "", ""},
  };
  // Files are written in table order, not in the order of the -o switches. A name given with -s or
  // -a replaces the default of each kind; the C array and .qzb writers do not use either.
  for (const CodedOutput& k : kinds) {
    auto it = o.outputs.find(k.ext);
    if (it == o.outputs.end()) continue;
    std::printf("writing %d frames to file\n", static_cast<int>(frames.size()));
    rawpak::SourceHeader head{o.input, kBanner, label, o.segment.empty() ? k.segment : o.segment,
                              o.area.empty() ? k.area : o.area, o.pointer};
    written = k.kind == Carrier::kQzb ? rawpak::WriteStreamFile(bytes, it->second)
                                      : rawpak::WritePcmSource(bytes, head, k.kind, it->second);
    // A built stream holds at least its opening bytes, so a count of 0 can only mean that writing
    // failed.
    if (written == 0) return tc::Fail("\nError: unable to open output file " + it->second + "\n");
  }
  if (!o.results.empty() &&
      !tc::WriteResults(static_cast<int64_t>(frames.size()), n, static_cast<int64_t>(written), rate, o.results))
    return tc::Fail("\nError: unable to open results file " + o.results + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
