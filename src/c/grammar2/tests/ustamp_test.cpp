// The backtrace store: growth and the switch to 32-bit links, reuse of unreachable records, and the
// result lists' boundaries and score differences.
#include <gtest/gtest.h>

#include "ustamp.h"

namespace {

TEST(BtStore, SwitchesToWideLinksPastTheLimit) {
  BtStore b;
  Bt_Init(&b, 100, 100, true);
  ASSERT_FALSE(b.wide);
  BtLinks links;
  links.Resize(3, b.None());
  // One chain of records, every one kept: state 0 holds its head, state 1 none, state 2 the first record.
  uint32_t head = b.None();
  int growths = 0;
  uint32_t last = b.capacity;
  for (uint32_t n = 0; n < 32800; ++n) {
    head = Bt_Add(&b, static_cast<uint16_t>(n), static_cast<uint16_t>(n), head, static_cast<int16_t>(-static_cast<int>(n % 100)), BT_WORD,
                  &links);
    if (b.capacity != last) {
      ++growths;
      last = b.capacity;
      EXPECT_EQ(b.wide, b.capacity > 32766) << b.capacity;
    }
    if (n == 0) links.Set(2, head);
    if (!b.wide) links.Set(0, head);
  }
  EXPECT_EQ(growths, 327);
  EXPECT_EQ(b.capacity, 32800u);
  ASSERT_TRUE(b.wide);
  ASSERT_TRUE(links.wide);
  // The caller's links came across: none became the wide none, records kept their numbers.
  EXPECT_EQ(links.Get(1), BT_NONE32);
  EXPECT_EQ(links.Get(2), 0u);
  EXPECT_EQ(links.Get(0), 32699u);
  // The chain from the head is whole, down to the first record whose link is the wide none.
  uint32_t n = 0, l = head;
  for (; !Bt_IsNone(&b, l); l = Bt_Link(&b, l), ++n) ASSERT_EQ(b.symbol[l], 32799 - n);
  EXPECT_EQ(n, 32800u);
  EXPECT_EQ(Bt_Link(&b, 0), BT_NONE32);
}

TEST(BtStore, UnreachableRecordsAreReused) {
  for (bool narrow : {true, false}) {
    BtStore b;
    Bt_Init(&b, 100, 100, narrow);
    uint32_t keep = Bt_Add(&b, 1, 0, b.None(), 0, BT_WORD, nullptr);
    keep = Bt_Add(&b, 2, 1, keep, 0, BT_PHONE, nullptr);
    for (int i = 0; i < 98; ++i) Bt_Add(&b, 9, 1, keep, 0, BT_WORD, nullptr);
    EXPECT_EQ(b.capacity, 100u);
    Bt_MarkAllFree(&b);
    Bt_MarkLive(&b, keep);
    EXPECT_EQ(Bt_LiveCount(&b), 2u);
    // 98 records come back before the pool grows.
    for (int i = 0; i < 98; ++i) Bt_Add(&b, 7, 2, keep, 0, BT_WORD, nullptr);
    EXPECT_EQ(b.capacity, 100u);
    Bt_Add(&b, 7, 2, keep, 0, BT_WORD, nullptr);
    EXPECT_EQ(b.capacity, 200u);
    EXPECT_EQ(Bt_Kind(&b, keep), narrow ? BT_WORD : BT_PHONE) << "kinds survive only in wide links";
    uint16_t sym;
    uint32_t next;
    ASSERT_TRUE(Bt_PrevWord(&b, keep, &sym, &next));
    EXPECT_EQ(sym, narrow ? 2 : 1);
  }
}

TEST(BtStore, ListsShareBoundariesAndAddScores) {
  BtStore b;
  Bt_Init(&b, 100, 100, false);
  // word 5 ends at 4, phones 20 (ends 2) and 21 (ends 4), word 6 ends at 7; then the final word 8 at 10.
  int32_t bestsum[10];
  for (int f = 0; f < 10; ++f) bestsum[f] = -10 * (f + 1);
  uint32_t l = Bt_Add(&b, 20, 2, b.None(), -3, BT_PHONE, nullptr);
  l = Bt_Add(&b, 21, 4, l, -1, BT_PHONE, nullptr);
  l = Bt_Add(&b, 5, 4, l, -1, BT_WORD, nullptr);
  l = Bt_Add(&b, 6, 7, l, -2, BT_WORD, nullptr);
  const uint16_t finals[3] = {8, 22, 0xFFFF};
  BtList lists[3];
  EXPECT_EQ(Bt_WordLists(&b, l, finals, lists, 1, 10, bestsum, -4), 3u);
  ASSERT_TRUE(lists[0].present);
  ASSERT_TRUE(lists[1].present);
  EXPECT_FALSE(lists[2].present);
  auto row = [](const BtEntry &e) {
    return std::to_string(e.symbol) + ":" + std::to_string(e.start) + "-" + std::to_string(e.end) + "/" +
           std::to_string(e.score);
  };
  std::string words, phones;
  for (auto &e : lists[0].entries) words += row(e) + " ";
  for (auto &e : lists[1].entries) phones += row(e) + " ";
  // Absolute scores -41, -72, -104; each entry keeps what it added; the first starts at the first frame.
  EXPECT_EQ(words, "5:1-4/-41 6:4-7/-31 8:7-10/-32 ");
  EXPECT_EQ(phones, "20:1-2/-23 21:2-4/-18 22:4-10/-63 ");
  EXPECT_EQ(lists[0].total, -104);

  // A kind with no records along the chain still has the final symbol, from the first frame to the end.
  const uint16_t only[3] = {8, 0xFFFF, 3};
  EXPECT_EQ(Bt_WordLists(&b, l, only, lists, 0, 10, bestsum, -4), 3u);
  ASSERT_EQ(lists[2].entries.size(), 1u);
  EXPECT_EQ(row(lists[2].entries[0]), "3:0-10/-104");
}

}  // namespace
