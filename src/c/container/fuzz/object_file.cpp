// Object files opened read-only: the slot chain, then every field listed read back.
#include <tcl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzzsupport.h"
#include "obfile.h"
#include "setup.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpContainers();
  return 0;
}

// Slots are "name\0\n", the next slot's offset, then the object's serial form. A mutation
// inside one object sets its length word and moves the offsets of the slots from it on, so
// that the chain still holds; one in eight mutates the bytes as they are.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  struct Slot {
    size_t next_word, length_word, length;
  };
  std::vector<Slot> slots;
  for (size_t at = 0; at < size;) {
    const auto* eol = static_cast<const uint8_t*>(std::memchr(data + at, '\n', size - at));
    if (!eol || size_t(eol - data) + 5 > size) break;
    size_t word = size_t(eol - data) + 1, next = Cntr_GetU32(data + word);
    if (next <= at || next > size) break;
    if (data[at] != '\0' && word + 8 <= next) {
      size_t n = Cntr_GetU32(data + word + 4);
      if (n <= next - word - 8) slots.push_back({word, word + 4, n});
    }
    at = next;
  }
  if (slots.empty() || seed % 8 == 0) return LLVMFuzzerMutate(data, size, max_size);
  const size_t pick = seed / 8 % slots.size();
  const Slot s = slots[pick];
  const size_t mutated = fz::MutateRecord(data, size, max_size, s.length_word + 4, s.length);
  const uint32_t shift = uint32_t(mutated - size);  // modulo 2^32: a record may shrink
  Cntr_PutU32(data + s.length_word, uint32_t(s.length) + shift);
  // Every slot from the picked one on ends (and its successors start) that much later.
  for (size_t at = s.next_word; at + 4 <= mutated;) {
    const uint32_t next = Cntr_GetU32(data + at);
    if (next == 0) break;  // the end record
    const size_t moved = uint32_t(next + shift);
    Cntr_PutU32(data + at, uint32_t(moved));
    if (moved <= at || moved >= mutated) break;
    const auto* eol = static_cast<const uint8_t*>(std::memchr(data + moved, '\n', mutated - moved));
    if (!eol) break;
    at = size_t(eol - data) + 1;
  }
  return mutated;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GS_Result* r = GS_NewResult();
  ObFile* f = ObFile_Open(r, fz::BytesFile(data, size).c_str(), 0);
  if (f) {
    ObFile_Stat(r, f);
    GS_ResetResult(r);
    if (ObFile_Fields(r, f) == 0) {
      Tcl_Obj* list = Tcl_NewStringObj(GS_GetResult(r), -1);
      Tcl_IncrRefCount(list);
      int n = 0;
      Tcl_Obj** names = nullptr;
      if (Tcl_ListObjGetElements(nullptr, list, &n, &names) == TCL_OK) {
        for (int i = 0; i < n; ++i) {
          const char* field = Tcl_GetString(names[i]);
          ObFile_Info(r, f, field);
          if (ObjEntry* e = ObFile_Read(r, f, field)) Cntr_FreeObject(r, e);
        }
      }
      Tcl_DecrRefCount(list);
    }
    ObFile_Close(r, f);
  }
  GS_FreeResult(r);
  return 0;
}
