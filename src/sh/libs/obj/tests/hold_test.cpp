// Hold counts: a record taken from its entry lives until its last holder goes.
#include <gtest/gtest.h>

#include "obj.h"

namespace {

int freed = 0;
void Count(void *) { ++freed; }

TEST(ObjHold, LastReleaseFreesADisownedRecord) {
  freed = 0;
  int record = 0;
  ObjEntry e{&record, nullptr, nullptr, nullptr};
  EXPECT_EQ(Obj_Disown(&e, Count), 0) << "an unheld record stays with its entry";
  EXPECT_EQ(e.data, &record);

  Obj_Hold(&record);
  Obj_Hold(&record);
  EXPECT_EQ(Obj_HoldCount(&record), 2);
  EXPECT_EQ(Obj_Disown(&e, Count), 1);
  EXPECT_EQ(e.data, nullptr);
  Obj_Release(&record);
  EXPECT_EQ(freed, 0);
  Obj_Release(&record);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(Obj_HoldCount(&record), 0);
  Obj_Release(&record);  // no holder left: nothing happens
  EXPECT_EQ(freed, 1);
}

TEST(ObjHold, ReleasedBeforeDeletionLeavesTheEntryOwner) {
  freed = 0;
  int record = 0;
  ObjEntry e{&record, nullptr, nullptr, nullptr};
  Obj_Hold(&record);
  Obj_Release(&record);
  EXPECT_EQ(Obj_Disown(&e, Count), 0);
  EXPECT_EQ(freed, 0);
}

}  // namespace
