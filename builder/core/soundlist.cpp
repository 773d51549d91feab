/*
 * Passes the list's commands on to free functions of the same names, handing each the Builder that
 * `b` points to. That pointer is dereferenced without a test, so it must be set before the first
 * command arrives. The two playback commands also need the device and the window.
 */
#include "soundlist.h"

#include "builder.h"
#include "details.h"
#include "listedit.h"
#include "sentences.h"
#include "serialport.h"
#include "soundlabels.h"

namespace builder {

// The `builder::` qualifier is required here and below: inside the class the plain name finds the
// member function first and hides the free one.
void SoundList::AddWaveFiles(bool voiceOver) { builder::AddWaveFiles(*b, voiceOver); }
bool SoundList::AddSentenceSound(std::string& label, std::string& definition) {
  return builder::AddSentenceSound(*b, label, definition);
}
void SoundList::AddSilenceSentences() { builder::AddSilenceSentences(*b); }
void SoundList::CopySounds() { builder::CopySounds(*b); }
void SoundList::CutSounds() { builder::CutSounds(*b); }
void SoundList::PasteSounds() { builder::PasteSounds(*b); }
void SoundList::RemoveSounds() { builder::RemoveSounds(*b); }
void SoundList::EditSoundDetails() { builder::EditSoundDetails(*b); }
void SoundList::EditSoundVolume() { builder::EditSoundVolume(*b); }
void SoundList::EditSoundLabel() { builder::EditSoundLabel(*b); }
void SoundList::SortSoundsByLabel() { builder::SortSoundsByLabel(*b); }
void SoundList::MoveSelectedUp() { builder::MoveSelectedUp(*b); }
void SoundList::MoveSelectedDown() { builder::MoveSelectedDown(*b); }
void SoundList::PlaySelectedSounds() {
  // Both pointers start as null, so until the program sets them this command does nothing.
  if (device && window) builder::PlaySelectedSounds(*b, *device, *window);
}
void SoundList::PlayCompressedSounds() {
  if (device && window) builder::PlayCompressedSounds(*b, *device, *window);
}
void SoundList::PlaySoundOnBoard() { builder::PlaySoundOnBoard(*b); }
void SoundList::CheckSelectedSounds() { builder::CheckSelectedSounds(*b); }
void SoundList::UncheckSelectedSounds() { builder::UncheckSelectedSounds(*b); }
void SoundList::ShowSoundProperties() { builder::ShowSoundProperties(*b); }
void SoundList::CopyWaveFiles() { builder::CopyWaveFiles(*b); }

}  // namespace builder
