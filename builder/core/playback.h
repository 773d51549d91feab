// Playing sounds on this machine: the playback window's state machine over
// a wave-playing device, and the Play and PlayCompressed commands. The
// window runs `Tick` every 100 ms and passes the device's end of play to
// `OnDeviceEnd`; it hides when `Hidden` turns true.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace plat::audio {
class Player;
}

namespace builder {

struct Builder;

/// A device that plays one wave file at a time and reports its end.
class PlaybackDevice {
 public:
  virtual ~PlaybackDevice() = default;
  /// Opens and starts `path`; `onEnd` comes later, also when the file could
  /// not be played, never after `StopPlaying`.
  virtual void Playfile(const std::string& path, std::function<void()> onEnd) = 0;
  virtual void StopPlaying() = 0;  ///< stop, then close
  virtual void Close() = 0;
};

/// The device over the sound output layer. Its ends are reported when the
/// window's event loop calls `Player().Dispatch()`.
class PlayerDevice : public PlaybackDevice {
 public:
  PlayerDevice();
  ~PlayerDevice() override;
  void Playfile(const std::string& path, std::function<void()> onEnd) override;
  void StopPlaying() override;
  void Close() override;
  plat::audio::Player& Player() { return *player_; }

 private:
  std::unique_ptr<plat::audio::Player> player_;
};

/// `frmPlaying`: the walk over the selected sounds.
class PlaybackSession {
 public:
  /// `compressed`: simulation waves instead of source waves.
  PlaybackSession(Builder& b, PlaybackDevice& device, bool compressed);
  ~PlaybackSession();

  void Tick();         ///< Timer1
  void OnDeviceEnd();  ///< the device's end of play
  void Next();         ///< cmdNext
  void Cancel();       ///< cmdCancel

  /// "Play", "Wait", "PlayCompressed", "WaitCompressed" or "Idle".
  const std::string& State() const { return state_; }
  const std::string& Caption() const { return caption_; }
  const std::string& Label() const { return label_; }
  bool Hidden() const { return hidden_; }
  int PlayIndex() const { return playIndex_; }

 private:
  void StartFile(const std::string& path, const std::string& label);
  Builder& b_;
  PlaybackDevice& device_;
  std::string state_, caption_, label_ = "Playing";
  int playIndex_ = 1;
  bool hidden_ = false;
  bool inTick_ = false;  ///< a tick showing a message holds back the next
  uint64_t started_ = 0;  ///< files started; an end of an older one is stale
};

/// How the playback window is shown: modally until the session hides.
class PlaybackWindow {
 public:
  virtual ~PlaybackWindow() = default;
  virtual void ShowPlaying(PlaybackSession& session) = 0;
};

void PlaySelectedSounds(Builder& b, PlaybackDevice& device, PlaybackWindow& window);
void PlayCompressedSounds(Builder& b, PlaybackDevice& device, PlaybackWindow& window);

}  // namespace builder
