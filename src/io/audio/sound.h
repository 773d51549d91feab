// The engine's sound-card layer: a backend gives playback and recording
// devices and their mixers. Backends run on the Tcl event loop of the thread
// that opened them (file handlers, timers) and call their listeners only from
// there, never from inside one of their own methods, so a listener may call
// back into the device.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace snd {

// The text a script looks for before it tries an open again.
inline constexpr const char *kDeviceBusyText = "The specified device is already in use.";

enum class SampleFormat { Pcm16 = 1, Ulaw = 2 };

struct DeviceInfo {
  int devid = 0;  // the number open takes; -1 is the default device
  int mid = 0;    // maker and product numbers (card and device)
  int pid = 0;
  int versionMajor = 0, versionMinor = 0;
  std::string name;
  int channels = 0;
  std::vector<std::string> formats;  // "1m08" … "4s16"
  std::vector<std::string> support;  // playback only: "volume", …
};

// Methods answer "" on success, else the error text the script sees.
using Status = std::string;

class OutputListener {
 public:
  virtual ~OutputListener() = default;
  // A queued buffer has been played, or dropped by Reset; ids in queue order.
  virtual void BufferDone(uint64_t id) = 0;
};

class InputListener {
 public:
  virtual ~InputListener() = default;
  // A buffer comes back, full, or partly filled after Stop or Reset.
  virtual void BufferFilled(uint64_t token, std::vector<uint8_t> bytes) = 0;
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;  // only destroyed when Idle()
  // Frames interleaved, in the format the device was opened with.
  virtual Status Write(std::vector<uint8_t> bytes, uint64_t id) = 0;
  virtual Status Pause() = 0;
  virtual Status Restart() = 0;
  virtual Status Reset() = 0;  // drop what is queued; each buffer still reported done
  // Left in the low 16 bits, right in the high 16 bits, 0xFFFF full level.
  virtual Status SetVolume(uint32_t volume) = 0;
  virtual Status GetVolume(uint32_t *volume) = 0;
  virtual bool Idle() const = 0;  // no buffer queued or unreported
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;  // only destroyed when Idle()
  virtual Status AddBuffer(size_t bytes, uint64_t token) = 0;
  virtual Status Start() = 0;
  virtual Status Stop() = 0;  // ends recording; buffers come back
  virtual Status Reset() = 0;
  virtual bool Idle() const = 0;  // no buffer held
};

// A recording mixer as lines and controls: the wave-input destination line
// and its source lines.
struct MixerControl {
  enum class Type { Fader, Boolean, OnOff, Mute, Mono, Loudness, StereoEnh, Button, Mixer, MultipleSelect, Mux, SingleSelect };
  Type type = Type::Fader;
  std::string shortName, name;
  long minimum = 0, maximum = 0;
  int channels = 1;                // values per item
  std::vector<std::string> items;  // list-type controls: the selectable items
};

struct MixerLine {
  std::string shortName, name;
  std::vector<MixerControl> controls;
};

class Mixer {
 public:
  virtual ~Mixer() = default;
  virtual const MixerLine &Destination() const = 0;
  virtual const std::vector<MixerLine> &Sources() const = 0;
  // line -1 is the destination line, else an index into Sources(). Values are
  // one per channel, or one per item for list-type controls.
  virtual Status GetValues(int line, int control, std::vector<long> *values) = 0;
  virtual Status SetValues(int line, int control, const std::vector<long> &values) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::vector<DeviceInfo> OutputDevices() = 0;
  virtual std::vector<DeviceInfo> InputDevices() = 0;
  virtual Status OpenOutput(int devid, int rate, int channels, SampleFormat format, OutputListener *listener,
                            std::unique_ptr<OutputDevice> *device) = 0;
  virtual Status OpenInput(int devid, int rate, int channels, SampleFormat format, InputListener *listener,
                           std::unique_ptr<InputDevice> *device) = 0;
  // Null when the input device has no mixer.
  virtual std::unique_ptr<Mixer> OpenMixer(int devid) = 0;
};

// Scales interleaved frames in place by a device volume as OutputDevice
// keeps it; even channels take the left level, odd ones the right. Channels
// at full level are left untouched, u-law bytes included.
void ApplyVolume(SampleFormat format, int channels, uint32_t volume, uint8_t *bytes, size_t size);

// The backend that the setting MARVISH_AUDIO names: "alsa" (default) or
// "alsa:<pcm>", "null", "file:<folder>" with ",realtime" for real-time pacing.
Status MakeBackend(const std::string &setting, std::unique_ptr<Backend> *backend);

// Each backend's own maker, for tests that want one directly.
std::unique_ptr<Backend> MakeAlsaBackend(const std::string &pcm);  // "" the default device
std::unique_ptr<Backend> MakeNullBackend();
std::unique_ptr<Backend> MakeFileBackend(const std::string &folder, bool realtime);

}  // namespace snd
