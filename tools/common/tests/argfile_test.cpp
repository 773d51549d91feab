/*
 * Tests how command lines are split, how an argument file replaces them, and the shared rules for
 * options, paths and time stamps. The tokenizer, path and stamp tests call the functions directly.
 * The argument file and option tests run a small probe program in a temporary folder, since they
 * need a real command line, and judge it by its exit status and printed text. ListedArgs recovers
 * the argument list from that text.
 */
#include "toolscommon/argfile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "harness.h"
#include "toolscommon/options.h"
#include "toolscommon/paths.h"
#include "toolscommon/timestamp.h"

namespace {

// The first call hands over the line and the calls without an argument go on in it, until an empty
// result ends the loop. An empty quoted token is still a token and does not end it.
std::vector<std::string> TokensOf(const std::string& line) {
  std::vector<std::string> out;
  for (auto t = tc::NextArgToken(line); t; t = tc::NextArgToken()) out.push_back(*t);
  return out;
}

TEST(NextArgToken, SplitsAndGroupsAsTheFileFormatSays) {
  struct Case { std::string line; std::vector<std::string> tokens; };
  const std::vector<Case> cases = {
      {"-i a.wav, -o b.qzb", {"-i", "a.wav", "-o", "b.qzb"}},
      {"\t -i\r\n", {"-i"}},
      {"\"C:\\My Sounds\\a b.wav\" -x", {"C:\\My Sounds\\a b.wav", "-x"}},
      {"ab\xe9" "cd", {"ab", "cd"}},                       // a byte above 127 separates
      {"\"ab\xe9" "cd\"", {"ab\xe9" "cd"}},                // but not inside quotes
      {"\"\" x", {"", "x"}},                                // empty quoted token
      {"x \"", {"x"}},                                      // a lone quote at the end yields nothing
      {"a\"b", {"a\"b"}},                                   // a quote inside a token is a character
      {"\"a,b c\"d", {"a,b c", "d"}},
      {"\"open to the end", {"open to the end"}},
      {",,, \x01\x7f", {"\x7f"}},                            // 127 is not below 33
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(TokensOf(c.line), c.tokens) << "line: " << c.line;
}

TEST(NextArgToken, ContinuesInTheLineGivenLast) {
  ASSERT_EQ(tc::NextArgToken(std::string_view("one two")), "one");
  EXPECT_EQ(tc::NextArgToken(), "two");
  EXPECT_FALSE(tc::NextArgToken());
  // Asking again after the end must neither start the line over nor fail.
  EXPECT_FALSE(tc::NextArgToken());  // stays at the end
}

// What the probe printed as its argument list.
std::vector<std::string> ListedArgs(const std::string& out) {
  std::vector<std::string> args;
  size_t at = 0;
  while ((at = out.find('[', at)) != std::string::npos) {
    // Looks for the bracket together with the line end, so a `]` inside an argument does not cut
    // it short. In "[-i]\n[a.wav]\n" the first end is at 3 and the search goes on at 5.
    size_t end = out.find("]\n", at);
    if (end == std::string::npos) break;
    args.push_back(out.substr(at + 1, end - at - 1));
    at = end + 2;
  }
  return args;
}

TEST(ArgumentFile, ContentsGiveTheArgumentList) {
  // 300 characters make one piece of 254 and one of 46.
  const std::string long_value(300, 'v');
  struct Case { const char* what; std::string contents; std::vector<std::string> args; };
  const std::vector<Case> cases = {
      {"one line", "-i a.wav, -o b.qzb\n", {"-i", "a.wav", "-o", "b.qzb"}},
      {"four lines", "-i\na.wav\n-o\nb.qzb\n", {"-i", "a.wav", "-o", "b.qzb"}},
      {"CRLF lines", "-i\r\na.wav\r\n-o b.qzb\r\n", {"-i", "a.wav", "-o", "b.qzb"}},
      {"last line without line end", "-i a.wav -o b.qzb", {"-i", "a.wav", "-o", "b.qzb"}},
      {"quoted path with blanks", "-i \"my sounds/a b.wav\"\n", {"-i", "my sounds/a b.wav"}},
      {"blank lines between", "\n\n-x\n\n\n-x\n", {"-x", "-x"}},
      {"no tokens", " , \n\n", {}},
      {"empty file", "", {}},
      // Lines are read 254 characters at a time; each piece is tokenized on its own.
      {"long line in pieces", long_value + "\n", {long_value.substr(0, 254), long_value.substr(254)}},
  };
  // Only the list is compared, not the exit status: the probe prints its arguments before it
  // checks them, and some of these lists are not valid options.
  for (const auto& c : cases) {
    th::TempDir dir;
    dir.Write("args.cmd", c.contents);
    auto r = th::Run(ARGFILE_PROBE, {"@args.cmd"}, dir.path());
    EXPECT_EQ(ListedArgs(r.out), c.args) << c.what << "\n" << r.out;
  }
}

TEST(ArgumentFile, MissingFileIsReportedAndGivesNoArguments) {
  th::TempDir dir;
  auto r = th::Run(ARGFILE_PROBE, {"@nothere.cmd"}, dir.path());
  // The probe still sees one argument in argc, so it prints no usage text, and the empty list then
  // leaves nothing to reject.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nError: unable to open input text file nothere.cmd\n");
}

// The file would have given a valid -x, so the failure shows that it was not expanded next to a
// second argument.
TEST(ArgumentFile, AtFileAmongOtherArgumentsIsAnOrdinaryArgument) {
  th::TempDir dir;
  dir.Write("args.cmd", "-x\n");
  auto r = th::Run(ARGFILE_PROBE, {"@args.cmd", "-x"}, dir.path());
  EXPECT_EQ(ListedArgs(r.out), (std::vector<std::string>{"@args.cmd", "-x"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nError: unknown argument: @args.cmd\n"), std::string::npos);
}

// The folder is made with the native separator but named with a backslash, so the name must be
// converted before the file is opened.
TEST(ArgumentFile, FolderWithBackslashesOpens) {
  th::TempDir dir;
  std::filesystem::create_directories(dir.path() / "sub");
  dir.Write("sub/args.cmd", "-x\n");
  auto r = th::Run(ARGFILE_PROBE, {"@sub\\args.cmd"}, dir.path());
  EXPECT_EQ(ListedArgs(r.out), std::vector<std::string>{"-x"});
}

TEST(OptionConventions, ErrorsAndStatus) {
  // The two lengths on either side of the limit: 255 characters are taken and 256 refused.
  const std::string v255(255, 'n'), v256(256, 'n');
  struct Case { std::vector<std::string> args; int status; std::string tail; };
  const std::vector<Case> cases = {
      {{"-i", "a.wav", "-x"}, 0, "-i=a.wav\n-x\n"},
      {{"-i"}, 1, "\nError: expected argument after switch: -i\n"},
      {{"-i", "-x"}, 1, "\nError: expected argument after switch: -i\n"},
      {{"-q"}, 1, "\nError: unknown argument: -q\n"},
      {{"loose.wav"}, 1, "\nError: unknown argument: loose.wav\n"},
      {{"-o", v255}, 0, "-o=" + v255 + "\n"},
      {{"-o", v256}, 1, "\nError: argument of -o is longer than 255 characters: " + v256 + "\n"},
  };
  for (const auto& c : cases) {
    th::TempDir dir;
    auto r = th::Run(ARGFILE_PROBE, c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << c.tail;
    // Stops the test before the subtraction below could wrap around on output shorter than the
    // expected tail.
    ASSERT_GE(r.out.size(), c.tail.size());
    // Only the end is compared because the argument list is printed first.
    EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail);
  }
}

TEST(Paths, KindsByExtensionAndEitherSeparator) {
  EXPECT_EQ(tc::ExtensionOf("C:\\Snd\\Hello.WAV"), "wav");
  // A dot in a folder name does not start an extension, whichever separator follows it.
  EXPECT_EQ(tc::ExtensionOf("dir.x/file"), "");
  EXPECT_EQ(tc::ExtensionOf("dir.x\\file"), "");
  EXPECT_FALSE(tc::HasExtension("dir.x\\file"));
  EXPECT_TRUE(tc::HasExtension("a.b.mca"));
  EXPECT_EQ(tc::ExtensionOf("a.b.mca"), "mca");
  EXPECT_EQ(tc::BaseNameNoExt("C:\\Snd\\Hello.WAV"), "Hello");
  // Only the last dot counts, so "take.2" keeps its own.
  EXPECT_EQ(tc::BaseNameNoExt("snd/take.2.wav"), "take.2");
  EXPECT_EQ(tc::BaseNameNoExt("plain"), "plain");
  EXPECT_EQ(tc::StripExtension("snd\\a.wav"), "snd\\a");
  EXPECT_EQ(tc::NativePath("snd\\a.wav"), "snd/a.wav");
}

TEST(Paths, WholeFilesOrNone) {
  th::TempDir dir;
  std::filesystem::create_directories(dir.path() / "sub");
  // The explicit length keeps the zero byte and what follows it; a plain literal would end at "a".
  ASSERT_TRUE(tc::WriteWholeFile((dir / "sub").string() + "\\out.bin", std::string("a\0b", 3)));
  EXPECT_EQ(dir.Read("sub/out.bin"), std::string("a\0b", 3));
  // A missing folder is not created, so the write fails.
  EXPECT_FALSE(tc::WriteWholeFile((dir / "none/out.bin").string(), "x"));
  // A device that refuses the bytes reports failure and is not taken away.
  EXPECT_FALSE(tc::WriteWholeFile("/dev/full", std::string(1 << 16, 'x')));
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

TEST(Timestamp, SourceDateEpochFixesTheStamp) {
  // 31539661 is 365 days of 86400 seconds plus 3661, that is one hour, one minute and one second.
  // With the variable set, the stamp is in UTC.
  setenv("SOURCE_DATE_EPOCH", "31539661", 1);  // 1971-01-01 01:01:01 UTC
  EXPECT_EQ(tc::GeneratedStamp("%m/%d/%y %H:%M:%S"), "01/01/71 01:01:01");
  unsetenv("SOURCE_DATE_EPOCH");
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Without the variable, local time is used. Only the year is compared, because the clock moves
  // on between the two readings.
  EXPECT_EQ(tc::GeneratedTime().tm_year, local.tm_year);
}

}  // namespace
