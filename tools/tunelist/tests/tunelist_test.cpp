// tunelist on songs scorecast made from csvmidi files, on hand-written songs of
// both layouts, and the builder's two command lines with their log.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "harness.h"
#include "midifix.h"
#include "process/process.h"

namespace {

// Printed before the arguments are looked at, so it leads the usage text and the error messages
// too.
const std::string kBanner = "\nTUNELIST version 2.1\n";

std::string Fixture(const std::string& name) { return th::ReadFile(std::string(FIXTURES) + "/" + name); }

// The note usage list the MIDI file should give, from midicsv's dump: events in
// the song's order (on equal times the later track first), programs per channel
// (240 + channel before the first change, 128 on channel 10), notes of note ons.
std::string ExpectedList(std::vector<midifix::Record> dump) {
  // Sorted before the walk, because the program a note counts for depends on the changes that came
  // before it.
  midifix::SongOrder(&dump);
  int program[16];
  // The same starting values as the tool's own, worked out here separately so that the two can be
  // compared.
  for (int c = 0; c < 16; ++c) program[c] = 240 + c;
  std::map<int, std::set<int>> notes;
  for (const midifix::Record& r : dump) {
    if (r.type == "Program_c") program[r.Int(0)] = r.Int(1);
    else if (r.type == "Note_on_c" && r.Int(2) > 0) notes[r.Int(0) == 9 ? 128 : program[r.Int(0)]].insert(r.Int(1));
  }
  // Only the programs these tests' MIDI file uses; another program would get an empty name here.
  const std::map<int, std::string> names = {{0, "Acoustic Grand Piano"}, {40, "Violin"}, {128, "Drumkit"}};
  std::string out;
  // Map and set both iterate in ascending order, which gives the report's order without a sort.
  for (const auto& [p, set] : notes) {
    char head[64];
    std::snprintf(head, sizeof head, "INST %03d (%s)\n", p, names.count(p) ? names.at(p).c_str() : "");
    out += head;
    for (int n : set) out += " " + std::to_string(n);  // the fixture has no runs
    out += "\n\n";
  }
  return out;
}

// Runs in `dir`, so plain file names in `args` and the list the tool writes both belong to that
// directory.
th::RunResult Tunelist(const th::TempDir& dir, const std::vector<std::string>& args) {
  return th::RunTool("tunelist", args, dir);
}

// A song source as scorecast writes it, from the values given.
std::string Mca(std::initializer_list<int> values) {
  std::string s = ".PUBLIC L\n.TYPE L (.NOCHECK)\n.RSEG MIDSEG_L, const\nL:\n";
  char v[8];
  int i = 0;
  for (int b : values) {
    std::snprintf(v, sizeof v, "%03xh", b);
    // Eight values to a row: value 0 opens a ".DB1" row, values 1 to 7 follow a comma, and value 8
    // opens the next row.
    s += (i++ % 8 ? "," : "\n.DB1 ") + std::string(v);
  }
  return s + "\n.end";
}

TEST(Tunelist, ListsTheProgramsAndNotesOfTheMidiFile) {
  th::TempDir dir;
  ASSERT_TRUE(midifix::CsvToMidi(dir, "song.mid", Fixture("three_tracks.csv")));
  const std::string expected = ExpectedList(midifix::Dump(dir, "song.mid"));
  // Pins the helper's own result to literal text, so that a mistake shared by ExpectedList and the
  // tool cannot pass unnoticed.
  EXPECT_EQ(expected, "INST 000 (Acoustic Grand Piano)\n 60 64 67 72\n\nINST 040 (Violin)\n 55\n\n"
                      "INST 128 (Drumkit)\n 36\n\n");
  // The song source is made with and without -v; tunelist must give the same console lines and the
  // same list for both.
  for (const char* name : {"plain", "verbose"}) {
    std::vector<std::string> args = {"song.mid", std::string(name) + ".mca", "L"};
    if (name[0] == 'v') args.push_back("-v");
    ASSERT_EQ(th::RunTool("scorecast", args, dir).status, 0);
    th::RunResult r = Tunelist(dir, {std::string(name) + ".mca"});
    EXPECT_EQ(r.status, 0);
    // The console shows programs in hexadecimal while the list is decimal: 28 here is INST 040,
    // and 80 is 128.
    EXPECT_EQ(r.out, kBanner + "channel 9  program 80\nchannel 0  program 0\nchannel 1  program 28\n"
                               "\nCreating output file " + name + ".txt\n\n3 instruments detected\n");
    EXPECT_EQ(dir.Read(std::string(name) + ".txt"), expected);
  }
}

// In these songs a note on is followed by note, velocity and delta, a note off by note and delta
// only. A delta may take two bytes: 0x81, 0x00 is 128 ticks. The runs case plays 127 before 121 to
// 126, so "120-127" shows that runs come from the set of notes and not from playing order.
TEST(Tunelist, ProgramsPerChannelAndRuns) {
  struct Case {
    const char* what;
    std::string song;
    std::string list;
  } cases[] = {
      {"drums only, whatever their program",
       Mca({0xC9, 0x05, 0, 0x99, 36, 100, 0, 0x99, 38, 90, 0, 0x89, 36, 0, 0xFF, 0x2F}), "INST 128 (Drumkit)\n 36 38\n\n"},
      {"before the first program change",
       Mca({0x90, 60, 100, 0, 0xC0, 71, 0, 0x90, 61, 100, 0, 0x93, 62, 1, 0, 0xFF, 0x2F}),
       "INST 071 (Calrinet)\n 61\n\nINST 240 ()\n 60\n\nINST 243 ()\n 62\n\n"},
      {"runs, one reaching note 127",
       Mca({0x90, 60, 1, 0, 0x90, 61, 1, 0, 0x90, 62, 1, 0, 0x90, 63, 1, 0, 0x90, 64, 1, 0, 0x90, 67, 1, 0x81, 0x00,
            0x91, 120, 1, 0, 0x91, 127, 1, 0, 0x91, 121, 1, 0, 0x91, 122, 1, 0, 0x91, 123, 1, 0, 0x91, 124, 1, 0,
            0x91, 125, 1, 0, 0x91, 126, 1, 0, 0x91, 0, 1, 0, 0xFF, 0x2F}),
       "INST 240 ()\n 60-64 67\n\nINST 241 ()\n 0 120-127\n\n"},
      {"only the end", Mca({0xFF, 0x2F}), ""},
  };
  for (const Case& c : cases) {
    th::TempDir dir;
    dir.Write("s.mca", c.song);
    th::RunResult r = Tunelist(dir, {"s.mca"});
    // A song with nothing but its end is a success too, with an empty list.
    EXPECT_EQ(r.status, 0) << c.what << r.out;
    EXPECT_EQ(dir.Read("s.txt"), c.list) << c.what;
  }
}

TEST(Tunelist, OlderLayoutsHaveLongerTempoAndBend) {
  // Four header bytes, a tempo of three data bytes and a bend of two.
  const std::vector<int> older = {1,    2, 3,    4, 0xFF, 0x51, 0x07, 0xA1, 0x20, 0, 0xC2, 5,   0,
                                  0x92, 64, 0x60, 0, 0xE2, 0x00, 0x40, 0x81, 0x00, 0x82, 64, 0, 0xFF, 0x2F};
  std::string byt = "; older song\nsong:\n";
  // Five values to a row, so the 27 values fill five rows and leave two for a sixth. The tempo
  // event starts at the end of the first row and goes on in the second: row breaks must carry no
  // meaning.
  for (size_t i = 0; i < older.size(); i += 5) {
    byt += "  BYTE ";
    for (size_t k = i; k < std::min(older.size(), i + 5); ++k) byt += (k > i ? ", " : "") + std::to_string(older[k]);
    byt += "\r\n";
  }
  std::string bin;
  // The raw carrier is the same values as plain bytes, with no text around them.
  for (int b : older) bin.push_back(static_cast<char>(b));
  th::TempDir dir;
  dir.Write("old.byt", byt);
  dir.Write("old.bin", bin);
  for (const char* name : {"old.byt", "old.bin"}) {
    th::RunResult r = Tunelist(dir, {name});
    EXPECT_EQ(r.status, 0) << name << r.out;
    EXPECT_EQ(r.out, kBanner + "channel 2  program 5\n\nCreating output file old.txt\n\n1 instruments detected\n");
    EXPECT_EQ(dir.Read("old.txt"), "INST 005 (Electric Piano 2)\n 64\n\n");
    // Both inputs write old.txt; without the removal, the second run could pass on the first one's
    // list.
    std::filesystem::remove(dir / "old.txt");
  }
  // The same values as a song source lose their framing.
  std::string mca;
  // No header is skipped for this carrier, so the first event is looked for at the leading 1.
  for (int b : older) mca += ".DB1 " + std::to_string(b) + "\n";
  dir.Write("old.mca", mca);
  th::RunResult r = Tunelist(dir, {"old.mca"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.Exists("old.txt"));
}

// The cases cover both stages: arguments and files that Run rejects, and songs that ListNotes
// gives up on. The normalized song fails at its first byte, since the 0xFE scale record is not an
// event tunelist accepts.
TEST(Tunelist, EveryErrorLeavesNoListAndStatusOne) {
  struct Case {
    const char* what;
    std::string file, contents, message;
  } cases[] = {
      {"no end", "s.mca", Mca({0xC0, 1, 0, 0x90, 60, 100, 0}), "\nError: reached EOF without finding STOP code!\n"},
      {"cut inside an event", "s.mca", Mca({0x90, 60}), "\nError: reached EOF without finding STOP code!\n"},
      {"short older header", "s.bin", "\x01\x02", "\nError: reached EOF without finding STOP code!\n"},
      {"unexpected meta", "s.mca", Mca({0x90, 60, 100, 0, 0xFF, 0x01, 0xFF, 0x2F}),
       "\nError: unexpected META event -- aborting\n"},
      {"key pressure", "s.mca", Mca({0xA0, 60, 100, 0, 0xFF, 0x2F}), "\nError: unknown event -- aborting\n"},
      {"normalized song", "s.mca", Mca({0xFE, 0x00, 0x01, 0x90, 60, 100, 0, 0xFF, 0x2F}),
       "\nError: unknown event -- aborting\n"},
      {"no extension", "my.dir/song", "", "\nError: expected .byt or .bin input file\n"},
      {"another extension", "s.txt", "", "\nError: expected .mca, .byt or .bin input file\n"},
      {"missing file", "", "", "\nError: unable to open song file none.mca\n"},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case, so a list left by one cannot count against the next.
    th::TempDir dir;
    std::filesystem::create_directory(dir / "my.dir");
    std::string file = c.file.empty() ? "none.mca" : c.file;
    if (!c.file.empty()) dir.Write(c.file, c.contents);
    // An earlier run's list of the same song goes too.
    if (file.ends_with(".mca") || file.ends_with(".bin")) dir.Write(file.substr(0, file.size() - 4) + ".txt", "old");
    th::RunResult r = Tunelist(dir, {file});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(r.out.starts_with(kBanner)) << c.what;
    // Only the end is compared, because program changes read before the error are printed first:
    // the "no end" song gives "channel 0  program 1" before its message.
    EXPECT_TRUE(r.out.ends_with(c.message)) << c.what << r.out;
    // The input s.txt is exempt: it is the case's own file, not a list, and must not count as one.
    for (const std::string& f : dir.List()) EXPECT_FALSE(f.ends_with(".txt") && f != c.file) << c.what << f;
    // The dot in "my.dir" belongs to the directory, so "my.dir/song" has no extension and no list
    // may appear beside it.
    EXPECT_FALSE(std::filesystem::exists(dir / "my.dir" / "song.txt"));
  }
  th::TempDir dir;
  const std::string usage = kBanner +
                            "\ntunelist <song_file.mca | song_file.bin | song_file.byt>\n\ncreates song_file.txt "
                            "with list of instruments and \nnotes used by this song.\n\n";
  // No argument and two arguments both print the usage, and unlike the errors above they end with
  // status 0.
  for (auto args : {std::vector<std::string>{}, {"a.mca", "b.mca"}}) {
    th::RunResult r = Tunelist(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage);
  }
}

// Runs `argv` in `dir` with its output appended to `log`, as the builder does.
int RunAppending(const std::vector<std::string>& argv, const th::TempDir& dir, const std::string& log) {
  plat::proc::Process p;
  plat::proc::StartOptions opts;
  opts.workDir = dir.path().string();
  // Appending lets two runs share one log, the second's output after the first's.
  opts.stdoutTo = plat::proc::Output::AppendFile;
  opts.logPath = (dir / log).string();
  std::string err;
  // EXPECT and not ASSERT, which returns without a value and so cannot be used in a function that
  // returns int.
  EXPECT_TRUE(p.Start(argv, opts, &err)) << err;
  return p.Wait();
}

TEST(Tunelist, TheBuildersTwoCommandLines) {
  th::TempDir dir;
  ASSERT_TRUE(midifix::CsvToMidi(dir, "_tmp.mid", Fixture("three_tracks.csv")));
  // Text already in the log must survive both runs; it also guarantees a line before the first
  // tool's banner, which the check of the preceding line needs.
  dir.Write("_tmp.log", "Encoding MIDI file song.mid\n\n------------------------------\n\n");
  RunAppending({th::BinPath("scorecast"), "_tmp.mid", "_tmp.mca", "#label#", "-v"}, dir, "_tmp.log");
  ASSERT_TRUE(dir.Exists("_tmp.mca"));
  RunAppending({th::BinPath("tunelist"), "_tmp.mca"}, dir, "_tmp.log");
  ASSERT_TRUE(dir.Exists("_tmp.txt"));
  // The exact list of files shows that neither tool leaves anything else behind.
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"_tmp.log", "_tmp.mca", "_tmp.mid", "_tmp.txt"}));
  // The label with its "#" signs must reach the source unchanged wherever it is used.
  EXPECT_TRUE(dir.Read("_tmp.mca").starts_with(".PUBLIC #label#\n.TYPE #label# (.NOCHECK)\n"
                                               ".RSEG MIDSEG_#label#, const\n#label#:\n.DB1 0c9h,080h "));

  std::vector<std::string> lines;
  std::istringstream log(dir.Read("_tmp.log"));
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  // Index of the first line at or after `from` that begins with `prefix`, or lines.size() when
  // there is none, hence the comparisons with lines.size() below.
  auto find = [&](const std::string& prefix, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return i;
    return lines.size();
  };
  size_t score = find("SCORECAST version 1.02");
  ASSERT_LT(score, lines.size());
  EXPECT_EQ(lines[score - 1], "");
  for (const char* line : {"MIDI file type:     1", "Number of tracks:   3", "Timebase:         480",
                           "largest delta= 1920", "fastest tempo= 39371", "Done! Final file size: 90 bytes"})
    EXPECT_LT(find(line, score), lines.size()) << line;
  // Searched from the first banner on, so the order of the two tools in the log is checked as
  // well.
  size_t tune = find("TUNELIST", score);
  ASSERT_LT(tune, lines.size());
  EXPECT_EQ(lines[tune], "TUNELIST version 2.1");
  // The newline that opens the banner gives this empty line, which sets the tool's output apart
  // from what came before.
  EXPECT_EQ(lines[tune - 1], "");
  EXPECT_GT(tune, find("Done! Final file size:"));
  EXPECT_LT(find("Creating output file _tmp.txt", tune), lines.size());
  EXPECT_EQ(lines.back(), "3 instruments detected");

  // What the builder copies on: every INST line with the notes line after it.
  std::vector<std::string> list;
  std::istringstream txt(dir.Read("_tmp.txt"));
  for (std::string line; std::getline(txt, line);) list.push_back(line);
  // Three instruments at three lines each: heading, notes, empty line. An ASSERT, because the loop
  // below reads up to list[i + 2].
  ASSERT_EQ(list.size(), 9u);
  for (size_t i = 0; i < list.size(); i += 3) {
    EXPECT_TRUE(list[i].starts_with("INST ")) << list[i];
    EXPECT_TRUE(list[i + 1].starts_with(" ")) << list[i + 1];
    EXPECT_EQ(list[i + 2], "");
  }
}

}  // namespace
