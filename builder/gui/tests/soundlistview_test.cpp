// The sound list as the core sees it: rows counted from 1, rows of a rebuild
// usable before the view has taken them, and only the user's checks reported.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "soundlistview.h"

namespace builder::gui {
namespace {

TEST(SoundListView, RowsOfARebuildAreRowsAtOnce) {
  SoundListView list(nullptr);
  std::vector<int> userChecks;
  list.onItemCheck = [&](int row) { userChecks.push_back(row); };
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(list.AddRow({"s" + std::to_string(i), "f.wav"}), i);
    list.SetChecked(i, i != 2);
    list.SetTag(i, i * 10);
  }
  list.AddRow({});
  EXPECT_EQ(list.RowCount(), 4);
  EXPECT_EQ(list.topLevelItemCount(), 0) << "not in the view before events run";
  EXPECT_EQ(list.RowTexts(2), (std::vector<std::string>{"s2", "f.wav", "", "", ""}));
  EXPECT_FALSE(list.Checked(2));
  EXPECT_EQ(list.Tag(3), 30);
  EXPECT_THROW(list.RowTexts(5), std::out_of_range);

  QCoreApplication::processEvents();
  EXPECT_EQ(list.topLevelItemCount(), 4);
  list.AddRow({"late"});  // one more after the others were taken
  list.SetSelected(5, true);  // the view takes it at once
  EXPECT_EQ(list.topLevelItemCount(), 5);
  list.SetSelected(2, true);
  EXPECT_EQ(list.SelectedRows(5, 2), (std::vector<int>{2, 5}));
  EXPECT_EQ(list.SelectedRows(4, 2), std::vector<int>{2}) << "only rows up to the last asked for";
  list.SwapRows(5, 2);
  EXPECT_EQ(list.RowTexts(2)[0], "late");
  EXPECT_EQ(list.RowTexts(5)[0], "s2");
  EXPECT_TRUE(list.Selected(2) && list.Selected(5));
  list.SetChecked(1, false);
  EXPECT_TRUE(userChecks.empty()) << "the program's own changes are not the user's";
  list.topLevelItem(0)->setCheckState(0, Qt::Checked);  // as a click does
  EXPECT_EQ(userChecks, std::vector<int>{1});

  list.Clear();
  list.AddRow({"again"});
  list.Clear();  // rows never taken by the view go too
  EXPECT_EQ(list.RowCount(), 0);
  list.SetColumnHeader(5, "Duration");
  EXPECT_EQ(list.headerItem()->text(4).toStdString(), "Duration");
}

}  // namespace
}  // namespace builder::gui
