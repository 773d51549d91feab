// Labels of sounds: the label question, sub-label numbers of sounds that
// share a label, the EditLabel command, and the names of every sound's
// derived files, which follow its label.
#pragma once

#include <string>

#include "state.h"

namespace builder {

struct Builder;

/// The explanation the label question shows, by the program name its text
/// was written with and the kind of sound ("Sonaplex 4" when adding,
/// "Sonaplex 5" when editing); a sentence being added names "SND_" alone.
std::string LabelExplanation(const std::string& programName, int16_t soundType, bool adding);

/// One label question.
struct LabelQuestion {
  std::string prompt;
  std::string explanation;
  std::string proposed;
  bool okForAll = false;            ///< show "Auto Label &All"
  std::string cancelCaption;        ///< "" keeps "Set Label &Later"
};
/// The answer: tag "OK", "OKForAll" or "Cancel" and the label (empty after
/// Cancel). An illegal label is refused with "Illegal Label" and asked again.
struct LabelAnswer {
  std::string tag;
  std::string label;
};
LabelAnswer AskLabel(Builder& b, const LabelQuestion& q);
/// The same loop, with `accept` deciding whether a legal label ends it
/// (false asks again with the text as typed).
template <typename Accept>
LabelAnswer AskLabelUntil(Builder& b, const LabelQuestion& q, Accept accept);

/// Gives sound `index` the label and its sub-label number; with `ask` first
/// warns when other sounds hold the label and returns false (nothing changed)
/// when the user cancels.
bool ConfirmDuplicateLabels(Builder& b, const std::string& label, int index, bool ask);

/// Closes up the sub-labels of label `label` after sound `index`, which had
/// sub-label `sub`, left the group.
void RenumberSubLabels(BuilderState& st, int index, const std::string& label, int sub);

/// The simulation folder and compressed folder of the open project.
std::string SimFolder(const BuilderState& st);
std::string CmpFolder(const BuilderState& st);
/// Paths of the derived files that sound `index` should have now.
std::string SimFileName(const BuilderState& st, int index);
std::string LogFileName(const BuilderState& st, int index);
std::string SyncFileName(const BuilderState& st, int index);
/// The lip-sync track a pasted copy takes: the handle alone.
std::string ClipSyncFileName(const BuilderState& st, const SoundEntry& sound);

/// Renames `from` to `to` unless `to` exists. False when nothing moved.
bool RenameNoReplace(const std::string& from, const std::string& to);

/// Renames the simulation waves, logs and tracks whose names no longer
/// follow their sounds' labels; a rename that fails leaves file and record.
void RenameDerivedFiles(Builder& b);

/// The EditLabel command.
void EditSoundLabel(Builder& b);
/// Asks a new label for sound `index`; false only when the user cancelled.
bool AskSoundLabel(Builder& b, int index);

// ---- template definition

LabelAnswer AskLabelOnce(Builder& b, const LabelQuestion& q, const std::string& text);
void ShowIllegalLabel(Builder& b);
bool IsLegalLabelText(const std::string& text);

template <typename Accept>
LabelAnswer AskLabelUntil(Builder& b, const LabelQuestion& q, Accept accept) {
  std::string text = q.proposed;
  for (;;) {
    LabelAnswer a = AskLabelOnce(b, q, text);
    if (a.tag == "Cancel") return {"Cancel", ""};
    text = a.label;
    if (!IsLegalLabelText(text)) {
      ShowIllegalLabel(b);
      continue;
    }
    if (accept(a)) return a;
  }
}

}  // namespace builder
