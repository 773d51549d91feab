// A first-family project over fake windows whose bin folder holds the real
// assembler (or a stand-in), with compressed sources made by the test, for
// the build's tests and its benchmark.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/builder.h"
#include "core/kelvanebuild.h"
#include "core/runner.h"
#include "fakes/fakes.h"
#include "harness.h"
#include "toolspy.h"

namespace builder::testing {

namespace fs = std::filesystem;

/// The report window: its text and every step; OK is pressed as soon as it shows.
class FakeBuildWindow : public BuildWindow {
 public:
  std::string caption, text, tag;
  bool open = false;
  int opened = 0, okShown = 0;
  void Open(const std::string& c, const std::string& t) override {
    // Clearing the tag keeps an OK from an earlier opening from counting for this one.
    caption = c, text = t, open = true, ++opened, tag.clear();
  }
  void SetText(const std::string& t) override { text = t; }
  std::string Text() const override { return text; }
  // The tag is set at once, so a caller that waits for it to become "OK" goes on without a user.
  void ShowOk() override { ++okShown, tag = "OK"; }
  std::string Tag() const override { return tag; }
  // Text and counters stay readable after closing, so a test can check the final report.
  void Close() override { open = false; }
};

/// A compressed source as the first family's encoder writes it: header,
/// label line, decoder guard, ".db1" rows of 14 values, end line.
inline std::string FirstFamilySource(const std::string& guard, const std::vector<int>& bytes) {
  std::string o = "; Kelvane QZ synthesis file\n; Generated from temp.mca\n\n    .PUBLIC  #label#\n\n .TYPE #label#(.NOCHECK)\n";
  o += "\n .RSEG #section#, const\n\n#label#:";
  // An empty guard leaves out the whole conditional block, giving a source that asks for no
  // decoder.
  if (!guard.empty())
    o += "\n.IF .NOT (.DEFINED " + guard + ")\n    .EXTRNN " + guard + "\n    DUMMY .SET " + guard + "\n.ENDIF\n";
  o += "\n    .db1 ";
  for (size_t k = 0; k < bytes.size(); ++k) {
    o += std::to_string(bytes[k]);
    // The separator is written only if a value follows. After 14 values it starts a new row, so 15
    // values give rows of 14 and 1, while 28 give two full rows and no empty third.
    if (k + 1 < bytes.size()) o += (k % 14 == 13) ? "\n    .db1 " : ", ";
  }
  return o + "\n .end\n";
}

/// A stream of `n` bytes whose gain word is `gain`.
inline std::vector<int> Stream(size_t n, int gain, int seed) {
  // A fixed pattern of values from 0 to 250; different seeds give different data that is the same
  // on every run.
  std::vector<int> v(n);
  for (size_t k = 0; k < n; ++k) v[k] = static_cast<int>((k * 37 + static_cast<size_t>(seed) * 11) % 251);
  // The gain goes low byte first into bytes 1 and 2: 300 is stored as 44 and 1. It has to lie in
  // 0..65535 for both to be bytes. Streams of one or two bytes have no room and keep the plain
  // pattern.
  if (n > 2) v[0] = 7, v[1] = gain % 256, v[2] = gain / 256;
  return v;
}

class KelvaneRig : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders must exist before the assembler is installed and before compressed sources are
    // written into them.
    fs::create_directories(bin);
    fs::create_directories(cmp);
    SetAppFolder((dir / "app").string());
    Set("TOOLSPY_LOG", (dir / "spy.log").string());
    UseAssembler(true);
    SetProject("demo.qxp");
    // Comes before the address settings below, so that the reset cannot undo them.
    ResetProjectSettings(fb.b.st.Project, 0);
    fb.b.st.Project.AddressSpace = "CONST";
    fb.b.st.Project.LinkAddressBottom = "0";
    fb.b.st.Project.LinkAddressTop = "1ffffh";
    fb.b.st.Project.AlignSize = 1;
    // Fixes the clock for tools that honour this variable, so that dates in the output do not
    // change from run to run.
    Set("SOURCE_DATE_EPOCH", "1797738490");
    // The options dialog is accepted as the settings fill it.
    fb.ui.onDialog = [this](const DialogRequest& r) {
      // Sends the offered values back unchanged with OK, so a build never waits at the options
      // dialog and uses the project's settings.
      DialogAnswer a;
      a.tag = "OK";
      a.values = r.values;
      return a;
    };
  }
  void TearDown() override {
    SetAppFolder("");
    for (const auto& [name, value] : saved) unsetenv(name.c_str());
  }
  void Set(const std::string& name, const std::string& value) {
    // Tests should change the environment through this method: TearDown removes only the names
    // recorded here, and a variable left over would reach the next test.
    setenv(name.c_str(), value.c_str(), 1);
    saved[name] = value;
  }
  /// The real assembler, or a stand-in that writes nothing.
  void UseAssembler(bool real) {
    std::string err;
    // Lets a test switch assemblers after SetUp, since the earlier program is taken away before
    // the new one goes in.
    fs::remove(bin / "asmolder");
    ASSERT_TRUE(toolspy::Install(bin.string(), "asmolder", &err)) << err;
    if (real) Set("TOOLSPY_ASMOLDER", "run:" + th::BinPath("asmolder"));
    else Set("TOOLSPY_ASMOLDER", "exit:0");
  }
  void SetProject(const std::string& name) {
    // Sets the path without writing a project file. The folder for compressed sources stays
    // demo_cmp whatever the name.
    project = dir / "proj" / name;
    fb.b.st.Project.ProjectFile = project.string();
  }
  /// Appends a check-marked, compressed speech sound whose source is `bytes`.
  SoundEntry& AddSpeech(const std::string& label, const std::string& guard, const std::vector<int>& bytes,
                        int volume = 100) {
    SoundEntry s;
    s.Handle = ++handle;
    s.Version = 1;
    s.Type = kSpeechSound;
    s.Checked = true;
    s.CmpCurrent = true;
    s.LabelName = label;
    s.SrcName = (dir / "waves" / (label + ".wav")).string();
    s.SrcDateTime = DateTime{2026, 12, 19, 10, 30, 5};
    // The handle and version make the file name unique: the first sound, labelled "hi", gets
    // hi_1_1.mca.
    s.CmpName = (cmp / (label + "_" + std::to_string(s.Handle) + "_1.mca")).string();
    s.CmpType = "QZH-4";
    s.CmpRate = 8000;
    s.CmpSize = static_cast<int32_t>(bytes.size());
    s.CmpBPS = 5123.25f;
    s.Volume = static_cast<int16_t>(volume);
    s.SilThresholding = true;
    s.DynRangeCmp = 1;
    std::ofstream(s.CmpName, std::ios::binary) << FirstFamilySource(guard, bytes);
    fb.b.st.Sounds.Append(s);
    // Refers to the stored entry and not to the local one, so a test can adjust the sound before
    // it builds.
    return fb.b.st.Sounds[fb.b.st.Sounds.Count()];
  }
  SoundEntry& AddSentence(const std::string& label, const std::string& definition) {
    SoundEntry s;
    s.Handle = ++handle;
    s.Type = kSentenceSound;
    s.Checked = true;
    s.LabelName = label;
    // The definition of a sentence travels in the comment field; there is no compressed file to
    // write.
    s.Comment = definition;
    fb.b.st.Sounds.Append(s);
    return fb.b.st.Sounds[fb.b.st.Sounds.Count()];
  }
  SoundEntry& AddVoiceOver(const std::string& label, const std::string& type, const std::string& source) {
    SoundEntry s;
    s.Handle = ++handle;
    s.Type = kVoiceOverSound;
    s.Checked = true;
    s.CmpCurrent = true;
    s.LabelName = label;
    s.CmpType = type;
    s.SrcName = (dir / "waves" / (label + ".wav")).string();
    s.SrcDateTime = DateTime{2026, 12, 19, 11, 0, 0};
    s.CmpName = (cmp / (label + ".mca")).string();
    // The text is written as given, unlike in AddSpeech, so the test must supply a complete
    // source. The file is named by label alone, so labels must differ.
    std::ofstream(s.CmpName, std::ios::binary) << source;
    fb.b.st.Sounds.Append(s);
    return fb.b.st.Sounds[fb.b.st.Sounds.Count()];
  }
  void Build() {
    // Starts from an empty report, so that counters and text belong to the latest build.
    report = FakeBuildWindow{};
    BuildKelvaneProject(fb.b, &report);
  }
  std::string Output(const std::string& ext) const {
    // A file that was not written reads as an empty string; HasOutput tells the two cases apart.
    std::ifstream in(project.parent_path() / (Base() + ext), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool HasOutput(const std::string& ext) const { return fs::exists(project.parent_path() / (Base() + ext)); }
  std::string Base() const {
    std::string b = project.stem().string();
    // Output names use the project's stem in capitals, so demo.qxp gives DEMO plus the extension.
    // The cast is needed because toupper is undefined for negative char values.
    for (char& c : b) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return b;
  }
  std::vector<std::string> Messages() const { return fb.ui.MessageTexts(); }

  // Must stay ahead of bin and cmp, whose initial values are built from it.
  th::TempDir dir;
  fs::path bin = dir / "app/bin";
  fs::path cmp = dir / "proj/demo_cmp";
  fs::path project;
  std::map<std::string, std::string> saved;
  fakes::FakeBuilder fb;
  FakeBuildWindow report;
  int32_t handle = 0;
};

}  // namespace builder::testing
