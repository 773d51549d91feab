/*
 * Turns the name of a clicked tool into a call on the builder's services. `DispatchToolClick` is
 * the entry: it holds the busy flag in the shared state while one command runs and calls
 * `EndCommand` when that returns. `RunCommandOf` tries the recent-project names first, then a
 * table of small functions, most of which just forward the call. The few that decide something
 * themselves look at the target, the focused control, the selection or the project's download
 * state.
 */
#include "dispatch.h"

#include <functional>
#include <map>

#include "builder.h"
#include "labels.h"
#include "process/process.h"
#include "projectcmds.h"
#include "startup.h"

namespace builder {

namespace {

// Path the Edit command opens for the selected sound, "" for the editor alone.
std::string EditPath(Builder& b) {
  ListView& list = b.ui.FileList();
  // The editor takes one file, so no selection or several selected sounds open it empty.
  if (b.soundList.CountSelectedItems(list) != 1) return "";
  int i = b.soundList.GetSelectedIndex(list);
  if (i < 1 || i > b.st.Sounds.Count()) return "";
  const SoundEntry& s = b.st.Sounds[i];
  if (s.Type == kSpeechSound || s.Type == kVoiceOverSound) return s.SrcName;
  // A MIDI source is not a wave file, so its simulation file is opened instead, and only while the
  // compression is current.
  if (s.Type == kMidiSound && s.CmpCurrent) return s.SimName;
  return "";
}

void ChooseView(Builder& b, const std::string& chosen) {
  static const std::pair<const char*, const char*> kViews[] = {
      {"ViewSize", "Encoded Size"}, {"ViewRate", "Bit Rate"}, {"ViewDuration", "Duration"}};
  // The three views exclude each other, so each tool is set, not just the chosen one. "ViewRate"
  // unchecks the other two and titles column 5 "Bit Rate"; the rows are then redrawn to match.
  for (const auto& [tool, title] : kViews) {
    b.ui.Bar().SetToolChecked("miView", tool, chosen == tool);
    if (chosen == tool) b.ui.FileList().SetColumnHeader(5, title);
  }
  b.soundList.RefreshAllRows();
}

// Commands that act on the selected sounds give way to a focused text box,
// whose own editing keys act on its text.
void UnlessTextBox(Builder& b, void (SoundListServices::*command)()) {
  if (!b.ui.Main().ActiveControlIsTextBox()) (b.soundList.*command)();
}

void RunCommandOf(Builder& b, const std::string& name) {
  SoundListServices& sl = b.soundList;
  SoundProcessingServices& sp = b.processing;
  using Command = std::function<void()>;
  static const char* const kRecent[] = {"FileList1", "FileList2", "FileList3", "FileList4", "FileList5"};
  for (int n = 1; n <= 5; ++n) {
    // The position in the array gives the project number: "FileList3" is found at n = 3 and opens
    // recent project 3, without the table below being built.
    if (name == kRecent[n - 1]) return OpenRecentProject(b, n);
  }
  // Built anew for each click, because the functions capture this call's `b`, `name` and services
  // by reference and must not outlive it.
  const std::map<std::string, Command> commands = {
      {"New", [&] { NewProject(b); }},
      {"Open", [&] { OpenProject(b, ""); }},
      {"Save", [&] { SaveProject(b, false); }},
      {"Saveas", [&] { SaveProject(b, true); }},
      {"Options", [&] { b.window.ShowOptions(); }},
      {"CopyWaves", [&] { sl.CopyWaveFiles(); }},
      {"Exit", [&] { b.window.CloseMainWindow(); }},
      {"Add", [&] { sl.AddWaveFiles(false); }},
      {"AddSentence",
       [&] {
         std::string label, definition;
         sl.AddSentenceSound(label, definition);
       }},
      {"Cut", [&] { UnlessTextBox(b, &SoundListServices::CutSounds); }},
      {"Copy", [&] { UnlessTextBox(b, &SoundListServices::CopySounds); }},
      {"Paste", [&] { UnlessTextBox(b, &SoundListServices::PasteSounds); }},
      {"Remove", [&] { UnlessTextBox(b, &SoundListServices::RemoveSounds); }},
      {"EditDetails", [&] { sl.EditSoundDetails(); }},
      {"EditVolume", [&] { sl.EditSoundVolume(); }},
      {"EditLabel", [&] { sl.EditSoundLabel(); }},
      {"Edit", [&] { RunWeditor(b, EditPath(b)); }},
      {"Select", [&] { sl.SelectAllItems(b.ui.FileList(), true); }},
      {"SortLabel", [&] { sl.SortSoundsByLabel(); }},
      {"AddSilences", [&] { sl.AddSilenceSentences(); }},
      {"ViewSize", [&] { ChooseView(b, name); }},
      {"ViewRate", [&] { ChooseView(b, name); }},
      {"ViewDuration", [&] { ChooseView(b, name); }},
      {"Play", [&] { sl.PlaySelectedSounds(); }},
      {"PlayCompressed", [&] { sl.PlayCompressedSounds(); }},
      {"PlayRs232",
       [&] {
         // The board can only play what was downloaded to it, so nothing happens when no download
         // was made or the project needs a new build.
         if (b.st.Project.Downloaded && !b.st.Project.BuildNeeded) sl.PlaySoundOnBoard();
       }},
      {"Compress",
       [&] {
         int which = kCompressSelected;
         sp.CompressSounds(which);
       }},
      {"StatsSelected", [&] { sp.ShowStatsSelected(); }},
      {"StatsChecked", [&] { sp.ShowStatsChecked(); }},
      {"Check", [&] { sl.CheckSelectedSounds(); }},
      {"Uncheck", [&] { sl.UncheckSelectedSounds(); }},
      {"Build",
       [&] { IsOstrelTarget(b.st) ? b.builds.BuildOstrelProject() : b.builds.BuildKelvaneProject(); }},
      {"Download",
       [&] { IsOstrelTarget(b.st) ? b.builds.DownloadOstrelProject() : b.builds.DownloadKelvaneProject(); }},
      {"WaveEditor", [&] { RunWeditor(b, ""); }},
      {"HelpContents", [&] { b.window.RunHelp(); }},
      {"WebMain", [&] { b.window.OpenWebSite(); }},
      {"About", [&] { b.window.ShowAbout(); }},
      {"AddMidi", [&] { sp.AddMidiFiles(); }},
      {"AddVoiceOver", [&] { sl.AddWaveFiles(true); }},
      {"Instruments", [&] { sp.EditInstruments(); }},
      {"ViewLogFile", [&] { sp.ShowLogFile(); }},
      {"ViewEncodedFile", [&] { sp.ShowEncodedFile(); }},
      {"SyncAuto", [&] { sp.AutoSyncSounds(); }},
      {"SyncEdit", [&] { sp.EditSyncData(); }},
      {"SyncDemo", [&] { sp.DemoSyncData(); }},
      {"SyncDelete", [&] { sp.DeleteSyncData(); }},
      {"Properties", [&] { sl.ShowSoundProperties(); }},
  };
  auto it = commands.find(name);
  // A name that is not in the table does nothing.
  if (it != commands.end()) it->second();
}

}  // namespace

void DispatchToolClick(Builder& b, const std::string& name) {
  // A click that arrives while a command is still running, for instance during one of its dialogs,
  // is dropped, not queued.
  if (b.st.CommandBusy) return;
  b.st.CommandBusy = true;
  RunCommandOf(b, name);
  EndCommand(b);
}

bool CancelBandOpen(const std::string& band) { return band == "SysCustomize"; }

void RunWeditor(Builder& b, const std::string& path) {
  // Without a configured editor the command does nothing.
  if (b.st.WavEditor.empty()) return;
  std::vector<std::string> argv{b.st.WavEditor};
  // The path is an argument of its own, so spaces in it need no quoting.
  if (!path.empty()) argv.push_back(path);
  plat::proc::StartOptions opts;
  opts.hidden = false;
  plat::proc::Process editor;
  std::string err;
  // `editor` is local to this function, so a started process is detached before the object goes
  // away. A failed start is not reported to the user.
  if (editor.Start(argv, opts, &err)) editor.Detach();
}

}  // namespace builder
