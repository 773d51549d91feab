// Sound output: a wave file opened, played asynchronously, stopped and
// closed, with the end of each play reported on the thread that asks for it
// (the user-interface thread). The device behind it is chosen by the
// environment: ALSA for a sound card, a null device, or a file device that
// logs each play and keeps its samples, for tests without a sound card.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat::audio {

/// What the chunks of a RIFF WAVE file say. Offsets count from the start.
struct WaveInfo {
  bool hasFmt = false;   ///< a "fmt " chunk of at least 16 bytes was read
  bool hasData = false;  ///< a "data" chunk was found after it
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  uint64_t dataOffset = 0;
  uint32_t dataBytes = 0;  ///< the chunk's length, capped to the bytes present
};

/// How far the chunk walk got.
enum class WaveStatus {
  Ok,          ///< "fmt " and "data" found
  Unreadable,  ///< the file cannot be opened or read; `err` has the reason
  NotWave,     ///< no "RIFF" ... "WAVE" header
  NoFmt,       ///< the file ends before a "fmt " chunk
  ShortFmt,    ///< the "fmt " body is under 16 bytes
  NoData,      ///< the file ends after "fmt " without a "data" chunk
};

/// Walks the chunks of `path` from byte 12. A chunk of odd length is followed
/// by its pad byte; a file written without pad bytes is read too (the unpadded
/// offset is taken only when the padded one holds no chunk header).
WaveStatus ReadWaveInfo(const std::string& path, WaveInfo* info, std::string* err);

/// Variable that chooses the device: "alsa" (the default) or "alsa:<pcm>",
/// "null", "file:<folder>". ",realtime" after "null" or "file:<folder>"
/// makes a play take as long as the sound lasts; without it a play ends as
/// soon as its samples are taken.
inline constexpr const char* kAudioVar = "QUENLAR_AUDIO";

/// How a play ended.
struct PlayEnd {
  bool completed = false;  ///< every sample went to the device
  std::string error;       ///< why it failed, when it did
};

/// One wave player. Every call comes from one thread, the one that runs
/// `Dispatch`. After `Play` the end is reported exactly once through
/// `Dispatch`, also when the file could not be opened or the device failed,
/// except after `Stop` or `Close`: a stopped play reports nothing.
class Player {
 public:
  /// A player on the device `spec` names (see kAudioVar); an empty spec
  /// takes the variable, and "alsa" when it is unset.
  explicit Player(std::string spec = "");
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  /// Opens `path`: a 16-bit PCM wave of one or two channels at any rate.
  /// False with the reason when it is none; a later `Play` then reports a
  /// failed end. Closes what was open before.
  bool Open(const std::string& path, std::string* err);
  /// Starts playing the open file and returns at once.
  void Play(std::function<void(const PlayEnd&)> onEnd);
  /// Stops a play at once; its end is not reported.
  void Stop();
  /// Stops and forgets the file.
  void Close();

  /// Becomes readable when an end waits for `Dispatch` (for a socket
  /// notifier of the event loop); -1 when the system offers no such handle.
  int NotifyFd() const;
  /// Reports the ends that are due, on the calling thread; their number.
  int Dispatch();
  /// Waits up to `timeoutMs` for an end to be due, then dispatches.
  int WaitAndDispatch(int timeoutMs);

  /// The device spec in use ("alsa", "null", "file:/tmp/x,realtime").
  const std::string& Spec() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat::audio
