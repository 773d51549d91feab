// The phone-sequence duration table: checks and n-gram look-up.
#include "duration.h"

#include <string.h>

#include <vector>

namespace {

// Sums id times a rising power of the multiplier, wrapping at 32 bits; each length has its own 16
// buckets. Ids {1, 2} sum to 991 + 2 * 982081 = 1965153, remainder 1, so bucket 17.
uint32_t Bucket(const uint8_t *ids, int j) {
  uint32_t sum = 0, power = 1;
  for (int k = 0; k < j; ++k) {
    power *= DUR_MULTIPLIER;
    sum += ids[k] * power;
  }
  return sum % DUR_BUCKETS + static_cast<uint32_t>(j - 1) * DUR_BUCKETS;
}

// The offset of the n-gram's first triple in its bucket, or -1.
int64_t Find(const DurTable *t, const uint8_t *ids, int j) {
  const uint32_t b = Bucket(ids, j);
  const uint32_t end = t->offsets[b + 1];
  // Stops at the filler or when no whole n-gram fits before the bucket's end.
  for (uint32_t pos = t->offsets[b]; pos + 3u * j <= end && t->entries[pos] != DUR_FILLER; pos += 3u * j) {
    bool same = true;
    for (int k = 0; k < j && same; ++k) same = t->entries[pos + 3 * k] == ids[k];
    if (same) return pos;
  }
  return -1;
}

}  // namespace

const char *DurTable_Check(const DurTable *t) {
  if (t->buckets != DUR_BUCKETS || t->multiplier != DUR_MULTIPLIER) return "bucket count or hash multiplier";
  if (t->order == 0 || t->order > 255 || t->noffsets != t->order * DUR_BUCKETS + 1) return "order and offset count";
  for (uint32_t b = 0; b + 1 < t->noffsets; ++b)
    if (t->offsets[b] > t->offsets[b + 1]) return "bucket offsets out of order";
  // With the ascending order checked above, these two ends bound every offset.
  if (t->offsets[0] != 0 || t->offsets[t->noffsets - 1] > t->entryBytes) return "bucket offsets beyond the entries";
  for (int i = 0; i < t->nphones; ++i)
    if (t->names[i] >= t->poolLength || !memchr(t->pool + t->names[i], '\0', t->poolLength - t->names[i]))
      return "phone name outside the pool";
  return nullptr;
}

void DurTable_Lookup(const DurTable *t, const uint8_t *ids, int n, uint8_t *mean, uint8_t *dev, uint8_t *found) {
  std::vector<int> best(n, -1);
  for (int i = 0; i < n; ++i) found[i] = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 1; j <= static_cast<int>(t->order) && i + j <= n; ++j) {
      int64_t pos = Find(t, ids + i, j);
      // Longer n-grams from i are tried only while each shorter prefix is in the table.
      if (pos < 0) break;
      for (int k = 0; k < j; ++k) {
        // This equals 99 times the distance to the nearer edge, plus j: a trigram scores 3, 102,
        // 3. Context on both sides counts first, then length.
        int w = k < j - k - 1 ? k * 99 + j : j * 100 - (k + 1) * 99;
        if (i == 0 || i + j == n) w += 10;
        // On equal weight the n-gram found first stays.
        if (found[i + k] && w <= best[i + k]) continue;
        best[i + k] = w;
        found[i + k] = 1;
        mean[i + k] = t->entries[pos + 3 * k + 1];
        dev[i + k] = t->entries[pos + 3 * k + 2];
      }
    }
  }
}
