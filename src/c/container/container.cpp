// Container types: machine set-up, search path, definition files, the type
// cache, and the generic record operations built on the block types.
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <tcl.h>

#include "cntr.h"
#include "cntr_block.h"
#include "cntr_decl.h"
#include "dbpanic.h"
#include "engine_settings.h"
#include "h_hash.h"
#include "xmalloc.h"
#include "zfile.h"

namespace {

// One row per block type number, filled by Cntr_Block and read by the Cntr_Op dispatchers. Set
// marks a taken row, because init and release may be null for a registered type and so cannot tell
// whether the row is in use.
struct BlockOps {
  bool set;
  Cntr_InitOp *init;
  Cntr_ReleaseOp *release;
  Cntr_WriteOp *write;
  Cntr_ReadOp *read;
  Cntr_SizeOp *size;
  Cntr_AddressOp *address;
};

BlockOps blocks[CNTR_BLOCK_TYPES];
bool setupDone = false;
std::string machine;
// The first word of a definition file must equal one of these names. The set-up puts the running
// machine first and adds the entries of MARVISH_EQUIV_MACHINE after it.
std::vector<std::string> validMachines;
// Tried from front to back when a type is loaded, so an earlier directory hides a later one. The
// first entry is also where Cntr_Save writes.
std::vector<std::string> searchPath;
H_HashTable typeCache;
Cntr oneInt;
Cntr_Field oneIntField = {CNTR_INT, 0, 1, 0, 0, nullptr, nullptr};
// Caps three things: the record size a definition file may claim, the length word Cntr_Deserialize
// accepts, and the allocation budget of one rebuilt object. Cntr_CloneObject raises it for the
// length of one copy.
uint64_t maxObject = uint64_t{256} << 20;
// The outermost record has depth 0 and each sub-record adds 1, so a record at depth 64 may not
// open another. This ends a chain of records that refer to each other with a message, not with an
// exhausted stack.
constexpr int kMaxDepth = 64;
constexpr size_t kMaxPath = 2047;
// Definition files are a few hundred bytes; anything near this is not one.
constexpr uint64_t kMaxDefinition = 1 << 20;

// The list lives inside the function so that it is built on the first call. CNTR_REGISTER_DECL
// runs during static initialisation of other source files, where a plain global vector might not
// have been constructed yet.
std::vector<const Cntr_Decl *> &Decls() {
  static std::vector<const Cntr_Decl *> decls;
  return decls;
}

std::string ErrnoText() { return strerror(errno); }

// Sub types are not freed here: field.sub points at another cache entry with its own lifetime. Do
// not pass the built-in one-int type, whose fields and name are static storage.
void FreeType(Cntr *t) {
  for (int i = 0; i < t->nfields; ++i) XFREE(t->fields[i].subName);
  if (t->fields) XFREE(t->fields);
  XFREE(t->name);
  XFREE(t);
}

// Frees every cached type, so no object entry may be used after this exit handler has run. The
// table is deleted only after the walk, since the walk reads the types out of it.
void ExitCleanup(ClientData) {
  H_HashSearch s;
  for (H_HashEntry *e = H_FirstHashEntry(&typeCache, &s); e; e = H_NextHashEntry(&s))
    FreeType(static_cast<Cntr *>(H_GetHashValue(e)));
  H_DeleteHashTable(&typeCache);
  validMachines.clear();
  searchPath.clear();
}

// Empty parts are dropped: ";a;;b;" gives "a" and "b". An empty text therefore gives an empty
// list, which in Cntr_SetPath mode 0 clears the path.
std::vector<std::string> SplitPath(const char *text) {
  std::vector<std::string> out;
  std::string cur;
  for (const char *p = text; *p; ++p) {
    if (*p == ';') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string JoinPath() {
  std::string s;
  for (size_t i = 0; i < searchPath.size(); ++i) {
    if (i) s += ';';
    s += searchPath[i];
  }
  return s;
}

// Definition files store their words little-endian whatever the host, so bytes are combined by
// shifts: 20 0 0 0 reads as 20. The serial form of objects uses the big-endian helpers in cntr.h.
uint32_t GetLE(const unsigned char *p) {
  return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void PutLE(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The scalar block types alternate: even numbers 0 to 8 are stored inline, and the odd number
// after each is the pointer form. Renumbering the enum would break these tests.
bool IsPointerScalar(int t) { return t == 1 || t == 3 || t == 5 || t == 7 || t == 9; }
bool IsInlineScalar(int t) { return t == 0 || t == 2 || t == 4 || t == 6 || t == 8; }
bool IsCountType(int t) { return t == 0 || t == 2 || t == 4; }

// Bytes the field takes in the record.
int64_t Storage(const Cntr_Field &f) {
  // The products are taken in 64 bits because the words come from a file. A CNTR_STRUCT field with
  // w3 = 100000 and w4 = 100000 takes 10,000,000,000 bytes, which would overflow 32 bits and could
  // slip past the size check in CheckFields.
  if (IsInlineScalar(f.type)) return int64_t{f.w2} * Cntr_ElementSize(f.type);
  if (f.type == CNTR_STRUCT) return int64_t{f.w3} * f.w4;
  return static_cast<int64_t>(sizeof(void *));
}

int Align(const Cntr *t);

int FieldAlign(const Cntr_Field *f) {
  switch (f->type) {
    case CNTR_CHAR: return 1;
    case CNTR_SHORT: return alignof(int16_t);
    case CNTR_INT: return alignof(int32_t);
    case CNTR_FLOAT: return alignof(float);
    case CNTR_DOUBLE: return alignof(double);
    case CNTR_STRUCT: return f->sub ? Align(f->sub) : 1;  // checked when the sub-record is found
    default: return alignof(void *);
  }
}

// A record is aligned as strictly as its strictest field. One without fields gives 1, so the
// result can be used as a divisor without a zero test.
int Align(const Cntr *t) {
  int a = 1;
  for (int i = 0; i < t->nfields; ++i) a = std::max(a, FieldAlign(&t->fields[i]));
  return a;
}

// A read or release through fields that share bytes or sit off their
// alignment would treat one field's bytes as another's pointer.
bool CheckLayout(const Cntr *t, std::string *why) {
  std::vector<int> order;
  for (int i = 0; i < t->nfields; ++i) {
    const Cntr_Field &f = t->fields[i];
    // The offset is known to be non-negative here because LoadDefinition runs CheckFields first.
    // An int32_t field at offset 6 fails, since 6 % 4 is 2.
    if (f.offset % FieldAlign(&f) != 0) {
      *why = "field " + std::to_string(i) + " is not aligned";
      return false;
    }
    // A field without storage, such as an inline array of 0 elements, covers no bytes and may
    // share its offset with the next field, so it takes no part in the overlap test.
    if (Storage(f) > 0) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [t](int a, int b) { return t->fields[a].offset < t->fields[b].offset; });
  // With the fields sorted by offset, comparing neighbours is enough to find an overlap anywhere.
  // A field at offset 0 taking 16 bytes clashes with one at offset 12, while one at offset 16 just
  // fits.
  for (size_t k = 1; k < order.size(); ++k) {
    const Cntr_Field &prev = t->fields[order[k - 1]];
    if (t->fields[order[k]].offset < prev.offset + Storage(prev)) {
      // Sorting may have swapped the pair, so the message puts the indices back in declaration
      // order, with the higher number named first.
      int a = std::min(order[k - 1], order[k]), b = std::max(order[k - 1], order[k]);
      *why = "field " + std::to_string(b) + " overlaps field " + std::to_string(a);
      return false;
    }
  }
  // Records are also laid one after another in sub-record arrays, so the size has to keep the next
  // record aligned. With alignment 8, size 12 is refused (12 % 8 is 4) and size 16 passes.
  if (int a = Align(t); t->size % a != 0) {
    *why = "size " + std::to_string(t->size) + " is not a multiple of " + std::to_string(a);
    return false;
  }
  return true;
}

// The descriptors must describe a record the block types can walk safely.
bool CheckFields(const Cntr *t, int *bad) {
  for (int i = 0; i < t->nfields; ++i) {
    const Cntr_Field &f = t->fields[i];
    *bad = i;
    // The type must be in range before anything else is looked at: it later indexes the blocks
    // table without another test, and Storage depends on it.
    if (f.type < 0 || f.type >= CNTR_BLOCK_TYPES || f.offset < 0) return false;
    if (IsInlineScalar(f.type) && f.w2 < 0) return false;
    // Zero elements with a zero stride is allowed, but elements with stride 0 would all sit at the
    // same address.
    if (f.type == CNTR_STRUCT && (f.w3 < 0 || f.w4 < 0 || (f.w3 > 0 && f.w4 == 0))) return false;
    if (f.type == CNTR_STRUCTP && f.w4 <= 0) return false;
    if (f.offset + Storage(f) > t->size) return false;
    // A count is read from the count field's first element: one with no elements has no bytes to read.
    auto countOk = [&](int c) {
      // A count has to come from another field of the same record, of an inline integer type that
      // Cntr_CountValue can read. Any other type there would end in its panic.
      return c >= 0 && c < t->nfields && c != i && IsCountType(t->fields[c].type) && t->fields[c].w2 >= 1;
    };
    if (IsPointerScalar(f.type) && !countOk(f.w2)) return false;
    if (f.type == CNTR_STRUCTP && !countOk(f.w3)) return false;
    if ((f.type == CNTR_STRUCT || f.type == CNTR_STRUCTP) && (!f.subName || !Cntr_ValidName(f.subName)))
      return false;
    if (f.type == CNTR_NDIM || f.type == CNTR_NNET) {
      // For these two types w2 names the dimensions field and w3 the data field. Both must be
      // existing fields other than this one, so that the two type lookups below stay inside the
      // array.
      if (f.w2 < 0 || f.w2 >= t->nfields || f.w3 < 0 || f.w3 >= t->nfields || f.w2 == i || f.w3 == i) return false;
      int dt = t->fields[f.w2].type, vt = t->fields[f.w3].type;
      if (dt != CNTR_INT && dt != CNTR_INTP) return false;
      // Only scalar data types go further, as Cntr_ElementSize is defined for block types 0 to 9.
      // The element size written in w4 must then agree with the data field's own.
      if (!IsInlineScalar(vt) && !IsPointerScalar(vt)) return false;
      if (f.w4 != Cntr_ElementSize(vt)) return false;
    }
  }
  return true;
}

// Reads one definition file; true with the new type.
bool LoadDefinition(GS_Result *r, const std::string &dir, const char *name, Cntr **out) {
  std::string path = dir + "/" + name;
  if (path.size() >= kMaxPath) {
    GS_SetResult(r, "path name too long", GS_STATIC);
    return false;
  }
  Z_File *f = Z_fopen(path.c_str(), "rb");
  if (!f) {
    GS_SpfResult(r, "could not open \"%s\": %s", path.c_str(), ErrnoText().c_str());
    return false;
  }
  char line[256];
  if (!Z_fgets(f, line, sizeof line)) {
    GS_SpfResult(r, "could not read from \"%s\": %s", path.c_str(),
                 Z_feof(f) ? "unexpected end of file" : ErrnoText().c_str());
    Z_fclose(f);
    return false;
  }
  // Only the text before the first space counts, so "x86_64 container definition for ..." yields
  // "x86_64". The rest of the line is for human readers.
  std::string first(line, strcspn(line, " "));
  bool valid = false;
  for (const std::string &m : validMachines) valid = valid || m == first;
  if (!valid) {
    std::string msg = "machine mismatch in \"" + path + "\": found \"" + first + "\", valid machines are:";
    for (const std::string &m : validMachines) msg += " " + m;
    GS_SetResult(r, msg.c_str(), GS_VOLATILE);
    Z_fclose(f);
    return false;
  }
  if (!Z_fgets(f, line, sizeof line)) {
    GS_SpfResult(r, "could not read from \"%s\": %s", path.c_str(),
                 Z_feof(f) ? "unexpected end of file" : ErrnoText().c_str());
    Z_fclose(f);
    return false;
  }
  // Reads up to four leading digits. "0000 created on ..." gives version 0 from 4 digits and
  // passes; "0012" gives 12 and is refused; a line without a leading digit is refused by the
  // digits test, though its version is also 0.
  int version = 0, digits = 0;
  while (digits < 4 && line[digits] >= '0' && line[digits] <= '9') version = version * 10 + (line[digits++] - '0');
  if (digits == 0 || version != 0) {
    GS_SpfResult(r, "file format version mismatch in \"%s\": file version %04d, library version 0000", path.c_str(),
                 version);
    Z_fclose(f);
    return false;
  }
  // The rest is small: read it whole and walk it with bounds.
  std::string rest;
  char chunk[4096];
  size_t n;
  while ((n = Z_fread(chunk, 1, sizeof chunk, f)) > 0) {
    rest.append(chunk, n);
    // Reading stops soon after the limit is passed, so a wrong file of any size costs little
    // memory.
    if (rest.size() > kMaxDefinition) break;
  }
  // The error state and its text are taken before Z_fclose, which may change errno and ends the
  // use of the handle.
  bool readError = Z_ferror(f) != 0;
  std::string readErrorText = readError ? ErrnoText() : "";
  Z_fclose(f);
  if (readError) {
    GS_SpfResult(r, "error reading \"%s\": %s", path.c_str(), readErrorText.c_str());
    return false;
  }
  const unsigned char *p = reinterpret_cast<const unsigned char *>(rest.data());
  size_t len = rest.size(), pos = 0;
  // Sets the message and returns false, so a caller can return its result directly. Once the type
  // has been allocated, FreeType must be called first.
  auto shortRead = [&]() {
    GS_SpfResult(r, "error reading \"%s\": unexpected end of file.", path.c_str());
    return false;
  };
  if (len < 8) return shortRead();
  int32_t size = static_cast<int32_t>(GetLE(p)), count = static_cast<int32_t>(GetLE(p + 4));
  pos = 8;
  if (size < 0 || count < 0) {
    GS_SpfResult(r, "file \"%s\" is corrupt (bad size or field count)", path.c_str());
    return false;
  }
  // Every object of the type would take that much before a field is set.
  if (uint64_t(size) > maxObject) {
    GS_SpfResult(r, "file \"%s\" is corrupt (a record of %d bytes, more than an object may take)", path.c_str(),
                 size);
    return false;
  }
  // Each descriptor takes at least 20 bytes, so this bounds the count by the file's real length
  // before memory is reserved for it. A count of 1000 needs 20,000 bytes to be left.
  if (uint64_t(count) * 20 > len - pos) return shortRead();
  Cntr *t = static_cast<Cntr *>(XMALLOC(sizeof(Cntr)));
  // Clearing the type here, and its fields below, lets FreeType run at any point of the loop: a
  // field not yet read has a null subName, not a stray pointer.
  memset(t, 0, sizeof *t);
  t->size = size;
  t->nfields = count;
  t->fields = count ? static_cast<Cntr_Field *>(XMALLOC(sizeof(Cntr_Field) * count)) : nullptr;
  if (count) memset(t->fields, 0, sizeof(Cntr_Field) * count);
  t->name = static_cast<char *>(XMALLOC(strlen(name) + 1));
  strcpy(t->name, name);
  for (int i = 0; i < count; ++i) {
    // The check before the loop counted only the fixed 20 bytes per field. Sub-record names use up
    // further bytes, so the room has to be tested again for each descriptor.
    if (len - pos < 20) {
      FreeType(t);
      return shortRead();
    }
    Cntr_Field &fd = t->fields[i];
    fd.type = static_cast<int32_t>(GetLE(p + pos));
    fd.offset = static_cast<int32_t>(GetLE(p + pos + 4));
    fd.w2 = static_cast<int32_t>(GetLE(p + pos + 8));
    fd.w3 = static_cast<int32_t>(GetLE(p + pos + 12));
    fd.w4 = static_cast<int32_t>(GetLE(p + pos + 16));
    pos += 20;
    if (fd.type == CNTR_STRUCT || fd.type == CNTR_STRUCTP) {
      if (len - pos < 4) {
        FreeType(t);
        return shortRead();
      }
      uint32_t nl = GetLE(p + pos);
      pos += 4;
      // The name length is compared with what is left, not added to pos, so a huge value cannot
      // wrap around. The name has no terminator in the file and gets one below.
      if (nl > len - pos) {
        FreeType(t);
        return shortRead();
      }
      fd.subName = static_cast<char *>(XMALLOC(nl + 1));
      memcpy(fd.subName, p + pos, nl);
      fd.subName[nl] = '\0';
      pos += nl;
      // The w2 word has no use in sub-record fields. Cntr_DefinitionBytes writes it as 0 and
      // Cntr_FindDecl leaves it out of its comparison, so all three must agree.
      fd.w2 = 0;
    }
  }
  // The descriptors must use up the file exactly, so left-over bytes show that the count or a name
  // length is wrong.
  if (pos != len) {
    FreeType(t);
    GS_SpfResult(r, "file \"%s\" is corrupt (incorrect length)", path.c_str());
    return false;
  }
  int bad = 0;
  if (!CheckFields(t, &bad)) {
    FreeType(t);
    GS_SpfResult(r, "file \"%s\" is corrupt (field %d does not fit the record)", path.c_str(), bad);
    return false;
  }
  // Must follow CheckFields, because the layout test relies on valid types, non-negative offsets
  // and fields that end within the record. Alignment of inline sub-records is left to
  // Cntr_SubType, since no sub type is resolved at this point.
  if (std::string why; !CheckLayout(t, &why)) {
    FreeType(t);
    GS_SpfResult(r, "file \"%s\" is corrupt (%s)", path.c_str(), why.c_str());
    return false;
  }
  *out = t;
  return true;
}

std::string DateText() {
  time_t now = time(nullptr);
  struct tm tmv;
  // With SOURCE_DATE_EPOCH set, the stamp comes from that number and is shown in UTC, so a
  // repeated build does not pick up the clock or the local time zone.
  if (const char *epoch = getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    now = static_cast<time_t>(strtoll(epoch, nullptr, 10));
    gmtime_r(&now, &tmv);
  } else {
    localtime_r(&now, &tmv);
  }
  char buf[64];
  strftime(buf, sizeof buf, "%c", &tmv);
  return buf;
}

bool Serialisable(const Cntr *t) { return t->nfields > 0 && !(t->flags & CNTR_NOSERIAL); }

// Returns true when the type is refused, with the message already set, so callers can simply
// return their own failure value.
bool RefuseNoSerial(GS_Result *r, const Cntr *t) {
  if (Serialisable(t)) return false;
  GS_SpfResult(r, "objects of container \"%s\" hold native handles and cannot be copied or serialised", t->name);
  return true;
}

// Stops at the first field that fails and undoes nothing. Cntr_InitObject does the clean-up for a
// record it allocated itself.
int VisitInit(Cntr_Op *op, void *rec, int mode) {
  for (int i = 0; i < op->type->nfields; ++i)
    if (Cntr_OpInit(op, i, rec, mode)) return 1;
  return 0;
}

// Marks which fields one operation has already handled. Each record visit needs its own fresh set:
// sharing one with a sub-record would mix up the field indices of two types. At least one byte is
// kept for types without fields.
struct Flags {
  explicit Flags(const Cntr *t) : v(t->nfields > 0 ? t->nfields : 1, 0) {}
  std::vector<uint8_t> v;
};

// The budget is shared with the caller by pointer, so nested sub-records draw on the same
// allowance as the outer record. On failure the record stays partly filled and the caller releases
// it.
int RecordRead(GS_Result *r, Cntr *t, void *rec, const unsigned char *buf, size_t *pos, size_t end,
               uint64_t *budget, int depth) {
  Flags fl(t);
  Cntr_Op op = {r, t, fl.v.data(), budget, depth};
  for (int i = 0; i < t->nfields; ++i)
    if (Cntr_OpRead(&op, i, rec, buf, pos, end)) return 1;
  return 0;
}

int RecordWrite(GS_Result *r, Cntr *t, const void *rec, unsigned char *buf, size_t *pos, int depth) {
  Flags fl(t);
  // Writing is not meant to allocate, so the operation gets a budget of 0 and Charge would refuse
  // any block of one byte or more. Sizing and releasing do the same.
  uint64_t none = 0;
  Cntr_Op op = {r, t, fl.v.data(), &none, depth};
  for (int i = 0; i < t->nfields; ++i)
    if (Cntr_OpWrite(&op, i, rec, buf, pos)) return 1;
  return 0;
}

int RecordSize(GS_Result *r, Cntr *t, const void *rec, uint64_t *size, int depth) {
  Flags fl(t);
  uint64_t none = 0;
  Cntr_Op op = {r, t, fl.v.data(), &none, depth};
  uint64_t total = 0;
  for (int i = 0; i < t->nfields; ++i) {
    uint64_t s = 0;
    // A block operation may have sized another field of the record already. The dispatcher then
    // reports 0 for that field, so its bytes enter the total once.
    if (Cntr_OpSize(&op, i, rec, &s)) return 1;
    total += s;
  }
  *size = total;
  return 0;
}

int RecordRelease(GS_Result *r, Cntr *t, void *rec, int depth) {
  Flags fl(t);
  uint64_t none = 0;
  Cntr_Op op = {r, t, fl.v.data(), &none, depth};
  int rc = 0;
  // Every field is released even when one fails, so nothing stays attached.
  for (int i = 0; i < t->nfields; ++i) rc |= Cntr_OpRelease(&op, i, rec);
  return rc;
}

bool TooDeep(Cntr_Op *parent) {
  if (parent->depth < kMaxDepth) return false;
  GS_SpfResult(parent->r, "records of \"%s\" nested too deeply", parent->type->name);
  return true;
}

// The type's destructor and user word are copied, so a later Cntr_SetDestructor does not reach
// entries that already exist. Data starts out null until the caller attaches a record.
ObjEntry *MakeEntry(Cntr *t) {
  ObjEntry *e = static_cast<ObjEntry *>(XMALLOC(sizeof(ObjEntry)));
  e->data = nullptr;
  e->user = t->user;
  e->destructor = t->destructor;
  e->type = t;
  return e;
}

}  // namespace

extern "C" {

/* ---- registry and dispatch ---- */

void Cntr_Block(int number, Cntr_InitOp *init, Cntr_ReleaseOp *release, Cntr_WriteOp *write, Cntr_ReadOp *read,
                Cntr_SizeOp *size, Cntr_AddressOp *address) {
  // A bad or repeated number is a programming error, so it panics. Silently replacing a row would
  // change how existing records are read and released.
  if (number < 0 || number >= CNTR_BLOCK_TYPES) DBPanic("block type out of range (%d)", nullptr, 0, number);
  if (blocks[number].set) DBPanic("redefinition of type %d in Cntr_Block", nullptr, 0, number);
  blocks[number] = {true, init, release, write, read, size, address};
}

int Cntr_OpInit(Cntr_Op *op, int field, void *record, int mode) {
  if (op->flags[field] & 1) return 0;
  // The flag is set before the call, so a block operation that reaches back to this field through
  // the dispatch gets 0 at once and does not recurse or initialise it twice.
  op->flags[field] |= 1;
  const BlockOps &b = blocks[op->type->fields[field].type];
  return b.init ? b.init(op, field, record, mode) : 0;
}

int Cntr_OpRelease(Cntr_Op *op, int field, void *record) {
  const BlockOps &b = blocks[op->type->fields[field].type];
  return b.release ? b.release(op, field, record) : 0;
}

int Cntr_OpWrite(Cntr_Op *op, int field, const void *record, unsigned char *buffer, size_t *position) {
  // Reading and writing share flag 2, which works because each operation has its own flag set.
  // Fields can be written ahead of their turn, so the order of the serial form depends on the
  // block operations and Cntr_OpRead has to follow the same order.
  if (op->flags[field] & 2) return 0;
  op->flags[field] |= 2;
  return blocks[op->type->fields[field].type].write(op, field, record, buffer, position);
}

int Cntr_OpRead(Cntr_Op *op, int field, void *record, const unsigned char *buffer, size_t *position, size_t end) {
  if (op->flags[field] & 2) return 0;
  op->flags[field] |= 2;
  return blocks[op->type->fields[field].type].read(op, field, record, buffer, position, end);
}

int Cntr_OpSize(Cntr_Op *op, int field, const void *record, uint64_t *size) {
  *size = 0;
  if (op->flags[field] & 4) return 0;
  op->flags[field] |= 4;
  return blocks[op->type->fields[field].type].size(op, field, record, size);
}

void *Cntr_OpAddress(Cntr_Op *op, int field, void *record) {
  return blocks[op->type->fields[field].type].address(op, field, record);
}

int64_t Cntr_CountValue(Cntr_Op *op, int countField, const void *record, int referrer) {
  const Cntr_Field &c = op->type->fields[countField];
  const char *p = static_cast<const char *>(record) + c.offset;
  switch (c.type) {
    case CNTR_CHAR:
      // 8- and 16-bit counts are unsigned: records count up to 255 or 65,535 elements in them.
      return static_cast<unsigned char>(*p);
    case CNTR_SHORT: {
      // The bytes are copied out with memcpy and read unsigned, so a stored 0xFFFF counts as
      // 65535. A CNTR_INT count stays signed and may come back negative; Cntr_FieldCount is the
      // place that refuses it.
      uint16_t v;
      memcpy(&v, p, 2);
      return v;
    }
    case CNTR_INT: {
      int32_t v;
      memcpy(&v, p, 4);
      return v;
    }
    default:
      DBPanic("illegal length type (%d) in %s block %d", nullptr, 0, c.type, op->type->name, referrer);
  }
}

int Cntr_SetCountValue(Cntr_Op *op, int countField, void *record, int64_t n) {
  const Cntr_Field &c = op->type->fields[countField];
  char *p = static_cast<char *>(record) + c.offset;
  // The limits match how Cntr_CountValue reads the value back. 300 is refused for a CNTR_CHAR
  // field and accepted for a CNTR_SHORT one. Nothing is stored when the value does not fit.
  int64_t limit = c.type == CNTR_CHAR ? 255 : c.type == CNTR_SHORT ? 65535 : 2147483647;
  if (n < 0 || n > limit) {
    GS_SpfResult(op->r, "count %lld does not fit field %d of \"%s\"", static_cast<long long>(n), countField,
                 op->type->name);
    return 1;
  }
  if (c.type == CNTR_CHAR) {
    *p = static_cast<char>(n);
  } else if (c.type == CNTR_SHORT) {
    uint16_t v = static_cast<uint16_t>(n);
    memcpy(p, &v, 2);
  } else {
    int32_t v = static_cast<int32_t>(n);
    memcpy(p, &v, 4);
  }
  return 0;
}

// Inline fields carry their count in the descriptor, pointer fields in another field of the
// record, which must therefore be filled in first. CNTR_NDIM and CNTR_NNET have no count of their
// own and give 0.
int Cntr_FieldCount(Cntr_Op *op, int field, const void *record, int64_t *n) {
  const Cntr_Field &f = op->type->fields[field];
  if (IsInlineScalar(f.type)) {
    *n = f.w2;
  } else if (f.type == CNTR_STRUCT) {
    *n = f.w3;
  } else if (IsPointerScalar(f.type)) {
    *n = Cntr_CountValue(op, f.w2, record, field);
  } else if (f.type == CNTR_STRUCTP) {
    *n = Cntr_CountValue(op, f.w3, record, field);
  } else {
    *n = 0;
  }
  if (*n < 0) {
    GS_SpfResult(op->r, "negative count (%lld) for field %d of \"%s\"", static_cast<long long>(*n), field,
                 op->type->name);
    return 1;
  }
  return 0;
}

// The object's budget pays for a block; false, with the message, when it cannot.
static bool Charge(Cntr_Op *op, uint64_t bytes) {
  // The budget is what is left for this object, while the message quotes the whole cap. The second
  // test refuses sizes beyond half the address range even when the budget is unlimited, as it is
  // in Cntr_InitObject.
  if (bytes > *op->budget || bytes > SIZE_MAX / 2) {
    GS_SpfResult(op->r, "object of container \"%s\" needs more than %llu bytes", op->type->name,
                 static_cast<unsigned long long>(maxObject));
    return false;
  }
  *op->budget -= bytes;
  return true;
}

// A request for 0 bytes still asks for 1, so an empty block does not depend on what a zero-size
// allocation returns. The charge is made for the bytes requested.
void *Cntr_AllocFilled(Cntr_Op *op, uint64_t bytes) { return Charge(op, bytes) ? XMALLOC(bytes ? bytes : 1) : nullptr; }

// Cleared by the allocator: a count read from a form may claim far more than the form then fills,
// and fresh pages are not touched until written.
void *Cntr_Alloc(Cntr_Op *op, uint64_t bytes) { return Charge(op, bytes) ? XCALLOC(bytes ? bytes : 1) : nullptr; }

// Resolving on first use, not while loading, lets a type refer to itself or to a type whose file
// appears later. The result is kept in the field; after a failure the field stays unresolved and
// the next call tries again.
Cntr *Cntr_SubType(Cntr_Op *op, int field) {
  Cntr_Field &f = op->type->fields[field];
  if (f.sub) return f.sub;
  Cntr *sub = nullptr;
  if (Cntr_Find(op->r, f.subName, &sub)) return nullptr;
  // The stride may be larger than the sub-record but not smaller: a 12-byte record fits a stride
  // of 16, while a 20-byte one would run into the next element.
  if (sub->size > f.w4) {
    GS_SpfResult(op->r, "sub-record \"%s\" (%d bytes) does not fit its stride %d in \"%s\"", sub->name, sub->size,
                 f.w4, op->type->name);
    return nullptr;
  }
  // Every element must be aligned, so the stride has to be a multiple of the sub-record's
  // alignment: with 8, a stride of 12 would put the second element at 12. For inline sub-records
  // the start offset must fit too; pointer fields have their own block.
  if (int a = Align(sub); f.w4 % a != 0 || (f.type == CNTR_STRUCT && f.offset % a != 0)) {
    GS_SpfResult(op->r, "sub-record \"%s\" (aligned to %d bytes) is not aligned in \"%s\"", sub->name, a,
                 op->type->name);
    return nullptr;
  }
  f.sub = sub;
  return sub;
}

// Opens a new operation one level deeper, with flags for the sub-record's own fields but the
// parent's result and budget, so messages and allocations still count for the whole object.
int Cntr_RecordInit(Cntr_Op *parent, Cntr *type, void *record, int mode) {
  if (TooDeep(parent)) return 1;
  Flags fl(type);
  Cntr_Op op = {parent->r, type, fl.v.data(), parent->budget, parent->depth + 1};
  return VisitInit(&op, record, mode);
}

int Cntr_RecordRelease(Cntr_Op *parent, Cntr *type, void *record) {
  if (TooDeep(parent)) return 1;
  return RecordRelease(parent->r, type, record, parent->depth + 1);
}

int Cntr_RecordWrite(Cntr_Op *parent, Cntr *type, const void *record, unsigned char *buffer, size_t *position) {
  if (TooDeep(parent)) return 1;
  return RecordWrite(parent->r, type, record, buffer, position, parent->depth + 1);
}

int Cntr_RecordRead(Cntr_Op *parent, Cntr *type, void *record, const unsigned char *buffer, size_t *position,
                    size_t end) {
  if (TooDeep(parent)) return 1;
  return RecordRead(parent->r, type, record, buffer, position, end, parent->budget, parent->depth + 1);
}

int Cntr_RecordSize(Cntr_Op *parent, Cntr *type, const void *record, uint64_t *size) {
  if (TooDeep(parent)) return 1;
  return RecordSize(parent->r, type, record, size, parent->depth + 1);
}

/* ---- set-up, path, cache ---- */

int Cntr_LoadFile(GS_Result *r, const char *dir, const char *name, Cntr **type) {
  return LoadDefinition(r, dir, name, type) ? 0 : 1;
}

void Cntr_FreeType(Cntr *type) { FreeType(type); }

const char *Cntr_MachineName(void) { return machine.c_str(); }

int Cntr_MachineSetup(GS_Result *r) {
  if (setupDone) return 0;
  setupDone = true;
  struct utsname u;
  std::string m = uname(&u) == 0 ? u.machine : "";
  if (m == "x86_64") {
    machine = "x86_64";
  } else if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86") {
    // Matches the four-letter names such as "i386" and "i686", which all share the definition
    // files marked "x86".
    machine = "x86";
  } else if (m.rfind("mips", 0) == 0) {
    machine = "mips";
  } else if (m == "alpha") {
    machine = "alpha";
  } else if (m.rfind("ppc", 0) == 0 || m.rfind("powerpc", 0) == 0) {
    machine = "ppc";
  } else {
    GS_SetResult(r, "unknown processor architecture", GS_STATIC);
    return 1;
  }
  // A path set before the set-up is kept, and the environment is then not consulted for it.
  // Otherwise each insertion goes in front, giving the MARVISH_CONTAINER_PATH entries, then
  // <prefix>/containers, then the relative "containers".
  if (searchPath.empty()) {
    std::optional<std::string> prefix = glossaly::EngineSetting("MARVISH_EXEC_PREFIX");
    if (!prefix) DBPanic("MARVISH_EXEC_PREFIX environment variable needs to be set", nullptr, 0);
    Cntr_SetPath("containers", 0);
    Cntr_SetPath((*prefix + "/containers").c_str(), 1);
    if (std::optional<std::string> cp = glossaly::EngineSetting("MARVISH_CONTAINER_PATH")) Cntr_SetPath(cp->c_str(), 1);
  }
  validMachines = {machine};
  if (std::optional<std::string> eq = glossaly::EngineSetting("MARVISH_EQUIV_MACHINE"))
    for (const std::string &e : SplitPath(eq->c_str())) validMachines.push_back(e);
  H_InitHashTable(&typeCache, H_STRING_KEYS);
  Cntr_RegisterBlocks();
  // Built by hand and never put in the type cache, so ExitCleanup does not try to free its static
  // field and literal name.
  oneInt = Cntr{4, 1, &oneIntField, const_cast<char *>("oneint"), nullptr, nullptr, nullptr, 0};
  Tcl_CreateExitHandler(ExitCleanup, nullptr);
  return 0;
}

void Cntr_SetPath(const char *path, int mode) {
  std::vector<std::string> entries = SplitPath(path);
  if (mode == 0) {
    searchPath = entries;
  } else if (mode == 1) {
    // The entries keep their own order: putting "a;b" in front of "c" gives a, b, c. Types already
    // in the cache are not looked up again after a change of path.
    searchPath.insert(searchPath.begin(), entries.begin(), entries.end());
  } else {
    searchPath.insert(searchPath.end(), entries.begin(), entries.end());
  }
}

char *Cntr_GetPath(void) {
  std::string s = JoinPath();
  char *out = static_cast<char *>(XMALLOC(s.size() + 1));
  memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// Start is true wherever a name part must begin, which refuses "", "/a", "a//b" and "a/". Dots are
// not in the accepted set, so a name cannot contain ".." when it is joined to a search directory.
int Cntr_ValidName(const char *name) {
  bool start = true;
  for (const char *p = name;; ++p) {
    char c = *p;
    if (c == '\0') return !start;
    if (c == '/') {
      if (start) return 0;
      start = true;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      start = false;
    } else {
      return 0;
    }
  }
}

int Cntr_Find(GS_Result *r, const char *name, Cntr **type) {
  // The cache is asked before the name is checked. That is enough, because names enter it only
  // after passing Cntr_ValidName further down.
  if (H_HashEntry *e = H_FindHashEntry(&typeCache, name)) {
    *type = static_cast<Cntr *>(H_GetHashValue(e));
    return 0;
  }
  if (!Cntr_ValidName(name)) {
    GS_ResetResult(r);
    GS_SpfResult(r, "invalid container name \"%.200s\"", name);
    return 1;
  }
  if (searchPath.empty()) {
    GS_SetResult(r, "empty container search path", GS_STATIC);
    return 1;
  }
  // A directory whose file is absent, damaged or for another machine is passed over, and its
  // message is cleared before the next try. If none works, the final message names only the path;
  // Cntr_LoadFile shows the reason for one directory.
  for (const std::string &dir : searchPath) {
    GS_ResetResult(r);
    Cntr *t = nullptr;
    if (LoadDefinition(r, dir, name, &t)) {
      int fresh = 0;
      // The cache takes ownership of the new type here, so callers of Cntr_Find must not free it.
      // Types from Cntr_LoadFile are not cached and belong to their caller.
      H_SetHashValue(H_CreateHashEntry(&typeCache, name, &fresh), t);
      GS_ResetResult(r);
      *type = t;
      return 0;
    }
  }
  GS_ResetResult(r);
  GS_SpfResult(r, "container \"%s\" not found on search path %s", name, JoinPath().c_str());
  return 1;
}

int Cntr_Save(GS_Result *r, Cntr *type, const char *header) {
  if (searchPath.empty()) {
    GS_SetResult(r, "cannot save container - empty path", GS_STATIC);
    return 1;
  }
  std::string path = searchPath[0] + "/" + type->name;
  if (path.size() >= kMaxPath) {
    GS_SetResult(r, "path name too long", GS_STATIC);
    return 1;
  }
  std::error_code ec;
  // A type name may contain "/", so folders below the search directory may be needed. The error
  // code is not examined: if the folder cannot be made, opening the file fails and reports it.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::vector<Cntr_FieldDecl> fields(type->nfields);
  for (int i = 0; i < type->nfields; ++i) {
    const Cntr_Field &f = type->fields[i];
    fields[i] = {f.type, f.offset, f.w2, f.w3, f.w4, f.subName};
  }
  size_t len = 0;
  unsigned char *bytes = Cntr_DefinitionBytes(machine.c_str(), type->name, header ? header : "", DateText().c_str(),
                                              type->size, type->nfields, fields.data(), &len);
  Z_File *f = Z_fopen(path.c_str(), "wb");
  if (!f) {
    XFREE(bytes);
    GS_SpfResult(r, "could not open \"%s\": %s", path.c_str(), ErrnoText().c_str());
    return 1;
  }
  // The flush belongs to the test because buffered bytes can still fail to reach the file after
  // Z_fwrite has accepted them. The error text is saved before closing, which may change errno.
  bool ok = Z_fwrite(bytes, 1, len, f) == len && Z_fflush(f) == 0;
  std::string err = ok ? "" : ErrnoText();
  Z_fclose(f);
  XFREE(bytes);
  if (!ok) {
    GS_SpfResult(r, "write to \"%s\" failed: %s", path.c_str(), err.c_str());
    return 1;
  }
  return 0;
}

unsigned char *Cntr_DefinitionBytes(const char *machineName, const char *name, const char *header, const char *date,
                                    int32_t size, int32_t nfields, const Cntr_FieldDecl *fields, size_t *length) {
  // The layout must match LoadDefinition step by step: two text lines, size, count, then five
  // words per field, plus length and name for sub-records. Two plain fields take 8 + 2 * 20 = 48
  // bytes after the text.
  std::string s = std::string(machineName) + " container definition for " + name + " (" + header + ")\n";
  s += "0000 created on " + std::string(date) + "\n";
  PutLE(s, static_cast<uint32_t>(size));
  PutLE(s, static_cast<uint32_t>(nfields));
  for (int i = 0; i < nfields; ++i) {
    const Cntr_FieldDecl &f = fields[i];
    bool sub = f.type == CNTR_STRUCT || f.type == CNTR_STRUCTP;
    PutLE(s, static_cast<uint32_t>(f.type));
    PutLE(s, static_cast<uint32_t>(f.offset));
    PutLE(s, sub ? 0 : static_cast<uint32_t>(f.w2));
    PutLE(s, static_cast<uint32_t>(f.w3));
    PutLE(s, static_cast<uint32_t>(f.w4));
    if (sub) {
      const char *n = f.subName ? f.subName : "";
      PutLE(s, static_cast<uint32_t>(strlen(n)));
      s += n;
    }
  }
  unsigned char *out = static_cast<unsigned char *>(XMALLOC(s.size()));
  memcpy(out, s.data(), s.size());
  *length = s.size();
  return out;
}

int Cntr_FindDecl(GS_Result *r, const Cntr_Decl *d, Cntr **type) {
  Cntr *t = nullptr;
  if (Cntr_Find(r, d->name, &t)) return 1;
  bool same = t->size == d->size && t->nfields == d->nfields;
  for (int i = 0; same && i < d->nfields; ++i) {
    const Cntr_Field &f = t->fields[i];
    const Cntr_FieldDecl &g = d->fields[i];
    bool sub = g.type == CNTR_STRUCT || g.type == CNTR_STRUCTP;
    // The loop stops at the first difference. W2 is left out for sub-record fields because the
    // file form holds 0 there whatever the declaration says.
    same = f.type == g.type && f.offset == g.offset && (sub || f.w2 == g.w2) && f.w3 == g.w3 && f.w4 == g.w4 &&
           (!sub || (f.subName && g.subName && strcmp(f.subName, g.subName) == 0));
  }
  if (!same) {
    GS_ResetResult(r);
    GS_SpfResult(r, "container \"%s\" does not match this program's record (%d bytes, %d fields; expected %d, %d)",
                 d->name, t->size, t->nfields, d->size, d->nfields);
    return 1;
  }
  // The flags are not part of the definition file, so they reach the type only through this call.
  // They are added to the shared cached type and so apply to everyone who finds it.
  t->flags |= d->flags;
  *type = t;
  return 0;
}

// Only the pointer is kept, so the declaration must live as long as the list is used; the static
// objects in the packages do.
void Cntr_RegisterDecl(const Cntr_Decl *decl) { Decls().push_back(decl); }
int Cntr_DeclCount(void) { return static_cast<int>(Decls().size()); }
// The index is not checked and must lie between 0 and Cntr_DeclCount() - 1.
const Cntr_Decl *Cntr_DeclAt(int i) { return Decls()[i]; }

// Applies to entries made from now on, as each entry carries its own copy. The previous procedure
// is returned so that a caller can restore it.
Cntr_DestructorProc *Cntr_SetDestructor(GS_Result *, Cntr *type, Cntr_DestructorProc *proc) {
  Cntr_DestructorProc *old = type->destructor;
  type->destructor = proc;
  return old;
}

// The hook runs at the end of Cntr_NewObject and Cntr_CloneObject. Entries rebuilt by
// Cntr_Deserialize do not trigger it.
Cntr_CreateHook *Cntr_SetCreateHook(Cntr *type, Cntr_CreateHook *hook) {
  Cntr_CreateHook *old = type->createHook;
  type->createHook = hook;
  return old;
}

const char *Cntr_Name(const Cntr *type) { return type->name; }
int Cntr_Serialisable(const Cntr *type) { return Serialisable(type) ? 1 : 0; }
Cntr *Cntr_OneInt(void) { return &oneInt; }
void Cntr_SetMaxObjectSize(uint64_t bytes) { maxObject = bytes; }
uint64_t Cntr_MaxObjectSize(void) { return maxObject; }

/* ---- records and entries ---- */

void *Cntr_InitObject(GS_Result *r, Cntr *type, void *record, int mode) {
  bool mine = record == nullptr;
  if (mine) {
    size_t n = type->size > 0 ? static_cast<size_t>(type->size) : 1;
    record = XMALLOC(n);
    // Clearing first means that fields not reached by a failed initialisation hold null pointers
    // and zero counts when RecordRelease walks the record.
    memset(record, 0, n);
  }
  Flags fl(type);
  uint64_t budget = UINT64_MAX;
  Cntr_Op op = {r, type, fl.v.data(), &budget, 0};
  if (VisitInit(&op, record, mode)) {
    // Only a record allocated here is released on failure. One passed in stays with the caller,
    // possibly with some fields already initialised.
    if (mine) {
      RecordRelease(r, type, record, 0);
      XFREE(record);
    }
    return nullptr;
  }
  return record;
}

// On success the entry takes the record over, and Cntr_FreeObject later passes it to XFREE unless
// the destructor clears data. A record handed in must therefore be a heap block of that allocator.
// On failure it remains the caller's.
ObjEntry *Cntr_NewObject(GS_Result *r, Cntr *type, void *record) {
  void *rec = Cntr_InitObject(r, type, record, 1);
  if (!rec) return nullptr;
  ObjEntry *e = MakeEntry(type);
  e->data = rec;
  if (type->createHook) type->createHook(e);
  return e;
}

// The copy is made by writing the serial form and reading it back, so the block types need no copy
// operation of their own. The 32-bit length word of that form also bounds what can be cloned.
ObjEntry *Cntr_CloneObject(GS_Result *r, ObjEntry *entry) {
  if (RefuseNoSerial(r, entry->type)) return nullptr;
  uint64_t size = 0;
  if (Cntr_SerialSize(r, entry, &size)) return nullptr;
  unsigned char *buf = static_cast<unsigned char *>(XMALLOC(size));
  size_t pos = 0;
  ObjEntry *copy = nullptr;
  if (Cntr_Serialize(r, entry, buf, &pos) == 0) {
    // Copies are limited by memory only, not by the cap for outside data.
    uint64_t saved = maxObject;
    maxObject = UINT64_MAX;
    size_t at = 0;
    copy = Cntr_Deserialize(r, nullptr, buf, &at, pos);
    maxObject = saved;
  }
  XFREE(buf);
  if (!copy) return nullptr;
  // Deserialising gave the copy the type's defaults, so the entry's own values are put in
  // afterwards. The user word is copied as a bare pointer, which both entries then share. The hook
  // runs last and sees the finished entry.
  copy->user = entry->user;
  copy->destructor = entry->destructor;
  if (copy->type->createHook) copy->type->createHook(copy);
  return copy;
}

int Cntr_FreeRecord(GS_Result *r, Cntr *type, void *record) {
  if (!record) return 0;
  int rc = RecordRelease(r, type, record, 0);
  XFREE(record);
  return rc;
}

int Cntr_FreeObject(GS_Result *r, ObjEntry *entry) {
  // The destructor runs while the record is still whole. If it keeps or frees the record it must
  // clear entry->data, otherwise the record is released a second time below. The entry itself is
  // freed even when releasing a field fails.
  if (entry->destructor) entry->destructor(entry);
  int rc = 0;
  if (entry->data) rc = Cntr_FreeRecord(r, entry->type, entry->data);
  entry->data = nullptr;
  XFREE(entry);
  return rc;
}

int Cntr_SerialSize(GS_Result *r, ObjEntry *entry, uint64_t *size) {
  uint64_t fields = 0;
  if (RecordSize(r, entry->type, entry->data, &fields, 0)) return 1;
  *size = fields + strlen(entry->type->name) + 6;
  return 0;
}

int Cntr_Serialize(GS_Result *r, ObjEntry *entry, unsigned char *buffer, size_t *position) {
  if (RefuseNoSerial(r, entry->type)) return 1;
  uint64_t size = 0;
  if (Cntr_SerialSize(r, entry, &size)) return 1;
  // The length word does not count itself, so the 29-byte form above stores 25. What must fit into
  // 32 bits is the size without those 4 bytes.
  if (size - 4 > 0xFFFFFFFFu) {
    GS_SpfResult(r, "object of container \"%s\" is too large to serialise", entry->type->name);
    return 1;
  }
  size_t start = *position;
  Cntr_PutU32(buffer + *position, static_cast<uint32_t>(size - 4));
  *position += 4;
  size_t nl = strlen(entry->type->name);
  memcpy(buffer + *position, entry->type->name, nl);
  *position += nl;
  buffer[(*position)++] = '\0';
  buffer[(*position)++] = '\n';
  if (RecordWrite(r, entry->type, entry->data, buffer, position, 0)) return 1;
  // The buffer was sized from the size operations, so the write operations must produce exactly
  // that many bytes. A mismatch means a block type disagrees with itself, and the panic stops such
  // a form from being used.
  if (*position - start != size) DBPanic("serial size mismatch for %s", nullptr, 0, entry->type->name);
  return 0;
}

ObjEntry *Cntr_DeserializeBody(GS_Result *r, ObjEntry *entry, const unsigned char *body, size_t length) {
  const void *nul = memchr(body, '\0', length);
  size_t nl = nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - body) : length;
  // The body must begin with the type name, a NUL and a newline. For "raw" that is 5 bytes, and
  // the fields start at position 5. The search for the NUL is bounded by length, so the name can
  // then be used in place as a C string.
  if (!nul || nl + 1 >= length || body[nl + 1] != '\n') {
    GS_SetResult(r, "corrupt object: no container name line", GS_STATIC);
    return nullptr;
  }
  const char *name = reinterpret_cast<const char *>(body);
  Cntr *t = nullptr;
  if (Cntr_Find(r, name, &t)) return nullptr;
  if (RefuseNoSerial(r, t)) return nullptr;
  size_t pos = nl + 2;
  size_t recSize = t->size > 0 ? static_cast<size_t>(t->size) : 1;
  uint64_t budget = maxObject;
  if (recSize > budget) {
    GS_SpfResult(r, "object of container \"%s\" needs more than %llu bytes", t->name,
                 static_cast<unsigned long long>(maxObject));
    return nullptr;
  }
  // The record itself is paid for first; blocks allocated for its pointer fields draw on what
  // remains. With a cap of 1000 and a record of 40 bytes, 960 are left.
  budget -= recSize;
  void *rec = XMALLOC(recSize);
  memset(rec, 0, recSize);
  if (RecordRead(r, t, rec, body, &pos, length, &budget, 0)) {
    Cntr_FreeRecord(r, t, rec);
    return nullptr;
  }
  // The fields must end exactly where the length word says. The record is released before the
  // message is set, so that nothing from the release replaces it.
  if (pos != length) {
    Cntr_FreeRecord(r, t, rec);
    GS_SpfResult(r, "corrupt object of container \"%s\": length word says %zu bytes, fields take %zu", t->name,
                 length, pos);
    return nullptr;
  }
  // A given entry is changed only now, after all checks have passed, so a failed read leaves it as
  // it was. Its old data pointer is overwritten and not released, so the caller must deal with the
  // old record.
  ObjEntry *e = entry ? entry : MakeEntry(t);
  e->data = rec;
  e->type = t;
  e->user = t->user;
  e->destructor = t->destructor;
  return e;
}

ObjEntry *Cntr_Deserialize(GS_Result *r, ObjEntry *entry, const unsigned char *buffer, size_t *position,
                           size_t end) {
  // The first test protects the subtraction: with unsigned values, end - *position would wrap to a
  // huge number if the position lay past the end.
  if (*position > end || end - *position < 4) {
    GS_SetResult(r, "corrupt object: truncated length word", GS_STATIC);
    return nullptr;
  }
  uint64_t n = Cntr_GetU32(buffer + *position);
  // The length is compared with the bytes left, without adding it to the position. For a 29-byte
  // buffer read from 0, the word may be at most 29 - 0 - 4 = 25.
  if (n > end - *position - 4) {
    GS_SpfResult(r, "corrupt object: length word says %llu bytes, %zu left", static_cast<unsigned long long>(n),
                 end - *position - 4);
    return nullptr;
  }
  if (n > maxObject) {
    GS_SpfResult(r, "object of %llu bytes exceeds the limit of %llu bytes", static_cast<unsigned long long>(n),
                 static_cast<unsigned long long>(maxObject));
    return nullptr;
  }
  ObjEntry *e = Cntr_DeserializeBody(r, entry, buffer + *position + 4, static_cast<size_t>(n));
  // The position moves past the length word and body only on success, so after a failure it still
  // points at the start of the form.
  if (e) *position += 4 + static_cast<size_t>(n);
  return e;
}

}  // extern "C"
