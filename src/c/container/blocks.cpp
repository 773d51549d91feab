// Block types 0 to 13: scalars inline and behind pointers, inline and
// pointer sub-records, n-dimensional row tables and network layer tables.
// Serial forms are big-endian; every read checks the bytes left first.
#include <cstring>

#include "cntr_block.h"
#include "xmalloc.h"

namespace {

// field indexes the descriptor array directly, so it has to be a valid field number of op's type.
const Cntr_Field &F(Cntr_Op *op, int field) { return op->type->fields[field]; }

// Takes the const off so that reading and writing code can share it. The write and size functions
// only read through the result.
char *At(const void *record, const Cntr_Field &f) {
  return const_cast<char *>(static_cast<const char *>(record)) + f.offset;
}

// Returns the pointer slot itself by reference, not its value, so that callers can store a new
// block or null in the record.
void *&PointerAt(const void *record, const Cntr_Field &f) { return *reinterpret_cast<void **>(At(record, f)); }

// Element esize bytes, most significant byte first on the wire.
void PutElements(unsigned char *out, const char *in, int64_t n, int esize) {
  // The bytes are reversed on every host, which gives big-endian output where memory is
  // little-endian: 0x01020304 lies in memory as 04 03 02 01 and goes out as 01 02 03 04.
  for (int64_t i = 0; i < n; ++i)
    for (int b = 0; b < esize; ++b) out[i * esize + b] = static_cast<unsigned char>(in[i * esize + esize - 1 - b]);
}

// The mirror of PutElements. Both loops must use the same index pair for a round trip to restore
// the value.
void GetElements(char *out, const unsigned char *in, int64_t n, int esize) {
  for (int64_t i = 0; i < n; ++i)
    for (int b = 0; b < esize; ++b) out[i * esize + esize - 1 - b] = static_cast<char>(in[i * esize + b]);
}

// Single bytes have no order, so they are copied in one go; wider elements are reversed one by
// one.
void CopyOut(unsigned char *out, const char *in, int64_t n, int esize) {
  if (esize == 1) {
    memcpy(out, in, static_cast<size_t>(n));
  } else {
    PutElements(out, in, n, esize);
  }
}

void CopyIn(char *out, const unsigned char *in, int64_t n, int esize) {
  if (esize == 1) {
    memcpy(out, in, static_cast<size_t>(n));
  } else {
    GetElements(out, in, n, esize);
  }
}

// Returns 1 so that a caller can report and fail in one statement. end must not lie before pos,
// since the difference is unsigned.
int Short(Cntr_Op *op, int field, uint64_t want, size_t pos, size_t end) {
  GS_SpfResult(op->r, "corrupt object of container \"%s\": field %d needs %llu bytes, %zu left", op->type->name,
               field, static_cast<unsigned long long>(want), end - pos);
  return 1;
}

/* ---- inline scalars (0, 2, 4, 6, 8) ---- */

int InlineWrite(Cntr_Op *op, int field, const void *rec, unsigned char *buf, size_t *pos) {
  // w2 is the fixed element count. No room is checked here: the buffer must have the size that
  // InlineSize gives for the field.
  const Cntr_Field &f = F(op, field);
  int es = Cntr_ElementSize(f.type);
  CopyOut(buf + *pos, At(rec, f), f.w2, es);
  *pos += static_cast<size_t>(f.w2) * es;
  return 0;
}

int InlineRead(Cntr_Op *op, int field, void *rec, const unsigned char *buf, size_t *pos, size_t end) {
  const Cntr_Field &f = F(op, field);
  int es = Cntr_ElementSize(f.type);
  uint64_t want = uint64_t(f.w2) * es;
  // The need is compared with the bytes left, not added to the position, so a large count cannot
  // wrap the sum. Nothing is copied when it fails.
  if (want > end - *pos) return Short(op, field, want, *pos, end);
  CopyIn(At(rec, f), buf + *pos, f.w2, es);
  *pos += want;
  return 0;
}

int InlineSize(Cntr_Op *op, int field, const void *, uint64_t *size) {
  const Cntr_Field &f = F(op, field);
  *size = uint64_t(f.w2) * Cntr_ElementSize(f.type);
  return 0;
}

void *InlineAddress(Cntr_Op *op, int field, void *rec) { return At(rec, F(op, field)); }

/* ---- scalars behind a pointer (1, 3, 5, 7, 9) ---- */

int PointerInitSized(Cntr_Op *op, int field, void *rec, int mode, int64_t n, uint64_t esize, bool filled = false) {
  // Mode 1 keeps a block that is already there and frees it only when the count is zero. In other
  // modes the old slot value counts as meaningless and is overwritten without being freed, so the
  // record must not own a block then.
  void *&p = PointerAt(rec, F(op, field));
  if (p && mode == 1) {
    if (n == 0) {
      XFREE(p);
      p = nullptr;
    }
    return 0;
  }
  p = nullptr;
  if (n > 0) {
    // Divides instead of multiplying, so the test itself cannot overflow: with 8-byte elements a
    // count of 2^61 is already refused. esize must not be zero.
    if (uint64_t(n) > UINT64_MAX / esize) return Short(op, field, UINT64_MAX, 0, 0);
    // filled is for a caller that writes every byte straight after the call. If the allocation
    // fails, the slot is left null.
    p = filled ? Cntr_AllocFilled(op, uint64_t(n) * esize) : Cntr_Alloc(op, uint64_t(n) * esize);
    if (!p) return 1;
  }
  return 0;
}

int PointerInit(Cntr_Op *op, int field, void *rec, int mode) {
  int64_t n = 0;
  if (Cntr_FieldCount(op, field, rec, &n)) return 1;
  return PointerInitSized(op, field, rec, mode, n, Cntr_ElementSize(F(op, field).type));
}

// Frees the block alone and clears the slot, so a second release does nothing. The array and
// network types use it for their row tables, whose entries point into the data field's block and
// must not be freed here.
int PointerRelease(Cntr_Op *op, int field, void *rec) {
  void *&p = PointerAt(rec, F(op, field));
  if (p) XFREE(p);
  p = nullptr;
  return 0;
}

int PointerWrite(Cntr_Op *op, int field, const void *rec, unsigned char *buf, size_t *pos) {
  const Cntr_Field &f = F(op, field);
  // The count field w2 goes out ahead of the elements, because PointerRead has to know the count
  // before it can find their end.
  if (Cntr_OpWrite(op, f.w2, rec, buf, pos)) return 1;
  int64_t n = 0;
  if (Cntr_FieldCount(op, field, rec, &n)) return 1;
  const void *p = PointerAt(rec, f);
  // A count without a block is an error on writing. A count of zero needs no block and adds no
  // element bytes.
  if (n > 0 && !p) {
    GS_SpfResult(op->r, "field %d of \"%s\" counts %lld elements but holds none", field, op->type->name,
                 static_cast<long long>(n));
    return 1;
  }
  int es = Cntr_ElementSize(f.type);
  if (n > 0) CopyOut(buf + *pos, static_cast<const char *>(p), n, es);
  *pos += static_cast<size_t>(n) * es;
  return 0;
}

int PointerRead(Cntr_Op *op, int field, void *rec, const unsigned char *buf, size_t *pos, size_t end) {
  const Cntr_Field &f = F(op, field);
  // Reading the count stores it in the record, and Cntr_FieldCount then takes it from there.
  if (Cntr_OpRead(op, f.w2, rec, buf, pos, end)) return 1;
  int64_t n = 0;
  if (Cntr_FieldCount(op, field, rec, &n)) return 1;
  int es = Cntr_ElementSize(f.type);
  uint64_t want = uint64_t(n) * es;
  // This stands before the allocation, so a form that claims more elements than it holds is
  // refused without memory being taken for them.
  if (want > end - *pos) return Short(op, field, want, *pos, end);
  // Bit 0 records that the field has been initialised. ShapeInit clears it when it needs
  // Cntr_OpInit to run again.
  op->flags[field] |= 1;
  // Every byte is read into the block right away.
  if (PointerInitSized(op, field, rec, 0, n, es, true)) return 1;
  if (n > 0) CopyIn(static_cast<char *>(PointerAt(rec, f)), buf + *pos, n, es);
  *pos += want;
  return 0;
}

// Must add up to what PointerWrite puts out: the count field and then the elements.
int PointerSize(Cntr_Op *op, int field, const void *rec, uint64_t *size) {
  const Cntr_Field &f = F(op, field);
  uint64_t count = 0;
  if (Cntr_OpSize(op, f.w2, rec, &count)) return 1;
  int64_t n = 0;
  if (Cntr_FieldCount(op, field, rec, &n)) return 1;
  *size = count + uint64_t(n) * Cntr_ElementSize(f.type);
  return 0;
}

// Gives the block and not the slot, unlike InlineAddress, which gives the place in the record.
// Code that goes through Cntr_OpAddress therefore reaches the elements in both cases.
void *PointerAddress(Cntr_Op *op, int field, void *rec) { return PointerAt(rec, F(op, field)); }

/* ---- inline sub-records (11) ---- */

int StructInit(Cntr_Op *op, int field, void *rec, int mode) {
  const Cntr_Field &f = F(op, field);
  // w3 is the fixed number of sub-records and w4 the distance between them in bytes. With none,
  // the sub-type is not even looked up, so it need not exist.
  if (f.w3 == 0) return 0;
  Cntr *sub = Cntr_SubType(op, field);
  if (!sub) return 1;
  for (int i = 0; i < f.w3; ++i)
    if (Cntr_RecordInit(op, sub, At(rec, f) + int64_t(i) * f.w4, mode)) return 1;
  return 0;
}

// Pointer fields of inline sub-records belong to the record: released with it.
int StructRelease(Cntr_Op *op, int field, void *rec) {
  const Cntr_Field &f = F(op, field);
  if (f.w3 == 0) return 0;
  Cntr *sub = Cntr_SubType(op, field);
  if (!sub) return 1;
  int rc = 0;
  // A failure is remembered, but the loop goes on, so one bad sub-record does not keep the later
  // ones from being released.
  for (int i = 0; i < f.w3; ++i) rc |= Cntr_RecordRelease(op, sub, At(rec, f) + int64_t(i) * f.w4);
  return rc;
}

int StructWrite(Cntr_Op *op, int field, const void *rec, unsigned char *buf, size_t *pos) {
  const Cntr_Field &f = F(op, field);
  // No count goes on the wire, because the descriptor fixes it. StructRead relies on the same
  // descriptor to know how many to expect.
  if (f.w3 == 0) return 0;
  Cntr *sub = Cntr_SubType(op, field);
  if (!sub) return 1;
  for (int i = 0; i < f.w3; ++i)
    if (Cntr_RecordWrite(op, sub, At(rec, f) + int64_t(i) * f.w4, buf, pos)) return 1;
  return 0;
}

int StructRead(Cntr_Op *op, int field, void *rec, const unsigned char *buf, size_t *pos, size_t end) {
  const Cntr_Field &f = F(op, field);
  if (f.w3 == 0) return 0;
  Cntr *sub = Cntr_SubType(op, field);
  if (!sub) return 1;
  for (int i = 0; i < f.w3; ++i)
    if (Cntr_RecordRead(op, sub, At(rec, f) + int64_t(i) * f.w4, buf, pos, end)) return 1;
  return 0;
}

int StructSize(Cntr_Op *op, int field, const void *rec, uint64_t *size) {
  const Cntr_Field &f = F(op, field);
  *size = 0;
  if (f.w3 == 0) return 0;
  Cntr *sub = Cntr_SubType(op, field);
  if (!sub) return 1;
  // Each sub-record is measured by itself, since pointer fields can make their serial sizes
  // differ.
  for (int i = 0; i < f.w3; ++i) {
    uint64_t s = 0;
    if (Cntr_RecordSize(op, sub, At(rec, f) + int64_t(i) * f.w4, &s)) return 1;
    *size += s;
  }
  return 0;
}

/* ---- pointer to sub-records (12) ---- */

int StructPInit(Cntr_Op *op, int field, void *rec, int mode) {
  int64_t n = 0;
  if (Cntr_FieldCount(op, field, rec, &n)) return 1;
  // The element size is the record size w4, as Cntr_ElementSize knows scalars only. filled stays
  // false because nothing here writes into the new records.
  return PointerInitSized(op, field, rec, mode, n, uint64_t(F(op, field).w4));
}

int StructPRelease(Cntr_Op *op, int field, void *rec) {
  const Cntr_Field &f = F(op, field);
  void *&p = PointerAt(rec, f);
  if (!p) return 0;
  int rc = 0;
  int64_t n = 0;
  Cntr *sub = Cntr_SubType(op, field);
  // The count is read while the block still exists. If the sub-type or the count is not available,
  // the nested releases are skipped, the block is still freed, and the result is 1.
  if (sub && Cntr_FieldCount(op, field, rec, &n) == 0) {
    for (int64_t i = 0; i < n; ++i) rc |= Cntr_RecordRelease(op, sub, static_cast<char *>(p) + i * f.w4);
  } else {
    rc = 1;
  }
  XFREE(p);
  p = nullptr;
  return rc;
}

int StructPWrite(Cntr_Op *op, int field, const void *rec, unsigned char *buf, size_t *pos) {
  const Cntr_Field &f = F(op, field);
  // For records the count field is w3, where the scalar pointers use w2.
  if (Cntr_OpWrite(op, f.w3, rec, buf, pos)) return 1;
  int64_t n = 0;
  if (Cntr_FieldCount(op, field, rec, &n)) return 1;
  if (n == 0) return 0;
  const char *p = static_cast<const char *>(PointerAt(rec, f));
  if (!p) {
    GS_SpfResult(op->r, "field %d of \"%s\" counts %lld records but holds none", field, op->type->name,
                 static_cast<long long>(n));
    return 1;
  }
  Cntr *sub = Cntr_SubType(op, field);
  if (!sub) return 1;
  for (int64_t i = 0; i < n; ++i)
    if (Cntr_RecordWrite(op, sub, p + i * f.w4, buf, pos)) return 1;
  return 0;
}

int StructPRead(Cntr_Op *op, int field, void *rec, const unsigned char *buf, size_t *pos, size_t end) {
  const Cntr_Field &f = F(op, field);
  if (Cntr_OpRead(op, f.w3, rec, buf, pos, end)) return 1;
  int64_t n = 0;
  if (Cntr_FieldCount(op, field, rec, &n)) return 1;
  Cntr *sub = nullptr;
  // The sub-type is fetched before the allocation, so a failure here leaves no block behind. An
  // empty list does not need it.
  if (n > 0 && !(sub = Cntr_SubType(op, field))) return 1;
  op->flags[field] |= 1;
  if (PointerInitSized(op, field, rec, 0, n, uint64_t(f.w4))) return 1;
  void *&slot = PointerAt(rec, f);
  char *p = static_cast<char *>(slot);
  // Each record moves pos on, so the records must be read in order. On failure the cleanup
  // includes record i itself, which may have been read in part.
  for (int64_t i = 0; i < n; ++i)
    if (Cntr_RecordRead(op, sub, p + i * f.w4, buf, pos, end)) {
      // Only the records read so far hold anything: releasing all n would make a form that claims
      // millions and holds few cost millions.
      for (int64_t k = 0; k <= i; ++k) Cntr_RecordRelease(op, sub, p + k * f.w4);
      XFREE(slot);
      slot = nullptr;
      return 1;
    }
  return 0;
}

int StructPSize(Cntr_Op *op, int field, const void *rec, uint64_t *size) {
  const Cntr_Field &f = F(op, field);
  uint64_t count = 0;
  if (Cntr_OpSize(op, f.w3, rec, &count)) return 1;
  int64_t n = 0;
  if (Cntr_FieldCount(op, field, rec, &n)) return 1;
  *size = count;
  if (n == 0) return 0;
  const char *p = static_cast<const char *>(PointerAt(rec, f));
  // A count without a block is no error here; the size then covers the count field alone, and
  // StructPWrite is the one that refuses such a record.
  if (!p) return 0;
  Cntr *sub = Cntr_SubType(op, field);
  if (!sub) return 1;
  for (int64_t i = 0; i < n; ++i) {
    uint64_t s = 0;
    if (Cntr_RecordSize(op, sub, p + i * f.w4, &s)) return 1;
    *size += s;
  }
  return 0;
}

/* ---- n-dimensional arrays (10) and network layers (13) ---- */

// The dimensions (layer sizes): count and values.
int Dims(Cntr_Op *op, int field, const void *rec, int64_t *n, const int32_t **d) {
  // w2 names the dimension field. d points at its values in place, not at a copy, so it is only
  // good while that field keeps its storage. With no dimensions it can be null.
  const Cntr_Field &f = F(op, field);
  if (Cntr_FieldCount(op, f.w2, rec, n)) return 1;
  *d = static_cast<const int32_t *>(Cntr_OpAddress(op, f.w2, const_cast<void *>(rec)));
  if (*n > 0 && !*d) {
    GS_SpfResult(op->r, "field %d of \"%s\" has no dimension values", field, op->type->name);
    return 1;
  }
  return 0;
}

constexpr uint64_t kHuge = uint64_t{1} << 62;

// Table entries and data elements the dimensions call for; false when
// negative or beyond any memory.
bool NdimShape(int64_t n, const int32_t *d, uint64_t *table, uint64_t *data) {
  // For dimensions 2, 3, 4 the table needs 2 + 6 = 8 entries and the data 24 elements. The last
  // dimension adds no entries, because the last level of pointers leads straight to the elements.
  uint64_t t = 0, prod = 1;
  for (int64_t k = 0; k < n; ++k) {
    if (d[k] < 0) return false;
    // Starting at the second dimension adds the product of all earlier ones, so a single dimension
    // needs no table.
    if (k > 0) {
      t += prod;
      if (t > kHuge) return false;
    }
    prod *= uint64_t(d[k]);
    if (d[k] != 0 && prod > kHuge) return false;
  }
  *table = t;
  *data = n > 0 ? prod : 0;
  return true;
}

bool NnetShape(int64_t n, const int32_t *s, uint64_t *table, uint64_t *weights) {
  if (n < 1) return false;
  // One entry per pair of neighbouring layers and one row per unit after the first layer. Sizes 3,
  // 4, 2 give 2 + 4 + 2 = 8 entries and 3 * 4 + 4 * 2 = 20 weights.
  uint64_t t = uint64_t(n - 1), w = 0;
  for (int64_t k = 0; k < n; ++k) {
    if (s[k] < 0) return false;
    if (k > 0) t += uint64_t(s[k]);
    // A negative next size counts as zero only for this step, to keep the unsigned product small;
    // the next round then rejects it.
    if (k + 1 < n) w += uint64_t(s[k]) * uint64_t(s[k + 1] < 0 ? 0 : s[k + 1]);
    if (t > kHuge || w > kHuge) return false;
  }
  *table = t;
  *weights = w;
  return true;
}

void NdimLink(void **table, char *data, int64_t n, const int32_t *d, int esize) {
  // Level k has d0 * ... * dk entries, stored one level after another.
  uint64_t levelStart = 0, levelSize = uint64_t(d[0]);
  // Needs at least two dimensions, which ShapeInit ensures. For 2, 3, 4 the entries 0 and 1 point
  // to entries 2 and 5, and entries 2 to 7 point to data rows of 4 elements, so t[i][j][k] finds
  // its element.
  for (int64_t k = 0; k + 1 < n; ++k) {
    uint64_t nextStart = levelStart + levelSize;
    for (uint64_t i = 0; i < levelSize; ++i) {
      if (k + 2 < n) {
        table[levelStart + i] = &table[nextStart + i * uint64_t(d[k + 1])];
      } else {
        table[levelStart + i] = data + i * uint64_t(d[n - 1]) * esize;
      }
    }
    levelStart = nextStart;
    levelSize *= uint64_t(d[k + 1]);
  }
}

void NnetLink(void **table, char *weights, int64_t n, const int32_t *s, int esize) {
  // The first n - 1 entries stand for the layer pairs and the row pointers follow them. For 3, 4,
  // 2 table[0] leads to 4 rows of 3 weights and table[1] to 2 rows of 4, all in one run of data.
  void **rows = table + (n - 1);
  char *w = weights;
  for (int64_t k = 0; k + 1 < n; ++k) {
    table[k] = rows;
    for (int32_t i = 0; i < s[k + 1]; ++i) {
      rows[i] = w;
      w += int64_t(s[k]) * esize;
    }
    rows += s[k + 1];
  }
}

int ShapeInit(Cntr_Op *op, int field, void *rec, int mode, bool nnet) {
  const Cntr_Field &f = F(op, field);
  int64_t n = 0;
  const int32_t *d = nullptr;
  // The order matters: the dimensions give the shape, the shape sizes the data field, and only
  // then does the data block exist that the table points into.
  if (Dims(op, field, rec, &n, &d)) return 1;
  uint64_t tsize = 0, dsize = 0;
  if (!(nnet ? NnetShape(n, d, &tsize, &dsize) : NdimShape(n, d, &tsize, &dsize))) {
    GS_SetResult(op->r, nnet ? "invalid layer sizes neural network" : "invalid dimension values in N-dimensional array",
                 GS_STATIC);
    return 1;
  }
  const Cntr_Field &df = F(op, f.w3);
  // Applies to scalars behind a pointer whose count is still zero: the count is filled in from the
  // shape, so the dimensions alone are enough to create the array. A count already set is left
  // alone and compared below.
  if (df.type % 2 == 1 && df.type < 10 && Cntr_CountValue(op, df.w2, rec, f.w3) == 0 && dsize > 0) {
    if (Cntr_SetCountValue(op, df.w2, rec, static_cast<int64_t>(dsize))) return 1;
    // A data field visited before this one was initialised empty: again, sized.
    op->flags[f.w3] &= static_cast<uint8_t>(~1u);
  }
  // Mode 1 whatever mode came in, so a data block that already exists, such as one ShapeRead has
  // just filled, is kept.
  if (Cntr_OpInit(op, f.w3, rec, 1)) return 1;
  int64_t have = 0;
  if (Cntr_FieldCount(op, f.w3, rec, &have)) return 1;
  if (uint64_t(have) != dsize) {
    GS_SpfResult(op->r, "data block length (%lld) != dim[0]*dim[1]*...*dim[n] (%llu)", static_cast<long long>(have),
                 static_cast<unsigned long long>(dsize));
    return 1;
  }
  void *&table = PointerAt(rec, f);
  // An existing table is kept with its links as they are, or dropped when the shape no longer
  // calls for one.
  if (table && mode == 1) {
    if (tsize == 0) {
      XFREE(table);
      table = nullptr;
    }
    return 0;
  }
  table = nullptr;
  // With fewer than two dimensions or layers there is nothing to link, and the slot stays null.
  if (tsize == 0 || n < 2) return 0;
  table = Cntr_Alloc(op, tsize * sizeof(void *));
  if (!table) return 1;
  char *data = static_cast<char *>(Cntr_OpAddress(op, f.w3, rec));
  if (nnet) {
    NnetLink(static_cast<void **>(table), data, n, d, f.w4);
  } else {
    NdimLink(static_cast<void **>(table), data, n, d, f.w4);
  }
  return 0;
}

int NdimInit(Cntr_Op *op, int field, void *rec, int mode) { return ShapeInit(op, field, rec, mode, false); }
int NnetInit(Cntr_Op *op, int field, void *rec, int mode) { return ShapeInit(op, field, rec, mode, true); }

// The same conditions as in ShapeInit, but without changing the record: a count of zero is not
// filled in, it just fails to match.
int ShapeCheck(Cntr_Op *op, int field, const void *rec, bool nnet) {
  const Cntr_Field &f = F(op, field);
  int64_t n = 0;
  const int32_t *d = nullptr;
  if (Dims(op, field, rec, &n, &d)) return 1;
  uint64_t tsize = 0, dsize = 0;
  if (!(nnet ? NnetShape(n, d, &tsize, &dsize) : NdimShape(n, d, &tsize, &dsize))) {
    GS_SetResult(op->r, nnet ? "invalid layer sizes neural network" : "invalid dimension values in N-dimensional array",
                 GS_STATIC);
    return 1;
  }
  int64_t have = 0;
  if (Cntr_FieldCount(op, f.w3, rec, &have)) return 1;
  if (uint64_t(have) != dsize) {
    GS_SpfResult(op->r, "data block length (%lld) != dim[0]*dim[1]*...*dim[n] (%llu)", static_cast<long long>(have),
                 static_cast<unsigned long long>(dsize));
    return 1;
  }
  return 0;
}

int ShapeWrite(Cntr_Op *op, int field, const void *rec, unsigned char *buf, size_t *pos, bool nnet) {
  const Cntr_Field &f = F(op, field);
  // Checked before the first byte goes out. The pointer table itself is not written, since its
  // addresses mean nothing elsewhere; ShapeRead builds a new one from the dimensions.
  if (ShapeCheck(op, field, rec, nnet)) return 1;
  if (Cntr_OpWrite(op, f.w2, rec, buf, pos)) return 1;
  return Cntr_OpWrite(op, f.w3, rec, buf, pos);
}

int NdimWrite(Cntr_Op *op, int field, const void *rec, unsigned char *buf, size_t *pos) {
  return ShapeWrite(op, field, rec, buf, pos, false);
}
int NnetWrite(Cntr_Op *op, int field, const void *rec, unsigned char *buf, size_t *pos) {
  return ShapeWrite(op, field, rec, buf, pos, true);
}

int ShapeRead(Cntr_Op *op, int field, void *rec, const unsigned char *buf, size_t *pos, size_t end, bool nnet) {
  const Cntr_Field &f = F(op, field);
  if (Cntr_OpRead(op, f.w2, rec, buf, pos, end)) return 1;
  if (Cntr_OpRead(op, f.w3, rec, buf, pos, end)) return 1;
  // Must come before ShapeInit, which would fill in a zero data count from the dimensions. A form
  // with large dimensions and no data is refused here instead of getting a block of that size.
  if (ShapeCheck(op, field, rec, nnet)) return 1;
  op->flags[field] |= 1;
  // Mode 0 overwrites the table slot without freeing what it held.
  return ShapeInit(op, field, rec, 0, nnet);
}

int NdimRead(Cntr_Op *op, int field, void *rec, const unsigned char *buf, size_t *pos, size_t end) {
  return ShapeRead(op, field, rec, buf, pos, end, false);
}
int NnetRead(Cntr_Op *op, int field, void *rec, const unsigned char *buf, size_t *pos, size_t end) {
  return ShapeRead(op, field, rec, buf, pos, end, true);
}

int ShapeSize(Cntr_Op *op, int field, const void *rec, uint64_t *size) {
  const Cntr_Field &f = F(op, field);
  uint64_t a = 0, b = 0;
  // Dimensions and data only, matching ShapeWrite. Whether the two agree is not checked here.
  if (Cntr_OpSize(op, f.w2, rec, &a) || Cntr_OpSize(op, f.w3, rec, &b)) return 1;
  *size = a + b;
  return 0;
}

}  // namespace

extern "C" {

// Zero means that the type is not a scalar. PointerInitSized divides by the element size, so
// PointerInit may only be registered for types listed here.
int Cntr_ElementSize(int blockType) {
  switch (blockType) {
    case CNTR_CHAR:
    case CNTR_CHARP:
      return 1;
    case CNTR_SHORT:
    case CNTR_SHORTP:
      return 2;
    case CNTR_INT:
    case CNTR_INTP:
    case CNTR_FLOAT:
    case CNTR_FLOATP:
      return 4;
    case CNTR_DOUBLE:
    case CNTR_DOUBLEP:
      return 8;
    default:
      return 0;
  }
}

void Cntr_RegisterBlocks(void) {
  // Each even number is an inline scalar and the odd number after it is the same scalar behind a
  // pointer. The inline ones own no memory and so have neither init nor release.
  for (int t = 0; t < 10; t += 2) {
    Cntr_Block(t, nullptr, nullptr, InlineWrite, InlineRead, InlineSize, InlineAddress);
    Cntr_Block(t + 1, PointerInit, PointerRelease, PointerWrite, PointerRead, PointerSize, PointerAddress);
  }
  // Both table types share PointerRelease because they own only the table; the data block is
  // released through its own field.
  Cntr_Block(CNTR_NDIM, NdimInit, PointerRelease, NdimWrite, NdimRead, ShapeSize, PointerAddress);
  Cntr_Block(CNTR_NNET, NnetInit, PointerRelease, NnetWrite, NnetRead, ShapeSize, PointerAddress);
  Cntr_Block(CNTR_STRUCT, StructInit, StructRelease, StructWrite, StructRead, StructSize, InlineAddress);
  Cntr_Block(CNTR_STRUCTP, StructPInit, StructPRelease, StructPWrite, StructPRead, StructPSize, PointerAddress);
}

}  // extern "C"
