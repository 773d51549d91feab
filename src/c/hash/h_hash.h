/*
 * h_hash.h --
 *
 *	Chained hash table with string, one-word and multi-word keys, for the
 *	libraries that work without a Tcl interpreter. Same layout, hashing and
 *	growth as Tcl's own tables, so iteration order follows the insertion
 *	history in the same way.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  H_STRING_KEYS = 0,    ///< NUL-terminated strings, copied into the entry
  H_ONE_WORD_KEYS = 1,  ///< one pointer-sized word (the key pointer itself)
  H_SMALL_BUCKETS = 4
};
/* Any key type n > 1: keys of n 32-bit words (the key points at them). */

typedef struct H_HashEntry H_HashEntry;
typedef struct H_HashTable H_HashTable;

/// One entry: lives in its bucket's chain, holds one client word.
struct H_HashEntry {
  H_HashEntry *nextPtr;
  H_HashTable *tablePtr;
  H_HashEntry **bucketPtr;
  void *clientData;
  union {
    void *oneWordValue;
    uint32_t words[1];  ///< n-word keys (really n words)
    char string[sizeof(void *)];  ///< string keys (really as long as needed)
  } key;
};

/// The table; bucket heads start inside it and move to the heap on growth.
struct H_HashTable {
  H_HashEntry **buckets;
  H_HashEntry *staticBuckets[H_SMALL_BUCKETS];
  int numBuckets;
  int numEntries;
  int rebuildSize;
  int downShift;
  int mask;
  int keyType;
  H_HashEntry *(*findProc)(H_HashTable *tablePtr, const void *key);
  H_HashEntry *(*createProc)(H_HashTable *tablePtr, const void *key, int *newPtr);
};

/// Iteration state.
typedef struct H_HashSearch {
  H_HashTable *tablePtr;
  int nextIndex;
  H_HashEntry *nextEntryPtr;
} H_HashSearch;

void H_InitHashTable(H_HashTable *tablePtr, int keyType);
void H_DeleteHashTable(H_HashTable *tablePtr);

/* key: the string, the word itself (cast to a pointer), or the words. */
H_HashEntry *H_FindHashEntry(H_HashTable *tablePtr, const void *key);
H_HashEntry *H_CreateHashEntry(H_HashTable *tablePtr, const void *key, int *newPtr);
void H_DeleteHashEntry(H_HashEntry *entryPtr);

H_HashEntry *H_FirstHashEntry(H_HashTable *tablePtr, H_HashSearch *searchPtr);
H_HashEntry *H_NextHashEntry(H_HashSearch *searchPtr);

/// Statistics text in a new block; the caller frees it with xfree.
char *H_HashStats(H_HashTable *tablePtr);

/* The key as stored: a string, the word, or the words. */
const void *H_GetHashKey(H_HashTable *tablePtr, H_HashEntry *entryPtr);

static inline void *H_GetHashValue(const H_HashEntry *e) { return e->clientData; }
static inline void H_SetHashValue(H_HashEntry *e, void *value) { e->clientData = value; }

#ifdef __cplusplus
}
#endif
