// The corpus's speech with phone times: espeak_phones and festival_segs.scm
// against sox's reading of their waves and the phone set's maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// The keys are the text before the first tab; a line without a tab is taken whole. A file that
// cannot be opened gives an empty set, so the lookups in the tests then fail by name.
std::set<std::string> MapKeys(const std::string &name) {
  std::ifstream in(std::string(PHONESET_DIR) + "/" + name);
  std::set<std::string> keys;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') keys.insert(line.substr(0, line.find('\t')));
  return keys;
}

// Asks soxi for one header value. The check is an EXPECT because gtest's ASSERT macros need a
// function returning void; after a failure the caller still gets a number, 0 when the output does
// not start with one.
double Soxi(const th::TempDir &dir, const std::string &flag, const std::string &wav) {
  th::RunResult r = th::Run("soxi", {flag, wav}, dir.path());
  EXPECT_EQ(r.status, 0) << "sox is needed: " << r.err;
  return std::atof(r.out.c_str());
}

TEST(Corpus, EspeakPhonesTimesEveryPhonemeOfTheSpeech) {
  th::TempDir dir;
  dir.Write("s.txt", "The birch canoe slid on the smooth planks.");
  th::RunResult r = th::Run(th::BinPath("espeak_phones"), {"en-us", "45", "160", "s.txt", "s.wav", "s.phn"},
                            dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // -r is the rate and -s the number of samples, so samples / rate below is the length in seconds.
  double rate = Soxi(dir, "-r", "s.wav"), samples = Soxi(dir, "-s", "s.wav");
  EXPECT_EQ(rate, 22050);
  EXPECT_GT(samples / rate, 1.5);
  auto keys = MapKeys("espeak.tsv");
  std::istringstream phn(dir.Read("s.phn"));
  long last = -1;
  int n = 0;
  for (std::string line; std::getline(phn, line); ++n) {
    // Each line is a sample position, a tab and a phoneme name. Positions may repeat but not go
    // back, and may reach the end of the wave at most.
    long at = std::stol(line.substr(0, line.find('\t')));
    std::string name = line.substr(line.find('\t') + 1);
    EXPECT_GE(at, last) << line;
    EXPECT_LE(at, samples) << line;
    EXPECT_TRUE(keys.count(name)) << "espeak.tsv lacks " << name;
    last = at;
  }
  EXPECT_GT(n, 25);
  // The same settings give the same bytes.
  ASSERT_EQ(th::Run(th::BinPath("espeak_phones"), {"en-us", "45", "160", "s.txt", "t.wav", "t.phn"}, dir.path()).status,
            0);
  // The second run writes to t.wav and t.phn, so both pairs exist side by side for the comparison.
  EXPECT_EQ(dir.Read("s.wav"), dir.Read("t.wav"));
  EXPECT_EQ(dir.Read("s.phn"), dir.Read("t.phn"));

  // Each set spoils one argument of the good call above: the voice, the first number (145 for 45)
  // or the text file. Every one must fail with a message under the program's own name and leave no
  // wave behind.
  for (const std::vector<std::string> &bad : {std::vector<std::string>{"nosuchvoice", "45", "160", "s.txt", "x.wav", "x.phn"},
                                              {"en-us", "145", "160", "s.txt", "x.wav", "x.phn"},
                                              {"en-us", "45", "160", "none.txt", "x.wav", "x.phn"}}) {
    th::RunResult b = th::Run(th::BinPath("espeak_phones"), bad, dir.path());
    EXPECT_NE(b.status, 0) << bad[0] << bad[1];
    EXPECT_EQ(b.err.rfind("espeak_phones: ", 0), 0u) << b.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
  }
}

TEST(Corpus, FestivalSegmentsEndWithinTheirWave) {
  th::TempDir dir;
  // The file holds a single Scheme string literal; the escaped quotes inside it test that
  // quotation marks in the text survive the reading.
  dir.Write("s.scm", "\"The \\\"birch\\\" canoe slid on the smooth planks.\"\n");
  auto keys = MapKeys("festival.tsv");
  for (const char *voice : {"kal_diphone", "ked_diphone"}) {
    th::RunResult r = th::Run("festival", {"--script", CORPUS_DIR "/festival_segs.scm", voice, "s.scm", "s.wav", "s.segs"},
                              dir.path());
    ASSERT_EQ(r.status, 0) << "festival, festvox-kallpc16k and festvox-kdlpc16k are needed: " << r.err;
    double seconds = Soxi(dir, "-D", "s.wav");
    std::istringstream segs(dir.Read("s.segs"));
    double last = 0;
    std::string phones;
    for (std::string line; std::getline(segs, line);) {
      // atof stops at the tab, so the whole line can be passed for its leading end time.
      double end = std::atof(line.c_str());
      std::string name = line.substr(line.find('\t') + 1);
      EXPECT_GE(end, last) << line;
      EXPECT_TRUE(keys.count(name)) << "festival.tsv lacks " << name;
      // The space after each name lets the search below match a run of whole phones across the
      // border between two words.
      phones += name + " ";
      last = end;
    }
    // The last segment has to end within 50 ms of the wave's end, so neither lost segments nor a
    // wrong time scale can pass.
    EXPECT_NEAR(last, seconds, 0.05) << voice;
    EXPECT_NE(phones.find("k ax n uw s l ih d"), std::string::npos) << voice << ": " << phones;
  }
  // A text file whose form is code is refused, and nothing is run or written.
  dir.Write("evil.scm", "(system \"touch ran\")\n");
  // The command runs in dir, so if the form were evaluated, touch would leave the file "ran"
  // there; its absence is the proof that it was not.
  th::RunResult e = th::Run("festival", {"--script", CORPUS_DIR "/festival_segs.scm", "kal_diphone", "evil.scm",
                                         "e.wav", "e.segs"},
                            dir.path());
  EXPECT_NE(e.status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
  EXPECT_FALSE(std::filesystem::exists(dir / "e.wav"));
}

}  // namespace

namespace {

// The first line is dropped as a header; the names are the first column of the rest.
std::set<std::string> Phones() {
  std::ifstream in(std::string(PHONESET_DIR) + "/phones.tsv");
  std::set<std::string> names;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) names.insert(line.substr(0, line.find('\t')));
  return names;
}

// Joins each file's name and contents into one string, so that a single comparison covers a
// missing, extra or changed file. The paths are sorted because directory_iterator promises no
// order.
std::string All(const th::TempDir &dir, const std::string &sub) {
  std::string s;
  std::vector<std::filesystem::path> files;
  for (const auto &e : std::filesystem::directory_iterator(dir / sub)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto &f : files) s += f.filename().string() + "\n" + dir.Read(sub + "/" + f.filename().string());
  return s;
}

// Both engines (the held-out set: festival's ked voice and an espeak-ng voice), a
// training voice and kal sped up by sox, twice (once in parallel): the same bytes;
// labels that tile each wave with our phones, the changed voice's stretched with it;
// the runs made into one folder share its index.
TEST(Corpus, MakeCorpusIsDeterministicAndLabelsTileTheWaves) {
  th::TempDir dir;
  for (const char *out : {"a", "b"}) {
    for (std::vector<std::string> set : {std::vector<std::string>{"--set", "heldout"},
                                         {"--set", "train", "--voices", "1"},
                                         {"--set", "train", "--voices", "22:23"}}) {
      std::vector<std::string> args = {CORPUS_DIR "/make_corpus.py", out, "--sentences", "2", "--espeak-phones",
                                       th::BinPath("espeak_phones")};
      // Only folder b is made with two jobs, so comparing it with a tests both repeatability and
      // independence from the order in which jobs finish. The set is a copy, which is why it can
      // be extended here.
      if (out[0] == 'b') set.insert(set.end(), {"--jobs", "2"});
      args.insert(args.end(), set.begin(), set.end());
      th::RunResult r = th::Run("/usr/bin/python3", args, dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  EXPECT_EQ(All(dir, "a"), All(dir, "b"));
  auto known = Phones();
  int labels = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir / "a")) {
    if (e.path().extension() != ".lab") continue;
    ++labels;
    std::string wav = e.path().stem().string() + ".wav";
    EXPECT_EQ(Soxi(dir, "-r", "a/" + wav), 8000);
    double seconds = Soxi(dir, "-D", "a/" + wav);
    std::istringstream lab(dir.Read("a/" + e.path().filename().string()));
    // The end of the previous label. Each label must start there to within 0.1 ms, and the first
    // at 0, which rules out both gaps and overlaps.
    double at = 0;
    for (std::string line; std::getline(lab, line);) {
      double s = 0, t = 0;
      char name[32] = {0};
      // %31s leaves room in name for the terminating NUL.
      ASSERT_EQ(sscanf(line.c_str(), "%lf\t%lf\t%31s", &s, &t, name), 3) << line;
      EXPECT_NEAR(s, at, 1e-4) << line;
      EXPECT_GT(t, s) << line;
      EXPECT_TRUE(known.count(name)) << line;
      at = t;
    }
    EXPECT_NEAR(at, seconds, 0.06) << wav;
  }
  // The changed voice says every other sentence: its first here.
  EXPECT_EQ(labels, 7);
  // The three runs into one folder share its index, in id order, each utterance once.
  std::vector<std::string> ids;
  std::istringstream index(dir.Read("a/index.tsv"));
  for (std::string line; std::getline(index, line);) ids.push_back(line.substr(0, line.find('\t')));
  // The header's "id" comes first, then two sentences each for h00, h01 and t00 and one for t22:
  // the 7 label files counted above.
  EXPECT_EQ(ids, (std::vector<std::string>{"id", "h00_0000", "h00_0001", "h01_0000", "h01_0001", "t00_0000", "t00_0001",
                                           "t22_0000"})) << dir.Read("a/index.tsv");
  EXPECT_NE(dir.Read("a/index.tsv").find("t22_0000\tkal_diphone speed 1.1\t"), std::string::npos) << dir.Read("a/index.tsv");
}

}  // namespace
