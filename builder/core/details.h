// Per-sound settings commands of the sound list: compression details,
// source properties, playback volume, and adding wave sounds with their
// settings and labels.
#pragma once

#include <cstdint>
#include <string>

namespace builder {

struct Builder;

void EditSoundDetails(Builder& b);
/// Results: 1 changed, 0 unchanged, -1 cancelled.
int EditSpeechDetails(Builder& b, int index, bool& prompt, int left);
int EditVoiceOverDetails(Builder& b, int index, bool& prompt, int left);

void ShowSoundProperties(Builder& b);

void EditSoundVolume(Builder& b);

/// The Add (false) and AddVoiceOver (true) commands.
void AddWaveFiles(Builder& b, bool voiceOver);
/// Checks one file and appends it; true when added.
bool AddWaveSound(Builder& b, const std::string& path, bool& settingsPrompt, bool& labelPrompt, bool several,
                  bool voiceOver);

/// The AddMidi command: the chosen MIDI files added until one is refused.
void AddMidiFiles(Builder& b);
/// Checks one MIDI file and appends it; true when added. `labelPrompt`
/// becomes false when the user labels the rest automatically, which the
/// label dialog offers when `forAll`.
bool AddMidiFile(Builder& b, const std::string& path, bool& labelPrompt, bool forAll);
/// Whether the file's header is one of a MIDI file the music tools take,
/// telling the user why not; `length` its size in bytes.
bool CheckMidiFile(Builder& b, const std::string& path, int32_t* length);

}  // namespace builder
