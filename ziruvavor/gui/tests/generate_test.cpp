// File > Generate Code... from the main window against the simulated module:
// the templates Config.ini offers, the type chosen in the save dialog, the
// file written, and the boxes for what cannot be done.
#include <gtest/gtest.h>

#include <filesystem>

#include "guirig.h"

namespace fs = std::filesystem;

namespace {

using zvgui::Rig;

// The lines marked G repeat for each group that holds commands, the lines marked C for each
// command in it. %2 is the group, %3 its command count, %5 the command's index and %4 its label.
// Group 3 gives "case 3: // 3 commands", then "// 0 LED1" to "// 2 STOP"; empty groups leave
// nothing in kGolden.
const char kExample[] = "//G>\n//G+ case %2!d!: // %3!d! commands\n//C>\n//C+ // %5!d! %4\n//C^\n//G^\n";
const char kGolden[] =
    "\n case 0: // 1 commands\n\n // 0 ROBOT\n\n\n case 3: // 3 commands\n\n // 0 LED1\n\n // 1 GO\n\n"
    " // 2 STOP\n\n\n case 16: // 1 commands\n\n // 0 OPEN_SESAME\n\n\n";

// Stands in for the save dialog: path and type are what it answers, the other fields record what
// the window asked for.
struct Dialog {
  std::string path;  ///< answered; "" cancels
  int type = 0;
  int shown = 0;
  std::vector<std::string> filters;
  std::string name, suffix;
};

void Answer(Rig& rig, Dialog* d) {
  // The handler keeps the pointer, so a test changes path and type between commands without
  // installing it again, and the Dialog must live as long as commands are triggered.
  rig.frame->SetSaveHandler([d](const std::vector<std::string>& filters, const std::string& name,
                                const std::string& suffix, int* chosen) {
    ++d->shown;
    d->filters = filters, d->name = name, d->suffix = suffix;
    *chosen = d->type;
    return d->path;
  });
}

std::vector<std::string> Texts(const Rig& rig) {
  std::vector<std::string> texts;
  for (const zvgui::Box& b : rig.boxes) texts.push_back(b.caption + ": " + b.text);
  return texts;
}

TEST(GenerateCode, TheTypeChosenPicksItsTemplate) {
  Rig rig(zvtest::Sample());
  fs::create_directories(rig.dir / "data");
  fs::copy_file(fs::path(ZV_DATA_SOURCE) / "vocamod_c.tpl", rig.dir / "data" / "vocamod_c.tpl");
  // Adds three sections to the shipped configuration: one with a bridge but no template, which
  // must not be offered, one whose template exists, and one whose template file is never written.
  // "Example lines^*.txt^" has to come out as the filter "Example lines (*.txt)".
  rig.dir.Write("data/Config.ini", th::ReadFile(fs::path(ZV_DATA_SOURCE) / "Config.ini") +
                                       "[BASIC Stamp 2]\nBridge=stamp.bin\n[Example]\nTemplate=example.tpl|txt|Example "
                                       "lines^*.txt^|//%c%c\n[Gone]\nTemplate=gone.tpl|c|Gone^*.c^|//%c%c\n");
  rig.dir.Write("data/example.tpl", kExample);
  Dialog dialog;
  Answer(rig, &dialog);
  EXPECT_FALSE(rig.Command(zv::kCmdGenerateCode)->isEnabled());
  rig.Connect();
  // Recomputes which commands are enabled now, instead of waiting for the window to do it in an
  // idle turn.
  rig.frame->UpdateUIState();
  ASSERT_TRUE(rig.Command(zv::kCmdGenerateCode)->isEnabled());

  dialog.path = (rig.dir / "example.txt").string();
  // The type counts from 0 in the order of the filters: 0 is the C source, 1 Example, 2 Gone, and
  // 3 All Files, which stands after the last template.
  dialog.type = 1;
  rig.Command(zv::kCmdGenerateCode)->trigger();
  EXPECT_EQ(dialog.filters,
            (std::vector<std::string>{"C Source (*.c)", "Example lines (*.txt)", "Gone (*.c)", "All Files (*.*)"}));
  EXPECT_EQ(dialog.name, "");
  EXPECT_EQ(rig.dir.Read("example.txt"), kGolden);

  // The shipped C template: its file compiles and holds the module's labels.
  dialog.path = (rig.dir / "vocamod.c").string();
  dialog.type = 0;
  rig.Command(zv::kCmdGenerateCode)->trigger();
  std::string gcc = th::RequireTool("gcc", "gcc");
  rig.dir.Write("main.c",
                "#include <stdio.h>\nstruct vocamod_command { int group; int index; const char *label; };\n"
                "extern const int vocamod_language;\nextern const struct vocamod_command vocamod_commands[];\n"
                "int main(void) {\n  printf(\"%d\\n\", vocamod_language);\n"
                "  for (int k = 0; vocamod_commands[k].group >= 0; ++k)\n"
                "    printf(\"%d %d %s\\n\", vocamod_commands[k].group, vocamod_commands[k].index, "
                "vocamod_commands[k].label);\n  return 0;\n}\n");
  // With -Werror a mere warning in the generated file fails the test, and main.c supplies the
  // struct and declarations the file is linked against.
  th::RunResult built = th::Run(gcc, {"-std=c11", "-Wall", "-Wextra", "-Werror", "-o", "table", "main.c", "vocamod.c"},
                                rig.dir.path());
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  // First the language number, then group, index and label of each command. The loop in main.c
  // stops at a negative group, so the generated table has to end with one.
  EXPECT_EQ(th::Run((rig.dir / "table").string(), {}, rig.dir.path()).out,
            "0\n0 0 ROBOT\n3 0 LED1\n3 1 GO\n3 2 STOP\n16 0 OPEN_SESAME\n");
  // The message is evaluated only when the check fails, so there is a first box to index.
  EXPECT_TRUE(rig.boxes.empty()) << Texts(rig)[0];

  struct Case {
    const char* what;
    std::string path;
    int type;
    std::string box;  // "" none
  } cases[] = {
      {"All Files is no template", (rig.dir / "all.c").string(), 3, "Information: No code generation template selected!"},
      {"a template that is not there", (rig.dir / "gone.c").string(), 2,
       "Information: No code generation template is available!"},
      {"a folder that is not there", (rig.dir / "none" / "x.c").string(), 0,
       "Error: Could not export to the specified file.\n\nThe following system error occurred:\nNo such file or "
       "directory"},
      {"cancelled", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Boxes add up over commands, so they are cleared to compare each case with its own box alone.
    rig.boxes.clear();
    dialog.path = c.path;
    dialog.type = c.type;
    rig.Command(zv::kCmdGenerateCode)->trigger();
    EXPECT_EQ(Texts(rig), c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
  }
  // The failed and cancelled cases leave no file behind: neither all.c nor gone.c is in the
  // folder.
  EXPECT_EQ(rig.dir.List(),
            (std::vector<std::string>{"Settings.ini", "data", "example.txt", "main.c", "table", "vocamod.c"}));
  EXPECT_TRUE(rig.frame->isEnabled());
}

// Tries the command first without a Config.ini, then with one whose sections have no template or
// an empty one. Both times the box comes instead of the save dialog, so shown stays 0.
TEST(GenerateCode, NoTemplateWithoutConfiguration) {
  Rig rig(zvtest::Sample());
  Dialog dialog;
  Answer(rig, &dialog);
  rig.Connect();
  rig.Command(zv::kCmdGenerateCode)->trigger();
  fs::create_directories(rig.dir / "data");
  rig.dir.Write("data/Config.ini", "[BASIC Stamp 2]\nBridge=stamp.bin\n[Empty]\nTemplate=\n");
  rig.Command(zv::kCmdGenerateCode)->trigger();
  EXPECT_EQ(dialog.shown, 0);
  EXPECT_EQ(Texts(rig), (std::vector<std::string>(2, "Information: No code generation template is available!")));
}

}  // namespace
