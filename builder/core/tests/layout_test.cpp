#include "core/layout.h"

#include <gtest/gtest.h>

namespace builder {
namespace {

const PaneLayout kStart = StartUpPanes();

PaneLayout At(int w, int h) { return LayoutPanes(kStart, kStartInnerWidth, kStartInnerHeight, w, h); }

TEST(LayoutPanes, StartUpSizeGivesTheDesign) {
  EXPECT_EQ(At(kStartInnerWidth, kStartInnerHeight), kStart);
  // Smaller than at start-up, even minimised: nothing shrinks or moves.
  EXPECT_EQ(At(9000, 5000), kStart);
  EXPECT_EQ(At(0, 0), kStart);
}

TEST(LayoutPanes, WiderMovesTheRightColumnByHalf) {
  PaneLayout p = At(kStartInnerWidth + 2000, kStartInnerHeight);
  EXPECT_EQ(p.projectFrame.left, kStart.projectFrame.left + 1000);
  EXPECT_EQ(p.soundFrame.left, kStart.soundFrame.left + 1000);
  EXPECT_EQ(p.projectFrame.width, kStart.projectFrame.width + 1000);
  EXPECT_EQ(p.soundText.width, kStart.soundText.width + 1000);
  EXPECT_EQ(p.fileListFrame.width, kStart.fileListFrame.width + 1000);
  EXPECT_EQ(p.fileList.width, kStart.fileList.width + 1000);
  // The gap between the list frame and the right column stays.
  EXPECT_EQ(p.projectFrame.left - (p.fileListFrame.left + p.fileListFrame.width),
            kStart.projectFrame.left - (kStart.fileListFrame.left + kStart.fileListFrame.width));
  EXPECT_EQ(p.fileListFrame.height, kStart.fileListFrame.height);
  EXPECT_EQ(p.soundFrame.top, kStart.soundFrame.top);
  // An odd half width rounds half to even: 12031 / 2 + 2145 = 8160.5.
  EXPECT_EQ(At(kStartInnerWidth + 1, kStartInnerHeight).projectFrame.left, 8160);
  EXPECT_EQ(At(kStartInnerWidth + 3, kStartInnerHeight).projectFrame.left, 8162);
}

TEST(LayoutPanes, TallerKeepsTheSplitFraction) {
  PaneLayout p = At(kStartInnerWidth, kStartInnerHeight + 6015);  // list frame twice as high
  EXPECT_EQ(p.fileListFrame.height, 2 * 6015);
  EXPECT_EQ(p.fileList.height, 5655 + 6015);
  EXPECT_EQ(p.soundFrame.top, 720 + 2 * 3240);
  // Bottoms line up with the list frame's; the gap above the sound frame stays.
  EXPECT_EQ(p.soundFrame.top + p.soundFrame.height, p.fileListFrame.top + p.fileListFrame.height);
  EXPECT_EQ(p.soundFrame.top - (p.projectFrame.top + p.projectFrame.height),
            kStart.soundFrame.top - (kStart.projectFrame.top + kStart.projectFrame.height));
  EXPECT_EQ(p.soundFrame.height - p.soundText.height, kStart.soundFrame.height - kStart.soundText.height);
  EXPECT_EQ(p.projectFrame.height - p.projectText.height,
            kStart.projectFrame.height - kStart.projectText.height);
}

}  // namespace
}  // namespace builder
