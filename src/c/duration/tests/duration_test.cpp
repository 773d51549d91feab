// N-gram look-up: the best covering n-gram per position, uncovered positions reported, damaged tables refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duration.h"
#include "duration_fixture.h"

namespace {

std::string Lookup(const DurTable *t, std::vector<uint8_t> ids) {
  std::vector<uint8_t> m(ids.size(), 7), d(ids.size(), 7), f(ids.size());
  DurTable_Lookup(t, ids.data(), static_cast<int>(ids.size()), m.data(), d.data(), f.data());
  std::string s;
  for (size_t i = 0; i < ids.size(); ++i)
    s += (i ? " " : "") + (f[i] ? std::to_string(m[i]) + "/" + std::to_string(d[i]) : "-");
  return s;
}

TEST(DurTable, Lookup) {
  Table tb;
  ASSERT_EQ(DurTable_Check(&tb.t), nullptr);
  EXPECT_EQ(Lookup(&tb.t, {0, 1}), "60/12 90/25");         // the bigram outweighs both unigrams
  EXPECT_EQ(Lookup(&tb.t, {1, 0}), "80/20 50/10");         // no "b a": the unigrams
  EXPECT_EQ(Lookup(&tb.t, {0, 1, 0}), "60/12 90/25 50/10");
  EXPECT_EQ(Lookup(&tb.t, {2, 0, 2}), "- 50/10 -");          // uncovered positions keep their durations
  EXPECT_EQ(Lookup(&tb.t, {255}), "-");
}

TEST(DurTable, DamagedTablesAreRefused) {
  Table tb;
  DurTable bad = tb.t;
  bad.noffsets = 17;
  EXPECT_NE(DurTable_Check(&bad), nullptr);
  bad = tb.t;
  bad.entryBytes = 10;
  EXPECT_NE(DurTable_Check(&bad), nullptr);
  bad = tb.t;
  bad.multiplier = 990;
  EXPECT_NE(DurTable_Check(&bad), nullptr);
  std::vector<uint32_t> offsets = tb.offsets;
  std::swap(offsets[3], offsets[20]);
  bad = tb.t;
  bad.offsets = offsets.data();
  EXPECT_NE(DurTable_Check(&bad), nullptr);
  bad = tb.t;
  bad.poolLength = 3;
  EXPECT_NE(DurTable_Check(&bad), nullptr);
}

}  // namespace
