#include "toolscommon/synthstream.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace tc::synth;

std::vector<uint8_t> SilentFrameStream(std::vector<uint8_t> commands) {
  std::vector<uint8_t> s;
  BeginStream(s, kLeadPcm, 0x0140);
  s.insert(s.end(), commands.begin(), commands.end());
  s.push_back(0);  // one all-silent frame
  EndStream(s, true);
  return s;
}

TEST(SynthStream, OpeningEndAndPadding) {
  EXPECT_EQ(SilentFrameStream({kDeemphasis0, kAdpcm4}),
            (std::vector<uint8_t>{8, 0x40, 0x01, 212, 207, 0, 192, 0}));
  EXPECT_EQ(SilentFrameStream({kDeemphasis0, kPcm8, kUlaw}),
            (std::vector<uint8_t>{8, 0x40, 0x01, 212, 211, 215, 0, 192}));
  std::vector<uint8_t> unpadded = {7, 1, 2, 200};
  EndStream(unpadded, false);
  EXPECT_EQ(unpadded.size(), 5u);
}

TEST(SynthStream, CodeBytesNeverLookLikeCommands) {
  const uint8_t codes[4] = {1, 0, 2, 1};
  EXPECT_EQ(PackCodeByte(codes), 97);
  for (int b = 0; b < 256; ++b) {
    uint8_t c[4];
    UnpackCodeByte(static_cast<uint8_t>(b), c);
    EXPECT_EQ(PackCodeByte(c), b);
    bool has3 = c[0] == 3 || c[1] == 3 || c[2] == 3 || c[3] == 3;
    if (!has3) {
      EXPECT_FALSE(IsCommand(static_cast<uint8_t>(b))) << b;
    }
    EXPECT_EQ(IsCommand(static_cast<uint8_t>(b)), b >= 192) << b;
  }
}

TEST(SynthStream, FrameSizes) {
  EXPECT_EQ(PcmFrameSize(false, false), 256);
  EXPECT_EQ(PcmFrameSize(true, false), 512);
  EXPECT_EQ(PcmFrameSize(false, true), 240);
  EXPECT_EQ(PcmFrameSize(true, true), 480);
}

TEST(SynthStream, CarrierRows) {
  // Ten bytes: a full row of four words, then one word alone.
  const std::vector<uint8_t> s = {8, 0, 1, 212, 207, 0, 192, 0, 1, 2};
  EXPECT_EQ(CarrierText(Carrier::kQzb, s), std::string(reinterpret_cast<const char*>(s.data()), s.size()));
  EXPECT_EQ(CarrierText(Carrier::kMca, s),
            "    .db1    8,   0,   1, 212, 207,   0, 192,   0\n"
            "    .db1    1,   2");
  EXPECT_EQ(CarrierText(Carrier::kGnuAs, s), "    .word  2048,   468, 52992, 49152\n    .word   258");
  EXPECT_EQ(CarrierText(Carrier::kCArray, s), "     2048,   468, 52992, 49152,\n      258");
  // An odd stream is carried as whole words, the last one padded with zero.
  EXPECT_EQ(CarrierText(Carrier::kQzb, {1, 2, 3}), std::string("\1\2\3\0", 4));
}

// The words of the text carriers, read back by the system's own assembler and compiler.
TEST(SynthStream, AssemblerAndCompilerReadTheRows) {
  std::string as = th::RequireTool("as", "binutils");
  std::string gcc = th::RequireTool("gcc", "build-essential");
  std::string objcopy = th::RequireTool("objcopy", "binutils");
  if (as.empty() || gcc.empty() || objcopy.empty()) return;
  std::vector<uint8_t> s;
  BeginStream(s, kLeadPcm, 0x1234);
  for (int i = 0; i < 37; ++i) s.push_back(static_cast<uint8_t>(i * 5));
  EndStream(s, true);
  // Both keep 16-bit words little-endian here; the stream's earlier byte is the word's high half.
  std::string want;
  for (size_t i = 0; i < s.size(); i += 2) {
    want.push_back(static_cast<char>(s[i + 1]));
    want.push_back(static_cast<char>(s[i]));
  }
  th::TempDir dir;
  dir.Write("w.s", "    .section .rodata\n" + CarrierText(Carrier::kGnuAs, s) + "\n");
  dir.Write("w.c", "const unsigned short w[] = {\n" + CarrierText(Carrier::kCArray, s) + "\n};\n");
  ASSERT_EQ(th::Run(as, {"-o", "s.o", "w.s"}, dir.path()).status, 0);
  ASSERT_EQ(th::Run(gcc, {"-c", "-o", "c.o", "w.c"}, dir.path()).status, 0);
  ASSERT_EQ(th::Run(objcopy, {"-O", "binary", "-j", ".rodata", "s.o", "s.bin"}, dir.path()).status, 0);
  ASSERT_EQ(th::Run(objcopy, {"-O", "binary", "-j", ".rodata", "c.o", "c.bin"}, dir.path()).status, 0);
  EXPECT_EQ(dir.Read("s.bin"), want);
  EXPECT_EQ(dir.Read("c.bin"), want);
}

}  // namespace

TEST(SynthStream, RowBytesOfTheTextCarriers) {
  // Rows of a source: first token ".db1" in any case, values that start with a digit.
  EXPECT_EQ(tc::synth::RowBytes("; .db1 9\n    .DB1   7,  12,0\n x: .db1 5\n\t.db1\t3 ,x, 4\r\n",
                                tc::synth::Carrier::kMca),
            (std::vector<uint8_t>{7, 12, 0, 3, 4}));
  // ".word" rows: two bytes a word, the earlier in the high half.
  EXPECT_EQ(tc::synth::RowBytes("    .word  2112,   480\n// .word 9\n    .WORD 65535\n", tc::synth::Carrier::kGnuAs),
            (std::vector<uint8_t>{8, 64, 1, 224, 255, 255}));
}
