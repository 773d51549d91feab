// Fakes of the windows and of the sound list and sound processing, for tests
// of the builder's core: they record every message, dialog and call and
// answer from scripts the test fills.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/builder.h"

namespace builder::fakes {

// A list held in memory. Each access to a single row goes through At, so a row number outside 1 to
// RowCount() throws std::out_of_range at the call that used it. Tests may read or fill `rows`
// directly, which is also the way to see a row's colour and icon.
class FakeListView : public ListView {
 public:
  struct Row {
    std::vector<std::string> texts;
    // AddRow supplies the texts alone, so a new row starts unselected and unchecked, with tag,
    // colour and icon 0.
    bool selected = false, checked = false;
    int32_t tag = 0;
    uint32_t colour = 0;
    int icon = 0;
  };
  std::vector<Row> rows;  ///< rows[0] is row 1
  // Keyed by the column number as passed. Clear empties only the rows, so headers and widths
  // outlast a refill of the list.
  std::map<int, std::string> headers;

  int RowCount() const override { return static_cast<int>(rows.size()); }
  void Clear() override { rows.clear(); }
  // Returns the number of the new row, which equals the new row count; FillSoundList uses it to
  // set the check mark straight away.
  int AddRow(const std::vector<std::string>& texts) override;
  // Replaces the texts and nothing else; selection, check mark, tag, colour and icon stay with the
  // row.
  void SetRowTexts(int row, const std::vector<std::string>& texts) override { At(row).texts = texts; }
  std::vector<std::string> RowTexts(int row) const override { return At(row).texts; }
  bool Selected(int row) const override { return At(row).selected; }
  void SetSelected(int row, bool v) override { At(row).selected = v; }
  bool Checked(int row) const override { return At(row).checked; }
  void SetChecked(int row, bool v) override { At(row).checked = v; }
  int32_t Tag(int row) const override { return At(row).tag; }
  void SetTag(int row, int32_t v) override { At(row).tag = v; }
  void SetRowColour(int row, uint32_t rgb) override { At(row).colour = rgb; }
  void SetRowIcon(int row, int icon) override { At(row).icon = icon; }
  // Exchanges whole rows, so selection, check mark, tag, colour and icon move along with the
  // texts. Both numbers are checked before anything moves.
  void SwapRows(int a, int b) override { std::swap(At(a), At(b)); }
  // Nothing scrolls here; the lookup is made for its range check, so asking for a row that does
  // not exist still throws.
  void EnsureVisible(int row) override { (void)At(row); }
  void SetColumnHeader(int column, const std::string& text) override { headers[column] = text; }
  std::map<int, int> widths;  ///< twips by column
  void SetColumnWidth(int column, int twips) override { widths[column] = twips; }

 private:
  Row& At(int row);
  // Forwards to the overload above, which changes nothing itself, so the range check stands in one
  // place.
  const Row& At(int row) const;
};

// Tool states are kept by the pair of band and tool, so the same tool name in two bands has two
// independent states. The first setter call for a pair creates its entry, with the other fields at
// their defaults.
class FakeToolBar : public ToolBar {
 public:
  struct Tool {
    // A tool that only had its check mark set therefore reads as enabled and visible with an empty
    // caption. To tell a tool never touched from one set to the defaults, look for its key in
    // `tools`.
    bool checked = false, enabled = true, visible = true;
    std::string caption;
  };
  std::map<std::pair<std::string, std::string>, Tool> tools;
  std::vector<std::pair<std::string, int>> soundsPlayed;
  std::vector<std::string> popups;  ///< "band x y"

  bool ToolChecked(const std::string& band, const std::string& tool) const override;
  void SetToolChecked(const std::string& band, const std::string& tool, bool v) override { tools[{band, tool}].checked = v; }
  void SetToolEnabled(const std::string& band, const std::string& tool, bool v) override { tools[{band, tool}].enabled = v; }
  void SetToolVisible(const std::string& band, const std::string& tool, bool v) override { tools[{band, tool}].visible = v; }
  void SetToolCaption(const std::string& band, const std::string& tool, const std::string& c) override {
    tools[{band, tool}].caption = c;
  }
  void PopupBand(const std::string& band, int x, int y) override {
    // For a band "Sounds" at 10, 20 the entry is "Sounds 10 20".
    popups.push_back(band + " " + std::to_string(x) + " " + std::to_string(y));
  }
  void PlaySystemSound(const std::string& name, int option) override { soundsPlayed.emplace_back(name, option); }
};

/// A serial control whose peer is the test: what the core writes lands in
/// `written`, what the test puts in `incoming` is there to read.
class FakeSerial : public SerialControl {
 public:
  int16_t port = 1;
  std::string settings;
  // 0 makes Input return all pending bytes; OpenDownloadPort sets that.
  int inputLen = 0;
  bool binary = false;
  // A test can set this beforehand to play a port already in use: OpenDownloadPort then returns
  // false and leaves the settings as they are.
  bool open = false;
  // Affects opening only: `open` then keeps its value, and closing still succeeds.
  std::string openError;  ///< when set, opening fails with it
  std::string incoming;
  // Grows with every Output and is not cleared by ClearInBuffer or by reopening, so a test that
  // checks a second exchange has to clear it or remember its length.
  std::string written;

  void SetCommPort(int16_t p) override { port = p; }
  int16_t CommPort() const override { return port; }
  void SetSettings(const std::string& s) override { settings = s; }
  void SetInputLen(int n) override { inputLen = n; }
  void SetInputBinary(bool b) override { binary = b; }
  bool SetPortOpen(bool o, std::string* err) override;
  bool PortOpen() const override { return open; }
  // Whatever stands in `incoming` counts as arrived. A reply put there in advance ends
  // WaitForBytes on its first look, without a single wait.
  int InBufferCount() const override { return static_cast<int>(incoming.size()); }
  void ClearInBuffer() override { incoming.clear(); }
  std::string Input() override;
  // A subclass can override this to release the next reply as the host writes, which keeps a
  // dialogue in step.
  void Output(const std::string& bytes) override { written += bytes; }
  // Output is finished when its call returns, so code that waits for the send buffer to drain goes
  // on at once.
  int OutBufferCount() const override { return 0; }
};

class FakeMainWindow : public MainWindow {
 public:
  std::string caption, targetText, projectText, soundText, soundFrameCaption;
  bool projectEnabled = false, soundEnabled = false;
  std::map<std::string, bool> framesEnabled;
  // Every write counts, even one that sets the same text again, so a test can tell a needless
  // rewrite from no write at all.
  int captionWrites = 0, soundFrameCaptionWrites = 0;
  // The last entry is the current pointer; an empty list means none was ever set.
  std::vector<MousePointer> pointers;  ///< every pointer set, in order
  bool textBoxActive = false;

  std::string Caption() const override { return caption; }
  void SetCaption(const std::string& t) override { caption = t, ++captionWrites; }
  void SetTargetText(const std::string& t) override { targetText = t; }
  void SetProjectText(const std::string& t, bool e) override { projectText = t, projectEnabled = e; }
  void SetSoundText(const std::string& t) override { soundText = t; }
  bool SoundTextEnabled() const override { return soundEnabled; }
  void SetSoundTextEnabled(bool e) override { soundEnabled = e; }
  // A frame nobody has set reads as enabled, so a test names only the frames it wants disabled.
  // The lookup adds no entry.
  bool FrameEnabled(const std::string& f) const override {
    auto it = framesEnabled.find(f);
    return it == framesEnabled.end() || it->second;
  }
  void SetFrameEnabled(const std::string& f, bool e) override { framesEnabled[f] = e; }
  std::string SoundFrameCaption() const override { return soundFrameCaption; }
  void SetSoundFrameCaption(const std::string& c) override { soundFrameCaption = c, ++soundFrameCaptionWrites; }
  void SetMousePointer(MousePointer p) override { pointers.push_back(p); }
  bool ActiveControlIsTextBox() const override { return textBoxActive; }
};

/// Progress window that records every step as a line ("open <caption> |
/// <label> | <max>", "label <text>", "value <n>", "hide bar", "close").
class FakeProgress : public ProgressWindow {
 public:
  // One list for all calls preserves their order. Opening with caption "A", label "B" and maximum
  // 3 adds "open A | B | 3".
  std::vector<std::string> steps;
  // Tells whether the latest of Open and Close was Open. The other calls do not look at it and are
  // recorded even while it is false.
  bool open = false;

  void Open(const std::string& caption, const std::string& label, int maximum) override {
    open = true;
    steps.push_back("open " + caption + " | " + label + " | " + std::to_string(maximum));
  }
  void SetLabel(const std::string& label) override { steps.push_back("label " + label); }
  void SetValue(int value) override { steps.push_back("value " + std::to_string(value)); }
  void HideBar() override { steps.push_back("hide bar"); }
  void Close() override {
    open = false;
    steps.push_back("close");
  }
};

/// The compression log as text; `onLog` runs after every change of it.
class FakeCompressWindow : public CompressWindow {
 public:
  bool open = false;
  // Not lowered by Close, so 2 means the window was opened a second time, whatever its state now.
  int opened = 0;
  std::string caption, log, tag;
  uint32_t colour = 0;
  bool okEnabled = false, abortEnabled = false;
  std::function<void()> onLog;

  bool IsOpen() const override { return open; }
  // Starts a run with an empty log, OK off and Abort on. The log is emptied directly, so `onLog`
  // does not run for it; `tag` and `colour` keep what an earlier run left.
  void Open(const std::string& c) override {
    open = true;
    ++opened;
    caption = c;
    log.clear();
    okEnabled = false;
    abortEnabled = true;
  }
  void Close() override { open = false; }
  std::string Log() const override { return log; }
  // The text is stored before the hook runs, so the hook sees the new log and can change `tag` or
  // the builder while the core is still at work. A hook that calls SetLog itself would run again
  // from inside, so it needs a condition that ends this.
  void SetLog(const std::string& text) override {
    log = text;
    if (onLog) onLog();
  }
  void SetLogColour(uint32_t rgb) override { colour = rgb; }
  void SetButtons(bool ok, bool abort) override {
    okEnabled = ok;
    abortEnabled = abort;
  }
  std::string Tag() const override { return tag; }
  void SetTag(const std::string& t) override { tag = t; }
};

/// The demo's step dialog; `steps` records each call ("open <caption>",
/// "label <text>", "buttons on"/"buttons off", "focus next", "close").
class FakeStepWindow : public StepWindow {
 public:
  std::vector<std::string> steps;
  // Setting the tag adds no line to `steps`, and Open does not reset it.
  std::string tag;
  bool open = false, enabled = false;

  void Open(const std::string& caption) override {
    open = true;
    // Buttons start off at each opening, but no "buttons off" line is added; such lines come from
    // SetButtons alone.
    enabled = false;
    steps.push_back("open " + caption);
  }
  void Close() override {
    open = false;
    steps.push_back("close");
  }
  void SetLabel(const std::string& text) override { steps.push_back("label " + text); }
  void SetButtons(bool on) override {
    enabled = on;
    steps.push_back(on ? "buttons on" : "buttons off");
  }
  void FocusNext() override { steps.push_back("focus next"); }
  std::string Tag() const override { return tag; }
  void SetTag(const std::string& t) override { tag = t; }
};

/// Windows that record what they were asked and answer from scripts. A
/// message box without a scripted answer gets its first button; a dialog
/// without one is cancelled (empty tag); a file dialog without one is
/// cancelled.
class FakeUi : public Ui {
 public:
  struct Message {
    std::string text, title;
    MsgIcon icon;
    MsgButtons buttons;
  };
  std::vector<Message> messages;
  // Used from the front, one per box. Whether an answer fits the buttons shown is not checked.
  // Once the queue is empty a box gets Yes, Retry or OK, depending on its buttons.
  std::deque<MsgAnswer> messageAnswers;
  std::vector<DialogRequest> dialogs;
  std::deque<DialogAnswer> dialogAnswers;
  std::vector<FileDialogRequest> fileDialogs;
  // Each entry is the list of paths chosen in one dialog. An empty entry cancels that dialog,
  // while the entries behind it still serve the later ones.
  std::deque<std::vector<std::string>> fileAnswers;
  // Counts direct pumps and also each turn of a wait, because the base WaitEvents, not overridden
  // here, pumps before it sleeps.
  int pumps = 0;
  // No refresh timer runs in this fake. A test of WaitForBytes uses this hook to lower
  // TimeoutTicks or to add to `serial.incoming`; when neither happens and no `stop` ends it, a
  // wait for bytes that are not there goes on forever.
  std::function<void()> onPump;  ///< runs on every pump, when set
  std::function<void(const Message&)> onMessage;  ///< runs as each message box opens, when set
  // Asked only when `dialogAnswers` is empty, the reverse of `onMessage`, which runs for each box
  // before its answer is picked.
  std::function<DialogAnswer(const DialogRequest&)> onDialog;  ///< answers dialogs not scripted, when set

  FakeMainWindow main;
  FakeListView fileList;
  FakeToolBar bar;
  FakeSerial serial;
  FakeProgress progress;
  FakeCompressWindow compress;
  FakeStepWindow lipSync;

  MsgAnswer MessageBox(const std::string& text, const std::string& title, MsgIcon icon,
                       MsgButtons buttons) override;
  DialogAnswer ShowDialog(const DialogRequest& request) override;
  std::vector<std::string> FileDialog(const FileDialogRequest& request) override;
  void PumpEvents() override;
  MainWindow& Main() override { return main; }
  ListView& FileList() override { return fileList; }
  ToolBar& Bar() override { return bar; }
  // A subclass may hand out another port here, as TimedUi does; code that goes through Serial()
  // then no longer reaches the `serial` member of this class.
  SerialControl& Serial() override { return serial; }
  ProgressWindow& Progress() override { return progress; }
  CompressWindow& Compress() override { return compress; }
  StepWindow& LipSync() override { return lipSync; }

  /// Texts of every message box shown, in order.
  std::vector<std::string> MessageTexts() const;
};

/// Sound list that records its calls; `FillSoundList` builds the rows from
/// `Sounds` as the real one does, `CheckWaveFormat` answers from `waves`.
class FakeSoundList : public SoundListServices {
 public:
  struct Wave {
    // `usable` becomes the return value of CheckWaveFormat and `exists` goes out through its
    // pointer, so false and true describe a file that is there but cannot be used.
    bool usable = true, exists = true;
    int32_t rate = 8000, samples = 0;
  };
  // May stay null: FillSoundList then only records its call and CountSelectedItems returns 0.
  // FakeBuilder sets it.
  Builder* b = nullptr;
  // Calls appear in order, with their argument where they take a simple one. CountSelectedItems
  // and GetSelectedIndex add no entry.
  std::vector<std::string> calls;
  std::map<std::string, Wave> waves;  ///< by path; a path not listed is missing

  void FillSoundList() override;
  void RefreshSoundRow(int sound) override { calls.push_back("RefreshSoundRow " + std::to_string(sound)); }
  void RefreshAllRows() override { calls.push_back("RefreshAllRows"); }
  bool CheckWaveFormat(const std::string& path, bool* exists, int32_t* rate, int32_t* samples) override;
  void AddWaveFiles(bool voiceOver) override { calls.push_back(voiceOver ? "AddWaveFiles true" : "AddWaveFiles false"); }
  // Records both texts and returns false; no sound is added, and `label` and `def` stay as passed.
  bool AddSentenceSound(std::string& label, std::string& def) override;
  void AddSilenceSentences() override { calls.push_back("AddSilenceSentences"); }
  void CopySounds() override { calls.push_back("CopySounds"); }
  void CutSounds() override { calls.push_back("CutSounds"); }
  void PasteSounds() override { calls.push_back("PasteSounds"); }
  void RemoveSounds() override { calls.push_back("RemoveSounds"); }
  void EditSoundDetails() override { calls.push_back("EditSoundDetails"); }
  void EditSoundVolume() override { calls.push_back("EditSoundVolume"); }
  void EditSoundLabel() override { calls.push_back("EditSoundLabel"); }
  // Covers every row, including the blank one FillSoundList puts last.
  void SelectAllItems(ListView& list, bool selected) override;
  void SortSoundsByLabel() override { calls.push_back("SortSoundsByLabel"); }
  int CountSelectedItems(ListView& list) override;
  // Returns the lowest selected row, or 0 when none is. The blank last row is not left out: with 3
  // sounds and only row 4 selected this gives 4, while CountSelectedItems gives 0.
  int GetSelectedIndex(ListView& list) override;
  void MoveSelectedUp() override { calls.push_back("MoveSelectedUp"); }
  void MoveSelectedDown() override { calls.push_back("MoveSelectedDown"); }
  void PlaySelectedSounds() override { calls.push_back("PlaySelectedSounds"); }
  void PlayCompressedSounds() override { calls.push_back("PlayCompressedSounds"); }
  void PlaySoundOnBoard() override { calls.push_back("PlaySoundOnBoard"); }
  void CheckSelectedSounds() override { calls.push_back("CheckSelectedSounds"); }
  void UncheckSelectedSounds() override { calls.push_back("UncheckSelectedSounds"); }
  void ShowSoundProperties() override { calls.push_back("ShowSoundProperties"); }
  void CopyWaveFiles() override { calls.push_back("CopyWaveFiles"); }
};

/// Sound processing that records its calls; `ListBoxSetup` fills the
/// compression form with the method lists of both families.
class FakeProcessing : public SoundProcessingServices {
 public:
  Builder* b = nullptr;
  std::vector<std::string> calls;

  // Fills the form through the core's own FillMethodList for the project's current Target, so a
  // test sets the target first. With `b` null the call is only recorded.
  void ListBoxSetup() override;
  // `which` is passed by reference but left unchanged; a value of 2 is recorded as "CompressSounds
  // 2".
  void CompressSounds(int& which) override { calls.push_back("CompressSounds " + std::to_string(which)); }
  void ShowStatsSelected() override { calls.push_back("ShowStatsSelected"); }
  void ShowStatsChecked() override { calls.push_back("ShowStatsChecked"); }
  void AddMidiFiles() override { calls.push_back("AddMidiFiles"); }
  void EditInstruments() override { calls.push_back("EditInstruments"); }
  void SetStandardInstruments() override { calls.push_back("SetStandardInstruments"); }
  void ShowLogFile() override { calls.push_back("ShowLogFile"); }
  void ShowEncodedFile() override { calls.push_back("ShowEncodedFile"); }
  void AutoSyncSounds() override { calls.push_back("AutoSyncSounds"); }
  void EditSyncData() override { calls.push_back("EditSyncData"); }
  void DemoSyncData() override { calls.push_back("DemoSyncData"); }
  void DeleteSyncData() override { calls.push_back("DeleteSyncData"); }
};

/// Builds and window actions that record their calls in one list.
class FakeBuildsAndWindow : public BuildServices, public WindowActions {
 public:
  std::vector<std::string> calls;
  // Lets a test act while a command is still running, for instance send a second click and check
  // that it is dropped.
  std::function<void()> during;  ///< runs inside every call, when set

  void BuildKelvaneProject() override { Call("BuildKelvaneProject"); }
  void DownloadKelvaneProject() override { Call("DownloadKelvaneProject"); }
  void BuildOstrelProject() override { Call("BuildOstrelProject"); }
  void DownloadOstrelProject() override { Call("DownloadOstrelProject"); }
  void ShowOptions() override { Call("ShowOptions"); }
  void ShowAbout() override { Call("ShowAbout"); }
  void OpenWebSite() override { Call("OpenWebSite"); }
  void RunHelp() override { Call("RunHelp"); }
  void CloseMainWindow() override { Call("CloseMainWindow"); }

 private:
  void Call(const char* name) {
    // Recorded before the hook runs, so inside `during` the last entry of `calls` is the call in
    // progress.
    calls.push_back(name);
    if (during) during();
  }
};

/// A builder wired to fakes.
struct FakeBuilder {
  // Declaration order matters: `b` is built from references to the members above it, so they have
  // to be constructed before it and destroyed after it.
  FakeUi ui;
  FakeSoundList soundList;
  FakeProcessing processing;
  FakeBuildsAndWindow other;
  // `other` is passed twice, as build services and as window actions, so the calls of both land in
  // one list in the order they came.
  Builder b{ui, soundList, processing, other, other};
  // The fakes point back at this object's own `b`. A copy would still point at the original's
  // builder, so use a FakeBuilder where it was created.
  FakeBuilder() {
    soundList.b = &b;
    processing.b = &b;
  }
};

}  // namespace builder::fakes
