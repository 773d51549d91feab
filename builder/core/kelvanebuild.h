// The first family's build: the sound table as an assembler module with its
// object module, or as a binary table with one file per sound, the include
// files for assembler and C sources, the MIDI songs' instrument bank, and
// the report of what was made.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "state.h"

namespace builder {

struct Builder;

/// `frmBuild`, the modeless report window over the main window: the growing
/// report and "&OK", hidden until the build has finished, the window's
/// default and cancel button. Closing the window by its frame then is OK.
class BuildWindow {
 public:
  virtual ~BuildWindow() = default;
  /// Shows the window with `caption` and the report `text`, OK hidden.
  virtual void Open(const std::string& caption, const std::string& text) = 0;
  /// Replaces the report (lines end in CR LF) and repaints it at once.
  virtual void SetText(const std::string& text) = 0;
  virtual std::string Text() const = 0;
  /// Clears the tag and shows OK enabled with the focus.
  virtual void ShowOk() = 0;
  /// "OK" once the user pressed OK (or Enter, Esc, the frame's close).
  virtual std::string Tag() const = 0;
  virtual void Close() = 0;
};

/// A report window for runs without one (the benchmark, a shell without
/// windows): it keeps the text and is done once OK shows.
class HeadlessBuildWindow : public BuildWindow {
 public:
  void Open(const std::string&, const std::string& text) override { text_ = text, tag_.clear(); }
  void SetText(const std::string& text) override { text_ = text; }
  std::string Text() const override { return text_; }
  void ShowOk() override { tag_ = "OK"; }
  std::string Tag() const override { return tag_; }
  void Close() override {}

 private:
  std::string text_, tag_;
};

/// Decoder kinds met and sound kinds included by one build.
struct KelvaneFlags {
  bool UsedQZL = false, UsedQZW = false, UsedQZH = false, UsedQZM = false, UsedPCM = false;
  bool BuildHasMidi = false, BuildHasVoiceOver = false;
  int32_t VoiceOverLoopCounter = 0;
};

/// The names one build computes from the project file.
struct KelvaneNames {
  std::string projectFolder;  ///< with its trailing "/"
  std::string base;           ///< the project file's base name in upper case
  std::string work;           ///< where the tools run and the temporary files lie
  std::string label;          ///< base with blanks as "_"
  std::string table, end, module, midiTable, segment;
};

/// Names of the project `projectFile`. False when the file name cannot be
/// taken apart.
bool KelvaneBuildNames(const std::string& projectFile, KelvaneNames* names);

/// What one build run writes with and keeps: the windows, the names, the
/// flags, and the outputs written so far (removed again when the run stops).
struct KelvaneRun {
  Builder& b;
  KelvaneNames n;
  KelvaneFlags f;
  BuildWindow* report = nullptr;
  std::string reportText;
  std::vector<std::string> written;  ///< outputs of this run, in the project and cmp folders

  explicit KelvaneRun(Builder& builder) : b(builder) {}
  /// Appends a line to the report after CR LF and repaints it.
  void Report(const std::string& line);
  /// "Error: unable to process sound 'label'!" in a "Build Error" box.
  void SoundError(int sound);
};

/// Writes `bytes` as the whole file `path`; false when it fails.
bool WriteWhole(const std::string& path, const std::string& bytes);
/// Writes an output of the run, or says it cannot be created.
bool WriteOutput(KelvaneRun& run, const std::string& path, const std::string& text);
/// Outputs of the run are removed again when it stops, so that none of
/// them looks complete; the project needs a build.
void RemoveWritten(KelvaneRun& run);
/// The checks of both builds before they write: some sound check-marked,
/// every one labelled, every sentence expanded in build mode. False after
/// the message.
bool CheckBuildSounds(Builder& b);
/// Deletes every ".qzb" file of `folder`, whatever the extension's case.
void DeleteQzbFiles(const std::string& folder);

/// Adds one line and CR LF to `out`.
void PutLine(std::string& out, const std::string& line);

/// The decoder kind named after "_USE_" in `line` sets its flags (and the
/// project's `UseQZL` / `UseQZW`).
void NoteDecoderGuard(KelvaneRun& run, const std::string& line);

/// Sound sources of the table module, appended to `out`; each shows its own
/// message on failure and leaves what it wrote.
void WriteSpeechSource(KelvaneRun& run, int sound, std::string& out, int32_t segment);
void WriteMidiSource(KelvaneRun& run, int sound, std::string& out);
void WriteVoiceOverSource(KelvaneRun& run, int sound, std::string& out);

/// The build's date and time, "YYYY-MM-DD HH:MM:SS" (SOURCE_DATE_EPOCH in
/// UTC when set), and a sound's source date in the same form.
std::string NowText();
std::string SourceDateText(const SoundEntry& s);
/// The sound index constants of every check-marked sound with their "#"
/// comments, as C defines (`header`) or assembler equates.
void SoundIndexLines(BuilderState& st, bool header, std::string& out);

/// Lines of a text without their line ends (LF or CR LF).
std::vector<std::string> SplitTextLines(const std::string& text);
/// Lines of a text file without their line ends; false when it cannot be read.
bool ReadTextLines(const std::string& path, std::vector<std::string>* lines);

/// One item of a sentence's table entry: a silence of `value` blocks, or
/// the sound of index `value`.
struct TableItem {
  bool silence;
  int64_t value;
};
/// The items of sentence `sound` expanded in build mode (nested sentences'
/// items in place).
std::vector<TableItem> SentenceTableItems(BuilderState& st, int sound);

/// The table entry "sen_label" of a sound; a sentence as its expansion in
/// build mode.
void WriteSentenceTable(KelvaneRun& run, int sound, std::string& out);
/// Bytes of that entry.
int32_t SentenceTableEntrySize(BuilderState& st, int sound);

/// The table module's text before its end: the module's own ".end", or the
/// instrument bank of MIDI sounds, follows it.
std::string TableModuleText(KelvaneRun& run);

/// The include files' texts of the linkable and of the binary build.
std::string LinkableIncText(KelvaneRun& run);
std::string LinkableHText(KelvaneRun& run);
std::string BinaryIncText(KelvaneRun& run);
std::string BinaryHText(KelvaneRun& run);

/// The data bytes of the ".db1" rows of a first-family source, as the
/// binary build takes them, with the decoder guard's flags set. Values from
/// -128 to 255 are the byte v mod 256; false on any other value.
bool Db1Bytes(KelvaneRun& run, const std::string& source, std::string* bytes);
/// The same for the source's lines.
bool Db1LineBytes(KelvaneRun& run, const std::vector<std::string>& lines, std::string* bytes);

/// Reads the ".db1" rows of `source`, writes their bytes as the per-sound
/// file of sound `sound` (its `CmpName` with ".qzb") and appends them to
/// `combined`. The number of bytes; -1 when the source or the file fails.
int64_t WriteQzbFiles(KelvaneRun& run, const std::string& source, int sound, std::string& combined);
/// The same for the source's lines.
int64_t WriteQzbFiles(KelvaneRun& run, const std::vector<std::string>& source, int sound, std::string& combined);

/// The instrument bank of the build's MIDI sounds through the bank tool;
/// its text in `bank`. False after its own message.
bool MakeInstrumentDatabase(KelvaneRun& run, std::string* bank);

/// The whole "Build" command of a first-family project.
void BuildKelvaneProject(Builder& b, BuildWindow* report);

/// The build options dialog's controls as the settings fill them
/// (`optBinary`, `optLinkable`, `cbxOther`, `txtAddress1`, "1"/"0" values...).
std::map<std::string, std::string> BuildOptionValues(const ProjectState& p, const std::string& base);
/// Which dependent controls are enabled for these option values.
std::map<std::string, bool> BuildOptionEnables(const std::map<std::string, std::string>& values);
/// The OK button's check of the two CONST-space addresses: the name of the
/// first bad box, else "" with valid texts put into their hexadecimal form.
std::string CheckBuildOptionAddresses(std::map<std::string, std::string>& values);
/// `frmOutputHelp`'s text.
std::string OutputHelpText();

}  // namespace builder
