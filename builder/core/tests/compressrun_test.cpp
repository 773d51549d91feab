#include "core/compressrun.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "compress_rig.h"

namespace fs = std::filesystem;

namespace builder {
namespace {

class CompressRunTest : public testing::CompressRig {
 protected:
  void SetUp() override {
    CompressRig::SetUp();
    // The user reads the log and presses OK once it is offered.
    fb.ui.onPump = [this] {
      if (fb.ui.compress.okEnabled && fb.ui.compress.tag == "Active") OnCompressOk(fb.b);
    };
  }
  int Add(const std::string& label, const std::string& type, int rate, int srcRate) {
    SoundEntry s = MakeSound(type, rate, Speech(srcRate), srcRate);
    s.Handle = fb.b.st.NextHandle++;
    s.LabelName = label;
    s.Checked = true;
    fb.b.st.Sounds.Append(s);
    return fb.b.st.Sounds.Count();
  }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    const std::string& log = fb.ui.compress.log;
    for (size_t p = 0, e; (e = log.find("\r\n", p)) != std::string::npos; p = e + 2) out.push_back(log.substr(p, e - p));
    return out;
  }
  std::vector<std::string> Tail(size_t n) const {
    std::vector<std::string> l = LogLines();
    return std::vector<std::string>(l.end() - static_cast<long>(std::min(n, l.size())), l.end());
  }
  void Run(int which) {
    fb.soundList.FillSoundList();
    for (int r : selected) fb.ui.fileList.SetSelected(r, true);
    CompressSounds(fb.b, which);
  }
  std::vector<int> selected;
};

TEST_F(CompressRunTest, SelectedSoundsAgainEvenWhenCurrent) {
  for (const char* l : {"one", "two", "three"}) Add(l, "QZ-6", 8000, 8000);
  Add("four", "QZ-6", 8000, 8000);
  selected = {1, 2, 3};
  Run(kCompressSelected);
  std::vector<std::string> olds;
  for (int i = 1; i <= 3; ++i) {
    const SoundEntry& s = fb.b.st.Sounds[i];
    ASSERT_TRUE(s.CmpCurrent);
    olds.push_back(s.CmpName);
    olds.push_back(s.SimName);
  }
  EXPECT_FALSE(fb.b.st.Sounds[4].CmpCurrent);
  EXPECT_EQ(Tail(2), (std::vector<std::string>{"Cleaning up old files...", "3 file(s) encoded."}));
  EXPECT_EQ(fb.ui.compress.caption, "Compressing");
  EXPECT_EQ(fb.ui.compress.colour, 0x008000u);
  EXPECT_FALSE(fb.ui.compress.open);
  EXPECT_EQ(fb.ui.compress.tag, "OK");

  Run(kCompressSelected);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(fb.b.st.Sounds[i].Version, 2 + 2);
  for (const std::string& old : olds) EXPECT_FALSE(fs::exists(old)) << old;
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(fs::exists(fb.b.st.Sounds[i].CmpName));
}

TEST_F(CompressRunTest, CheckedAndOutOfDateOnlyAndSentencesPassedOver) {
  Add("current", "QZ-6", 8000, 8000);
  fb.b.st.Sounds[1].CmpCurrent = true;
  Add("unchecked", "QZ-6", 8000, 8000);
  fb.b.st.Sounds[2].Checked = false;
  const int sentence = Add("sentence", "0", 8000, 8000);
  fb.b.st.Sounds[sentence].Type = kSentenceSound;
  Add("due", "QZ-6", 8000, 8000);
  Run(kCompressOutOfDate | kCompressChecked);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Compressing file " + fb.b.st.Sounds[4].SrcName + "...",
                                                  "   ...making temporary raw file", "   ...resampling ",
                                                  "   ...compressing ", "   ...decompressing to simulation file",
                                                  "Cleaning up old files...", "1 file(s) encoded."}));
  EXPECT_TRUE(fb.b.st.Sounds[4].CmpCurrent);
  EXPECT_EQ(fb.b.st.Sounds[1].Version, 2);
  EXPECT_EQ(fb.b.st.Sounds[2].Version, 2);

  fb.b.st.Sounds[4].CmpCurrent = true;
  Run(kCompressOutOfDate | kCompressChecked);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Cleaning up old files...", "0 file(s) encoded."}));
}

TEST_F(CompressRunTest, SourceRateBelowTheMethodsStopsTheRun) {
  Add("a", "QZ-6", 8000, 8000);
  Add("b", "QZ-6", 8000, 8000);
  Add("c", "QZW-6", 16000, 11025);
  Add("d", "QZ-6", 8000, 8000);
  Run(kCompressChecked);
  EXPECT_TRUE(fb.b.st.Sounds[1].CmpCurrent);
  EXPECT_TRUE(fb.b.st.Sounds[2].CmpCurrent);
  EXPECT_FALSE(fb.b.st.Sounds[3].CmpCurrent);
  EXPECT_EQ(fb.b.st.Sounds[4].Version, 2);
  EXPECT_EQ(Tail(4), (std::vector<std::string>{"Error: source sample rate is less than compressed rate!", "Aborting",
                                               "Cleaning up old files...", "2 file(s) encoded."}));
}

TEST_F(CompressRunTest, AbortEndsAtTheNextToolWithoutWaiting) {
  Add("a", "QZ-6", 8000, 8000);
  Add("b", "QZ-6", 8000, 8000);
  Set("TOOLSPY_RESAMPLE", "sleep:100;run:" + th::BinPath("resample"));
  fb.ui.onPump = [this] {
    if (fb.ui.compress.abortEnabled && !fb.b.st.AbortRequested) OnCompressAbort(fb.b);
  };
  dir.Write("app/bin/_tmp1.raw", "scratch");
  Run(kCompressChecked);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Compressing file " + fb.b.st.Sounds[1].SrcName + "...",
                                                  "   ...making temporary raw file", "   ...resampling "}));
  EXPECT_FALSE(fb.b.st.Sounds[1].CmpCurrent);
  EXPECT_EQ(fb.b.st.Sounds[2].Version, 2);
  EXPECT_FALSE(fb.ui.compress.open);
  EXPECT_FALSE(fb.ui.compress.okEnabled);
  EXPECT_EQ(fb.ui.compress.tag, "Cancel");
  EXPECT_FALSE(fs::exists(bin / "_tmp1.raw"));
  EXPECT_TRUE(fb.b.st.AbortRequested);
}

TEST(CompressRun, LogPrunedPast8192AtALineEnd) {
  const std::string line(98, 'x');
  std::string log;
  while (log.size() < 8192) log += line + "\r\n";
  log.resize(8192);
  EXPECT_EQ(PruneLog(log), log);
  std::string longer = log + "y";
  const size_t cut = longer.find("\r\n", 4095);
  ASSERT_GE(cut, 4095u);
  EXPECT_EQ(PruneLog(longer), "[HISTORY PRUNED]" + longer.substr(cut));
  // A line end that starts at character 4096 counts; one that ends there does not.
  std::string at(4095, 'a');
  at += "\r\n" + std::string(5000, 'b');
  EXPECT_EQ(PruneLog(at), "[HISTORY PRUNED]" + at.substr(4095));
  std::string before(4094, 'a');
  before += "\r\n" + std::string(5000, 'b');
  EXPECT_EQ(PruneLog(before), before);
}

}  // namespace
}  // namespace builder
