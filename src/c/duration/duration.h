/*
 * duration.h --
 *
 *	Phone-sequence duration table: mean and deviation of each phone of an
 *	n-gram of phones, hashed into 16 buckets per n-gram length. An n-gram
 *	of length j is j triples (phone id, mean, deviation); every bucket ends
 *	with one filler byte 0xFF.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { DUR_BUCKETS = 16, DUR_MULTIPLIER = 991, DUR_FILLER = 0xFF };

/// Phone-sequence duration table ("durmodel").
typedef struct DurTable {
  uint8_t nphones;
  uint32_t poolLength;
  uint32_t *names;  ///< pool offsets; phone ids are positions here
  char *pool;
  uint32_t order;  ///< longest n-gram
  uint32_t buckets;  ///< DUR_BUCKETS
  uint32_t multiplier;  ///< DUR_MULTIPLIER
  uint32_t entryBytes;
  uint8_t *entries;  ///< bucket after bucket
  uint32_t noffsets;  ///< order * 16 + 1
  uint32_t *offsets;  ///< bucket b spans offsets[b] to offsets[b+1]
} DurTable;

/* NULL when the table is sound (counts, offsets, pool), else what is wrong. */
const char *DurTable_Check(const DurTable *t);

/*
 * Mean and deviation of each of n phones (table ids) from the best n-gram
 * covering it; found[i] is 0 where no n-gram covers position i (its bytes
 * are then left as they were). The table must be sound.
 */
void DurTable_Lookup(const DurTable *t, const uint8_t *ids, int n, uint8_t *mean, uint8_t *dev, uint8_t *found);

#ifdef __cplusplus
}
#endif
