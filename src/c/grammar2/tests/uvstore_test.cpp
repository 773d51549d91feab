// The byte-coded engines' backtrace store: the switch to 12-byte records past
// 65535, its limits, reuse, and what a reset keeps.
#include "uvstore.h"

#include <gtest/gtest.h>

namespace {

uint32_t AddOk(UvStore *b, uint16_t id, uint16_t frame, uint32_t link, int kind, BtLinks *links = nullptr) {
  uint32_t r = 0;
  EXPECT_EQ(Uv_Add(b, id, frame, link, static_cast<int16_t>(-id), kind, links, &r), UV_ADDED);
  return r;
}

TEST(UvStore, WidensPastNarrowRecordsKeepingChainsAndKinds) {
  // Per-state links of 16 bits, or of 32 bits beside a narrow store (as the options choose).
  for (uint32_t growth : {100u, 1000u}) {
    for (bool wideLinks : {false, true}) {
      UvStore b;
      Uv_Init(&b, growth, growth);
      ASSERT_FALSE(b.wide);
      ASSERT_EQ(b.RecordBytes(), 8u);
      BtLinks links;
      links.wide = wideLinks;
      links.Resize(3, b.None());
      // The record that makes the store wide starts a chain of its own: the narrow none it is
      // given is read as the wide none.
      const uint32_t switchAt = growth == 100 ? 65500 : 65000;
      uint32_t head = b.None(), lone = 0;
      for (uint32_t n = 0; n < 66000; ++n) {
        const uint32_t before = b.capacity;
        const uint32_t r = AddOk(&b, static_cast<uint16_t>(n % 8192), static_cast<uint16_t>(n),
                                 n == switchAt ? b.None() : head, static_cast<int>(n % 4), &links);
        if (n == switchAt) lone = r;
        else head = r;
        if (b.capacity != before) {
          EXPECT_EQ(b.wide, b.capacity > 65535) << growth << " " << b.capacity;
        }
        if (n == 0) links.Set(2, head);
        if (!b.wide) links.Set(0, head);
      }
      ASSERT_TRUE(b.wide);
      EXPECT_EQ(b.capacity, 66000u);
      EXPECT_EQ(b.RecordBytes(), 12u);
      ASSERT_TRUE(links.wide);
      EXPECT_EQ(links.Get(1), UV_NONE32) << "the narrow none became the wide one";
      EXPECT_EQ(links.Get(2), 0u);
      EXPECT_EQ(links.Get(0), growth == 100 ? 65499u : 64999u) << "the last head before the switch";
      // The whole chain, each record's kind, id, frame and score read back through the lists.
      const uint16_t finals[4] = {9, 9, 9, 9};
      BtList lists[4];
      std::vector<int32_t> bestsum(66000, 0);
      Uv_WordLists(&b, head, finals, lists, 0, 65535, bestsum.data(), 0, 4);
      for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(lists[k].entries.size(), 66000u / 4 + (k ? 1 : 0)) << k;
        const BtEntry &e = lists[k].entries[100];
        const uint32_t n = 400 + static_cast<uint32_t>(k);
        EXPECT_EQ(e.symbol, n % 8192);
        EXPECT_EQ(e.end, n);
        EXPECT_EQ(e.start, n - 4) << "entries share their boundaries";
      }
      EXPECT_EQ(lists[0].entries[0].score, 0) << "the first record's own score (frame 0, id 0)";
      EXPECT_EQ(Uv_LiveCount(&b), 66000u);
      Uv_WordLists(&b, lone, finals, lists, 0, 65535, bestsum.data(), 0, 4);
      EXPECT_EQ(lists[0].entries.size(), 2u);
    }
  }
}

TEST(UvStore, LimitsAndReuse) {
  UvStore b;
  b.maxRecords = 250;
  Uv_Init(&b, 100, 100);
  uint32_t r = 0;
  // Ids of 13 bits only; a refused record takes no room.
  EXPECT_EQ(Uv_Add(&b, 8192, 0, b.None(), 0, BT_WORD, nullptr, &r), UV_ID_OUT_OF_RANGE);
  EXPECT_EQ(Uv_LiveCount(&b), 0u);
  const uint32_t keep = AddOk(&b, 8191, 0, b.None(), BT_PHONE);
  uint32_t link = keep;
  for (int n = 1; n < 250; ++n) link = AddOk(&b, 1, 1, link, BT_WORD);
  EXPECT_EQ(b.capacity, 250u) << "the last growth stops at the limit";
  EXPECT_EQ(Uv_Add(&b, 1, 2, link, 0, BT_WORD, nullptr, &r), UV_NO_SPACE);
  // Records no live chain reaches are found again.
  Uv_MarkAllFree(&b);
  Uv_MarkLive(&b, keep);
  EXPECT_EQ(Uv_LiveCount(&b), 1u);
  const uint32_t again = AddOk(&b, 2, 3, keep, BT_STATE);
  EXPECT_NE(again, keep);
  EXPECT_LT(again, 250u);
  const uint16_t finals[4] = {5, 5, 5, 0xFFFF};
  BtList lists[4];
  const int32_t bestsum[4] = {0, 0, 0, 0};
  Uv_WordLists(&b, again, finals, lists, 0, 4, bestsum, 0, 4);
  EXPECT_EQ(lists[1].entries.front().symbol, 8191) << "the id's top bit is no kind bit";
  EXPECT_EQ(lists[2].entries.front().symbol, 2);
  EXPECT_EQ(lists[0].entries.size(), 1u);
  EXPECT_FALSE(lists[3].present);
}

TEST(UvStore, ResetKeepsOrGivesBackTheRecords) {
  UvStore b;
  b.narrowRecords = 150;
  Uv_Init(&b, 100, 100);
  uint32_t link = b.None();
  // Record 100 makes the store wide; it starts a chain, its narrow none read as the wide one.
  for (int n = 0; n < 300; ++n) link = AddOk(&b, 3, 0, n == 100 ? b.None() : link, BT_WORD);
  ASSERT_TRUE(b.wide);
  ASSERT_EQ(b.capacity, 300u);
  const uint16_t finals[4] = {1, 0xFFFF, 0xFFFF, 0xFFFF};
  BtList lists[4];
  const int32_t bestsum[1] = {0};
  Uv_WordLists(&b, link, finals, lists, 0, 1, bestsum, 0, 4);
  EXPECT_EQ(lists[0].entries.size(), 201u);
  Uv_Reset(&b, false);
  EXPECT_TRUE(b.wide);
  EXPECT_EQ(b.capacity, 300u);
  EXPECT_EQ(Uv_LiveCount(&b), 0u);
  EXPECT_EQ(AddOk(&b, 3, 0, b.None(), BT_WORD), 0u) << "the search starts at the first record again";
  Uv_Reset(&b, true);
  EXPECT_FALSE(b.wide);
  EXPECT_EQ(b.capacity, 0u);
  EXPECT_EQ(b.None(), UV_NONE16);
  EXPECT_EQ(AddOk(&b, 3, 0, b.None(), BT_WORD), 0u);
  EXPECT_EQ(b.capacity, 100u) << "a freed store grows by its step";
  EXPECT_EQ(b.narrowRecords, 150u);
}

}  // namespace
