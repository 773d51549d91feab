// An encoded source as the second family's build reads it: the module's
// sound block and the image's words.
#include <cstdint>

#include "core/kelvanebuild.h"
#include "core/ostrelbuild.h"
#include "fakes/fakes.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static builder::fakes::FakeBuilder fb;
  const std::string in = fz::BytesFile(data, size);
  fb.b.st.Sounds.Clear();
  builder::SoundEntry s;
  s.Checked = true;
  s.LabelName = "s";
  s.CmpType = "QZP-7";
  s.CmpName = in;
  s.Volume = size > 0 ? data[0] : 100;
  fb.b.st.Sounds.Append(s);
  builder::OstrelRun run(fb.b);
  run.n.work = fz::ScratchPath("");
  std::string out, image;
  builder::WriteOstrelSoundSource(run, 1, out);
  std::vector<std::string> lines;
  if (builder::ReadTextLines(in, &lines)) builder::WriteOstrelSoundWords(run, lines, 1, image, false);
  fb.ui.messages.clear();
  return 0;
}
