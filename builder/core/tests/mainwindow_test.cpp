/*
 * Checks one refresh step of the main window and the handlers for its list and text boxes, with
 * fakes in place of the real windows. A test sets up project state, calls RefreshTick or a
 * handler, then reads what the fakes recorded: tool states, captions, frames and write counts.
 * State carries over from one tick to the next, so many checks depend on the ticks before them,
 * above all those on the refresh cursor, the current sound and values written only on a change.
 */
#include "core/mainwindow.h"

#include <gtest/gtest.h>

#include "fakes/fakes.h"

namespace builder {
namespace {

using fakes::FakeBuilder;

// A builder on fakes, as it stands once start-up is over. It has no project until Open is called,
// and AddSounds fills the records and the list together.
struct Tick : FakeBuilder {
  Tick() { b.st.CommandBusy = false; }  // started up
  bool Enabled(const char* band, const char* tool) {
    // The fake holds an entry only for tools that were written at least once. A missing one is
    // therefore reported as a failure of its own and not mistaken for a disabled tool.
    auto it = ui.bar.tools.find({band, tool});
    EXPECT_NE(it, ui.bar.tools.end()) << band << " " << tool << " never written";
    return it != ui.bar.tools.end() && it->second.enabled;
  }
  // Opens a project by state alone, with no file read. The reset leaves it in need of a build,
  // which is why Download starts out disabled.
  void Open(const std::string& file = "/work/demo.qxp") {
    b.st.Project.ProjectFile = file;
    ResetProjectSettings(b.st.Project, kKelvane);
  }
  void AddSounds(int n) {
    for (int i = 1; i <= n; ++i) {
      SoundEntry s;
      s.Handle = i;
      s.LabelName = "s" + std::to_string(i);
      s.Comment = "comment " + std::to_string(i);
      b.st.Sounds.Append(s);
    }
    // Must follow the appends: the list gets one row a sound plus a trailing empty one, and
    // RefreshTick shows a selected sound only when the rows match the records.
    soundList.FillSoundList();
  }
};

// These tools need nothing but an open project, except that Cut and Copy also go off while a text
// box has the focus.
const char* const kProjectTools[][2] = {
    {"miFile", "Save"}, {"miFile", "Saveas"}, {"miFile", "CopyWaves"}, {"miEditing", "Add"},
    {"miEditing", "AddSentence"}, {"miEditing", "Cut"}, {"miEditing", "Copy"}, {"miEditing", "Remove"},
    {"miEditing", "EditDetails"}, {"miEditing", "EditVolume"}, {"miEditing", "EditLabel"},
    {"miEditing", "Select"}, {"miEditing", "SortLabel"}, {"miEditing", "AddSilences"}, {"miPlay", "Play"},
    {"miPlay", "PlayCompressed"}, {"miCompress", "Compress"}, {"miCompress", "StatsSelected"},
    {"miCompress", "StatsChecked"}, {"miProject", "Build"}, {"miProject", "Check"}, {"miProject", "Uncheck"},
    {"miPopup", "Properties"},
};
// These need an open project and, besides that, a target other than kOstrel.
const char* const kMusicTools[][2] = {
    {"miMusic", "AddMidi"}, {"miMusic", "AddVoiceOver"}, {"miMusic", "Instruments"}, {"miLipsync", "SyncAuto"},
    {"miLipsync", "SyncEdit"}, {"miLipsync", "SyncDemo"}, {"miLipsync", "SyncDelete"},
};

TEST(RefreshTick, WithoutAProjectOnlyTheWaveEditorFollowsItsSetting) {
  for (bool editor : {false, true}) {
    Tick t;
    t.b.st.WavEditor = editor ? "/usr/bin/editor" : "";
    // With a viewer set the log entry is written on every tick, so it can be seen switched off
    // here. Without one it would not be written at all.
    t.b.st.TextViewer = "/usr/bin/viewer";
    t.b.st.TimeoutTicks = 2;
    RefreshTick(t.b);
    for (const auto& tool : kProjectTools) EXPECT_FALSE(t.Enabled(tool[0], tool[1])) << tool[1];
    for (const auto& tool : kMusicTools) EXPECT_FALSE(t.Enabled(tool[0], tool[1])) << tool[1];
    for (const char* tool : {"Paste", "Edit"}) EXPECT_FALSE(t.Enabled("miEditing", tool));
    EXPECT_FALSE(t.Enabled("miProject", "Download"));
    EXPECT_FALSE(t.Enabled("miPlay", "PlayRs232"));
    EXPECT_FALSE(t.Enabled("miMusic", "ViewLogFile"));
    EXPECT_EQ(t.Enabled("miTools", "WaveEditor"), editor);
    EXPECT_FALSE(t.ui.main.FrameEnabled("fraProject"));
    EXPECT_FALSE(t.ui.main.FrameEnabled("fraSound"));
    EXPECT_EQ(t.ui.main.caption, "Quenlar Sonaplex 5");
    EXPECT_EQ(t.b.st.TimeoutTicks, 1);
    for (const char* untouched : {"New", "Open", "Options", "FileList1", "Exit", "About"}) {
      // A count of zero means that the tick never touched the tool, which is more than finding it
      // disabled.
      EXPECT_EQ(t.ui.bar.tools.count({"miFile", untouched}), 0u) << untouched;
    }
  }
}

TEST(RefreshTick, EnablesByProjectStateFamilyFocusAndClipboard) {
  Tick t;
  t.Open();
  t.b.st.TextViewer = "/usr/bin/viewer";
  RefreshTick(t.b);
  for (const auto& tool : kProjectTools) EXPECT_TRUE(t.Enabled(tool[0], tool[1])) << tool[1];
  for (const auto& tool : kMusicTools) EXPECT_TRUE(t.Enabled(tool[0], tool[1])) << tool[1];
  EXPECT_TRUE(t.Enabled("miMusic", "ViewLogFile"));
  EXPECT_FALSE(t.Enabled("miEditing", "Paste")) << "empty clipboard";
  EXPECT_FALSE(t.Enabled("miEditing", "Edit")) << "no wave editor";
  EXPECT_FALSE(t.Enabled("miProject", "Download")) << "build needed";
  EXPECT_FALSE(t.Enabled("miPlay", "PlayRs232"));
  EXPECT_TRUE(t.ui.main.FrameEnabled("fraProject"));

  // An empty record will do, since Paste depends only on the clipboard holding something.
  t.b.st.ClipboardSounds.Append(SoundEntry{});
  t.b.st.Project.BuildNeeded = false;
  RefreshTick(t.b);
  EXPECT_TRUE(t.Enabled("miEditing", "Paste"));
  EXPECT_TRUE(t.Enabled("miProject", "Download"));
  EXPECT_FALSE(t.Enabled("miPlay", "PlayRs232")) << "not downloaded yet";
  t.b.st.Project.Downloaded = true;
  RefreshTick(t.b);
  EXPECT_TRUE(t.Enabled("miPlay", "PlayRs232"));

  t.ui.main.textBoxActive = true;
  RefreshTick(t.b);
  for (const char* tool : {"Cut", "Copy", "Paste"}) EXPECT_FALSE(t.Enabled("miEditing", tool)) << tool;

  t.b.st.Project.Target = kOstrel;
  RefreshTick(t.b);
  for (const auto& tool : kMusicTools) EXPECT_FALSE(t.Enabled(tool[0], tool[1])) << tool[1];
  EXPECT_FALSE(t.Enabled("miMusic", "ViewLogFile"));
  EXPECT_TRUE(t.Enabled("miProject", "Build"));

  // Without a viewer the two view entries keep whatever state they had.
  t.b.st.Project.Target = kKelvane;
  t.b.st.TextViewer.clear();
  RefreshTick(t.b);
  // The last write, under kOstrel, left the entry disabled. A fresh write for kKelvane would
  // enable it as in the first tick, so false proves that the tick left it alone.
  EXPECT_FALSE(t.Enabled("miMusic", "ViewLogFile"));
  EXPECT_FALSE(t.Enabled("miMusic", "ViewEncodedFile"));
}

TEST(RefreshTick, KeepsTheTitleAndCountsDown) {
  Tick t;
  t.Open();
  t.b.st.Project.ProjectModified = true;
  t.b.st.TimeoutTicks = 5;
  // Seven ticks from a count of 5 show that it stops at 0 and does not go on to -2.
  for (int i = 0; i < 7; ++i) RefreshTick(t.b);
  EXPECT_EQ(t.ui.main.caption, "Quenlar Sonaplex 5 - demo.qxp*");
  EXPECT_EQ(t.ui.main.captionWrites, 1) << "written only when it changes";
  EXPECT_EQ(t.b.st.TimeoutTicks, 0);
  t.b.st.Project.ProjectModified = false;
  RefreshTick(t.b);
  EXPECT_EQ(t.ui.main.caption, "Quenlar Sonaplex 5 - demo.qxp");
}

TEST(RefreshTick, HandsATenthOfTheSoundsPlusOneToTheWatch) {
  // The share is n / 10 + 1 with halves rounded to the even number: 5 sounds give 1.5 and so 2, 15
  // give 2.5 and also 2, 25 give 3.5 and so 4.
  struct Case { int sounds, perTick; } cases[] = {{1, 1}, {4, 1}, {5, 2}, {10, 2}, {15, 2}, {25, 4}, {35, 4}};
  for (const auto& c : cases) {
    Tick t;
    t.Open();
    t.AddSounds(c.sounds);
    RefreshTick(t.b);
    // The cursor starts at 0, so after a single tick it equals the number of sounds handled.
    EXPECT_EQ(t.b.refreshCursor, c.perTick) << c.sounds;
  }
  // The cursor wraps, and a shorter list brings it back into range.
  Tick t;
  t.Open();
  t.AddSounds(10);
  for (int i = 0; i < 5; ++i) RefreshTick(t.b);
  // Ten sounds make a share of 2, so five ticks end exactly on the last sound. The sixth starts
  // over and ends on 2.
  EXPECT_EQ(t.b.refreshCursor, 10);
  RefreshTick(t.b);
  EXPECT_EQ(t.b.refreshCursor, 2);
  // 50 lies past the ten sounds, as after a list got shorter. The tick starts again from the top
  // and does not read beyond the end.
  t.b.refreshCursor = 50;
  RefreshTick(t.b);
  EXPECT_EQ(t.b.refreshCursor, 2);
}

TEST(RefreshTick, ShowsTheOneSelectedSound) {
  Tick t;
  t.Open();
  t.AddSounds(3);
  t.b.st.Sounds[2].Type = kSentenceSound;
  t.b.st.Sounds[3].Handle = 70000;  // handles past 16 bits are shown too
  t.b.st.Sounds[3].Type = kVoiceOverSound;
  t.b.st.Sounds[3].SubLabel = 2;
  fakes::FakeListView& list = t.ui.fileList;

  RefreshTick(t.b);  // nothing selected: the start-up state is cleared
  EXPECT_EQ(t.b.st.CurrentSoundHandle, -1);
  EXPECT_FALSE(t.ui.main.FrameEnabled("fraSound"));

  list.SetSelected(1, true);
  RefreshTick(t.b);
  EXPECT_EQ(t.b.st.CurrentSoundHandle, 1);
  EXPECT_EQ(t.ui.main.soundText, "comment 1");
  EXPECT_EQ(t.ui.main.soundFrameCaption, "Sound Comment - 's1' ");
  EXPECT_TRUE(t.ui.main.FrameEnabled("fraSound"));
  EXPECT_TRUE(t.ui.main.soundEnabled);

  t.ui.main.soundText = "typing";  // the same sound stays: the box is not rewritten
  t.b.st.Sounds[1].LabelName = "renamed";
  RefreshTick(t.b);
  EXPECT_EQ(t.ui.main.soundText, "typing");
  EXPECT_EQ(t.ui.main.soundFrameCaption, "Sound Comment - 'renamed' ");
  // The fake counts each assignment, so a second tick with the same label must leave this number
  // as it is.
  int writes = t.ui.main.soundFrameCaptionWrites;
  RefreshTick(t.b);
  EXPECT_EQ(t.ui.main.soundFrameCaptionWrites, writes);

  list.SetSelected(1, false);
  list.SetSelected(2, true);
  RefreshTick(t.b);
  EXPECT_EQ(t.ui.main.soundFrameCaption, "Sentence Definition - 's2' ");
  list.SetSelected(2, false);
  list.SetSelected(3, true);
  RefreshTick(t.b);
  EXPECT_EQ(t.b.st.CurrentSoundHandle, 70000);
  // The type picks the words before the label, and a sub-label other than zero follows the name in
  // brackets.
  EXPECT_EQ(t.ui.main.soundFrameCaption, "Voice-Over Comment - 's3 (2)' ");

  list.SetSelected(1, true);  // two rows
  RefreshTick(t.b);
  EXPECT_EQ(t.b.st.CurrentSoundHandle, -1);
  EXPECT_EQ(t.ui.main.soundText, "");
  EXPECT_EQ(t.ui.main.soundFrameCaption, "");
  EXPECT_FALSE(t.ui.main.soundEnabled);

  list.SetSelected(1, false);
  list.SetSelected(3, false);
  list.SetSelected(4, true);  // the trailing empty row is no sound
  RefreshTick(t.b);
  EXPECT_EQ(t.b.st.CurrentSoundHandle, -1);

  list.SetSelected(4, false);
  list.SetSelected(1, true);
  // Three sounds belong to four rows and this makes five. Row 1 is a valid single selection, yet
  // the mismatch alone keeps the sound from being shown.
  list.AddRow({});  // a list being rebuilt: the box is left alone
  RefreshTick(t.b);
  EXPECT_EQ(t.b.st.CurrentSoundHandle, -1);
}

TEST(SoundListEvents, CheckingASoundUnchecksItsNamesakes) {
  Tick t;
  t.Open();
  // Labels are compared with their case, so "Hello" is no namesake of "hello" and keeps its mark.
  for (const char* label : {"hello", "hello", "Hello"}) {
    SoundEntry s;
    s.LabelName = label;
    s.Checked = true;
    t.b.st.Sounds.Append(s);
  }
  t.soundList.FillSoundList();
  // The row's mark is changed before the handler is called, because the handler takes the new
  // state from the list.
  t.ui.fileList.SetChecked(1, true);
  OnItemCheck(t.b, 1);
  EXPECT_TRUE(t.b.st.Sounds[1].Checked);
  EXPECT_FALSE(t.b.st.Sounds[2].Checked);
  EXPECT_FALSE(t.ui.fileList.Checked(2));
  EXPECT_TRUE(t.b.st.Sounds[3].Checked);
  EXPECT_TRUE(t.b.st.Project.ProjectModified);

  t.b.st.Project.ProjectModified = false;
  t.ui.fileList.SetChecked(3, false);
  OnItemCheck(t.b, 3);
  EXPECT_FALSE(t.b.st.Sounds[3].Checked);
  EXPECT_TRUE(t.b.st.Sounds[1].Checked);
  EXPECT_TRUE(t.b.st.Project.ProjectModified);
  EXPECT_TRUE(t.b.st.Project.BuildNeeded);
  t.b.st.Project.ProjectModified = false;
  OnItemCheck(t.b, 4);  // the empty row
  EXPECT_FALSE(t.b.st.Project.ProjectModified);
}

TEST(SoundListEvents, KeysMouseAndBoxes) {
  Tick t;
  // Only the third and fourth calls may move sounds. The modifier has to be Ctrl alone, so Ctrl
  // with Shift, no modifier, and Ctrl with another key all do nothing.
  OnFileListKeyDown(t.b, kKeyUp, kCtrlMask | kShiftMask);
  OnFileListKeyDown(t.b, kKeyUp, 0);
  OnFileListKeyDown(t.b, kKeyUp, kCtrlMask);
  OnFileListKeyDown(t.b, kKeyDown, kCtrlMask);
  OnFileListKeyDown(t.b, 37, kCtrlMask);
  EXPECT_EQ(t.soundList.calls, (std::vector<std::string>{"MoveSelectedUp", "MoveSelectedDown"}));
  OnFileListMouseUp(t.b, 1, 5, 5);
  OnFileListMouseUp(t.b, kRightButton, 10, 20);
  EXPECT_EQ(t.ui.bar.popups, std::vector<std::string>{"miPopup 10 20"});

  OnProjectTextChanged(t.b, "notes");  // no project open
  EXPECT_FALSE(t.b.st.Project.ProjectModified);
  OnDescriptionFocus(t.b, false);
  // No tick has run in this test, so an entry here could only have come from the focus handler.
  EXPECT_TRUE(t.ui.bar.tools.empty()) << "no project: nothing changes";

  t.Open();
  t.AddSounds(2);
  OnProjectTextChanged(t.b, "notes");
  EXPECT_EQ(t.b.st.Description, "notes");
  EXPECT_TRUE(t.b.st.Project.ProjectModified);

  t.b.st.Project.ProjectModified = false;
  // Set by hand, since no tick has run to take it from the selection. The text handler uses this
  // handle to find the sound it writes to.
  t.b.st.CurrentSoundHandle = 2;
  OnSoundTextChanged(t.b, "comment 2");  // unchanged text
  EXPECT_FALSE(t.b.st.Project.ProjectModified);
  // With the flag off, a change counts as the program filling the box and must not be stored as
  // the user's text.
  t.b.soundTextLive = false;
  OnSoundTextChanged(t.b, "while filling");
  EXPECT_EQ(t.b.st.Sounds[2].Comment, "comment 2");
  t.b.soundTextLive = true;
  OnSoundTextChanged(t.b, "new words");
  EXPECT_EQ(t.b.st.Sounds[2].Comment, "new words");
  EXPECT_TRUE(t.b.st.Project.ProjectModified);

  OnDescriptionFocus(t.b, true);
  EXPECT_FALSE(t.Enabled("miEditing", "Cut"));
  EXPECT_FALSE(t.Enabled("miEditing", "Paste"));
  // Losing the focus does not simply switch all three back on: Paste still depends on the
  // clipboard. The handler does this at once, without waiting for a tick.
  OnDescriptionFocus(t.b, false);
  EXPECT_TRUE(t.Enabled("miEditing", "Cut"));
  EXPECT_TRUE(t.Enabled("miEditing", "Copy"));
  EXPECT_FALSE(t.Enabled("miEditing", "Paste")) << "empty clipboard";
}

}  // namespace
}  // namespace builder
