// tunelist: lists the instruments a song uses and the notes each plays, so that
// an instrument bank can be restricted to them.
#include <cstdio>
#include <string>
#include <vector>

#include "notelist.h"
#include "toolscommon/paths.h"

namespace {

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The list is written only after the whole song has been read: a caller that
// finds it may trust it.
int Run(const std::vector<std::string>& args) {
  Print("\nTUNELIST version 2.1\n");
  if (args.size() != 1) {
    Print("\ntunelist <song_file.mca | song_file.bin | song_file.byt>\n"
          "\ncreates song_file.txt with list of instruments and \n"
          "notes used by this song.\n\n");
    return 0;
  }
  const std::string& input = args[0];
  if (!tc::HasExtension(input)) {
    Print("\nError: expected .byt or .bin input file\n");
    return 1;
  }
  std::string ext = tc::ExtensionOf(input);
  song::Carrier carrier;
  if (ext == "mca") carrier = song::Carrier::kDb1Rows;
  else if (ext == "byt") carrier = song::Carrier::kByteRows;
  else if (ext == "bin") carrier = song::Carrier::kRaw;
  else {
    Print("\nError: expected .mca, .byt or .bin input file\n");
    return 1;
  }
  song::Layout layout = carrier == song::Carrier::kDb1Rows ? song::Layout::kSong : song::Layout::kOlder;
  // An earlier run's list of the same name must not pass for this run's.
  const std::string output = tc::StripExtension(input) + ".txt";
  std::string text;
  if (!tc::ReadWholeFile(input, &text)) {
    Print("\nError: unable to open song file " + input + "\n");
    tc::RemovePartialOutput(output);
    return 1;
  }
  std::vector<tunelist::Instrument> instruments;
  std::string console;
  bool ok = tunelist::ListNotes(song::SongTextValues(text, carrier), layout, &instruments, &console);
  Print(console);
  if (!ok) {
    tc::RemovePartialOutput(output);
    return 1;
  }
  Print("\nCreating output file " + output + "\n");
  Print("\n" + std::to_string(instruments.size()) + " instruments detected\n");
  if (!tc::WriteWholeFile(output, tunelist::NoteReport(instruments))) {
    Print("\nError: unable to write output file " + output + "\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::printf("\nError: %s\n", e.what());
    return 1;
  }
}
