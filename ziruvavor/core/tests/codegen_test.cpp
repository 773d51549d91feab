// The code template engine: tagged lines, loops and the body formats.
#include <gtest/gtest.h>

#include <string>

#include "codegen.h"
#include "fixtures.h"

namespace {

zv::CodeSource SourceOf(const modsim::Content& content, int language = 2) {
  zv::CodeSource s;
  s.language = language;
  for (size_t g = 0; g < s.labels.size(); ++g)
    for (const auto& cmd : content.groups[g]) s.labels[g].push_back(cmd.label);
  return s;
}

std::string Generate(const std::string& templ, const std::string& pattern, const zv::CodeSource& source) {
  std::string out, error;
  EXPECT_TRUE(zv::GenerateCode(templ, pattern, source, &out, &error)) << error;
  return out;
}

const char kExample[] =
    "//G>\n//G+ case %2!d!: // %3!d! commands\n//C>\n//C+ // %5!d! %4\n//C^\n//G^\n";

TEST(CodeGen, ExampleTemplateGivesTheGolden) {
  EXPECT_EQ(Generate(kExample, "//%c%c", SourceOf(zvtest::Sample())),
            "\n case 0: // 1 commands\n\n // 0 ROBOT\n\n\n case 3: // 3 commands\n\n // 0 LED1\n\n // 1 GO\n\n"
            " // 2 STOP\n\n\n case 16: // 1 commands\n\n // 0 OPEN_SESAME\n\n\n");
  // CR LF lines read as LF; the output is LF throughout.
  std::string crlf;
  for (char c : std::string(kExample)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(Generate(crlf, "//%c%c", SourceOf(zvtest::Sample())), Generate(kExample, "//%c%c", SourceOf(zvtest::Sample())));
}

TEST(CodeGen, GroupsCommandsAndLabels) {
  modsim::Content c;
  c.groups[1] = {};  // count 0: never made current
  c.groups[5] = {{"A", 0, 0}, {"B^C^D", 0, 0}, {"C", 0, 0}, {"", 0, 0}};
  c.groups[16] = {{"KEY", 0, 0}};
  zv::CodeSource s = SourceOf(c, 4);
  const std::string loop = "//G>%0\n//G+g%2!d! n%3!d!\n//C>%0\n//C+  %5!d!=%4!s!;\n//C^%0\n//G^%0\n";
  EXPECT_EQ(Generate(loop, "//%c%c", s), "g5 n4\n  0=A;\n  1=B23;\n  2=C;\n  3=UNNAMED_COMMAND_3;\ng16 n1\n  0=KEY;\n");
  // Lines outside a loop: 'L' always, other kinds copied, 'C' only within a group.
  EXPECT_EQ(Generate("//L=lang %1!d!\n//Xkept\n//C+%4\n//Gx%2!d!\n", "//%c%c", s), "lang 4\n//Xkept\n");
  // A blank in the pattern takes any run of blanks; the body starts after
  // the filled pattern's length, however many blanks were taken.
  EXPECT_EQ(Generate("#   LL1234\n#LLab\n", "# %c%c", s), "LL1234\nb\n");
  // "%%" is one '%' of the tag.
  EXPECT_EQ(Generate("%-LLbody\n%LLx\n", "%%-%c%c", s), "body\n%LLx\n");
  // A loop end without a current item is skipped; "C>" resets the index.
  EXPECT_EQ(Generate("//G+%0\n//C+%5!d!%0\n//C>%0\n//C^never\n//C+%5!d!%0\n", "//%c%c", s), "00");
  // An empty group table: nothing but the loops' own start lines.
  EXPECT_EQ(Generate(kExample, "//%c%c", zv::CodeSource{}), "\n");
}

TEST(CodeGen, PatternsOutsideTheSubsetTagNoLine) {
  zv::CodeSource s = SourceOf(zvtest::Sample());
  for (const char* pattern : {"//%s%c", "//%c", "//%c%c%c", "//%d%c%c", "//%c%c%", "", "//%n%c%c", "//%5c%c"}) {
    EXPECT_FALSE(zv::IsTagPattern(pattern)) << pattern;
    EXPECT_EQ(Generate(kExample, pattern, s), kExample) << pattern;
  }
  for (const char* pattern : {"//%c%c", "%c%c", "-- %c%c --", "%%%c%%%c%%"}) EXPECT_TRUE(zv::IsTagPattern(pattern));
}

TEST(CodeGen, BodyFormats) {
  struct Case {
    const char* body;
    const char* out;  // nullptr: the formatting fails
  } cases[] = {
      {"%1!d! %2!i! %3!u! %5!d!", "1 16 3 -1"},
      {"[%2!-4d!][%2!04d!][%2!+d!][%2!.3d!][%2!#x!][%2!X!][%2!o!]", "[16  ][0016][+16][016][0x10][10][20]"},
      {"%5!u!", "4294967295"},
      {"%4 %4!s!", "LBL LBL"},
      {"a%%b%tc%nd%.%!% e", "a%b\tc\nd.! e"},
      {"kept%0dropped", "kept"},
      {"crlf%n\r\nend\r\n", "crlf\n\nend\n"},
      {"", ""},
      {"%6", nullptr},
      {"%12!d!", nullptr},
      {"%0", ""},
      {"%4!d!", nullptr},
      {"%2", nullptr},
      {"%2!s!", nullptr},
      {"%2!*d!", nullptr},
      {"%2!ld!", nullptr},
      {"%2!d", nullptr},
      {"%2!256d!", nullptr},
      {"%2!.99999d!", nullptr},
      {"%q", nullptr},
      {"end%", nullptr},
  };
  for (const Case& c : cases) {
    std::string out = "before:";
    bool ok = zv::FormatBody(c.body, 1, 16, 3, "LBL", -1, &out);
    EXPECT_EQ(ok, c.out != nullptr) << c.body;
    EXPECT_EQ(out, c.out ? std::string("before:") + c.out : std::string("before:")) << c.body;
  }
  // In a template, the failing line alone writes nothing.
  EXPECT_EQ(Generate("//La%6\n//Lb%4!d!\n//Lc%2\n//L=ok\n", "//%c%c", SourceOf(zvtest::Sample())), "ok\n");
}

TEST(CodeGen, LongLinesStayWhole) {
  std::string body(300, 'x');
  body.replace(247, 5, "%4!s!");
  zv::CodeSource s = SourceOf(zvtest::Sample());
  std::string out = Generate("//G+%0\n//C+" + body + "\n" + std::string(300, 'y') + "//C+\n", "//%c%c", s);
  std::string expect(300, 'x');
  expect.replace(247, 5, "ROBOT");
  EXPECT_EQ(out, expect + "\n" + std::string(300, 'y') + "//C+\n");
}

TEST(CodeGen, EndlessLoopIsAnError) {
  // "C^" keeps jumping back over a "G>" that makes the "C+" in between idle.
  zv::CodeSource s = SourceOf(zvtest::Sample());
  std::string out = "x", error;
  EXPECT_FALSE(zv::GenerateCode("//G+\n//C>\n//G>\n//C+\n//G+\n//C^\n//G^\n", "//%c%c", s, &out, &error));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(error.empty());
}

}  // namespace
