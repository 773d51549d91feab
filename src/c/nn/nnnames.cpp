// The output-names descriptor: its checksum and the check of one read from a file.
#include "nn.h"
#include "xmalloc.h"

namespace {

/// The bit-serial checksum, most significant bit first.
struct Crc {
  uint32_t c = 0;
  void Fold(uint16_t v) {
    for (int bit = 15; bit >= 0; --bit) {
      uint32_t in = (v >> bit) & 1u;
      // The bit about to be shifted out is compared with the incoming one, and the constant enters
      // only where they differ. From c = 0, Fold(1) stays at 0 for fifteen bits and ends at
      // 0xDEADBEEF.
      c = ((c >> 31) != in) ? (c << 1) ^ 0xDEADBEEFu : c << 1;
    }
  }
};

// A pool that ends with its NUL, and an offset inside it.
bool PoolOk(const char *pool, uint32_t length) { return length == 0 || (pool && pool[length - 1] == '\0'); }
// Once PoolOk holds, an offset below the length meets a NUL before the pool ends; an empty pool
// admits no offset.
bool NameOk(uint32_t offset, uint32_t length) { return offset < length; }

}  // namespace

extern "C" {

// The order and choice of fields define the value, which DurModel_New stores in its model. Copies,
// extras and phone names are not folded.
uint32_t NnNames_Crc(const NnDescript2 *d) {
  Crc k;
  k.Fold(d->nphones);
  k.Fold(d->nmaps);
  k.Fold(d->nunits);
  // Going through signed char folds 0xE9 as 0xFFE9 whether or not plain char is signed.
  for (uint32_t i = 0; i < d->unitPoolLength; ++i) k.Fold(static_cast<uint16_t>(static_cast<signed char>(d->unitPool[i])));
  for (int p = 0; p < d->nphones; ++p) {
    const NnPhone &ph = d->phones[p];
    k.Fold(ph.unit);
    k.Fold(ph.mindur);
    k.Fold(ph.maxdur);
    for (int j = 0; j < ph.nleft; ++j) k.Fold(ph.left[j]);
    for (int j = 0; j < ph.nright; ++j) k.Fold(ph.right[j]);
  }
  for (int m = 0; m < d->nmaps; ++m) {
    k.Fold(d->maps[m].target);
    k.Fold(d->maps[m].mindur);
    k.Fold(d->maps[m].maxdur);
  }
  return k.c;
}

void NnDescript2_Free(NnDescript2 *d) {
  if (!d) return;
  // The context lists go before the array that holds their pointers; a count without an array
  // skips the loop.
  for (int p = 0; p < d->nphones && d->phones; ++p) {
    XFREE(d->phones[p].left);
    XFREE(d->phones[p].right);
  }
  XFREE(d->phones);
  XFREE(d->maps);
  XFREE(d->phonePool);
  XFREE(d->unitNames);
  XFREE(d->unitPool);
  XFREE(d->copies);
  XFREE(d);
}

// Returns the first fault found, or null. Each pointer is tested before the loop that reads
// through it.
const char *NnDescript2_Check(const NnDescript2 *d) {
  if (!d) return "no descriptor";
  int p = d->nphones, u = d->nunits, b = d->firstCopy;
  if ((p && !d->phones) || (d->nmaps && !d->maps)) return "the phones are missing";
  if (!PoolOk(d->phonePool, d->phonePoolLength)) return "the phone names do not end with a NUL";
  if (!PoolOk(d->unitPool, d->unitPoolLength)) return "the unit names do not end with a NUL";
  // Units left over are the ones Expand fills with the floor. With 8 units, firstCopy 4, one copy
  // and four extras reach 9 and are refused.
  if (int64_t(b) + d->ncopies + d->nextras > u) return "the outputs, copies and extras do not fit the units";
  if (d->ncopies && !d->copies) return "the copy sources are missing";
  // A source below firstCopy is not itself a copy, so Expand's result does not depend on the order
  // of copying.
  for (int i = 0; i < d->ncopies; ++i)
    if (d->copies[i] >= b) return "a copy source is not a net output";
  if (u && !d->unitNames) return "the unit names are missing";
  for (int i = 0; i < u; ++i)
    if (!NameOk(d->unitNames[i], d->unitPoolLength)) return "a unit name lies outside its pool";
  for (int i = 0; i < p; ++i) {
    const NnPhone &ph = d->phones[i];
    if (!NameOk(ph.name, d->phonePoolLength)) return "a phone name lies outside its pool";
    if (ph.unit != NN_NO_UNIT && ph.unit >= u) return "a phone's unit is not a unit";
    for (int side = 0; side < 2; ++side) {
      const uint16_t *list = side ? ph.right : ph.left;
      int len = side ? ph.nright : ph.nleft;
      if (len && !list) return "a context list is missing";
      for (int j = 0; j < len; ++j) {
        // Entry P receives the maximum: it must be a unit.
        bool target = len > p && j == p;
        if (list[j] >= u && (target || list[j] != NN_NO_UNIT)) return "a context entry is not a unit";
      }
    }
  }
  for (int i = 0; i < d->nmaps; ++i) {
    if (!NameOk(d->maps[i].name, d->phonePoolLength)) return "a mapped phone's name lies outside its pool";
    if (d->maps[i].target >= p) return "a mapped phone's target is not a phone";
  }
  return nullptr;
}

}  // extern "C"
