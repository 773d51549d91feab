/*
 * Checks a project's sounds against the files on disk and deletes files that are no longer needed.
 * CheckProjectFiles settles source waves first, then compressed outputs and lip-sync tracks, and
 * cleans up last, because the clean-up decides by the flags and names the earlier steps correct.
 * DetectSourceWaveChange makes the time stamp check for a single sound while the project is open.
 * Deletion works either from name lists gathered from the sounds or from fixed temporary names;
 * both gather paths first and remove them once the folder has been read, ignoring files that will
 * not go.
 */
#include "housekeeping.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "builder.h"
#include "compression.h"
#include "labels.h"
#include "qxp.h"
#include "runner.h"

namespace builder {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Regular files of `folder` whose extension (".wav", in either case) has a
// list in `keep`, and whose name is not on it, go; in one pass over the
// folder, which a large project fills with thousands of files.
void DeleteUnlisted(const std::string& folder, const std::map<std::string, const std::set<std::string>*>& keep) {
  std::vector<fs::path> doomed;
  std::error_code ec;
  // Nothing is removed inside this loop: whether an iterator still reports entries deleted during
  // a listing is unspecified. A listing that breaks off still leaves the paths found so far to be
  // removed.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    if (!it->is_regular_file(tec)) continue;
    const auto list = keep.find(Lower(it->path().extension().string()));
    // An extension without a list in `keep` is left alone. Only the extension is folded to lower
    // case; the file name must match its list entry exactly.
    if (list != keep.end() && !list->second->count(it->path().filename().string())) doomed.push_back(it->path());
  }
  for (const fs::path& p : doomed) fs::remove(p, ec);  // a file that cannot go is left
}

// Name and extension of a path, as the clean-up compares them.
bool NamePart(const std::string& path, std::string* name) {
  std::string err;
  // The three flags stand for folder, stem and extension, so "011" drops the folder.
  return GetPathPart(path, "011", name, &err);
}

}  // namespace

namespace {

// Each chain of a run lists its folder, so this reads the entries as they
// come rather than through a path object per entry.
std::vector<fs::path> FixedFiles(const std::string& folder, bool chainFiles) {
  static const char* const kStems[] = {"_tmp", "_tmp1", "_tmp2", "_tmp3", "tmp_"};
  static const char* const kFiles[] = {"temp.mca", "temp.mco", "temp.s", "temp2.s", "temp.obj", "temp.bin"};
  std::vector<fs::path> doomed;
  DIR* d = opendir(folder.c_str());
  if (!d) return doomed;
  while (const dirent* e = readdir(d)) {
    const std::string name = Lower(e->d_name);
    bool match = false;
    for (const char* stem : kStems) {
      // "_tmp.*" matches "_tmp" itself as well as every extension.
      const size_t n = std::strlen(stem);
      // For "_tmp" n is 4: "_tmp" and "_tmp.wav" match, but "_tmp1.wav" does not, since its fifth
      // character is neither the end nor a dot. Hence the numbered stems have entries of their
      // own.
      match = match || (name.compare(0, n, stem) == 0 && (name.size() == n || name[n] == '.'));
    }
    for (const char* file : kFiles) match = match || (chainFiles && name == file);
    if (!match) continue;
    // A link counts as the file it names, as the tools would open it.
    fs::path path = fs::path(folder) / e->d_name;
    struct stat st;
    // Some file systems report DT_UNKNOWN, so stat has to settle the type there. It also follows
    // links, yet the later fs::remove takes away the link and not the file it points to.
    const bool file = e->d_type == DT_REG ||
                      ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
    if (file) doomed.push_back(std::move(path));
  }
  closedir(d);
  return doomed;
}

void DeleteFixedFiles(const std::string& folder, bool chainFiles) {
  std::error_code ec;
  for (const fs::path& p : FixedFiles(folder, chainFiles)) fs::remove(p, ec);
}

}  // namespace

void DeleteTempFiles(const std::string& folder) { DeleteFixedFiles(folder, true); }

void DeleteScratchFiles(const std::string& folder) { DeleteFixedFiles(folder, false); }

std::vector<std::string> ScratchFiles(const std::string& folder) {
  std::vector<std::string> out;
  for (const fs::path& p : FixedFiles(folder, false)) out.push_back(p.string());
  return out;
}

void DeleteTempFiles() { DeleteTempFiles(WorkFolder()); }

void CleanUpUnusedFiles(const BuilderState& st) {
  // With no sounds at all the lists would be empty and both folders would be emptied, so nothing
  // is done.
  if (st.Sounds.Empty() && st.ClipboardSounds.Empty()) return;
  std::string folder = ProjectFolder(st), base, err;
  if (!GetPathPart(st.Project.ProjectFile, "010", &base, &err)) return;
  std::set<std::string> sims, cmps, logs, syncs;
  std::string name;
  for (const SoundEntry& s : st.Sounds) {
    // Only a sound whose compressed form is current protects its files. Outputs of a sound marked
    // out of date are deleted unless a current sound names them too.
    if (s.CmpCurrent && s.Type != kSentenceSound) {
      // The lists must be complete before the first deletion: going on without this name would
      // delete a file still in use.
      if (!NamePart(s.SimName, &name)) return;
      sims.insert(name);
      if (!NamePart(s.CmpName, &name)) return;
      cmps.insert(name);
      if (s.Type == kMidiSound || s.Type == kVoiceOverSound) {
        if (!NamePart(s.LogName, &name)) return;
        logs.insert(name);
      }
    }
  }
  for (const RecordList<SoundEntry>* list : {&st.Sounds, &st.ClipboardSounds}) {
    for (const SoundEntry& s : *list) {
      // A track that is already gone needs no protection, and skipping it keeps its name from
      // ending the clean-up.
      if (s.SyncName.empty() || !FileExists(s.SyncName)) continue;
      if (!NamePart(s.SyncName, &name)) return;
      syncs.insert(name);
    }
  }
  std::string simFolder = folder + "/" + base + "_sim";
  std::string cmpFolder = folder + "/" + base + "_cmp";
  if (FolderExists(simFolder)) DeleteUnlisted(simFolder, {{".wav", &sims}});
  if (!FolderExists(cmpFolder)) return;
  // Compressed sources of the three extensions share one list. It holds names with their
  // extension, so a sound using "a.mca" does not protect an older "a.s".
  DeleteUnlisted(cmpFolder, {{".mca", &cmps}, {".log", &logs}, {".sync", &syncs}, {".s", &cmps}, {".src", &cmps}});
}

namespace {

// Takes in a usable wave as the sound's source.
void TakeSource(Builder& b, SoundEntry& s, const std::string& path, int32_t rate, int32_t samples) {
  s.SrcName = path;
  s.SrcSampleRate = rate;
  s.SrcSize = samples;
  s.SrcDateTime = FileDateTime(path);
  // The compressed form was made from the former samples, so it no longer counts as current.
  s.CmpCurrent = false;
  MarkProjectChanged(b.st.Project);
}

std::string WaveErrorText(const std::string& srcName) {
  return "The following file is invalid or has not been found:\n" + srcName +
         "\n\nPlease select one option:\n"
         "  - 'Browse' to find the file for the current sound\n"
         "  - 'Delete' to delete this sound from the project\n"
         "  - 'Delete All' to delete this any any other missing or invalid files\n";
}

}  // namespace

void CheckProjectFiles(Builder& b) {
  BuilderState& st = b.st;
  ProgressWindow& progress = b.ui.Progress();
  const bool showProgress = st.Sounds.Count() > 100;
  if (showProgress) progress.Open("Checking Project Files", "Checking Source Wave Files", st.Sounds.Count());
  auto step = [&](int i) {
    if (!showProgress) return;
    progress.SetValue(i);
    b.ui.PumpEvents();
  };

  std::string browseFolder;
  bool deleteAll = false;
  // The loop header does not advance i: after a removal the next sound has moved to position i and
  // must be looked at there. Count() is read again on each pass for the same reason.
  for (int i = 1; i <= st.Sounds.Count();) {
    step(i);
    SoundEntry& s = st.Sounds[i];
    if (s.Type != kSpeechSound && s.Type != kVoiceOverSound) {
      ++i;
      continue;
    }
    bool exists = false;
    int32_t rate = 0, samples = 0;
    if (b.soundList.CheckWaveFormat(s.SrcName, &exists, &rate, &samples)) {
      std::optional<DateTime> stamp = FileDateTime(s.SrcName);
      // A wave that matches in rate, length and time stamp is left as it is, so merely opening an
      // unchanged project does not mark it as changed.
      if (rate != s.SrcSampleRate || samples != s.SrcSize || stamp != s.SrcDateTime) {
        TakeSource(b, s, s.SrcName, rate, samples);
      }
      ++i;
      continue;
    }
    std::string name;
    // The folder of the last successful browse is tried before asking, so a set of waves moved
    // together needs only one dialog.
    if (!browseFolder.empty() && NamePart(s.SrcName, &name)) {
      std::string candidate = browseFolder + "/" + name;
      if (b.soundList.CheckWaveFormat(candidate, &exists, &rate, &samples)) {
        TakeSource(b, s, candidate, rate, samples);
        ++i;
        continue;
      }
    }
    // deleteAll stays set for the sounds that follow: those still unusable after the folder search
    // go without a question.
    bool remove = deleteAll;
    while (!remove) {
      PlayAlertSound(b);
      DialogAnswer a = b.ui.ShowDialog({"frmWaveError", "", WaveErrorText(s.SrcName), {}});
      // A window closed without a button asks again: only a button deletes.
      if (a.tag == "Delete" || a.tag == "DeleteAll") {
        deleteAll = a.tag == "DeleteAll";
        remove = true;
        break;
      }
      if (a.tag != "Browse") continue;
      std::string preset;
      NamePart(s.SrcName, &preset);
      FileDialogRequest req;
      req.title = "Find .wav file";
      req.filter = "Wave files (*.wav)|*.wav";
      req.initialFolder = st.LastWavPath;
      req.fileName = preset;
      req.mustExist = true;
      std::vector<std::string> chosen = b.ui.FileDialog(req);
      // A cancelled or unusable choice falls through to the loop, which shows the error dialog
      // again.
      if (!chosen.empty() && b.soundList.CheckWaveFormat(chosen[0], &exists, &rate, &samples)) {
        TakeSource(b, s, chosen[0], rate, samples);
        st.LastWavPath = FolderOf(chosen[0]);
        browseFolder = st.LastWavPath;
        break;
      }
    }
    if (remove) {
      // `s` refers to the removed element and must not be used after this.
      st.Sounds.Remove(i);
      MarkProjectChanged(st.Project);
    } else {
      ++i;
    }
  }

  if (showProgress) progress.SetLabel("Checking Compressed and Simulation files");
  for (int i = 1; i <= st.Sounds.Count(); ++i) {
    step(i);
    SoundEntry& s = st.Sounds[i];
    // Both outputs must exist for the sound to stay current, and a MIDI sound needs its log as
    // well. Clearing the flag here also releases whatever is left of the set to the clean-up.
    if ((s.CmpCurrent && (!FileExists(s.CmpName) || !FileExists(s.SimName))) ||
        (s.Type == kMidiSound && !FileExists(s.LogName))) {
      s.CmpCurrent = false;
    }
    if (!s.SyncName.empty() && !FileExists(s.SyncName)) {
      s.SyncName.clear();
      MarkProjectChanged(st.Project);
    }
  }

  if (showProgress) {
    progress.SetLabel("Cleaning up unused files. Please wait...");
    progress.HideBar();
    b.ui.PumpEvents();
  }
  CleanUpUnusedFiles(st);
  if (showProgress) {
    progress.Close();
    b.ui.PumpEvents();
  }
}

void DetectSourceWaveChange(Builder& b, int n) {
  BuilderState& st = b.st;
  if (n < 1 || n > st.Sounds.Count()) return;
  SoundEntry& s = st.Sounds[n];
  if (s.Type != kSpeechSound) return;
  // The refresh timer hands over a tenth of the sounds every tick; its watch
  // answers for the waves nothing touched.
  std::optional<DateTime> stamp = b.waveWatch.Look(s.SrcName);
  // Only a stamp that is present and differs counts as a change.
  if (!stamp || stamp == s.SrcDateTime) return;
  s.SrcDateTime = stamp;
  s.CmpCurrent = false;
  ListView& list = b.ui.FileList();
  // The view may hold fewer rows than the project, or show another sound in row n, so the first
  // column is compared before the row is redrawn.
  if (list.RowCount() >= n) {
    std::vector<std::string> texts = list.RowTexts(n);
    // Sub-labelled rows show "hello (2)", and they go stale just the same.
    if (!texts.empty() && texts[0] == ListLabelText(s)) b.soundList.RefreshSoundRow(n);
  }
  MarkProjectChanged(st.Project);
}

}  // namespace builder
