/*
 * Pins the rules of the builder's in-memory state: project defaults per target, a record list
 * counted from one, the handle counter and the list of recent projects. Each test changes a state
 * of its own and reads it back. The paths are plain text, and no file is created for them.
 */
#include "core/state.h"

#include <gtest/gtest.h>

#include <limits>

namespace builder {
namespace {

TEST(ProjectState, DefaultsFollowTheTarget) {
  ProjectState p;
  p.ProjectFile = "/p/x.qxp";
  p.ProjectModified = true;
  p.Downloaded = true;
  ResetProjectSettings(p, kOstrel);
  EXPECT_EQ(p.Target, 1);
  EXPECT_EQ(p.AddressSpace, ".sdata");
  EXPECT_EQ(p.LinkAddressBottom, "0");
  EXPECT_EQ(p.LinkAddressTop, "1ffffh");
  EXPECT_TRUE(p.DeleteQZBFiles);
  EXPECT_TRUE(p.IncludeSync);
  EXPECT_EQ(p.NumReserve, 1);
  EXPECT_EQ(p.NumTemplates, 31);
  EXPECT_EQ(p.AlignSize, 1);
  EXPECT_FALSE(p.BinaryOutput);
  // The file name, flags and download state are not settings.
  EXPECT_EQ(p.ProjectFile, "/p/x.qxp");
  EXPECT_TRUE(p.ProjectModified);
  EXPECT_TRUE(p.Downloaded);
  // A second reset on the same object must replace the address space left by the first target.
  ResetProjectSettings(p, kKelvane);
  EXPECT_EQ(p.AddressSpace, "CONST");
  EXPECT_EQ(DefaultAddressSpace(7), ".sdata");
}

TEST(SoundEntry, ReadRecordDefaults) {
  SoundEntry s;
  EXPECT_EQ(s.CmpRate, 8000);
  EXPECT_TRUE(s.Normalize);
  EXPECT_EQ(s.Volume, 0);
  EXPECT_FALSE(s.SrcDateTime.has_value());
}

TEST(RecordList, CountsFromOneAndKeepsOrder) {
  RecordList<InstrumentEntry> list;
  EXPECT_EQ(list.Count(), 0);
  for (const char* p : {"a", "b", "c", "d"}) list.Append({p, false, false});
  list.Remove(2);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[1].Path, "a");
  EXPECT_EQ(list[2].Path, "c");
  EXPECT_EQ(list[3].Path, "d");
  // The list goes from a, c, d to z, a, c, d, and the swap of its ends then gives d, a, c, z.
  list.Insert(1, {"z", true, true});
  EXPECT_EQ(list[1].Path, "z");
  EXPECT_EQ(list[2].Path, "a");
  list.Swap(1, 4);
  EXPECT_EQ(list[1].Path, "d");
  EXPECT_EQ(list[4].Path, "z");
  // With four records the valid positions are 1 to 4, so 0 and 5 are the nearest ones outside.
  EXPECT_THROW(list[0], std::out_of_range);
  EXPECT_THROW(list[5], std::out_of_range);
  EXPECT_THROW(list.Insert(7, {}), std::out_of_range);
}

TEST(NextHandle, GrowsPastSixteenBitsAndStopsAtTheTop) {
  BuilderState st;
  int32_t h;
  std::string err;
  ASSERT_TRUE(TakeNextHandle(st, &h, &err));
  EXPECT_EQ(h, 1);
  EXPECT_EQ(st.NextHandle, 2);
  // The first call hands out 32767, the top of a signed 16-bit number, and the second must go on
  // to 32768.
  st.NextHandle = 32767;
  ASSERT_TRUE(TakeNextHandle(st, &h, &err));
  ASSERT_TRUE(TakeNextHandle(st, &h, &err));
  EXPECT_EQ(h, 32768);
  // The call has to fail before it counts up, because adding one here would overflow; the counter
  // keeps its value.
  st.NextHandle = std::numeric_limits<int32_t>::max();
  EXPECT_FALSE(TakeNextHandle(st, &h, &err));
  EXPECT_EQ(err, "Overflow");
  EXPECT_EQ(st.NextHandle, std::numeric_limits<int32_t>::max());
}

}  // namespace
}  // namespace builder

namespace builder {
namespace {

TEST(RecentFiles, NewestFirstNoPathTwiceAtMostFive) {
  BuilderState st;
  for (const char* p : {"/a/1.qxp", "/a/2.qxp", "/a/3.qxp", "/a/4.qxp", "/a/5.qxp", "/a/6.qxp"}) {
    UpdateRecentFiles(st, p);
  }
  using Five = std::array<std::string, kRecentFileCount>;
  EXPECT_EQ(st.RecentFiles, (Five{"/a/6.qxp", "/a/5.qxp", "/a/4.qxp", "/a/3.qxp", "/a/2.qxp"}));
  // The match ignores case and the new spelling replaces the old. Entries 1 and 2 move down one
  // place, while 4 and 5 stay.
  UpdateRecentFiles(st, "/A/4.QXP");  // the third entry, other capitals
  EXPECT_EQ(st.RecentFiles, (Five{"/A/4.QXP", "/a/6.qxp", "/a/5.qxp", "/a/3.qxp", "/a/2.qxp"}));
  UpdateRecentFiles(st, "/a/2.qxp");  // the last entry
  EXPECT_EQ(st.RecentFiles, (Five{"/a/2.qxp", "/A/4.QXP", "/a/6.qxp", "/a/5.qxp", "/a/3.qxp"}));
  UpdateRecentFiles(st, "/a/2.qxp");
  EXPECT_EQ(st.RecentFiles[1], "/A/4.QXP");
  EXPECT_EQ(st.Project.LastProject, "/a/2.qxp");
  EXPECT_EQ(st.LastProjectFolder, "/a");

  BuilderState sparse;
  // A blank between two entries: the third moves to the front, the first becomes second, and no
  // copy of the moved path stays behind.
  sparse.RecentFiles = {"/x.qxp", "", "/y.qxp", "", ""};
  UpdateRecentFiles(sparse, "/y.qxp");
  EXPECT_EQ(sparse.RecentFiles, (Five{"/y.qxp", "/x.qxp", "", "", ""}));
}

}  // namespace
}  // namespace builder
