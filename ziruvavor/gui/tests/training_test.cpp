// Training a command in two phases and testing a group, from the main
// window against the simulated module: the dialogs the user answers, what
// goes on the wire, what the module keeps, and which row blinks in which colour.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>

#include "guirig.h"

namespace {

using zvgui::Rig;
using zvgui::Spin;

/// Answers each training dialog that shows with the next action ('o' the
/// phase button, 'c' Cancel), noting its phase text and what the list shows.
class DialogScript : public QObject {
 public:
  DialogScript(Rig* rig, std::string actions) : rig_(rig), actions_(std::move(actions)) {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
  }
  std::vector<std::string> phases;  ///< phase text of each dialog
  std::vector<int> blinking;        ///< the blinking row when it showed
  std::vector<QColor> colours;      ///< that row's colour while it blinked
  std::vector<std::string> conflicts;  ///< the command's Conflict column then
  std::vector<bool> closed;            ///< whether a close request closed the window then

 private:
  void Poll() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "trainingDialog" || !w->isVisible() || w == last_) continue;
      last_ = w;
      phases.push_back(w->findChild<QLabel*>("phaseText")->text().toStdString());
      zv::CVoiceCommandView* list = rig_->frame->Commands();
      int row = list->BlinkingRow();
      blinking.push_back(row);
      QColor seen;
      if (row >= 0)
        Spin([&] {
          seen = list->topLevelItem(row)->background(1).color();
          return seen == zv::BlinkColour(true) || seen == zv::BlinkColour(false);
        }, 1);
      colours.push_back(seen);
      conflicts.push_back(list->topLevelItem(command)->text(4).toStdString());
      // A close request while the dialog runs is not for now.
      rig_->frame->close();
      closed.push_back(!rig_->frame->isVisible());
      size_t k = phases.size() - 1;
      char action = k < actions_.size() ? actions_[k] : 'c';
      QMetaObject::invokeMethod(w, [w, action] { th::gui::Click(w, action == 'o' ? "phaseButton" : "cancelButton"); },
                                Qt::QueuedConnection);
      return;
    }
  }

 public:
  int command = 1;

 private:
  Rig* rig_;
  std::string actions_;
  QTimer timer_;
  QPointer<QWidget> last_;
};

struct TrainCase {
  const char* what;
  int group, command;
  std::vector<std::string> replies;  ///< the module's answers to 't', in order
  std::string actions;               ///< the user's buttons, one per dialog
  std::vector<int> answers;          ///< the user's answers to questions
  std::string wire;
  std::vector<std::string> boxes;
  int blinkRow;                      ///< row blinking when phase 2 showed (-1 none)
  bool green;
  int trained;                       ///< the module's training count afterwards
};

void RunCases(const std::vector<TrainCase>& cases) {
  Rig rig(zvtest::Sample());
  rig.Connect();
  for (const TrainCase& c : cases) {
    SCOPED_TRACE(c.what);
    rig.Select(c.group, c.command);
    rig.frame->Commands()->Highlight(-100, true);  // no row: the last case's blink ends
    // Train is offered for commands not trained yet.
    rig.frame->Data().Table().EraseTraining(c.group, c.command, rig.frame->Data().Module());
    rig.frame->UpdateUIState();
    ASSERT_TRUE(rig.Command(zv::kCmdTrainCommand)->isEnabled());
    for (const std::string& r : c.replies) rig.sim.QueueResult('t', r);
    rig.boxes.clear();
    rig.answers.assign(c.answers.begin(), c.answers.end());
    rig.Wire();
    DialogScript script(&rig, c.actions);
    script.command = c.command;
    QMetaObject::invokeMethod(rig.frame.get(), [&] { rig.Command(zv::kCmdTrainCommand)->trigger(); });
    Spin([&] { return false; }, 0.05);
    ASSERT_TRUE(Spin([&] { return script.phases.size() >= c.actions.size() && !QApplication::activeModalWidget(); }, 20));
    Spin([&] { return rig.frame->PromptBox() == nullptr; }, 5);
    EXPECT_EQ(rig.Wire(), c.wire);
    std::vector<std::string> texts;
    for (const zvgui::Box& b : rig.boxes) texts.push_back(b.text);
    EXPECT_EQ(texts, c.boxes);
    int blink = script.blinking.size() > 1 ? script.blinking[1] : rig.frame->Commands()->BlinkingRow();
    EXPECT_EQ(blink, c.blinkRow);
    if (c.blinkRow >= 0 && script.colours.size() > 1) {
      EXPECT_EQ(script.colours[1], zv::BlinkColour(c.green));
    }
    EXPECT_EQ(rig.sim.Snapshot().groups[static_cast<size_t>(c.group)][static_cast<size_t>(c.command)].flags & 7, c.trained);
  }
}

const std::string kSimilar2 = "Trained command is similar to existing command 2.\n\nKeep current training anyway?";

TEST(Training, PhasesTimeOutsErrorsAndCancel) {
  const std::string timeout = "\n\n" + std::string(std::strerror(zv::kReplyTimeout));
  RunCases({
      {"both phases trained", 3, 1, {"o", "o"}, "oo", {}, "e D B <o t D B <o t D B <o", {}, -1, false, 2},
      {"a time-out repeats phase 1", 3, 1, {"t", "o", "o"}, "ooo", {},
       "e D B <o t D B <t e D B <o t D B <o t D B <o", {"Timeout expired.\n"}, -1, false, 2},
      {"cancel in phase 2 throws the training away", 3, 1, {"o"}, "oc", {}, "e D B <o t D B <o e D B <o", {}, -1, false, 0},
      {"an error ends it", 3, 1, {"eAC"}, "o", {}, "e D B <o t D B <e sp <A sp <C",
       {"Training error: too long (memory overflow).\n"}, -1, false, 0},
      {"similar to an entry not named", 3, 1, {"r"}, "o", {}, "e D B <o t D B <r sp e D B <o",
       {"Trained command similar to another. Could not retrieve which one.\n" + timeout}, -1, false, 0},
  });
}

TEST(Training, SimilarCommandsAndTriggerWords) {
  RunCases({
      {"similar to command 2, kept", 3, 1, {"rC", "o"}, "oo", {zv::kAnswerYes}, "e D B <o t D B <r sp <C t D B <o",
       {kSimilar2}, 2, false, 2},
      {"similar to itself", 3, 1, {"rB", "o"}, "oo", {zv::kAnswerYes}, "e D B <o t D B <r sp <B t D B <o",
       {"Trained command is similar to existing command 1.\n\nKeep current training anyway?"}, 1, true, 2},
      {"similar, not kept", 3, 1, {"rC"}, "o", {zv::kAnswerNo}, "e D B <o t D B <r sp <C e D B <o", {kSimilar2}, -1,
       false, 0},
      // The first trigger word has no row outside group 0.
      {"like the trigger word in group 3", 3, 1, {"sA", "o"}, "oo", {zv::kAnswerYes}, "e D B <o t D B <s sp <A t D B <o",
       {"Trained command is similar to existing command -1.\n\nKeep current training anyway?"}, -1, false, 2},
      {"like the trigger word in group 0", 0, 0, {"sA", "o"}, "oo", {zv::kAnswerYes}, "e A A <o t A A <s sp <A t A A <o",
       {"Trained command is similar to existing command -1.\n\nKeep current training anyway?"}, 1, false, 2},
  });
}

// A trigger word other than the first goes on to phase 2 without a question,
// and its conflict shows meanwhile.
TEST(Training, OtherTriggerWordGoesOnToPhaseTwo) {
  Rig rig(zvtest::Sample());
  rig.Connect();
  rig.Select(3, 2);
  rig.sim.QueueResult('t', "sC");
  rig.sim.QueueResult('t', "o");
  DialogScript script(&rig, "oo");
  script.command = 2;
  QMetaObject::invokeMethod(rig.frame.get(), [&] { rig.Command(zv::kCmdTrainCommand)->trigger(); });
  ASSERT_TRUE(Spin([&] { return script.phases.size() >= 2 && !QApplication::activeModalWidget(); }, 20));
  EXPECT_EQ(script.phases, (std::vector<std::string>{"\"STOP\" - Phase 1/2", "\"STOP\" - Phase 2/2"}));
  EXPECT_EQ(script.closed, (std::vector<bool>{false, false}));
  EXPECT_EQ(script.conflicts[1], "-3");
  EXPECT_EQ(script.blinking[1], -1);
  EXPECT_TRUE(rig.boxes.empty());
  EXPECT_EQ(rig.sim.Snapshot().groups[3][2].flags & 7, 2);
}

TEST(TestGroup, RecognisedEntryBlinksGreen) {
  Rig rig(zvtest::Sample());
  rig.Connect();
  struct Case {
    int group;
    std::string reply;
    std::string wire;
    int row;  // blinking, -1 none
    std::string box;
  } cases[] = {
      {3, "rB", "d D <r sp <B", 1, ""},
      {0, "sA", "d A <s sp <A", 1, ""},
      {19, "sC", "i C <s sp <C", 2, ""},
      {3, "t", "d D <t", -1, "Timeout expired.\n"},
      {3, "eAB", "d D <e sp <A sp <B", -1, "Recognition failed with error (0x01).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    rig.Select(c.group, 0);
    ASSERT_TRUE(rig.Command(zv::kCmdTestGroup)->isEnabled());
    rig.sim.QueueResult(c.group >= 18 ? 'i' : 'd', c.reply);
    rig.boxes.clear();
    rig.Wire();
    zvgui::ShowSpy spy("promptBox");
    rig.Command(zv::kCmdTestGroup)->trigger();
    EXPECT_EQ(rig.Wire(), c.wire);
    EXPECT_EQ(spy.texts, (std::vector<std::string>{"Speak now..."}));
    EXPECT_EQ(rig.frame->PromptBox(), nullptr);
    EXPECT_EQ(rig.frame->Commands()->BlinkingRow(), c.row);
    if (c.row >= 0) {
      QTreeWidgetItem* item = rig.frame->Commands()->topLevelItem(c.row);
      EXPECT_TRUE(Spin([&] { return item->background(2).color() == zv::BlinkColour(true); }, 1));
    }
    EXPECT_EQ(rig.boxes.size(), c.box.empty() ? 0u : 1u);
    if (!c.box.empty() && !rig.boxes.empty()) {
      EXPECT_EQ(rig.boxes[0].text, c.box);
    }
  }
}

// The selected command's conflict shows in light yellow.
TEST(CommandList, ConflictOfTheSelectedCommandIsHighlighted) {
  Rig rig(zvtest::Sample());
  rig.Connect();
  rig.Select(3, 0);  // LED1, similar to command 1
  zv::CVoiceCommandView* list = rig.frame->Commands();
  EXPECT_EQ(list->topLevelItem(1)->background(2).color(), zv::ConflictColour());
  EXPECT_EQ(list->topLevelItem(2)->background(2).style(), Qt::NoBrush);
  rig.Select(3, 1);  // GO, like trigger word 2: no row
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list->topLevelItem(i)->background(2).style(), Qt::NoBrush);
  EXPECT_EQ(zv::ConflictColour(), QColor(0xFF, 0xFF, 0xC0));
}

}  // namespace
