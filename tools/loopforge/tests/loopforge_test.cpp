// loopforge run as the sound-table builder runs it, on WAVs made here.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "wavfix.h"

namespace {

th::WavShape Shape(uint16_t channels, uint16_t bits, uint16_t format = 1, uint32_t rate = 8000) {
  th::WavShape s;
  s.channels = channels;
  s.bits = bits;
  s.format = format;
  s.rate = rate;
  return s;
}

/// Magnitudes of the four-bit block ranges, from the codec's definition.
const int kM[16][7] = {
    {1, 2, 3, 4, 5, 6, 7},        {1, 2, 4, 5, 6, 7, 8},        {1, 3, 4, 6, 7, 9, 10},
    {2, 4, 5, 7, 9, 11, 12},      {2, 4, 6, 9, 11, 13, 15},     {3, 5, 8, 10, 13, 16, 18},
    {3, 6, 10, 13, 16, 19, 22},   {4, 8, 12, 15, 19, 23, 27},   {5, 9, 14, 19, 23, 28, 33},
    {6, 11, 17, 23, 28, 34, 40},  {7, 14, 21, 27, 34, 41, 48},  {8, 17, 25, 33, 42, 50, 58},
    {10, 20, 30, 40, 50, 61, 71}, {12, 24, 37, 49, 61, 73, 86}, {15, 30, 45, 59, 74, 89, 104},
    {18, 36, 54, 72, 90, 108, 126},
};

/// The values of every ".DB1" row of a table, a row each.
std::vector<std::vector<int>> Rows(const std::string& mca) {
  // In an 8-bit table the format byte and the closing 128 come back as rows of their own. The
  // final row is left out because it names LOOP and is not purely numeric.
  std::vector<std::vector<int>> rows;
  std::istringstream in(mca);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(".DB1 ", 0) != 0 || line.find("LOOP") != std::string::npos) continue;
    std::vector<int> r;
    std::stringstream ss(line.substr(5));
    std::string tok;
    while (std::getline(ss, tok, ',')) r.push_back(std::stoi(tok));
    rows.push_back(r);
  }
  return rows;
}

/// An independent decoder of one row of four-bit codes: the samples up to the zero code.
std::vector<int> DecodeRow(const std::vector<int>& row) {
  std::vector<int> out;
  // The low half of the first byte selects the range and its high half is already the first code,
  // so position 0 is the range and the codes run from 1 to 15.
  int r = row[0] & 15;
  for (size_t i = 1; i <= 15; ++i) {
    if (i / 2 >= row.size()) break;
    // Odd positions are high halves and even ones low halves: code 1 is the top of byte 0, code 2
    // the bottom of byte 1.
    int c = i % 2 ? row[i / 2] >> 4 : row[i / 2] & 15;
    if (c == 0) break;
    // Codes lie symmetrically around 8, which is silence. In range 0, code 10 gives +2 and code 6
    // gives -2; code 15 reaches the largest positive step and code 1 the largest negative one.
    out.push_back(c == 8 ? 0 : c > 8 ? kM[r][c - 9] : -kM[r][7 - c]);
  }
  return out;
}

/// 2000 samples of a 100 Hz tone with a loop over samples 100..1099.
std::string LoopedTone(uint32_t rate = 8000, bool smpl_before_data = false) {
  // The tone is generated for 8000 Hz whatever `rate` says, so `rate` changes only what the header
  // claims.
  std::string wav = th::MakeWav(Shape(1, 16, 1, rate), th::Pcm16(th::Sine(100, 8000, 2000, 20000)));
  return th::AddSmplChunk(wav, 100, 1099, smpl_before_data);
}

/// True when `line` is a number (digits, at most one point with `decimals` digits after it) and `suffix`.
bool NumberThen(const std::string& line, int decimals, const std::string& suffix) {
  if (line.size() <= suffix.size() || line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  std::string num = line.substr(0, line.size() - suffix.size());
  size_t dot = num.find('.');
  // With no decimals wanted, any point is refused; otherwise there must be a point with exactly
  // that many characters after it. "0.138" passes for 3 and fails for 0.
  if (decimals == 0 ? dot != std::string::npos : dot == std::string::npos || num.size() - dot - 1 != size_t(decimals))
    return false;
  return !num.empty() && num.find_first_not_of("0123456789.") == std::string::npos && num[0] != '.';
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text. Turning LOOP into LOOP1 would otherwise find its
  // own result again and never end.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

std::vector<std::string> LastLines(const std::string& out, size_t n) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  // Output with fewer than `n` lines gives back what there is, rather than stepping before the
  // beginning.
  return std::vector<std::string>(lines.end() - std::min(n, lines.size()), lines.end());
}

TEST(Loopforge, BuilderVariantsAssembleAfterRenaming) {
  // The format switch comes first wherever a variant has -4, since the expected header is chosen
  // by looking at the first word alone.
  const std::vector<std::vector<std::string>> variants = {
      {"-4", "-i", "-u"}, {"-8", "-i"}, {"-8"}, {"-4", "-a"}};
  for (const auto& extra : variants) {
    th::TempDir dir;
    dir.Write("_tmp.wav", LoopedTone());
    std::vector<std::string> args = {"_tmp.wav", "_tmp.mca", "#label#", "-s", "_tmp2.wav"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = th::RunTool("loopforge", args, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("\nLOOPFORGE version 1.2\n", 0), 0u);
    auto last = LastLines(r.out, 3);
    EXPECT_TRUE(NumberThen(last[0], 0, " bytes in encoded file")) << last[0];
    EXPECT_TRUE(NumberThen(last[1], 3, " seconds")) << last[1];
    EXPECT_TRUE(NumberThen(last[2], 0, " bits per second")) << last[2];
    std::string mca = dir.Read("_tmp.mca");
    bool four = extra[0] == "-4";
    EXPECT_EQ(mca.rfind(std::string("\t.PUBLIC #label#\n\t.TYPE #label# (.NOCHECK)\n\n\t.RSEG   SEG_#label#, const\n") +
                            (four ? "\t.ALIGN 3\n" : "") + "\n\n#label#:\n",
                        0),
              0u)
        << mca;
    EXPECT_NE(mca.find("\n.DB1  2, .LOW LOOP, .HIGH LOOP, .BYTE3 LOOP\n.END\n"), std::string::npos);
    EXPECT_TRUE(dir.Exists("_tmp2.wav"));
    // The build renames the label and the loop symbol, then assembles.
    mca = ReplaceAll(ReplaceAll(mca, "#label#", "VOM_x"), "LOOP", "LOOP1");
    dir.Write("vom.mca", mca);
    auto a = th::RunTool("asmolder", {"vom.mca"}, dir);
    EXPECT_EQ(a.status, 0) << a.out;
  }
}

TEST(Loopforge, EightBitTable) {
  th::TempDir dir;
  dir.Write("in.wav", LoopedTone());
  auto r = th::RunTool("loopforge", {"in", "out", "lab"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Found <smpl> chunk with loop information:\n"
                       "    Loop Start =    100   Loop End =   1099   Length =   1000\n"),
            std::string::npos)
      << r.out;
  std::string mca = dir.Read("out.mca");
  auto rows = Rows(mca);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], std::vector<int>{8});  // the format byte
  size_t samples = 0;
  int peak = 0;
  // The first row is the format byte and the last is the end marker, so only the rows between them
  // hold samples.
  for (size_t i = 1; i + 1 < rows.size(); ++i)
    for (int b : rows[i]) {
      // A 128 among the samples would be the same byte as the end marker.
      EXPECT_NE(b, 128);
      int s = b > 127 ? b - 256 : b;
      peak = std::max(peak, std::abs(s));
      ++samples;
    }
  EXPECT_EQ(samples, 1100u);  // up to the loop end
  // The loudest encoded sample is scaled to exactly full range.
  EXPECT_EQ(peak, 127);
  EXPECT_EQ(rows.back(), std::vector<int>{128});
  EXPECT_NE(mca.find("\n.DB1 128\n\nLOOP = lab+100\n"), std::string::npos);
  // 1 format byte, 1100 samples, 1 end marker and 4 trailer bytes make 1106. The rate uses the
  // unrounded duration: 8848 bits over 0.1375 seconds is 64349.
  EXPECT_NE(r.out.find("\n1106 bytes in encoded file\n0.138 seconds\n64349 bits per second\n"), std::string::npos)
      << r.out;

  // Deleting the attack starts the table at the loop, addressed by the label itself.
  r = th::RunTool("loopforge", {"in", "out2", "lab", "-a"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Delete attack\n"), std::string::npos);
  mca = dir.Read("out2.mca");
  EXPECT_NE(mca.find("\nLOOP = lab+0\n"), std::string::npos);
  rows = Rows(mca);
  samples = 0;
  for (size_t i = 1; i + 1 < rows.size(); ++i) samples += rows[i].size();
  EXPECT_EQ(samples, 1000u);
}

TEST(Loopforge, FourBitTableAndSimulation) {
  th::TempDir dir;
  std::vector<int16_t> tone = th::Sine(100, 8000, 2000, 20000);
  // A loop start of 20 is not a multiple of 15, so this input makes the tool pad.
  dir.Write("in.wav", th::AddSmplChunk(th::MakeWav({}, th::Pcm16(tone)), 20, 1019));
  auto r = th::RunTool("loopforge", {"in.wav", "out.mca", "lab", "-4", "-s", "sim"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  std::string mca = dir.Read("out.mca");
  // Ten zero samples put the loop start on the third block.
  size_t loop = mca.find("\nLOOP:\n");
  ASSERT_NE(loop, std::string::npos);
  auto before = Rows(mca.substr(0, loop));
  // Ten samples of padding and twenty of attack fill two blocks of 15 before the loop.
  EXPECT_EQ(before.size(), 2u);
  auto rows = Rows(mca);
  std::vector<int> decoded;
  for (const auto& row : rows) {
    auto d = DecodeRow(row);
    decoded.insert(decoded.end(), d.begin(), d.end());
  }
  // The table stops at the loop end, so samples 0..1019 follow the padding and the remaining 980
  // of the source are absent.
  ASSERT_EQ(decoded.size(), 10u + 1020u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(decoded[i], 0);
  // Within the quantiser's reach of the source, normalised to 127.
  double gain = 127.0 / 20000;
  for (size_t i = 0; i < 1020; ++i) EXPECT_NEAR(decoded[10 + i], tone[i] * gain, 14) << i;
  // 1030 samples: the last block holds 10, an even count, so no extra zero byte.
  EXPECT_EQ(mca.find("\n.DB1 0\n"), std::string::npos);

  // The simulation holds the decoded table, then the loop 13 more times.
  th::WavContents sim = th::ReadWav16(dir.Read("sim.wav"));
  ASSERT_TRUE(sim.ok);
  EXPECT_EQ(sim.rate, 8000u);
  const size_t loop_len = 1000, table = 1030;
  ASSERT_EQ(sim.samples.size(), table + 13 * loop_len);  // 24000 / 2000 + 1
  // The tool's own decoder must agree with the one above, sample for sample, with 8-bit values
  // scaled by 256 to 16 bits.
  for (size_t i = 0; i < table; ++i) EXPECT_EQ(sim.samples[i], decoded[i] * 256) << i;
  // This is the last of the 13 repeats, compared with the loop inside the table, which starts at
  // 30 after padding.
  for (size_t i = 0; i < loop_len; ++i) EXPECT_EQ(sim.samples[table + 12 * loop_len + i], sim.samples[30 + i]);
  std::string info = th::RequireTool("sndfile-info", "sndfile-programs");
  // The checks on the smpl chunk need the outside program and are left out when no path to it
  // comes back.
  if (info.empty()) return;
  auto i = th::Run(info, {"sim.wav"}, dir.path());
  EXPECT_NE(i.out.find("Sample Rate : 8000"), std::string::npos) << i.out;
  // The loop points have moved with the padding: 20..1019 is written as 30..1029.
  EXPECT_NE(i.out.find("Start :    30  End :  1029 "), std::string::npos) << i.out;
}

TEST(Loopforge, LoopInformationAndRates) {
  th::TempDir dir;
  // No smpl chunk: the whole sound loops. A smpl chunk before the data counts.
  dir.Write("plain.wav", th::MakeWav({}, th::Pcm16(th::Sine(100, 8000, 300, 9000))));
  auto r = th::RunTool("loopforge", {"plain.wav", "a.mca", "lab", "-s", "a.wav", "-u"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("No <smpl> chunk found: using entire file for looping.\n"), std::string::npos);
  // With repeats the whole-file loop would add 24000 / 600 + 1 = 41 more copies, so 300 samples
  // shows that the switch was obeyed.
  EXPECT_EQ(th::ReadWav16(dir.Read("a.wav")).samples.size(), 300u);  // -u: no repeats
  dir.Write("early.wav", LoopedTone(22050, true));
  r = th::RunTool("loopforge", {"early.wav", "b.mca", "lab", "-s", "b.wav"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Loop Start =    100"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nWarning: wave file sample rate not 8000: 22050\n"), std::string::npos);
  // The warning does not stop the run, and the simulation claims 8000 Hz although the input said
  // 22050. The samples are not resampled.
  EXPECT_EQ(th::ReadWav16(dir.Read("b.wav")).rate, 8000u);
  // A loop end past the data is cut to the last sample.
  dir.Write("long.wav", th::AddSmplChunk(th::MakeWav({}, th::Pcm16(th::Sine(100, 8000, 300, 9000))), 10, 5000));
  r = th::RunTool("loopforge", {"long.wav", "c.mca", "lab"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\nWarning: end point is past end of file, using end of file\n"), std::string::npos);
}

TEST(Loopforge, RefusalsLeaveNoOutputs) {
  th::TempDir dir;
  std::string tone = th::Pcm16(th::Sine(100, 8000, 300, 9000));
  // Each input must get as far as the check it is meant for. The "float" one is also wrong in its
  // 32 bits, but the format type is tested first and gives the message. "late" starts its loop at
  // 400 in a sound of 300 samples, and "reversed" ends before it starts.
  struct Case {
    std::string name, wav, message;
  } cases[] = {
      {"stereo", th::MakeWav(Shape(2, 16), tone), "\nError: unexpected number of channels: 2\n"},
      {"eight", th::MakeWav(Shape(1, 8), tone), "\nError: expected 16 bits per sample, found 8 bits per sample\n"},
      {"float", th::MakeWav(Shape(1, 32, 3), tone), "\nError: unexpected format type: 3\n"},
      {"empty", th::MakeWav({}, ""), "\nError: illegal start/end points or zero length data\n"},
      {"late", th::AddSmplChunk(th::MakeWav({}, tone), 400, 500), "\nError: illegal start point in loop\n"},
      {"reversed", th::AddSmplChunk(th::MakeWav({}, tone), 50, 10),
       "\nError: illegal start/end points or zero length data\n"},
      {"notwav", "RIFF\x04\0\0\0AVI ", "\nError: bad wave file notwav.wav\n"},
  };
  for (const Case& c : cases) {
    dir.Write(c.name + ".wav", c.wav);
    // The name is given without an extension, so the tool has to add ".wav" itself, which is also
    // why the bad-file message shows the full name.
    auto r = th::RunTool("loopforge", {c.name, "out.mca", "lab", "-s", "sim.wav"}, dir);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << r.out;
    // The directory is shared by the cases, so an output left by one would also fail those after
    // it.
    EXPECT_FALSE(dir.Exists("out.mca")) << c.name;
    EXPECT_FALSE(dir.Exists("sim.wav")) << c.name;
  }
  // Two arguments are one short of the required three, which prints the usage text and fails.
  auto r = th::RunTool("loopforge", {"a", "b"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nloopforge <input .wav file> <output .mca file> <label> [options]\n\n[options]:\n"),
            std::string::npos);
  // A word without a dash after the label is refused while the arguments are read, before the
  // input is opened, so the stereo file's own fault is not what gets reported.
  r = th::RunTool("loopforge", {"stereo", "out.mca", "lab", "extra"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nError: unknown argument: extra\n"), std::string::npos);
}

}  // namespace
