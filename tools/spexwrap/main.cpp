// spexwrap: unwraps the Speex packets of an Ogg/Speex file into a Speex-path
// stream for the second chip family, as a .qzb file or a GNU-style source.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "oggread.h"
#include "toolscommon/argfile.h"
#include "toolscommon/options.h"
#include "toolscommon/paths.h"
#include "toolscommon/results.h"
#include "toolscommon/synthstream.h"
#include "toolscommon/timestamp.h"

namespace {

const char* const kUsage[] = {
    "\nspexwrap [-r file] [-v file] -i file [-o file1] [-o file2] ...\n\n",
    "-r file     create results text file\n",
    "-i file     specify input file (*.spx)\n",
    "-o file     specify output file (*.qzb or *.s)\n",
    "-n name     specify label name (default is input file root)\n",
    "-s name     specify section name (default is .sdata)\n",
    "-a name     specify section flags (default is \"ax\")\n",
    "-l          8khz sample rate (16 khz is default)\n",
    "-z          suppress generation of pointer in .rdata\n",
    "-g <gain>   specify playback gain as percent of full scale (default = 100)\n",
};

// Wideband frames: 320 samples at 16 kHz.
constexpr int kFrameSamples = 320;
// At this rate a 320-sample frame lasts 20 ms, so the playing time in the results file is the
// packet count times 0.02 seconds.
constexpr uint32_t kRate = 16000;

// An empty label makes Run use the input name without its extension. The label, section, flags and
// pointer matter only for .s output; a .qzb holds the stream words alone.
struct Options {
  std::string input, output, results, label;
  std::string section = ".sdata";
  std::string flags = "ax";
  bool pointer = true;
  double gain = 100;
};

// Walks the arguments once, left to right. A switch letter works in either case. `g` is handled
// first because its value may be attached, as in -G125, while the others must be exactly two
// characters long. Stops at the first bad argument with its message in `err`; options read before
// it stay set in `o`.
bool ParseArgs(std::vector<std::string> args, Options* o, std::string* err) {
  tc::ArgCursor cur{std::move(args)};
  while (!cur.Done()) {
    std::string arg = cur.Take();
    if (!tc::IsOption(arg)) return *err = tc::UnknownArgument(arg), false;
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
    if (letter == 'g') {
      std::string value = arg.substr(2);
      if (value.empty() && !tc::TakeOptionValue(cur, letter, &value, err)) return false;
      char* end = nullptr;
      o->gain = std::strtod(value.c_str(), &end);
      // The leading digit rules out what strtod would accept or skip, such as a sign, blanks or
      // "inf". The end check refuses trailing text as in "5x", and isfinite catches a number too
      // large for a double.
      if (!std::isdigit(static_cast<unsigned char>(value[0])) || *end != '\0' || !std::isfinite(o->gain))
        return *err = "\nError: expected number after -g switch\n", false;
      // The player reads the gain word as a signed Q8 factor.
      if (std::trunc(o->gain * 256 / 100 + 0.5) > 32767)
        return *err = "\nError: gain " + value + " does not fit the 16-bit gain word (at most 12799 percent)\n", false;
      continue;
    }
    if (arg.size() != 2) return *err = tc::UnknownArgument(arg), false;
    // The cases only pick where the value goes; the call after them takes it. -z has no value, so
    // its `continue` goes on with the outer loop and skips that call.
    std::string* field = nullptr;
    switch (letter) {
      case 'i': field = &o->input; break;
      case 'o': field = &o->output; break;
      case 'r': field = &o->results; break;
      case 'n': field = &o->label; break;
      case 's': field = &o->section; break;
      case 'a': field = &o->flags; break;
      case 'z': o->pointer = false; continue;
      default: return *err = tc::UnknownArgument(arg), false;
    }
    if (!tc::TakeFieldValue(cur, letter, field, err)) return false;
  }
  return true;
}

// Header words, then the packet bytes two a word, the earlier in the high half.
std::vector<uint16_t> StreamWords(const std::vector<uint8_t>& packets, uint16_t gain) {
  std::vector<uint8_t> bytes;
  tc::synth::BeginStream(bytes, tc::synth::kLeadPcm, gain);
  bytes.push_back(tc::synth::kSpeex);
  bytes.insert(bytes.end(), packets.begin(), packets.end());
  bytes.push_back(0xFF);
  // Words need an even byte count. The header is four bytes, so the number of end bytes depends on
  // the packets alone: 1900 packet bytes get two and make 1906, five get one and make 10. Without
  // this the loop below would read past the last byte.
  if (packets.size() % 2 == 0) bytes.push_back(0xFF);
  std::vector<uint16_t> words;
  for (size_t i = 0; i < bytes.size(); i += 2) words.push_back(static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]));
  return words;
}

// Writes the low byte of each word first, whatever the host's byte order, so the two halves swap
// against the stream order: the first word 0x0800 becomes 00 08.
std::string QzbBytes(const std::vector<uint16_t>& words) {
  std::string out;
  for (uint16_t w : words) {
    out += static_cast<char>(w & 0xFF);
    out += static_cast<char>(w >> 8);
  }
  return out;
}

std::string SourceText(const std::vector<uint16_t>& words, const Options& o, const std::string& label) {
  std::string text = "/*\nQuenlar QZP synthesis file based on SPEEX codec\nGenerated on " +
                     tc::GeneratedStamp("%m/%d/%y") + " " + tc::GeneratedStamp("%H:%M:%S") + "\n*/\n\n";
  std::string section = "    .section " + o.section + ", \"" + o.flags + "\"\n";
  // With the pointer, the global name is _label, a .long in .rdata holding the address of __label,
  // and the data's own name gets no .global line. With -z the data itself is global under the
  // plain label.
  if (o.pointer) {
    text += "    .section .rdata, \"a\"\n    .global _" + label + "\n_" + label + ":\n    .long __" + label + "\n" +
            section + "__" + label + ":\n";
  } else {
    text += section + "    .global " + label + "\n" + label + ":\n";
  }
  char cell[24];
  for (size_t i = 0; i < words.size(); ++i) {
    // Four words a line. The line break comes before a line's first word, so no comma or empty
    // directive is left at the end. The longest cell, a break and "    .word 65535", is 16
    // characters and fits the buffer.
    const char* fmt = i == 0 ? "    .word %5d" : i % 4 == 0 ? "\n    .word %5d" : ", %5d";
    std::snprintf(cell, sizeof cell, fmt, static_cast<int>(words[i]));
    text += cell;
  }
  return text + "\n";
}

// Failures up to the opening of the results file go through tc::Fail and leave an earlier output
// alone; after that they go through `fail`, which removes both files. The output is written only
// once the whole stream has been built in memory.
int Run(int argc, char** argv) {
  if (argc < 2) {
    for (const char* line : kUsage) std::fputs(line, stdout);
    return 1;
  }
  Options o;
  std::string err;
  if (!ParseArgs(tc::ProgramArgs(argc, argv), &o, &err)) return tc::Fail(err);
  if (o.input.empty()) return tc::Fail("\nError: no input file specified\n");
  if (o.output.empty()) return tc::Fail("\nError: no output file specified\n");
  if (!tc::HasExtension(o.output))
    return tc::Fail("\nError: output file name must have extension: " + o.output + "\n");
  std::string ext = tc::ExtensionOf(o.output);
  if (ext != "qzb" && ext != "s")
    return tc::Fail("\nError: output file must have extension .qzb or .s: " + o.output + "\n");

  std::ifstream in(tc::NativePath(o.input), std::ios::binary);
  if (!in) return tc::Fail("\nError: unable to open input file " + o.input + "\n");
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!o.results.empty()) {
    // Opened and closed at once to learn now whether it can be written. This empties an earlier
    // results file, so a later failure has to remove it.
    FILE* r = tc::OpenFile(o.results, "w");
    if (!r) return tc::Fail("\nError: unable to open results file " + o.results + "\n");
    std::fclose(r);
  }
  // Nothing from this run may look like a finished result when it fails.
  auto fail = [&o](const std::string& message) {
    if (!o.results.empty()) tc::RemovePartialOutput(o.results);
    tc::RemovePartialOutput(o.output);
    return tc::Fail(message);
  };

  spexwrap::SpeexPackets packets;
  if (!spexwrap::ReadSpeexPackets(file, &packets, &err)) return fail(err);
  // The chip decodes wideband frames only; anything else would be stored as a
  // sound that cannot play.
  if (packets.mode != 1) {
    std::string mode = packets.mode == 0   ? "narrowband"
                       : packets.mode == 2 ? "ultra-wideband"
                                           : "mode " + std::to_string(packets.mode);
    return fail("\nError: input file holds " + mode + " Speex; the chip plays wideband Speex only\n");
  }
  // The packets are stored as they are, and the chip takes a packet for a frame.
  if (packets.frames_per_packet > 1)
    return fail("\nError: input file holds " + std::to_string(packets.frames_per_packet) +
                " frames per packet; the chip plays one frame a packet\n");

  // ParseArgs has held this same expression to 32767, so the cast loses nothing; change the two
  // together. Adding 0.5 before the cut rounds to the nearest step: 125 percent gives 320, 50
  // gives 128.
  uint16_t gain = static_cast<uint16_t>(std::trunc(o.gain * 256 / 100 + 0.5));
  std::vector<uint16_t> words = StreamWords(packets.bytes, gain);
  std::string label = o.label.empty() ? tc::StripExtension(o.input) : o.label;
  std::string bytes = ext == "qzb" ? QzbBytes(words) : SourceText(words, o, label);
  if (!tc::WriteWholeFile(o.output, bytes)) return fail("\nError: unable to open output file " + o.output + "\n");
  // The size reported is that of the stream, two bytes a word, for both kinds of output, and not
  // the length of the source text.
  if (!o.results.empty() &&
      !tc::WriteResults(static_cast<int64_t>(packets.count), kFrameSamples,
                        static_cast<int64_t>(words.size() * 2), kRate, o.results))
    return fail("\nError: unable to open results file " + o.results + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
