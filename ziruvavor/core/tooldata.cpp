/*
 * Turns the choices made in the pin, tone and token tools into module calls, chirpmint command
 * lines and texts to show. Pins and tones go straight to the voice module. A token is made as a
 * wave file by chirpmint, handed to a play callback and then deleted. The functions keep no state
 * between calls, and those that run a tool or play a wave return only when it is done.
 */
#include "tooldata.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "audio/audio.h"
#include "module.h"
#include "savefile.h"

namespace zv {

// A negative value shows as '?', 0 as '0' and anything else as '1', so pin 2 with -1 reads "Pin
// IO2 - Value: ?".
std::string PinTitle(int pin, int value) {
  char text[40];
  snprintf(text, sizeof text, "Pin IO%d - Value: %c", pin, value < 0 ? '?' : value == 0 ? '0' : '1');
  return text;
}

int ApplyPinMode(CVoiceModule& module, int pin, int mode) {
  if (mode < 0) return -1;
  // Modes 0 and 1 drive the pin low and high, so the mode is itself the level to show and nothing
  // is read back.
  if (mode <= 1) {
    module.SetPinMode(pin, mode);
    return mode;
  }
  int level = -1;
  if (!module.QueryInputPin(pin, mode, &level)) return -1;
  return level;
}

int LimitToneDuration(int ms) { return std::clamp(ms, kMinToneMs, kMaxToneMs); }

int ToneOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c == '*') return 10;
  if (c == '#') return 11;
  if (c >= 'A' && c <= 'D') return 12 + (c - 'A');
  return -1;
}

// Works through the text once. "5,x#" plays tone 5, pauses, skips the x, plays tone 11 and returns
// "5,#". The duration is passed on as given; LimitToneDuration is a separate step for the caller.
std::string ComposeNumber(CVoiceModule& module, std::string_view number, int durationMs,
                          const std::function<void(int ms)>& pause) {
  std::string kept;
  for (char c : number) {
    if (int tone = ToneOf(c); tone >= 0) {
      kept += c;
      // A failing tone does not stop the others; the layer reports it.
      module.PlayTone(tone, durationMs);
      std::this_thread::yield();
    } else if (c == ',') {
      kept += c;
      pause(1000);
    }
  }
  return kept;
}

void TokenFields::Limit() {
  // The upper limit depends on longTokens, so that must be set first: index 200 stays with long
  // tokens but becomes 15 with short ones.
  index = std::clamp(index, 0, MaxIndex());
  delay = std::clamp(delay, 0, kMaxTokenMs);
  timeout = std::clamp(timeout, 0, kMaxTokenMs);
  rejection = std::clamp(rejection, 1, 2);
}

std::vector<std::string> TokenPlayArgs(const std::string& programFolder, const TokenFields& f, const std::string& root) {
  // The index is given twice, as the first and last token of the range, so just one file is made.
  return {programFolder + "/chirpmint", std::to_string(f.Bits()), std::to_string(f.index), std::to_string(f.index),
          root, "-u", "6", "-d", "6", "-a", "3"};
}

std::vector<std::string> TokenGenerateArgs(const std::string& programFolder, const TokenFields& f,
                                           const std::string& path) {
  return {programFolder + "/chirpmint", std::to_string(f.Bits()), "0", std::to_string(f.MaxIndex()), path,
          "-u", "6", "-d", "6", "-a", "6"};
}

void PlayToken(const std::string& programFolder, const TokenFields& f, const ToolOwner& owner,
               const std::function<void(const std::string& wave)>& play) {
  std::string reserved;
  if (!ReserveTempFile("tok", &reserved)) return;
  // The root is the reserved name less its last four characters. For index 7 the wave is then the
  // root plus "_007.wav", which must match the name chirpmint builds from the same root.
  std::string root = reserved.substr(0, reserved.size() - 4);
  char suffix[16];
  snprintf(suffix, sizeof suffix, "_%03d.wav", f.index);
  std::string wave = root + suffix;
  std::error_code e;
  // The wave's own name is then ours, and a file of that name is never taken over.
  bool named = link(reserved.c_str(), wave.c_str()) == 0;
  // The reserved name has done its work once the link is tried, so it goes whether or not the link
  // succeeded.
  std::filesystem::remove(reserved, e);
  if (!named) return;
  // The wave is deleted as soon as play returns, so play must finish with the file before then and
  // not merely start it.
  if (RunToolAndWait(TokenPlayArgs(programFolder, f, root), programFolder, owner).ran) play(wave);
  std::filesystem::remove(wave, e);
}

void PlayWaveAndWait(const std::string& path) {
  plat::audio::Player player;
  std::string err;
  if (!player.Open(path, &err)) return;
  // The callback holds a reference to this local, so the function must not return before the end
  // is reported.
  bool ended = false;
  player.Play([&](const plat::audio::PlayEnd&) { ended = true; });
  while (!ended) player.WaitAndDispatch(100);
}

// The '/' itself goes to neither part: "/w/tok" gives "/w" and "tok". Without a '/' the folder is
// empty and the whole path is the root.
void SplitTokenPath(const std::string& path, std::string* folder, std::string* root) {
  size_t slash = path.rfind('/');
  *folder = slash == std::string::npos ? "" : path.substr(0, slash);
  *root = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Names the first and last file that TokenGenerateArgs would ask for. With long tokens and
// "/w/tok" they are tok_000.wav and tok_255.wav in "/w".
std::string GenerateQuestion(const std::string& path, const TokenFields& f) {
  std::string folder, root;
  SplitTokenPath(path, &folder, &root);
  char last[16];
  snprintf(last, sizeof last, "_%03d.wav", f.MaxIndex());
  return "The generated files will be saved in the folder:\r\n    \"" + folder +
         "\"\r\nwith file names in the range:\r\n    \"" + root + "_000.wav\"    to    \"" + root + last +
         "\"\r\n\r\nDo you want to proceed?";
}

}  // namespace zv
