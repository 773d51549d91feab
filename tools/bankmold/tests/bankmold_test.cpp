// bankmold run as the sound-table builder runs it, on the standard instrument
// library and on zones made here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "wavfix.h"
#include "zones.h"

namespace fs = std::filesystem;

namespace {

// Checks the conversion functions of zones.h directly, then runs the bankmold program in temporary
// directories and judges its exit status, printed messages and bank text. Zone builds input
// blocks, while Lines, Count and Harmonic reduce outputs to values that can be compared. Two tests
// also assemble the bank, and one of them links it to check where its segments land. The error
// tests share one rule: a bank file exists exactly when the run has built one successfully.
const std::string kLibrary = std::string(CHIPLIB_DIR) + "/data/music/instruments/standard/";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Resumes one character further on, so overlapping matches count too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

/// One zone block of a .zon file.
std::string Zone(int program, int lo, int hi, const std::string& wave, int kind, const std::string& mode,
                 const std::string& envelope = "1\n0.01\n1\n0\n0\n6") {
  // The default envelope switches the rates on with attack 0.01, decay 1, an ignored 0, release 0
  // and level 6. In a record these end up as level 032 and rates 254,033,255.
  return "ZONE\n" + std::to_string(program) + "\n" + std::to_string(lo) + " " + std::to_string(hi) + "\n\"" + wave +
         "\"\n" + std::to_string(kind) + "\n" + mode + "\n" + envelope + "\n";
}

/// Magnitude of harmonic k of 128 points, by a plain DFT.
double Harmonic(const std::vector<int>& z, int k) {
  double re = 0, im = 0;
  for (size_t i = 0; i < z.size(); ++i) {
    re += z[i] * std::cos(2 * M_PI * k * double(i) / 128);
    im += z[i] * std::sin(2 * M_PI * k * double(i) / 128);
  }
  // Dividing by half of the 128 points turns the sum into the amplitude of that harmonic.
  return std::hypot(re, im) / 64;
}

TEST(Bankmold, RecordBytes) {
  EXPECT_EQ(bankmold::AttackRate(0.01), 254);
  EXPECT_EQ(bankmold::AttackRate(1), 8);
  EXPECT_EQ(bankmold::AttackRate(0), 255);
  EXPECT_EQ(bankmold::DecayRate(300), 0);
  EXPECT_EQ(bankmold::DecayRate(0), 0);
  EXPECT_EQ(bankmold::DecayRate(1), 33);
  EXPECT_EQ(bankmold::DecayRate(100), 4);
  EXPECT_EQ(bankmold::ReleaseRate(0), 255);
  EXPECT_EQ(bankmold::ReleaseRate(0.01), 255);
  bool clamped = false;
  EXPECT_EQ(bankmold::LevelByte(6, &clamped), 32);
  // 255 is the most a byte holds, and reaching it does not set the flag; only the negative level
  // below does.
  EXPECT_EQ(bankmold::LevelByte(48, &clamped), 255);
  EXPECT_FALSE(clamped);
  EXPECT_EQ(bankmold::LevelByte(-6, &clamped), 0);
  EXPECT_TRUE(clamped);
}

TEST(Bankmold, WavetableOfASineAndItsHarmonics) {
  bool silent = false;
  std::vector<int16_t> sine;
  // One period fills the 400 samples, so the 128 points hold one period as well and its crest
  // falls near point 32, a quarter of the way in.
  for (int j = 0; j < 400; ++j) sine.push_back(int16_t(std::lround(12000 * std::sin(2 * M_PI * j / 400.0))));
  auto z = bankmold::WavetablePoints(sine, 1, 32, 0, 96, &silent);
  ASSERT_EQ(z.size(), 128u);
  EXPECT_EQ(z[0], 0);
  int peak = 0, at = 0;
  for (int i = 0; i < 128; ++i)
    if (std::abs(z[size_t(i)]) > peak) peak = std::abs(z[size_t(i)]), at = i;
  // The input peaks at 12000, so a peak of 32767 shows that the result is scaled to full range.
  EXPECT_EQ(peak, 32767);
  EXPECT_NEAR(at, 32, 1);

  // A saw of four periods in the loop: harmonic k falls as 1/k before shaping.
  std::vector<int16_t> saw;
  for (int j = 0; j < 400; ++j) saw.push_back(int16_t(20000 * ((j % 100) / 100.0 - 0.5)));
  // With one harmonic allowed, the second has to vanish apart from rounding.
  auto only = bankmold::WavetablePoints(saw, 4, 1, -6, 96, &silent);
  EXPECT_LT(Harmonic(only, 2), Harmonic(only, 1) * 1e-3);
  // A tilt of -6 halves the level with each further harmonic. Harmonic 3 is then 1/4 of its
  // natural 1/3, about 0.083 of the first.
  auto halved = bankmold::WavetablePoints(saw, 4, 32, -6, 96, &silent);
  for (int k = 2; k <= 4; ++k)
    EXPECT_NEAR(Harmonic(halved, k) / Harmonic(halved, 1), std::pow(2.0, -(k - 1)) / k, 0.02) << k;
  // At -10 a step, harmonic 4 has fallen by 30 and reaches the limit, so 4, 5 and 6 all keep the
  // same cut. Thirty decibels is close to five halvings, hence the factor 2^-5.
  auto limited = bankmold::WavetablePoints(saw, 4, 32, -10, 30, &silent);
  for (int k = 4; k <= 6; ++k)
    EXPECT_NEAR(Harmonic(limited, k) / Harmonic(limited, 1), std::pow(2.0, -5) / k, 0.005) << k;
  // Read after four loops with sound in them and before the silent one, which must set the flag.
  EXPECT_FALSE(silent);
  auto zero = bankmold::WavetablePoints(std::vector<int16_t>(64, 0), 1, 32, 0, 96, &silent);
  EXPECT_TRUE(silent);
  EXPECT_EQ(zero, std::vector<int>(128, 0));
}

TEST(Bankmold, StandardLibraryBankAssemblesAndLinksWhereItMust) {
  th::TempDir dir;
  std::string list;
  // Quoted paths and CRLF line ends exercise the list reader, which stops at the closing quote.
  for (const char* f : {"piano", "bass", "strings", "flute", "drums"}) list += "\"" + kLibrary + f + ".zon\"\r\n";
  dir.Write("_tmp.lst", list);
  auto r = th::RunTool("bankmold", {"_tmp.lst", "_tmp2", "MIDTBL_DEMO"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("\nBANKMOLD version 1.6\n", 0), 0u);
  std::string bank = dir.Read("_tmp2.mca");
  auto lines = Lines(bank);
  ASSERT_GT(lines.size(), 300u);
  EXPECT_EQ(lines.front(), ";[INSTRUMENTS V1.0]");
  EXPECT_EQ(lines.back(), ".END");
  // Each of the 256 entries is either a list reference or a zero. The leading space leaves out the
  // zero that closes the wavetable segment, which has none.
  EXPECT_EQ(Count(bank, " .DB2 ZONELIST") + Count(bank, " .DB2 0\n"), 256u);
  // Drum note 36 fills entry 164: one record, no terminator.
  size_t drum = bank.find("\nZONELIST164:\n.DB1 036,036,0,");
  ASSERT_NE(drum, std::string::npos);
  // The offset 15 lies just inside the drum record, so the next newline is the record's end. An
  // end mark would show up there instead of the blank line and the next list.
  EXPECT_EQ(bank.substr(bank.find('\n', drum + 15) + 1, 12), "\nZONELIST166");
  EXPECT_NE(bank.find("\nZONELIST000:\n.DB1 000,059,1,"), std::string::npos);
  EXPECT_NE(bank.find("\t.RSEG WTSEG_BANK1, const\n\t.LNKCMD '-S CONST(WTSEG_BANK1>10000H%65536,WTSEG_BANK1<1FFFFH)'"),
            std::string::npos);
  // Zones: 3 piano + 1 bass + 1 + 1 wavetables + 8 drums; 4 programs with terminators.
  EXPECT_NE(r.out.find("\n" + std::to_string(512 + 10 * 14 + 4) + " bytes restricted to bank 0\n" +
                       std::to_string(256 * 2 + 2) + " bytes restricted to bank 1\n"),
            std::string::npos)
      << r.out;

  auto a = th::RunTool("asmolder", {"_tmp2.mca"}, dir);
  ASSERT_EQ(a.status, 0) << a.out;
  auto l = th::RunTool("imagesmith", {"-m", "bank.map", "-r", "_tmp2.mco", "-b", "bank.bin"}, dir);
  ASSERT_EQ(l.status, 0) << l.out;
  std::string map = dir.Read("bank.map");
  // Reads a segment's address from the map. The fixed text around the name is 17 + 12 = 29
  // characters, and eight hexadecimal digits follow it.
  auto placed = [&](const std::string& segment) {
    size_t at = map.find("\nPlacing segment " + segment + " at address ");
    EXPECT_NE(at, std::string::npos) << segment << map;
    return at == std::string::npos ? 0ul : std::stoul(map.substr(at + 29 + segment.size(), 8), nullptr, 16);
  };
  // The wavetable segment has to lie wholly within 10000h..1FFFFh, counting two tables of 256
  // bytes and the closing two.
  uint32_t bank1 = uint32_t(placed("WTSEG_BANK1"));
  EXPECT_GE(bank1, 0x10000u);
  EXPECT_LT(bank1 + 256 * 2 + 2, 0x20000u);
  // The link command's highest address is the last one the segment may take.
  EXPECT_LE(placed("WTSEG_MIDTBL_DEMO") + 512 + 144 - 1, 0x10000u);
}

TEST(Bankmold, SampleTablesSharedLoopedAndPadded) {
  th::TempDir dir;
  std::vector<int16_t> tone = th::Sine(250, 8000, 100, 20000);
  tone[3] = int16_t(-32768);  // upper byte 128 is stored as 129
  // The loop covers samples 20 to 79, which fixes the block layout expected below.
  dir.Write("t.wav", th::AddSmplChunk(th::MakeWav({}, th::Pcm16(tone)), 20, 79));
  dir.Write("three.wav", th::MakeWav({}, th::Pcm16({256, 512, -256})));
  // The first two zones differ only in the case and extension of the wave name and share wt0000.
  // The third changes the loop mode and gets wt0001, and the wave of the last zone becomes wt0002.
  dir.Write("z.zon", Zone(5, 0, 40, "t", 1, "2") + Zone(5, 41, 80, "T.WAV", 1, "2") + Zone(5, 81, 90, "t", 1, "1") +
                         Zone(6, 0, 127, "three", 0, "0"));
  // The leading blanks are not part of the path.
  dir.Write("list", "  z.zon\n");
  auto r = th::RunTool("bankmold", {"list", "out.MCA", "LBL"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Count(r.out, "Opening T.WAV\n"), 0u);  // the first table, the name's case ignored
  EXPECT_EQ(Count(r.out, "Opening t.wav\n"), 2u);  // again for another loop mode
  std::string bank = dir.Read("out.MCA");
  // Loop mode 2 from sample 20: ten zero samples, so the loop block is the third.
  size_t t0 = bank.find("wt0000:\n"), ls = bank.find("\nwt0000_LS_:\n");
  ASSERT_NE(ls, std::string::npos);
  // The first block holds ten fillers and samples 0 to 4, the second samples 5 to 19.
  EXPECT_EQ(Count(bank.substr(t0, ls - t0), "\n.DB1 "), 2u);
  EXPECT_NE(bank.find("\nLOOP = wt0000_LS_\n\n.DB1  1, .LOW LOOP, .HIGH LOOP, .BYTE3 LOOP\n"), std::string::npos);
  // Loop mode 1 starts the table at the loop.
  EXPECT_NE(bank.find(".ALIGN 3\nwt0001:\n\nwt0001_LS_:\n"), std::string::npos) << bank;
  // Only upper bytes are kept: 256, 512 and -256 become 1, 2 and 255.
  EXPECT_NE(bank.find("wt0002:\n\n.DB1   1,  2,255\n.DB1 128, 0\n"), std::string::npos) << bank;
  EXPECT_NE(bank.find("\nZONELIST005:\n.DB1 000,040,1,.LOW wt0000, .HIGH wt0000, .BYTE3 wt0000,032,254,033,255\n"
                      ".DB1 041,080,1,.LOW wt0000"),
            std::string::npos)
      << bank;
  auto a = th::RunTool("asmolder", {"out.MCA"}, dir);
  EXPECT_EQ(a.status, 0) << a.out;
  // The 8-bit table of the first zone kind: a byte of 128 becomes 129.
  dir.Write("e.zon", Zone(7, 0, 127, "t", 0, "0"));
  dir.Write("list8", "e.zon\n");
  // An output name without an extension gets .mca.
  ASSERT_EQ(th::RunTool("bankmold", {"list8", "b8", "L"}, dir).status, 0);
  std::string b8 = dir.Read("b8.mca");
  EXPECT_NE(b8.find(",129"), std::string::npos);
  // The closing row starts with 128 but has no comma in front of it, so only a data byte within a
  // row could match.
  EXPECT_EQ(b8.find(",128"), std::string::npos);
}

TEST(Bankmold, UsageListsAndCoverageReports) {
  th::TempDir dir;
  dir.Write("t.wav", th::MakeWav({}, th::Pcm16(th::Sine(250, 8000, 64, 9000))));
  // 4294967356 and program 4294967299 would wrap to 60 and 3.
  dir.Write("song.txt", "ignored 1 2 3\nINST 000 (Acoustic Grand Piano)\n 60-64 67 64-60 x 4294967356\n\n"
                        "INST 4294967299\n 0-127\n");
  dir.Write("_tmp.use", "song.txt\n");
  // Used notes are 60 to 64 and 67. The first zone covers 60 to 64 and is kept; the second covers
  // 60 to 62 again and is dropped, but still counts toward the overlap report. Note 67 stays
  // uncovered, and no note of program 3 is used.
  dir.Write("z.zon", Zone(0, 48, 65, "t", 0, "0") + Zone(0, 60, 62, "t", 0, "0") + Zone(3, 0, 127, "t", 0, "0"));
  dir.Write("_tmp.lst", "\"z.zon\"\n");
  // The option is accepted in either case. The label is copied into the text as given, and this
  // bank is not assembled.
  auto r = th::RunTool("bankmold", {"_tmp.lst", "_tmp2", "#label#", "-U", "_tmp.use"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Including usage file song.txt\n"), std::string::npos);
  EXPECT_NE(r.out.find("Error: illegal note range for instrument 0: 64-60\n"), std::string::npos);
  EXPECT_NE(r.out.find("Error: illegal note range for instrument 0: 4294967356\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n\n***** Some notes have no instrument data *****\n\nINST 000 (Acoustic Grand Piano)\n 67\n\n"
                       "\n\n***** Some notes are defined in more than one zone *****\n\nINST 000 (Acoustic Grand Piano)\n"
                       " 60-62\n\n"),
            std::string::npos)
      << r.out;
  std::string bank = dir.Read("_tmp2.mca");
  EXPECT_NE(bank.find("\nZONELIST000:\n.DB1 048,065,0,"), std::string::npos) << bank;
  EXPECT_EQ(bank.find(".DB1 060,062,"), std::string::npos);  // the second zone and program 3 are not needed
  EXPECT_EQ(bank.find("ZONELIST003"), std::string::npos);
}

TEST(Bankmold, ErrorsEndWithStatusOneAndNoBank) {
  th::TempDir dir;
  std::string tone = th::Pcm16(th::Sine(250, 8000, 64, 9000));
  th::WavShape stereo;
  stereo.channels = 2;
  th::WavShape odd;
  odd.fmt_size = 18;
  odd.list_before_fmt = true;
  odd.odd_list = true;
  dir.Write("ok.wav", th::MakeWav(odd, tone));  // a LIST chunk first and an 18-byte fmt are fine
  dir.Write("stereo.wav", th::MakeWav(stereo, tone));
  // The explicit length keeps the zero bytes, which would otherwise end the string early.
  dir.Write("bad.wav", std::string("RIFX\x04\0\0\0WAVE", 12));
  // 40000 samples exceed the 32767 a wavetable loop may have.
  dir.Write("long.wav", th::AddSmplChunk(th::MakeWav({}, th::Pcm16(std::vector<int16_t>(40000, 100))), 0, 39999));
  // The loop ends at 10 but starts at 50, so the end lies before the start.
  dir.Write("back.wav", th::AddSmplChunk(th::MakeWav({}, tone), 50, 10));
  // An empty message marks a case that must succeed; searching for it matches any output, so the
  // status and the bank file decide.
  struct Case {
    std::string zon, message;
  } cases[] = {
      {Zone(0, 0, 127, "ok", 0, "0"), ""},
      {Zone(0, 0, 127, "stereo", 0, "0"), "\nError 7: wave file stereo.wav is not 16-bit mono PCM\n"},
      {Zone(0, 0, 127, "bad", 0, "0"), "\nError 2: bad wave file bad.wav\n"},
      {Zone(0, 0, 127, "none", 0, "0"), "\nError: unable to open wave file none.wav\n"},
      {Zone(0, 0, 127, "long", 2, "1 0 0 0"), "\nError: loop size in file long.wav larger than maximum (32767)\n"},
      {Zone(0, 0, 127, "back", 1, "2"), "\nError: loop points outside the samples of wave file back.wav\n"},
      {Zone(129, 0, 127, "ok", 0, "0"), "\nError: a program outside 0..128 in .zon file z.zon\n"},
      {Zone(0, 0, 128, "ok", 0, "0"), "\nError: a note outside 0..127 in .zon file z.zon\n"},
      {Zone(0, 0, 127, "ok", 3, "0"), "\nError: a kind outside 0..2 in .zon file z.zon\n"},
      {Zone(0, 0, 127, "ok", 0, "0", "1\n0.01"), "\nError: a zone block cut short in .zon file z.zon\n"},
      {"ZONE\n0\n0 127\nok.wav\n0\n0\n1\n0\n0\n0\n0\n0\n", "\nError: no wave file name in .zon file z.zon\n"},
  };
  dir.Write("list", "z.zon\n");
  for (const Case& c : cases) {
    dir.Write("z.zon", c.zon);
    auto r = th::RunTool("bankmold", {"list", "bank", "L"}, dir);
    EXPECT_EQ(r.status, c.message.empty() ? 0 : 1) << c.zon;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(dir.Exists("bank.mca"), c.message.empty()) << c.zon;
    // Removed so that the next case can't pass or fail on an old bank.
    std::remove((dir / "bank.mca").c_str());
  }
  // Covers faults in the arguments. A missing argument only prints the help, so its status is 0,
  // yet no bank may appear.
  struct Run {
    std::vector<std::string> args;
    int status;
    std::string message;
  } runs[] = {
      {{"missing", "bank", "L"}, 1, "\nError: unable to open input file missing\n"},
      {{"list", "bank", "L", "-x", "u"}, 1, "\nUnknown option: -x\n"},
      {{"list", "bank", "L", "-u", "nouse"}, 1, "\nError: unable to open usage list file nouse\n"},
      {{"list", "bank"}, 0, "\nbankmold <zone list file> <.mca file> <label> [-u <usage list file>]\n\n"},
  };
  // Puts a valid zone file back, so that only the arguments can cause the failures below.
  dir.Write("z.zon", Zone(0, 0, 127, "ok", 0, "0"));
  dir.Write("nozon", "absent.zon\n");
  for (const Run& c : runs) {
    auto r = th::RunTool("bankmold", c.args, dir);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(dir.Exists("bank.mca"));
  }
  // The list itself is readable, so the output file is already open when the zone file turns out
  // to be absent. This checks that the started bank is removed again.
  auto r = th::RunTool("bankmold", {"nozon", "bank", "L"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nError: unable to open .zon file absent.zon\n"), std::string::npos);
  EXPECT_FALSE(dir.Exists("bank.mca"));
}

TEST(Bankmold, ReplacedZoneListsAreNamed) {
  th::TempDir dir;
  dir.Write("t.wav", th::MakeWav({}, th::Pcm16(th::Sine(250, 8000, 64, 9000))));
  dir.Write("a.zon", Zone(5, 0, 59, "t", 0, "0"));
  dir.Write("b.zon", Zone(5, 60, 127, "t", 0, "0"));
  // The last line has no newline and must still be read.
  dir.Write("list", "a.zon\nb.zon");
  auto r = th::RunTool("bankmold", {"list", "bank", "L"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\n***** Warning: zones of program 5 (Electric Piano 2) in b.zon replace its earlier zone list\n"),
            std::string::npos)
      << r.out;
  std::string bank = dir.Read("bank.mca");
  // Only the range from b.zon remains; the record for notes 0 to 59 is gone from the list.
  EXPECT_NE(bank.find("\nZONELIST005:\n.DB1 060,127,"), std::string::npos);
}

TEST(Bankmold, DamagedZoneFilesNeverCrash) {
  th::TempDir dir;
  dir.Write("t.wav", th::AddSmplChunk(th::MakeWav({}, th::Pcm16(th::Sine(250, 8000, 64, 9000))), 3, 40));
  // One zone of each kind, including a program 128 zone and a negative tilt, so damage can reach
  // all three table writers.
  std::string good = Zone(0, 10, 20, "t", 1, "2") + Zone(128, 36, 36, "t", 2, "2 3 -1 10") + Zone(1, 0, 5, "t", 0, "1");
  dir.Write("list", "z.zon\n");
  // A fixed seed repeats the same damage on every run with the same C library, so a failing trial
  // can be reproduced.
  std::srand(11);
  for (int trial = 0; trial < 150; ++trial) {
    std::string z = good;
    // The 19 characters are ones that zone files are made of, so many damaged blocks still get
    // past the first checks. The remainder by 19 never picks the terminating zero.
    for (int k = 0; k < 4; ++k) z[size_t(std::rand()) % z.size()] = "0123456789-. \n\"ZONE"[std::rand() % 19];
    dir.Write("z.zon", z);
    auto r = th::RunTool("bankmold", {"list", "bank", "L"}, dir);
    // A crash would end with some other status; a rejected file is as good a result as an accepted
    // one.
    ASSERT_TRUE(r.status == 0 || r.status == 1) << z << r.out << r.err;
    // The file must exist exactly when the run reports success.
    EXPECT_EQ(dir.Exists("bank.mca"), r.status == 0);
    std::remove((dir / "bank.mca").c_str());
  }
}

}  // namespace
