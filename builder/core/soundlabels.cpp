/*
 * Asks for sound labels, numbers the sounds that share one, and renames derived files to match.
 * AskSoundLabel carries one question to its end, and EditSoundLabel repeats it over the selected
 * rows before a single call of RenameDerivedFiles, which goes through all sounds. A label held by
 * one sound has sub-label 0; sounds sharing a label are numbered from 1 without gaps, which
 * ConfirmDuplicateLabels and RenumberSubLabels keep up between them.
 */
#include "soundlabels.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "builder.h"
#include "labels.h"
#include "qxp.h"
#include "runner.h"

namespace builder {

namespace {

const char* const kDuplicateWarning = "Warning: label(s) already exist with the same name, proceed?";

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Handle and version follow the label part, so sounds with equal label text but different handles
// get different files: handle 12 at version 3 ends in "_12_3.wav". Any kind other than "sim"
// selects the compressed folder.
std::string Numbered(const BuilderState& st, int index, const char* folderKind, const char* ext) {
  const SoundEntry& s = st.Sounds[index];
  std::string folder = std::string(folderKind) == "sim" ? SimFolder(st) : CmpFolder(st);
  return folder + "/" + QuotedLabel(st, index) + "_" + std::to_string(s.Handle) + "_" +
         std::to_string(s.Version) + ext;
}

std::string ProjectBase(const BuilderState& st) {
  std::string base, err;
  GetPathPart(st.Project.ProjectFile, "010", &base, &err);
  return base;
}

// Moves the file that `stored` names to `wanted`, and the record with it.
void Follow(Builder& b, std::string& stored, const std::string& wanted) {
  if (stored == wanted || !FileExists(stored)) return;
  // The record changes only after the file has moved, so a refused rename cannot leave it pointing
  // to a name its file never got.
  if (!RenameNoReplace(stored, wanted)) return;
  stored = wanted;
  MarkProjectChanged(b.st.Project);
}

}  // namespace

std::string LabelExplanation(const std::string& programName, int16_t soundType, bool adding) {
  std::string text = "Labels are used to identify sounds in " + programName + ". Labels can\n" +
                     "include uppercase and lowercase letters, digits, and the underscore character.\n\n" +
                     "In your application, the prefix ";
  if (soundType == kVoiceOverSound) return text + Quote("VOM_") + " will be added to the label.";
  if (soundType == kMidiSound) return text + Quote("MID_") + " will be added to the label.";
  if (soundType == kSentenceSound && adding) return text + Quote("SND_") + " will be added to the label.";
  return text + Quote("SND_") + " and/or " + Quote("QZ_") + " will be added to the label.";
}

bool IsLegalLabelText(const std::string& text) { return IsLegalLabel(text); }

void ShowIllegalLabel(Builder& b) { b.ui.MessageBox("Illegal Label", kAppTitle, MsgIcon::Stop, MsgButtons::OK); }

LabelAnswer AskLabelOnce(Builder& b, const LabelQuestion& q, const std::string& text) {
  DialogRequest r;
  r.form = "frmAskLabel";
  r.prompt = q.prompt;
  r.values = {{"explanation", q.explanation}, {"text", text}, {"okForAll", q.okForAll ? "1" : "0"}};
  if (!q.cancelCaption.empty()) r.values["cancelCaption"] = q.cancelCaption;
  DialogAnswer a = b.ui.ShowDialog(r);
  // A window closed through its frame keeps the preset "Cancel".
  std::string tag = a.tag == "OK" || a.tag == "OKForAll" ? a.tag : "Cancel";
  auto it = a.values.find("text");
  // An answer without a "text" value counts as the text the question was shown with.
  return {tag, tag == "Cancel" ? "" : (it == a.values.end() ? text : it->second)};
}

LabelAnswer AskLabel(Builder& b, const LabelQuestion& q) {
  return AskLabelUntil(b, q, [](const LabelAnswer&) { return true; });
}

// Sound `index` itself is left out of the count. With two other holders, numbered 1 and 2, it gets
// 3; the new number is right only while the group has no gaps.
bool ConfirmDuplicateLabels(Builder& b, const std::string& label, int index, bool ask) {
  BuilderState& st = b.st;
  int count = 0, first = 0;
  for (int j = 1; j <= st.Sounds.Count(); ++j) {
    if (j == index || st.Sounds[j].LabelName != label) continue;
    if (++count == 1) first = j;
  }
  SoundEntry& s = st.Sounds[index];
  if (count == 0) {
    s.LabelName = label;
    s.SubLabel = 0;
    return true;
  }
  if (ask && b.ui.MessageBox(kDuplicateWarning, kAppTitle, MsgIcon::Exclamation, MsgButtons::OKCancel) ==
                 MsgAnswer::Cancel) {
    return false;
  }
  // The single holder had sub-label 0 until now. It becomes 1 as the group forms, and the new
  // sound gets 2.
  if (count == 1) st.Sounds[first].SubLabel = 1;
  s.LabelName = label;
  s.SubLabel = static_cast<int16_t>(count + 1);
  return true;
}

// Sub-label 0 means the sound shared its label with nobody, so there is nothing to close up. When
// 2 leaves the group 1, 2, 3, the 3 becomes 2. When 1 leaves the group 1, 2, the 2 first becomes 1
// and then 0, because its holder is now alone.
void RenumberSubLabels(BuilderState& st, int index, const std::string& label, int sub) {
  if (sub == 0) return;
  int others = 0, last = 0;
  for (int j = 1; j <= st.Sounds.Count(); ++j) {
    SoundEntry& o = st.Sounds[j];
    if (j == index || o.LabelName != label) continue;
    ++others;
    last = j;
    if (o.SubLabel > sub) --o.SubLabel;
  }
  if (others == 1) st.Sounds[last].SubLabel = 0;
}

std::string SimFolder(const BuilderState& st) { return ProjectFolder(st) + "/" + ProjectBase(st) + "_sim"; }
std::string CmpFolder(const BuilderState& st) { return ProjectFolder(st) + "/" + ProjectBase(st) + "_cmp"; }

std::string SimFileName(const BuilderState& st, int index) { return Numbered(st, index, "sim", ".wav"); }
std::string LogFileName(const BuilderState& st, int index) { return Numbered(st, index, "cmp", ".log"); }
std::string SyncFileName(const BuilderState& st, int index) { return Numbered(st, index, "cmp", ".sync"); }
std::string ClipSyncFileName(const BuilderState& st, const SoundEntry& s) {
  return CmpFolder(st) + "/" + std::to_string(s.Handle) + ".sync";
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  // The flag makes the existence test and the rename one step, so a file created in between cannot
  // be overwritten.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These two codes say that the flag or the call is not supported. Any other error, such as an
  // existing target, is final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link fails on an existing name too.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  // The file already has its new name here, so the move counts as done even if the old name cannot
  // be removed.
  unlink(from.c_str());
  return true;
}

void RenameDerivedFiles(Builder& b) {
  BuilderState& st = b.st;
  b.ui.Main().SetMousePointer(MousePointer::Hourglass);
  for (int i = 1; i <= st.Sounds.Count(); ++i) {
    SoundEntry& s = st.Sounds[i];
    // The wave and the log are followed only while the compression result is current; the sync
    // track below is followed regardless of that and of the sound's type.
    if (s.CmpCurrent && s.Type != kSentenceSound) {
      Follow(b, s.SimName, SimFileName(st, i));
      if (s.Type == kMidiSound || s.Type == kVoiceOverSound) Follow(b, s.LogName, LogFileName(st, i));
    }
    if (!s.SyncName.empty()) Follow(b, s.SyncName, SyncFileName(st, i));
  }
  b.ui.Main().SetMousePointer(MousePointer::Default);
}

bool AskSoundLabel(Builder& b, int index) {
  BuilderState& st = b.st;
  const SoundEntry& s = st.Sounds[index];
  LabelQuestion q;
  q.cancelCaption = "&Cancel";
  q.prompt = s.Type == kSentenceSound ? "Edit label for sentence" : "Edit label for sound " + QuotedLabel(st, index);
  q.explanation = LabelExplanation("Sonaplex 5", s.Type, false);
  q.proposed = s.LabelName;
  bool changed = false;
  LabelAnswer a = AskLabelUntil(b, q, [&](const LabelAnswer& ans) {
    SoundEntry& cur = st.Sounds[index];
    // An unchanged label ends the question without a duplicate warning and without marking the
    // project changed.
    if (ans.label == cur.LabelName) return true;
    // Both old values are copied first because ConfirmDuplicateLabels overwrites them in the
    // record, and RenumberSubLabels needs them to close the group left behind. That group is
    // touched only after the user has agreed, so declining leaves it as it was and asks again.
    std::string oldLabel = cur.LabelName;
    int oldSub = cur.SubLabel;
    if (!ConfirmDuplicateLabels(b, ans.label, index, true)) return false;
    RenumberSubLabels(st, index, oldLabel, oldSub);
    changed = true;
    return true;
  });
  if (a.tag == "Cancel") return false;
  if (changed) {
    MarkProjectChanged(st.Project);
    // Sub-labels of other sounds may have changed too, so refreshing the one row would not be
    // enough.
    b.soundList.RefreshAllRows();
  }
  return true;
}

void EditSoundLabel(Builder& b) {
  ListView& list = b.ui.FileList();
  for (int i = 1; i <= b.st.Sounds.Count(); ++i) {
    // Cancel ends the whole run, but labels set before it stay, and the renaming after the loop
    // still covers them.
    if (i <= list.RowCount() && list.Selected(i) && !AskSoundLabel(b, i)) break;
  }
  RenameDerivedFiles(b);
}

}  // namespace builder
