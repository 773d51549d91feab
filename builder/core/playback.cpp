/*
 * Walks the selected rows of the sound list, plays one file per step and then hides the window.
 * Tick does the walking: it starts the next playable sound and enters a waiting state, which
 * OnDeviceEnd or Next turns back into the playing state for a later Tick. The index moves on as
 * soon as a file starts, and the count of started files tells a current end of play from a stale
 * one. The two commands check the selection before they run a session in the window.
 */
#include "playback.h"

#include "audio/audio.h"
#include "builder.h"
#include "labels.h"
#include "sentences.h"
#include "services.h"

namespace builder {

PlayerDevice::PlayerDevice() : player_(std::make_unique<plat::audio::Player>()) {}
PlayerDevice::~PlayerDevice() = default;

void PlayerDevice::Playfile(const std::string& path, std::function<void()> onEnd) {
  std::string err;
  player_->Open(path, &err);  // a file that cannot play still reports its end
  player_->Play([onEnd](const plat::audio::PlayEnd&) { onEnd(); });
}

void PlayerDevice::StopPlaying() {
  player_->Stop();
  player_->Close();
}

void PlayerDevice::Close() { player_->Close(); }

PlaybackSession::PlaybackSession(Builder& b, PlaybackDevice& device, bool compressed)
    : b_(b),
      device_(device),
      state_(compressed ? "PlayCompressed" : "Play"),
      caption_(compressed ? "Play Compressed" : "Play Uncompressed") {}

// Close has to cope with a device that is already closed: OnDeviceEnd, RunWindow and this
// destructor can all call it in one run.
PlaybackSession::~PlaybackSession() { device_.Close(); }

void PlaybackSession::StartFile(const std::string& path, const std::string& label) {
  // The waiting state comes first, so that ticks while the device opens do nothing.
  state_ = state_ == "Play" ? "Wait" : "WaitCompressed";
  label_ = label;
  // The id is captured by value, while started_ is read when the end arrives. After Next or Cancel
  // has raised started_ the two differ and the end is ignored.
  const uint64_t id = ++started_;
  device_.Playfile(path, [this, id] {
    if (id == started_) OnDeviceEnd();
  });
  // Moves on while the file still plays: with sound 3 started the index is 4, so the Tick after
  // its end or after Next looks at 4.
  ++playIndex_;
}

void PlaybackSession::Tick() {
  if (inTick_ || hidden_ || (state_ != "Play" && state_ != "PlayCompressed")) return;
  inTick_ = true;
  BuilderState& st = b_.st;
  ListView& list = b_.ui.FileList();
  const bool compressed = state_ == "PlayCompressed";
  const std::string sentenceWave = SentenceWavePath(st);
  while (playIndex_ <= st.Sounds.Count()) {
    const int i = playIndex_;
    if (i > list.RowCount() || !list.Selected(i)) {
      ++playIndex_;
      continue;
    }
    const SoundEntry& s = st.Sounds[i];
    if (s.Type == kSentenceSound) {
      if (WriteSentenceWave(b_, sentenceWave, i, compressed ? kSentenceCompressed : kSentenceSource)) {
        StartFile(sentenceWave, "Playing sentence " + QuotedLabel(st, i));
        inTick_ = false;
        return;
      }
      ++playIndex_;
      continue;
    }
    if (!compressed && (s.Type == kSpeechSound || s.Type == kVoiceOverSound)) {
      StartFile(s.SrcName, "Playing file " + s.SrcName);
      inTick_ = false;
      return;
    }
    // A compressed sound that is not current is stepped over, which is how a "Skip" answer in
    // PlayCompressedSounds takes effect.
    if (compressed && s.CmpCurrent) {
      StartFile(s.SimName, (s.Type == kMidiSound ? "Playing music sound " : "Playing compressed sound ") +
                               QuotedLabel(st, i));
      inTick_ = false;
      return;
    }
    ++playIndex_;
  }
  state_ = "Idle";
  hidden_ = true;
  inTick_ = false;
}

void PlaybackSession::OnDeviceEnd() {
  device_.Close();
  if (state_ == "Wait") state_ = "Play";
  if (state_ == "WaitCompressed") state_ = "PlayCompressed";
}

void PlaybackSession::Next() {
  device_.StopPlaying();
  // Makes the end of the stopped file stale, so it cannot cut short the wait for the file started
  // next.
  ++started_;
  if (state_ == "Wait") state_ = "Play";
  if (state_ == "WaitCompressed") state_ = "PlayCompressed";
}

void PlaybackSession::Cancel() {
  device_.StopPlaying();
  ++started_;
  state_ = "Idle";
  hidden_ = true;
}

namespace {

constexpr const char* kNothingSelected = "No sounds selected!";

void RunWindow(Builder& b, PlaybackDevice& device, PlaybackWindow& window, bool compressed) {
  PlaybackSession session(b, device, compressed);
  window.ShowPlaying(session);
  device.Close();
}

}  // namespace

void PlaySelectedSounds(Builder& b, PlaybackDevice& device, PlaybackWindow& window) {
  ListView& list = b.ui.FileList();
  int selected = 0;
  for (int r = 1; r <= list.RowCount(); ++r) selected += list.Selected(r) ? 1 : 0;
  if (selected == 0) {
    b.ui.MessageBox(kNothingSelected, kAppTitle, MsgIcon::Exclamation, MsgButtons::OK);
    return;
  }
  RunWindow(b, device, window, false);
}

void PlayCompressedSounds(Builder& b, PlaybackDevice& device, PlaybackWindow& window) {
  BuilderState& st = b.st;
  ListView& list = b.ui.FileList();
  for (;;) {
    // Tags are rebuilt on each round, so a sound compressed in the round before is not tagged
    // again.
    for (int r = 1; r <= list.RowCount(); ++r) list.SetTag(r, 0);
    int current = 0, missing = 0;
    for (int i = 1; i <= st.Sounds.Count() && i <= list.RowCount(); ++i) {
      if (!list.Selected(i)) continue;
      const SoundEntry& s = st.Sounds[i];
      if (s.Type == kSentenceSound) {
        ClearSentenceMarks(st);
        std::vector<std::string> items;
        if (!ExpandSentence(b, &items, i, kSentenceCompressed)) return;
        // Items that are empty or begin with "$" do not count as sounds to play.
        for (const std::string& item : items) current += !item.empty() && item[0] != '$' ? 1 : 0;
      } else if (s.CmpCurrent) {
        ++current;
      } else {
        ++missing;
        list.SetTag(i, 1);
      }
    }
    if (current + missing == 0) {
      b.ui.MessageBox(kNothingSelected, kAppTitle, MsgIcon::Exclamation, MsgButtons::OK);
      return;
    }
    if (missing == 0) break;
    DialogRequest q;
    q.form = "frmWantToCompress";
    q.prompt = "Warning: one or more sounds have not been compressed.\n\nDo you want to compress them now, or skip them? ";
    std::string tag = b.ui.ShowDialog(q).tag;
    if (tag == "Skip") break;
    if (tag != "OK") return;
    int which = kCompressTagged;
    // The loop then counts afresh; a sound that is still not current brings the question back.
    b.processing.CompressSounds(which);
  }
  RunWindow(b, device, window, true);
}

}  // namespace builder
