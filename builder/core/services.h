// Services of the builder's sound list and sound processing that the shell
// calls. Their own subsystems implement them; tests use the fakes.
#pragma once

#include <cstdint>
#include <string>

namespace builder {

class ListView;

/// The sound list: the main window's list of sounds and the commands on it.
/// Every operation works on the project state and the list's selection and
/// reports its own errors.
class SoundListServices {
 public:
  virtual ~SoundListServices() = default;
  /// Rebuilds the list from `Sounds`: one row per sound, then one empty row.
  virtual void FillSoundList() = 0;
  virtual void RefreshSoundRow(int sound) = 0;
  virtual void RefreshAllRows() = 0;
  /// True when `path` is a usable 16-bit mono WAV of 8000 Hz or more; fills
  /// whether it exists, its rate and its samples. Shows its own messages.
  virtual bool CheckWaveFormat(const std::string& path, bool* exists, int32_t* sampleRate,
                               int32_t* samples) = 0;
  virtual void AddWaveFiles(bool voiceOver) = 0;
  virtual bool AddSentenceSound(std::string& label, std::string& definition) = 0;
  virtual void AddSilenceSentences() = 0;
  virtual void CopySounds() = 0;
  virtual void CutSounds() = 0;
  virtual void PasteSounds() = 0;
  virtual void RemoveSounds() = 0;
  virtual void EditSoundDetails() = 0;
  virtual void EditSoundVolume() = 0;
  virtual void EditSoundLabel() = 0;
  virtual void SelectAllItems(ListView& list, bool selected) = 0;
  virtual void SortSoundsByLabel() = 0;
  virtual int CountSelectedItems(ListView& list) = 0;
  virtual int GetSelectedIndex(ListView& list) = 0;  ///< first selected row, 0 none
  virtual void MoveSelectedUp() = 0;
  virtual void MoveSelectedDown() = 0;
  virtual void PlaySelectedSounds() = 0;
  virtual void PlayCompressedSounds() = 0;
  virtual void PlaySoundOnBoard() = 0;
  virtual void CheckSelectedSounds() = 0;
  virtual void UncheckSelectedSounds() = 0;
  virtual void ShowSoundProperties() = 0;
  virtual void CopyWaveFiles() = 0;
};

/// Selection bits of `CompressSounds`.
enum CompressSelection : int {
  kCompressSelected = 1,
  kCompressOutOfDate = 2,
  kCompressTagged = 4,
  kCompressChecked = 8,
};

/// The sound processing: compression, statistics, MIDI sounds and
/// instruments, lip sync.
class SoundProcessingServices {
 public:
  virtual ~SoundProcessingServices() = default;
  /// Fills the compression form's method and option lists for the target.
  virtual void ListBoxSetup() = 0;
  virtual void CompressSounds(int& which) = 0;
  virtual void ShowStatsSelected() = 0;
  virtual void ShowStatsChecked() = 0;
  virtual void AddMidiFiles() = 0;
  virtual void EditInstruments() = 0;
  virtual void SetStandardInstruments() = 0;
  virtual void ShowLogFile() = 0;
  virtual void ShowEncodedFile() = 0;
  virtual void AutoSyncSounds() = 0;
  virtual void EditSyncData() = 0;
  virtual void DemoSyncData() = 0;
  virtual void DeleteSyncData() = 0;
  /// Re-creates the simulation wave of a compressed sound at its volume
  /// (the second argument is the volume the caller set); does nothing for a
  /// sound that is not compressed.
  virtual void ReSimulateSound(int /*sound*/, int /*volume*/) {}
};

/// The builds and downloads of both chip families. Each reports its own
/// errors and keeps the flags of the project record.
class BuildServices {
 public:
  virtual ~BuildServices() = default;
  virtual void BuildKelvaneProject() = 0;
  virtual void DownloadKelvaneProject() = 0;
  virtual void BuildOstrelProject() = 0;
  virtual void DownloadOstrelProject() = 0;
};

/// What only the main window itself can do for a command.
class WindowActions {
 public:
  virtual ~WindowActions() = default;
  virtual void ShowOptions() = 0;  ///< frmOptions, modal
  virtual void ShowAbout() = 0;    ///< frmAbout, modal
  virtual void OpenWebSite() = 0;  ///< the maker's web site in the desktop's browser
  virtual void RunHelp() = 0;      ///< the help file on its table of contents
  virtual void CloseMainWindow() = 0;  ///< the close request, then the close
};

}  // namespace builder
