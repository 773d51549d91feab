// An encoded source as the first family's build reads it: the speech, song
// and voice-over writers of the table module, and the binary form's rows.
#include <cstdint>

#include "core/kelvanebuild.h"
#include "fakes/fakes.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static builder::fakes::FakeBuilder fb;
  const std::string in = fz::BytesFile(data, size);
  fb.b.st.Sounds.Clear();
  for (int16_t type : {builder::kSpeechSound, builder::kMidiSound, builder::kVoiceOverSound}) {
    builder::SoundEntry s;
    s.Type = type;
    s.Checked = true;
    s.LabelName = "s" + std::to_string(type);
    s.CmpName = in;
    s.Volume = size > 0 ? data[0] : 100;
    fb.b.st.Sounds.Append(s);
  }
  fb.b.st.Project.AddressSpace = size > 1 && (data[1] & 1) ? "DATA" : "CONST";
  builder::KelvaneRun run(fb.b);
  run.n.work = fz::ScratchPath("");
  std::string out, bytes;
  builder::WriteSpeechSource(run, 1, out, 0);
  builder::WriteMidiSource(run, 2, out);
  builder::WriteVoiceOverSource(run, 3, out);
  builder::Db1Bytes(run, in, &bytes);
  fb.ui.messages.clear();
  return 0;
}
