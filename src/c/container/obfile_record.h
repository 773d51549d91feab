// The record of an open object file, for its container declaration.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "h_hash.h"
#include "obfile.h"
#include "zfile.h"

/// A gap: a deleted slot, from offset up to the next slot (end).
struct ObGap {
  int64_t offset;
  int64_t end;
};

/// Where a field's slot lies: slot offset, its length word, the next slot.
struct ObSlot {
  int64_t slot;
  int64_t data;
  int64_t next;
};

struct ObFile {
  std::multimap<int64_t, ObGap *> gapsBySize;  ///< equal sizes in the order they came
  std::map<int64_t, ObGap *> gapsByOffset;
  Z_File *file;
  std::string path;
  H_HashTable fields;  ///< name to ObSlot
  int mode;
  int64_t eod;
};
