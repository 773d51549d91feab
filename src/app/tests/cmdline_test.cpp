// The command line read by the Windows runtime's rules, and argv joined back.
#include <gtest/gtest.h>

#include "cmdline.h"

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

TEST(CommandLineFromArgs, BlankArgumentsSplitBackWhole) {
  Args args = {"glossaly", "my script.tcl", "", "tab\there", "say \"hi\" \\ now\\", "plain"};
  EXPECT_EQ(SplitCommandLine(CommandLineFromArgs(args)), args);
  // Without blanks an argument keeps its Windows meaning.
  EXPECT_EQ(SplitCommandLine(CommandLineFromArgs({"c\\\"d", "\"q\""})), (Args{"c\"d", "q"}));
}

}  // namespace
