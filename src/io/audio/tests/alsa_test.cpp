// The ALSA backend without a sound card: the library's null PCM, its file
// plugin (samples written to a file, recorded from a file) and a PCM type of
// our own that is always busy, all set up in a configuration of the test that
// replaces the machine's.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <tcl.h>

#include <functional>
#include <string>
#include <vector>

#include "alsa.h"
#include "alsa_mixer.h"
#include "alsaconf.h"
#include "g711.h"
#include "harness.h"
#include "sound.h"

namespace {

struct Outputs : snd::OutputListener {
  std::vector<uint64_t> done;
  void BufferDone(uint64_t id) override { done.push_back(id); }
};

struct Inputs : snd::InputListener {
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> filled;
  void BufferFilled(uint64_t token, std::vector<uint8_t> bytes) override {
    filled.emplace_back(token, std::move(bytes));
  }
};

// Runs the event loop until `done` holds; the timeout only bounds the loop.
bool RunUntil(const std::function<bool()> &done, int timeoutMs = 20000) {
  bool expired = false;
  Tcl_TimerToken t = Tcl_CreateTimerHandler(
      timeoutMs, [](ClientData d) { *static_cast<bool *>(d) = true; }, &expired);
  while (!done() && !expired) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  Tcl_DeleteTimerHandler(t);
  return done();
}

// Lets the loop run for a while, for checks that something does not happen.
void RunFor(int ms) {
  bool expired = false;
  Tcl_CreateTimerHandler(ms, [](ClientData d) { *static_cast<bool *>(d) = true; }, &expired);
  while (!expired) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

std::vector<uint8_t> Pcm(const std::vector<int16_t> &samples) {
  std::vector<uint8_t> b;
  for (int16_t s : samples) {
    b.push_back(static_cast<uint8_t>(s & 0xFF));
    b.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return b;
}

std::vector<int16_t> Ramp(size_t n, int from, int step) {
  std::vector<int16_t> v;
  for (size_t i = 0; i < n; ++i) v.push_back(static_cast<int16_t>(from + step * static_cast<int>(i)));
  return v;
}

// Asks the clock device of the test PCM library (-1 when none is open).
template <typename T>
T AskClock(const char *what) {
  void *lib = dlopen(TEST_PCM_LIB, RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return -1;
  auto ask = reinterpret_cast<T (*)()>(dlsym(lib, what));
  T n = ask ? ask() : -1;
  dlclose(lib);
  return n;
}
long ControlValue(const char *name, int channel) {
  void *lib = dlopen(TEST_PCM_LIB, RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return -1;
  auto value = reinterpret_cast<long (*)(const char *, int)>(dlsym(lib, "engctl_value"));
  long v = value ? value(name, channel) : -1;
  dlclose(lib);
  return v;
}
long long ClockPlayed() { return AskClock<long long>("engclock_played"); }
int ClockXruns() { return AskClock<int>("engclock_xruns"); }

/// Notes, at each report, how far the device had played by then.
struct Timed : snd::OutputListener {
  std::vector<uint64_t> done;
  std::vector<long long> playedAt;
  void BufferDone(uint64_t id) override {
    done.push_back(id);
    playedAt.push_back(ClockPlayed());
  }
};

class AlsaBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    Tcl_FindExecutable(nullptr);
    const std::string d = dir_.path().string();
    th::UseOwnAlsaConfig(dir_.path(), "pcm_type.engbusy { lib \"" TEST_PCM_LIB "\" }\n"
                                      "pcm_type.engclock { lib \"" TEST_PCM_LIB "\" }\n"
                                      "ctl_type.engctl { lib \"" TEST_PCM_LIB "\" }\n"
                                      "ctl.engctl { type engctl }\n"
                                      "pcm.engbusy { type engbusy }\n"
                                      "pcm.engclock { type engclock }\n"
                                      "pcm.engclocknp { type engclock pause false }\n"
                                      "pcm.engsink { type null hint { show on description \"Test sink\" } }\n"
                                      "pcm.engcap { type file slave.pcm null file \"/dev/null\" infile \"" +
                                          d + "/in.raw\" format raw }\n");
    // The library keeps the configuration it read; make it read ours.
    snd_config_update_free_global();
  }
  void TearDown() override {
    unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
  }
  std::string FilePcm(const std::string &name) const {
    return "file:FILE=" + (dir_ / name).string() + ",FORMAT=raw";
  }

  th::TempDir dir_;
};

TEST_F(AlsaBackend, NullDevicePlaysBuffersInOrderFromTheEventLoop) {
  auto backend = snd::MakeAlsaBackend("null");
  Outputs heard;
  std::unique_ptr<snd::OutputDevice> out;
  ASSERT_EQ(backend->OpenOutput(-1, 16000, 1, snd::SampleFormat::Pcm16, &heard, &out), "");
  for (uint64_t id = 1; id <= 5; ++id) ASSERT_EQ(out->Write(Pcm(Ramp(4000 * id, 0, 1)), id), "");
  EXPECT_TRUE(heard.done.empty()) << "reported inside Write";
  EXPECT_FALSE(out->Idle());
  ASSERT_TRUE(RunUntil([&] { return heard.done.size() == 5; }));
  EXPECT_EQ(heard.done, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(out->Idle());

  // A second round on the same device, after the stream has run dry.
  ASSERT_EQ(out->Write(Pcm(Ramp(100, 0, 1)), 6), "");
  ASSERT_TRUE(RunUntil([&] { return heard.done.size() == 6; }));
  EXPECT_EQ(heard.done.back(), 6u);

  uint32_t v = 0;
  EXPECT_EQ(out->GetVolume(&v), "");
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_EQ(out->SetVolume(0x12345678), "");
  EXPECT_EQ(out->GetVolume(&v), "");
  EXPECT_EQ(v, 0x12345678u);

  EXPECT_NE(out->Write(std::vector<uint8_t>(3), 7), "") << "half a frame";
  EXPECT_TRUE(out->Idle());
}

TEST_F(AlsaBackend, PauseHoldsBuffersAndResetReportsThemAll) {
  auto backend = snd::MakeAlsaBackend("null");
  Outputs heard;
  std::unique_ptr<snd::OutputDevice> out;
  ASSERT_EQ(backend->OpenOutput(-1, 8000, 2, snd::SampleFormat::Pcm16, &heard, &out), "");
  ASSERT_EQ(out->Pause(), "");
  ASSERT_EQ(out->Write(Pcm(Ramp(1600, 0, 3)), 1), "");
  ASSERT_EQ(out->Write(Pcm(Ramp(1600, 5, 3)), 2), "");
  RunFor(200);
  EXPECT_TRUE(heard.done.empty()) << "played while paused";
  ASSERT_EQ(out->Restart(), "");
  ASSERT_TRUE(RunUntil([&] { return heard.done.size() == 2; }));
  EXPECT_EQ(heard.done, (std::vector<uint64_t>{1, 2}));

  // The null device plays at once: a buffer written before the pause has
  // been played and is reported during it.
  ASSERT_EQ(out->Write(Pcm(Ramp(800, 0, 1)), 3), "");
  ASSERT_EQ(out->Pause(), "");
  ASSERT_TRUE(RunUntil([&] { return heard.done.size() == 3; }));
  for (uint64_t id = 4; id <= 6; ++id) ASSERT_EQ(out->Write(Pcm(Ramp(800, 0, 1)), id), "");
  ASSERT_EQ(out->Reset(), "");
  EXPECT_EQ(heard.done.size(), 3u) << "reported inside Reset";
  EXPECT_FALSE(out->Idle());
  ASSERT_TRUE(RunUntil([&] { return out->Idle(); }));
  EXPECT_EQ(heard.done, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));

  // Still paused after the reset, until restarted.
  ASSERT_EQ(out->Write(Pcm(Ramp(800, 0, 1)), 7), "");
  RunFor(100);
  EXPECT_EQ(heard.done.size(), 6u);
  ASSERT_EQ(out->Restart(), "");
  ASSERT_TRUE(RunUntil([&] { return out->Idle(); }));
  EXPECT_EQ(heard.done.back(), 7u);
}

// On a device that plays in real time, a buffer is reported once the device
// has played it, in order; a stream that runs dry starts again; a pause
// stops the device (by the device's own pause, or held in software).
TEST_F(AlsaBackend, PacedDeviceReportsBuffersAsTheyArePlayed) {
  for (const char *pcm : {"engclock", "engclocknp"}) {
    SCOPED_TRACE(pcm);
    auto backend = snd::MakeAlsaBackend(pcm);
    Timed heard;
    std::vector<long long> ends;  // where each buffer ends in the stream
    std::unique_ptr<snd::OutputDevice> out;
    ASSERT_EQ(backend->OpenOutput(-1, 8000, 1, snd::SampleFormat::Pcm16, &heard, &out), "");
    auto write = [&](size_t frames) {
      ends.push_back((ends.empty() ? 0 : ends.back()) + static_cast<long long>(frames));
      return out->Write(Pcm(Ramp(frames, 0, 1)), ends.size());
    };
    for (size_t frames : {400, 1200, 800}) ASSERT_EQ(write(frames), "");  // 50, 150, 100 ms
    ASSERT_TRUE(RunUntil([&] { return out->Idle(); }));
    ASSERT_EQ(heard.done, (std::vector<uint64_t>{1, 2, 3}));

    // The device has run dry meanwhile; the next buffer plays all the same.
    RunFor(50);
    ASSERT_EQ(write(400), "");
    ASSERT_TRUE(RunUntil([&] { return out->Idle(); }));

    // Paused after the first of two buffers.
    ASSERT_EQ(write(400), "");
    ASSERT_EQ(write(1200), "");
    ASSERT_TRUE(RunUntil([&] { return heard.done.size() == 5; }));
    ASSERT_EQ(out->Pause(), "");
    const long long held = ClockPlayed();
    RunFor(250);
    EXPECT_EQ(heard.done.size(), 5u) << "played on while paused";
    EXPECT_EQ(ClockPlayed(), held);
    ASSERT_EQ(out->Restart(), "");
    ASSERT_TRUE(RunUntil([&] { return out->Idle(); }));

    ASSERT_EQ(heard.done, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
    // No report before the device has played the buffer (what a software
    // hold dropped is played again, so the count still reaches the end).
    for (size_t i = 0; i < ends.size(); ++i) EXPECT_GE(heard.playedAt[i], ends[i]) << i;
  }
}

// What reaches the device is exactly what was written, the volume applied
// per channel (left low word, right high word) to 16-bit and u-law samples.
TEST_F(AlsaBackend, FilePluginReceivesTheSamplesWithVolumeApplied) {
  struct Case {
    snd::SampleFormat format;
    int channels;
    uint32_t volume;
  };
  const Case cases[] = {
      {snd::SampleFormat::Pcm16, 1, 0xFFFFFFFF}, {snd::SampleFormat::Pcm16, 2, 0xFFFFFFFF},
      {snd::SampleFormat::Pcm16, 2, 0x40007FFF}, {snd::SampleFormat::Pcm16, 1, 0x00001000},
      {snd::SampleFormat::Ulaw, 1, 0xFFFFFFFF},  {snd::SampleFormat::Ulaw, 2, 0x2000C000},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(n);
    const std::string file = "out" + std::to_string(n++) + ".raw";
    auto backend = snd::MakeAlsaBackend(FilePcm(file));
    Outputs heard;
    std::vector<uint8_t> first, second;
    if (c.format == snd::SampleFormat::Pcm16) {
      first = Pcm(Ramp(3000 * static_cast<size_t>(c.channels), -30000, 20));
      second = Pcm(Ramp(2000 * static_cast<size_t>(c.channels), 32000, -31));
    } else {
      for (int i = 0; i < 3000 * c.channels; ++i) first.push_back(static_cast<uint8_t>(i * 7));
      for (int i = 0; i < 1000 * c.channels; ++i) second.push_back(static_cast<uint8_t>(255 - i));
    }
    {
      std::unique_ptr<snd::OutputDevice> out;
      ASSERT_EQ(backend->OpenOutput(-1, 16000, c.channels, c.format, &heard, &out), "");
      ASSERT_EQ(out->Write(first, 1), "");
      ASSERT_TRUE(RunUntil([&] { return heard.done.size() == 1; }));
      ASSERT_EQ(out->SetVolume(c.volume), "");
      ASSERT_EQ(out->Write(second, 2), "");
      ASSERT_TRUE(RunUntil([&] { return out->Idle(); }));
    }
    // Independent of the backend's own scaling: decode, scale, encode here.
    std::vector<uint8_t> expected = first;
    const int32_t gains[2] = {static_cast<int32_t>(c.volume & 0xFFFF), static_cast<int32_t>(c.volume >> 16)};
    const size_t width = c.format == snd::SampleFormat::Pcm16 ? 2 : 1;
    for (size_t i = 0; i < second.size() / width; ++i) {
      const int32_t g = gains[c.channels == 1 ? 0 : i % 2];
      if (width == 2) {
        int32_t s = static_cast<int16_t>(second[2 * i] | (second[2 * i + 1] << 8));
        if (g != 0xFFFF) s = s * g / 65535;
        expected.push_back(static_cast<uint8_t>(s & 0xFF));
        expected.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
      } else {
        expected.push_back(g == 0xFFFF ? second[i] : G711_UlawEncode(G711_UlawDecode(second[i]) * g / 65535));
      }
    }
    const std::string got = dir_.Read(file);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reinterpret_cast<const uint8_t *>(got.data())));
  }
}

// Recording from the file plugin's input file: buffers fill in the order
// added, each handed back full; Stop hands back the rest, partly filled.
TEST_F(AlsaBackend, RecordingDeliversTheInputFileInBuffers) {
  const std::vector<uint8_t> samples = Pcm(Ramp(6000, -3000, 1));
  dir_.Write("in.raw", std::string(samples.begin(), samples.end()));
  auto backend = snd::MakeAlsaBackend("engcap");
  Inputs recorded;
  std::unique_ptr<snd::InputDevice> in;
  ASSERT_EQ(backend->OpenInput(-1, 16000, 2, snd::SampleFormat::Pcm16, &recorded, &in), "");
  EXPECT_NE(in->AddBuffer(3, 99), "") << "smaller than a frame";
  const size_t sizes[] = {4000, 1000, 3002};  // the last one is 750 frames and a half
  for (uint64_t t = 0; t < 3; ++t) ASSERT_EQ(in->AddBuffer(sizes[t], t + 1), "");
  ASSERT_EQ(in->Start(), "");
  EXPECT_TRUE(recorded.filled.empty());
  ASSERT_TRUE(RunUntil([&] { return recorded.filled.size() == 3; }));
  size_t at = 0;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(recorded.filled[i].first, i + 1);
    const size_t size = sizes[i] / 4 * 4;
    ASSERT_EQ(recorded.filled[i].second.size(), size);
    EXPECT_TRUE(std::equal(samples.begin() + static_cast<long>(at), samples.begin() + static_cast<long>(at + size),
                           recorded.filled[i].second.begin()))
        << i;
    at += size;
  }
  EXPECT_TRUE(in->Idle());

  ASSERT_EQ(in->AddBuffer(100000, 4), "");
  ASSERT_EQ(in->AddBuffer(400, 5), "");
  Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT);  // one read: less than the whole buffer
  ASSERT_EQ(in->Stop(), "");
  EXPECT_EQ(recorded.filled.size(), 3u) << "handed back inside Stop";
  ASSERT_TRUE(RunUntil([&] { return in->Idle(); }));
  ASSERT_EQ(recorded.filled.size(), 5u);
  EXPECT_EQ(recorded.filled[3].first, 4u);
  const std::vector<uint8_t> &part = recorded.filled[3].second;
  EXPECT_GT(part.size(), 0u);
  EXPECT_LT(part.size(), 100000u);
  EXPECT_EQ(part.size() % 4, 0u);
  const size_t rest = std::min(part.size(), samples.size() - at);
  EXPECT_TRUE(std::equal(part.begin(), part.begin() + static_cast<long>(rest), samples.begin() + static_cast<long>(at)));
  EXPECT_EQ(recorded.filled[4].first, 5u);
  EXPECT_TRUE(recorded.filled[4].second.empty());

  // Recording again after a stop.
  ASSERT_EQ(in->AddBuffer(40, 6), "");
  ASSERT_EQ(in->Start(), "");
  ASSERT_TRUE(RunUntil([&] { return in->Idle(); }));
  EXPECT_EQ(recorded.filled.back().first, 6u);
  EXPECT_EQ(recorded.filled.back().second.size(), 40u);
  ASSERT_EQ(in->Reset(), "");
}

// A card that records in real time: samples arrive in order without a gap
// inside a buffer, a stop hands back what the buffer holds, and recording
// goes on after the card overran while no buffer was there.
TEST_F(AlsaBackend, PacedRecordingSurvivesAnOverrun) {
  auto backend = snd::MakeAlsaBackend("engclock");
  Inputs recorded;
  std::unique_ptr<snd::InputDevice> in;
  ASSERT_EQ(backend->OpenInput(-1, 8000, 2, snd::SampleFormat::Pcm16, &recorded, &in), "");
  auto consecutive = [](const std::vector<uint8_t> &b) {
    for (size_t i = 4; i + 4 <= b.size(); i += 4) {
      const int prev = b[i - 4] | (b[i - 3] << 8), cur = b[i] | (b[i + 1] << 8), right = b[i + 2] | (b[i + 3] << 8);
      if (cur != ((prev + 1) & 0x7FFF) || right != cur) return false;
    }
    return true;
  };
  for (uint64_t t = 1; t <= 3; ++t) ASSERT_EQ(in->AddBuffer(800 * 4, t), "");  // 100 ms each
  ASSERT_EQ(in->Start(), "");
  ASSERT_TRUE(RunUntil([&] { return in->Idle(); }));
  ASSERT_EQ(recorded.filled.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(recorded.filled[i].first, i + 1);
    EXPECT_EQ(recorded.filled[i].second.size(), 3200u);
    EXPECT_TRUE(consecutive(recorded.filled[i].second)) << i;
  }
  EXPECT_EQ(ClockXruns(), 0);

  RunFor(500);  // more than the card's buffer holds, with no buffer to fill
  ASSERT_EQ(in->AddBuffer(800 * 4, 4), "");
  ASSERT_EQ(in->AddBuffer(80000 * 4, 5), "");  // ten seconds: cut short by the stop
  ASSERT_TRUE(RunUntil([&] { return recorded.filled.size() == 4; }));
  EXPECT_GE(ClockXruns(), 1);
  EXPECT_EQ(recorded.filled[3].second.size(), 3200u);
  EXPECT_TRUE(consecutive(recorded.filled[3].second));
  RunFor(50);
  // The card has fifty milliseconds ready by now; a loaded machine may have
  // ended the wait before the loop read any of it.
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
  }
  ASSERT_EQ(in->Stop(), "");
  ASSERT_TRUE(RunUntil([&] { return in->Idle(); }));
  ASSERT_EQ(recorded.filled.size(), 5u);
  EXPECT_GT(recorded.filled[4].second.size(), 0u);
  EXPECT_LT(recorded.filled[4].second.size(), 320000u);
  EXPECT_TRUE(consecutive(recorded.filled[4].second));
}

TEST_F(AlsaBackend, BusyDeviceGivesTheRetryTextOtherErrorsAlsaText) {
  auto backend = snd::MakeAlsaBackend("engbusy");
  Outputs heard;
  Inputs recorded;
  std::unique_ptr<snd::OutputDevice> out;
  std::unique_ptr<snd::InputDevice> in;
  EXPECT_EQ(backend->OpenOutput(-1, 8000, 1, snd::SampleFormat::Pcm16, &heard, &out), snd::kDeviceBusyText);
  EXPECT_EQ(backend->OpenInput(-1, 8000, 1, snd::SampleFormat::Pcm16, &recorded, &in), snd::kDeviceBusyText);
  EXPECT_FALSE(out);
  EXPECT_FALSE(in);

  auto missing = snd::MakeAlsaBackend("engnosuchpcm");
  const std::string text = missing->OpenOutput(-1, 8000, 1, snd::SampleFormat::Pcm16, &heard, &out);
  EXPECT_EQ(text, std::string("cannot open \"engnosuchpcm\" for playback: ") + snd_strerror(-ENOENT));
  EXPECT_EQ(snd::alsa::ErrorText("any", -EBUSY), snd::kDeviceBusyText);

  auto null = snd::MakeAlsaBackend("null");
  EXPECT_FALSE(null->OpenMixer(-1)) << "the null device has no card";
  EXPECT_FALSE(null->OpenMixer(1000));
  EXPECT_EQ(null->OpenOutput(1000, 8000, 1, snd::SampleFormat::Pcm16, &heard, &out),
            "The specified device ID is out of range.");
  EXPECT_NE(null->OpenOutput(-1, 0, 1, snd::SampleFormat::Pcm16, &heard, &out), "");
  EXPECT_FALSE(out);
}

TEST_F(AlsaBackend, DeviceListsStartWithTheDefaultThenTheHints) {
  auto backend = snd::MakeAlsaBackend("null");
  const std::vector<std::string> all = {"1m08", "1m16", "1s08", "1s16", "2m08", "2m16",
                                        "2s08", "2s16", "4m08", "4m16", "4s08", "4s16"};
  for (bool output : {true, false}) {
    SCOPED_TRACE(output);
    const std::vector<snd::DeviceInfo> list = output ? backend->OutputDevices() : backend->InputDevices();
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[0].devid, -1);
    EXPECT_EQ(list[0].name, "null");
    EXPECT_EQ(list[0].channels, 4);
    EXPECT_EQ(list[0].formats, all);  // the null device takes every format
    const std::vector<std::string> support = {"lrvolume", "volume"};
    EXPECT_EQ(list[0].support, output ? support : std::vector<std::string>());
    bool sink = false;
    for (size_t i = 1; i < list.size(); ++i) {
      EXPECT_EQ(list[i].devid, static_cast<int>(i) - 1);
      if (list[i].name == "Test sink (engsink)") {
        sink = true;
        EXPECT_EQ(list[i].formats, all);
      }
      if (list[i].name.find("(engbusy)") != std::string::npos) {
        EXPECT_TRUE(list[i].formats.empty());
      }
    }
    EXPECT_TRUE(sink);
  }
  // Numbers open the devices they list.
  const std::vector<snd::DeviceInfo> list = backend->OutputDevices();
  for (const snd::DeviceInfo &d : list) {
    if (d.name != "Test sink (engsink)") continue;
    Outputs heard;
    std::unique_ptr<snd::OutputDevice> out;
    ASSERT_EQ(backend->OpenOutput(d.devid, 8000, 1, snd::SampleFormat::Pcm16, &heard, &out), "");
    ASSERT_EQ(out->Write(Pcm(Ramp(10, 0, 1)), 1), "");
    ASSERT_TRUE(RunUntil([&] { return out->Idle(); }));
  }
}

TEST(AlsaPieces, HintNamesGiveCardAndDevice) {
  struct Case {
    const char *name, *card;
    int device;
  };
  const Case cases[] = {
      {"hw:CARD=PCH,DEV=3", "PCH", 3}, {"plughw:CARD=Generic", "Generic", -1}, {"sysdefault:CARD=1", "1", -1},
      {"front:CARD=X,DEV=", "X", -1},  {"default", "", -1},                   {"null", "", -1},
      {"hw:DEV=x,CARD=A", "A", -1},
  };
  for (const Case &c : cases) {
    const snd::alsa::HintPlace p = snd::alsa::ParseHintName(c.name);
    EXPECT_EQ(p.card, c.card) << c.name;
    EXPECT_EQ(p.device, c.device) << c.name;
  }
}

TEST(AlsaPieces, VolumeScalesEachChannel) {
  std::vector<uint8_t> b = Pcm({32767, -32768, 1000, -1000, 0, 65});
  snd::ApplyVolume(snd::SampleFormat::Pcm16, 2, 0x0000FFFF, b.data(), b.size());
  EXPECT_EQ(b, Pcm({32767, 0, 1000, 0, 0, 0}));
  b = Pcm({32767, -32768, 1000});
  snd::ApplyVolume(snd::SampleFormat::Pcm16, 1, 0x00008000, b.data(), b.size());
  EXPECT_EQ(b, Pcm({16383, -16384, 500}));
  std::vector<uint8_t> u = {0x80, 0x00};  // u-law extremes
  snd::ApplyVolume(snd::SampleFormat::Ulaw, 1, 0, u.data(), u.size());
  EXPECT_EQ(u, (std::vector<uint8_t>{G711_UlawEncode(0), G711_UlawEncode(0)}));
}

// The mixer on ALSA's simple mixer of a card's controls (a control device of
// the test's own): what the library makes of the controls, and values that
// reach the controls themselves.
TEST_F(AlsaBackend, CardControlsThroughTheSimpleMixer) {
  auto mixer = snd::alsa::OpenControlMixer("engctl");
  ASSERT_TRUE(mixer);
  std::vector<std::string> names;
  for (const snd::MixerLine &l : mixer->Sources()) names.push_back(l.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Line", "Mic"}));  // the library's order
  const auto &dest = mixer->Destination().controls;
  ASSERT_EQ(dest.size(), 3u);
  EXPECT_EQ(dest[0].type, snd::MixerControl::Type::Mux);
  EXPECT_EQ(dest[0].name, "Input Source");
  EXPECT_EQ(dest[0].items, (std::vector<std::string>{"Mic", "Line", "CD"}));
  EXPECT_EQ(dest[1].name, "Capture");
  EXPECT_EQ(dest[1].maximum, 63);
  EXPECT_EQ(dest[2].name, "Capture Switch");

  std::vector<long> v;
  ASSERT_EQ(mixer->GetValues(-1, 0, &v), "");
  EXPECT_EQ(v, (std::vector<long>{0, 1, 0}));
  ASSERT_EQ(mixer->SetValues(-1, 0, {0, 0, 1}), "");
  EXPECT_EQ(ControlValue("Input Source", 0), 2);
  ASSERT_EQ(mixer->SetValues(-1, 1, {7, 99}), "");
  EXPECT_EQ(ControlValue("Capture Volume", 0), 7);
  EXPECT_EQ(ControlValue("Capture Volume", 1), 63);
  ASSERT_EQ(mixer->SetValues(-1, 2, {0, 1}), "");
  EXPECT_EQ(ControlValue("Capture Switch", 0), 0);
  EXPECT_EQ(ControlValue("Capture Switch", 1), 1);

  // Mic: a mono volume and switch; Line: a stereo volume.
  ASSERT_EQ(mixer->Sources()[1].controls.size(), 2u);
  EXPECT_EQ(mixer->Sources()[1].controls[0].channels, 1);
  ASSERT_EQ(mixer->GetValues(1, 0, &v), "");
  EXPECT_EQ(v, (std::vector<long>{5}));
  ASSERT_EQ(mixer->SetValues(1, 0, {30}), "");
  EXPECT_EQ(ControlValue("Mic Capture Volume", 0), 30);
  ASSERT_EQ(mixer->SetValues(1, 1, {1}), "");
  EXPECT_EQ(ControlValue("Mic Capture Switch", 0), 1);
  ASSERT_EQ(mixer->Sources()[0].controls.size(), 1u);
  EXPECT_EQ(mixer->Sources()[0].controls[0].channels, 2);
  ASSERT_EQ(mixer->GetValues(0, 0, &v), "");
  EXPECT_EQ(v, (std::vector<long>{1, 2}));

  EXPECT_FALSE(snd::alsa::OpenControlMixer("engnosuchctl"));
}

}  // namespace
