// The command line read by the Windows runtime's rules, and argv joined back.
#include <gtest/gtest.h>

#include "cmdline.h"
#include "rasterthreads.h"

namespace {

using glossaly::CommandLineFromArgs;
using glossaly::SplitCommandLine;
using Args = std::vector<std::string>;

TEST(SplitCommandLine, Rules) {
  struct Case {
    const char* line;
    Args args;
  } cases[] = {
      {R"("a b" c\"d e\\\"f)", {"a b", "c\"d", "e\\\"f"}},
      {"  one \t two  ", {"one", "two"}},
      {"", {}},
      {" \t ", {}},
      {R"(a\\b c\d)", {"a\\\\b", "c\\d"}},          // backslashes before no quote are literal
      {R"(a\\"b c" d)", {"a\\b c", "d"}},           // 2n backslashes: n, and the quote opens quoting
      {R"(a\\\"b c)", {"a\\\"b", "c"}},             // 2n+1: n and a literal quote
      {R"("in ""quotes"" here")", {"in \"quotes\" here"}},  // two quotes inside quotes
      {R"("" x)", {"", "x"}},                       // an empty quoted argument
      {R"(ab"cd ef"gh)", {"abcd efgh"}},            // quoting inside an argument
      {R"("open to the end)", {"open to the end"}},
      {R"(trail\\)", {"trail\\\\"}},
      {R"(x "a\\" y)", {"x", "a\\", "y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(CommandLineFromArgs, EveryArgumentSplitsBackUnchanged) {
  const Args awkward[] = {
      {"glossaly", "s.tcl", "it\"s", "next"},  // a quote without a blank
      {"\"q\"", "\"", "\"\"", "a\"\"b"},
      {"c\\\"d", "e\\\\\\\"f", "\\\"", "\\\\\""},  // backslashes before quotes
      {"trail\\", "trail\\\\", "\\", "two words\\", "two words\\\\"},  // trailing backslashes
      {"", "", "x", ""},                                               // empty arguments
      {"my script.tcl", " ", "  lead", "tail  ", "tab\there", "\t"},   // blanks and tabs
      {"say \"hi\" \\ now\\", "a\\b\\\\c", "\\\\server\\share"},
      {"gr\xc3\xbc\xc3\x9f", "\xe2\x82\xac 5", "\xff\xfe", "caf\xe9"},  // UTF-8 and other bytes
      {"new\nline", "-file", "@list", "*?[]{}$;&|<>"},
  };
  for (const Args& args : awkward) {
    std::string line = CommandLineFromArgs(args);
    EXPECT_EQ(SplitCommandLine(line), args) << line;
  }
}

}  // namespace
