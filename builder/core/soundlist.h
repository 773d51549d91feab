// The sound list of the builder with every command on it, over the shell's
// rows and selection helpers. The windows it needs beyond the `Ui` (the
// playback window and its device) are given by the program.
#pragma once

#include <string>

#include "playback.h"
#include "shellservices.h"

namespace builder {

class SoundList : public ShellSoundList {
 public:
  PlaybackDevice* device = nullptr;  ///< the playback window's player
  PlaybackWindow* window = nullptr;  ///< shows frmPlaying modally

  void AddWaveFiles(bool voiceOver) override;
  bool AddSentenceSound(std::string& label, std::string& definition) override;
  void AddSilenceSentences() override;
  void CopySounds() override;
  void CutSounds() override;
  void PasteSounds() override;
  void RemoveSounds() override;
  void EditSoundDetails() override;
  void EditSoundVolume() override;
  void EditSoundLabel() override;
  void SortSoundsByLabel() override;
  void MoveSelectedUp() override;
  void MoveSelectedDown() override;
  void PlaySelectedSounds() override;
  void PlayCompressedSounds() override;
  void PlaySoundOnBoard() override;
  void CheckSelectedSounds() override;
  void UncheckSelectedSounds() override;
  void ShowSoundProperties() override;
  void CopyWaveFiles() override;
};

}  // namespace builder
