/*
 * Checks the firmware file reader against a sum worked out separately by Python. A table of file
 * texts fixes which verdict a signature, a sum or a layout brings, and a second test feeds other
 * constants from an ini file through the same check. Both need a module that provides LineCheck,
 * Check and ReadConstants, and the table also needs python3 on the machine.
 */
#include "fwfile.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// The sum of a file's lines from the description on, by python's zlib.
uint32_t PythonSum(const std::string& body) {
  // Python's crc32 inverts its result, and the second inversion takes that back: an empty line
  // adds 0xFFFFFFFF, not 0. A final newline ends the last line rather than starting an empty one.
  th::TempDir dir;
  dir.Write("body", body);
  dir.Write("sum.py",
            "import zlib\n"
            "data = open('body', 'rb').read()\n"
            "lines = data.split(b'\\n')\n"
            "if data.endswith(b'\\n'): lines.pop()\n"
            "lines = [l[:-1] if l.endswith(b'\\r') else l for l in lines]\n"
            "print(sum(zlib.crc32(l, 0xFFFFFFFF ^ 0xFFFFFFFF) ^ 0xFFFFFFFF for l in lines) & 0xFFFFFFFF)\n");
  th::RunResult r = th::Run(th::RequireTool("python3", "python3"), {"sum.py"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // stoul stops at the newline that print adds, and throws when the script printed nothing.
  return static_cast<uint32_t>(std::stoul(r.out));
}

TEST(FirmwareFile, TheTableOfFiles) {
  const std::string body = "# Test image\n:0100FF00AA56\n:00000001FF\n";
  const std::string sum = std::to_string(PythonSum(body));
  struct Case {
    std::string file;
    fw::Verdict verdict;
  } cases[] = {
      {"# Vocamod FW @" + sum + "\n" + body, fw::Verdict::Ok},
      {"# vocamod FW @" + sum + "\n" + body, fw::Verdict::BadSignature},
      {"# Vocamod FW @" + sum + " built today\n" + body, fw::Verdict::Ok},
      {"# Vocamod FW @" + std::to_string(std::stoull(sum) + 1) + "\n" + body, fw::Verdict::BadSum},
      {"# Vocamod FW @" + std::to_string(std::stoull(sum) + 0x100000000ull) + "\n" + body, fw::Verdict::BadSum},
      {"# Vocamod FW @00" + sum + "\n" + body, fw::Verdict::Ok},
      {"# Vocamod FW @" + sum + "\r\n# Test image\r\n:0100FF00AA56\r\n:00000001FF\r\n", fw::Verdict::Ok},
      {"# Vocamod FW @" + sum + "\n# Test image\n:0100FF00AA56\n:00000001FF", fw::Verdict::Ok},
      {"# Vocamod FW @" + sum + "\n", fw::Verdict::BadFormat},
      {"# Vocamod FW @" + sum + "\n#\n", fw::Verdict::BadFormat},
      {"# Vocamod FW @" + sum + "\n# Test image\n :0100FF00AA56\n:00000001FF\n", fw::Verdict::BadFormat},
      {"", fw::Verdict::BadSignature},
  };
  // A sum 2^32 too large must fail, so the number may not be cut to 32 bits, while leading zeros
  // do no harm. The header without a body expects BadFormat although its sum is wrong too: the
  // layout outranks the sum.
  for (const Case& c : cases) EXPECT_EQ(fw::Check(c.file, {}).verdict, c.verdict) << c.file;

  // A blank line between records is kept as an image line and counts in the sum.
  const std::string gap = "# Test image\n:0100FF00AA56\n\n:00000001FF\n";
  fw::Checked checked = fw::Check("# Vocamod FW @" + std::to_string(PythonSum(gap)) + "\n" + gap, {});
  EXPECT_EQ(checked.verdict, fw::Verdict::Ok);
  EXPECT_EQ(checked.description, "Test image");
  EXPECT_EQ(checked.imageLines, (std::vector<std::string>{":0100FF00AA56", "", ":00000001FF"}));
}

TEST(FirmwareFile, ConstantsComeFromSettings) {
  th::TempDir dir;
  // Hex is read with and without the 0x prefix.
  dir.Write("Settings.ini", "[Firmware]\nLineCheckStart=0x12345678\nSumMask=DEADBEEF\n");
  fw::Constants c = fw::ReadConstants((dir / "Settings.ini").string());
  EXPECT_EQ(c.lineCheckStart, 0x12345678u);
  EXPECT_EQ(c.sumMask, 0xDEADBEEFu);
  EXPECT_EQ(fw::LineCheck("", 0x12345678u), 0x12345678u);
  const std::string body = "# x\n:00000001FF\n";
  // The line checks add up modulo 2^32, and the mask is applied once to the total.
  uint32_t sum = (fw::LineCheck("# x", c.lineCheckStart) + fw::LineCheck(":00000001FF", c.lineCheckStart)) ^ c.sumMask;
  EXPECT_EQ(fw::Check("# Vocamod FW @" + std::to_string(sum) + "\n" + body, c).verdict, fw::Verdict::Ok);
  EXPECT_EQ(fw::Check("# Vocamod FW @" + std::to_string(sum) + "\n" + body, {}).verdict, fw::Verdict::BadSum);
  dir.Write("Settings.ini", "[Firmware]\nLineCheckStart=zz\n");
  // An unreadable number leaves the default start.
  EXPECT_EQ(fw::ReadConstants((dir / "Settings.ini").string()).lineCheckStart, 0xFFFFFFFFu);
}

}  // namespace
