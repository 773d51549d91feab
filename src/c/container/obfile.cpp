// Object files: the slot chain, gaps reused best-fit, the end-of-data record.
#include <tcl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cntr.h"
#include "obfile.h"
#include "obfile_record.h"
#include "xmalloc.h"

namespace {

// Opening a file walks its slot chain once and builds tables of fields and gaps in memory; field
// lookups then use those tables. A slot is a name line (name, zero byte, newline), the 32-bit
// offset of the next slot and, for a field, the length word and body of the object. Writing,
// deleting and merging change the file first and the tables after, so that a failed write does not
// leave the tables claiming it happened. The tables and eod must keep mirroring the chain, since
// the place of the next write is chosen from them alone.
constexpr int kLine = 2047;
// Next-slot offsets are stored in 32 bits, so no slot may end beyond this.
constexpr int64_t kMaxOffset = 0xFFFFFFFFll;
// An empty name line and a next offset of 0. A gap has the same empty name but a nonzero next
// offset, which is how the walks tell them apart.
const unsigned char kEod[6] = {0x00, 0x0A, 0x00, 0x00, 0x00, 0x00};

std::string ErrnoText() { return strerror(errno); }

// Small buffers while walking the chain (every seek drops what is buffered),
// large ones while a big object goes through.
class BigTransfer {
 public:
  // Below 64 KiB chan_ stays null, and neither the constructor nor the destructor touches the
  // buffer size.
  BigTransfer(ObFile *f, uint64_t bytes) : chan_(bytes >= kBig ? Z_Channel(f->file) : nullptr) {
    if (chan_) Tcl_SetChannelOption(nullptr, chan_, "-buffersize", "1048576");
  }
  ~BigTransfer() {
    if (chan_) Tcl_SetChannelOption(nullptr, chan_, "-buffersize", "4096");
  }

 private:
  static constexpr uint64_t kBig = 1 << 16;
  Tcl_Channel chan_;
};

ObSlot *FindField(ObFile *f, const char *name) {
  H_HashEntry *e = H_FindHashEntry(&f->fields, name);
  return e ? static_cast<ObSlot *>(H_GetHashValue(e)) : nullptr;
}

// Both maps point to the same ObGap, so a gap has to enter and leave them together.
void AddGap(ObFile *f, int64_t offset, int64_t end) {
  ObGap *g = new ObGap{offset, end};
  f->gapsBySize.emplace(end - offset, g);
  f->gapsByOffset[offset] = g;
}

// Several gaps can share a size, so the right one is found by its pointer. The key is worked out
// from offset and end, so this must run before either of them changes.
void EraseFromSize(ObFile *f, ObGap *g) {
  auto range = f->gapsBySize.equal_range(g->end - g->offset);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == g) {
      f->gapsBySize.erase(it);
      return;
    }
  }
}

// Frees g: callers copy what they still need first, as Merge does with the end or offset of the
// gap.
void RemoveGap(ObFile *f, ObGap *g) {
  EraseFromSize(f, g);
  f->gapsByOffset.erase(g->offset);
  delete g;
}

// Gaps are deleted through one map only, since the other holds the same pointers.
void FreeAll(ObFile *f) {
  for (auto &kv : f->gapsByOffset) delete kv.second;
  H_HashSearch s;
  for (H_HashEntry *e = H_FirstHashEntry(&f->fields, &s); e; e = H_NextHashEntry(&s))
    delete static_cast<ObSlot *>(H_GetHashValue(e));
  H_DeleteHashTable(&f->fields);
  if (f->file) Z_fclose(f->file);
  delete f;
}

// A short read gives false without a message, whatever its cause; the caller words the error.
bool ReadU32(Z_File *z, uint32_t *v) {
  unsigned char b[4];
  if (Z_fread(b, 1, 4, z) != 4) return false;
  *v = Cntr_GetU32(b);
  return true;
}

bool Seek(GS_Result *r, ObFile *f, int64_t at) {
  if (Z_fseek(f->file, at, SEEK_SET) == 0) return true;
  GS_SpfResult(r, "seek to %lld failed for %s: %s", static_cast<long long>(at), f->path.c_str(), ErrnoText().c_str());
  return false;
}

// Reads a name line; false at the end of the file (no error) or with the message.
bool ReadName(GS_Result *r, ObFile *f, int64_t at, std::string *name, bool *end) {
  // Reading starts wherever the stream stands; the offset passed in serves only the message, so
  // callers must have positioned the file already.
  char line[kLine];
  *end = false;
  // Cleared so that an ERANGE found below comes from this read and not from an earlier call.
  errno = 0;
  if (Z_fgets(f->file, line, sizeof line)) {
    *name = line;
    return true;
  }
  if (errno == ERANGE && !Z_feof(f->file) && !Z_ferror(f->file)) {
    GS_SpfResult(r, "corrupt object file \"%s\": the name line at %lld is too long", f->path.c_str(),
                 static_cast<long long>(at));
    return false;
  }
  if (Z_feof(f->file)) {
    *end = true;
    return false;
  }
  GS_SpfResult(r, "error reading from %s: %s", f->path.c_str(), ErrnoText().c_str());
  return false;
}

// An end of file at the start of a slot closes the walk just as the end-of-data record does, so a
// newly created, empty file is accepted with eod 0. On failure the tables may be partly filled,
// and ObFile_Open frees them.
bool Scan(GS_Result *r, ObFile *f) {
  int64_t a = 0;
  for (;;) {
    a = Z_ftell(f->file);
    if (a < 0) {
      GS_SpfResult(r, "could not read offset: %s", ErrnoText().c_str());
      return false;
    }
    std::string name;
    bool end = false;
    if (!ReadName(r, f, a, &name, &end)) {
      if (end) break;
      return false;
    }
    uint32_t next = 0;
    if (!ReadU32(f->file, &next)) {
      GS_SpfResult(r, "gap - cannot read next offset in %s", f->path.c_str());
      return false;
    }
    if (name.empty() && next == 0) break;
    // The data begins at the slot offset plus the name length plus 6. For a field "a" at offset 0
    // that is 7, and as the length word takes 4 more bytes, its next offset must be at least 11.
    int64_t data = Z_ftell(f->file);
    if (data < 0) {
      GS_SpfResult(r, "cannot read object offset: %s", ErrnoText().c_str());
      return false;
    }
    // A chain that does not move forward past its own slot would loop.
    if (int64_t(next) < data + (name.empty() ? 0 : 4) || int64_t(next) <= a) {
      GS_SpfResult(r, "corrupt object file \"%s\": the slot at %lld points to %u", f->path.c_str(),
                   static_cast<long long>(a), next);
      return false;
    }
    if (!name.empty()) {
      int fresh = 0;
      H_HashEntry *e = H_CreateHashEntry(&f->fields, name.c_str(), &fresh);
      if (!fresh) {
        GS_SpfResult(r, "duplicate field \"%s\" in %s", name.c_str(), f->path.c_str());
        return false;
      }
      H_SetHashValue(e, new ObSlot{a, data, int64_t(next)});
    } else {
      AddGap(f, a, next);
    }
    if (!Seek(r, f, next)) return false;
  }
  // The walk may have ended by running into the end of the file, so that state is cleared before
  // the file is used again.
  Z_clearerr(f->file);
  if (!Seek(r, f, 0)) return false;
  // a is where the walk stopped: the next appended slot goes there, over the end-of-data record if
  // there is one.
  f->eod = a;
  return true;
}

// The format must hold exactly two %s, for the path and the error text. The flush is part of the
// write, so its failure is reported before the caller updates its tables.
bool WriteAt(GS_Result *r, ObFile *f, int64_t at, const void *bytes, size_t n, const char *format) {
  if (!Seek(r, f, at)) return false;
  if (Z_fwrite(bytes, 1, n, f->file) != n || Z_fflush(f->file) != 0) {
    GS_SpfResult(r, format, f->path.c_str(), ErrnoText().c_str());
    Z_clearerr(f->file);
    return false;
  }
  return true;
}

// Goes through the gaps in file order. When one ends where the next begins, the left one takes
// over the right one and the iterator stays put, so a run of three collapses in one pass: 20-50,
// 50-90 and 90-95 become 20-90, then 20-95. A last gap that reaches eod is given back to the free
// end of the file.
bool Merge(GS_Result *r, ObFile *f) {
  if (f->gapsByOffset.empty()) return true;
  auto it = f->gapsByOffset.begin();
  while (it != f->gapsByOffset.end()) {
    auto nx = std::next(it);
    if (nx == f->gapsByOffset.end()) break;
    ObGap *g = it->second, *h = nx->second;
    if (g->end != h->offset) {
      it = nx;
      continue;
    }
    unsigned char b[4];
    Cntr_PutU32(b, static_cast<uint32_t>(h->end));
    // The next offset of a gap lies 2 bytes in, after the zero byte and the newline.
    if (!WriteAt(r, f, g->offset + 2, b, 4, "coalesce gaps - cannot write to %s: %s")) return false;
    int64_t end = h->end;
    RemoveGap(f, h);
    // The size key depends on end, so g leaves the size map before end changes and goes back under
    // its new size. Its key in the offset map stays the same.
    EraseFromSize(f, g);
    g->end = end;
    f->gapsBySize.emplace(g->end - g->offset, g);
  }
  // There is still a gap here, because merging removes the right one of a pair and keeps the left.
  ObGap *last = f->gapsByOffset.rbegin()->second;
  if (last->end == f->eod) {
    int64_t at = last->offset;
    // The file is not shortened: bytes behind the new record stay, but the walks stop at the
    // record.
    if (!WriteAt(r, f, at, kEod, sizeof kEod, "could not write eod to \"%s\": %s")) return false;
    RemoveGap(f, last);
    f->eod = at;
  }
  if (Z_fflush(f->file) != 0) {
    GS_SpfResult(r, "could not write to \"%s\": %s", f->path.c_str(), ErrnoText().c_str());
    return false;
  }
  return true;
}

// The top length of 2043 leaves room in a kLine buffer for the zero byte, the newline and the
// string's terminator. Control characters are refused, as a newline inside a name would end its
// line early.
bool ValidFieldName(const char *name) {
  size_t n = 0;
  for (const char *p = name; *p; ++p, ++n)
    if (*p < 0x20 || *p > 0x7E) return false;
  return n > 0 && n < kLine - 3;
}

// Reads the stored length word of a field and checks it against its slot.
bool StoredLength(GS_Result *r, ObFile *f, const ObSlot *s, uint32_t *n) {
  if (!Seek(r, f, s->data)) return false;
  if (!ReadU32(f->file, n)) {
    GS_SpfResult(r, "cannot read object length in %s", f->path.c_str());
    Z_clearerr(f->file);
    return false;
  }
  // The slot must hold the 4-byte length word and n bytes after it. It may be longer than that,
  // because an object placed in a gap takes the whole gap.
  if (int64_t(*n) + 4 > s->next - s->data) {
    GS_SpfResult(r, "corrupt object file \"%s\": the object at %lld is longer than its slot", f->path.c_str(),
                 static_cast<long long>(s->slot));
    return false;
  }
  // The stream now stands just behind the length word, where ObFile_Read and ObFile_Info go on
  // reading.
  return true;
}

}  // namespace

extern "C" {

ObFile *ObFile_Open(GS_Result *r, const char *path, int mode) {
  Z_File *z = nullptr;
  if (mode == 1) {
    z = Z_fopen(path, "rb+");
    // Only a file that is not there is created: one that exists but cannot
    // be opened is never truncated.
    if (!z && errno == ENOENT) z = Z_fopen(path, "wb+");
  } else {
    z = Z_fopen(path, "rb");
  }
  if (!z) {
    GS_SpfResult(r, "could not open %s: %s", path, ErrnoText().c_str());
    return nullptr;
  }
  ObFile *f = new ObFile;
  f->file = z;
  f->path = path;
  H_InitHashTable(&f->fields, H_STRING_KEYS);
  f->mode = mode == 1 ? 1 : 0;
  f->eod = 0;
  if (!Scan(r, f)) {
    FreeAll(f);
    return nullptr;
  }
  return f;
}

// The record is freed even if the last merge fails, so f must not be used again whatever the
// result.
int ObFile_Close(GS_Result *r, ObFile *f) {
  int rc = 0;
  if (f->mode == 1 && !Merge(r, f)) rc = 1;
  FreeAll(f);
  return rc;
}

const char *ObFile_Path(const ObFile *f) { return f->path.c_str(); }
int ObFile_Writable(const ObFile *f) { return f->mode == 1; }

// Puts the whole slot together in memory and writes it in one go, into a gap or at eod. Until that
// write has succeeded, an earlier field of the same name is untouched.
int ObFile_Write(GS_Result *r, ObFile *f, const char *field, ObjEntry *entry) {
  if (f->mode != 1) {
    GS_SpfResult(r, "\"%s\" was not opened for writing", f->path.c_str());
    return 1;
  }
  if (!ValidFieldName(field)) {
    GS_SpfResult(r, "bad field name \"%.200s\": must be printable ASCII, 1 to 2043 characters", field);
    return 1;
  }
  uint64_t size = 0;
  if (Cntr_SerialSize(r, entry, &size)) return 1;
  // Merging first lets neighbouring gaps that are too small on their own serve together, and may
  // move eod back.
  if (!Merge(r, f)) return 1;
  size_t nl = strlen(field);
  // The 6 is the zero byte, the newline and the next offset; size already includes the length
  // word. A one-letter name with a serial form of 14 bytes takes 1 + 6 + 14 = 21.
  uint64_t slotLen = nl + 6 + size;
  // lower_bound gives the smallest gap that is large enough, and among equal sizes the one that
  // came first.
  auto fit = f->gapsBySize.lower_bound(static_cast<int64_t>(slotLen));
  ObGap *gap = fit == f->gapsBySize.end() ? nullptr : fit->second;
  int64_t at = gap ? gap->offset : f->eod;
  // A gap is used up whole: an object of 21 bytes in a gap of 30 keeps the gap's end as its next
  // offset, so the chain stays linked and 9 bytes lie idle inside the slot.
  int64_t next = gap ? gap->end : f->eod + static_cast<int64_t>(slotLen);
  if (next > kMaxOffset) {
    GS_SpfResult(r, "could not write to \"%s\": %s", f->path.c_str(), "the file would grow beyond 4 GB");
    return 1;
  }
  size_t total = static_cast<size_t>(slotLen) + (gap ? 0 : sizeof kEod);
  unsigned char *buf = static_cast<unsigned char *>(XMALLOC(total));
  memcpy(buf, field, nl);
  buf[nl] = '\0';
  buf[nl + 1] = '\n';
  Cntr_PutU32(buf + nl + 2, static_cast<uint32_t>(next));
  size_t pos = nl + 6;
  // Cntr_Serialize moves pos to the end of the object, which is where the end-of-data record is
  // copied when appending.
  if (Cntr_Serialize(r, entry, buf, &pos)) {
    XFREE(buf);
    return 1;
  }
  if (!gap) memcpy(buf + pos, kEod, sizeof kEod);
  bool ok = false;
  {
    BigTransfer big(f, total);
    ok = WriteAt(r, f, at, buf, total, "could not write to \"%s\": %s");
  }
  XFREE(buf);
  if (!ok) return 1;
  if (gap) {
    RemoveGap(f, gap);
  } else {
    f->eod = next;
  }
  // The old slot becomes a gap only now that the new one is written.
  ObSlot *old = FindField(f, field);
  // ObFile_Delete frees the ObSlot and its hash entry, so afterwards old serves only as a flag and
  // the create below makes a new entry.
  if (old) {
    if (ObFile_Delete(r, f, field)) return 1;
  }
  int fresh = 0;
  H_HashEntry *e = H_CreateHashEntry(&f->fields, field, &fresh);
  H_SetHashValue(e, new ObSlot{at, at + static_cast<int64_t>(nl) + 6, next});
  if (old && !Merge(r, f)) return 1;
  return 0;
}

// A name that is not in the table succeeds before the mode is looked at, so this returns 0 for it
// even on a read-only file.
int ObFile_Delete(GS_Result *r, ObFile *f, const char *field) {
  H_HashEntry *e = H_FindHashEntry(&f->fields, field);
  if (!e) return 0;
  if (f->mode != 1) {
    GS_SpfResult(r, "\"%s\" was not opened for writing", f->path.c_str());
    return 1;
  }
  ObSlot *s = static_cast<ObSlot *>(H_GetHashValue(e));
  if (!Seek(r, f, s->slot)) return 1;
  std::string name;
  bool end = false;
  if (!ReadName(r, f, s->slot, &name, &end)) {
    if (end) GS_SpfResult(r, "unexpected eof in %s", f->path.c_str());
    Z_clearerr(f->file);
    return 1;
  }
  uint32_t next = 0;
  if (!ReadU32(f->file, &next)) {
    GS_SpfResult(r, "cannot read next offset in %s", f->path.c_str());
    Z_clearerr(f->file);
    return 1;
  }
  // Only the first 6 bytes of the slot change; the object's bytes stay behind them. The next
  // offset had to be read beforehand, because the gap's shorter header places it where the name
  // line was.
  unsigned char b[6] = {0x00, 0x0A};
  Cntr_PutU32(b + 2, next);
  if (!WriteAt(r, f, s->slot, b, sizeof b, "cannot write to %s: %s")) return 1;
  AddGap(f, s->slot, next);
  delete s;
  H_DeleteHashEntry(e);
  return 0;
}

int ObFile_DeleteMerge(GS_Result *r, ObFile *f, const char *field) {
  if (ObFile_Delete(r, f, field)) return 1;
  return Merge(r, f) ? 0 : 1;
}

ObjEntry *ObFile_Read(GS_Result *r, ObFile *f, const char *field) {
  ObSlot *s = FindField(f, field);
  if (!s) {
    GS_SpfResult(r, "field \"%s\" doesn't exist in file \"%s\"", field, f->path.c_str());
    return nullptr;
  }
  uint32_t n = 0;
  if (!StoredLength(r, f, s, &n)) return nullptr;
  // The length comes from the file, so it is held against the limit before any memory is allocated
  // for it.
  if (n > Cntr_MaxObjectSize()) {
    GS_SpfResult(r, "object of %u bytes exceeds the limit of %llu bytes", n,
                 static_cast<unsigned long long>(Cntr_MaxObjectSize()));
    return nullptr;
  }
  unsigned char *buf = static_cast<unsigned char *>(XMALLOC(n ? n : 1));
  size_t got = 0;
  {
    BigTransfer big(f, n);
    got = Z_fread(buf, 1, n, f->file);
  }
  if (got != n) {
    if (got == 0 && Z_ferror(f->file)) {
      GS_SpfResult(r, "error reading from \"%s\": %s", f->path.c_str(), ErrnoText().c_str());
    } else {
      GS_SpfResult(r, "truncated file \"%s\", read %zu of %u bytes", f->path.c_str(), got, n);
    }
    Z_clearerr(f->file);
    XFREE(buf);
    return nullptr;
  }
  // The length word was already consumed by StoredLength, so the buffer starts at the container's
  // name line.
  ObjEntry *e = Cntr_DeserializeBody(r, nullptr, buf, n);
  XFREE(buf);
  return e;
}

int ObFile_Fields(GS_Result *r, ObFile *f) {
  std::vector<const char *> names;
  H_HashSearch s;
  for (H_HashEntry *e = H_FirstHashEntry(&f->fields, &s); e; e = H_NextHashEntry(&s))
    names.push_back(static_cast<const char *>(H_GetHashKey(&f->fields, e)));
  // Tcl_Merge quotes names that hold spaces or braces, so the list splits back into the same
  // names. The names themselves still belong to the hash table.
  char *list = Tcl_Merge(static_cast<int>(names.size()), names.data());
  GS_AppendResult(r, list, static_cast<char *>(nullptr));
  Tcl_Free(list);
  return 0;
}

int ObFile_Info(GS_Result *r, ObFile *f, const char *field) {
  ObSlot *s = FindField(f, field);
  if (!s) {
    GS_SpfResult(r, "field \"%s\" doesn't exist in file \"%s\"", field, f->path.c_str());
    return 1;
  }
  uint32_t n = 0;
  if (!StoredLength(r, f, s, &n)) return 1;
  std::string type;
  bool end = false;
  if (!ReadName(r, f, s->data + 4, &type, &end)) {
    if (end) GS_SpfResult(r, "unexpected eof in %s", f->path.c_str());
    Z_clearerr(f->file);
    return 1;
  }
  GS_SpfResult(r, "offset %lld length %lld container %s", static_cast<long long>(s->slot),
               static_cast<long long>(type.size()) + n + 6, type.c_str());
  return 0;
}

// Follows the chain in the file again rather than the tables, with the same checks as Scan, so
// gaps are listed in their place among the fields. The text is handed over only once the walk is
// complete.
int ObFile_Stat(GS_Result *r, ObFile *f) {
  std::string out;
  int64_t a = 0;
  for (int i = 0;; ++i) {
    if (!Seek(r, f, a)) return 1;
    std::string name;
    bool end = false;
    if (!ReadName(r, f, a, &name, &end)) {
      if (end) break;
      return 1;
    }
    uint32_t next = 0;
    if (!ReadU32(f->file, &next)) {
      GS_SpfResult(r, "gap - cannot read next offset at %lld in %s", static_cast<long long>(a), f->path.c_str());
      Z_clearerr(f->file);
      return 1;
    }
    if (name.empty() && next == 0) break;
    int64_t data = a + static_cast<int64_t>(name.size()) + 6;
    if (int64_t(next) < data + (name.empty() ? 0 : 4) || int64_t(next) <= a) {
      GS_SpfResult(r, "corrupt object file \"%s\": the slot at %lld points to %u", f->path.c_str(),
                   static_cast<long long>(a), next);
      return 1;
    }
    std::string type = "--- empty slot ---";
    if (!name.empty()) {
      unsigned char skip[4];
      // The container's name line follows the 4-byte length word at the start of the object.
      if (Z_fread(skip, 1, 4, f->file) != 4 || !ReadName(r, f, a, &type, &end)) {
        if (!Z_ferror(f->file)) {
          GS_ResetResult(r);
          GS_SpfResult(r, "error reading from %s: %s", f->path.c_str(), "unexpected end of file");
        }
        Z_clearerr(f->file);
        return 1;
      }
    }
    // Large enough for two name lines and the number columns; snprintf cuts off anything longer.
    char line[4200];
    snprintf(line, sizeof line, "%4d: %7lld %7lld %-20s %s", i, static_cast<long long>(a),
             static_cast<long long>(next) - a, type.c_str(), name.c_str());
    if (!out.empty()) out += '\n';
    out += line;
    a = next;
  }
  Z_clearerr(f->file);
  if (!Seek(r, f, 0)) return 1;
  GS_SetResult(r, out.c_str(), GS_VOLATILE);
  return 0;
}

}  // extern "C"
