// scorecast: converts a Standard MIDI File into the song byte stream of the
// chip's music player, written as chip assembler source.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "midiread.h"
#include "songconv.h"
#include "toolscommon/format.h"
#include "toolscommon/paths.h"

namespace {

const char* const kUsage =
    "\n-------------------------------------------------------\n"
    "SCORECAST.EXE converts a standard MIDI file (.MID) to an assembly\n"
    "language text file (.MCA) for the Kelvane4 SONORELL utility\n"
    "\n"
    "  scorecast <input_file.mid> <output_file.mca> <label> [-v]\n"
    "\n"
    "-v option creates verbose output files.\n"
    "-------------------------------------------------------\n\n";

// Exactly two characters, so -V passes as -v does, while -verbose as fourth argument brings the
// usage text.
bool IsVerboseSwitch(const std::string& arg) {
  return arg.size() == 2 && arg[0] == '-' && std::tolower(static_cast<unsigned char>(arg[1])) == 'v';
}

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Reading and converting finish before the output is opened, so a refused MIDI file never leaves a
// half-written source.
int Run(const std::vector<std::string>& args) {
  Print("\nSCORECAST version 1.02\n");
  if (args.size() < 3 || (args.size() == 4 && !IsVerboseSwitch(args[3]))) {
    Print(kUsage);
    return 0;
  }
  bool verbose = args.size() == 4;
  std::string input = args[0], output = args[1];
  const std::string& label = args[2];
  if (!tc::HasExtension(input)) input += ".mid";
  if (!tc::HasExtension(output)) output += ".mca";

  // An earlier run's output of the same name must not pass for this run's.
  std::string file, console;
  if (!tc::ReadWholeFile(input, &file)) {
    Print("Error: can't open MIDI input file " + input + "\n");
    tc::RemovePartialOutput(output);
    // A POSIX shell sees status 255 here, apart from the 1 of a refused file.
    return -1;
  }
  scorecast::MidiSong midi;
  bool ok = scorecast::ReadMidiFile(file, &midi, &console);
  // Comes before the test of ok, because on a refusal this text holds the error message.
  Print(console);
  if (!ok) {
    // Given an error code, equivalent returns false instead of throwing when the output does not
    // exist.
    std::error_code ec;
    if (!std::filesystem::equivalent(input, output, ec)) tc::RemovePartialOutput(output);  // never the input itself
    return 1;
  }
  // The text gathered so far is already printed and would appear twice.
  console.clear();
  scorecast::Song song = scorecast::ConvertSong(midi, &console);
  console += "\nwriting output...";
  Print(console);
  if (!scorecast::WriteSongSource(output, song.bytes, label, verbose)) {
    Print("Fatal error: can't open output .MCA file " + output + "\n");
    return 1;
  }
  console.clear();
  // Counts the bytes of the song stream, not of the assembler text that spells them out.
  console += tc::Format("\n\nDone! Final file size: %zu bytes\n", song.bytes.size());
  if (song.clipped)
    console += "\nWarning! There are one or more cases where delta times exceed internal limits!\n";
  Print(console);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard exceptions, such as bad_alloc from a growing string, become a message and status 1
  // instead of std::terminate.
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::printf("\nError: %s\n", e.what());
    return 1;
  }
}
