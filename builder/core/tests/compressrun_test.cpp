#include "core/compressrun.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "compress_rig.h"
#include "core/dispatch.h"
#include "core/mainwindow.h"
#include "core/musicencode.h"
#include "core/qxp.h"
#include "core/shellservices.h"
#include "core/soundlabels.h"
#include "core/soundlist.h"
#include "core/startup.h"

namespace fs = std::filesystem;

namespace builder {
namespace {

struct Method {
  std::string type;
  int rate;
};

const std::vector<Method> kFirstMethods = {
    {"QZL", 8000},    {"QZM", 8000},    {"QZ-2", 8000},   {"QZ-3", 8000},   {"QZ-4", 8000},   {"QZ-5", 8000},
    {"QZ-6", 8000},   {"QZ-2", 9300},   {"QZ-3", 9300},   {"QZ-4", 9300},   {"QZ-5", 9300},   {"QZ-6", 9300},
    {"4-BIT", 8000},  {"8-BIT", 8000},  {"4-BIT", 9300},  {"8-BIT", 9300},  {"QZW-2", 16000}, {"QZW-3", 16000},
    {"QZW-4", 16000}, {"QZW-5", 16000}, {"QZW-6", 16000}};
const std::vector<Method> kSecondMethods = {
    {"QZM", 8000},    {"QZ-2", 8000},   {"QZ-3", 8000},   {"QZ-4", 8000},   {"QZ-5", 8000},   {"QZ-6", 8000},
    {"4-BIT", 8000},  {"8-BIT", 8000},  {"4-BIT", 16000}, {"8-BIT", 16000}, {"QZW-2", 16000}, {"QZW-3", 16000},
    {"QZW-4", 16000}, {"QZW-5", 16000}, {"QZW-6", 16000}, {"QZP-6", 16000}, {"QZP-7", 16000}, {"QZP-8", 16000},
    {"QZL", 8000}};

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
  bool withMusic = false;
  // A MIDI sound and a voice-over sound, the third one's source gone.
  void AddMusic(size_t k) {
    const int midi = Add("m" + std::to_string(k), "", 8000, 8000);
    fb.b.st.Sounds[midi].Type = kMidiSound;
    fb.b.st.Sounds[midi].SrcName = k == 3 ? (dir / "gone.mid").string() : Song();
    const int vo = Add("v" + std::to_string(k), k % 4 == 1 ? "4-BIT NL" : "8-BIT LE", 8000, 8000);
    fb.b.st.Sounds[vo].Type = kVoiceOverSound;
    fb.b.st.Sounds[vo].SrcName = LoopedWave();
  }

  struct Outcome {
    std::string log;
    std::vector<std::string> fields;
    std::map<std::string, std::string> files;  ///< by path inside the project folder
  };
  // Compresses a fresh project `name` holding one sound of each method (and
  // a sentence) with `jobs` at once, and saves it.
  Outcome RunProject(const std::vector<Method>& methods, bool ostrel, int jobs, const std::string& name) {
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
      if (withMusic && k % 2 == 1) AddMusic(k);
    }
    RunSounds(kCompressChecked);
    std::string err;
    EXPECT_TRUE(WriteProjectFile(fb.b.st, fb.b.st.Project.ProjectFile, &err)) << err;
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
    o.files = Files(name);
    return o;
  }
  std::map<std::string, std::string> Files(const std::string& name) const {
    std::map<std::string, std::string> files;
    const size_t root = (dir / name).string().size();
    for (const auto& e : fs::recursive_directory_iterator(dir / name)) {
      if (e.is_regular_file()) files[e.path().string().substr(root)] = th::ReadFile(e.path());
    }
    return files;
  }
  // Creates `go` on the first turn of the event loop where the tools' log
  // satisfies `ready` (or after ten seconds, so that a failure ends the wait).
  void ReleaseWhen(const fs::path& go, std::function<bool(const std::vector<toolspy::Call>&)> ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    fb.ui.onPump = [this, go, ready, deadline] {
      if (fb.ui.compress.okEnabled && fb.ui.compress.tag == "Active") OnCompressOk(fb.b);
      if (fs::exists(go)) return;
      if (ready(toolspy::ReadLog((dir / "spy.log").string())) || std::chrono::steady_clock::now() > deadline)
        th::WriteFile(go, "");
    };
  }
  // The most calls of `tool` (every tool when empty) running at one moment;
  // calls that overlap never share a folder.
  static size_t PeakAtOnce(const std::vector<toolspy::Call>& calls, const std::string& tool) {
    size_t peak = 0;
    for (const toolspy::Call& c : calls) {
      size_t overlapping = 0;
      for (const toolspy::Call& d : calls) {
        if (d.start_ns > c.start_ns || d.end_ns <= c.start_ns) continue;
        if (&d != &c) {
          EXPECT_NE(d.cwd, c.cwd);
        }
        if (tool.empty() || (d.tool == tool && c.tool == tool)) ++overlapping;
      }
      peak = std::max(peak, overlapping);
    }
    return peak;
  }
  static void ExpectSame(const Outcome& got, const Outcome& want) {
    EXPECT_EQ(got.log, want.log);
    EXPECT_EQ(got.fields, want.fields);
    EXPECT_EQ(got.files.size(), want.files.size());
    for (const auto& [file, bytes] : want.files) {
      EXPECT_TRUE(got.files.count(file) && got.files.at(file) == bytes) << file;
    }
  }
};

// Old files go by the run's end, with one job too (deleted on their own thread).
TEST_F(CompressRunTest, SelectedSoundsAgainEvenWhenCurrent) {
  for (const int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    Set("SONAPLEX_JOBS", std::to_string(jobs));
    fb.b.st.Sounds.Clear();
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
}

// A stored project may name its old files as the new compression names its
// new ones: the old files are gone before the new ones are placed (with one
// job, the sounds after the first have theirs deleted ahead of their chains).
TEST_F(CompressRunTest, OldFilesUnderTheNewNamesGoBeforeTheNewOnesArePlaced) {
  for (const int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    Set("SONAPLEX_JOBS", std::to_string(jobs));
    fb.b.st.Sounds.Clear();
    std::vector<std::pair<std::string, std::string>> names;
    for (const char* label : {"a", "b", "c"}) {
      const int i = Add(label, "QZ-6", 8000, 8000);
      SoundEntry& s = fb.b.st.Sounds[i];
      ++s.Version;
      s.CmpName = CmpFolder(fb.b.st) + "/" + std::to_string(s.Handle) + "_" + std::to_string(s.Version) + ".mca";
      s.SimName = SimFileName(fb.b.st, i);
      --s.Version;
      s.CmpCurrent = true;
      fs::create_directories(fs::path(s.CmpName).parent_path());
      fs::create_directories(fs::path(s.SimName).parent_path());
      th::WriteFile(s.CmpName, "old");
      th::WriteFile(s.SimName, "old");
      names.emplace_back(s.CmpName, s.SimName);
    }
    RunSounds(kCompressChecked);
    for (int i = 1; i <= 3; ++i) {
      SCOPED_TRACE(i);
      const auto& [cmp, sim] = names[static_cast<size_t>(i - 1)];
      EXPECT_TRUE(fb.b.st.Sounds[i].CmpCurrent);
      EXPECT_EQ(fb.b.st.Sounds[i].CmpName, cmp);
      EXPECT_EQ(fb.b.st.Sounds[i].SimName, sim);
      EXPECT_GT(fs::file_size(cmp), 3u);
      EXPECT_GT(fs::file_size(sim), 44u);
    }
  }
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

// A chain that decodes can no longer be stopped, so the next sounds are
// planned while it decodes (one job too: its worker finds the next chain
// waiting); an abort then still leaves no more sounds not current than there
// are workers, and no sound after them planned.
TEST_F(CompressRunTest, AbortWhileDecodingLeavesAtMostOneSoundPerWorkerNotCurrent) {
  for (const int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    Set("SONAPLEX_JOBS", std::to_string(jobs));
    const fs::path go = dir / "go";
    fs::remove(go);
    fs::remove(dir / "spy.log");
    Set("TOOLSPY_QUADPLAY", "wait:" + go.string() + ";run:" + th::BinPath("quadplay"));
    fb.b.st.Sounds.Clear();
    for (int k = 0; k < 6; ++k) Add("s" + std::to_string(k), "QZ-6", 8000, 8000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    fb.ui.onPump = [&] {
      if (fs::exists(go)) return;
      // The next sound of each worker planned while the first ones wait in
      // their decoders.
      if (fb.b.st.Sounds[2 * jobs].Version == 3 || std::chrono::steady_clock::now() > deadline) {
        OnCompressAbort(fb.b);
        th::WriteFile(go, "");
      }
    };
    RunSounds(kCompressChecked);
    std::vector<int> versions;
    std::vector<bool> current;
    for (const SoundEntry& s : fb.b.st.Sounds) {
      versions.push_back(s.Version);
      current.push_back(s.CmpCurrent);
    }
    std::vector<int> wantVersions(6, 2);
    std::vector<bool> wantCurrent(6, false);
    for (int k = 0; k < 2 * jobs; ++k) wantVersions[static_cast<size_t>(k)] = 3;
    for (int k = 0; k < jobs; ++k) wantCurrent[static_cast<size_t>(k)] = true;
    EXPECT_EQ(versions, wantVersions);
    EXPECT_EQ(current, wantCurrent);
    const std::vector<toolspy::Call> calls = toolspy::ReadLog((dir / "spy.log").string());
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const toolspy::Call& c) { return c.tool == "quadrel"; }),
              jobs);
    std::vector<std::string> tail = Tail(3);
    EXPECT_EQ(tail, (std::vector<std::string>{"Compressing file " + fb.b.st.Sounds[2 * jobs].SrcName + "...",
                                              "   ...making temporary raw file", "   ...resampling "}));
    EXPECT_FALSE(fs::exists(bin / "job.1"));
    EXPECT_FALSE(fs::exists(bin / "temp"));
  }
}

// An abort while the run waits plans nothing more, though a MIDI sound's
// chain (which runs to its end) frees its worker afterwards.
TEST_F(CompressRunTest, NothingPlannedAfterAnAbortWhenAWorkerFrees) {
  InstallMusicTools();
  Set("SONAPLEX_JOBS", "2");
  const fs::path go = dir / "go";
  Set("TOOLSPY_SCORECAST", "wait:" + go.string() + ";run:" + th::BinPath("scorecast"));
  Set("TOOLSPY_RESAMPLE", "wait:" + go.string() + ";run:" + th::BinPath("resample"));
  for (int k = 0; k < 2; ++k) {
    const int midi = Add("m" + std::to_string(k), "", 8000, 8000);
    fb.b.st.Sounds[midi].Type = kMidiSound;
    fb.b.st.Sounds[midi].SrcName = Song();
    Add("s" + std::to_string(k), "QZ-6", 8000, 8000);
  }
  // The held tools go on only at the turn after the abort, which the run
  // has passed to its chains by then.
  int pumps = 0;
  fb.ui.onPump = [&] {
    if (++pumps == 1)
      OnCompressAbort(fb.b);
    else if (!fs::exists(go))
      th::WriteFile(go, "");
  };
  RunSounds(kCompressChecked);
  std::vector<int> versions;
  for (const SoundEntry& s : fb.b.st.Sounds) versions.push_back(s.Version);
  EXPECT_EQ(versions, (std::vector<int>{3, 3, 2, 2}));
  EXPECT_TRUE(fb.b.st.Sounds[1].CmpCurrent);
  EXPECT_FALSE(fb.b.st.Sounds[2].CmpCurrent);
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

// Every method of both families, one at a time and eight at once: the same
// versions, names, figures, files, saved project and log.
TEST_F(CompressRunTest, EightAtOnceEqualsOneAtATime) {
  th::RequireTool("speexenc", "speex");
  for (bool ostrel : {false, true}) {
    SCOPED_TRACE(ostrel ? "second family" : "first family");
    const std::vector<Method>& methods = ostrel ? kSecondMethods : kFirstMethods;
    const Outcome serial = RunProject(methods, ostrel, 1, ostrel ? "t1-serial" : "t0-serial");
    fs::remove(dir / "spy.log");
    const Outcome parallel = RunProject(methods, ostrel, 8, ostrel ? "t1-parallel" : "t0-parallel");
    ExpectSame(parallel, serial);
    EXPECT_TRUE(serial.files.count("/demo.qxp"));
    EXPECT_NE(serial.log.find(std::to_string(methods.size()) + " file(s) encoded."), std::string::npos);
    size_t current = 0;
    for (const SoundEntry& s : fb.b.st.Sounds) current += s.CmpCurrent;
    EXPECT_EQ(current, methods.size() - (ostrel ? 1 : 0));
    // The eight ran at once, each in its own folder, never two in one.
    const std::vector<toolspy::Call> calls = toolspy::ReadLog((dir / "spy.log").string());
    ASSERT_FALSE(calls.empty());
    for (const toolspy::Call& c : calls) {
      EXPECT_EQ(fs::path(c.cwd).parent_path(), fs::canonical(bin));
      EXPECT_EQ(fs::path(c.cwd).filename().string().rfind("job.", 0), 0u);
    }
    const size_t peak = PeakAtOnce(calls, "");
    EXPECT_GT(peak, 1u);
    EXPECT_LE(peak, 8u);
  }
}

// The chains of a run write over what the chain before left (a longer halved
// source, a longer option file, a longer scaled copy) and give exactly what
// each sound compressed alone gives; nothing of theirs is left afterwards.
TEST_F(CompressRunTest, ChainsWriteOverTheLastChainsFilesExactly) {
  Set("SONAPLEX_JOBS", "1");
  Set("SOURCE_DATE_EPOCH", "1700000000");
  ASSERT_TRUE(th::MakeSpeech(dir, "long.wav", "Hello there, this sentence is a good deal longer than the other.", 16000));
  const std::string longer = (dir / "long.wav").string();
  const std::vector<std::pair<std::string, int>> sounds = {{"QZ-6", 8000}, {"QZL", 8000}, {"QZ-6", 8000}, {"QZ-6", 9300}};
  for (size_t k = 0; k < sounds.size(); ++k) {
    const int i = Add("s" + std::to_string(k), sounds[k].first, sounds[k].second, 16000);
    if (k < 2) fb.b.st.Sounds[i].SrcName = longer;
  }
  RunSounds(kCompressChecked);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  for (int i = 1; i <= static_cast<int>(sounds.size()); ++i) {
    SCOPED_TRACE(i);
    const SoundEntry& s = fb.b.st.Sounds[i];
    ASSERT_TRUE(s.CmpCurrent);
    const std::string cmp = th::ReadFile(s.CmpName), sim = th::ReadFile(s.SimName);
    const int32_t size = s.CmpSize;
    CompressOneSound(fb.b, i, [](const std::string&) {});
    ASSERT_TRUE(s.CmpCurrent);
    EXPECT_EQ(th::ReadFile(s.CmpName), cmp);
    EXPECT_EQ(th::ReadFile(s.SimName), sim);
    EXPECT_EQ(s.CmpSize, size);
  }
}

TEST_F(CompressRunTest, SpeechMidiAndVoiceOverEightAtOnceEqualOneAtATime) {
  InstallMusicTools();
  withMusic = true;
  const std::vector<Method> methods(kFirstMethods.begin(), kFirstMethods.begin() + 8);
  const Outcome serial = RunProject(methods, false, 1, "serial");
  const Outcome parallel = RunProject(methods, false, 8, "parallel");
  ExpectSame(parallel, serial);
  // 8 speech, 4 MIDI and 4 voice-over sounds handed to their encoders.
  EXPECT_NE(serial.log.find("16 file(s) encoded."), std::string::npos);
  EXPECT_NE(serial.log.find("Error: source file not found! Encoding failed."), std::string::npos);
  size_t current = 0, logs = 0;
  for (const SoundEntry& s : fb.b.st.Sounds) {
    current += s.CmpCurrent;
    logs += s.CmpCurrent && (s.Type == kMidiSound || s.Type == kVoiceOverSound) && fs::exists(s.LogName);
  }
  EXPECT_EQ(current, 15u);
  EXPECT_EQ(logs, 7u);
}

TEST_F(CompressRunTest, MidiBoxesComeWithTheirSoundsLinesInListOrder) {
  InstallMusicTools();
  fb.b.st.Instruments.Clear();
  Set("SONAPLEX_JOBS", "8");
  fb.b.st.Sounds.Clear();
  for (int k = 0; k < 6; ++k) {
    Add("s" + std::to_string(k), "QZ-6", 8000, 16000);
    const int midi = Add("m" + std::to_string(k), "", 8000, 8000);
    fb.b.st.Sounds[midi].Type = kMidiSound;
    fb.b.st.Sounds[midi].SrcName = Song();
  }
  // Each box opens once its own sound's lines, and no later sound's, are out.
  std::vector<std::string> before;
  fb.ui.onMessage = [&](const fakes::FakeUi::Message&) {
    const std::vector<std::string> lines = LogLines();
    before.push_back(lines.empty() ? "" : lines.back());
    size_t songs = 0;
    for (const std::string& l : lines) songs += l.rfind("Encoding MIDI file ", 0) == 0;
    EXPECT_EQ(songs, before.size());
  };
  RunSounds(kCompressChecked);
  ASSERT_EQ(fb.ui.messages.size(), 6u);
  for (const auto& m : fb.ui.messages) EXPECT_EQ(m.title, kMidiBoxTitle);
  EXPECT_EQ(before, std::vector<std::string>(6, "Error: no instruments selected!"));
  EXPECT_NE(fb.ui.compress.log.find("12 file(s) encoded."), std::string::npos);
}

// One job at a time shows a MIDI sound's box over the work folder as that
// sound left it: the next sound is planned after the box.
TEST_F(CompressRunTest, OneJobPlansTheSoundAfterAMidiSoundOnceItsBoxIsShown) {
  InstallMusicTools();
  fb.b.st.Instruments.Clear();
  Set("SONAPLEX_JOBS", "1");
  fb.b.st.Sounds.Clear();
  const int midi = Add("m", "", 8000, 8000);
  fb.b.st.Sounds[midi].Type = kMidiSound;
  fb.b.st.Sounds[midi].SrcName = Song();
  const int speech = Add("s", "QZ-6", 8000, 8000);
  const int before = fb.b.st.Sounds[speech].Version;
  int atBox = 0;
  bool logThere = false;
  fb.ui.onMessage = [&](const fakes::FakeUi::Message&) {
    atBox = fb.b.st.Sounds[speech].Version;
    logThere = fs::exists(bin / "_tmp.log");
  };
  RunSounds(kCompressChecked);
  ASSERT_EQ(fb.ui.messages.size(), 1u);
  EXPECT_EQ(atBox, before);
  EXPECT_TRUE(logThere);
  EXPECT_EQ(fb.b.st.Sounds[speech].Version, before + 1);
  EXPECT_TRUE(fb.b.st.Sounds[speech].CmpCurrent);
}

// With a barrier in front of every encoder: as many chains run at once as
// the run has workers, never two in one folder, and each folder's tools
// come in the chain's order.
TEST_F(CompressRunTest, EveryProcessorAtOnce) {
  unsetenv("SONAPLEX_JOBS");
  const size_t jobs = static_cast<size_t>(CompressJobs()), sounds = 200, wanted = std::min(jobs, sounds);
  const fs::path go = dir / "go";
  Set("TOOLSPY_QUADREL", "wait:" + go.string() + ";run:" + th::BinPath("quadrel"));
  for (size_t k = 0; k < sounds; ++k) Add("s" + std::to_string(k), "QZ-6", 8000, 8000);
  ReleaseWhen(go, [&](const std::vector<toolspy::Call>& calls) {
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [](const toolspy::Call& c) {
             return c.tool == "quadrel";
           })) >= wanted;
  });
  RunSounds(kCompressChecked);
  EXPECT_EQ(Tail(1), std::vector<std::string>{std::to_string(sounds) + " file(s) encoded."});
  for (const SoundEntry& s : fb.b.st.Sounds) EXPECT_TRUE(s.CmpCurrent) << s.LabelName;
  const std::vector<toolspy::Call> calls = toolspy::ReadLog((dir / "spy.log").string());
  ASSERT_EQ(calls.size(), 3 * sounds);
  EXPECT_EQ(PeakAtOnce(calls, "quadrel"), wanted);
  std::map<std::string, std::vector<std::string>> byFolder;
  for (const toolspy::Call& c : calls) byFolder[c.cwd].push_back(c.tool);
  EXPECT_EQ(byFolder.size(), jobs == 1 ? 1u : wanted);
  for (const auto& [folder, tools] : byFolder) {
    ASSERT_EQ(tools.size() % 3, 0u) << folder;
    for (size_t k = 0; k < tools.size(); k += 3)
      EXPECT_EQ(std::vector<std::string>(tools.begin() + static_cast<long>(k), tools.begin() + static_cast<long>(k) + 3),
                (std::vector<std::string>{"resample", "quadrel", "quadplay"}))
          << folder;
  }
}

// Two builder processes compressing at once: one holds the work folder, the
// other works in a folder of its process id, and each project comes out as
// when it ran alone.
TEST_F(CompressRunTest, TwoProcessesAtOnceEqualTheirSoloRuns) {
  th::RequireTool("speexenc", "speex");
  const std::vector<Method> first(kFirstMethods.begin(), kFirstMethods.begin() + 8);
  const std::vector<Method> second(kSecondMethods.begin() + 10, kSecondMethods.end());
  const Outcome soloFirst = RunProject(first, false, 4, "solo-first");
  const Outcome soloSecond = RunProject(second, true, 4, "solo-second");
  fs::remove(dir / "spy.log");
  // The chains that start with these tools wait until both processes have
  // started one.
  const fs::path go = dir / "go";
  Set("TOOLSPY_RESAMPLE", "wait:" + go.string() + ";run:" + th::BinPath("resample"));
  Set("TOOLSPY_LEVELGATE", "wait:" + go.string() + ";run:" + (realTolvar / "levelgate").string());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const Outcome o = RunProject(second, true, 4, "duo-second");
    std::string fields;
    for (const std::string& f : o.fields) fields += f + "\n";
    th::WriteFile(dir / "duo-second.fields", fields);
    th::WriteFile(dir / "duo-second.log", o.log);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  const std::string w = fs::canonical(bin).string();
  ReleaseWhen(go, [&](const std::vector<toolspy::Call>& calls) {
    bool inW = false, inOwn = false;
    for (const toolspy::Call& c : calls) (fs::path(c.cwd).parent_path() == w ? inW : inOwn) = true;
    return inW && inOwn;
  });
  const Outcome duoFirst = RunProject(first, false, 4, "duo-first");
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  ExpectSame(duoFirst, soloFirst);
  Outcome duoSecond;
  duoSecond.log = th::ReadFile(dir / "duo-second.log");
  std::istringstream fields(th::ReadFile(dir / "duo-second.fields"));
  for (std::string line; std::getline(fields, line);) duoSecond.fields.push_back(line);
  duoSecond.files = Files("duo-second");
  ExpectSame(duoSecond, soloSecond);

  // They ran at the same time, in two places, and left neither behind.
  const std::vector<toolspy::Call> calls = toolspy::ReadLog((dir / "spy.log").string());
  bool overlapped = false;
  std::set<std::string> roots;
  for (const toolspy::Call& c : calls) {
    const fs::path parent = fs::path(c.cwd).parent_path();
    roots.insert(parent.string());
    for (const toolspy::Call& d : calls)
      overlapped |= fs::path(d.cwd).parent_path() != parent && d.start_ns < c.end_ns && c.start_ns < d.end_ns;
  }
  EXPECT_TRUE(overlapped);
  ASSERT_EQ(roots.size(), 2u);
  for (const std::string& root : roots) {
    if (root == w) continue;
    EXPECT_EQ(fs::path(root).parent_path().string(), w);
    EXPECT_FALSE(fs::exists(root)) << root;
  }
  for (const auto& e : fs::directory_iterator(bin)) EXPECT_NE(e.path().filename().string().rfind("job.", 0), 0u);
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
