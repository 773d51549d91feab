// What the pin, tone and token tools do with the module and with chirpmint,
// apart from their windows.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runner.h"

namespace zv {

class CVoiceModule;

/// "Pin IO<pin> - Value: <?|0|1>" for a level (below 0: not known).
std::string PinTitle(int pin, int value);
/// Puts pin 1..3 in mode 0..4 (output low, high; input hi-Z, strong and weak
/// pull-up) and gives the value to show: the mode for an output, the level
/// read for an input, -1 when that failed (reported by the module layer).
int ApplyPinMode(CVoiceModule& module, int pin, int mode);

/// Tone durations that travel in one argument byte without wrapping.
inline constexpr int kMinToneMs = 40, kMaxToneMs = 7679;
int LimitToneDuration(int ms);
/// The tone of a keypad character ('0'..'9', '*', '#', 'A'..'D'), else -1.
int ToneOf(char c);
/// Plays the tones of `number` in order, pausing 1000 ms at each ','; other
/// characters are dropped. The characters kept.
std::string ComposeNumber(CVoiceModule& module, std::string_view number, int durationMs,
                          const std::function<void(int ms)>& pause);

/// Delays and time-outs a token exchange can carry.
inline constexpr int kMaxTokenMs = 28090;

/// The token dialog's fields.
struct TokenFields {
  int index = 0;
  int delay = 0;
  int timeout = 0;
  int rejection = 1;  ///< 1..2
  bool longTokens = false;
  int Bits() const { return longTokens ? 8 : 4; }
  int MaxIndex() const { return longTokens ? 255 : 15; }
  /// Index, delay and time-out held to what can be sent.
  void Limit();
};

/// chirpmint beside the program for one token into "<root>_<index>.wav".
std::vector<std::string> TokenPlayArgs(const std::string& programFolder, const TokenFields& f, const std::string& root);
/// chirpmint for every token of the length, named after `path`.
std::vector<std::string> TokenGenerateArgs(const std::string& programFolder, const TokenFields& f,
                                           const std::string& path);

/// Makes the token's wave in a reserved temporary name, hands it to `play`
/// when chirpmint ran (whatever its exit code), and deletes it.
void PlayToken(const std::string& programFolder, const TokenFields& f, const ToolOwner& owner,
               const std::function<void(const std::string& wave)>& play);

/// Plays a wave through the sound device and returns when it has ended.
void PlayWaveAndWait(const std::string& path);

/// The folder and the file root of a chosen path, split at its last '/'.
void SplitTokenPath(const std::string& path, std::string* folder, std::string* root);
/// The question before generating the files of `path`.
std::string GenerateQuestion(const std::string& path, const TokenFields& f);

}  // namespace zv
