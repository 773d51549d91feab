// Per-sound settings commands of the sound list: compression details,
// source properties, playback volume, and adding wave sounds with their
// settings and labels.
#pragma once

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

}  // namespace builder
