/*
 * Runs the external lip-sync program on selected sounds and records the resulting track files in
 * their SyncName. The menu commands walk the sound list by its 1-based index and call a Run
 * function for each sound they handle. Batch and edit runs exchange files with the program under
 * fixed temp names in a leased work folder, then copy the result to its final name. Control stays
 * in these functions throughout: they pump UI events while waiting, and button presses reach them
 * through window tags and the abort fields of the shared state.
 */
#include "lipsync.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "builder.h"
#include "compressone.h"
#include "compressrun.h"
#include "housekeeping.h"
#include "runner.h"
#include "soundlabels.h"

namespace builder {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTitle = "Lip Sync";
constexpr const char* kActive = "Active";
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x008000;

// The row count is tested first, so the list is not asked about a row it does not have when it
// holds fewer rows than there are sounds.
bool SelectedSpeech(Builder& b, int i) {
  ListView& list = b.ui.FileList();
  return i <= list.RowCount() && list.Selected(i) && b.st.Sounds[i].Type == kSpeechSound;
}

void Remove(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

bool Copy(const std::string& from, const fs::path& to) {
  std::error_code ec;
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

// Puts `from` at `to` whole or not at all: a copy cut short never stands
// under a track's name.
bool CopyWhole(const fs::path& from, const std::string& to) {
  // The part file lies beside the target, so the rename stays within one folder and replaces an
  // older track in one step. If the copy or the rename fails, the part file is removed and the old
  // track is left as it was.
  const std::string part = to + ".part";
  std::error_code ec;
  if (Copy(from.string(), part)) {
    fs::rename(part, to, ec);
    if (!ec) return true;
  }
  Remove(part);
  return false;
}

// The short sleep keeps the loops that wait for a button from using a whole processor core.
void PumpFor(Builder& b) {
  b.ui.PumpEvents();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

// Counts all selected sounds and the speech sounds among them. With 3 selected and 2 of them
// speech the user is asked; with 3 of 3 it returns true without a message.
bool CheckLipSyncSelection(Builder& b) {
  ListView& list = b.ui.FileList();
  int selected = 0, speech = 0;
  for (int i = 1; i <= b.st.Sounds.Count() && i <= list.RowCount(); ++i) {
    if (!list.Selected(i)) continue;
    ++selected;
    if (b.st.Sounds[i].Type == kSpeechSound) ++speech;
  }
  if (selected == 0) {
    b.ui.MessageBox("No sounds selected!", kTitle, MsgIcon::Information, MsgButtons::OK);
    return false;
  }
  if (speech == 0) {
    b.ui.MessageBox("Lip sync can only be done with speech files.\n"
                    "You have selected sentences, MIDI, or voice-over files only.",
                    kTitle, MsgIcon::Information, MsgButtons::OK);
    return false;
  }
  if (speech < selected) {
    return b.ui.MessageBox("Lip sync can only be done with speech files.\n"
                           "You have selected one or more sounds that are\n"
                           "sentences, or MIDI files, or voice-over files.\n"
                           "If you proceed these non-speech files will not be processed.\n\n"
                           "Do you want to proceed?",
                           kTitle, MsgIcon::Information, MsgButtons::YesNo) == MsgAnswer::Yes;
  }
  return true;
}

void AutoSyncSounds(Builder& b) {
  if (!CheckLipSyncSelection(b)) return;
  BuilderState& st = b.st;
  CompressWindow& w = b.ui.Compress();
  // Both abort fields are cleared before the loop, or an abort left from an earlier run would end
  // this one after its first sound.
  st.AbortRequested = false;
  b.abortPresses = 0;
  w.Open("Lip Sync");
  // The wait at the end lasts while the tag still has this value, so any other tag, or closing the
  // window, ends it.
  w.SetTag(kActive);
  w.SetLogColour(kRed);
  ShowStatus(b, "Generating sync data automatically...");
  int count = 0;
  bool overwriteAll = false;
  for (int i = 1; i <= st.Sounds.Count(); ++i) {
    if (SelectedSpeech(b, i)) {
      const SoundEntry& s = st.Sounds[i];
      bool skip = false;
      // Asks only when the named track is really on disk. "YesForAll" holds for the rest of this
      // call: given at the second of three existing tracks, it lets the third be overwritten
      // without a question.
      if (!s.SyncName.empty() && !overwriteAll && FileExists(s.SyncName)) {
        DialogRequest q;
        q.form = "frmLipSyncWarning";
        q.caption = kTitle;
        q.prompt = "Warning: a lip sync file already exists for the following file: \n\n    " + s.SrcName +
                   "\n\nDo you want to overwrite it?";
        const std::string tag = b.ui.ShowDialog(q).tag;
        // A question closed without an answer keeps the track.
        skip = tag != "Yes" && tag != "YesForAll";
        if (tag == "YesForAll") overwriteAll = true;
      }
      if (!skip) {
        RunBatchSync(b, i);
        ++count;
        const std::string pruned = PruneLog(w.Log());
        if (pruned.size() != w.Log().size()) w.SetLog(pruned);
      }
    }
    // Read after each sound, so the run in progress has returned by then. Leaving here skips the
    // clean-up and renaming below.
    if (st.AbortRequested) {
      w.Close();
      return;
    }
  }
  ShowStatus(b, "Cleaning up old files...");
  CleanUpUnusedFiles(st);
  RenameDerivedFiles(b);
  ShowStatus(b, std::to_string(count) + " file(s) processed.");
  w.SetLogColour(kGreen);
  w.SetButtons(true, false);
  while (w.IsOpen() && w.Tag() == kActive) PumpFor(b);
  w.Close();
}

void RunBatchSync(Builder& b, int index) {
  BuilderState& st = b.st;
  MarkProjectChanged(st.Project);
  std::error_code ec;
  fs::create_directory(CmpFolder(st), ec);
  WorkLease lease;
  const fs::path work = lease.Folder();
  if (st.AbortRequested) return;
  SoundEntry& s = st.Sounds[index];
  ShowStatus(b, "Auto sync for file " + s.SrcName + "...");
  // Leftovers must go before the run, because the existence of temp.prj is later taken as proof
  // that this run produced a track.
  for (const char* name : {"temp.prj", "temp.wav", "temp.lst"}) Remove(work / name);

  const auto failed = [&] { b.soundList.RefreshSoundRow(index); };
  if (!Copy(s.SrcName, work / "temp.wav")) return failed();
  {
    // The inner block closes the list file before the program is started to read it.
    std::ofstream list(work / "temp.lst", std::ios::binary);
    list << "temp.wav \"\"\r\n";
    if (!list.flush()) return failed();
  }
  b.ui.PumpEvents();
  Command cmd;
  cmd.Args = {"glossaly", "-batch", "temp.lst"};
  cmd.WorkDir = work.string();
  // The first abort lets the run finish; a second one ends it.
  bool stopped = false;
  // Once true, the flag stays true, so the check after the run still knows that the program was
  // stopped.
  cmd.Stop = [&] { return stopped = stopped || b.abortPresses >= 2; };
  const int32_t status = RunCommand(cmd, kRunShown, [&b] { b.ui.PumpEvents(); });
  SoundEntry& after = st.Sounds[index];
  // Apart from -1 the status is not judged; the presence of temp.prj decides. After a stop that
  // file may be incomplete, so it is deleted and not used.
  if (status == -1 || stopped || !FileExists((work / "temp.prj").string())) {
    if (stopped) Remove(work / "temp.prj");
    b.ui.MessageBox("Error: unable to execute lipsync utility!", kTitle, MsgIcon::Exclamation, MsgButtons::OK);
    return failed();
  }
  b.ui.PumpEvents();
  const std::string track = SyncFileName(st, index);
  if (!CopyWhole(work / "temp.prj", track)) return failed();
  // Done only after the new track is in place. The name comparison matters: when old and new names
  // are equal, removing the old file would delete the track just written.
  if (!after.SyncName.empty() && after.SyncName != track) Remove(after.SyncName);
  after.SyncName = track;
  for (const char* name : {"temp.prj", "temp.wav", "temp.lst"}) Remove(work / name);
  b.soundList.RefreshSoundRow(index);
}

void EditSyncData(Builder& b) {
  if (!CheckLipSyncSelection(b)) return;
  for (int i = 1; i <= b.st.Sounds.Count(); ++i) {
    // Returns after the first match, so further selected sounds are not opened.
    if (SelectedSpeech(b, i)) return RunSyncEditor(b, i);
  }
}

// Edits a working copy in the leased folder and copies it back afterwards. An existing track keeps
// its file name; a sound without one gets a name from SyncFileName, but only if the editor left a
// temp.prj behind.
void RunSyncEditor(Builder& b, int index) {
  BuilderState& st = b.st;
  WorkLease lease;
  const fs::path prj = fs::path(lease.Folder()) / "temp.prj";
  Remove(prj);
  SoundEntry& s = st.Sounds[index];
  bool existing = false;
  if (!s.SyncName.empty() && FileExists(s.SyncName)) {
    if (!Copy(s.SyncName, prj)) return Remove(prj);
    existing = true;
  }
  Command cmd;
  cmd.Args = {"glossaly", "-edit", s.SrcName, "temp.prj"};
  cmd.WorkDir = lease.Folder();
  if (RunCommand(cmd, kRunShown, [&b] { b.ui.PumpEvents(); }) != -1 && FileExists(prj.string())) {
    SoundEntry& after = st.Sounds[index];
    const std::string track = existing ? after.SyncName : SyncFileName(st, index);
    // A changed track calls for a build even when its name stays the same, whereas ProjectModified
    // is set below only when the sound gains a new name.
    st.Project.BuildNeeded = true;
    std::error_code ec;
    fs::create_directory(CmpFolder(st), ec);
    // The new name only once its file is there.
    if (CopyWhole(prj, track) && !existing) {
      after.SyncName = track;
      st.Project.ProjectModified = true;
      b.soundList.RefreshSoundRow(index);
    }
  }
  Remove(prj);
}

void DemoSyncData(Builder& b) {
  if (!CheckLipSyncSelection(b)) return;
  // The dialog's tag carries the answer: empty means none yet, "CANCEL" ends the demo, and
  // anything else goes on to the next file.
  StepWindow& w = b.ui.LipSync();
  w.Open("Lip Sync Demo");
  w.SetLabel("");
  w.SetTag("");
  w.SetButtons(false);
  bool first = true;
  for (int i = 1; i <= b.st.Sounds.Count(); ++i) {
    if (!SelectedSpeech(b, i)) continue;
    const SoundEntry& s = b.st.Sounds[i];
    if (s.SyncName.empty() || !FileExists(s.SyncName)) continue;
    // The frame closed during the last demo.
    if (w.Tag() == "CANCEL") break;
    if (!first) {
      // Cleared before the wait, since a tag left from an earlier step would end it at once. The
      // check for "CANCEL" has to come before this, or a cancel given during the last demo would
      // be lost.
      w.SetTag("");
      w.SetButtons(true);
      w.SetLabel("Proceed to next file?");
      w.FocusNext();
      while (w.Tag().empty()) PumpFor(b);
      if (w.Tag() == "CANCEL") break;
      w.SetButtons(false);
    }
    w.SetLabel("Starting demo sync data for file:\n\n   " + s.SrcName);
    RunSyncDemo(b, i);
    first = false;
  }
  w.Close();
}

// Passes the sound and its track by their own names, so no work folder is leased and nothing is
// copied back. The caller has already checked that the track exists.
void RunSyncDemo(Builder& b, int index) {
  const SoundEntry& s = b.st.Sounds[index];
  Command cmd;
  cmd.Args = {ToolPath("glossaly"), "-demo", s.SrcName, s.SyncName};
  RunCommand(cmd, kRunShown, [&b] { b.ui.PumpEvents(); });
}

// Works in two passes: the first marks and counts the selected sounds that have a track, the
// second clears the marked ones after the question, so exactly the counted sounds are affected.
// Sounds of any type qualify. Only the name is cleared here; the track file itself is not deleted.
void DeleteSyncData(Builder& b) {
  BuilderState& st = b.st;
  ListView& list = b.ui.FileList();
  int count = 0;
  for (int i = 1; i <= st.Sounds.Count(); ++i) {
    SoundEntry& s = st.Sounds[i];
    s.Marked = 0;
    if (i <= list.RowCount() && list.Selected(i) && !s.SyncName.empty()) {
      s.Marked = 1;
      ++count;
    }
  }
  if (count == 0) return;
  const std::string question = count == 1 ? "Are you sure you want to delete sync data for this sound?"
                                          : "Delete sync data for these " + std::to_string(count) + " sounds?";
  if (b.ui.MessageBox(question, kTitle, MsgIcon::Information, MsgButtons::YesNo) == MsgAnswer::No) return;
  MarkProjectChanged(st.Project);
  for (int i = 1; i <= st.Sounds.Count(); ++i) {
    if (st.Sounds[i].Marked != 1) continue;
    st.Sounds[i].SyncName.clear();
    b.soundList.RefreshSoundRow(i);
  }
}

// Only stores the answer; the loop in DemoSyncData acts on it when it next reads the tag.
void OnLipSyncButton(Builder& b, const std::string& tag) { b.ui.LipSync().SetTag(tag); }

}  // namespace builder
