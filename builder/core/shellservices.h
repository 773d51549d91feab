// The sound list, sound processing and builds as far as the shell needs
// them to show and check a project: the list's rows and selection, the
// source-wave check, the compression method lists and the library's
// standard instruments. The commands of those subsystems that are not
// built yet do nothing, and their tools stay disabled (`PendingTools`).
#pragma once

#include <set>
#include <string>

#include "services.h"

namespace builder {

struct Builder;

/// Tools whose commands are not built yet; the window keeps them disabled
/// whatever the refresh rules say.
const std::set<std::string>& PendingTools();

/// The fifth column of the list for sound `index`: size, bit rate or
/// duration by the checked View tool when the sound is compressed, else
/// "---------".
std::string EncodedColumnText(Builder& b, int index);

/// What the header of a wave file says.
struct WaveFormat {
  bool hasFormat = false;  ///< its "fmt " chunk was read
  bool readable = false;   ///< its "data" chunk was found too
  int channels = 0, bits = 0;
  int32_t rate = 0, samples = 0;
  uint32_t dataBytes = 0;  ///< the "data" chunk's length, at most what the file holds
};
/// Reads the "fmt " and "data" chunks of a RIFF WAVE file (chunks of odd
/// length are followed by their pad byte; a file written without it is read
/// too). False when the file is no such wave or ends before those chunks;
/// the samples are those the "data" chunk holds, at most what the file does.
bool ReadWaveFormat(const std::string& path, WaveFormat* format);

/// The rows, the selection and the wave check; `SoundList` (soundlist.h)
/// adds the commands.
class ShellSoundList : public SoundListServices {
 public:
  Builder* b = nullptr;
  void FillSoundList() override;
  void RefreshSoundRow(int sound) override;
  void RefreshAllRows() override;
  bool CheckWaveFormat(const std::string& path, bool* exists, int32_t* sampleRate, int32_t* samples) override;
  void AddWaveFiles(bool) override {}
  bool AddSentenceSound(std::string&, std::string&) override { return false; }
  void AddSilenceSentences() override {}
  void CopySounds() override {}
  void CutSounds() override {}
  void PasteSounds() override {}
  void RemoveSounds() override {}
  void EditSoundDetails() override {}
  void EditSoundVolume() override {}
  void EditSoundLabel() override {}
  void SelectAllItems(ListView& list, bool selected) override;
  void SortSoundsByLabel() override {}
  int CountSelectedItems(ListView& list) override;
  int GetSelectedIndex(ListView& list) override;
  void MoveSelectedUp() override {}
  void MoveSelectedDown() override {}
  void PlaySelectedSounds() override {}
  void PlayCompressedSounds() override {}
  void PlaySoundOnBoard() override {}
  void CheckSelectedSounds() override {}
  void UncheckSelectedSounds() override {}
  void ShowSoundProperties() override {}
  void CopyWaveFiles() override {}
};

class ShellProcessing : public SoundProcessingServices {
 public:
  Builder* b = nullptr;
  void ListBoxSetup() override;
  void CompressSounds(int& which) override;
  void ShowStatsSelected() override;
  void ShowStatsChecked() override;
  void AddMidiFiles() override;
  void EditInstruments() override;
  void SetStandardInstruments() override;
  void ShowLogFile() override;
  void ShowEncodedFile() override;
  void AutoSyncSounds() override;
  void EditSyncData() override;
  void DemoSyncData() override;
  void DeleteSyncData() override;
  void ReSimulateSound(int sound, int volume) override;
};

class BuildWindow;
class DownloadWindow;

class ShellBuilds : public BuildServices {
 public:
  Builder* b = nullptr;
  BuildWindow* buildWindow = nullptr;  ///< frmBuild; none: the build reports to nobody
  void BuildKelvaneProject() override;
  DownloadWindow* downloadWindow = nullptr;  ///< frmDownload; none: no download runs
  void DownloadKelvaneProject() override;
  void BuildOstrelProject() override;
  void DownloadOstrelProject() override;
};

}  // namespace builder
