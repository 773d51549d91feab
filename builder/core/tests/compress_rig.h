// A project over fake windows whose bin folder holds stand-ins that log
// their starts and run the real tools, for the compression's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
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
