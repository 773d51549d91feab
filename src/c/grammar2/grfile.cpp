// The binary graph file read field by field at its 32-bit layout's offsets, never cast onto our
// records; every count is checked against the bytes left before anything is allocated for it.
#include "grfile.h"

#include <string.h>

#include "grgraph.h"
#include "nn.h"
#include "xmalloc.h"

namespace {

// Reads a descriptor of names and then a run of graphs from a byte buffer into newly allocated
// records. Reader is a cursor that borrows the buffer and does no checks while reading, so callers
// must ask Have for a whole block before they take fields from it. ReadNames has to come first, as
// the graphs follow it directly, and Gr_ReadGraphFile then calls ReadGraph until it returns null.
// The finished records belong to the GrFile and are released by Gr_FreeGraphFile.
struct Reader {
  const uint8_t *p;
  size_t left;
  // Takes 64 bits so that callers can multiply 32-bit counts by a record size without wrapping
  // before the comparison.
  bool Have(uint64_t n) const { return n <= left; }
  void Skip(size_t n) { p += n, left -= n; }
  uint16_t U16() {
    uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
    Skip(2);
    return v;
  }
  uint32_t U32() {
    uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
                 (static_cast<uint32_t>(p[3]) << 24);
    Skip(4);
    return v;
  }
  float F32() {
    uint32_t v = U32();
    float f;
    memcpy(&f, &v, 4);
    return f;
  }
  // Copies the bytes as they are, adding no terminator.
  char *Chars(uint64_t n) {
    if (n == 0) return nullptr;
    auto *a = static_cast<char *>(XMALLOC(n));
    memcpy(a, p, n);
    Skip(n);
    return a;
  }
  // n elements of the reader's kind into a new block (null for none).
  template <typename T, typename F>
  T *Array(uint64_t n, F read) {
    if (n == 0) return nullptr;
    auto *a = static_cast<T *>(XMALLOC(n * sizeof(T)));
    for (uint64_t i = 0; i < n; ++i) a[i] = static_cast<T>(read());
    return a;
  }
};

// The 48-byte header gives the counts; the tables follow in a fixed order, with the neighbour
// lists of the phones last. On false, d may be partly filled and the caller releases it.
bool ReadNames(Reader &r, NnDescript2 *d) {
  if (!r.Have(48)) return false;
  d->nphones = r.U16();
  d->nmaps = r.U16();
  r.Skip(8);
  d->phonePoolLength = r.U32();
  r.Skip(4);
  d->spared = r.U16();
  d->nunits = r.U16();
  r.Skip(4);
  d->unitPoolLength = r.U32();
  r.Skip(4);
  d->ncopies = r.U16();
  r.Skip(2 + 4);
  d->firstCopy = r.U16();
  d->nextras = r.U16();
  if (!r.Have(uint64_t(d->nphones) * 24 + uint64_t(d->nmaps) * 12)) return false;
  d->phones = static_cast<NnPhone *>(XMALLOC((d->nphones ? d->nphones : 1) * sizeof(NnPhone)));
  // The left and right pointers must be null until their lists are read, since a return before
  // that leaves them untouched.
  memset(d->phones, 0, (d->nphones ? d->nphones : 1) * sizeof(NnPhone));
  for (uint32_t i = 0; i < d->nphones; ++i) {
    NnPhone &ph = d->phones[i];
    ph.nleft = r.U16(), ph.nright = r.U16(), ph.unit = r.U16(), ph.value = r.U16();
    ph.mindur = r.U16(), ph.maxdur = r.U16(), ph.name = r.U32();
    r.Skip(8);
  }
  if (d->nmaps) d->maps = static_cast<NnMap *>(XMALLOC(d->nmaps * sizeof(NnMap)));
  for (uint32_t j = 0; j < d->nmaps; ++j) {
    d->maps[j].name = r.U32();
    d->maps[j].target = r.U16(), d->maps[j].mindur = r.U16(), d->maps[j].maxdur = r.U16();
    r.Skip(2);
  }
  if (!r.Have(d->phonePoolLength)) return false;
  d->phonePool = r.Chars(d->phonePoolLength);
  if (!r.Have(uint64_t(d->nunits) * 4)) return false;
  d->unitNames = r.Array<uint32_t>(d->nunits, [&] { return r.U32(); });
  if (!r.Have(d->unitPoolLength)) return false;
  d->unitPool = r.Chars(d->unitPoolLength);
  if (!r.Have(uint64_t(d->ncopies) * 2)) return false;
  d->copies = r.Array<uint16_t>(d->ncopies, [&] { return r.U16(); });
  for (uint32_t i = 0; i < d->nphones; ++i) {
    NnPhone &ph = d->phones[i];
    if (!r.Have((uint64_t(ph.nleft) + ph.nright) * 2)) {
      ph.nleft = ph.nright = 0;  // nothing allocated for them yet
      for (uint32_t k = i + 1; k < d->nphones; ++k) d->phones[k].nleft = d->phones[k].nright = 0;
      return false;
    }
    ph.left = r.Array<uint16_t>(ph.nleft, [&] { return r.U16(); });
    ph.right = r.Array<uint16_t>(ph.nright, [&] { return r.U16(); });
  }
  return true;
}

// One graph, or null when the file ends inside it.
GrGraph *ReadGraph(Reader &r, std::string *name) {
  if (!r.Have(4)) return nullptr;
  const uint32_t L = r.U32();
  // The length includes the terminating zero, so "main" has L = 5 and yields 4 characters. Have is
  // tested first and L == 0 second, which keeps r.p[L - 1] inside the buffer. The extra 20 bytes
  // are the fixed fields after the name.
  if (!r.Have(uint64_t(L) + 20) || L == 0 || r.p[L - 1] != 0) return nullptr;
  name->assign(reinterpret_cast<const char *>(r.p), L - 1);
  r.Skip(L);
  auto *g = static_cast<GrGraph *>(XMALLOC(sizeof(GrGraph)));
  memset(g, 0, sizeof *g);
  g->nnodes = r.U32();
  g->name = static_cast<int32_t>(r.U32());
  r.Skip(4);
  g->poolLength = r.U32();
  r.Skip(4);
  const uint32_t n = g->nnodes;
  // A node takes 40 bytes in the file. The count is reset before Gr_Free because no node array
  // exists yet.
  if (!r.Have(uint64_t(n) * 40)) return g->nnodes = 0, Gr_Free(g), nullptr;
  if (n) {
    g->nodes = static_cast<GrNode *>(XMALLOC(n * sizeof(GrNode)));
    memset(g->nodes, 0, n * sizeof(GrNode));
  }
  for (uint32_t i = 0; i < n; ++i) {
    GrNode &x = g->nodes[i];
    x.label = r.U32(), x.mindur = r.F32(), x.maxdur = r.F32(), x.score = r.F32();
    x.flags = r.U16();
    r.Skip(2);
    x.extra = r.U32(), x.nsucc = r.U32(), x.npred = r.U32();
    r.Skip(8);
  }
  if (!r.Have(g->poolLength)) {
    // The nodes already carry their arc counts but no lists, so the counts are cleared before
    // Gr_Free sees them.
    for (uint32_t i = 0; i < n; ++i) g->nodes[i].nsucc = g->nodes[i].npred = 0;
    return Gr_Free(g), nullptr;
  }
  g->pool = r.Chars(g->poolLength);
  for (uint32_t i = 0; i < n; ++i) {
    GrNode &x = g->nodes[i];
    if (!r.Have((uint64_t(x.nsucc) + x.npred) * 4)) {
      // Nodes before i keep their counts, as their lists exist and have to be released.
      for (uint32_t k = i; k < n; ++k) g->nodes[k].nsucc = g->nodes[k].npred = 0;
      return Gr_Free(g), nullptr;
    }
    x.succ = r.Array<int32_t>(x.nsucc, [&] { return static_cast<int32_t>(r.U32()); });
    x.pred = r.Array<int32_t>(x.npred, [&] { return static_cast<int32_t>(r.U32()); });
  }
  return g;
}

}  // namespace

// Fails just when the names cannot be read, leaving out empty and why set. A null from ReadGraph
// ends the loop without an error, so the result holds the graphs read up to that point.
bool Gr_ReadGraphFile(const uint8_t *data, size_t size, GrFile *out, std::string *why) {
  *out = GrFile();
  Reader r{data, size};
  auto *d = static_cast<NnDescript2 *>(XMALLOC(sizeof(NnDescript2)));
  memset(d, 0, sizeof *d);
  if (!ReadNames(r, d)) {
    NnDescript2_Free(d);
    *why = "unexpected end of file";
    return false;
  }
  out->names = d;
  for (;;) {
    std::string name;
    GrGraph *g = ReadGraph(r, &name);
    if (!g) break;
    out->graphs.emplace_back(name, g);
  }
  return true;
}

// Releases the contents but not the GrFile itself, which is reset so that it keeps no stale
// pointers.
void Gr_FreeGraphFile(GrFile *f) {
  NnDescript2_Free(f->names);
  for (auto &[name, g] : f->graphs) Gr_Free(g);
  *f = GrFile();
}
