// Song files as tunelist reads them: the first byte picks the carrier (.mca rows,
// .byt rows, raw .bin) and with it the layout, the rest is the file.
#include <cstdint>
#include <string>
#include <vector>

#include "notelist.h"
#include "songstream/song.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const song::Carrier carriers[] = {song::Carrier::kDb1Rows, song::Carrier::kByteRows, song::Carrier::kRaw};
  song::Carrier carrier = carriers[data[0] % 3];
  song::Layout layout = carrier == song::Carrier::kDb1Rows ? song::Layout::kSong : song::Layout::kOlder;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<tunelist::Instrument> instruments;
  std::string console;
  if (tunelist::ListNotes(song::SongTextValues(text, carrier), layout, &instruments, &console))
    tunelist::NoteReport(instruments);
  return 0;
}
