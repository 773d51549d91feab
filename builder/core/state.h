// The builder's project state: one project record, the sound list, the sound
// clipboard, the instrument list and the program-wide values that the shell,
// the sound list, the sound processing and the builds share on the
// user-interface thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace builder {

/// A local date and time to the second, as project files and source-file
/// time stamps carry it.
struct DateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  bool operator==(const DateTime&) const = default;
};

/// Modification time of `path` in local time; empty when the file is missing.
std::optional<DateTime> FileDateTime(const std::string& path);
/// The same, empty too when `path` is no ordinary file (a folder, a device).
std::optional<DateTime> RegularFileDateTime(const std::string& path);

/// Sound kinds of `SoundEntry::Type`.
enum SoundType : int16_t {
  kSpeechSound = 0,
  kSentenceSound = 1,
  kMidiSound = 2,
  kVoiceOverSound = 3,
};

/// One sound of a project. Default values are those of a record read from a
/// project file before its keys apply. Paths are full paths while the project
/// is open; only the project file holds them relative to the project folder.
struct SoundEntry {
  int32_t Handle = 0;
  int32_t Version = 0;
  int16_t Type = kSpeechSound;
  bool InUse = false;  ///< set while a sentence expansion visits the sound
  std::string SrcName;
  std::optional<DateTime> SrcDateTime;
  int32_t SrcSampleRate = 0;
  int32_t SrcSize = 0;  ///< 16-bit samples in the data chunk
  bool Checked = false;
  std::string LabelName;
  int16_t SubLabel = 0;
  bool CmpCurrent = false;
  std::string SimName;
  std::string CmpName;
  std::string SyncName;
  std::string LogName;
  float CmpSeconds = 0;
  int32_t CmpSize = 0;
  float CmpBPS = 0;
  std::string CmpType;
  int16_t CmpRate = 8000;
  int16_t Volume = 0;
  int16_t DynRangeCmp = 0;
  bool SilThresholding = false;
  bool Normalize = true;
  bool LTPEnable = false;  ///< read from older files only
  bool PostFilterEnable = false;
  int16_t Preemphasis = 0;
  int16_t Deemphasis = 0;
  std::string Comment;  ///< comment, or a sentence's definition; "\n" line breaks
  int32_t Marked = 0;   ///< work mark of single commands, not saved
};

/// One instrument (zone file) of a project.
struct InstrumentEntry {
  std::string Path;
  bool Checked = false;
  bool Standard = false;  ///< a chip library instrument: path stored unchanged
};

/// Records numbered from 1 to Count(), in list order. Appending adds at the
/// end; removing record k moves the ones after it one place up.
template <typename Record>
class RecordList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  bool Empty() const { return items_.empty(); }

  /// Record `i`, counted from 1; outside 1..Count() is a subscript error.
  Record& operator[](int i) { return items_.at(Index(i)); }
  const Record& operator[](int i) const { return items_.at(Index(i)); }

  void Append(Record r) { items_.push_back(std::move(r)); }
  void Insert(int i, Record r) { items_.insert(items_.begin() + InsertIndex(i), std::move(r)); }
  void Remove(int i) { items_.erase(items_.begin() + Index(i)); }
  void Swap(int i, int j) { std::swap(items_.at(Index(i)), items_.at(Index(j))); }
  void Clear() { items_.clear(); }

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  std::vector<Record>& Items() { return items_; }
  const std::vector<Record>& Items() const { return items_; }

 private:
  size_t Index(int i) const {
    if (i < 1 || i > Count()) throw std::out_of_range("Subscript out of range");
    return static_cast<size_t>(i - 1);
  }
  size_t InsertIndex(int i) const {
    if (i < 1 || i > Count() + 1) throw std::out_of_range("Subscript out of range");
    return static_cast<size_t>(i - 1);
  }
  std::vector<Record> items_;
};

/// Chip families of `ProjectState::Target`.
enum Family : int16_t { kKelvane = 0, kOstrel = 1 };

/// The project record.
struct ProjectState {
  int16_t Target = 0;
  std::string ProjectFile;  ///< empty while no project is open
  bool ProjectModified = false;
  bool BuildNeeded = true;
  bool Downloaded = false;
  std::string LastProject;
  bool BinaryOutput = false;
  bool SizePrefix = false;
  bool PointerTable = false;
  bool TopDown = false;
  std::string LinkAddressBottom;
  std::string LinkAddressTop;
  bool DeleteQZBFiles = false;
  std::string AddressSpace;
  bool DataRSEG = false;
  bool IncludeReserve = false;
  int32_t NumReserve = 0;
  bool IncludeTemplates = false;
  int32_t NumTemplates = 0;
  bool IncludeMessaging = false;
  int32_t AlignSize = 0;
  bool UseQZL = false;
  bool UseQZW = false;
  bool IncludeSync = false;
};

/// The segment or section that receives the sound data by default.
std::string DefaultAddressSpace(int16_t target);

/// Sets the build settings of the project record to the defaults of a new
/// project of `target` (an opened one starts from target 0). The file name,
/// the change flags, `Downloaded` and `LastProject` are left alone.
void ResetProjectSettings(ProjectState& project, int16_t target);

/// Number of entries of the recent-project list.
constexpr int kRecentFileCount = 5;

/// The whole state of one builder process.
struct BuilderState {
  ProjectState Project;
  RecordList<SoundEntry> Sounds;
  RecordList<SoundEntry> ClipboardSounds;  ///< survives New and Open
  RecordList<InstrumentEntry> Instruments;
  std::string Description;  ///< the project description; "\n" line breaks

  // Per-user settings held in memory.
  int16_t ComPort = 1;
  int32_t ComRate = 115200;
  std::string TechLibraryPath;
  std::string TechLibraryPathOstrel;
  std::string BoardName = "KEL4";  ///< the four characters the first family's loader sends
  std::string LastProjectFolder;
  std::string LastWavPath;
  std::string WavEditor;
  std::array<std::string, kRecentFileCount> RecentFiles;  ///< newest first; "" unused

  // Values set at start-up.
  std::string VersionTitle;
  std::string ProgramVersion;  ///< major.minor.revision, as new project headers show it
  std::string WindowsDir;
  std::string TextViewer;

  // Run-time values.
  int32_t NextHandle = 1;  ///< greater than every Handle in Sounds
  bool AbortRequested = false;
  int32_t CurrentSoundHandle = 0;  ///< -1 none, 0 before the first refresh
  int16_t TimeoutTicks = 0;
  bool CommandBusy = true;
  int32_t SentenceSampleRate = 0;  ///< rate of the sounds of the sentence being expanded, 0 unknown
};

/// Hands out `NextHandle` and raises it. False with "Overflow" in `err` when
/// no handle is left.
bool TakeNextHandle(BuilderState& state, int32_t* handle, std::string* err);

/// Sets `ProjectModified` and `BuildNeeded`, as every change of a project does.
void MarkProjectChanged(ProjectState& project);

/// Records `path` as the latest project: `LastProject`, `LastProjectFolder`
/// and the recent list (newest first, no path twice compared without regard
/// to case, at most five). The menu shows its entries from `RecentFiles`.
void UpdateRecentFiles(BuilderState& state, const std::string& path);

}  // namespace builder
