// mkva12 writes the checked-in detectors, and nothing on failure.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

TEST(Va12Tool, WritesTheCheckedInFile) {
  th::TempDir dir;
  auto res = th::RunTool("mkva12", {"va12.ob"}, dir);
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_EQ(dir.Read("va12.ob"), th::ReadFile(VA12_OB)) << "regenerate archive/data/va12.ob (models/va/README.md)";
}

TEST(Va12Tool, RefusesItsUsageAndLeavesNothing) {
  th::TempDir dir;
  auto res = th::RunTool("mkva12", {}, dir);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "usage: mkva12 OUT.ob\n");
  // Nothing creates the folder missing in the fresh directory, so the tool cannot produce its
  // output there and must exit with 1.
  res = th::RunTool("mkva12", {"missing/va12.ob"}, dir);
  EXPECT_EQ(res.status, 1);
  EXPECT_NE(res.err.find("mkva12: cannot write missing/va12.ob"), std::string::npos) << res.err;
  // An empty listing also rules out a leftover va12.ob.part, the name the tool writes under before
  // renaming.
  EXPECT_TRUE(dir.List().empty());
}

}  // namespace
