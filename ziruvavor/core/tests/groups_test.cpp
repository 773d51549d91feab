// The group table and its readers against the simulated module.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fixtures.h"
#include "harness.h"
#include "modsim.h"
#include "codegen.h"
#include "programdata.h"

namespace {

using namespace std::chrono_literals;

// One simulated module with the program data that reads it. Members are built in the order
// declared: the folder and the simulator come before the settings that use them, and `ui` before
// `data`, which is handed its address.
struct Rig {
  explicit Rig(modsim::Content content)
      : sim(std::move(content)),
        settings((dir / "Vocamod-Ziruvavor").string(), (dir / "Settings.ini").string()),
        data(&settings, &ui) {
    settings.SetComPort(sim.Path());
    data.Module().DirectProxy().SetBytePause(1);
    data.Module().RoboNovaProxy().SetReplyTimeout(20);
    // The simulator answers from a thread of this process, which a loaded
    // machine can keep from running for longer than the module's 250 ms.
    data.Module().DirectProxy().SetDetectTimeout(2000);
    // The count is atomic because a pass can end on another thread while the test is polling it.
    data.SetPassFinished([this] { ++passes; });
  }
  // Waits until `n` passes have ended since the last call.
  bool WaitPasses(int n) {
    // Gives up after 2000 waits of 5 ms, about ten seconds.
    for (int k = 0; k < 2000 && passes < n; ++k) std::this_thread::sleep_for(5ms);
    bool ok = passes >= n;
    // Subtracting instead of clearing keeps passes that ended early for the next call: three ended
    // with `n` at 2 leave one.
    passes -= n;
    return ok;
  }
  th::TempDir dir;
  modsim::ModuleSim sim;
  zv::CAppSettings settings;
  zvtest::FakeUi ui;
  zv::CProgramData data;
  std::atomic<int> passes{0};
};

using zvtest::ExpectTableEquals;

TEST(Readers, ReadEveryGroupAndCommandAndNeverInterleave) {
  Rig rig(zvtest::Sample());
  // The second argument is the group whose commands are wanted first. Naming one starts the
  // command reader beside the group reader, hence two pending passes; with -1 the tests below wait
  // for one.
  ASSERT_TRUE(rig.data.ConnectModule({}, 3));
  EXPECT_EQ(rig.data.VersionId(), 3);
  EXPECT_EQ(rig.data.PendingPasses(), 2);
  // Meanwhile the user-interface thread talks to the module too.
  for (int k = 0; k < 5; ++k) {
    // Each version read has to fit between the readers' exchanges. If two exchanges mixed, the id
    // would come out wrong or the simulator would note a violation.
    int id = 0;
    EXPECT_TRUE(rig.data.Module().ReadVersionId(&id));
    EXPECT_EQ(id, 3);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(rig.WaitPasses(2));
  ExpectTableEquals(rig.data.Table(), rig.sim.Snapshot());
  // Built-in words are the table's own, never read from the module.
  EXPECT_EQ(rig.data.Table().GetCount(zv::kFirstWordsetRow + 2), 11);
  EXPECT_EQ(rig.data.Table().GetLabel(zv::kTriggerWordRow, 0), "Robot");
  EXPECT_TRUE(rig.ui.Boxes().empty());
  EXPECT_EQ(rig.sim.Violations(), std::vector<std::string>{});
  // The command reader began with the group asked for.
  std::string trace = rig.sim.Trace(false);
  // Numbers go out as letters counted from 'A', so "p D A" asks for command 0 of group 3 and "p A
  // A" for command 0 of group 0. Had group 3 never been read, find would give npos and the
  // comparison would fail.
  EXPECT_LT(trace.find("p D A"), trace.find("p A A")) << trace;

  // A second pass reads nothing already known.
  rig.sim.ClearLog();
  // The pass still runs and is counted, but it must not send a byte, and the progress must end
  // full even though nothing was read.
  rig.data.RequestCommands(0);
  ASSERT_TRUE(rig.WaitPasses(1));
  EXPECT_EQ(rig.sim.Trace(false), "");
  int range = 0, position = 0;
  rig.data.Progress().Get(&range, &position);
  EXPECT_EQ(range, position);

  rig.data.DisconnectModule();
  EXPECT_FALSE(rig.data.Module().IsConnected());
  // Disconnecting first sends the timeout -1, which becomes '@', the character before 'A'. Two
  // acknowledged breaks then leave control mode, and the port closes last.
  EXPECT_NE(rig.sim.Trace().find("o @ <o [purge] b <o b <o [close]"), std::string::npos);
}

TEST(Readers, RepliesBeyondTheStorageAreClampedOrFail) {
  modsim::Content c = zvtest::Sample();
  c.soundCount = 70;  // more sounds than slots
  Rig rig(c);
  // 0x62 is 33 places after 'A', one more than the 32 commands a group can hold.
  rig.sim.AddFault({'c', 0, 1, false, "c\x62", 0});  // group 0: 33 commands
  // The skip of 1 lets the request for the number of grammars pass, so the altered reply meets the
  // next 'z', the size of grammar 4.
  rig.sim.AddFault({'z', 1, 1, false, "zA\x62", 0});  // grammar 4's size: 33
  ASSERT_TRUE(rig.data.ConnectModule({}, -1));
  ASSERT_TRUE(rig.WaitPasses(1));
  zv::CGroupTable& t = rig.data.Table();
  // A count that cannot be stored leaves the row at 0, and the pass goes on to the rows behind it:
  // group 3 and the second grammar are still read in full.
  EXPECT_EQ(t.GetCount(0), 0);
  EXPECT_EQ(t.GetCount(3), 3);
  EXPECT_EQ(t.GetCount(zv::kFirstGrammarRow), 0);
  EXPECT_EQ(t.GetCount(zv::kFirstGrammarRow + 1), 3);
  // The sound count itself is not clamped: 70 sounds and the table's name make 71. Only the slots
  // end at 32, so a label beyond them reads as empty.
  EXPECT_EQ(t.GetCount(zv::kSoundTableRow), 71);
  // Sounds beyond the slots have none to look at.
  EXPECT_FALSE(t.IsSlotLoaded(zv::kSoundTableRow, 40));
  EXPECT_EQ(t.GetLabel(zv::kSoundTableRow, 69), "");
  bool changed = true;
  zv::SlotView view;
  // Index 32 is the first one without a slot, so the peek must refuse it instead of reading past
  // the row.
  EXPECT_FALSE(t.PeekSlot(zv::kSoundTableRow, 32, true, &changed, &view));
  rig.data.DisconnectModule();
}

// The reply counts the four built-in grammars as well, and they are taken off. 'F' is 5 and leaves
// 1, '`' is 31 and leaves 27, 'a' is 32 and leaves 28. 'D' is only 3 and 'b' is 33, both outside
// the range, so they give 0. '@' also stands for 32 and leaves 28.
TEST(Readers, GrammarCountsOutsideTheirRangeGiveNone) {
  struct Case {
    std::string reply;
    int grammars;
  } cases[] = {{"cD", 0}, {"cA", 0}, {"cF", 1}, {"c`", 27}, {"ca", 28}, {"cb", 0}, {"c\x40", 28}};
  for (const Case& k : cases) {
    Rig rig(zvtest::Sample());
    // Connecting the module alone starts no reader, so the request made below is the one that
    // meets the altered reply.
    ASSERT_TRUE(rig.data.Module().Connect());
    rig.sim.AddFault({'z', 0, 1, false, k.reply, 0});
    rig.data.Table().ReadGrammarCount(rig.data.Module());
    EXPECT_EQ(rig.data.Table().GetGrammarCount(), k.grammars) << k.reply;
  }
}

TEST(Readers, ModuleFailureEndsThePassAndLeavesTheProgramUsable) {
  Rig rig(zvtest::Sample());
  // 'm' asks for the mask of active groups, which the group reader needs before any count. An
  // answer of 'Q' (0x51) therefore ends the pass before group 3 is reached, and its count stays at
  // -1, not yet read.
  rig.sim.AddFault({'m', 0, 1, false, "Q", 0});
  ASSERT_TRUE(rig.data.ConnectModule({}, -1));
  ASSERT_TRUE(rig.WaitPasses(1));
  ASSERT_EQ(rig.ui.Boxes().size(), 1u);
  EXPECT_EQ(rig.ui.Boxes()[0].text, "Unexpected reply (0x51).\n");
  // The message is raised by the reader itself, on its own thread.
  EXPECT_FALSE(rig.ui.Boxes()[0].fromUiThread);
  EXPECT_EQ(rig.data.Table().GetCount(3), -1);
  int range = 0, position = 0;
  rig.data.Progress().Get(&range, &position);
  // A pass that fails still brings the progress to its end, so no half-filled bar is left behind.
  EXPECT_EQ(range, 1);
  EXPECT_EQ(position, 1);
  // Both readers are asked again after the failure, and each request counts as a pass of its own.
  // The full comparison afterwards shows that nothing of the failed pass stuck in the table.
  rig.data.GroupReader().Request();
  rig.data.RequestCommands(0);
  ASSERT_TRUE(rig.WaitPasses(2));
  ExpectTableEquals(rig.data.Table(), rig.sim.Snapshot());
  rig.data.DisconnectModule();
}

TEST(Readers, NewRequestCutsThePassShortAndStopEndsWithinAnExchange) {
  modsim::Content c = zvtest::Sample();
  // Fifteen groups with 20-letter labels, together with the 5 ms byte pause set below, make a pass
  // long enough to be still running when the new request comes.
  for (int g = 1; g <= 15; ++g) c.groups[static_cast<size_t>(g)] = {{"AAAAAAAAAAAAAAAAAAAA", 0, 0}, {"B", 0, 0}};
  Rig rig(c);
  rig.data.Module().DirectProxy().SetBytePause(5);
  ASSERT_TRUE(rig.data.ConnectModule({}, 1));
  std::this_thread::sleep_for(300ms);
  // The log is cleared before the request, so at most the read already under way can show up ahead
  // of the new group's reads.
  rig.sim.ClearLog();
  rig.data.RequestCommands(12);
  // Past the exchange that was under way, the command reads belong to the new group.
  std::string trace;
  std::vector<std::string> reads;
  // Polls until two command reads have been seen, for at most 500 waits of 10 ms.
  for (int k = 0; k < 500 && reads.size() < 2; ++k) {
    std::this_thread::sleep_for(10ms);
    // The added space lets a read at the very start of the trace match " p " like the others.
    trace = " " + rig.sim.Trace(false);
    reads.clear();
    for (size_t p = trace.find(" p "); p != std::string::npos; p = trace.find(" p ", p + 1))
      reads.push_back(trace.substr(p + 1, 3));
  }
  ASSERT_GE(reads.size(), 2u) << trace;
  // Group 12 goes out as 'M'. The first read may still belong to the old group, but the second may
  // not.
  EXPECT_TRUE(reads[0] == "p M" || reads[1] == "p M") << trace;
  auto start = std::chrono::steady_clock::now();
  rig.data.DisconnectModule();
  // Stopping waits for the exchange under way and not for the rest of the pass, which would take
  // longer than this limit at the slow byte pause.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(rig.sim.Violations(), std::vector<std::string>{});
}

TEST(GroupTable, UiQueriesNeverWaitForABusyBlock) {
  modsim::ModuleSim sim(zvtest::Sample());
  th::TempDir dir;
  zv::CAppSettings settings((dir / "p").string(), (dir / "Settings.ini").string());
  settings.SetComPort(sim.Path());
  zvtest::FakeUi ui;
  zv::CProgramData data(&settings, &ui);
  data.Module().DirectProxy().SetBytePause(1);
  data.Module().RoboNovaProxy().SetReplyTimeout(20);
  zv::CGroupTable& t = data.Table();
  // Puts the module's rows at -1, so the reads below cannot pass on an earlier value.
  t.Reset(false);
  ASSERT_TRUE(data.Module().Connect());
  // Set only after connecting, so that the detection is not slowed as well.
  sim.SetReplyDelay(800);   // a slow exchange keeps the reader inside the block
  sim.ClearLog();
  std::thread reader([&] { t.ReadCommandCount(3, data.Module()); });
  // The reader is inside the block once the module has its count request.
  for (int i = 0; i < 500 && sim.Trace(false).find("c D") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  auto start = std::chrono::steady_clock::now();
  int count = 5;
  bool changed = true;
  // Had the query waited for the reader, it would have returned 3. The -1 shows that it answered
  // at once with what was known.
  EXPECT_EQ(t.GetCount(3), -1);
  EXPECT_FALSE(t.IsGroupLoaded(3));
  EXPECT_FALSE(t.AreGroupsLoaded());
  EXPECT_FALSE(t.PeekCount(3, &count, &changed));
  // Waiting for the block would have taken the rest of the exchange.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
  reader.join();
  EXPECT_EQ(t.GetCount(3), 3);
  // With the reader joined the block is free, and the peek delivers the count together with the
  // mark that it changed. That peek takes the mark away, so the next one reports no change.
  ASSERT_TRUE(t.PeekCount(3, &count, &changed));
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(changed);
  ASSERT_TRUE(t.PeekCount(3, &count, &changed));
  EXPECT_FALSE(changed);  // cleared when read
}

TEST(GroupTable, ResetAndBuiltinLabels) {
  zv::CGroupTable t;
  // Reset(false) leaves the module's rows unread at -1 but fills the built-in word rows, since no
  // reader supplies those.
  t.Reset(false);
  EXPECT_EQ(t.GetCount(3), -1);
  EXPECT_EQ(t.GetCount(zv::kSoundTableRow), -1);  // the reader reads it
  EXPECT_EQ(t.GetCount(zv::kFirstWordsetRow), 8);
  EXPECT_EQ(t.GetLabel(zv::kFirstWordsetRow + 1, 5), "Backward");
  // Built-in words cannot be trained, and -1 keeps them apart from a command with 0 trainings.
  EXPECT_EQ(t.GetSlot(zv::kFirstWordsetRow, 0).trained, -1);
  t.LoadBuiltinLabels(3);
  EXPECT_EQ(t.GetLabel(zv::kTriggerWordRow, 0), "Roboter");
  // Marks the group as known to be empty without any exchange. A count of 0 means read and empty,
  // -1 means not read.
  t.MarkGroupEmpty(5);
  EXPECT_EQ(t.GetCount(5), 0);
  EXPECT_TRUE(t.IsGroupLoaded(5));
  t.Reset(true);  // after Reset All: groups exist and are empty
  EXPECT_EQ(t.GetCount(3), 0);
  EXPECT_TRUE(t.AreGroupsLoaded());
  // The argument is the version id: revision 0 offers four command languages, revision 1 six.
  EXPECT_EQ(zv::CommandLanguageCount(0), 4);
  EXPECT_EQ(zv::CommandLanguageCount(1), 6);
  // A language outside the list falls back to the first one; index 3 is the set with the trigger
  // word.
  EXPECT_EQ(zv::BuiltinLabels(9)[3][0], "Robot");
}

// Version 'A' has languages 0 to 3, so a stored 3 stays and a stored 5 becomes 0. Version 'D' has
// 0 to 5, so 5 stays while 6 and 255 become 0. The corrected value has to reach the module, the
// settings and the built-in labels alike, or these would disagree about the language.
TEST(Connection, StoredCommandLanguageOutsideTheMenuBecomesTheFirst) {
  struct Case {
    int id, stored, want;
  } cases[] = {{'A', 5, 0}, {'A', 3, 3}, {'D', 5, 5}, {'D', 6, 0}, {'D', 255, 0}};
  for (const Case& c : cases) {
    modsim::Content content;
    content.idByte = c.id;
    Rig rig(content);
    rig.settings.SaveLangVR(c.stored);
    ASSERT_TRUE(rig.data.ConnectModule({}, -1));
    EXPECT_EQ(rig.data.CommandLanguage(), c.want);
    EXPECT_EQ(rig.sim.Language(), c.want);
    EXPECT_EQ(rig.settings.LoadLangVR(), c.want);
    EXPECT_EQ(rig.data.Table().GetLabel(zv::kTriggerWordRow, 0), zv::BuiltinLabels(c.want)[3][0]);
    rig.data.DisconnectModule();
  }
}

TEST(Connection, FailedVersionReadLeavesControlModeAndDisconnects) {
  Rig rig(zvtest::Sample());
  rig.sim.AddFault({'x', 1, 1, true, "", 0});  // detection's 'x' passes, the version read gets nothing
  EXPECT_FALSE(rig.data.ConnectModule({}, -1));
  EXPECT_FALSE(rig.data.Connected());
  EXPECT_FALSE(rig.data.Module().IsConnected());
  ASSERT_EQ(rig.ui.Boxes().size(), 1u);
  // The first 27 characters are the message with its line break; the system's error text follows
  // and is left out of the comparison.
  EXPECT_EQ(rig.ui.Boxes()[0].text.substr(0, 27), "Could not read version ID.\n");
  std::string trace = rig.sim.Trace();
  const std::string end = "x [purge] b <o b <o [close]";
  // Even a connection that fails half way leaves control mode with two breaks before it closes the
  // port.
  EXPECT_EQ(trace.substr(trace.size() - end.size()), end);
}

// The shipped C template over what the module holds: the output compiles
// alone, and a program declaring the same struct prints the module's table.
TEST(CodeGen, ShippedTemplateCompilesAndHoldsTheModulesCommands) {
  std::string gcc = th::RequireTool("gcc", "gcc");
  ASSERT_FALSE(gcc.empty());
  modsim::Content c;
  c.groups[0] = {{"ROBOT", 0, 0}};
  for (int i = 0; i < zv::kSlots; ++i) {
    // Labels are padded to 31 characters, the longest a command can have. Letters start again
    // after 26 commands, so slot 26 is another CMD_A and labels may repeat. Command 1 carries an
    // encoded digit, so decoding is tested on a full-length label too.
    std::string label = std::string("CMD_") + static_cast<char>('A' + i % 26) + (i == 1 ? "^B" : "");
    c.groups[5].push_back({label + std::string(31 - label.size(), 'X'), 0, 0});
  }
  c.groups[16] = {{"OPEN_SESAME", 0, 0}};
  Rig rig(c);
  ASSERT_TRUE(rig.data.ConnectModule({}, 3));
  ASSERT_TRUE(rig.WaitPasses(2));

  // The program path leads to the shipped data folder, while the settings file stays in the
  // temporary folder.
  zv::CAppSettings shipped(th::BinPath("ziruvavor"), (rig.dir / "Settings.ini").string());
  const std::string entry = shipped.GetTemplate("C Source");
  ASSERT_EQ(entry, "vocamod_c.tpl|c|C Source (*.c)^*.c^|//%c%c");
  std::string templ = th::ReadFile(shipped.GetAppFolder() + "/data/vocamod_c.tpl");
  ASSERT_FALSE(templ.empty());
  std::string code, error;
  // The marker format repeats the last field of the entry checked above. The 4 is the language,
  // which the compiled program prints again as "language 4".
  ASSERT_TRUE(zv::GenerateCode(templ, "//%c%c", zv::CodeSourceFromTable(rig.data.Table(), 4), &code, &error));
  rig.dir.Write("commands.c", code);
  rig.dir.Write("main.c",
                "#include <stdio.h>\n"
                "struct vocamod_command { int group; int index; const char *label; };\n"
                "extern const int vocamod_language;\n"
                "extern const struct vocamod_command vocamod_commands[];\n"
                "int main(void) {\n"
                "  printf(\"language %d\\n\", vocamod_language);\n"
                "  const struct vocamod_command *c = vocamod_commands;\n"
                "  for (; c->group >= 0; ++c) printf(\"%d %d %s\\n\", c->group, c->index, c->label);\n"
                "  printf(\"end %d %d %d\\n\", c->group, c->index, c->label == 0);\n"
                "  return 0;\n"
                "}\n");
  // With -Werror a mere warning in the generated code already fails the test.
  const std::vector<std::string> strict = {"-std=c11", "-Wall", "-Wextra", "-Werror"};
  std::vector<std::string> alone = strict, link = strict;
  // This step must run first: it leaves commands.o, which the link step takes up.
  alone.insert(alone.end(), {"-c", "commands.c"});
  link.insert(link.end(), {"-o", "table", "main.c", "commands.o"});
  th::RunResult r = th::Run(gcc, alone, rig.dir.path());
  ASSERT_EQ(r.status, 0) << r.err << code;
  r = th::Run(gcc, link, rig.dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = th::Run((rig.dir / "table").string(), {}, rig.dir.path());
  ASSERT_EQ(r.status, 0);
  std::string expect = "language 4\n";
  // The expected lines come from the simulated content and not from the table, so an error in
  // reading shows up as well as one in the template. Groups without commands add no line.
  for (size_t g = 0; g <= zv::kPasswordRow; ++g)
    for (size_t i = 0; i < c.groups[g].size(); ++i)
      expect += std::to_string(g) + " " + std::to_string(i) + " " + zv::DecodeLabel(c.groups[g][i].label) + "\n";
  // The list ends with an entry of group -1, index -1 and a null label. The printing loop relies
  // on the negative group to stop.
  EXPECT_EQ(r.out, expect + "end -1 -1 1\n");
}

}  // namespace
