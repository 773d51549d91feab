#include "compressrun.h"

#include "builder.h"
#include "compressone.h"
#include "housekeeping.h"
#include "soundlabels.h"

namespace builder {

namespace {

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x008000;
constexpr const char* kActive = "Active";

bool Passes(Builder& b, int i, int which) {
  const SoundEntry& s = b.st.Sounds[i];
  ListView& list = b.ui.FileList();
  if ((which & kCompressSelected) && !list.Selected(i)) return false;
  if ((which & kCompressOutOfDate) && s.CmpCurrent) return false;
  if ((which & kCompressTagged) && list.Tag(i) == 0) return false;
  if ((which & kCompressChecked) && !s.Checked) return false;
  return true;
}

}  // namespace

void ShowStatus(Builder& b, const std::string& text) {
  CompressWindow& w = b.ui.Compress();
  if (!w.IsOpen()) w.Open("Compressing");
  w.SetLog(w.Log() + text + "\r\n");
}

std::string PruneLog(const std::string& log) {
  if (log.size() <= 8192) return log;
  const size_t at = log.find("\r\n", 4095);
  if (at == std::string::npos) return log;
  return "[HISTORY PRUNED]" + log.substr(at);
}

void CompressSounds(Builder& b, int which) {
  CompressWindow& w = b.ui.Compress();
  b.st.AbortRequested = false;
  w.Open("Compressing");
  w.SetTag(kActive);
  w.SetLogColour(kRed);
  const auto status = [&b](const std::string& line) { ShowStatus(b, line); };
  int count = 0;
  for (int i = 1; i <= b.st.Sounds.Count(); ++i) {
    if (!Passes(b, i, which)) continue;
    const SoundEntry& s = b.st.Sounds[i];
    if (s.Type == kSpeechSound) {
      if (s.CmpRate > s.SrcSampleRate) {
        status("Error: source sample rate is less than compressed rate!");
        status("Aborting");
        break;
      }
      CompressOneSound(b, i, status);
      ++count;
    } else if (s.Type != kSentenceSound) {
      continue;  // the music and voice-over encoders come with their own runs
    }
    const std::string pruned = PruneLog(w.Log());
    if (pruned.size() != w.Log().size()) w.SetLog(pruned);
    if (b.st.AbortRequested) {
      DeleteTempFiles();
      w.Close();
      return;
    }
  }
  status("Cleaning up old files...");
  CleanUpUnusedFiles(b.st);
  RenameDerivedFiles(b);
  status(std::to_string(count) + " file(s) encoded.");
  w.SetLogColour(kGreen);
  w.SetButtons(true, false);
  while (w.IsOpen() && w.Tag() == kActive) b.ui.PumpEvents();
  DeleteTempFiles();
  w.Close();
}

void OnCompressOk(Builder& b) { b.ui.Compress().SetTag("OK"); }

void OnCompressAbort(Builder& b) {
  b.ui.Compress().SetTag("Cancel");
  b.st.AbortRequested = true;
}

}  // namespace builder
