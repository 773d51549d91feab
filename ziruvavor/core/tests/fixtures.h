// Test fixtures of the configurator core: a module to simulate and a user
// interface that records what it is shown.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "groups.h"
#include "modsim.h"
#include "module.h"
#include "protocol.h"

namespace zvtest {

/// A module with commands in three groups (labels with digits, trained ones,
/// conflicts of both kinds), two grammars and a sound table.
inline modsim::Content Sample() {
  modsim::Content c;
  c.groups[0] = {{"ROBOT", 2, 0}};
  // The low three flag bits count trainings, 8 marks a conflict with another command and 16 one
  // with a built-in trigger word. So 15 is seven trainings and a conflict with command 1, while 16
  // is untrained and conflicts with word 2. Flags of exactly 7 are read as 0, which is why STOP
  // must come out untrained.
  c.groups[3] = {{"LED^B", 15, 1}, {"GO", 16, 2}, {"STOP", 7, 0}};
  c.groups[16] = {{"OPEN_SESAME", 1, 0}};
  c.grammars = {{"YES", "NO"}, {"RED", "GREEN", "BLUE"}};
  c.soundName = "DEMO";
  c.soundCount = 40;
  return c;
}

// The table after the passes holds what the module holds.
inline void ExpectTableEquals(zv::CGroupTable& table, const modsim::Content& c) {
  // The bound is inclusive, so the password row is compared too.
  for (int row = 0; row <= zv::kPasswordRow; ++row) {
    const auto& cmds = c.groups[static_cast<size_t>(row)];
    // A failed ASSERT returns from this helper only, and the calling test carries on. Stopping
    // here keeps the loop below from asking for slots the table does not have.
    ASSERT_EQ(table.GetCount(row), static_cast<int>(cmds.size())) << "group " << row;
    EXPECT_TRUE(table.IsGroupLoaded(row));
    for (size_t i = 0; i < cmds.size(); ++i) {
      zv::SlotView s = table.GetSlot(row, static_cast<int>(i));
      int f = cmds[i].flags == 7 ? 0 : cmds[i].flags;
      EXPECT_TRUE(s.loaded);
      EXPECT_EQ(s.label, cmds[i].label);
      EXPECT_EQ(s.trained, f & 7);
      EXPECT_EQ(s.hasConflict, (f & 24) != 0);
      // Conflicts with built-in words are stored as negative numbers, so that word 0 stays apart
      // from command 0: word 2 gives -1 - 2 = -3.
      if (f & 16) EXPECT_EQ(s.conflict, -1 - cmds[i].conflict);
      else if (f & 8) EXPECT_EQ(s.conflict, cmds[i].conflict);
      else EXPECT_EQ(s.conflict, zv::kTrained);
    }
  }
  EXPECT_TRUE(table.AreGroupsLoaded());
  ASSERT_EQ(table.GetGrammarCount(), static_cast<int>(c.grammars.size()));
  for (size_t g = 0; g < c.grammars.size(); ++g) {
    int row = zv::kFirstGrammarRow + static_cast<int>(g);
    ASSERT_EQ(table.GetCount(row), static_cast<int>(c.grammars[g].size()));
    for (size_t w = 0; w < c.grammars[g].size(); ++w) EXPECT_EQ(table.GetLabel(row, static_cast<int>(w)), c.grammars[g][w]);
  }
  // Entry 0 of the sound row is the table's name and the sounds follow it, so 40 sounds make 41
  // entries.
  EXPECT_EQ(table.GetCount(zv::kSoundTableRow), c.soundCount + 1);
  EXPECT_EQ(table.GetLabel(zv::kSoundTableRow, 0), c.soundName);
}

struct Box {
  std::string text, caption;
  int type = 0;
  bool fromUiThread = true;
};

// Readers report from their own threads while the test looks on, so the three lists are written
// and copied out under `lock`. The accessors return copies, which stay valid while more messages
// arrive.
class FakeUi : public zv::ModuleUi {
 public:
  int MessageBox(const std::string& text, const std::string& caption, int type) override {
    std::lock_guard<std::mutex> hold(lock);
    boxes.push_back({text, caption, type, std::this_thread::get_id() == ui});
    return answer;
  }
  void SetStatus(const std::string& text) override {
    std::lock_guard<std::mutex> hold(lock);
    status.push_back(text);
  }
  void WaitCursor(bool) override {}
  void Prompt(const std::string& text) override {
    std::lock_guard<std::mutex> hold(lock);
    // The clock is called with `lock` held, so it must not call back into the locking methods.
    // Without a clock the time is 0.
    prompts.push_back({text, clock ? clock() : 0.0});
  }
  void Beep() override { ++beeps; }
  bool IsUiThread() const override { return std::this_thread::get_id() == ui; }
  void Pump() override {}

  std::vector<Box> Boxes() {
    std::lock_guard<std::mutex> hold(lock);
    return boxes;
  }
  std::vector<std::string> Status() {
    std::lock_guard<std::mutex> hold(lock);
    return status;
  }
  std::vector<std::pair<std::string, double>> Prompts() {
    std::lock_guard<std::mutex> hold(lock);
    return prompts;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock);
    boxes.clear();
    status.clear();
    prompts.clear();
  }

  std::mutex lock;
  std::vector<Box> boxes;
  std::vector<std::string> status;
  /// Prompt texts ("" when closed) with the time `clock` gave then.
  std::vector<std::pair<std::string, double>> prompts;
  std::function<double()> clock;
  int beeps = 0;
  int answer = zv::kAnswerOk;
  // The thread that constructs the fixture counts as the user-interface thread, so build it on the
  // test's own thread.
  std::thread::id ui = std::this_thread::get_id();
};

}  // namespace zvtest
