// The code template engine: tagged lines, loops and the body formats.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "codegen.h"
#include "fixtures.h"
#include "harness.h"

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

// Config.ini's Template entries as the save dialog offers them.
TEST(CodeGen, TemplatesOfferedAndPicked) {
  th::TempDir dir;
  std::filesystem::create_directories(dir / "data");
  zv::CAppSettings settings((dir / "Vocamod-Ziruvavor").string(), (dir / "Settings.ini").string());
  std::string data = (dir / "data").string() + "/";

  zv::DataFile f = settings.GetDataFile("sub\\a.tpl|ino|Sketch^*.ino;*.pde^|//%c%c");
  EXPECT_EQ(f.templatePath, data + "sub/a.tpl");
  EXPECT_EQ(f.extension, "ino");
  EXPECT_EQ(f.fileTypes, "Sketch^*.ino;*.pde^");
  EXPECT_EQ(f.tagPattern, "//%c%c");
  f = settings.GetDataFile("b.tpl|bas");
  EXPECT_EQ(f.templatePath, data + "b.tpl");
  EXPECT_EQ(f.fileTypes + f.tagPattern, "");
  EXPECT_EQ(settings.GetDataFile("").templatePath, "");

  EXPECT_EQ(zv::NameFilter("C Source (*.c)^*.c^"), "C Source (*.c)");
  EXPECT_EQ(zv::NameFilter("Sketch^*.ino;*.pde^Other^*.x^"), "Sketch (*.ino *.pde)");
  EXPECT_EQ(zv::NameFilter("Any^^"), "Any (*)");
  EXPECT_EQ(zv::NameFilter("no pair"), "");
  EXPECT_EQ(zv::NameFilter("^*.c^"), "");

  zv::CodeTemplates t;
  // No configuration file, then one without sections: nothing to offer.
  EXPECT_FALSE(zv::ListCodeTemplates(settings, "", "Caption", &t));
  dir.Write("data/Config.ini", "; nothing\n");
  EXPECT_FALSE(zv::ListCodeTemplates(settings, "", "Caption", &t));

  // Sections without a template (a board with a bridge only) or without a
  // file type offer nothing, so every type picks its own entry.
  dir.Write("data/Config.ini",
            "[BASIC Stamp 2]\nBridge=b.bin\n[Board One]\nTemplate=one.tpl|bs2|Stamp (*.bs2)^*.bs2^|'%c%c\n"
            "[No Type]\nTemplate=x.tpl|x\n[Board Two]\nTemplate=\"two.tpl|c|Two^*.c^|//%c%c\"\n");
  ASSERT_TRUE(zv::ListCodeTemplates(settings, "", "Caption", &t));
  EXPECT_FALSE(t.deviceOwn);
  EXPECT_EQ(t.filters, (std::vector<std::string>{"Stamp (*.bs2)", "Two (*.c)", "All Files (*.*)"}));
  ASSERT_EQ(t.entries.size(), 2u);
  EXPECT_EQ(zv::PickTemplate(t, 0)->templatePath, data + "one.tpl");
  EXPECT_EQ(zv::PickTemplate(t, 1)->templatePath, data + "two.tpl");
  EXPECT_EQ(zv::PickTemplate(t, 2), nullptr);
  EXPECT_EQ(zv::PickTemplate(t, -1), nullptr);
  EXPECT_EQ(t.proposedName + t.suffix, "");

  // The board's own template, whatever type is chosen; a name only from a
  // caption that names the program's GUI.
  ASSERT_TRUE(zv::ListCodeTemplates(settings, "own.tpl|ino|Sketch^*.ino^|//%c%c", "Caption", &t));
  EXPECT_TRUE(t.deviceOwn);
  EXPECT_EQ(t.filters, (std::vector<std::string>{"Sketch (*.ino)", "All Files (*.*)"}));
  EXPECT_EQ(zv::PickTemplate(t, 1)->templatePath, data + "own.tpl");
  EXPECT_EQ(t.proposedName, "");
  EXPECT_EQ(t.suffix, "ino");
  ASSERT_TRUE(zv::ListCodeTemplates(settings, "own.tpl|ino|Sketch^*.ino^|//%c%c", "Board Tool  GUI v%1", &t));
  EXPECT_EQ(t.proposedName, "Board Tool.ino");
}

TEST(CodeGen, CodeFileWrittenWholeOrNotAtAll) {
  th::TempDir dir;
  dir.Write("t.tpl", kExample);
  zv::DataFile entry{(dir / "t.tpl").string(), "c", "", "//%c%c"};
  zv::CodeSource s = SourceOf(zvtest::Sample());
  int err = 0;
  std::string error;
  std::string out = (dir / "out.c").string();
  dir.Write("out.c", "old contents");
  EXPECT_EQ(zv::WriteCodeFile(entry, s, out, &err, &error), zv::CodeFileResult::Written);
  EXPECT_EQ(dir.Read("out.c"), Generate(kExample, "//%c%c", s));

  // A folder that is not there: nothing written, the system's reason given.
  std::string lost = (dir / "none" / "out.c").string();
  EXPECT_EQ(zv::WriteCodeFile(entry, s, lost, &err, &error), zv::CodeFileResult::NotWritten);
  EXPECT_EQ(err, ENOENT);
  // An endless template leaves the old file as it was.
  dir.Write("loop.tpl", "//G+\n//C>\n//G>\n//C+\n//G+\n//C^\n//G^\n");
  entry.templatePath = (dir / "loop.tpl").string();
  EXPECT_EQ(zv::WriteCodeFile(entry, s, out, &err, &error), zv::CodeFileResult::Endless);
  EXPECT_EQ(dir.Read("out.c"), Generate(kExample, "//%c%c", s));
  for (std::string missing : {(dir / "gone.tpl").string(), dir.path().string(), std::string()}) {
    entry.templatePath = missing;
    EXPECT_EQ(zv::WriteCodeFile(entry, s, out, &err, &error), zv::CodeFileResult::NoTemplate) << missing;
  }
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"loop.tpl", "out.c", "t.tpl"}));
}

}  // namespace
