// A project over fake windows whose bin folder holds stand-ins that log
// their starts and run the real tools, for the compression's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/builder.h"
#include "core/compressone.h"
#include "core/runner.h"
#include "fakes/fakes.h"
#include "harness.h"
#include "speech.h"
#include "toolspy.h"

namespace builder::testing {

namespace fs = std::filesystem;

// Two bars at 120 beats a minute: piano, then a bass note under it.
inline const char* const kSong =
    "0, 0, Header, 1, 2, 480\n"
    "1, 0, Start_track\n1, 0, Tempo, 500000\n1, 3840, End_track\n"
    "2, 0, Start_track\n2, 0, Program_c, 0, 0\n2, 0, Program_c, 1, 33\n"
    "2, 0, Note_on_c, 0, 60, 100\n2, 960, Note_off_c, 0, 60, 0\n"
    "2, 960, Note_on_c, 0, 64, 100\n2, 1920, Note_off_c, 0, 64, 0\n"
    "2, 1920, Note_on_c, 1, 40, 100\n2, 3840, Note_off_c, 1, 40, 0\n"
    "2, 3840, End_track\n0, 0, End_of_file\n";

inline const char* const kFirstTools[] = {"resample", "quadrel", "quadplay", "lintrel", "pulvex"};
inline const char* const kSecondTools[] = {"rawpak", "pulvex", "levelgate", "spexwrap", "spexplay"};

// A bin folder of stand-ins that log their starts and run the real tools.
class CompressRig : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin / "tolvar");
    fs::create_directories(dir / "proj");
    std::string err;
    for (const char* t : kFirstTools) ASSERT_TRUE(toolspy::Install(bin.string(), t, &err)) << err;
    for (const char* t : kSecondTools) ASSERT_TRUE(toolspy::Install((bin / "tolvar").string(), t, &err)) << err;
    SetAppFolder((dir / "app").string());
    Set("TOOLSPY_LOG", (dir / "spy.log").string());
    for (const char* t : {"resample", "quadrel", "quadplay", "lintrel"}) Run(t, th::BinPath(t));
    for (const char* t : {"rawpak", "levelgate", "spexwrap", "spexplay"}) Run(t, (realTolvar / t).string());
    fb.b.st.Project.ProjectFile = (dir / "proj/demo.qxp").string();
  }
  // The music tools, the generated instrument library and its five
  // standard instruments, checked.
  void InstallMusicTools() {
    std::string err;
    for (const char* t : {"scorecast", "tunelist", "bankmold", "tunerender", "loopforge"}) {
      ASSERT_TRUE(toolspy::Install(bin.string(), t, &err)) << err;
      Run(t, th::BinPath(t));
    }
    fb.b.st.TechLibraryPath = CHIPLIB;
    fb.b.st.Instruments.Clear();
    for (const char* z : {"piano", "bass", "strings", "flute", "drums"})
      fb.b.st.Instruments.Append(InstrumentEntry{std::string("standard\\") + z + ".zon", true, true});
  }
  std::string Song(const std::string& name = "song.mid") {
    if (!fs::exists(dir / name)) {
      EXPECT_TRUE(CsvToMidi(name, kSong));
    }
    return (dir / name).string();
  }
  bool CsvToMidi(const std::string& name, const std::string& csv) {
    const fs::path c = dir / (name + ".csv");
    std::ofstream(c) << csv;
    return th::Run("csvmidi", {c.string(), (dir / name).string()}, dir.path()).status == 0;
  }
  // Half a second of a 440 Hz tone at 8 kHz, for the voice-over tool; the
  // same bytes every call (sox dithers with a time seed unless -R).
  std::string LoopedWave() {
    const fs::path p = dir / "loop.wav";
    th::RunResult r = th::Run("sox", {"-R", "-n", "-r", "8000", "-b", "16", "-c", "1", p.string(), "synth", "0.5", "sine", "440"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return p.string();
  }
  void TearDown() override {
    SetAppFolder("");
    for (const auto& [name, value] : saved) unsetenv(name.c_str());
  }
  void Set(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    saved[name] = value;
  }
  void Run(std::string tool, const std::string& real) {
    for (char& c : tool) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Set("TOOLSPY_" + tool, "run:" + real);
  }
  std::string Speech(int rate) {
    const std::string name = "hello" + std::to_string(rate) + ".wav";
    if (!fs::exists(dir / name)) {
      EXPECT_TRUE(th::MakeSpeech(dir, name, "Hello.", rate));
    }
    return (dir / name).string();
  }
  SoundEntry MakeSound(const std::string& type, int rate, const std::string& src, int srcRate) {
    SoundEntry s;
    s.Handle = 14;
    s.Version = 2;
    s.LabelName = "hello";
    s.SrcName = src;
    s.SrcSampleRate = srcRate;
    s.CmpType = type;
    s.CmpRate = static_cast<int16_t>(rate);
    s.Volume = 100;
    return s;
  }
  /// Makes the project hold this one sound.
  SoundEntry& AddSound(const std::string& type, int rate, const std::string& src, int srcRate) {
    fb.b.st.Sounds.Clear();
    fb.b.st.Sounds.Append(MakeSound(type, rate, src, srcRate));
    return fb.b.st.Sounds[1];
  }
  std::vector<std::string> Compress() {
    std::vector<std::string> log;
    fs::remove(dir / "spy.log");
    CompressOneSound(fb.b, 1, [&](const std::string& line) { log.push_back(line); });
    return log;
  }
  // The chain's own temporary files left in the work folder (the tools'
  // scratch files go with the run's clean-up).
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(bin))
      if (e.path().filename().string().rfind("temp", 0) == 0) out.push_back(e.path().filename().string());
    return out;
  }

  th::TempDir dir;
  fs::path bin = dir / "app/bin";
  fs::path realTolvar = fs::path(th::BinPath("levelgate")).parent_path() / "tolvar";
  std::map<std::string, std::string> saved;
  fakes::FakeBuilder fb;
};

}  // namespace builder::testing
