// A MIDI or voice-over sound's log: its results block and its note usage.
#include <cstdint>

#include "core/musicencode.h"
#include "core/state.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  builder::BuilderState st;
  builder::SoundEntry s;
  s.Type = builder::kMidiSound;
  s.Checked = true;
  s.LogName = fz::BytesFile(data, size);
  st.Sounds.Append(s);
  builder::ScanMusicLog(st, fz::ScratchPath("usage.txt"));
  std::vector<double> figures;
  builder::ReadLogFigures(s.LogName, 6, &figures);
  return 0;
}
