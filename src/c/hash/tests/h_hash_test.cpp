// H_ tables against Tcl's own tables: same buckets, same order, same statistics.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "h_hash.h"
#include "xmalloc.h"

namespace {

// Collects the keys in iteration order, copied into strings so that the list outlives later
// deletions. Comparing two such lists checks both the bucket choice and the order inside each
// chain.
std::vector<std::string> StringOrder(H_HashTable *t) {
  std::vector<std::string> keys;
  H_HashSearch s;
  for (H_HashEntry *e = H_FirstHashEntry(t, &s); e != nullptr; e = H_NextHashEntry(&s)) {
    keys.push_back(static_cast<const char *>(H_GetHashKey(t, e)));
  }
  return keys;
}

// The same walk through Tcl's own calls, giving the reference order.
std::vector<std::string> TclStringOrder(Tcl_HashTable *t) {
  std::vector<std::string> keys;
  Tcl_HashSearch s;
  for (Tcl_HashEntry *e = Tcl_FirstHashEntry(t, &s); e != nullptr; e = Tcl_NextHashEntry(&s)) {
    keys.push_back(static_cast<const char *>(Tcl_GetHashKey(t, e)));
  }
  return keys;
}

// Applies the same insertions and deletions to both tables and compares order and statistics, so a
// change to the hash, the head insertion or the relinking in Rebuild shows up here.
TEST(HHash, StringKeysFollowTclsOrderAndStatisticsThroughGrowthAndDeletion) {
  H_HashTable h;
  Tcl_HashTable tcl;
  H_InitHashTable(&h, H_STRING_KEYS);
  Tcl_InitHashTable(&tcl, TCL_STRING_KEYS);
  for (int i = 0; i < 300; i++) {
    std::string key = "wave:" + std::to_string(i * 7);
    // Starts at -1, a value that neither table writes, so a flag left untouched fails the check
    // below.
    int isNew = -1, tclNew = -1;
    H_HashEntry *e = H_CreateHashEntry(&h, key.c_str(), &isNew);
    Tcl_CreateHashEntry(&tcl, key.c_str(), &tclNew);
    ASSERT_EQ(isNew, 1);
    // The loop index is stored as the value, so the lookups below can tell that growth kept each
    // entry with its key.
    H_SetHashValue(e, reinterpret_cast<void *>(static_cast<intptr_t>(i)));
    if (i == 10) {
      EXPECT_EQ(h.numBuckets, 4);
    }
    if (i == 11) {
      EXPECT_EQ(h.numBuckets, 16);  // growth on the 12th entry
    }
  }
  // Growth came at 12, 48 and 192 entries, giving 16, 64 and 256 buckets; the next would come at
  // 768.
  EXPECT_EQ(h.numBuckets, 256);
  EXPECT_EQ(StringOrder(&h), TclStringOrder(&tcl));

  // Removes every third key, 100 of the 300, from both tables. Deletion does not shrink the table,
  // so the 256 buckets remain.
  for (int i = 0; i < 300; i += 3) {
    std::string key = "wave:" + std::to_string(i * 7);
    H_HashEntry *e = H_FindHashEntry(&h, key.c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(H_GetHashValue(e), reinterpret_cast<void *>(static_cast<intptr_t>(i)));
    H_DeleteHashEntry(e);
    Tcl_DeleteHashEntry(Tcl_FindHashEntry(&tcl, key.c_str()));
  }
  EXPECT_EQ(h.numEntries, 200);
  EXPECT_EQ(H_FindHashEntry(&h, "wave:0"), nullptr);
  int isNew = -1;
  // This key belongs to i = 1, which the loop above did not delete, so the call finds the existing
  // entry and adds nothing. That is why Tcl's table needs no matching call.
  H_CreateHashEntry(&h, "wave:7", &isNew);
  EXPECT_EQ(isNew, 0);
  EXPECT_EQ(StringOrder(&h), TclStringOrder(&tcl));

  char *stats = H_HashStats(&h);
  char *tclStats = Tcl_HashStats(&tcl);
  EXPECT_STREQ(stats, tclStats);
  EXPECT_NE(std::string(stats).find("200 entries in table, 256 buckets\n"), std::string::npos);
  // Each text goes back to the allocator it came from: xfree for ours, Tcl_Free for Tcl's.
  xfree(stats, __FILE__);
  Tcl_Free(tclStats);
  H_DeleteHashTable(&h);
  Tcl_DeleteHashTable(&tcl);
}

// Covers the two kinds of key that go through RandomIndex: the pointer value itself, and the sum
// of three words.
TEST(HHash, WordKeysFollowTclsBuckets) {
  H_HashTable one, three;
  Tcl_HashTable tclOne, tclThree;
  H_InitHashTable(&one, H_ONE_WORD_KEYS);
  H_InitHashTable(&three, 3);
  Tcl_InitHashTable(&tclOne, TCL_ONE_WORD_KEYS);
  Tcl_InitHashTable(&tclThree, 3);
  std::vector<void *> ones, tclOnes;
  std::vector<std::vector<uint32_t>> threes, tclThrees;
  for (uint32_t i = 0; i < 100; i++) {
    // The product wraps at 32 bits but the multiplier is odd, so the 100 keys are distinct. They
    // are never dereferenced, and the first one is the null pointer, which is a valid one-word
    // key.
    void *key = reinterpret_cast<void *>(static_cast<uintptr_t>(i * 0x9E3779B1u));
    int isNew;
    H_CreateHashEntry(&one, key, &isNew);
    Tcl_CreateHashEntry(&tclOne, key, &isNew);
    // The large third word makes the key's sum wrap: the words add up to 33 * i + 0xFFFFFF00,
    // which passes 32 bits from i = 8, where the sum becomes 8.
    uint32_t words[3] = {i, i * 31u, 0xFFFFFF00u + i};
    // The same bits as ints, the element type Tcl uses for its array keys.
    int tclWords[3] = {(int)words[0], (int)words[1], (int)words[2]};
    H_CreateHashEntry(&three, words, &isNew);
    Tcl_CreateHashEntry(&tclThree, reinterpret_cast<const char *>(tclWords), &isNew);
  }
  H_HashSearch s;
  for (H_HashEntry *e = H_FirstHashEntry(&one, &s); e; e = H_NextHashEntry(&s)) {
    // For one-word keys H_GetHashKey returns the word itself, not an address inside the entry.
    ones.push_back(const_cast<void *>(H_GetHashKey(&one, e)));
  }
  Tcl_HashSearch ts;
  for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&tclOne, &ts); e; e = Tcl_NextHashEntry(&ts)) {
    tclOnes.push_back(Tcl_GetHashKey(&tclOne, e));
  }
  for (H_HashEntry *e = H_FirstHashEntry(&three, &s); e; e = H_NextHashEntry(&s)) {
    auto w = static_cast<const uint32_t *>(H_GetHashKey(&three, e));
    // Here the key is a pointer into the entry, so the words are copied out before the table is
    // deleted.
    threes.push_back({w[0], w[1], w[2]});
  }
  for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&tclThree, &ts); e; e = Tcl_NextHashEntry(&ts)) {
    auto w = reinterpret_cast<const uint32_t *>(Tcl_GetHashKey(&tclThree, e));
    tclThrees.push_back({w[0], w[1], w[2]});
  }
  EXPECT_EQ(ones.size(), 100u);
  EXPECT_EQ(ones, tclOnes);
  EXPECT_EQ(threes, tclThrees);
  // The stored key that starts with 1 is {1, 31, 0xFFFFFF01}, so this one is absent.
  uint32_t missing[3] = {1, 2, 3};
  EXPECT_EQ(H_FindHashEntry(&three, missing), nullptr);
  H_DeleteHashTable(&one);
  H_DeleteHashTable(&three);
  Tcl_DeleteHashTable(&tclOne);
  Tcl_DeleteHashTable(&tclThree);
}

TEST(HHash, StringHashTakesCharactersAsSigned) {
  // h = -1 for the single byte 0xFF, so it lands in the last of 4 buckets.
  H_HashTable h;
  H_InitHashTable(&h, H_STRING_KEYS);
  H_HashEntry *e = H_CreateHashEntry(&h, "\xFF", nullptr);
  // Two entries stay below the growth limit of 12, so the bucket array does not move and bucketPtr
  // can be compared with an address in it.
  EXPECT_EQ(e->bucketPtr, &h.buckets[3]);
  // 'A' * 9 + (signed)0xE9 = 585 - 23 = 562 -> bucket 2.
  e = H_CreateHashEntry(&h, "A\xE9", nullptr);
  EXPECT_EQ(e->bucketPtr, &h.buckets[2]);
  H_DeleteHashTable(&h);
}

// Each statement runs in a child process, so a panic ends only that child and the text is matched
// against its error output.
TEST(HHashDeath, MisuseIsFatal) {
  EXPECT_DEATH(
      {
        H_HashTable h;
        H_InitHashTable(&h, H_STRING_KEYS);
        H_DeleteHashTable(&h);
        H_FindHashEntry(&h, "x");
      },
      "called H_FindHashEntry on deleted table");
  EXPECT_DEATH(
      {
        H_HashTable h;
        H_InitHashTable(&h, H_STRING_KEYS);
        H_DeleteHashTable(&h);
        H_CreateHashEntry(&h, "x", nullptr);
      },
      "called H_CreateHashEntry on deleted table");
  // The key "x" hashes to 120, which is bucket 0, the bucket that stray claims. The walk therefore
  // passes one real entry before it reaches the end of the chain without finding stray.
  EXPECT_DEATH(
      {
        H_HashTable h;
        H_InitHashTable(&h, H_STRING_KEYS);
        H_CreateHashEntry(&h, "x", nullptr);
        H_HashEntry stray = {};
        stray.tablePtr = &h;
        stray.bucketPtr = &h.buckets[0];
        H_DeleteHashEntry(&stray);
      },
      "malformed bucket chain in H_DeleteHashEntry");
}

}  // namespace
