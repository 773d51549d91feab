// The Z_ layer on Tcl channels, and the debug log.
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include <tcl.h>

#include "harness.h"
#include "zfile.h"

namespace {

// "YYYYmmdd HH:MM:SS <text>" with digits where the stamp has them.
std::string Unstamped(const std::string& line) {
  // A `d` stands for one digit and every other character must match itself, so the stamp is 18
  // characters long: 8 + 1 + 8 + 1.
  const std::string shape = "dddddddd dd:dd:dd ";
  if (line.size() < shape.size()) return "<short: " + line + ">";
  for (size_t i = 0; i < shape.size(); ++i) {
    // The cast matters because isdigit is undefined for negative values, which a plain char above
    // 0x7F can be.
    if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return "<bad stamp: " + line + ">";
  }
  return line.substr(shape.size());
}

class ZFile : public ::testing::Test {
 protected:
  // Tcl's library has to be initialised before channels are opened, and these tests create no
  // interpreter that would do it.
  void SetUp() override { Tcl_FindExecutable(nullptr); }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  th::TempDir dir_;
};

TEST_F(ZFile, WritesAndReadsBytesUnchanged) {
  Z_File* f = Z_fopen(Path("out.bin").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Z_fprintf(f, "%s=%d\n", "n", 42), 5);
  // The result is masked to 0..255, so writing 0xFF gives 255 and cannot be confused with the
  // failure value -1.
  EXPECT_EQ(Z_putc(f, 0xFF), 0xFF);
  EXPECT_EQ(Z_putc(f, '\n'), '\n');
  EXPECT_EQ(Z_fclose(f), 0);
  EXPECT_EQ(th::ReadFile(dir_ / "out.bin"), "n=42\n\xff\n");

  f = Z_fopen(Path("out.bin").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string got;
  for (int i = 0; i < 5; ++i) got += static_cast<char>(Z_getc(f));
  EXPECT_EQ(got, "n=42\n");
  EXPECT_EQ(Z_getc(f), -1);  // 0xFF reads as a signed byte
  EXPECT_EQ(Z_getc(f), '\n');
  EXPECT_EQ(Z_getc(f), -1);  // the end
  Z_fclose(f);
}

TEST_F(ZFile, ReadsLinesOfEitherEnding) {
  // The 0xE9 byte is copied into the buffer as a terminator, so the third line is seen as "caf"
  // only.
  dir_.Write("in.txt", "first\r\nsecond\ncaf\xe9 au lait\n\nlast");
  char buf[64];
  // With "rb" the channel does no line-end translation, so the carriage return of the first line
  // has to be removed by Z_fgets itself.
  for (const char* mode : {"r", "rb", "rt"}) {
    Z_File* f = Z_fopen(Path("in.txt").c_str(), mode);
    ASSERT_NE(f, nullptr) << mode;
    std::vector<std::string> lines;
    while (Z_fgets(f, buf, sizeof buf)) lines.push_back(buf);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "caf", "", "last"})) << mode;
    Z_fclose(f);
  }
}

// The limit is the buffer size minus two: for a buffer of 10, a line of 8 is refused and a line of
// 7 is accepted.
TEST_F(ZFile, LongLineIsAnErrorNotAnOverrun) {
  dir_.Write("long.txt", std::string(8, 'x') + "\nok\n");
  char buf[10];
  Z_File* f = Z_fopen(Path("long.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  errno = 0;
  EXPECT_EQ(Z_fgets(f, buf, sizeof buf), nullptr);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_STREQ(Z_LastError(), "Z_fgets: target buffer too small read 8 bytes but we need at least 10\n[xxxxxxxx]\n");
  // The refused line was already taken from the channel, so the next call goes on with the line
  // after it.
  ASSERT_NE(Z_fgets(f, buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "ok");
  Z_fclose(f);
  // Seven characters fit a buffer of ten.
  dir_.Write("fits.txt", "1234567\n");
  f = Z_fopen(Path("fits.txt").c_str(), "r");
  EXPECT_STREQ(Z_fgets(f, buf, sizeof buf), "1234567");
  Z_fclose(f);
}

// Binary readers: every byte value, positions, the end and error states.
TEST_F(ZFile, BinaryReadWriteSeekTell) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  Z_File* f = Z_fopen(Path("b.bin").c_str(), "wb+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Z_fwrite(all.data(), 16, 16, f), 16u);
  EXPECT_EQ(Z_ftell(f), 256);
  EXPECT_EQ(Z_fseek(f, 250, SEEK_SET), 0);
  int bytes[7];
  // Starting at 250, six reads give 250 to 255 and the seventh finds the end, so index 5 is the
  // last data byte.
  for (int& b : bytes) b = Z_getbyte(f);
  EXPECT_EQ(bytes[4], 254);
  EXPECT_EQ(bytes[5], 255);  // a data byte, not the end
  EXPECT_EQ(bytes[6], -1);
  EXPECT_TRUE(Z_feof(f));
  EXPECT_FALSE(Z_ferror(f));
  EXPECT_EQ(Z_fseek(f, -1, SEEK_END), 0);
  EXPECT_FALSE(Z_feof(f));
  EXPECT_EQ(Z_getc(f), -1);  // the signed text reader sees 0xFF as -1
  EXPECT_EQ(Z_fseek(f, 0, SEEK_SET), 0);
  char back[300];
  // Whole items only: 256 bytes are 25 items of 10.
  EXPECT_EQ(Z_fread(back, 10, 30, f), 25u);
  // The read also consumed the six bytes left after 25 items, and so met the end while 300 were
  // asked for.
  EXPECT_TRUE(Z_feof(f));
  EXPECT_EQ(std::string(back, 250), all.substr(0, 250));
  Z_clearerr(f);
  EXPECT_FALSE(Z_feof(f));
  EXPECT_EQ(Z_fseek(f, 0, SEEK_END), 0);
  EXPECT_EQ(Z_fwrite("xy", 1, 2, f), 2u);
  EXPECT_EQ(Z_fflush(f), 0);
  EXPECT_EQ(Z_fclose(f), 0);
  EXPECT_EQ(th::ReadFile(dir_ / "b.bin"), all + "xy");
  // A read-only handle refuses writes with the error state.
  f = Z_fopen(Path("b.bin").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Z_fwrite("z", 1, 1, f), 0u);
  EXPECT_TRUE(Z_ferror(f));
  EXPECT_NE(Z_Channel(f), nullptr);
  Z_fclose(f);
}

TEST_F(ZFile, OpenFailureSetsErrno) {
  errno = 0;
  EXPECT_EQ(Z_fopen(Path("missing/none.txt").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(ZFile, DebugLogLinesAreTimeStamped) {
  Z_DebugOpen(Path("debug.log").c_str());
  Z_Debug("started %d", 1);
  // With the 18-character stamp and the newline, 4076 of the 5000 characters fit the 4096-byte
  // line buffer.
  Z_Debug("%s", std::string(5000, 'y').c_str());
  Z_DebugOpen(nullptr);
  Z_DebugOpen(Path("debug.log").c_str());  // appends
  Z_Debug("again");
  Z_DebugOpen(nullptr);
  std::string log = th::ReadFile(dir_ / "debug.log");
  std::istringstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(Unstamped(line));
  ASSERT_EQ(lines.size(), 3u) << log.substr(0, 100);
  EXPECT_EQ(lines[0], "started 1");
  // The expected text takes its length from the line itself, so this checks the characters only;
  // the size check below bounds the cut. The three lines come to 28 + 4095 + 24 = 4147 bytes.
  EXPECT_EQ(lines[1], std::string(lines[1].size(), 'y'));  // cut to the log's line buffer
  EXPECT_EQ(lines[2], "again");
  EXPECT_LT(log.size(), 4200u);
}

TEST_F(ZFile, DebugLogThatCannotOpenIsFatal) {
  std::string path = Path("no/such/dir/debug.log");
  // The statement runs in a child process, and the text is matched as a regular expression against
  // what that process writes to standard error.
  EXPECT_DEATH(Z_DebugOpen(path.c_str()),
               "could not open debug log file " + path + ": No such file or directory");
}

}  // namespace
