// The sound output layer on its file, null and ALSA null devices, and the
// chunk walk of wave files of every layout the builder meets.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "alsaconf.h"
#include "audio/audio.h"
#include "harness.h"
#include "wavfix.h"

namespace pa = plat::audio;

namespace {

// Text after the last newline is dropped, so a log line counts once it is terminated: "a\nb" gives
// just "a".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  return out;
}

// Samples are interleaved when `channels` is 2, so 2000 values make 1000 frames.
std::string Wav(uint32_t rate, const std::vector<int16_t>& samples, uint16_t channels = 1) {
  th::WavShape shape;
  shape.rate = rate;
  shape.channels = channels;
  return th::MakeWav(shape, th::Pcm16(samples));
}

// Plays `path` and waits for its end; the end, or nothing after 10 s.
bool PlayToEnd(pa::Player& p, const std::string& path, pa::PlayEnd* end) {
  int ends = 0;
  std::string err;
  // The result of Open is ignored on purpose: a Play that follows a failed Open is expected to
  // report the failure through its callback, which is what the callers look at.
  p.Open(path, &err);
  p.Play([&](const pa::PlayEnd& e) {
    *end = e;
    ++ends;
  });
  // 100 rounds of 100 ms make the 10 s limit. The exact count in the return value also rejects a
  // play that reports its end twice.
  for (int i = 0; i < 100 && ends == 0; ++i) p.WaitAndDispatch(100);
  return ends == 1;
}

TEST(AudioWave, ChunkLayouts) {
  th::TempDir dir;
  std::vector<int16_t> s = th::Sine(440, 8000, 101, 8000);
  // The cuts below rely on this layout: 12 bytes of RIFF header, 8 of chunk header and 16 of
  // format. Cutting at 36 keeps the whole format but no data header, hence NoData with rate 8000;
  // cutting at 20 leaves a format header without its body, hence NoFmt.
  const std::string plain = Wav(8000, s);
  th::WavShape padded;
  padded.list_before_fmt = padded.list_before_data = padded.odd_list = true;
  // The same odd chunk written without its pad byte.
  std::string unpadded = plain.substr(0, 12) + std::string("junk\x03\0\0\0abc", 11) + plain.substr(12);
  th::WavShape shortFmt;
  // Two bytes less than the 16 the reader needs, so it refuses the chunk before storing a rate.
  shortFmt.fmt_size = 14;
  th::WavShape streamed;
  // A length far beyond the end of the file; the reader must cut it down to the 202 bytes present.
  streamed.data_size = 0xFFFFFFFFu;
  // `rate` and `dataBytes` are the values expected in WaveInfo even on failure, since the reader
  // fills it as it goes. 101 samples of 2 bytes give 202.
  struct Case {
    std::string name, bytes;
    pa::WaveStatus status;
    uint32_t rate, dataBytes;
  } cases[] = {
      {"plain", plain, pa::WaveStatus::Ok, 8000, 202},
      {"padded", th::MakeWav(padded, th::Pcm16(s)), pa::WaveStatus::Ok, 8000, 202},
      {"unpadded", unpadded, pa::WaveStatus::Ok, 8000, 202},
      {"fmt14", th::MakeWav(shortFmt, th::Pcm16(s)), pa::WaveStatus::ShortFmt, 0, 0},
      {"streamed", th::MakeWav(streamed, th::Pcm16(s)), pa::WaveStatus::Ok, 8000, 202},
      {"text", "hello, this is no wave at all", pa::WaveStatus::NotWave, 0, 0},
      {"nodata", plain.substr(0, 36), pa::WaveStatus::NoData, 8000, 0},
      {"nofmt", plain.substr(0, 20), pa::WaveStatus::NoFmt, 0, 0},
  };
  for (const Case& c : cases) {
    dir.Write(c.name + ".wav", c.bytes);
    pa::WaveInfo info;
    std::string err;
    EXPECT_EQ(pa::ReadWaveInfo((dir / (c.name + ".wav")).string(), &info, &err), c.status) << c.name;
    EXPECT_EQ(info.rate, c.rate) << c.name;
    EXPECT_EQ(info.dataBytes, c.dataBytes) << c.name;
    if (c.status == pa::WaveStatus::Ok) {
      // The samples are the last 202 bytes in each layout that parses, so counting back from the
      // end finds their start without trusting the offset under test.
      EXPECT_EQ(c.bytes.substr(info.dataOffset, 4), c.bytes.substr(c.bytes.size() - 202, 4)) << c.name;
    }
  }
  pa::WaveInfo info;
  std::string err;
  EXPECT_EQ(pa::ReadWaveInfo((dir / "missing.wav").string(), &info, &err), pa::WaveStatus::Unreadable);
  EXPECT_FALSE(err.empty());
}

TEST(AudioFileDevice, KeepsEverySampleAndLogsEachPlay) {
  th::TempDir dir;
  std::vector<int16_t> a = th::Sine(300, 9300, 4000, 12000), b = th::Sine(500, 16000, 3000, -9000);
  dir.Write("a.wav", Wav(9300, a));
  std::vector<int16_t> stereo(2000);
  // The subtraction wraps in size_t for small i, and the narrowing cast turns it into the negative
  // sample meant: values run from -5000 to 8993, all within int16_t.
  for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = static_cast<int16_t>(i * 7 - 5000);
  dir.Write("b.wav", Wav(16000, stereo, 2));
  pa::Player p("file:" + (dir / "out").string());
  pa::PlayEnd end;
  ASSERT_TRUE(PlayToEnd(p, (dir / "a.wav").string(), &end));
  EXPECT_TRUE(end.completed);
  ASSERT_TRUE(PlayToEnd(p, (dir / "b.wav").string(), &end));
  EXPECT_TRUE(end.completed);
  EXPECT_EQ(p.WaitAndDispatch(50), 0) << "one end per play";

  // The file must hold the source rate and samples unchanged; an odd rate such as 9300 would
  // expose any resampling on the way.
  th::WavContents one = th::ReadWav16(dir.Read("out/play-001.wav"));
  ASSERT_TRUE(one.ok);
  EXPECT_EQ(one.rate, 9300u);
  EXPECT_EQ(one.samples, a);
  th::WavContents two = th::ReadWav16(dir.Read("out/play-002.wav"));
  EXPECT_EQ(two.channels, 2);
  EXPECT_EQ(two.samples, stereo);
  // Tab-separated fields: source path, rate, channels, frames, outcome, output file. The length is
  // in frames, so the 2000 stereo samples count as 1000.
  EXPECT_EQ(Lines(dir.Read("out/plays.log")),
            (std::vector<std::string>{(dir / "a.wav").string() + "\t9300\t1\t4000\tcompleted\tplay-001.wav",
                                      (dir / "b.wav").string() + "\t16000\t2\t1000\tcompleted\tplay-002.wav"}));
  // soxi reads the header independently of the harness, so a mistake shared by writer and test
  // reader would still show.
  std::string soxi = th::RequireTool("soxi", "sox");
  th::RunResult r = th::Run(soxi, {"-r", (dir / "out/play-001.wav").string()}, dir.path());
  EXPECT_EQ(r.out, "9300\n");
}

TEST(AudioFileDevice, StopReportsNothingAndFailuresAlwaysReport) {
  th::TempDir dir;
  // Thirty seconds at real time: long enough to be stopped whatever the load.
  dir.Write("long.wav", Wav(8000, std::vector<int16_t>(240000, 3)));
  // The signature is right but no format follows: the reader takes "noth" as a chunk name and "ing
  // " as a huge length, steps past the end and finds nothing.
  dir.Write("bad.wav", "RIFF....WAVEnothing here");
  th::WavShape eight;
  // ReadWaveInfo has no check on the sample width, so this file parses as a wave and has to be
  // turned down by Open.
  eight.bits = 8;
  dir.Write("eight.wav", th::MakeWav(eight, std::string(100, '\x80')));
  pa::Player p("file:" + (dir / "out").string() + ",realtime");
  std::vector<pa::PlayEnd> ends;
  auto record = [&](const pa::PlayEnd& e) { ends.push_back(e); };
  std::string err;
  ASSERT_TRUE(p.Open((dir / "long.wav").string(), &err)) << err;
  p.Play(record);
  // Zero callbacks within 150 ms shows the play is still running, so the Stop below really
  // interrupts it.
  EXPECT_EQ(p.WaitAndDispatch(150), 0);
  p.Stop();
  EXPECT_EQ(p.WaitAndDispatch(150), 0);
  p.Close();
  EXPECT_TRUE(ends.empty());

  for (const char* name : {"bad.wav", "eight.wav", "missing.wav"}) {
    EXPECT_FALSE(p.Open((dir / name).string(), &err)) << name;
    EXPECT_NE(err.find(name), std::string::npos) << err;
    // Playing after a failed Open must still deliver an end, carrying the error; a caller waiting
    // for the callback would otherwise hang.
    p.Play(record);
    p.WaitAndDispatch(1000);
  }
  ASSERT_EQ(ends.size(), 3u);
  for (const pa::PlayEnd& e : ends) {
    EXPECT_FALSE(e.completed);
    EXPECT_FALSE(e.error.empty());
  }
  std::vector<std::string> log = Lines(dir.Read("out/plays.log"));
  // One line for the stopped play, although it had no callback, and one for each of the three
  // failures, in play order.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_NE(log[0].find("\tstopped\t"), std::string::npos) << log[0];
  // rfind with position 0 tests for a prefix: the path is followed directly by the outcome,
  // without the rate, channel and frame fields of a play that ran.
  EXPECT_EQ(log[1].rfind((dir / "bad.wav").string() + "\tfailed\t", 0), 0u) << log[1];
}

TEST(AudioDevices, NullAndAlsaNullPlayEveryRate) {
  th::TempDir dir;
  // Has to precede the first ALSA player, so that the machine's own sound setup plays no part in
  // the result.
  th::UseOwnAlsaConfig(dir.path());
  for (uint32_t rate : {8000u, 9300u, 16000u}) {
    std::string name = std::to_string(rate) + ".wav";
    // rate / 20 samples last 50 ms at each rate (400 at 8000, 465 at 9300), which keeps the
    // real-time device quick.
    dir.Write(name, Wav(rate, th::Sine(400, rate, rate / 20, 5000)));
    for (const char* spec : {"null", "null,realtime", "alsa:null"}) {
      pa::Player p(spec);
      pa::PlayEnd end;
      ASSERT_TRUE(PlayToEnd(p, (dir / name).string(), &end)) << spec << " " << rate;
      EXPECT_TRUE(end.completed) << spec << " " << rate << " " << end.error;
    }
  }
  // The wave file is good here and the device is not; the failure must arrive as an end whose
  // error names the device.
  pa::Player broken("alsa:no_such_device_here");
  pa::PlayEnd end;
  ASSERT_TRUE(PlayToEnd(broken, (dir / "8000.wav").string(), &end));
  EXPECT_FALSE(end.completed);
  EXPECT_NE(end.error.find("no_such_device_here"), std::string::npos) << end.error;
  // The environment belongs to the whole process, so the setting must not outlive this test.
  unsetenv("ALSA_CONFIG_PATH");
}

TEST(AudioDevices, SpecFromTheEnvironment) {
  // A player built without a spec takes it from this variable and falls back to "alsa" when it is
  // unset. Each check builds a new player after the change.
  setenv(pa::kAudioVar, "null", 1);
  EXPECT_EQ(pa::Player().Spec(), "null");
  unsetenv(pa::kAudioVar);
  EXPECT_EQ(pa::Player().Spec(), "alsa");
}

}  // namespace
