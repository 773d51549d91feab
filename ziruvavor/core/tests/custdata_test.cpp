// The custom-data build with the real custpack on projects made here.
#include "custdata.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

using zv::CustomData;
using zv::ProjectKind;

// Builds assembler source that puts one public symbol in a const segment of its own. The bytes go
// into .dcb as given, so the caller picks the notation, such as "0A1h" for hexadecimal.
std::string Module(const std::string& symbol, const std::string& bytes) {
  return "    .PUBLIC " + symbol + "\n    .RSEG Seg" + symbol + ", const\n" + symbol + ":\n    .dcb " + bytes + "\n.end\n";
}

// Leaves name.mco beside the headers and deletes the source, so the folder holds outputs only. A
// failed ASSERT_EQ here returns from this helper alone: the test is marked as failed but its
// caller goes on.
void Assemble(const th::TempDir& dir, const std::string& name, const std::string& source) {
  dir.Write(name + ".mca", source);
  auto r = th::RunTool("asmolder", {name + ".mca"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  fs::remove(dir / (name + ".mca"));
}

// Projects older than their outputs: a sound project and a vocabulary one.
void MakeProjects(const th::TempDir& dir, bool trigger = true) {
  dir.Write("demo.qxp", "project\n");
  dir.Write("Leds.kelvane", "project\n");
  dir.Write("demo.h", "extern far cdata SNDTBL_DEMO;\n#define SND_hello   0\n#define SND_bye     1\n");
  Assemble(dir, "demo", Module("SNDTBL_DEMO", "2, 0, 11h, 22h"));
  // Without the trigger pair the vocabulary project still has its command grammar and network,
  // which is enough for a build.
  if (trigger) {
    dir.Write("trig_kelvaneApp_Leds.h", "extern far cdata gsearch_trig_hi;\n#define G_trig_hi_nota (3)\n#define G_trig_hi_HELLO (1)\n");
    Assemble(dir, "trig_kelvaneGram_Leds", Module("gsearch_trig_hi", "0A1h, 0A2h"));
  }
  // The command header declares the network symbol as well, though nn_leds itself is assembled
  // into kelvaneNet_Leds.mco.
  dir.Write("comm_kelvaneApp_Leds.h",
            "extern far cdata nn_leds;\nextern far cdata gsearch_comm_leds;\n#define G_comm_leds_nota\t(5)\n"
            "#define G_comm_leds_ON\t(1)\n");
  Assemble(dir, "comm_kelvaneGram_Leds", Module("gsearch_comm_leds", "0C1h"));
  Assemble(dir, "kelvaneNet_Leds", Module("nn_leds", "0E1h, 0E2h"));
  // demo.h is the first output written, so an hour before it is older than every output. Were a
  // project file newer than its outputs, Build would answer kStale unless forced.
  auto old = fs::last_write_time(dir / "demo.h") - std::chrono::hours(1);
  fs::last_write_time(dir / "demo.qxp", old);
  fs::last_write_time(dir / "Leds.kelvane", old);
}

// Records what a build reports and runs while still running the real tools. Both callbacks capture
// this, so a Host must stay where it was made for as long as its host member is in use.
struct Host {
  std::vector<std::string> statuses;
  std::vector<std::vector<std::string>> runs;
  zv::BuildHost host;
  Host() {
    host.status = [this](const std::string& s) { statuses.push_back(s); };
    host.run = [this](const std::vector<std::string>& argv) {
      // Noted before the launch, so an empty runs list proves that the build stopped before it
      // tried any tool.
      runs.push_back(argv);
      // The tool's output lines land in the same list as the build's own messages. That is why a
      // test can find a line printed by custpack at statuses.back().
      return zv::RunToolAndWait(argv, fs::path(argv[0]).parent_path().string(),
                                {[this](const std::string& l) { statuses.push_back(l); }, {}, nullptr});
    };
  }
};

// Sound project first, vocabulary second: the response file checked below lists the sound table's
// files ahead of the grammars.
std::vector<zv::Project> Projects(const th::TempDir& dir) {
  zv::ProjectList list;
  EXPECT_TRUE(list.Add((dir / "demo.qxp").string()));
  EXPECT_TRUE(list.Add((dir / "Leds.kelvane").string()));
  return list.rows;
}

// Gives each test a temporary folder for the machine store, where no machine.ini is written, and
// the folder of the real custpack.
class CustomDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // custpack finds its tools beside itself when the machine store is empty.
    setenv("QUENLAR_MACHINE_REGISTRY", (store_ / "machine.ini").c_str(), 1);
  }
  // CustomData starts custpack from the folder it is given, so this selects the real tool; the
  // failure tests pass a temporary folder instead.
  std::string AppFolder() const { return fs::path(th::BinPath("custpack")).parent_path().string(); }
  th::TempDir store_;
};

// Runs the whole path with the real tool: response file, custpack call, result rows and HEX file,
// then repeats the pack by hand and compares the two.
TEST_F(CustomDataTest, BuildsThroughCustpackAsByHand) {
  th::TempDir dir;
  MakeProjects(dir);
  th::TempDir tmp;
  // A blank in the temporary path shows that the response file's quotes hold, since both the -o
  // argument and the build's own files lie under it.
  fs::create_directory(tmp / "with blank");
  // Must come before NewBase, which picks the base path under TMPDIR.
  setenv("TMPDIR", (tmp / "with blank").c_str(), 1);
  Host h;
  std::string base;
  {
    CustomData data(AppFolder());
    ASSERT_TRUE(data.NewBase());
    // Copied out because the base is needed after data is destroyed, to see that its files went
    // too.
    base = data.Base();
    EXPECT_NE(base.find("with blank/snd"), std::string::npos);
    ASSERT_EQ(data.Build(Projects(dir), false, h.host), CustomData::kOk) << ::testing::PrintToString(h.statuses);
    EXPECT_EQ(h.statuses.back(), "Custom data built successfully.");
    EXPECT_EQ(data.DownloadFile(), base + ".hex");
    auto q = [&](const std::string& n) { return "\"" + (dir / n).string() + "\"\n"; };
    // The output base is on the first line, then come all headers, then all object files, one
    // quoted path to a line. For a vocabulary project the network object is last.
    EXPECT_EQ(th::ReadFile(base + ".rsp"), "-o \"" + base + "\"\n" + q("demo.h") + q("trig_kelvaneApp_Leds.h") +
                                               q("comm_kelvaneApp_Leds.h") + q("demo.mco") +
                                               q("trig_kelvaneGram_Leds.mco") + q("comm_kelvaneGram_Leds.mco") +
                                               q("kelvaneNet_Leds.mco"));
    ASSERT_EQ(h.runs.size(), 1u);
    // custpack gets a single argument, "@" and the response file's path; the inputs are named only
    // inside that file.
    EXPECT_EQ(h.runs[0], (std::vector<std::string>{AppFolder() + "/custpack", "@" + base + ".rsp"}));
    ASSERT_GE(data.Results().size(), 4u);
    // A row with "#" as its index is a title, here that of the sound table; the rows after it are
    // the symbols, with their numbers as index.
    EXPECT_EQ(data.Results()[0].index, "#");
    EXPECT_EQ(data.Results()[0].label, "SoundTable: SNDTBL_DEMO");
    EXPECT_EQ(data.Results()[1].label, "SND_hello");
    EXPECT_EQ(data.Results()[1].image, 8);

    // The same response file through custpack by hand gives the same HEX.
    std::string byHand = th::ReadFile(base + ".rsp");
    // Only the first line is exchanged, so both runs read the same inputs and differ in nothing
    // but where the output goes.
    byHand.replace(0, byHand.find('\n'), "-o \"" + (dir / "hand").string() + "\"");
    dir.Write("hand.rsp", byHand);
    ASSERT_EQ(th::RunTool("custpack", {"@" + (dir / "hand.rsp").string()}, dir).status, 0);
    // srec_cmp compares the data the two HEX files describe, not their text, and exits with 0 when
    // it is equal.
    auto c = th::Run(th::RequireTool("srec_cmp", "srecord"), {base + ".hex", "-Intel", (dir / "hand.hex").string(), "-Intel"},
                     dir.path());
    EXPECT_EQ(c.status, 0) << c.out << c.err;
  }
  EXPECT_FALSE(fs::exists(base + ".hex"));  // the build's files go with it
  EXPECT_FALSE(fs::exists(base + ".rsp"));
  // The folder is temporary, so later tests must not inherit a TMPDIR that points into it.
  unsetenv("TMPDIR");
}

// A stale output stops the build unless it is forced, while a missing trigger grammar is only
// reported.
TEST_F(CustomDataTest, StaleOrMissingOutputs) {
  th::TempDir dir;
  MakeProjects(dir, false);
  // Moves the sound project an hour past its object file, which makes that output stale; the
  // vocabulary project stays in order.
  fs::last_write_time(dir / "demo.qxp", fs::last_write_time(dir / "demo.mco") + std::chrono::hours(1));
  CustomData data(AppFolder());
  Host h;
  EXPECT_EQ(data.Build(Projects(dir), false, h.host), CustomData::kStale);
  EXPECT_EQ(h.statuses.back(), "Could not find a freshly built sound table.");
  EXPECT_TRUE(h.runs.empty());
  Host forced;
  // The same files and the same object, but with force set: the age no longer matters and custpack
  // runs.
  EXPECT_EQ(data.Build(Projects(dir), true, forced.host), CustomData::kOk);
  EXPECT_NE(std::find(forced.statuses.begin(), forced.statuses.end(), "Could not find a trigger grammar."),
            forced.statuses.end());
  // The missing grammar must leave no entry behind, or custpack would be handed a file that does
  // not exist.
  std::string rsp = th::ReadFile(data.Base() + ".rsp");
  EXPECT_EQ(rsp.find("trig_"), std::string::npos);
}

// Three ways to fail: a tool that cannot be started, one that exits with an error, and one that
// claims success without output. Each has its own message.
TEST_F(CustomDataTest, ToolFailures) {
  th::TempDir dir, app;
  MakeProjects(dir);
  // The folder is empty, so the launch itself fails and the error is the system's ENOENT, not an
  // exit code.
  CustomData missing(app.path().string());
  Host h;
  EXPECT_EQ(missing.Build(Projects(dir), false, h.host), CustomData::kFailed);
  EXPECT_EQ(h.statuses.back(), "Custom data builder failed or not found.");
  EXPECT_EQ(missing.Error().kind, zv::BuildError::System);
  EXPECT_EQ(missing.Error().value, ENOENT);

  app.Write("custpack", "#!/bin/sh\necho 'Error: something went wrong.'\nexit 11\n");
  chmod((app / "custpack").c_str(), 0755);
  CustomData eleven(app.path().string());
  Host h2;
  EXPECT_EQ(eleven.Build(Projects(dir), false, h2.host), CustomData::kFailed);
  // The script's own line stays the last status; the build adds no general message that would hide
  // it.
  EXPECT_EQ(h2.statuses.back(), "Error: something went wrong.");
  EXPECT_EQ(eleven.Error().kind, zv::BuildError::ExitCode);
  EXPECT_EQ(eleven.Error().value, 11);
  // A failed build offers nothing to download.
  EXPECT_TRUE(eleven.DownloadFile().empty());

  // A tool that succeeds without writing the HEX file.
  app.Write("custpack", "#!/bin/sh\nexit 0\n");
  CustomData none(app.path().string());
  Host h3;
  EXPECT_EQ(none.Build(Projects(dir), false, h3.host), CustomData::kFailed);
  EXPECT_EQ(h3.statuses.back(), "Custom data build failed, no output file.");
}

TEST_F(CustomDataTest, CombinedProjectTakesItsModelAndEveryListedGrammar) {
  th::TempDir dir;
  // The listed paths are the user's own (another machine's, too): only the names count.
  dir.Write("robot.amc", "C:\\work\\Leds.kelvane\r\n\n  /home/u/grammars/doors.kelvane  \n");
  // The network carries the combined project's name, robot, while the grammars carry the names of
  // the listed projects.
  Assemble(dir, "kelvaneNet_robot", Module("nn_robot", "0E1h, 0E2h"));
  dir.Write("trig_kelvaneApp_Leds.h", "extern far cdata gsearch_trig_hi;\n#define G_trig_hi_HELLO (1)\n");
  Assemble(dir, "trig_kelvaneGram_Leds", Module("gsearch_trig_hi", "0A1h"));
  // Both grammars get command files, but only Leds got trigger files above, so doors covers the
  // missing trigger case.
  for (const std::string g : {"Leds", "doors"}) {
    dir.Write("comm_kelvaneApp_" + g + ".h", "extern far cdata nn_robot;\nextern far cdata gsearch_comm_" + g +
                                                 ";\n#define G_comm_" + g + "_nota\t(5)\n#define G_comm_" + g + "_OPEN\t(1)\n");
    Assemble(dir, "comm_kelvaneGram_" + g, Module("gsearch_comm_" + g, "0C1h"));
  }
  // kelvaneNet_robot.mco was the first output assembled, so a project an hour older than it is
  // older than all of them.
  fs::last_write_time(dir / "robot.amc", fs::last_write_time(dir / "kelvaneNet_robot.mco") - std::chrono::hours(1));
  zv::ProjectList list;
  ASSERT_TRUE(list.Add((dir / "robot.amc").string()));
  EXPECT_EQ(list.rows[0].kind, ProjectKind::Combined);

  CustomData data(AppFolder());
  Host h;
  ASSERT_EQ(data.Build(list.rows, false, h.host), CustomData::kOk) << ::testing::PrintToString(h.statuses);
  auto q = [&](const std::string& n) { return "\"" + (dir / n).string() + "\"\n"; };
  // Headers again precede objects, but here the network object leads the objects instead of
  // closing the list.
  EXPECT_EQ(th::ReadFile(data.Base() + ".rsp"),
            "-o \"" + data.Base() + "\"\n" + q("trig_kelvaneApp_Leds.h") + q("comm_kelvaneApp_Leds.h") +
                q("comm_kelvaneApp_doors.h") + q("kelvaneNet_robot.mco") + q("trig_kelvaneGram_Leds.mco") +
                q("comm_kelvaneGram_Leds.mco") + q("comm_kelvaneGram_doors.mco"));
  // doors has no trigger grammar: said, and the build goes on.
  EXPECT_NE(std::find(h.statuses.begin(), h.statuses.end(), "Could not find a trigger grammar."), h.statuses.end());
  size_t grammars = 0;
  // Title rows with image 0 are grammars: the trigger and command grammars of Leds and the command
  // grammar of doors make 3.
  for (const zv::ResultRow& r : data.Results()) grammars += r.index == "#" && r.image == 0;
  EXPECT_EQ(grammars, 3u);

  // A command grammar older than the combined project is stale.
  fs::last_write_time(dir / "comm_kelvaneGram_doors.mco", fs::last_write_time(dir / "robot.amc") - std::chrono::hours(1));
  // A second recorder keeps the runs of the successful build out of the check that no tool was
  // started.
  Host stale;
  EXPECT_EQ(data.Build(list.rows, false, stale.host), CustomData::kStale);
  EXPECT_EQ(stale.statuses.back(), "Could not find a freshly built command grammar.");
  EXPECT_TRUE(stale.runs.empty());
}

// Five rows come out of this header. "// other", the two bare defines and "#define G_x 3" give
// none, while a tab, a CR or leading blanks do no harm.
TEST(CustomDataRows, HeaderParseAndExport) {
  auto rows = zv::ParseBuiltHeader(
      "\n// SoundTable: SNDTBL_X\r\n#define SND_HELLO 0\n#define SND_BYE\t1\n// other\n#define\n#define \n"
      "#define G_x 3\n  // Grammar: comm_leds\n#define WS4_ON   0\n");
  ASSERT_EQ(rows.size(), 5u);
  // The image follows the kind of row: 4 for a sound table title, 0 for a grammar title, 5 for the
  // WS4_ symbol.
  EXPECT_EQ(rows[0].image, 4);
  EXPECT_EQ(rows[2].label, "SND_BYE");
  EXPECT_EQ(rows[2].index, "1");
  EXPECT_EQ(rows[3].image, 0);
  EXPECT_EQ(rows[3].label, "Grammar: comm_leds");
  EXPECT_EQ(rows[4].image, 5);

  th::TempDir dir;
  int err = 0;
  std::vector<zv::ResultRow> three = {{4, "#", "SoundTable: SNDTBL_X"}, {8, "0", "SND_HELLO"}, {8, "1", "SND_BYE"}};
  ASSERT_TRUE(zv::ExportHeader(three, (dir / "out.h").string(), &err));
  // Titles turn back into comments, and labels are padded so the numbers line up: SND_BYE is two
  // letters shorter than SND_HELLO and gets two more blanks.
  EXPECT_EQ(dir.Read("out.h"), "// SoundTable: SNDTBL_X\n#define SND_HELLO 0\n#define SND_BYE   1\n");
  // No other file may remain beside the exported one.
  EXPECT_EQ(dir.List(), std::vector<std::string>{"out.h"});
  EXPECT_FALSE(zv::ExportHeader(three, (dir / "no" / "out.h").string(), &err));
  EXPECT_EQ(err, ENOENT);
}

TEST(CustomDataRows, CombinedProjectGrammarNames) {
  // Each line is trimmed and cut after its last slash or backslash, then loses its last extension,
  // whatever that is: "a.b.kelvane" gives "a.b" and "x\lamp.v2" gives "lamp". A leading dot starts
  // no extension, so ".hidden" stays whole.
  EXPECT_EQ(zv::CombinedGrammarNames("C:\\work\\Leds.kelvane\r\n\n  /home/u/doors.kelvane \nrobot\n"
                                     "a.b.kelvane\n.hidden\ndir\\sub/music.kelvane\nold/x\\lamp.v2\n"),
            (std::vector<std::string>{"Leds", "doors", "robot", "a.b", ".hidden", "music", "lamp"}));
  EXPECT_TRUE(zv::CombinedGrammarNames("\n \r\n").empty());
}

TEST(CustomDataRows, ProjectListRules) {
  th::TempDir dir;
  zv::ProjectList list;
  // The extension is matched without regard to case, so this counts as the one sound project
  // allowed.
  EXPECT_TRUE(list.Add((dir / "a.QXP").string()));
  EXPECT_EQ(list.rows[0].name, "A");
  // With a sound project listed, the import dialog no longer offers that type.
  EXPECT_EQ(list.ImportFilter().find("*.qxp"), std::string::npos);
  EXPECT_FALSE(list.Add((dir / "b.qxp").string()));  // one sound project
  EXPECT_TRUE(list.Add((dir / "x.kelvane").string()));
  EXPECT_FALSE(list.Add((dir / "." / "x.kelvane").string()));  // the same file
  EXPECT_TRUE(list.Add((dir / "X.kelvane").string()));         // another file here
  EXPECT_FALSE(list.Add((dir / "notes.txt").string()));
  // Selection follows the last row added (a, x, X), and the refused additions did not move it.
  EXPECT_EQ(list.selected, 2);
  list.Remove();
  EXPECT_EQ(list.selected, 1);
  // Swaps x with the sound project above it, and the selection moves along with the row.
  list.MoveUp();
  EXPECT_EQ(list.rows[0].kind, ProjectKind::Vocabulary);
  EXPECT_EQ(list.selected, 0);
  list.Remove();
  // Removing the last row leaves -1, meaning that nothing is selected.
  list.Remove();
  EXPECT_TRUE(list.rows.empty());
  EXPECT_EQ(list.selected, -1);
}

}  // namespace
