/*
 * Runs the sound list's dialogs and carries their answers into the project's sounds, both existing
 * ones and files being added. The two edit commands zero the row tags, walk the sounds by 1-based
 * index, which is also the list row, and tag each changed row with 1. Compression and voice-over
 * answers pass through form models kept in `Builder`, so an answer given for all is read from
 * there again for the sounds that follow. Cancelling ends the walk but keeps what earlier sounds
 * received. Added files pass a format check and get a handle before they are labelled and
 * appended.
 */
#include "details.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "builder.h"
#include "compression.h"
#include "housekeeping.h"
#include "labels.h"
#include "methods.h"
#include "qxp.h"
#include "runner.h"
#include "soundlabels.h"

namespace builder {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoProject = "You Must Open or Create a New Project First";

// A sound without a row in the list counts as not selected; the row count is tested first so that
// the list is not asked about a row it lacks.
bool RowSelected(Builder& b, int i) {
  ListView& list = b.ui.FileList();
  return i <= list.RowCount() && list.Selected(i);
}

// Label "bell" with sub-label 3 gives "bell (3)"; sub-label 0 means none and gives "bell".
std::string WithSubLabel(const SoundEntry& s) {
  return s.SubLabel != 0 ? s.LabelName + " (" + std::to_string(s.SubLabel) + ")" : s.LabelName;
}

void EnsureCompressionForm(Builder& b) {
  // A form that is already loaded is left alone, so the settings of the last answer survive into
  // the next command.
  if (!b.compressionForm.loaded) SetDefaultCompression(b);
}

// Shows the compression form; its tag. The answer's fields go into the model.
std::string ShowCompressionForm(Builder& b, const std::string& caption, bool okForAll) {
  DialogRequest q;
  q.form = "frmCompressionInfo";
  q.caption = caption;
  q.values = CompressionFormValues(b.compressionForm);
  q.values["okForAll"] = okForAll ? "1" : "0";
  DialogAnswer a = b.ui.ShowDialog(q);
  // The values go into the form whatever the tag says; callers test the tag for a cancel
  // afterwards, before they touch a sound.
  ApplyCompressionAnswer(b.compressionForm, a.values);
  UpdateCompressionControls(b);
  return a.tag;
}

std::string ShowVoiceOverForm(Builder& b, const std::string& caption, bool okForAll) {
  DialogRequest q;
  q.form = "frmVOEncoding";
  q.caption = caption;
  q.values = VoiceOverFormValues(b.voiceOverForm);
  q.values["okForAll"] = okForAll ? "1" : "0";
  DialogAnswer a = b.ui.ShowDialog(q);
  ApplyVoiceOverAnswer(b.voiceOverForm, a.values);
  return a.tag;
}

std::string FileNameOf(const std::string& path) {
  std::string name, err;
  GetPathPart(path, "011", &name, &err);
  return name;
}

std::string DateText(const std::optional<DateTime>& d) {
  if (!d) return "";
  // `std::tm` counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
  std::tm tm{};
  tm.tm_year = d->year - 1900;
  tm.tm_mon = d->month - 1;
  tm.tm_mday = d->day;
  tm.tm_hour = d->hour;
  tm.tm_min = d->minute;
  tm.tm_sec = d->second;
  char buf[64];
  std::strftime(buf, sizeof buf, "%x %X", &tm);
  return buf;
}

// Appends `s` with the label of its file's base name, or the user's when
// `labelPrompt` (the dialog offers "for all" when `forAll`), checked unless
// an earlier sound has its label.
void AppendNewSound(Builder& b, SoundEntry s, const std::string& kind, bool& labelPrompt, bool forAll) {
  BuilderState& st = b.st;
  std::string base, err;
  GetPathPart(s.SrcName, "010", &base, &err);
  std::string label = MakeLabel(base);
  if (labelPrompt) {
    LabelQuestion q;
    q.okForAll = forAll;
    q.prompt = "Enter label for " + kind + " file " + FileNameOf(s.SrcName);
    q.explanation = LabelExplanation("Sonaplex 4", s.Type, true);
    q.proposed = label;
    LabelAnswer a = AskLabel(b, q);
    label = a.label;
    // `labelPrompt` is the caller's variable, so this answer makes the remaining files of the same
    // command take their labels from `MakeLabel` without a question.
    if (a.tag == "OKForAll") labelPrompt = false;
  }
  // `s` is moved away here, so the steps below work on the stored entry. Sounds are numbered from
  // 1, which makes the new count the index of the new sound.
  st.Sounds.Append(std::move(s));
  const int n = st.Sounds.Count();
  ConfirmDuplicateLabels(b, label, n, false);
  st.Sounds[n].Checked = true;
  // Compares the labels as stored after the duplicate check, case included. With "bell" and "door"
  // present and a new "bell", n is 3 and the match at j = 1 leaves sound 3 unchecked, while sound
  // 1 keeps its mark.
  for (int j = 1; j < n; ++j) {
    if (st.Sounds[j].LabelName == st.Sounds[n].LabelName) st.Sounds[n].Checked = false;
  }
  RenameDerivedFiles(b);
}

}  // namespace

// Writes the settings held in the compression form into one sound. With `prompt` off the form is
// neither preset nor shown, so it still holds the last answer, and that answer is applied to this
// sound too.
int EditSpeechDetails(Builder& b, int index, bool& prompt, int left) {
  SoundEntry& s = b.st.Sounds[index];
  CompressionForm& f = b.compressionForm;
  EnsureCompressionForm(b);
  if (prompt) {
    // The dialog must open on this sound's own settings, not on those of the sound edited before
    // it.
    PresetCompressionForm(f, s);
    UpdateCompressionControls(b);
    std::string tag = ShowCompressionForm(b, "Compression Info - " + WithSubLabel(s), left > 0);
    if (IsCancelTag(tag)) return -1;
    if (tag == "TrueForAll") prompt = false;
  }
  // A field is written only when it differs, so confirming the dialog without an edit returns 0
  // and does not mark the project changed.
  int changed = 0;
  std::string name = CompressionMethodName(f, f.selectedMethod);
  int rate = CompressionMethodRate(f, f.selectedMethod);
  if (name != s.CmpType || rate != s.CmpRate) {
    s.CmpType = name;
    s.CmpRate = static_cast<int16_t>(rate);
    changed = 1;
  }
  auto list = [&](int16_t& field, const ComboState& c) {
    // A combo with nothing selected has a negative index and leaves the sound's field alone. With
    // a field of 2, an index of -1 keeps 2, while an index of 0 stores 0 and reports a change.
    if (c.selected >= 0 && field != c.selected) {
      field = static_cast<int16_t>(c.selected);
      changed = 1;
    }
  };
  list(s.Deemphasis, f.deemphasis);
  list(s.Preemphasis, f.preemphasis);
  list(s.DynRangeCmp, f.dynRange);
  auto box = [&](bool& flag, const CheckBoxState& c) {
    if (flag != c.value) {
      flag = c.value;
      changed = 1;
    }
  };
  box(s.PostFilterEnable, f.postFilter);
  box(s.SilThresholding, f.silence);
  box(s.Normalize, f.normalize);
  if (changed) MarkProjectChanged(b.st.Project);
  return changed;
}

int EditVoiceOverDetails(Builder& b, int index, bool& prompt, int left) {
  SoundEntry& s = b.st.Sounds[index];
  if (prompt) {
    PresetVoiceOverForm(b.voiceOverForm, s.CmpType);
    std::string tag = ShowVoiceOverForm(b, "Voice-Over Encoding - " + WithSubLabel(s), left > 0);
    if (IsCancelTag(tag)) return -1;
    if (tag == "TrueForAll") prompt = false;
  }
  // All voice-over choices end up in the one `CmpType` string, so a single comparison decides
  // whether the sound changed.
  std::string type = VoiceOverCmpType(b.voiceOverForm);
  if (type == s.CmpType) return 0;
  s.CmpType = type;
  MarkProjectChanged(b.st.Project);
  return 1;
}

void EditSoundDetails(Builder& b) {
  BuilderState& st = b.st;
  ListView& list = b.ui.FileList();
  for (int r = 1; r <= list.RowCount(); ++r) list.SetTag(r, 0);
  int left = 0;
  // Counting first lets the command end without a dialog when the selection holds no speech or
  // voice-over sound.
  for (int i = 1; i <= st.Sounds.Count(); ++i) {
    int16_t t = st.Sounds[i].Type;
    if (RowSelected(b, i) && (t == kSpeechSound || t == kVoiceOverSound)) ++left;
  }
  if (left == 0) return;
  // The two kinds of sound use different forms, so each has its own prompt flag: an answer for all
  // speech sounds does not silence the voice-over dialog.
  bool speechPrompt = true, voPrompt = true, outOfDate = false;
  for (int i = 1; i <= st.Sounds.Count(); ++i) {
    int16_t t = st.Sounds[i].Type;
    if (!RowSelected(b, i) || (t != kSpeechSound && t != kVoiceOverSound)) continue;
    int r = t == kVoiceOverSound ? EditVoiceOverDetails(b, i, voPrompt, left)
                                 : EditSpeechDetails(b, i, speechPrompt, left);
    --left;
    // A cancel leaves this row's tag at 0. Sounds changed before it keep their tag of 1, and the
    // question below is still asked for them.
    if (r == -1) break;
    list.SetTag(i, r);
    if (r == 1) {
      // Only a sound whose compressed data was current becomes out-of-date here. One that was
      // already stale takes its new settings without causing the question.
      if (st.Sounds[i].CmpCurrent) {
        st.Sounds[i].CmpCurrent = false;
        outOfDate = true;
      }
      b.soundList.RefreshSoundRow(i);
    }
  }
  if (outOfDate &&
      b.ui.MessageBox("Changes have made one or more compressed sounds out-of-date.\nDo you want to compress them now?",
                      kAppTitle, MsgIcon::Question, MsgButtons::YesNo) == MsgAnswer::Yes) {
    int which = kCompressTagged;
    b.processing.CompressSounds(which);
  }
}

void ShowSoundProperties(Builder& b) {
  BuilderState& st = b.st;
  for (int i = 1; i <= st.Sounds.Count(); ++i) {
    const SoundEntry& s = st.Sounds[i];
    if (!RowSelected(b, i) || s.Type == kSentenceSound) continue;
    DialogRequest q;
    q.form = "frmProperties";
    q.caption = "Source File Properties";
    // `AddMidiFile` stores a byte count in `SrcSize` and sets no sample rate, whereas
    // `AddWaveSound` stores samples and a rate; the texts must follow that difference.
    bool midi = s.Type == kMidiSound;
    q.values = {{"path", s.SrcName},
                {"size", std::to_string(s.SrcSize) + (midi ? " bytes" : " samples")},
                {"rate", midi ? "N/A" : std::to_string(s.SrcSampleRate)},
                {"date", DateText(s.SrcDateTime)}};
    if (b.ui.ShowDialog(q).tag != "OK") return;  // Cancel closes the window
  }
}

void EditSoundVolume(Builder& b) {
  BuilderState& st = b.st;
  ListView& list = b.ui.FileList();
  for (int r = 1; r <= list.RowCount(); ++r) list.SetTag(r, 0);
  int left = 0;
  for (int i = 1; i <= st.Sounds.Count(); ++i) {
    if (RowSelected(b, i) && st.Sounds[i].Type == kSpeechSound) ++left;
  }
  if (left == 0) return;
  bool ask = true, resim = false;
  // Lives outside the loop so that an answer given for all is reused by the following sounds once
  // `ask` is off.
  int value = 100;
  for (int i = 1; i <= st.Sounds.Count(); ++i) {
    SoundEntry& s = st.Sounds[i];
    if (!RowSelected(b, i) || s.Type != kSpeechSound) continue;
    // Counted down before the dialog, so `left` is the number of sounds still to come. With three
    // selected it is 2, 1 and 0, and the last dialog does not offer "for all".
    --left;
    if (ask) {
      DialogRequest q;
      q.form = "frmVolume";
      q.caption = "Set Playback Volume - " + WithSubLabel(s);
      q.values = {{"volume", std::to_string(s.Volume)}, {"okForAll", left > 0 ? "1" : "0"}};
      DialogAnswer a = b.ui.ShowDialog(q);
      if (IsCancelTag(a.tag)) break;
      auto it = a.values.find("volume");
      // An answer without a "volume" entry falls back to the sound's present volume, which then
      // counts as no change.
      value = VolumeOfText(it == a.values.end() ? std::to_string(s.Volume) : it->second);
      if (a.tag == "TrueForAll") ask = false;
    }
    int r = 0;
    if (value != s.Volume) {
      s.Volume = static_cast<int16_t>(value);
      MarkProjectChanged(st.Project);
      r = 1;
    }
    list.SetTag(i, r);
    // A new volume leaves `CmpCurrent` set, unlike a change of compression settings; it calls for
    // new simulation files instead of a new compression.
    if (r == 1 && s.CmpCurrent) resim = true;
    if (r != 0) b.soundList.RefreshSoundRow(i);
  }
  if (resim) {
    ProgressWindow& w = b.ui.Progress();
    w.Open("Re-creating Simulation Files",
           "One or more sounds had their volumes changed.  New simulation files are being created.  ", 0);
    w.HideBar();
    for (int i = 1; i <= st.Sounds.Count(); ++i) {
      // The tags set in the loop above select the sounds here, so nothing in between may reset or
      // reorder the rows.
      if (i > list.RowCount() || list.Tag(i) != 1) continue;
      w.SetLabel("Creating simulation file for sound " + QuotedLabel(st, i));
      b.processing.ReSimulateSound(i, st.Sounds[i].Volume);
      b.soundList.RefreshSoundRow(i);
    }
    w.Close();
  }
  b.ui.Main().SetMousePointer(MousePointer::Hourglass);
  CleanUpUnusedFiles(st);
  b.ui.Main().SetMousePointer(MousePointer::Default);
}

bool AddWaveSound(Builder& b, const std::string& path, bool& settingsPrompt, bool& labelPrompt, bool several,
                  bool voiceOver) {
  BuilderState& st = b.st;
  bool exists = false;
  int32_t rate = 0, samples = 0;
  // Tested before a handle is taken, so a refused file uses up none.
  if (!b.soundList.CheckWaveFormat(path, &exists, &rate, &samples)) return false;
  SoundEntry s;
  std::string err;
  // The exception leaves the add loop as well: `AddChosenFiles` catches it, shows its text and
  // adds no further files.
  if (!TakeNextHandle(st, &s.Handle, &err)) throw std::overflow_error(err);
  s.Type = voiceOver ? kVoiceOverSound : kSpeechSound;
  s.SrcName = path;
  s.SrcDateTime = FileDateTime(path);
  s.SrcSampleRate = rate;
  s.SrcSize = samples;
  s.Volume = 100;
  const std::string file = FileNameOf(path);
  if (voiceOver) {
    if (settingsPrompt) {
      b.voiceOverForm = VoiceOverForm{};  // "8-Bit", "Not Looped (NL)"
      std::string tag = ShowVoiceOverForm(b, "Voice-Over Encoding - " + file, several);
      if (IsCancelTag(tag)) return false;
      if (tag == "TrueForAll") settingsPrompt = false;
    }
    s.CmpType = VoiceOverCmpType(b.voiceOverForm);
    s.CmpRate = 0;
    s.DynRangeCmp = s.Preemphasis = s.Deemphasis = 0;
    s.SilThresholding = s.Normalize = s.PostFilterEnable = false;
  } else {
    // Unlike the voice-over form, this one is not reset before it is shown, so a new file is
    // offered the settings last used.
    EnsureCompressionForm(b);
    if (settingsPrompt) {
      std::string tag = ShowCompressionForm(b, "Compression Info - " + file, several);
      if (IsCancelTag(tag)) return false;
      if (tag == "TrueForAll") settingsPrompt = false;
    }
    const CompressionForm& f = b.compressionForm;
    s.CmpType = CompressionMethodName(f, f.selectedMethod);
    s.CmpRate = static_cast<int16_t>(CompressionMethodRate(f, f.selectedMethod));
    // A combo with nothing selected reports a negative index; a new sound has no earlier value to
    // keep, so it gets 0.
    s.DynRangeCmp = static_cast<int16_t>(std::max(f.dynRange.selected, 0));
    s.Preemphasis = static_cast<int16_t>(std::max(f.preemphasis.selected, 0));
    s.Deemphasis = static_cast<int16_t>(std::max(f.deemphasis.selected, 0));
    s.SilThresholding = f.silence.value;
    s.Normalize = f.normalize.value;
    s.PostFilterEnable = f.postFilter.value;
  }
  AppendNewSound(b, std::move(s), "audio", labelPrompt, several);
  return true;
}

namespace {

// The dialog of the add commands, each chosen file handed to `add` (with
// whether several were chosen) until one is refused, then the list rebuilt
// with the new sounds selected.
void AddChosenFiles(Builder& b, const std::string& title, const std::string& filter,
                    const std::function<bool(const std::string&, bool)>& add) {
  BuilderState& st = b.st;
  // Taken before anything is added, because the new sounds are later recognised by an index above
  // this count.
  const int before = st.Sounds.Count();
  if (st.Project.ProjectFile.empty()) {
    b.ui.MessageBox(kNoProject, kAppTitle, MsgIcon::Exclamation, MsgButtons::OK);
    return;
  }
  FileDialogRequest q;
  q.title = title;
  q.filter = filter;
  q.initialFolder = st.LastWavPath;
  q.multiSelect = true;
  q.mustExist = true;
  std::vector<std::string> files = b.ui.FileDialog(q);
  if (files.empty()) return;
  try {
    if (files.size() > 1) {
      st.LastWavPath = FolderOf(files[0]);
      for (const std::string& f : files) {
        // A refused or cancelled file ends the batch; files added before it stay and are listed
        // below.
        if (!add(f, true)) break;
        b.ui.Main().SetMousePointer(MousePointer::Hourglass);
      }
    } else {
      add(files[0], false);
      st.LastWavPath = FolderOf(files[0]);
    }
  } catch (const std::exception& e) {
    b.ui.Main().SetMousePointer(MousePointer::Default);
    b.ui.MessageBox(e.what(), "Project internal error", MsgIcon::Stop, MsgButtons::OK);
    return;
  }
  b.soundList.FillSoundList();
  ListView& list = b.ui.FileList();
  const int n = st.Sounds.Count();
  if (before >= 1 && n > before) {
    // Scrolling to the last row first and then to the first new one brings as many new rows into
    // view as fit. With 3 sounds before and 2 added, rows 5 and 4 are shown in turn, and rows 4
    // and 5 end up selected.
    list.EnsureVisible(n);
    list.EnsureVisible(before + 1);
    for (int i = 1; i <= n && i <= list.RowCount(); ++i) list.SetSelected(i, i > before);
  }
  MarkProjectChanged(st.Project);
  b.ui.Main().SetMousePointer(MousePointer::Default);
}

// MIDI headers store numbers with the high byte first: bytes 0x01 and 0xE0 give 256 + 224 = 480.
uint32_t Be16(const unsigned char* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }

}  // namespace

void AddWaveFiles(Builder& b, bool voiceOver) {
  // Both flags are captured by reference, so a "for all" answer lasts for the rest of the chosen
  // files but not into the next command.
  bool settingsPrompt = true, labelPrompt = true;
  AddChosenFiles(b, "Load .wav file (single or multiple files)", "Wave files (*.wav)|*.wav",
                 [&](const std::string& f, bool several) {
                   return AddWaveSound(b, f, settingsPrompt, labelPrompt, several, voiceOver);
                 });
}

// A path that is missing, empty or not a regular file returns false without a message. `length` is
// written only on success and is capped at 2147483647 bytes.
bool CheckMidiFile(Builder& b, const std::string& path, int32_t* length) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || !fs::is_regular_file(path, ec) || size == 0) return false;
  if (FileNameOf(path).rfind('-', 0) == 0) {
    b.ui.MessageBox("The file name you selected starts with '-', this is not allowed.\nPlease rename the file "
                    "removing the initial dash.",
                    "Bad file name", MsgIcon::Stop, MsgButtons::OK);
    return false;
  }
  unsigned char h[14] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    b.ui.MessageBox("Error: the MIDI file cannot be opened.", "File error", MsgIcon::Stop, MsgButtons::OK);
    return false;
  }
  // A file shorter than the header reads as zeros there: no tracks.
  in.read(reinterpret_cast<char*>(h), sizeof h);
  // Bytes 10 and 11 hold the track count. This test comes first, so a file too short to reach them
  // is reported as having no tracks.
  if (Be16(h + 10) == 0) {
    b.ui.MessageBox("Error: the MIDI file has no tracks.", "File error", MsgIcon::Stop, MsgButtons::OK);
    return false;
  }
  // The top bit of the division field marks SMPTE time; when clear, the field counts ticks per
  // quarter note.
  if (h[12] & 0x80) {
    b.ui.MessageBox("Error: we don't support SMPTE format in MIDI files", "Unsupported MIDI file format", MsgIcon::Stop,
                    MsgButtons::OK);
    return false;
  }
  // Bytes 8 and 9 hold the format: 00 01 passes as type 1, 00 02 is refused.
  if (Be16(h + 8) >= 2) {
    b.ui.MessageBox("Error: we only type 0 or 1 MIDI files. This file is type " + std::to_string(Be16(h + 8)) + ".",
                    "Unsupported MIDI file format", MsgIcon::Stop, MsgButtons::OK);
    return false;
  }
  *length = static_cast<int32_t>(std::min<uintmax_t>(size, INT32_MAX));
  return true;
}

bool AddMidiFile(Builder& b, const std::string& path, bool& labelPrompt, bool forAll) {
  BuilderState& st = b.st;
  int32_t length = 0;
  if (!CheckMidiFile(b, path, &length)) return false;
  SoundEntry s;
  std::string err;
  if (!TakeNextHandle(st, &s.Handle, &err)) throw std::overflow_error(err);
  s.Type = kMidiSound;
  s.SrcName = path;
  s.SrcDateTime = FileDateTime(path);
  s.SrcSize = length;
  s.Volume = 100;
  AppendNewSound(b, std::move(s), "midi", labelPrompt, forAll);
  return true;
}

void AddMidiFiles(Builder& b) {
  bool labelPrompt = true;
  AddChosenFiles(b, "Load Midi File (single or multiple files)", "Midi files (*.mid)|*.mid",
                 [&](const std::string& f, bool several) { return AddMidiFile(b, f, labelPrompt, several); });
}

}  // namespace builder
