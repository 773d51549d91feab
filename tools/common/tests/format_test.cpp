/*
 * Checks that AppendThreeColumns pads every number from 0 to 999 as printf's %3d does, appending
 * without separators.
 */
#include "toolscommon/format.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace {

TEST(Format, ThreeColumnsAreWhatPrintfGives) {
  std::string got, want;
  for (unsigned v = 0; v < 1000; ++v) {
    tc::AppendThreeColumns(&got, v);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%3d", v);
    want += buf;
  }
  EXPECT_EQ(got, want);
}

}  // namespace
