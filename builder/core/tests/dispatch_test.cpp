/*
 * Checks how a tool's name becomes a call on one of the builder's command interfaces, and when a
 * click is ignored. The interfaces are fakes that log their calls, so most tests click a tool and
 * compare the log. CommandBusy ties the clicks together: it is set while a command runs, and
 * clicks arriving meanwhile are dropped. The wave editor is started as a separate program, so its
 * test waits for a file that program writes.
 */
#include "core/dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/mainwindow.h"
#include "fakes/fakes.h"
#include "harness.h"

namespace builder {
namespace {

using fakes::FakeBuilder;

// A fake builder ready to take clicks. Run empties the three logs first, so its result covers one
// click; it joins them interface by interface, not in order of time.
struct Dispatch : FakeBuilder {
  // The flag also stands during start-up, and left set it would make every click in these tests do
  // nothing.
  Dispatch() { b.st.CommandBusy = false; }
  std::vector<std::string> Run(const std::string& tool) {
    soundList.calls.clear();
    processing.calls.clear();
    other.calls.clear();
    DispatchToolClick(b, tool);
    std::vector<std::string> all = soundList.calls;
    all.insert(all.end(), processing.calls.begin(), processing.calls.end());
    all.insert(all.end(), other.calls.begin(), other.calls.end());
    return all;
  }
};

TEST(DispatchToolClick, RunsEachCommandByName) {
  struct Case { const char* tool; const char* call; } cases[] = {
      {"CopyWaves", "CopyWaveFiles"}, {"Add", "AddWaveFiles false"}, {"AddVoiceOver", "AddWaveFiles true"},
      {"AddSentence", "AddSentenceSound  "}, {"Cut", "CutSounds"}, {"Copy", "CopySounds"},
      {"Paste", "PasteSounds"}, {"Remove", "RemoveSounds"}, {"EditDetails", "EditSoundDetails"},
      {"EditVolume", "EditSoundVolume"}, {"EditLabel", "EditSoundLabel"}, {"Select", "SelectAllItems true"},
      {"SortLabel", "SortSoundsByLabel"}, {"AddSilences", "AddSilenceSentences"}, {"Play", "PlaySelectedSounds"},
      {"PlayCompressed", "PlayCompressedSounds"}, {"Compress", "CompressSounds 1"},
      {"StatsSelected", "ShowStatsSelected"}, {"StatsChecked", "ShowStatsChecked"},
      {"Check", "CheckSelectedSounds"}, {"Uncheck", "UncheckSelectedSounds"}, {"AddMidi", "AddMidiFiles"},
      {"Instruments", "EditInstruments"}, {"ViewLogFile", "ShowLogFile"}, {"ViewEncodedFile", "ShowEncodedFile"},
      {"SyncAuto", "AutoSyncSounds"}, {"SyncEdit", "EditSyncData"}, {"SyncDemo", "DemoSyncData"},
      {"SyncDelete", "DeleteSyncData"}, {"Properties", "ShowSoundProperties"}, {"Options", "ShowOptions"},
      {"Exit", "CloseMainWindow"}, {"HelpContents", "RunHelp"}, {"WebMain", "OpenWebSite"},
      {"About", "ShowAbout"}, {"Build", "BuildKelvaneProject"}, {"Download", "DownloadKelvaneProject"},
  };
  for (const auto& c : cases) {
    // A fresh builder for each tool, so no command can lean on state left by another.
    Dispatch d;
    EXPECT_EQ(d.Run(c.tool), std::vector<std::string>{c.call}) << c.tool;
    EXPECT_FALSE(d.b.st.CommandBusy);
  }
  Dispatch d;
  // The last two are real tools. PlayRs232 depends on the state of the project, and WaveEditor
  // starts a program rather than calling an interface, so neither leaves a call here.
  for (const char* nothing : {"Tips", "&File", "save", "PlayRs232", "WaveEditor"}) {
    EXPECT_TRUE(d.Run(nothing).empty()) << nothing;
  }
  d.b.st.Project.Target = kOstrel;
  EXPECT_EQ(d.Run("Build"), std::vector<std::string>{"BuildOstrelProject"});
  EXPECT_EQ(d.Run("Download"), std::vector<std::string>{"DownloadOstrelProject"});
}

TEST(DispatchToolClick, DropsClicksWhileACommandRuns) {
  Dispatch d;
  int inner = 0;
  // Runs inside the fake build. The nested click must neither start a second build, which would
  // raise the count above 1, nor clear the flag, which belongs to the outer command.
  d.other.during = [&] {
    ++inner;
    DispatchToolClick(d.b, "Build");  // a click that arrives while the build pumps events
    EXPECT_TRUE(d.b.st.CommandBusy);
  };
  EXPECT_EQ(d.Run("Build"), std::vector<std::string>{"BuildKelvaneProject"});
  EXPECT_EQ(inner, 1);
  d.b.st.CommandBusy = true;  // start-up
  EXPECT_TRUE(d.Run("Compress").empty());
}

TEST(DispatchToolClick, GuardsAndViewChoice) {
  Dispatch d;
  // With the cursor in a text box these four tools must leave the sound list alone.
  d.ui.main.textBoxActive = true;
  for (const char* tool : {"Cut", "Copy", "Paste", "Remove"}) EXPECT_TRUE(d.Run(tool).empty()) << tool;
  d.ui.main.textBoxActive = false;

  // Playing on the board needs a downloaded project that is still up to date; a pending build
  // blocks it.
  d.b.st.Project.Downloaded = true;
  d.b.st.Project.BuildNeeded = true;
  EXPECT_TRUE(d.Run("PlayRs232").empty());
  d.b.st.Project.BuildNeeded = false;
  EXPECT_EQ(d.Run("PlayRs232"), std::vector<std::string>{"PlaySoundOnBoard"});

  // The three views share one column and exclude each other: choosing one renames header 5,
  // refreshes the rows and unchecks the other two.
  EXPECT_EQ(d.Run("ViewRate"), std::vector<std::string>{"RefreshAllRows"});
  EXPECT_EQ(d.ui.fileList.headers[5], "Bit Rate");
  EXPECT_TRUE(d.ui.bar.ToolChecked("miView", "ViewRate"));
  EXPECT_FALSE(d.ui.bar.ToolChecked("miView", "ViewSize"));
  EXPECT_FALSE(d.ui.bar.ToolChecked("miView", "ViewDuration"));
  d.Run("ViewDuration");
  EXPECT_EQ(d.ui.fileList.headers[5], "Duration");
  EXPECT_FALSE(d.ui.bar.ToolChecked("miView", "ViewRate"));

  EXPECT_TRUE(CancelBandOpen("SysCustomize"));
  EXPECT_FALSE(CancelBandOpen("miFile"));
}

// The wave editor is a real program here: a script that writes what it got.
TEST(DispatchToolClick, EditStartsTheWaveEditorOnTheSelectedSound) {
  th::TempDir dir;
  std::string editor = (dir / "editor").string();
  // Writes the argument count and then each argument, all followed by a bar: "0|" for none,
  // "1|/p/song.wav|" for one. The move at the end makes the output appear whole, so the waiting
  // loop cannot read half of it.
  th::WriteFile(editor, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$0.out.tmp\" && mv \"$0.out.tmp\" \"$0.out\"\n");
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  auto edited = [&](Dispatch& d, const char* tool) {
    // The old output has to go first, or the loop would take it for this run's. The editor runs
    // alongside the test, which gives it about 4 seconds.
    std::filesystem::remove(editor + ".out");
    d.Run(tool);
    for (int i = 0; i < 400 && !std::filesystem::exists(editor + ".out"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return th::ReadFile(editor + ".out");
  };

  Dispatch d;
  d.b.st.WavEditor = editor;
  SoundEntry speech;
  // A shell would split this name at the space and semicolon and create a file "x". It has to
  // arrive as one argument.
  speech.SrcName = dir.path().string() + "/a b; $(touch x).wav";
  SoundEntry midi;
  midi.Type = kMidiSound;
  midi.SimName = "/p/song.wav";
  SoundEntry sentence;
  sentence.Type = kSentenceSound;
  for (const SoundEntry& s : {speech, midi, sentence}) d.b.st.Sounds.Append(s);
  d.soundList.FillSoundList();
  auto& list = d.ui.fileList;

  EXPECT_EQ(edited(d, "Edit"), "0|") << "nothing selected: the editor alone";
  list.SetSelected(1, true);
  EXPECT_EQ(edited(d, "Edit"), "1|" + speech.SrcName + "|");
  EXPECT_FALSE(std::filesystem::exists(dir / "x")) << "the name reached the editor unread by a shell";
  list.SetSelected(1, false);
  list.SetSelected(2, true);
  EXPECT_EQ(edited(d, "Edit"), "0|") << "a MIDI sound not encoded";
  // Once encoded, a MIDI sound is opened through its simulation file, not its source.
  d.b.st.Sounds[2].CmpCurrent = true;
  EXPECT_EQ(edited(d, "Edit"), "1|/p/song.wav|");
  list.SetSelected(2, false);
  list.SetSelected(3, true);
  EXPECT_EQ(edited(d, "Edit"), "0|") << "a sentence";
  list.SetSelected(1, true);
  EXPECT_EQ(edited(d, "Edit"), "0|") << "two rows";
  std::filesystem::remove(editor + ".out");
  list.SetSelected(1, false);
  OnFileListDoubleClick(d.b);  // a sentence: the double click starts nothing
  // That nothing starts can only be seen by waiting a while. Edit on the same row would have
  // opened the editor without a file.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(editor + ".out"));
  list.SetSelected(3, false);
  list.SetSelected(1, true);
  OnFileListDoubleClick(d.b);
  for (int i = 0; i < 400 && !std::filesystem::exists(editor + ".out"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(th::ReadFile(editor + ".out"), "1|" + speech.SrcName + "|");
  // Row 1 is still selected, yet this tool opens the editor without a file.
  EXPECT_EQ(edited(d, "WaveEditor"), "0|");

  d.b.st.WavEditor.clear();
  RunWeditor(d.b, "/x.wav");  // no editor set: nothing, no message
  d.b.st.WavEditor = (dir / "missing").string();
  RunWeditor(d.b, "/x.wav");
  EXPECT_TRUE(d.ui.messages.empty());
}

}  // namespace
}  // namespace builder
