/*
 * Keeps the main window in step with the builder's state from two sides. RefreshTick derives
 * tools, title and sound box from the state again on each tick, so code that changes the state
 * needn't tell the window. The event handlers go the other way and store the user's checks and
 * texts in the sounds and the project, holding back while `CommandBusy` is set. Since filling a
 * text box from the program can look like typing, `soundTextLive` and `projectTextLive` are
 * switched off around it.
 */
#include "mainwindow.h"

#include <vector>

#include "builder.h"
#include "dispatch.h"
#include "housekeeping.h"
#include "labels.h"
#include "numtext.h"
#include "runner.h"

namespace builder {

namespace {

// Sets the three tools without waiting for the next tick, which works them out again in
// EnableTools from the focus, the project and the clipboard.
void SetEditingClipboardTools(Builder& b, bool cutCopy, bool paste) {
  ToolBar& bar = b.ui.Bar();
  bar.SetToolEnabled("miEditing", "Cut", cutCopy);
  bar.SetToolEnabled("miEditing", "Copy", cutCopy);
  bar.SetToolEnabled("miEditing", "Paste", paste);
}

void EnableTools(Builder& b) {
  const BuilderState& st = b.st;
  const ProjectState& p = st.Project;
  ToolBar& bar = b.ui.Bar();
  const bool open = !p.ProjectFile.empty();
  // While a text box has the focus, Cut, Copy and Paste for sounds are off, so that they don't act
  // on the list during typing.
  const bool focused = b.ui.Main().ActiveControlIsTextBox();
  const bool music = open && p.Target == kKelvane;
  const bool editor = !st.WavEditor.empty();
  struct Rule {
    const char* band;
    const char* tool;
    bool on;
  };
  // The table is worked out in full on each tick, so a tool's state follows from the current
  // values alone. PlayRs232, for instance, goes off as soon as BuildNeeded is set, even if an
  // earlier build was downloaded.
  const Rule rules[] = {
      {"miFile", "Save", open},
      {"miFile", "Saveas", open},
      {"miFile", "CopyWaves", open},
      {"miEditing", "Add", open},
      {"miEditing", "AddSentence", open},
      {"miEditing", "Cut", open && !focused},
      {"miEditing", "Copy", open && !focused},
      {"miEditing", "Paste", open && !st.ClipboardSounds.Empty() && !focused},
      {"miEditing", "Remove", open},
      {"miEditing", "EditDetails", open},
      {"miEditing", "EditVolume", open},
      {"miEditing", "EditLabel", open},
      {"miEditing", "Edit", open && editor},
      {"miEditing", "Select", open},
      {"miEditing", "SortLabel", open},
      {"miEditing", "AddSilences", open},
      {"miPlay", "Play", open},
      {"miPlay", "PlayCompressed", open},
      {"miPlay", "PlayRs232", open && !p.BuildNeeded && p.Downloaded},
      {"miCompress", "Compress", open},
      {"miCompress", "StatsSelected", open},
      {"miCompress", "StatsChecked", open},
      {"miTools", "WaveEditor", editor},
      {"miProject", "Build", open},
      {"miProject", "Download", open && !p.BuildNeeded},
      {"miProject", "Check", open},
      {"miProject", "Uncheck", open},
      {"miMusic", "AddMidi", music},
      {"miMusic", "AddVoiceOver", music},
      {"miMusic", "Instruments", music},
      {"miLipsync", "SyncAuto", music},
      {"miLipsync", "SyncEdit", music},
      {"miLipsync", "SyncDemo", music},
      {"miLipsync", "SyncDelete", music},
      {"miPopup", "Properties", open},
  };
  for (const Rule& r : rules) bar.SetToolEnabled(r.band, r.tool, r.on);
  // Without a viewer an open project leaves these two as they were.
  if (!open || !st.TextViewer.empty()) {
    bar.SetToolEnabled("miMusic", "ViewLogFile", music);
    bar.SetToolEnabled("miMusic", "ViewEncodedFile", music);
  }
  b.ui.Main().SetFrameEnabled("fraProject", open);
  // The sound frame is only switched off here; switching it on is left to ShowCurrentSound, which
  // knows whether a single sound is selected.
  if (!open) b.ui.Main().SetFrameEnabled("fraSound", false);
}

void KeepTitle(Builder& b) {
  const ProjectState& p = b.st.Project;
  std::string title = kAppTitle;
  if (!p.ProjectFile.empty()) {
    std::string name, err;
    // If the name can't be taken out of the path, the whole path is shown.
    if (!GetPathPart(p.ProjectFile, "011", &name, &err)) name = p.ProjectFile;
    title += " - " + name;
    if (p.ProjectModified) title += "*";
  }
  MainWindow& w = b.ui.Main();
  // The tick runs several times a second, so the caption is set only when it differs.
  if (w.Caption() != title) w.SetCaption(title);
}

void WatchSourceWaves(Builder& b) {
  const int n = b.st.Sounds.Count();
  if (n < 1) return;
  // Spreads the file checks over several ticks so that a long list doesn't hold up the window. For
  // 25 sounds, 3.5 rounds to 4 per tick, so a full round takes 7 ticks; for 15, 2.5 rounds to the
  // even 2.
  int count = static_cast<int>(RoundHalfEven(n / 10.0 + 1.0));
  b.waveWatch.BeginTick();
  for (int k = 0; k < count; ++k) {
    // The cursor lives on between ticks and is held against the current count on each step, so
    // after the list has shrunk it starts again at 1.
    if (++b.refreshCursor > b.st.Sounds.Count()) b.refreshCursor = 1;
    DetectSourceWaveChange(b, b.refreshCursor);
  }
  b.waveWatch.EndTick();
}

// With the flag off, OnSoundTextChanged ignores the change this causes; otherwise showing a
// comment would count as an edit.
void FillSoundBox(Builder& b, const std::string& text) {
  b.soundTextLive = false;
  b.ui.Main().SetSoundText(text);
  b.soundTextLive = true;
}

void ShowCurrentSound(Builder& b) {
  BuilderState& st = b.st;
  ListView& list = b.ui.FileList();
  MainWindow& w = b.ui.Main();
  const int n = st.Sounds.Count();
  // A complete list has one row more than there are sounds. With any other count, a row number
  // can't be relied on to name a sound.
  if (list.RowCount() != n + 1) return;  // being rebuilt
  // The first two selected rows tell one sound from none or several.
  std::vector<int> rows = list.SelectedRows(n, 2);
  // Asking for at most two rows is enough: none and two both give 0, and the rest of the selection
  // needn't be gathered.
  int selected = rows.size() == 1 ? rows[0] : 0;
  if (selected > 0) {
    const SoundEntry& s = st.Sounds[selected];
    // The box is filled only when another sound becomes current. Filling it on each tick would
    // disturb the user's typing. The handle is compared, not the row, so moving the sound doesn't
    // refill the box.
    if (s.Handle != st.CurrentSoundHandle) {
      st.CurrentSoundHandle = s.Handle;
      FillSoundBox(b, s.Comment);
    }
    const char* prefix = s.Type == kSpeechSound      ? "Sound Comment - "
                         : s.Type == kMidiSound      ? "Midi Comment - "
                         : s.Type == kVoiceOverSound ? "Voice-Over Comment - "
                                                     : "Sentence Definition - ";
    // Built on each tick even for the same sound, because its label can change while it stays
    // selected.
    std::string caption = prefix + QuotedLabel(st, selected) + " ";
    if (w.SoundFrameCaption() != caption) w.SetSoundFrameCaption(caption);
    if (!w.FrameEnabled("fraSound")) w.SetFrameEnabled("fraSound", true);
    if (!w.SoundTextEnabled()) w.SetSoundTextEnabled(true);
    return;
  }
  if (w.FrameEnabled("fraSound")) w.SetFrameEnabled("fraSound", false);
  if (w.SoundTextEnabled()) w.SetSoundTextEnabled(false);
  // -1 stands for "no current sound", so the box and caption are cleared once and not on each
  // tick.
  if (st.CurrentSoundHandle != -1) {
    st.CurrentSoundHandle = -1;
    FillSoundBox(b, "");
    w.SetSoundFrameCaption("");
  }
}

}  // namespace

void RefreshTick(Builder& b) {
  EnableTools(b);
  // Stops at 0; whoever sets the counter gets that many ticks.
  if (b.st.TimeoutTicks != 0) --b.st.TimeoutTicks;
  KeepTitle(b);
  WatchSourceWaves(b);
  ShowCurrentSound(b);
}

// A command that pumps events addresses its sounds by place in the list:
// moves, check changes and comment edits wait until it ends.
void OnFileListKeyDown(Builder& b, int keyCode, int shift) {
  // The whole shift state has to equal the Ctrl bit: Ctrl with Shift gives 3, not 2, and moves
  // nothing.
  if (shift != kCtrlMask || b.st.CommandBusy) return;
  if (keyCode == kKeyUp) b.soundList.MoveSelectedUp();
  if (keyCode == kKeyDown) b.soundList.MoveSelectedDown();
}

void OnFileListDoubleClick(Builder& b) {
  ListView& list = b.ui.FileList();
  // With none or several selected there is no single file to open, so the editor is started with
  // an empty name.
  if (b.soundList.CountSelectedItems(list) != 1) return RunWeditor(b, "");
  int i = b.soundList.GetSelectedIndex(list);
  // The selected row can be the one after the last sound.
  if (i < 1 || i > b.st.Sounds.Count()) return;
  const SoundEntry& s = b.st.Sounds[i];
  if (s.Type == kSpeechSound || s.Type == kVoiceOverSound) RunWeditor(b, s.SrcName);
  else if (s.Type == kMidiSound && s.CmpCurrent) RunWeditor(b, s.SimName);
}

void OnFileListMouseUp(Builder& b, int button, int x, int y) {
  if (button == kRightButton) b.ui.Bar().PopupBand("miPopup", x, y);
}

void OnItemCheck(Builder& b, int row) {
  BuilderState& st = b.st;
  ListView& list = b.ui.FileList();
  if (row < 1 || row > st.Sounds.Count() || row > list.RowCount()) return;
  SoundEntry& s = st.Sounds[row];
  // The box has already changed on the screen when this runs, so it is put back to what the sound
  // says.
  if (st.CommandBusy) return list.SetChecked(row, s.Checked);
  s.Checked = list.Checked(row);
  MarkProjectChanged(st.Project);
  // Only checking can break the rule of one checked sound per label, so unchecking ends here.
  if (!s.Checked) return;
  for (int j = 1; j <= st.Sounds.Count(); ++j) {
    if (j == row || st.Sounds[j].LabelName != s.LabelName) continue;
    st.Sounds[j].Checked = false;
    if (j <= list.RowCount()) list.SetChecked(j, false);
  }
}

void ShowProjectText(Builder& b) {
  b.projectTextLive = false;
  b.ui.Main().SetProjectText(b.st.Description, true);
  b.projectTextLive = true;
}

void OnProjectTextChanged(Builder& b, const std::string& text) {
  if (!b.projectTextLive) return;
  // The text is kept even without a project file, but only an open project is marked as changed.
  b.st.Description = text;
  if (!b.st.Project.ProjectFile.empty()) MarkProjectChanged(b.st.Project);
}

void OnSoundTextChanged(Builder& b, const std::string& text) {
  if (!b.soundTextLive) return;
  // The sound is found by its handle because its place may have changed since the box was filled.
  // If no sound has that handle, the text is dropped.
  for (SoundEntry& s : b.st.Sounds) {
    if (s.Handle != b.st.CurrentSoundHandle) continue;
    if (b.st.CommandBusy) return FillSoundBox(b, s.Comment);
    // An event that brings the same text doesn't mark the project.
    if (s.Comment != text) {
      s.Comment = text;
      MarkProjectChanged(b.st.Project);
    }
    return;
  }
}

void OnDescriptionFocus(Builder& b, bool gained) {
  if (gained) return SetEditingClipboardTools(b, false, false);
  // Without a project the tools stay as they are; losing the focus must not switch them on.
  if (b.st.Project.ProjectFile.empty()) return;
  SetEditingClipboardTools(b, true, !b.st.ClipboardSounds.Empty());
}

}  // namespace builder
