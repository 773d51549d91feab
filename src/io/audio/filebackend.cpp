// The file backend: devices 0 and 1 each way. Playback is appended to
// <folder>/out<devid>.wav, which is a whole WAV file after every buffer;
// recordings read <folder>/in<devid>.wav (16-bit PCM, the channel count that
// is opened) and go on with silence after its end. Files in the folder make a
// device behave like harder hardware: "ulaw<devid>" refuses 16-bit PCM,
// "exclusive<devid>" allows one open at a time each way, "mixer<devid>" gives
// the input device a recording mixer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "audio/audio.h"
#include "g711.h"
#include "paced.h"

namespace snd {
namespace {

namespace fs = std::filesystem;

constexpr int kDevices = 2;

uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t Le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
void PutLe32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
void PutLe16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

/// The 44-byte header of the WAV files this backend writes.
void MakeHeader(uint8_t h[44], SampleFormat format, int channels, int rate, uint32_t dataBytes) {
  int bits = format == SampleFormat::Ulaw ? 8 : 16;
  memcpy(h, "RIFF", 4);
  PutLe32(h + 4, 36 + dataBytes);
  memcpy(h + 8, "WAVEfmt ", 8);
  PutLe32(h + 16, 16);
  PutLe16(h + 20, format == SampleFormat::Ulaw ? 7 : 1);
  PutLe16(h + 22, (uint16_t)channels);
  PutLe32(h + 24, (uint32_t)rate);
  PutLe32(h + 28, (uint32_t)rate * channels * bits / 8);
  PutLe16(h + 32, (uint16_t)(channels * bits / 8));
  PutLe16(h + 34, (uint16_t)bits);
  memcpy(h + 36, "data", 4);
  PutLe32(h + 40, dataBytes);
}

// An existing output file of the same format is appended to; anything else
// is replaced by an empty one.
Status StartOutFile(const fs::path &path, SampleFormat format, int channels, int rate) {
  uint8_t want[44], have[44];
  MakeHeader(want, format, channels, rate, 0);
  if (FILE *f = fopen(path.c_str(), "rb")) {
    bool same = fread(have, 1, 44, f) == 44 && memcmp(have, want, 4) == 0 && memcmp(have + 8, want + 8, 32) == 0;
    fclose(f);
    std::error_code ec;
    if (same && fs::file_size(path, ec) == 44 + (uint64_t)Le32(have + 40)) return "";
  }
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return "could not open \"" + path.string() + "\": " + strerror(errno);
  bool ok = fwrite(want, 1, 44, f) == 44;
  ok = fclose(f) == 0 && ok;
  return ok ? "" : "could not write \"" + path.string() + "\"";
}

Status AppendOutFile(const fs::path &path, const std::vector<uint8_t> &bytes) {
  FILE *f = fopen(path.c_str(), "r+b");
  if (!f) return "could not open \"" + path.string() + "\": " + strerror(errno);
  uint8_t h[44];
  bool ok = fread(h, 1, 44, f) == 44;
  uint64_t size = ok ? (uint64_t)Le32(h + 40) + bytes.size() : 0;
  if (ok && size + 36 > 0xFFFFFFFFu) {
    fclose(f);
    return "\"" + path.string() + "\" is full";
  }
  ok = ok && fseek(f, 0, SEEK_END) == 0 && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  PutLe32(h + 4, (uint32_t)(36 + size));
  PutLe32(h + 40, (uint32_t)size);
  ok = ok && fseek(f, 0, SEEK_SET) == 0 && fwrite(h, 1, 44, f) == 44;
  ok = fclose(f) == 0 && ok;
  return ok ? "" : "could not write \"" + path.string() + "\"";
}

/// The samples of an input file, read a block at a time.
struct InFile {
  int fd = -1;
  uint64_t offset = 0, size = 0, at = 0;
  ~InFile() {
    if (fd >= 0) close(fd);
  }
  // Fills bytes with 16-bit frames, silence past the end.
  void Read(uint8_t *out, size_t n) {
    size_t got = 0;
    if (at < size) {
      size_t want = (size_t)std::min<uint64_t>(n, size - at);
      ssize_t r = pread(fd, out, want, (off_t)(offset + at));
      got = r > 0 ? (size_t)r : 0;
      at += got;
    }
    memset(out + got, 0, n - got);
  }
};

Status OpenInFile(const fs::path &path, int channels, InFile *in) {
  std::string name = path.filename().string(), err;
  plat::audio::WaveInfo info;
  plat::audio::WaveStatus ws = plat::audio::ReadWaveInfo(path.string(), &info, &err);
  if (ws == plat::audio::WaveStatus::Unreadable) return "could not open \"" + path.string() + "\": " + err;
  if (ws != plat::audio::WaveStatus::Ok || info.formatTag != 1 || info.bits != 16)
    return name + " is not a 16-bit PCM WAV file";
  if (info.channels != channels)
    return name + " has " + std::to_string(info.channels) + " channels, not " + std::to_string(channels);
  in->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in->fd < 0) return "could not open \"" + path.string() + "\": " + strerror(errno);
  in->offset = info.dataOffset;
  in->size = info.dataBytes / (2 * channels) * (2 * channels);
  return "";
}

/// Mixer settings of one input device; they last as long as the backend.
struct MixerState {
  MixerLine dest;
  std::vector<MixerLine> sources;
  std::map<std::pair<int, int>, std::vector<long>> values;
};

MixerControl Control(MixerControl::Type type, const std::string &name, int channels, long max = 1,
                     std::vector<std::string> items = {}) {
  MixerControl c;
  c.type = type;
  c.shortName = c.name = name;
  c.maximum = max;
  c.channels = channels;
  c.items = std::move(items);
  return c;
}

// A sound card's usual recording mixer: a source selector on the
// destination line, two lines with controls, one without.
std::shared_ptr<MixerState> NewMixerState() {
  using T = MixerControl::Type;
  auto m = std::make_shared<MixerState>();
  m->dest = {"Rec", "Recording Control",
             {Control(T::Mux, "Recording Source", 1, 1, {"Mic", "Line In", "CD Audio"}),
              Control(T::Fader, "Recording Volume", 2, 100)}};
  m->sources = {{"Mic", "Mic",
                 {Control(T::Fader, "Mic Volume", 2, 100), Control(T::Mute, "Mic Mute", 1),
                  Control(T::OnOff, "Mic Boost", 1)}},
                {"Line", "Line In", {Control(T::Fader, "Line Volume", 2, 100), Control(T::Mute, "Line Mute", 1)}},
                {"CD", "CD Audio", {}}};
  m->values[{-1, 0}] = {1, 0, 0};
  m->values[{-1, 1}] = {50, 50};
  m->values[{0, 0}] = {50, 50};
  m->values[{0, 1}] = {0};
  m->values[{0, 2}] = {0};
  m->values[{1, 0}] = {50, 50};
  m->values[{1, 1}] = {0};
  return m;
}

class FileMixer : public Mixer {
 public:
  explicit FileMixer(std::shared_ptr<MixerState> s) : s_(std::move(s)) {}
  const MixerLine &Destination() const override { return s_->dest; }
  const std::vector<MixerLine> &Sources() const override { return s_->sources; }
  Status GetValues(int line, int control, std::vector<long> *values) override {
    auto it = s_->values.find({line, control});
    if (it == s_->values.end()) return "invalid mixer control";
    *values = it->second;
    return "";
  }
  Status SetValues(int line, int control, const std::vector<long> &values) override {
    auto it = s_->values.find({line, control});
    if (it == s_->values.end()) return "invalid mixer control";
    if (values.size() != it->second.size()) return "wrong number of mixer values";
    const MixerControl &c = line < 0 ? s_->dest.controls[control] : s_->sources[line].controls[control];
    for (size_t i = 0; i < values.size(); i++)
      it->second[i] = std::max(c.minimum, std::min(c.maximum, values[i]));
    return "";
  }

 private:
  std::shared_ptr<MixerState> s_;
};

class FileBackend : public Backend {
 public:
  FileBackend(fs::path folder, bool realtime) : folder_(std::move(folder)), realtime_(realtime) {}

  std::vector<DeviceInfo> OutputDevices() override { return Infos(true); }
  std::vector<DeviceInfo> InputDevices() override { return Infos(false); }

  Status OpenOutput(int devid, int rate, int channels, SampleFormat format, OutputListener *listener,
                    std::unique_ptr<OutputDevice> *device) override {
    if (Status st = Check(&devid, rate, channels, format, counts_->out); !st.empty()) return st;
    fs::path path = folder_ / ("out" + std::to_string(devid) + ".wav");
    if (Status st = StartOutFile(path, format, channels, rate); !st.empty()) return st;
    *device = MakePacedOutput(realtime_, rate, channels, format, listener,
                              [path](const std::vector<uint8_t> &b) { return AppendOutFile(path, b); }, counts_,
                              devid);
    return "";
  }
  Status OpenInput(int devid, int rate, int channels, SampleFormat format, InputListener *listener,
                   std::unique_ptr<InputDevice> *device) override {
    if (Status st = Check(&devid, rate, channels, format, counts_->in); !st.empty()) return st;
    auto in = std::make_shared<InFile>();
    if (Status st = OpenInFile(folder_ / ("in" + std::to_string(devid) + ".wav"), channels, in.get()); !st.empty())
      return st;
    Source source;
    if (format == SampleFormat::Ulaw) {
      source = [in](std::vector<uint8_t> *b) {
        std::vector<uint8_t> pcm(2 * b->size());
        in->Read(pcm.data(), pcm.size());
        for (size_t i = 0; i < b->size(); i++) (*b)[i] = G711_UlawEncode((int16_t)Le16(&pcm[2 * i]));
      };
    } else {
      source = [in](std::vector<uint8_t> *b) { in->Read(b->data(), b->size()); };
    }
    *device = MakePacedInput(realtime_, rate, channels, format, listener, std::move(source), counts_, devid);
    return "";
  }
  std::unique_ptr<Mixer> OpenMixer(int devid) override {
    if (devid == -1) devid = 0;
    if (!Knob("mixer", devid)) return nullptr;
    auto &state = mixers_[devid];
    if (!state) state = NewMixerState();
    return std::make_unique<FileMixer>(state);
  }

 private:
  bool Knob(const char *name, int devid) const {
    std::error_code ec;
    return fs::exists(folder_ / (name + std::to_string(devid)), ec);
  }
  std::vector<DeviceInfo> Infos(bool out) const {
    std::vector<DeviceInfo> list;
    for (int i = 0; i < kDevices; i++) {
      DeviceInfo d;
      d.devid = i;
      d.pid = i;
      d.versionMajor = 1;
      d.name = std::string(out ? "File output " : "File input ") + std::to_string(i);
      d.channels = 2;
      d.formats = FormatNames(!Knob("ulaw", i));
      if (out) d.support = {"lrvolume", "volume"};
      list.push_back(d);
    }
    return list;
  }
  Status Check(int *devid, int rate, int channels, SampleFormat format, std::map<int, int> &open) const {
    if (*devid == -1) *devid = 0;
    if (*devid < 0 || *devid >= kDevices) return "The specified device ID is out of range.";
    if (rate <= 0 || channels < 1 || channels > 4) return "unsupported wave format";
    if (format == SampleFormat::Pcm16 && Knob("ulaw", *devid)) return "unsupported wave format";
    if (open[*devid] > 0 && Knob("exclusive", *devid)) return kDeviceBusyText;
    return "";
  }

  fs::path folder_;
  bool realtime_;
  std::shared_ptr<OpenCounts> counts_ = std::make_shared<OpenCounts>();
  std::map<int, std::shared_ptr<MixerState>> mixers_;
};

}  // namespace

std::unique_ptr<Backend> MakeFileBackend(const std::string &folder, bool realtime) {
  return std::make_unique<FileBackend>(folder, realtime);
}

}  // namespace snd
