// tunerender run as the sound-table builder runs it, on songs written here and
// banks made by bankmold from the standard instrument library.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "synth.h"
#include "wavfix.h"

namespace {

const std::string kLibrary = std::string(CHIPLIB_DIR) + "/data/music/instruments/standard/";

/// A song source of `bytes` in .DB1 rows of hexadecimal values, eight to a row.
std::string SongSource(const std::vector<int>& bytes) {
  std::string s = "; song\n\t.PUBLIC SONG\nSONG:\n";
  for (size_t i = 0; i < bytes.size(); ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s0%02xh", i % 8 ? ", " : (i ? "\n\t.DB1 " : "\t.DB1 "), unsigned(bytes[i]));
    s += buf;
  }
  return s + "\n\t.END\n";
}

/// A bank of the standard library's instruments, made in `dir` as bank.mca.
void MakeBank(const th::TempDir& dir) {
  std::string list;
  for (const char* f : {"piano", "bass", "flute", "drums"}) list += "\"" + kLibrary + f + ".zon\"\n";
  dir.Write("zones.lst", list);
  auto r = th::RunTool("bankmold", {"zones.lst", "bank", "BANK"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
}

th::RunResult Render(const th::TempDir& dir, const std::vector<int>& song, std::vector<std::string> extra = {}) {
  dir.Write("song.mca", SongSource(song));
  std::vector<std::string> args = {"-s", "song.mca", "-i", "bank.mca", "-o", "out.wav"};
  args.insert(args.end(), extra.begin(), extra.end());
  return th::RunTool("tunerender", args, dir);
}

std::vector<int16_t> Samples(const th::TempDir& dir, const std::string& name = "out.wav") {
  th::WavContents w = th::ReadWav16(dir.Read(name));
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.rate, 8000u);
  return w.samples;
}

/// The sample numbers of the log's lines that contain `what`.
std::vector<long> LoggedAt(const std::string& log, const std::string& what) {
  std::vector<long> at;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line))
    if (line.size() > 9 && line.find_first_not_of("0123456789", 1) == 9 && line.find(what) != std::string::npos)
      at.push_back(std::stol(line.substr(1, 8)));
  return at;
}

TEST(Tunerender, PitchTable) {
  EXPECT_EQ(tunerender::PitchStep(60), 1072);
  EXPECT_EQ(tunerender::PitchStep(69), 1804);
  EXPECT_EQ(tunerender::PitchStep(72), 2144);
  EXPECT_EQ(tunerender::PitchStep(100), tunerender::PitchStep(88));
}

TEST(Tunerender, NormalizationScale) {
  EXPECT_EQ(tunerender::NormalScale(7000, 6000), 360);    // both quotients above the cap
  EXPECT_EQ(tunerender::NormalScale(40000, 30000), 122);  // the eighth decides
  EXPECT_EQ(tunerender::NormalScale(60000, 1000), 122);   // the loudest decides
  EXPECT_EQ(tunerender::NormalScale(40000, 0), 183);
  EXPECT_EQ(tunerender::NormalScale(0, 0), 256);
}

TEST(Tunerender, EndOnlySongAndScaleRecord) {
  th::TempDir dir;
  MakeBank(dir);
  auto r = Render(dir, {0xFF, 0x2F});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("\nTuneRender version 1.0\n", 0), 0u);
  EXPECT_EQ(Samples(dir), std::vector<int16_t>(3, 0));
  const std::vector<int> notes = {0xC0, 0x49, 0, 0x90, 69, 100, 0x81, 0, 0x80, 69, 10, 0xFF, 0x2F};
  ASSERT_EQ(Render(dir, notes).status, 0);
  std::string plain = dir.Read("out.wav");
  std::vector<int> scaled = {0xFE, 0x00, 0x01};
  scaled.insert(scaled.end(), notes.begin(), notes.end());
  ASSERT_EQ(Render(dir, scaled).status, 0);
  EXPECT_TRUE(dir.Read("out.wav") == plain) << "the scale record changed the rendering";
}

TEST(Tunerender, EventTimesFollowTheClock) {
  th::TempDir dir;
  MakeBank(dir);
  // Notes with deltas of 0, 1, 127, 128 and 300 ticks, a tempo change between them, and a rest.
  std::vector<int> song = {0xC0, 0x00, 0x00, 0x90, 60, 90, 0x01, 0x80, 60, 0x7F, 0x90, 62, 90, 0x81, 0x00,
                           0xFF, 0x51, 0x40, 0x00, 0x00, 0x80, 62, 0x82, 0x2C, 0x90, 64, 90, 0x10, 0x80, 64, 0x00, 0xFF, 0x2F};
  auto r = Render(dir, song, {"-r", "log.txt", "-l", "3"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string log = dir.Read("log.txt");
  // The clock model: every fourth sample the tempo is taken off the clock; while the
  // clock is below zero events are read, each followed by its delta in 1/65536 ticks.
  struct Ev {
    int delta;
    int tempo;  // 0: no tempo change
    bool on;
  };
  std::vector<Ev> evs = {{0, 0, false}, {1, 0, true}, {127, 0, false}, {128, 0, true}, {0, 0x4000, false},
                         {300, 0, false}, {16, 0, true}, {0, 0, false}};
  std::vector<long> expect;
  long long clock = 0;
  int tempo = 0x8000;
  size_t next = 0;
  for (long n = 1; next < evs.size(); ++n) {
    if (n % 4) continue;
    clock -= tempo;
    while (clock < 0 && next < evs.size()) {
      if (evs[next].tempo) tempo = evs[next].tempo;
      if (evs[next].on) expect.push_back(n);
      clock += (long long)evs[next].delta * 65536;
      ++next;
    }
  }
  EXPECT_EQ(LoggedAt(log, "note on"), expect) << log;
  EXPECT_NE(log.find("tempo change       16384\n"), std::string::npos);
  // The rest between the notes does not end the song: the stop comes with the end event.
  EXPECT_EQ(LoggedAt(log, "stop command").size(), 1u);
  EXPECT_GT(LoggedAt(log, "stop command")[0], expect.back());
}

TEST(Tunerender, AnEarlierPreviewIsReplacedWhole) {
  th::TempDir dir;
  MakeBank(dir);
  // A bass note long enough for the preview to span several of the writer's chunks.
  const std::vector<int> song = {0xC0, 0x21, 0, 0x90, 40, 100, 0xC0, 0x00, 0x80, 40, 0x00, 0xFF, 0x2F};
  ASSERT_EQ(Render(dir, song).status, 0);
  const std::string fresh = dir.Read("out.wav");
  ASSERT_GT(fresh.size(), 100000u);
  // Longer, shorter and equally long files of other bytes leave nothing of theirs behind.
  for (size_t size : {3 * fresh.size() + 7, size_t(10), fresh.size()}) {
    dir.Write("out.wav", std::string(size, '\xAB'));
    ASSERT_EQ(Render(dir, song).status, 0);
    EXPECT_TRUE(dir.Read("out.wav") == fresh) << "over a file of " << size << " bytes";
  }
}

TEST(Tunerender, BankKeywordsInEitherCase) {
  th::TempDir dir;
  MakeBank(dir);
  const std::string bank = dir.Read("bank.mca");
  // Every line but the table labels in upper case, then in lower case: the same tables,
  // loops and zones. Labels count only in lower case.
  std::string upper, lower, all_upper;
  std::istringstream in(bank);
  for (std::string line; std::getline(in, line);) {
    const bool label = line.size() >= 7 && line.compare(0, 2, "wt") == 0 && line[6] == ':';
    std::string u = line, l = line;
    for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : l) c = char(std::tolower(static_cast<unsigned char>(c)));
    upper += (label ? line : u) + "\n";
    lower += l + "\n";
    all_upper += u + "\n";
  }
  ASSERT_NE(upper, bank);
  const std::vector<int> song = {0xC0, 0x00, 0, 0x90, 60, 100, 0x20, 0xC1, 0x21, 0, 0x91, 40, 100, 0x40,
                                 0x80, 60, 0, 0x81, 40, 0x00, 0xFF, 0x2F};
  ASSERT_EQ(Render(dir, song).status, 0);
  const std::string plain = dir.Read("out.wav");
  for (const std::string* b : {&upper, &lower}) {
    dir.Write("case.mca", *b);
    auto r = Render(dir, song, {"-i", "case.mca"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(dir.Read("out.wav") == plain);
  }
  dir.Write("case.mca", all_upper);
  auto r = Render(dir, song, {"-i", "case.mca"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nError: no tables found in instrument file case.mca\n"), std::string::npos) << r.out;
}

/// Frequency of the strongest spectral line of `x` between `lo` and `hi` Hz, by a fine DFT scan.
double PeakHz(const std::vector<int16_t>& x, size_t from, size_t n, double lo, double hi) {
  double best = 0, best_f = 0;
  for (double f = lo; f <= hi; f += 0.05) {
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
      double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
      re += w * x[from + i] * std::cos(2 * M_PI * f * double(i) / 8000);
      im += w * x[from + i] * std::sin(2 * M_PI * f * double(i) / 8000);
    }
    if (re * re + im * im > best) best = re * re + im * im, best_f = f;
  }
  return best_f;
}

TEST(Tunerender, WavetablePitchAndBend) {
  th::TempDir dir;
  MakeBank(dir);
  // Flute (program 73, a sine wavetable): note 69 held for a second, then bent up two semitones.
  std::vector<int> song = {0xC0, 73, 0, 0x90, 69, 120, 0x87, 0x68, 0xE0, 0x03, 0x87, 0x68, 0x80, 69, 0, 0xFF, 0x2F};
  ASSERT_EQ(Render(dir, song).status, 0);
  auto x = Samples(dir);
  ASSERT_GT(x.size(), 16000u);
  double expected = 440.0 * 8000 / 7990;
  EXPECT_NEAR(PeakHz(x, 2000, 4000, 420, 460), expected, expected * 0.003);
  double bent = expected * std::pow(2.0, 2 / 12.0);
  EXPECT_NEAR(PeakHz(x, 10000, 4000, 480, 520), bent, bent * 0.003);
}

TEST(Tunerender, VoicesDrumsAndProgramWarnings) {
  th::TempDir dir;
  MakeBank(dir);
  // A three-note chord on one voice sounds as its last note alone.
  ASSERT_EQ(Render(dir, {0x90, 60, 100, 0x00, 0x90, 64, 100, 0x00, 0x90, 67, 100, 0x83, 0x00, 0xFF, 0x2F}, {"-v", "1"}).status, 0);
  std::string chord = dir.Read("out.wav");
  ASSERT_EQ(Render(dir, {0x90, 67, 100, 0x83, 0x00, 0xFF, 0x2F}, {"-v1"}).status, 0);
  EXPECT_TRUE(dir.Read("out.wav") == chord) << "the chord differs from its last note";
  // Drum note 36 plays from the drum kit; a program change on the drum channel is only a warning.
  auto r = Render(dir, {0xC9, 5, 0, 0x99, 36, 110, 0x40, 0x99, 37, 110, 0x40, 0xFF, 0x2F}, {"-r", "log.txt", "-l2"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string log = dir.Read("log.txt");
  EXPECT_NE(log.find("\n2 warnings during synthesis\n"), std::string::npos) << log;
  EXPECT_NE(log.find("**Warning**: illegal program value in program change command: 5\n"), std::string::npos);
  EXPECT_NE(log.find("?00000"), std::string::npos);  // note 37 has no drum
  EXPECT_NE(log.find("warning: ignore note on event, undefined drum note 37\n"), std::string::npos);
  auto x = Samples(dir);
  int peak = 0;
  for (int16_t s : x) peak = std::max(peak, std::abs(int(s)));
  EXPECT_GT(peak, 1000);
}

TEST(Tunerender, BuilderCommandFileAndNormalization) {
  th::TempDir dir;
  MakeBank(dir);
  dir.Write("_tmp2.mca", dir.Read("bank.mca"));
  std::vector<int> song = {0xC0, 0x21, 0, 0x90, 40, 127, 0x00, 0x90, 52, 127, 0x85, 0x00, 0x80, 40, 0x00, 0x80, 52, 0x00, 0xFF, 0x2F};
  dir.Write("_tmp.mca", SongSource(song));
  dir.Write("_tmp.log", "earlier lines\n");
  dir.Write("_tmp.cmd", "-s _tmp.mca\n-i _tmp2.mca\n-o\n\"sim dir sound.wav\"\n-a _tmp.log\n-n\n\"cmp sound.mca\"\n-v 8\n");
  auto r = th::RunTool("tunerender", {"@_tmp.cmd"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  std::string log = dir.Read("_tmp.log");
  const std::string head = "earlier lines\nTuneRender version 1.0\n\n23 bytes in encoded file\n";
  EXPECT_EQ(log.substr(0, head.size()), head) << log;
  for (const char* line : {" seconds\n", " bits per second\n", "0 errors during synthesis\n",
                           "0 warnings during synthesis\n", " overflows detected\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  std::string norm = dir.Read("cmp sound.mca");
  size_t scale_at = norm.find(".DB1 0feh, ");
  ASSERT_NE(scale_at, std::string::npos) << norm;
  EXPECT_NE(norm.find("; The following line is a scale factor. It must be the first line\n; of data in a song.\n"
                      "; There must be exactly 3 hexadecimal bytes on this line.\n.DB1 0feh, "),
            std::string::npos);
  EXPECT_EQ(norm.rfind("; song\n\t.PUBLIC SONG\nSONG:\n; The following", 0), 0u) << norm;
  int scale = std::atoi(norm.c_str() + norm.find("scale factor = ") + 15);
  EXPECT_GE(scale, 1);
  EXPECT_LE(scale, 360);
  EXPECT_NE(scale, 256);
  // The normalized song rendered again plays at its recorded scale: the second pass exactly.
  auto again = th::RunTool("tunerender", {"-s", "cmp sound.mca", "-i", "_tmp2.mca", "-o", "again.wav"}, dir);
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_TRUE(dir.Read("again.wav") == dir.Read("sim dir sound.wav")) << "second rendering differs";
  // Normalizing the normalized song replaces its scale record.
  auto twice = th::RunTool("tunerender", {"-s", "cmp sound.mca", "-i", "_tmp2.mca", "-o", "t.wav", "-n", "t.mca"}, dir);
  ASSERT_EQ(twice.status, 0) << twice.out;
  std::string t = dir.Read("t.mca");
  EXPECT_EQ(t.find(".DB1 0feh"), t.rfind(".DB1 0feh"));
  EXPECT_FALSE(dir.Exists("_tmp.raw"));
  EXPECT_FALSE(dir.Exists("_tmp_.log"));
  // A silent song keeps the unity scale.
  ASSERT_EQ(Render(dir, {0xFF, 0x2F}, {"-n", "quiet.mca"}).status, 0);
  EXPECT_NE(dir.Read("quiet.mca").find("scale factor = 256\n"), std::string::npos);
}

TEST(Tunerender, ErrorsEndWithStatusOneAndNoPreview) {
  th::TempDir dir;
  MakeBank(dir);
  std::string bank = dir.Read("bank.mca");
  std::string wrong = bank;
  wrong.replace(wrong.find("wt0001:"), 7, "wt0099:");
  dir.Write("wrong.mca", wrong);
  dir.Write("song.mca", SongSource({0x90, 60, 100, 0x10, 0xFF, 0x2F}));
  dir.Write("open.mca", SongSource({0x90, 60, 100, 0x10}));
  dir.Write("stall.mca", SongSource({0xFF, 0x51, 0, 0, 0x10, 0xFF, 0x2F}));
  dir.Write("slow.mca", SongSource({0xFF, 0x51, 0, 1, 0x7F, 0xFF, 0x2F}));
  dir.Write("short.mca", "wt0000:\n.DB1 1,2,3\nwt\n\t.PUBLIC B\nZONELIST000:\n.DB1 255\n");
  // Numbers past their field are refused, not wrapped (40000 would be -25536, the loop 1).
  dir.Write("wide.mca", "wt0000:\n.DB1 1,40000,3\n\t.PUBLIC B\nZONELIST000:\n.DB1 255\n");
  dir.Write("far.mca", "wt0000:\n.DB1 1,2,3\nLOOP +4294967297\n\t.PUBLIC B\nZONELIST000:\n.DB1 255\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-i", "bank.mca", "-o", "out.wav"}, "\nError: no song file specified\n"},
      {{"-s", "song.mca", "-o", "out.wav"}, "\nError: no instrument file specified\n"},
      {{"-s", "song.mca", "-i", "bank.mca"}, "\nError: no wave file specified\n"},
      {{"-s", "song.mca", "-i", "bank.mca", "-o", "out.wav", "-v", "33"},
       "\nError: illegal number of voices, must be between 1 and 32\n"},
      {{"-s", "song.mca", "-i", "bank.mca", "-o", "out.wav", "-vx"}, "\nError: expected numeric value after -v switch\n"},
      {{"-s", "song.mca", "-i", "bank.mca", "-o", "out.wav", "-l4"}, "\nError: expected 1,2 or 3 after -l switch\n"},
      {{"-s", "song.mca", "-i", "bank.mca", "-o", "out.wav", "-l0"}, "\nError: expected 1,2 or 3 after -l switch\n"},
      {{"-s", "song.mca", "-i", "bank.mca", "-o", "out.wav", "-l", "5"}, "\nError: -l argument must be 1, 2 or 3.\n"},
      {{"-s", "-i", "bank.mca"}, "\nError: expected argument after switch: -s\n"},
      {{"-s", "song.mca", "-q"}, "\nError: unknown argument: -q\n"},
      {{"-s", "song.mca", "-i", "bank.mca", "-o", "out.wav", "stray"}, "\nError: unknown argument: stray\n"},
      {{"-s", "open.mca", "-i", "bank.mca", "-o", "out.wav"}, "\nError loading song .mca file open.mca\n"},
      {{"-s", "song.mca", "-i", "wrong.mca", "-o", "out.wav"}, "\nError: illegal wave table index in file wrong.mca\n"},
      {{"-s", "song.mca", "-i", "none.mca", "-o", "out.wav"}, "\nError: unable to open instrument file none.mca\n"},
      {{"-s", "open.mca", "-i", "short.mca", "-o", "out.wav"}, "\nError loading song .mca file open.mca\n"},
      {{"-s", "song.mca", "-i", "wide.mca", "-o", "out.wav"}, "\nError loading instrument file wide.mca\n"},
      {{"-s", "song.mca", "-i", "far.mca", "-o", "out.wav"}, "\nError loading instrument file far.mca\n"},
      {{"-s", "stall.mca", "-i", "bank.mca", "-o", "out.wav"}, "\nError: tempo 0 in song stall.mca: it would never end\n"},
      {{"-s", "slow.mca", "-i", "bank.mca", "-o", "out.wav"}, "\nError: song slow.mca renders longer than one hour\n"},
      {{"-s", "song.mca", "-i", "bank.mca", "-o", "out.wav", "-r", "nodir/log.txt"},
       "\nError: unable to open log file for output: nodir/log.txt\n"},
  };
  for (const Case& c : cases) {
    dir.Write("out.wav", "an earlier run's preview");
    auto r = th::RunTool("tunerender", c.args, dir);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    bool parsed = c.message.find("specified") == std::string::npos && c.message.find("switch") == std::string::npos &&
                  c.message.find("unknown argument") == std::string::npos && c.message.find("voices") == std::string::npos &&
                  c.message.find("-l argument") == std::string::npos && c.message.find("-v switch") == std::string::npos;
    EXPECT_EQ(dir.Exists("out.wav"), !parsed) << c.message;
  }
  // A bank line too short to be a loop label is only a line.
  auto s = th::RunTool("tunerender", {"-s", "song.mca", "-i", "short.mca", "-o", "out.wav"}, dir);
  EXPECT_EQ(s.status, 0) << s.out;
  EXPECT_EQ(th::RunTool("tunerender", {}, dir).status, 1);
  // A level given as its own token may be 0: no results log.
  auto r = th::RunTool("tunerender", {"-s", "song.mca", "-i", "bank.mca", "-o", "out.wav", "-r", "log.txt", "-l", "0"}, dir);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(dir.Exists("log.txt"));
}

TEST(Tunerender, DamagedSongsAndBanksNeverCrash) {
  th::TempDir dir;
  MakeBank(dir);
  std::string bank = dir.Read("bank.mca");
  std::srand(5);
  for (int trial = 0; trial < 120; ++trial) {
    std::vector<int> song;
    int n = 2 + std::rand() % 40;
    for (int i = 0; i < n; ++i) song.push_back(std::rand() % 256);
    song.push_back(0xFF);
    song.push_back(0x2F);
    std::string b = bank;
    for (int k = 0; k < 3; ++k) b[size_t(std::rand()) % b.size()] = "0123456789,-wtZ\n."[std::rand() % 17];
    dir.Write("fuzz.mca", b);
    auto r = Render(dir, song, {"-i", "fuzz.mca", "-v", "3"});
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.out << r.err;
  }
}

}  // namespace
