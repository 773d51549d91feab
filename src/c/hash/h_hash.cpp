// Chained hash table with Tcl's layout and growth rules.
#include "h_hash.h"

#include <cstdio>
#include <cstring>

#include "dbpanic.h"
#include "xmalloc.h"

namespace {

constexpr int kStatCounters = 10;

// Each step is h * 9 plus the character, wrapping at 32 bits: "AB" gives 65 * 9 + 66 = 651, which
// is bucket 3 of 4.
uint32_t StringHash(const char *s) {
  uint32_t h = 0;
  for (; *s != '\0'; s++) h = h * 9 + (uint32_t)(int)(signed char)*s;
  return h;
}

// Multiplicative hashing of one 32-bit value, top bits by the down shift.
int RandomIndex(const H_HashTable *t, uint32_t v) {
  // With the first downShift of 28 and mask of 3, the value 10 multiplies to 0x91BF1042, shifts
  // down to 9 and lands in bucket 1.
  return (int)(((uint32_t)(v * 1103515245u)) >> t->downShift) & t->mask;
}

// The sum ignores order, so keys holding the same words in another order share a bucket and are
// told apart by KeyEquals.
uint32_t WordsSum(const uint32_t *w, int n) {
  uint32_t sum = 0;
  for (int i = 0; i < n; i++) sum += w[i];
  return sum;
}

int BucketOf(const H_HashTable *t, const void *key) {
  switch (t->keyType) {
    case H_STRING_KEYS:
      return (int)(StringHash(static_cast<const char *>(key)) & (uint32_t)t->mask);
    case H_ONE_WORD_KEYS:
      // Only the low 32 bits of the word are hashed; KeyEquals compares the whole pointer.
      return RandomIndex(t, (uint32_t)(uintptr_t)key);
    default:
      // For these tables keyType is itself the number of words in a key.
      return RandomIndex(t, WordsSum(static_cast<const uint32_t *>(key), t->keyType));
  }
}

bool KeyEquals(const H_HashTable *t, const H_HashEntry *e, const void *key) {
  switch (t->keyType) {
    case H_STRING_KEYS:
      return strcmp(e->key.string, static_cast<const char *>(key)) == 0;
    case H_ONE_WORD_KEYS:
      return e->key.oneWordValue == key;
    default:
      return memcmp(e->key.words, key, sizeof(uint32_t) * (size_t)t->keyType) == 0;
  }
}

H_HashEntry *Find(H_HashTable *t, const void *key) {
  for (H_HashEntry *e = t->buckets[BucketOf(t, key)]; e != nullptr; e = e->nextPtr) {
    if (KeyEquals(t, e, key)) return e;
  }
  return nullptr;
}

// Quadruples the buckets and relinks the existing entries without reallocating them, so entry
// pointers held by callers stay valid. The first growth takes 4 buckets to 16, rebuildSize 12 to
// 48, downShift 28 to 26 and mask 3 to 15.
void Rebuild(H_HashTable *t) {
  int oldSize = t->numBuckets;
  H_HashEntry **old = t->buckets;
  t->numBuckets *= 4;
  t->buckets = static_cast<H_HashEntry **>(
      XMALLOC(sizeof(H_HashEntry *) * (size_t)t->numBuckets));
  for (int i = 0; i < t->numBuckets; i++) t->buckets[i] = nullptr;
  t->rebuildSize *= 4;
  t->downShift -= 2;
  // Mask and downShift must be updated before the loop below, because BucketOf reads both.
  t->mask = (t->mask << 2) + 3;
  for (int i = 0; i < oldSize; i++) {
    // Takes entries from the head of the old chain and pushes them on the head of the new one, so
    // entries that stay together come out reversed. Iteration order depends on this.
    for (H_HashEntry *e = old[i]; e != nullptr; e = old[i]) {
      old[i] = e->nextPtr;
      int b = BucketOf(t, H_GetHashKey(t, e));
      e->bucketPtr = &t->buckets[b];
      e->nextPtr = t->buckets[b];
      t->buckets[b] = e;
    }
  }
  // The first bucket array is part of the table itself and must not be freed.
  if (old != t->staticBuckets) XFREE(old);
}

H_HashEntry *Create(H_HashTable *t, const void *key, int *newPtr) {
  H_HashEntry *found = Find(t, key);
  if (found != nullptr) {
    if (newPtr != nullptr) *newPtr = 0;
    return found;
  }
  size_t keyBytes;
  switch (t->keyType) {
    case H_STRING_KEYS:
      keyBytes = strlen(static_cast<const char *>(key)) + 1;
      break;
    case H_ONE_WORD_KEYS:
      keyBytes = sizeof(void *);
      break;
    default:
      keyBytes = sizeof(uint32_t) * (size_t)t->keyType;
      break;
  }
  size_t size = offsetof(H_HashEntry, key) + keyBytes;
  // Short keys still get a whole H_HashEntry; longer ones run past the declared end of the union.
  if (size < sizeof(H_HashEntry)) size = sizeof(H_HashEntry);
  H_HashEntry *e = static_cast<H_HashEntry *>(XMALLOC(size));
  switch (t->keyType) {
    case H_STRING_KEYS:
      memcpy(e->key.string, key, keyBytes);
      break;
    case H_ONE_WORD_KEYS:
      e->key.oneWordValue = const_cast<void *>(key);
      break;
    default:
      memcpy(e->key.words, key, keyBytes);
      break;
  }
  int b = BucketOf(t, key);
  e->tablePtr = t;
  e->bucketPtr = &t->buckets[b];
  // New entries go to the head of the chain, so the latest one is met first.
  e->nextPtr = t->buckets[b];
  e->clientData = nullptr;
  t->buckets[b] = e;
  t->numEntries++;
  if (newPtr != nullptr) *newPtr = 1;
  // Runs after the entry is linked, so it is moved with the rest: the 12th entry takes a new table
  // to 16 buckets.
  if (t->numEntries >= t->rebuildSize) Rebuild(t);
  return e;
}

// Takes the place of Find once the table is deleted. There is no value to return, as DBPanic is
// expected not to come back.
H_HashEntry *BogusFind(H_HashTable *, const void *) {
  DBPanic("called H_FindHashEntry on deleted table", nullptr, 0);
}

H_HashEntry *BogusCreate(H_HashTable *, const void *, int *) {
  DBPanic("called H_CreateHashEntry on deleted table", nullptr, 0);
}

}  // namespace

void H_InitHashTable(H_HashTable *t, int keyType) {
  // Points into the table itself, so a small table must not be copied or moved as plain bytes;
  // entries also hold its address.
  t->buckets = t->staticBuckets;
  for (int i = 0; i < H_SMALL_BUCKETS; i++) t->staticBuckets[i] = nullptr;
  t->numBuckets = H_SMALL_BUCKETS;
  t->numEntries = 0;
  t->rebuildSize = 3 * H_SMALL_BUCKETS;
  t->downShift = 28;
  t->mask = 3;
  t->keyType = keyType < 0 ? H_STRING_KEYS : keyType;
  t->findProc = Find;
  t->createProc = Create;
}

// Frees the entries but not what their clientData points at. Find and create then panic until
// H_InitHashTable is called again.
void H_DeleteHashTable(H_HashTable *t) {
  for (int i = 0; i < t->numBuckets; i++) {
    H_HashEntry *e = t->buckets[i];
    while (e != nullptr) {
      H_HashEntry *next = e->nextPtr;
      XFREE(e);
      e = next;
    }
    t->buckets[i] = nullptr;
  }
  if (t->buckets != t->staticBuckets) XFREE(t->buckets);
  t->buckets = t->staticBuckets;
  t->numEntries = 0;
  t->findProc = BogusFind;
  t->createProc = BogusCreate;
}

H_HashEntry *H_FindHashEntry(H_HashTable *t, const void *key) {
  return t->findProc(t, key);
}

H_HashEntry *H_CreateHashEntry(H_HashTable *t, const void *key, int *newPtr) {
  return t->createProc(t, key, newPtr);
}

void H_DeleteHashEntry(H_HashEntry *e) {
  // The entry remembers its chain's head, so no rehash is needed; the chain is walked to find the
  // link that points at it.
  H_HashEntry **link = e->bucketPtr;
  while (*link != e) {
    if (*link == nullptr) DBPanic("malformed bucket chain in H_DeleteHashEntry", nullptr, 0);
    link = &(*link)->nextPtr;
  }
  *link = e->nextPtr;
  e->tablePtr->numEntries--;
  XFREE(e);
}

H_HashEntry *H_FirstHashEntry(H_HashTable *t, H_HashSearch *s) {
  s->tablePtr = t;
  s->nextIndex = 0;
  s->nextEntryPtr = nullptr;
  return H_NextHashEntry(s);
}

H_HashEntry *H_NextHashEntry(H_HashSearch *s) {
  while (s->nextEntryPtr == nullptr) {
    if (s->nextIndex >= s->tablePtr->numBuckets) return nullptr;
    s->nextEntryPtr = s->tablePtr->buckets[s->nextIndex];
    s->nextIndex++;
  }
  H_HashEntry *e = s->nextEntryPtr;
  // The successor is read before the entry is handed out, so the caller may delete that entry
  // while iterating. Creating entries meanwhile can trigger Rebuild and upset the walk.
  s->nextEntryPtr = e->nextPtr;
  return e;
}

const void *H_GetHashKey(H_HashTable *t, H_HashEntry *e) {
  if (t->keyType == H_ONE_WORD_KEYS) return e->key.oneWordValue;
  if (t->keyType == H_STRING_KEYS) return e->key.string;
  return e->key.words;
}

char *H_HashStats(H_HashTable *t) {
  long count[kStatCounters] = {0};
  long overflow = 0;
  double average = 0.0;
  for (int i = 0; i < t->numBuckets; i++) {
    int j = 0;
    for (H_HashEntry *e = t->buckets[i]; e != nullptr; e = e->nextPtr) j++;
    if (j < kStatCounters) count[j]++;
    else overflow++;
    // An entry at place k of its chain costs k steps, so a chain of j averages (j + 1) / 2,
    // weighted by its share of entries. Chains of 2 and 1 give 2/3 * 1.5 + 1/3 * 1, printed as
    // 1.3.
    if (t->numEntries > 0) average += (double)j / t->numEntries * (j + 1) / 2.0;
  }

  constexpr size_t kSize = 900;
  char *text = static_cast<char *>(XMALLOC(kSize));
  size_t len = 0;
  auto add = [&](int n) {
    // snprintf returns the length it wanted, which may exceed the room left; the clamp keeps kSize
    // - len at least 1.
    if (n > 0) len += (size_t)n;
    if (len >= kSize) len = kSize - 1;
  };
  add(snprintf(text, kSize, "%ld entries in table, %ld buckets\n", (long)t->numEntries,
               (long)t->numBuckets));
  for (int i = 0; i < kStatCounters; i++) {
    add(snprintf(text + len, kSize - len, "number of buckets with %ld entries: %ld\n", (long)i,
                 count[i]));
  }
  add(snprintf(text + len, kSize - len, "number of buckets with %d or more entries: %ld\n",
               kStatCounters, overflow));
  add(snprintf(text + len, kSize - len, "average search distance for entry: %.1f", average));
  return text;
}
