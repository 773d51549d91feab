// The lip-sync application run as the builder runs it: glossaly -batch over a
// list, the command line's refusals, and the alignment of held-out voices
// against the synthesisers' own phone times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "glossaly_run.h"
#include "harness.h"
#include "speech.h"

namespace {

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> Fields(const std::string &line, char sep) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, sep);) out.push_back(f);
  return out;
}

// A Tcl list element for any text: every character the list syntax reads
// is escaped.
std::string TclElement(const std::string &s) {
  if (s.empty()) return "{}";
  std::string out;
  for (char c : s) {
    if (std::string("\\{}[]$\"; \t").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// Keys of a track file as the independent reader reads them: "time value" lines after the text.
std::vector<std::pair<int, int>> ReadTrack(const th::TempDir &dir, const std::string &file, std::string *text) {
  th::RunResult r = th::Run("/usr/bin/python3", {TRACKFILE_PY, "read", (dir / file).string()}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::pair<int, int>> keys;
  auto lines = Lines(r.out);
  if (!lines.empty() && text) *text = lines[0];
  for (size_t i = 1; i < lines.size(); ++i) {
    int t = 0, v = 0;
    if (sscanf(lines[i].c_str(), "%d %d", &t, &v) == 2) keys.emplace_back(t, v);
  }
  return keys;
}

// glossaly installed in the test's folder, so that the dictionary it keeps beside itself is the test's.
gt::Launch Installed(const th::TempDir &dir) {
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::copy_file(th::BinPath("glossaly"), dir / "bin/glossaly");
  gt::Launch how;
  how.program = (dir / "bin/glossaly").string();
  // An ALSA device that does not exist: attaching fails as on a machine without a card.
  how.env = {"MARVISH_AUDIO=alsa:nosuchdevice", "XDG_DATA_HOME=" + (dir / "data").string(),
             "XDG_CONFIG_HOME=" + (dir / "config").string()};
  return how;
}

// Runs the installed glossaly with args while a second one answers its box.
th::RunResult WithBoxPressed(const th::TempDir &dir, const std::vector<std::string> &args) {
  dir.Write("press.tcl", gt::kPressBox);
  gt::Launch how = Installed(dir);
  std::string program = how.program;
  how.program = "sh";
  how.env[0] = "MARVISH_AUDIO=null";
  std::vector<std::string> sh = {"-c", "\"$0\" \"$@\" 2>err.txt & pid=$!; \"$0\" press.tcl; wait $pid; echo \"status $?\"",
                                 program};
  sh.insert(sh.end(), args.begin(), args.end());
  return gt::Glossaly(dir, sh, how);
}

TEST(Lipsync, BatchGoesOnPastEveryBadLine) {
  th::TempDir dir;
  ASSERT_TRUE(th::MakeSpeech(dir, "hello.wav", "Hello, world.", 8000));
  ASSERT_TRUE(th::MakeSpeech(dir, "yes.wav", "yes", 16000));
  ASSERT_TRUE(th::MakeSpeech(dir, "fifty.wav", "fifty percent", 8000));
  ASSERT_TRUE(th::MakeSpeech(dir, "cafe.wav", "cafe", 8000));
  ASSERT_EQ(th::Run("sox", {"-n", "-r", "8000", "-b", "16", "silent.wav", "trim", "0", "1"}, dir.path()).status, 0);
  ASSERT_EQ(th::Run("sox", {"-n", "-r", "8000", "-b", "16", "short.wav", "synth", "0.1", "sine", "300"}, dir.path()).status, 0);
  dir.Write("notwave.wav", "this is no sound file\n");
  // A track written before must outlive a line that fails on the same recording.
  dir.Write("notwave.prj", "kept");
  dir.Write("list.txt",
            "missing.wav {hello}\r\n"
            "\r\n"
            "hello.wav {unbalanced\r\n"
            "notwave.wav hello\r\n"
            "silent.wav {}\r\n"
            "short.wav {hello world}\r\n"
            "hello.wav {Hello, world.}\r\n"
            "yes.wav (yes)\r\n"
            "fifty.wav 50%\r\n"
            "cafe.wav caf\xc3\xa9\r\n");
  th::RunResult r = gt::Glossaly(dir, {"-batch", "list.txt"}, Installed(dir));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Failed to connect to audio device \n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Batch:  missing.wav does not exist\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Batch:  hello.wav: unmatched open brace in list\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Batch:  notwave.wav: "), std::string::npos) << r.err;
  EXPECT_EQ(dir.Read("notwave.prj"), "kept");
  // Every line reached, in order.
  std::vector<std::string> files;
  for (const std::string &line : Lines(r.out))
    if (line.rfind("file: ", 0) == 0) files.push_back(line.substr(6, line.find(' ', 6) - 6));
  EXPECT_EQ(files, (std::vector<std::string>{"missing.wav", "notwave.wav", "silent.wav", "short.wav", "hello.wav",
                                              "yes.wav", "fifty.wav", "cafe.wav"}));
  // The recordings with speech get their tracks, keys inside the recording; the text is kept.
  const std::map<std::string, std::pair<std::string, int>> spoken = {
      {"hello.prj", {"Hello, world.", 0}}, {"yes.prj", {"(yes)", 0}}, {"fifty.prj", {"50%", 0}},
      {"cafe.prj", {"caf\xc3\xa9", 0}}};
  for (const auto &[file, want] : spoken) {
    ASSERT_TRUE(dir.Exists(file)) << file << "\n" << r.err;
    std::string text;
    auto keys = ReadTrack(dir, file, &text);
    EXPECT_EQ(text, want.first) << file;
    ASSERT_GE(keys.size(), 3u) << file;
    int top = 0;
    for (auto [t, v] : keys) top = std::max(top, v);
    EXPECT_GT(top, 20) << file << ": the mouth opens";
    EXPECT_EQ(dir.Read(file).substr(0, 35), "config::1.1 smoothIter 0 exagIter 1") << file;
  }
  // Too short for the words: no track, one line.
  EXPECT_FALSE(dir.Exists("short.prj"));
  EXPECT_NE(r.err.find("No force align data\n"), std::string::npos) << r.err;
  // No temporaries are left.
  for (const std::string &f : dir.List()) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
}

TEST(Lipsync, CommandLineRefusals) {
  th::TempDir dir;
  ASSERT_TRUE(th::MakeSpeech(dir, "a.wav", "a", 8000));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-batch"}, "Use:  -batch batchfilename\n"},
      {{"-batch", "nolist.txt"}, "Specified batch file does not exist: nolist.txt\n"},
  };
  for (const Case &c : cases) {
    th::RunResult r = gt::Glossaly(dir, c.args, Installed(dir));
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Loading"), std::string::npos) << "models are not loaded for a refused command line";
    std::filesystem::remove_all(dir / "bin");
  }
  // With a window the refusal is also a box, which ends the program once answered.
  Case windowed[] = {
      {{"-edit", "a.wav"}, "Use:  -edit wavefilename projfilename\n"},
      {{"-demo"}, "Use:  -demo wavefilename projfilename\n"},
      {{"-edit", "none.wav", "a.prj"}, "Specified wave file does not exist: none.wav\n"},
      {{"-x"}, "Invalid command line argument: -x\n"},
  };
  for (const Case &c : windowed) {
    th::RunResult r = WithBoxPressed(dir, c.args);
    EXPECT_NE(r.out.find("text Command line argument error, exiting\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status 1\n"), std::string::npos) << r.out;
    EXPECT_NE(dir.Read("err.txt").find(c.err), std::string::npos) << dir.Read("err.txt");
    std::filesystem::remove_all(dir / "bin");
  }
}

// Label-sequence alignment (Levenshtein) of two phone lists: the matched index pairs.
std::vector<std::pair<size_t, size_t>> Match(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      d[i][j] = std::min({d[i - 1][j - 1] + (a[i - 1] != b[j - 1]), d[i - 1][j] + 1, d[i][j - 1] + 1});
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t i = a.size(), j = b.size(); i > 0 || j > 0;) {
    if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + (a[i - 1] != b[j - 1])) {
      if (a[i - 1] == b[j - 1]) pairs.emplace_back(i - 1, j - 1);
      --i, --j;
    } else if (i > 0 && d[i][j] == d[i - 1][j] + 1) {
      --i;
    } else {
      --j;
    }
  }
  return pairs;
}

struct Phone {
  int start, end;
  std::string name;
};

// The phones of a "forcealign: " line: its fourth element's {start end phone score} entries.
std::vector<Phone> AlignedPhones(const std::string &line) {
  std::vector<Phone> out;
  size_t at = line.find("} {{");
  if (at == std::string::npos) return out;
  std::string rest = line.substr(at + 3);
  for (size_t p = rest.find('{'); p != std::string::npos; p = rest.find('{', p + 1)) {
    size_t q = rest.find('}', p);
    std::istringstream e(rest.substr(p + 1, q - p - 1));
    Phone ph;
    if (e >> ph.start >> ph.end >> ph.name) out.push_back(ph);
  }
  return out;
}

std::string Unstressed(std::string p) {
  if (p.size() > 1 && (p.back() == '1' || p.back() == '2')) p.pop_back();
  return p;
}

int Percentile(std::vector<int> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t k = static_cast<size_t>(std::ceil(q * v.size()));
  return v[std::min(v.size() - 1, k == 0 ? 0 : k - 1)];
}

TEST(Lipsync, HeldOutVoicesAlignedWithTheirTexts) {
  // Sentences of voices the net never heard, their texts aligned through the lexicon and
  // letter-to-sound rules as the builder's users give them; boundaries against the synthesisers'.
  th::TempDir dir;
  th::RunResult c = th::Run("/usr/bin/python3", {MAKE_CORPUS, "corpus", "--set", "heldout", "--sentences", "6",
                                                 "--espeak-phones", th::BinPath("espeak_phones")},
                            dir.path());
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  std::string list;
  std::map<std::string, std::string> voiceOf;
  std::vector<std::string> ids;
  for (const std::string &line : Lines(dir.Read("corpus/index.tsv"))) {
    auto f = Fields(line, '\t');
    if (f.size() < 5 || f[0] == "id") continue;
    ids.push_back(f[0]);
    voiceOf[f[0]] = f[1];
    list += "corpus/" + f[0] + ".wav " + TclElement(f[4]) + "\n";
  }
  ASSERT_GE(ids.size(), 10u);
  dir.Write("list.txt", list);
  th::RunResult r = gt::Glossaly(dir, {"-batch", "list.txt"}, Installed(dir));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Batch:  "), std::string::npos) << r.err;
  std::map<std::string, std::vector<Phone>> aligned;
  std::string current;
  for (const std::string &line : Lines(r.out)) {
    if (line.rfind("file: corpus/", 0) == 0) current = line.substr(13, line.find(".wav") - 13);
    if (line.rfind("forcealign: ", 0) == 0) aligned[current] = AlignedPhones(line);
  }
  std::map<std::string, std::vector<int>> errors;
  for (const std::string &id : ids) {
    std::vector<Phone> ref;
    for (const std::string &line : Lines(dir.Read("corpus/" + id + ".lab"))) {
      auto f = Fields(line, '\t');
      if (f.size() == 3 && f[2] != ".pau")
        ref.push_back({static_cast<int>(std::lround(std::stod(f[0]) * 1000)),
                       static_cast<int>(std::lround(std::stod(f[1]) * 1000)), f[2]});
    }
    std::vector<Phone> hyp;
    for (const Phone &p : aligned[id])
      if (p.name != ".pau") hyp.push_back({p.start, p.end, Unstressed(p.name)});
    EXPECT_FALSE(hyp.empty()) << id << ": aligned";
    std::vector<std::string> a, b;
    for (const Phone &p : ref) a.push_back(p.name);
    for (const Phone &p : hyp) b.push_back(p.name);
    for (auto [i, j] : Match(a, b)) {
      errors[voiceOf[id]].push_back(std::abs(ref[i].start - hyp[j].start));
      errors[voiceOf[id]].push_back(std::abs(ref[i].end - hyp[j].end));
    }
  }
  ASSERT_EQ(errors.size(), 2u) << "both held-out voices";
  for (const auto &[voice, e] : errors) {
    EXPECT_GT(e.size(), 40u) << voice << ": boundaries of matched phones";
    EXPECT_LE(Percentile(e, 0.5), 15) << voice << ": median boundary error (ms)";
    EXPECT_LE(Percentile(e, 0.9), 40) << voice << ": 90th percentile (ms)";
    std::printf("%s: %zu boundaries, median %d ms, 90th percentile %d ms\n", voice.c_str(), e.size(),
                Percentile(e, 0.5), Percentile(e, 0.9));
  }
}

}  // namespace
