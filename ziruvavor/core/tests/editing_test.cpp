// The module's edits, outputs and listening operations, and the group table's
// editing on top of them, against the simulated module: what goes on the
// wire, what is reported, and what the module holds afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fixtures.h"
#include "harness.h"
#include "modsim.h"
#include "programdata.h"
#include "protocol.h"

namespace {

// A program data object connected to a simulated module, with a recording user interface. Tests
// drive the module or the table and then compare three things: the bytes sent, the boxes and
// prompts shown, and the content the simulator holds.
struct Rig {
  explicit Rig(modsim::Content content)
      : sim(std::move(content)),
        settings((dir / "Vocamod-Ziruvavor").string(), (dir / "Settings.ini").string()),
        data(&settings, &ui) {
    // The port must be set before Connect, which reads it from these settings.
    settings.SetComPort(sim.Path());
    module().DirectProxy().SetBytePause(1);
    module().RoboNovaProxy().SetReplyTimeout(20);
    // The simulator's thread may be kept from running on a loaded machine.
    module().DirectProxy().SetDetectTimeout(2000);
    // Prompts get their times from the simulator's clock, so they can be compared directly with
    // the times in its log.
    ui.clock = [this] { return sim.Now(); };
    EXPECT_TRUE(module().Connect());
    // Drops the bytes of the connection, so the first Wire() of a test shows only what that test
    // sent.
    sim.ClearLog();
  }
  zv::CVoiceModule& module() { return data.Module(); }
  zv::CGroupTable& table() { return data.Table(); }
  // The tail of a message that reports a system error: an empty line, then the system's text for
  // the code.
  std::string Sys(int err) { return "\n\n" + std::string(std::strerror(err)); }
  /// Host and module bytes since the last call.
  std::string Wire() {
    // Host bytes stand bare and module bytes follow "<"; "sp" is the blank with which the host
    // asks for the next byte of an answer.
    std::string t = sim.Trace(false);
    sim.ClearLog();
    return t;
  }
  // Reads the simulator's content, not the table, so it shows what the module really holds. Digits
  // appear in their stored form: "LED^B" is LED1.
  std::vector<std::string> Labels(int group) {
    std::vector<std::string> labels;
    modsim::Content content = sim.Snapshot();
    for (const modsim::Command& c : content.groups[static_cast<size_t>(group)]) labels.push_back(c.label);
    return labels;
  }
  /// Reads group `row` into the table as the readers do.
  void Load(int row) {
    // The count has to come first, because it tells how many commands there are to read.
    int n = table().ReadCommandCount(row, module());
    for (int k = 0; k < n; ++k) table().ReadCommand(row, k, module());
  }

  // The order matters: settings is built from paths in dir, and data keeps pointers to settings
  // and ui, so it is built after them and destroyed before them.
  th::TempDir dir;
  modsim::ModuleSim sim;
  zv::CAppSettings settings;
  zvtest::FakeUi ui;
  zv::CProgramData data;
};

TEST(ModuleEdits, WireAndModuleContent) {
  Rig rig(zvtest::Sample());
  zv::CVoiceModule& m = rig.module();
  // Numbers travel as letters with A for 0, so "g D D" is group 3, position 3. That is the end of
  // a group of three commands.
  ASSERT_TRUE(m.CreateCommand(3, 3));
  EXPECT_EQ(rig.Wire(), "g D D <o");
  std::string label = "go_2";
  // On the wire the third D is the label's length, 3, and the letters are sent in upper case.
  ASSERT_TRUE(m.RenameCommand(3, 3, &label));
  // The digit ends the label: three characters go, and the caller keeps them.
  EXPECT_EQ(label, "GO_");
  EXPECT_EQ(rig.Wire(), "n D D D G O _ <o");
  EXPECT_EQ(rig.Labels(3), (std::vector<std::string>{"LED^B", "GO", "STOP", "GO_"}));
  ASSERT_TRUE(m.EraseTraining(3, 0));
  EXPECT_EQ(rig.Wire(), "e D A <o");
  EXPECT_EQ(rig.sim.Snapshot().groups[3][0].flags, 0);
  // The commands behind the removed one move up by one place, so STOP is now command 1.
  ASSERT_TRUE(m.RemoveCommand(3, 1));
  EXPECT_EQ(rig.Wire(), "u D B <o");
  EXPECT_EQ(rig.Labels(3), (std::vector<std::string>{"LED^B", "STOP", "GO_"}));
  ASSERT_TRUE(m.SetLanguage(4));
  EXPECT_EQ(rig.sim.Language(), 4);

  // A slow erase makes the time between the two prompts measurable.
  rig.sim.SetEraseTime(300);
  // Discards the bytes of SetLanguage, which would otherwise stand before those of the reset.
  rig.Wire();
  ASSERT_TRUE(m.ResetAll());
  EXPECT_EQ(rig.Wire(), "r R <o");
  modsim::Content after = rig.sim.Snapshot();
  for (const auto& g : after.groups) EXPECT_TRUE(g.empty());
  auto prompts = rig.ui.Prompts();
  // One prompt opens the message and an empty one takes it away. They must lie at least the 300 ms
  // of the erase apart, so the message stays up until the module is done.
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].first, "Erasing memory...\n");
  EXPECT_EQ(prompts[1].first, "");
  EXPECT_GE(prompts[1].second - prompts[0].second, 300);
  EXPECT_TRUE(rig.ui.Boxes().empty());
  EXPECT_TRUE(rig.sim.Violations().empty());
}

// Each operation meets one fault, either silence or a wrong answer, and must return false with
// exactly one box. Silence adds the system's time-out text, and a wrong byte is quoted in
// hexadecimal.
TEST(ModuleEdits, FailuresAndTheirMessages) {
  Rig rig(zvtest::Sample());
  zv::CVoiceModule& m = rig.module();
  const std::string timeout = rig.Sys(zv::kReplyTimeout);
  std::string label = "X";
  // The fault names the command letter it strikes; true with an empty text makes the module say
  // nothing, false makes it answer with the given text. In the two 'q' cases the same "p" is a
  // good start for a query that then lacks its level, but a wrong answer to SetPinMode.
  struct Case {
    modsim::Fault fault;
    std::function<bool()> op;
    std::string message;
    std::string caption;
  } cases[] = {
      {{'g', 0, 1, true, "", 0}, [&] { return m.CreateCommand(3, 0); }, "Could not create command 0 of group 3.\n" + timeout, "Error"},
      {{'g', 0, 1, false, "eAJ", 0}, [&] { return m.CreateCommand(3, 0); }, "Unexpected reply (0x65).\n", "Error"},
      {{'n', 0, 1, false, "t", 0}, [&] { return m.RenameCommand(3, 1, &label); }, "Unexpected reply (0x74).\n", "Error"},
      {{'u', 0, 1, false, "Q", 0}, [&] { return m.RemoveCommand(3, 2); }, "Unexpected reply (0x51).\n", "Error"},
      {{'e', 0, 1, false, "x", 0}, [&] { return m.EraseTraining(3, 2); }, "Unexpected reply (0x78).\n", "Error"},
      {{'l', 0, 1, false, "e", 0}, [&] { return m.SetLanguage(1); }, "Unexpected reply (0x65).\n", "Error"},
      {{'w', 0, 1, false, "e", 0}, [&] { return m.PlayTone(5, 120); }, "Unexpected reply (0x65).\n", "Error"},
      {{'q', 0, 1, false, "p", 0}, [&] { int l; return m.QueryInputPin(1, 2, &l); }, "No reply while querying input pin 1.\n" + timeout, "Warning"},
      {{'q', 0, 1, false, "p", 0}, [&] { return m.SetPinMode(2, 1); }, "Unexpected reply (0x70).\n", "Error"},
      // A token of 4 bits waits 11 tenths for its reply.
      {{'j', 0, 1, true, "", 0}, [&] { return m.SendToken(4, 5, 10); }, "No reply while sending token 5 with 4 bits, delayed by 10 ms.\n" + timeout, "Warning"},
  };
  for (const Case& c : cases) {
    // Clears the boxes of the case before, so the count of one belongs to this operation.
    rig.ui.Clear();
    rig.sim.AddFault(c.fault);
    EXPECT_FALSE(c.op()) << c.message;
    auto boxes = rig.ui.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << c.message;
    EXPECT_EQ(boxes[0].text, c.message);
    EXPECT_EQ(boxes[0].caption, c.caption);
  }
  EXPECT_EQ(rig.sim.Language(), -1);  // refused: nothing was stored
  // The settings must not remember a language the module refused.
  EXPECT_EQ(rig.settings.LoadLangVR(), 0);
}

TEST(ModuleOutputs, ArgumentsOnTheWire) {
  Rig rig(zvtest::Sample());
  zv::CVoiceModule& m = rig.module();
  // The sound number takes two letters in base 32: 70 is 2 * 32 + 6, so C G. The second argument,
  // 32, becomes B (1), and 256 below becomes P (15).
  ASSERT_TRUE(m.PlaySound(70, 32));
  EXPECT_EQ(rig.Wire(), "w C G B <o");
  ASSERT_TRUE(m.PlaySound(0, 256));
  EXPECT_EQ(rig.Wire(), "w A A P <o");
  // A tone has '@' where a sound has its high part. '@' lies just below 'A' and so carries -1,
  // which is also how the tone -1 is sent. Both 120 and 3 end up as C (2).
  ASSERT_TRUE(m.PlayTone(5, 120));
  ASSERT_TRUE(m.PlayTone(-1, 3));
  EXPECT_EQ(rig.Wire(), "w @ F C <o w @ @ C <o");
  // Starts at -1 so that the 0 read back is known to come from the module's A.
  int level = -1;
  ASSERT_TRUE(m.QueryInputPin(1, 2, &level));
  EXPECT_EQ(level, 0);
  ASSERT_TRUE(m.SetPinMode(2, 1));
  EXPECT_EQ(rig.Wire(), "q B C <p sp <A q C B <o");
  // 10 ms rounds to no unit and is raised to one; 0 stays 0.
  ASSERT_TRUE(m.SendToken(4, 5, 10));
  ASSERT_TRUE(m.SendToken(8, 200, 0));
  EXPECT_EQ(rig.Wire(), "j E A F A B <o j I G I A A <o");
}

TEST(ModuleListening, TrainingAnswers) {
  Rig rig(zvtest::Sample());
  zv::CVoiceModule& m = rig.module();
  const std::string timeout = rig.Sys(zv::kReplyTimeout);
  // One row for each answer to 't'. An index after "r" is the similar command itself, so "rC"
  // gives 2. After "s" it is turned into -(index + 1), so "sC" gives -3 and even index 0 stays
  // distinct from a command.
  struct Case {
    std::string reply;
    bool ok;
    int32_t result;
    std::string box, caption;  // "" no box
    int error;
  } cases[] = {
      {"o", true, zv::kTrained, "", "", 0},
      {"rC", true, 2, "", "", 0},
      {"sC", true, -3, "", "", 0},
      {"r", true, zv::kSimilarUnknown, "Trained command similar to another. Could not retrieve which one.\n" + timeout, "Error", 0},
      {"eAC", false, 77, "Training error: too long (memory overflow).\n", "Warning", 2},
      {"eAB", false, 77, "Training ended with error (0x01).\n", "Warning", 1},
      {"eQA", false, 77, "Training ended with error. Could not retrieve error code.\n" + rig.Sys(zv::kReplyTimeout), "Error", -1},
      {"t", false, zv::kTrainTimeout, "Timeout expired.\n", "Information", 0},
      {"Z", false, 77, "Unexpected reply (0x5A).\n", "Error", 0},
  };
  for (const Case& c : cases) {
    // Prompts and boxes are counted for each case, so those of the one before must go.
    rig.ui.Clear();
    // "eQA": 16 is no nibble; pulled values beyond the reply do not come.
    rig.sim.QueueResult('t', c.reply);
    // 77 is a value no answer produces, so finding it afterwards shows that a failed training left
    // the result alone. Only the module's time-out writes kTrainTimeout despite returning false.
    int32_t result = 77;
    int error = 0;
    EXPECT_EQ(m.TrainCommand(3, 1, &result, &error), c.ok) << c.reply;
    EXPECT_EQ(result, c.result) << c.reply;
    EXPECT_EQ(error, c.error) << c.reply;
    auto boxes = rig.ui.Boxes();
    if (c.box.empty()) {
      EXPECT_TRUE(boxes.empty()) << c.reply;
    } else {
      ASSERT_EQ(boxes.size(), 1u) << c.reply;
      EXPECT_EQ(boxes[0].text, c.box);
      EXPECT_EQ(boxes[0].caption, c.caption);
    }
    // Two prompts mean opened and closed again, which has to hold for the failures too.
    EXPECT_EQ(rig.ui.Prompts().size(), 2u) << c.reply;
  }
  // The formatted message of a similar result, not shown.
  rig.sim.QueueResult('t', "rC");
  // Training succeeds here, so no box carries the text; it can only be fetched through
  // MessageText.
  int32_t result = 0;
  int error = 0;
  ASSERT_TRUE(m.TrainCommand(3, 1, &result, &error));
  EXPECT_EQ(m.MessageText(), "Trained command 1 is similar to command 2 in the same group.\n");
}

// The user must be told to speak before the module starts listening, and the prompt may not vanish
// before the answer is in. The times of the prompts and of the logged bytes prove both.
TEST(ModuleListening, PromptBeforeTheFirstByteAndClosedAfterTheReply) {
  Rig rig(zvtest::Sample());
  ASSERT_TRUE(rig.module().SetTimeout(5));
  // SetTimeout sent bytes of its own, which do not belong in the log searched below.
  rig.sim.ClearLog();
  rig.ui.Clear();
  // The answer is held back for 400 ms, so closing the prompt too early would show.
  rig.sim.QueueResult('d', "rB", 400);
  int32_t result = 0;
  ASSERT_TRUE(rig.module().RecognizeCommand(3, &result));
  EXPECT_EQ(result, 1);
  auto log = rig.sim.Log();
  auto prompts = rig.ui.Prompts();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].first, "Speak now...");
  EXPECT_EQ(prompts[1].first, "");
  // -1 stands for a byte not seen, and the two assertions below catch that before any times are
  // compared.
  double first = -1, reply = -1;
  for (const modsim::LogEntry& e : log) {
    // Keeps the time of the first 'd' only, since the prompt has to precede the very start of the
    // command.
    if (e.kind == modsim::LogEntry::Host && e.byte == 'd' && first < 0) first = e.ms;
    if (e.kind == modsim::LogEntry::Module && e.byte == 'r') reply = e.ms;
  }
  ASSERT_GE(first, 0);
  ASSERT_GE(reply, 0);
  EXPECT_LT(prompts[0].second, first);
  EXPECT_GE(prompts[1].second, reply);
  EXPECT_GE(reply - first, 400);
}

TEST(ModuleListening, RecognitionAnswers) {
  Rig rig(zvtest::Sample());
  zv::CVoiceModule& m = rig.module();
  // The same letters mean different things to the two commands. After 'd', "sA" is a word and
  // gives -(0 + 1) = -1; after 'i', words are the normal answer, so "sC" gives plain 2 and "r" is
  // unexpected.
  struct Case {
    char letter;
    std::string reply;
    bool ok;
    int32_t result;
    std::string box;
  } cases[] = {
      {'d', "rB", true, 1, ""},
      {'d', "sA", true, -1, ""},
      {'d', "eAC", false, 77, "Recognition error: too long (memory overflow).\n"},
      {'d', "eAB", false, 77, "Recognition failed with error (0x01).\n"},
      {'d', "t", false, 77, "Timeout expired.\n"},
      {'i', "sC", true, 2, ""},
      {'i', "rC", false, 77, "Unexpected reply (0x72).\n"},
      {'i', "s", true, zv::kSimilarUnknown,
       "Recognized a word. Could not retrieve which one.\n" + rig.Sys(zv::kReplyTimeout)},
  };
  for (const Case& c : cases) {
    rig.ui.Clear();
    rig.sim.QueueResult(c.letter, c.reply);
    int32_t result = 77;
    // The letter picks the operation: 'd' listens for the trained commands of a group, 'i' for the
    // words of a set.
    bool ok = c.letter == 'd' ? m.RecognizeCommand(0, &result) : m.RecognizeWord(2, &result);
    EXPECT_EQ(ok, c.ok) << c.reply;
    EXPECT_EQ(result, c.result) << c.reply;
    auto boxes = rig.ui.Boxes();
    EXPECT_EQ(boxes.size(), c.box.empty() ? 0u : 1u) << c.reply;
    if (!boxes.empty()) {
      EXPECT_EQ(boxes[0].text, c.box);
    }
  }
  // Nothing reads the wire within the loop, so this searches the bytes of all cases. Set 2 goes
  // out as C, and the word's index is fetched with a blank.
  EXPECT_NE(rig.Wire().find("i C <s sp <C"), std::string::npos);
}

// The third argument chooses the mode: 0 starts listening and returns at once, -1 asks for an
// answer to an earlier start, and a positive time waits.
TEST(ModuleListening, TokenReceptionModes) {
  Rig rig(zvtest::Sample());
  zv::CVoiceModule& m = rig.module();
  int token = 0;
  rig.sim.QueueResult('f', "fAF", 200);
  // 0 ms: sent, the answer collected later; nothing pending yet.
  ASSERT_TRUE(m.ReceiveToken(4, 1, 0, &token));
  // False without a box means no answer yet, which is no error when polling.
  EXPECT_FALSE(m.ReceiveToken(4, 1, -1, &token));
  EXPECT_TRUE(rig.ui.Boxes().empty());
  // Outlasts the 200 ms by which the simulator delays the token.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(m.ReceiveToken(4, 1, -1, &token));
  EXPECT_EQ(token, 5);
  // E is 4 bits, and the final A A is the time of 0. The token comes back as two letters, A F, for
  // 0 * 32 + 5. The poll that found nothing sent no byte.
  EXPECT_EQ(rig.Wire(), "f E B A A <f sp <A sp <F");
  // 1000 ms is 36 units; the module's time-out is a token of -1 and a box.
  ASSERT_TRUE(m.ReceiveToken(4, 1, 1000, &token));
  EXPECT_EQ(token, -1);
  // The time takes two letters as well: 36 is 1 * 32 + 4, so B E.
  EXPECT_EQ(rig.Wire(), "f E B B E <t");
  ASSERT_EQ(rig.ui.Boxes().size(), 1u);
  EXPECT_EQ(rig.ui.Boxes()[0].text, "Timeout expired.\n");
  EXPECT_EQ(rig.ui.Prompts().front().first, "Listening...");
  EXPECT_TRUE(m.CancelReception());
  EXPECT_EQ(rig.Wire(), "b <o b <o");
}

TEST(GroupTableEditing, InsertRemoveEraseKeepConflictsAndModuleInStep) {
  // Each command is a label, its flags and the command it is similar to. The table keeps such
  // references by position, so each insertion or removal has to shift them.
  modsim::Content content = zvtest::Sample();
  // Slot 3 similar to command 0, slot 1 to command 2.
  content.groups[5] = {{"A", 1, 0}, {"B", 9, 2}, {"C", 1, 0}, {"D", 9, 0}};
  Rig rig(content);
  zv::CGroupTable& t = rig.table();
  // Makes every count unknown, so Load fills the table from the module alone.
  t.Reset(false);
  rig.Load(5);
  // Inserting at the front moves every command, the hardest case for the references.
  ASSERT_TRUE(t.InsertCommand(5, 0, rig.module()));
  EXPECT_EQ(t.WaitCount(5), 5);
  EXPECT_EQ(t.GetSlot(5, 0).label, "");
  EXPECT_TRUE(t.GetSlot(5, 0).loaded);
  EXPECT_EQ(t.GetSlot(5, 4).label, "D");
  EXPECT_EQ(t.GetSlot(5, 4).conflict, 1);  // the old command 0 is now 1
  // B moved from 1 to 2, and its reference to C went from 2 to 3 with it.
  EXPECT_EQ(t.GetSlot(5, 2).conflict, 3);
  EXPECT_EQ(rig.Labels(5), (std::vector<std::string>{"", "A", "B", "C", "D"}));

  // Removing command 1 clears the mark of those similar to it.
  ASSERT_TRUE(t.RemoveCommand(5, 1, rig.module()));
  EXPECT_EQ(rig.Labels(5), (std::vector<std::string>{"", "B", "C", "D"}));
  EXPECT_FALSE(t.GetSlot(5, 3).hasConflict);
  EXPECT_EQ(t.GetSlot(5, 1).conflict, 2);  // B, similar to C, which moved down
  // An untrained command can be similar to nothing, so B loses its mark when C's training is
  // erased.
  ASSERT_TRUE(t.EraseTraining(5, 2, rig.module()));
  EXPECT_FALSE(t.GetSlot(5, 1).hasConflict);
  EXPECT_EQ(t.GetSlot(5, 2).trained, 0);

  // Rename: digits encoded, the slot holds what the module got.
  ASSERT_TRUE(t.RenameCommand(5, 0, "led1", rig.module()));
  EXPECT_EQ(t.GetSlot(5, 0).label, "LED^B");
  EXPECT_EQ(rig.Labels(5)[0], "LED^B");
  // Slot 0 already has this label, so it is taken for slot 1. The slot asked about is left out of
  // the comparison, so slot 0 may keep its own.
  EXPECT_FALSE(t.IsLabelUnique(5, 1, "LED^B", true));
  EXPECT_TRUE(t.IsLabelUnique(5, 0, "LED^B", true));

  // A failed module call leaves the table as it was.
  rig.sim.AddFault({'g', 0, 1, false, "eAJ", 0});
  EXPECT_FALSE(t.InsertCommand(5, 1, rig.module()));
  EXPECT_EQ(t.WaitCount(5), 4);
  EXPECT_EQ(rig.ui.Boxes().size(), 1u);
}

// 32 commands fill a group. The table must refuse on its own, whether at the end or in the middle,
// before any byte reaches the module.
TEST(GroupTableEditing, InsertIntoAFullGroupIsRefusedBeforeTheModule) {
  modsim::Content content;
  for (int k = 0; k < 32; ++k) content.groups[16].push_back({"P", 0, 0});
  Rig rig(content);
  rig.table().Reset(false);
  rig.Load(16);
  // Loading sent many bytes; they have to go before the empty wire can prove anything.
  rig.Wire();
  EXPECT_FALSE(rig.table().InsertCommand(16, 32, rig.module()));
  EXPECT_FALSE(rig.table().InsertCommand(16, 3, rig.module()));
  EXPECT_EQ(rig.Wire(), "");
  EXPECT_EQ(rig.sim.Snapshot().groups[16].size(), 32u);
}

TEST(GroupTableEditing, TrainingIsRememberedByTheModule) {
  Rig rig(zvtest::Sample());
  zv::CGroupTable& t = rig.table();
  t.Reset(false);
  rig.Load(3);
  rig.sim.QueueResult('t', "o");
  EXPECT_EQ(t.TrainCommand(3, 1, rig.module()), zv::kTrained);
  // Similar to command 0, yet the training counts: the table returns that index and marks the slot
  // both trained and in conflict.
  rig.sim.QueueResult('t', "rA");
  EXPECT_EQ(t.TrainCommand(3, 2, rig.module()), 0);
  EXPECT_EQ(t.GetSlot(3, 2).trained, 1);
  EXPECT_TRUE(t.GetSlot(3, 2).hasConflict);
  EXPECT_TRUE(t.IsTrained(3, 2));
  EXPECT_TRUE(t.HasTrainedCommand(3));
  // Read afresh, as a later connection would.
  t.Reset(false);
  rig.Load(3);
  EXPECT_EQ(t.GetSlot(3, 1).trained, 1);
  EXPECT_FALSE(t.GetSlot(3, 1).hasConflict);  // similar to nothing now
  EXPECT_EQ(t.GetSlot(3, 2).trained, 1);
  EXPECT_EQ(t.GetSlot(3, 2).conflict, 0);
  // Test Group: word sets by 'i', a failure is kNotTrained.
  rig.sim.QueueResult('i', "sB");
  EXPECT_EQ(t.TestGroup(19, rig.module()), 1);
  EXPECT_EQ(t.TestGroup(17, rig.module()), -1);
  rig.sim.QueueResult('d', "t");
  EXPECT_EQ(t.TestGroup(3, rig.module()), zv::kNotTrained);
}

// Adding is possible only when every group's count is known, as a full group cannot be told from
// an unread one.
TEST(GroupTableQueries, AddingAllowedOnlyWithEveryCountKnownAndRoom) {
  modsim::Content content = zvtest::Sample();
  Rig rig(content);
  zv::CGroupTable& t = rig.table();
  t.Reset(false);
  EXPECT_FALSE(t.CanAddCommand());
  // Reading the counts alone is enough; no command has been loaded when adding becomes possible.
  for (int row = 0; row <= zv::kPasswordRow; ++row) t.ReadCommandCount(row, rig.module());
  EXPECT_TRUE(t.CanAddCommand());
  rig.Load(3);
  // Group 5 has no commands in the sample, while group 3, just loaded, holds a trained one.
  EXPECT_FALSE(t.HasTrainedCommand(5));
  EXPECT_TRUE(t.HasTrainedCommand(3));
  t.Reset(true);  // after Reset All: known and empty
  EXPECT_TRUE(t.CanAddCommand());
  EXPECT_EQ(t.GetCount(3), 0);
}

// A module operation that the user-interface thread starts while one of its
// own runs (from a box's event loop) is refused without a word.
class NestingUi : public zvtest::FakeUi {
 public:
  // The box is recorded first, then the nested operation runs while the outer one is still waiting
  // for the box to return. An empty nested makes this a plain FakeUi.
  int MessageBox(const std::string& text, const std::string& caption, int type) override {
    int r = FakeUi::MessageBox(text, caption, type);
    if (nested) nestedResult = nested();
    return r;
  }
  std::function<bool()> nested;
  // -1 means it was never run, 0 that it was refused and 1 that it succeeded.
  int nestedResult = -1;
};

TEST(ModuleLock, NestedUserInterfaceOperationIsRefused) {
  modsim::ModuleSim sim(zvtest::Sample());
  th::TempDir dir;
  zv::CAppSettings settings((dir / "p").string(), (dir / "Settings.ini").string());
  settings.SetComPort(sim.Path());
  NestingUi ui;
  zv::CProgressTracker progress;
  // Built by hand instead of through Rig, whose user interface is a plain FakeUi.
  zv::CVoiceModule module(&settings, &progress, &ui);
  module.DirectProxy().SetBytePause(1);
  module.RoboNovaProxy().SetReplyTimeout(20);
  module.DirectProxy().SetDetectTimeout(2000);
  ASSERT_TRUE(module.Connect());
  // Creating a command would work on an idle module, so a refusal can only come from the operation
  // under way.
  ui.nested = [&] { return module.CreateCommand(3, 0); };
  // A time-out makes TrainCommand show a box, and that box is what starts the nested operation.
  sim.QueueResult('t', "t");
  int32_t result = 0;
  int error = 0;
  EXPECT_FALSE(module.TrainCommand(3, 0, &result, &error));
  EXPECT_EQ(ui.nestedResult, 0);
  // Only the time-out's own box. A box for the refusal would start the nested operation again from
  // within itself.
  EXPECT_EQ(ui.Boxes().size(), 1u);
  EXPECT_EQ(sim.Snapshot().groups[3].size(), 3u);
  // Once it is over, the next one runs.
  ui.nested = nullptr;
  EXPECT_TRUE(module.CreateCommand(3, 0));
}

}  // namespace
