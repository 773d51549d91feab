// The null backend: one device "Bitbucket" each way that plays into nothing
// and records silence, in real time.
#include <cstring>

#include "paced.h"

namespace snd {
namespace {

// Plays and records against no hardware by handing both directions to the paced devices, with a
// sink that discards each buffer and a source that fills it with silence. An open first goes
// through Check, and on an error text *device is left untouched. Pacing is real time, so a buffer
// still takes as long as its frames would.
class NullBackend : public Backend {
 public:
  std::vector<DeviceInfo> OutputDevices() override { return {Info(true)}; }
  std::vector<DeviceInfo> InputDevices() override { return {Info(false)}; }

  Status OpenOutput(int devid, int rate, int channels, SampleFormat format, OutputListener *listener,
                    std::unique_ptr<OutputDevice> *device) override {
    if (Status st = Check(devid, rate, channels); !st.empty()) return st;
    *device = MakePacedOutput(true, rate, channels, format, listener,
                              [](const std::vector<uint8_t> &) { return Status(); }, counts_, 0);
    return "";
  }
  Status OpenInput(int devid, int rate, int channels, SampleFormat format, InputListener *listener,
                   std::unique_ptr<InputDevice> *device) override {
    if (Status st = Check(devid, rate, channels); !st.empty()) return st;
    // Silence: u-law's zero level is 0xFF.
    uint8_t zero = format == SampleFormat::Ulaw ? 0xFF : 0;
    *device = MakePacedInput(
        true, rate, channels, format, listener,
        [zero](std::vector<uint8_t> *bytes) { memset(bytes->data(), zero, bytes->size()); }, counts_, 0);
    return "";
  }
  std::unique_ptr<Mixer> OpenMixer(int) override { return nullptr; }

 private:
  static DeviceInfo Info(bool out) {
    DeviceInfo d;
    d.devid = 0;
    d.versionMajor = 1;
    d.name = "Bitbucket";
    d.channels = 2;
    d.formats = FormatNames(true);
    // Only playback lists volume support, since InputDevice has no volume methods.
    if (out) d.support = {"lrvolume", "volume"};
    return d;
  }
  static Status Check(int devid, int rate, int channels) {
    // -1 asks for the default device, which here is device 0 as well.
    if (devid != 0 && devid != -1) return "The specified device ID is out of range.";
    if (rate <= 0 || channels < 1 || channels > 4) return "unsupported wave format";
    return "";
  }
  // Shared with each opened device, which counts itself in and out, so the counts stay valid even
  // if a device outlives the backend.
  std::shared_ptr<OpenCounts> counts_ = std::make_shared<OpenCounts>();
};

}  // namespace

std::unique_ptr<Backend> MakeNullBackend() { return std::make_unique<NullBackend>(); }

}  // namespace snd
