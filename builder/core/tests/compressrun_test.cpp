#include "core/compressrun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "compress_rig.h"
#include "core/dispatch.h"
#include "core/mainwindow.h"
#include "core/shellservices.h"
#include "core/soundlist.h"
#include "core/startup.h"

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
  void RunSounds(int which) {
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
  RunSounds(kCompressSelected);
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

  RunSounds(kCompressSelected);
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
  RunSounds(kCompressOutOfDate | kCompressChecked);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Compressing file " + fb.b.st.Sounds[4].SrcName + "...",
                                                  "   ...making temporary raw file", "   ...resampling ",
                                                  "   ...compressing ", "   ...decompressing to simulation file",
                                                  "Cleaning up old files...", "1 file(s) encoded."}));
  EXPECT_TRUE(fb.b.st.Sounds[4].CmpCurrent);
  EXPECT_EQ(fb.b.st.Sounds[1].Version, 2);
  EXPECT_EQ(fb.b.st.Sounds[2].Version, 2);

  fb.b.st.Sounds[4].CmpCurrent = true;
  RunSounds(kCompressOutOfDate | kCompressChecked);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Cleaning up old files...", "0 file(s) encoded."}));
}

TEST_F(CompressRunTest, SourceRateBelowTheMethodsStopsTheRun) {
  Add("a", "QZ-6", 8000, 8000);
  Add("b", "QZ-6", 8000, 8000);
  Add("c", "QZW-6", 16000, 11025);
  Add("d", "QZ-6", 8000, 8000);
  RunSounds(kCompressChecked);
  EXPECT_TRUE(fb.b.st.Sounds[1].CmpCurrent);
  EXPECT_TRUE(fb.b.st.Sounds[2].CmpCurrent);
  EXPECT_FALSE(fb.b.st.Sounds[3].CmpCurrent);
  EXPECT_EQ(fb.b.st.Sounds[4].Version, 2);
  EXPECT_EQ(Tail(4), (std::vector<std::string>{"Error: source sample rate is less than compressed rate!", "Aborting",
                                               "Cleaning up old files...", "2 file(s) encoded."}));
}

// An abort ends each chain in flight at its next tool: one at a time, only
// the first sound started; with two workers both had, and both stay not
// current with their raised versions.
TEST_F(CompressRunTest, AbortEndsAtTheNextToolWithoutWaiting) {
  for (int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    Set("SONAPLEX_JOBS", std::to_string(jobs));
    fb.b.st.Sounds.Clear();
    Add("a", "QZ-6", 8000, 8000);
    Add("b", "QZ-6", 8000, 8000);
    Set("TOOLSPY_RESAMPLE", "sleep:100;run:" + th::BinPath("resample"));
    fb.ui.onPump = [this] {
      if (fb.ui.compress.abortEnabled && !fb.b.st.AbortRequested) OnCompressAbort(fb.b);
    };
    dir.Write("app/bin/_tmp1.raw", "scratch");
    RunSounds(kCompressChecked);
    std::vector<std::string> expect;
    for (int i = 1; i <= jobs; ++i)
      expect.insert(expect.end(), {"Compressing file " + fb.b.st.Sounds[i].SrcName + "...",
                                   "   ...making temporary raw file", "   ...resampling "});
    EXPECT_EQ(LogLines(), expect);
    EXPECT_FALSE(fb.b.st.Sounds[1].CmpCurrent);
    EXPECT_FALSE(fb.b.st.Sounds[2].CmpCurrent);
    EXPECT_EQ(fb.b.st.Sounds[2].Version, jobs == 1 ? 2 : 3);
    EXPECT_FALSE(fb.ui.compress.open);
    EXPECT_FALSE(fb.ui.compress.okEnabled);
    EXPECT_EQ(fb.ui.compress.tag, "Cancel");
    EXPECT_FALSE(fs::exists(bin / "_tmp1.raw"));
    EXPECT_FALSE(fs::exists(bin / "job.1"));
    EXPECT_TRUE(fb.b.st.AbortRequested);
  }
}

// The "Compress" tool with the real list and processing: while the run pumps
// events, a move, a check change, a comment edit and the close wait, and
// each sound's results land on the record it was planned for.
TEST_F(CompressRunTest, ListEventsAndTheCloseWaitForTheRun) {
  SoundList sl;
  ShellProcessing sp;
  Builder b{fb.ui, sl, sp, fb.other, fb.other};
  sl.b = &b;
  sp.b = &b;
  b.st.CommandBusy = false;
  b.st.Project.ProjectFile = fb.b.st.Project.ProjectFile;
  for (const char* label : {"a", "b", "c"}) {
    SoundEntry s = MakeSound("QZ-6", 8000, Speech(8000), 8000);
    s.Handle = b.st.NextHandle++;
    s.LabelName = label;
    s.Checked = true;
    s.Comment = std::string("about ") + label;
    b.st.Sounds.Append(s);
  }
  sl.FillSoundList();
  fb.ui.fileList.SetSelected(2, true);
  fb.ui.fileList.SetSelected(3, true);
  b.st.CurrentSoundHandle = b.st.Sounds[2].Handle;
  Set("TOOLSPY_RESAMPLE", "sleep:50;run:" + th::BinPath("resample"));
  int tried = 0;
  fb.ui.onPump = [&] {
    if (fb.ui.compress.okEnabled && fb.ui.compress.tag == "Active") return OnCompressOk(b);
    if (tried++ || !fb.ui.compress.abortEnabled) return;
    OnFileListKeyDown(b, kKeyUp, kCtrlMask);
    fb.ui.fileList.SetChecked(1, false);
    OnItemCheck(b, 1);
    EXPECT_TRUE(fb.ui.fileList.Checked(1));
    OnSoundTextChanged(b, "typed");
    EXPECT_EQ(fb.ui.main.soundText, "about b");
    EXPECT_TRUE(CloseRequest(b));
    EXPECT_TRUE(fb.other.calls.empty());
  };
  DispatchToolClick(b, "Compress");
  EXPECT_GT(tried, 0);
  std::vector<std::string> labels;
  for (const SoundEntry& s : b.st.Sounds) labels.push_back(s.LabelName);
  EXPECT_EQ(labels, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(b.st.Sounds[1].Checked);
  EXPECT_EQ(b.st.Sounds[2].Comment, "about b");
  EXPECT_FALSE(b.st.Sounds[1].CmpCurrent);
  for (int i : {2, 3}) {
    const SoundEntry& s = b.st.Sounds[i];
    EXPECT_TRUE(s.CmpCurrent) << i;
    EXPECT_EQ(fs::path(s.CmpName).filename().string(), std::to_string(s.Handle) + "_3.mca");
  }
  EXPECT_EQ(fb.other.calls, std::vector<std::string>{"CloseMainWindow"}) << "asked again once the run ended";

  // Afterwards the list moves again.
  OnFileListKeyDown(b, kKeyUp, kCtrlMask);
  EXPECT_EQ(b.st.Sounds[1].LabelName, "b");
}

struct Method {
  std::string type;
  int rate;
};

// Every method of both families, one at a time and eight at once: the same
// versions, names, figures, files and log.
TEST_F(CompressRunTest, EightAtOnceEqualsOneAtATime) {
  th::RequireTool("speexenc", "speex");
  const std::vector<Method> first = {
      {"QZL", 8000},    {"QZM", 8000},    {"QZ-2", 8000},   {"QZ-3", 8000},   {"QZ-4", 8000},   {"QZ-5", 8000},
      {"QZ-6", 8000},   {"QZ-2", 9300},   {"QZ-3", 9300},   {"QZ-4", 9300},   {"QZ-5", 9300},   {"QZ-6", 9300},
      {"4-BIT", 8000},  {"8-BIT", 8000},  {"4-BIT", 9300},  {"8-BIT", 9300},  {"QZW-2", 16000}, {"QZW-3", 16000},
      {"QZW-4", 16000}, {"QZW-5", 16000}, {"QZW-6", 16000}};
  const std::vector<Method> second = {
      {"QZM", 8000},    {"QZ-2", 8000},   {"QZ-3", 8000},   {"QZ-4", 8000},   {"QZ-5", 8000},   {"QZ-6", 8000},
      {"4-BIT", 8000},  {"8-BIT", 8000},  {"4-BIT", 16000}, {"8-BIT", 16000}, {"QZW-2", 16000}, {"QZW-3", 16000},
      {"QZW-4", 16000}, {"QZW-5", 16000}, {"QZW-6", 16000}, {"QZP-6", 16000}, {"QZP-7", 16000}, {"QZP-8", 16000},
      {"QZL", 8000}};
  struct Outcome {
    std::string log;
    std::vector<std::string> fields;
    std::map<std::string, std::string> files;
  };
  auto run = [&](const std::vector<Method>& methods, bool ostrel, int jobs, const std::string& name) {
    Set("SONAPLEX_JOBS", std::to_string(jobs));
    Set("SOURCE_DATE_EPOCH", "1700000000");
    Run("pulvex", ostrel ? (realTolvar / "pulvex").string() : th::BinPath("pulvex"));
    fs::create_directories(dir / name);
    fb.b.st.Project.ProjectFile = (dir / name / "demo.qxp").string();
    fb.b.st.Project.Target = ostrel ? kOstrel : kKelvane;
    fb.b.st.Sounds.Clear();
    fb.b.st.NextHandle = 1;
    for (size_t k = 0; k < methods.size(); ++k) {
      Add("s" + std::to_string(k), methods[k].type, methods[k].rate, 16000);
      if (k == 3) {
        const int sentence = Add("sentence", "0", 8000, 8000);
        fb.b.st.Sounds[sentence].Type = kSentenceSound;
      }
    }
    fs::remove(dir / "spy.log");
    RunSounds(kCompressChecked);
    Outcome o;
    o.log = fb.ui.compress.log;
    const std::string root = (dir / name).string();
    auto rel = [&](const std::string& p) { return p.rfind(root, 0) == 0 ? p.substr(root.size()) : p; };
    for (const SoundEntry& s : fb.b.st.Sounds) {
      char figures[96];
      std::snprintf(figures, sizeof figures, "%d %d %.7g %.7g", s.Version, s.CmpSize, s.CmpSeconds, s.CmpBPS);
      o.fields.push_back(s.LabelName + " " + figures + " " + (s.CmpCurrent ? "current " : "") + rel(s.CmpName) + " " +
                         rel(s.SimName));
    }
    for (const auto& e : fs::recursive_directory_iterator(dir / name)) {
      if (e.is_regular_file()) o.files[rel(e.path().string())] = th::ReadFile(e.path());
    }
    return o;
  };
  for (bool ostrel : {false, true}) {
    SCOPED_TRACE(ostrel ? "second family" : "first family");
    const std::vector<Method>& methods = ostrel ? second : first;
    const Outcome serial = run(methods, ostrel, 1, ostrel ? "t1-serial" : "t0-serial");
    const Outcome parallel = run(methods, ostrel, 8, ostrel ? "t1-parallel" : "t0-parallel");
    EXPECT_EQ(parallel.log, serial.log);
    EXPECT_EQ(parallel.fields, serial.fields);
    EXPECT_EQ(parallel.files.size(), serial.files.size());
    for (const auto& [file, bytes] : serial.files) {
      EXPECT_TRUE(parallel.files.count(file) && parallel.files.at(file) == bytes) << file;
    }
    EXPECT_NE(serial.log.find(std::to_string(methods.size()) + " file(s) encoded."), std::string::npos);
    size_t current = 0;
    for (const SoundEntry& s : fb.b.st.Sounds) current += s.CmpCurrent;
    EXPECT_EQ(current, methods.size() - (ostrel ? 1 : 0));

    // The eight ran at once, each in its own folder, never two in one.
    const std::vector<toolspy::Call> calls = toolspy::ReadLog((dir / "spy.log").string());
    ASSERT_FALSE(calls.empty());
    size_t peak = 0;
    for (const toolspy::Call& c : calls) {
      size_t overlapping = 0;
      for (const toolspy::Call& d : calls) {
        if (d.start_ns <= c.start_ns && d.end_ns > c.start_ns) {
          ++overlapping;
          if (&d != &c) {
            EXPECT_NE(d.cwd, c.cwd);
          }
        }
      }
      peak = std::max(peak, overlapping);
      EXPECT_EQ(fs::path(c.cwd).parent_path(), fs::canonical(bin));
      EXPECT_EQ(fs::path(c.cwd).filename().string().rfind("job.", 0), 0u);
    }
    EXPECT_GT(peak, 1u);
    EXPECT_LE(peak, 8u);
  }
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
