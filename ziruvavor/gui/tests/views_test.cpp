// The lists against a table that another thread holds now and then: a row
// drawn while its slot was busy must not stay "not known" once it is free.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "fixtures.h"
#include "harness.h"
#include "modsim.h"
#include "programdata.h"
#include "views.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> Labels(QTreeWidget* list) {
  std::vector<std::string> labels;
  for (int i = 0; i < list->topLevelItemCount(); ++i) labels.push_back(list->topLevelItem(i)->text(2).toStdString());
  return labels;
}

TEST(CommandView, RowsDrawnWhileTheirSlotWasBusyAreDrawnAgain) {
  th::TempDir dir;
  modsim::ModuleSim sim(zvtest::Sample());
  zv::CAppSettings settings((dir / "Vocamod-Ziruvavor").string(), (dir / "Settings.ini").string());
  settings.SetComPort(sim.Path());
  zvtest::FakeUi ui;
  zv::CProgramData data(&settings, &ui);
  data.Module().DirectProxy().SetBytePause(1);
  data.Module().RoboNovaProxy().SetReplyTimeout(20);
  std::atomic<int> passes{0};
  data.SetPassFinished([&] { ++passes; });
  ASSERT_TRUE(data.ConnectModule({}, 3));
  auto end = Clock::now() + std::chrono::seconds(60);
  while (passes < 2 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(passes, 2);
  zv::CGroupTable& table = data.Table();

  const struct {
    int group;
    std::function<void()> hold;  // what another thread does to the shown slots, again and again
    bool fresh;                  // rows drawn anew each turn, else redrawn in place
    std::vector<std::string> labels;
  } cases[] = {
      // A command reader's pass visits the slots it has read already.
      {3, [&] { for (int k = 0; k < 3; ++k) table.ReadCommand(3, k, data.Module()); }, false, {"LED1", "GO", "STOP"}},
      // The sound rows take their names from the table's slot 0.
      {zv::kSoundTableRow, [&] { table.GetLabel(zv::kSoundTableRow, 0); }, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    std::vector<std::string> labels = c.labels;
    if (c.group == zv::kSoundTableRow) {
      labels = {"SND_BEEP"};
      for (int i = 1; i <= 40; ++i) labels.push_back("SND_DEMO_" + std::to_string(i));
    }
    auto view = std::make_unique<zv::CVoiceCommandView>(&table);
    view->SetGroup(c.group);
    ASSERT_EQ(Labels(view.get()), labels);

    std::atomic<bool> stop{false};
    std::thread other([&] {
      while (!stop) c.hold();
    });
    // Redraw until some row has met its slot busy.
    bool metBusy = false;
    auto until = Clock::now() + std::chrono::seconds(20);
    while (!metBusy && Clock::now() < until) {
      if (c.fresh) {
        view = std::make_unique<zv::CVoiceCommandView>(&table);
        view->SetGroup(c.group);
      } else {
        view->RefreshCommands(false);
      }
      metBusy = Labels(view.get()) != labels;
    }
    stop = true;
    other.join();
    ASSERT_TRUE(metBusy);

    view->RefreshCommands(false);
    EXPECT_EQ(Labels(view.get()), labels);
  }
  data.DisconnectModule();
  EXPECT_TRUE(ui.Boxes().empty());
  EXPECT_TRUE(sim.Violations().empty());
}

}  // namespace
