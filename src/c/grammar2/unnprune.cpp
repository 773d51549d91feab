// Pruning a descriptor and its net to the units searches use. Searches are read by the engines'
// checked readers, so a damaged one is refused, never read past its arrays.
#include "unnprune.h"

#include <string.h>

#include <algorithm>

#include "grgraph.h"
#include "usearchf.h"
#include "usearchv.h"
#include "xmalloc.h"

namespace {

using gr::XCopy;

const char *UnitName(const NnDescript2 *d, uint32_t u) { return d->unitPool + d->unitNames[u]; }

}  // namespace

// Works in three stages: mark every unit some search can ask for, number the survivors in their
// old order, then rebuild phones, maps, names and copies with the new numbers. Everything that can
// refuse the input runs before the first XMALLOC, so a NULL return leaves no half-built descriptor
// to free. The result shares no array with `d`; names are copied into pools of its own.
NnDescript2 *Unn_UsedUnits(const NnDescript2 *d, const UnnSearches &s, std::string *why) {
  if (const char *bad = NnDescript2_Check(d)) return *why = std::string("names: ") + bad, nullptr;
  // Units stand in this order: B net outputs, C copies of net outputs, E extras. With B = 100 and
  // C = 10, a flat search's position 99 is unit 99, while position 100, its first extra, is unit
  // 110.
  const uint32_t U = d->nunits, B = d->firstCopy, C = d->ncopies, E = d->nextras, P = d->nphones;
  std::vector<bool> used(U, false);
  // Numbers at or past U are ignored, which keeps a position the descriptor does not have from
  // writing past `used`.
  auto mark = [&](uint32_t u) {
    if (u < U) used[u] = true;
  };
  // Flat searches name input positions: net outputs, then the extras (the copies left out).
  auto markPosition = [&](uint32_t p) { mark(p < B ? p : p + C); };
  // Flat searches cannot name a copy, so each copy of a marked source is kept. This looks at the
  // shared `used` set: sources marked by the byte-coded searches before it bring their copies
  // along as well.
  auto copiesOfMarked = [&] {
    for (uint32_t k = 0; k < C; ++k)
      if (used[d->copies[k]]) used[B + k] = true;
  };
  for (const UsSearchC *c : s.coded) {
    UsvNet net;
    if (const char *bad = Usv_ReadCoded(c, d, &net)) return *why = bad, nullptr;
    for (uint16_t u : net.units) mark(u);
  }
  for (const UsCSearchC *c : s.ccoded) {
    UsvNet net;
    if (const char *bad = Usv_ReadCCoded(c, d, &net)) return *why = bad, nullptr;
    for (uint16_t u : net.units) mark(u);
  }
  for (const UsSearchFC3 *c : s.flat) {
    if (const char *bad = UsearchF_CheckConstant(c)) return *why = bad, nullptr;
    for (uint32_t m = 0; m < c->nmodels; ++m) markPosition(c->models[m].unit);
    copiesOfMarked();
  }
  for (const UsSearchCFC *c : s.cflat) {
    UsvNet net;
    if (const char *bad = Usv_ReadCFlat(c, &net)) return *why = bad, nullptr;
    for (uint16_t u : net.units) markPosition(u);
    copiesOfMarked();
  }
  for (uint32_t u = 0; u < U; ++u)
    if (strcmp(UnitName(d, u), ".pau") == 0 || (u >= B + C && u < B + C + E)) used[u] = true;
  // The reverse direction: a kept copy needs its source, because the new copy table stores the
  // source's new number. It has to run after all other marking and before the numbering below.
  for (uint32_t k = 0; k < C; ++k)
    if (used[B + k]) used[d->copies[k]] = true;
  // New unit numbers in old order.
  std::vector<uint16_t> unitTo(U, NN_NO_UNIT);
  uint32_t kept = 0, keptNet = 0, keptCopies = 0, keptExtras = 0;
  // If units 0, 2 and 5 are used they become 0, 1 and 2. Keeping the order keeps the three ranges
  // (net outputs, copies, extras) contiguous, so counts alone describe them.
  for (uint32_t u = 0; u < U; ++u) {
    if (!used[u]) continue;
    unitTo[u] = static_cast<uint16_t>(kept++);
    keptNet += u < B;
    keptCopies += u >= B && u < B + C;
    keptExtras += u >= B + C && u < B + C + E;
  }
  auto to = [&](uint16_t u) { return u < U ? unitTo[u] : static_cast<uint16_t>(NN_NO_UNIT); };
  // Phones with a kept unit of their own or in their contexts; mapped phones with their phone.
  std::vector<int32_t> phoneTo(P, -1);
  uint32_t phones = 0;
  bool full = false;
  for (uint32_t p = 0; p < P; ++p) {
    const NnPhone &ph = d->phones[p];
    full |= ph.nleft > P || ph.nright > P;
    // A phone of no unit at all (a syllable mark) costs the net nothing and pronunciations name it.
    bool keep = ph.unit == NN_NO_UNIT && ph.nleft == 0 && ph.nright == 0;
    keep = keep || (ph.unit != NN_NO_UNIT && to(ph.unit) != NN_NO_UNIT);
    // One surviving context unit is enough to keep the phone; both loops end as soon as `keep` is
    // set.
    for (uint32_t k = 0; k < ph.nleft && !keep; ++k) keep = to(ph.left[k]) != NN_NO_UNIT;
    for (uint32_t k = 0; k < ph.nright && !keep; ++k) keep = to(ph.right[k]) != NN_NO_UNIT;
    if (keep) phoneTo[p] = static_cast<int32_t>(phones++);
  }
  auto *n = static_cast<NnDescript2 *>(XMALLOC(sizeof(NnDescript2)));
  memset(n, 0, sizeof *n);
  std::vector<char> ppool;
  // Returns an offset and not a pointer, since the pool may move as it grows. The terminator is
  // stored too.
  auto intern = [&](const char *name) {
    const uint32_t at = static_cast<uint32_t>(ppool.size());
    ppool.insert(ppool.end(), name, name + strlen(name) + 1);
    return at;
  };
  n->nphones = static_cast<uint16_t>(phones);
  n->phones = static_cast<NnPhone *>(XMALLOC(std::max<uint32_t>(phones, 1) * sizeof(NnPhone)));
  memset(n->phones, 0, std::max<uint32_t>(phones, 1) * sizeof(NnPhone));
  // A context list is indexed by phone: its entries follow the phones kept, then the maximum's target.
  auto list = [&](const uint16_t *old, uint32_t len, uint16_t *count) -> uint16_t * {
    if (len == 0) return *count = 0, nullptr;
    std::vector<uint16_t> v;
    // Entries are picked by old phone number, so they line up with the new numbering. With phones
    // 0 and 3 kept out of 4 and a list of 3 entries, the result is the new number of entry 0, then
    // NN_NO_UNIT for phone 3, which the old list did not reach.
    for (uint32_t p = 0; p < P; ++p)
      if (phoneTo[p] >= 0) v.push_back(p < len ? to(old[p]) : static_cast<uint16_t>(NN_NO_UNIT));
    // Where the list's maximum went: kept only with its unit (a list without it computes none).
    if (full && len > P && to(old[P]) != NN_NO_UNIT) v.push_back(to(old[P]));
    *count = static_cast<uint16_t>(v.size());
    return XCopy(v);
  };
  for (uint32_t p = 0; p < P; ++p) {
    if (phoneTo[p] < 0) continue;
    const NnPhone &o = d->phones[p];
    NnPhone &x = n->phones[phoneTo[p]];
    x.unit = to(o.unit);
    x.value = o.value;
    x.mindur = o.mindur;
    x.maxdur = o.maxdur;
    x.name = intern(d->phonePool + o.name);
    x.left = list(o.left, o.nleft, &x.nleft);
    x.right = list(o.right, o.nright, &x.nright);
  }
  std::vector<NnMap> maps;
  // A map whose target phone was dropped goes with it; the others point at the target's new
  // number.
  for (uint32_t m = 0; m < d->nmaps; ++m)
    if (phoneTo[d->maps[m].target] >= 0)
      maps.push_back({intern(d->phonePool + d->maps[m].name), static_cast<uint16_t>(phoneTo[d->maps[m].target]),
                      d->maps[m].mindur, d->maps[m].maxdur});
  n->nmaps = static_cast<uint16_t>(maps.size());
  n->maps = XCopy(maps);
  // The pool is copied only now because the map names above were still being added to it.
  n->phonePoolLength = static_cast<uint32_t>(ppool.size());
  n->phonePool = XCopy(ppool);
  std::vector<uint32_t> names;
  std::vector<char> upool;
  std::vector<uint16_t> copies;
  // Same walk and same test as the numbering loop, so the k-th name pushed belongs to new unit k.
  for (uint32_t u = 0; u < U; ++u) {
    if (!used[u]) continue;
    names.push_back(static_cast<uint32_t>(upool.size()));
    const char *name = UnitName(d, u);
    upool.insert(upool.end(), name, name + strlen(name) + 1);
    if (u >= B && u < B + C) copies.push_back(to(d->copies[u - B]));
  }
  n->nunits = static_cast<uint16_t>(kept);
  n->unitNames = XCopy(names);
  n->unitPoolLength = static_cast<uint32_t>(upool.size());
  n->unitPool = XCopy(upool);
  n->ncopies = static_cast<uint16_t>(keptCopies);
  n->copies = XCopy(copies);
  // The net outputs are the kept units before the copies (the kept count less copies and extras
  // whenever nothing stands after the extras).
  n->firstCopy = static_cast<uint16_t>(keptNet);
  n->nextras = static_cast<uint16_t>(keptExtras);
  n->spared = to(d->spared);
  return n;
}

namespace {

// Cuts only the output layer. Weights hold I * H hidden-layer values followed by one row of H
// values per output; scales hold H hidden entries followed by one per output. The hidden part is
// copied whole, and output rows are picked by unit name, so the pruned descriptor's order decides
// the new row order. W is the weight type; scales and tables are 16-bit in both nets.
template <typename Net, typename W>
Net *Prune(const Net *net, const NnDescript2 *old, const NnDescript2 *pruned, std::string *why) {
  const uint32_t I = net->sizes[0], H = net->sizes[1], O = net->sizes[2];
  if (O != old->firstCopy) return *why = "the net's outputs are not the descriptor's", nullptr;
  if (net->nweights != I * H + H * O || net->nscales != H + O) return *why = "the net's weights do not fit its sizes", nullptr;
  const uint32_t O2 = pruned->firstCopy;
  std::vector<int32_t> from(O2, -1);
  for (uint32_t k = 0; k < O2; ++k) {
    const char *name = pruned->unitPool + pruned->unitNames[k];
    // The first old output with the name wins; the search stops there.
    for (uint32_t o = 0; o < O && from[k] < 0; ++o)
      if (strcmp(old->unitPool + old->unitNames[o], name) == 0) from[k] = static_cast<int32_t>(o);
    if (from[k] < 0) return *why = "Category not found\n", nullptr;
  }
  auto *n = static_cast<Net *>(XMALLOC(sizeof(Net)));
  memset(n, 0, sizeof *n);
  n->sizes[0] = static_cast<uint16_t>(I);
  n->sizes[1] = static_cast<uint16_t>(H);
  n->sizes[2] = static_cast<uint16_t>(O2);
  n->tableLength = net->tableLength;
  n->nscales = static_cast<uint16_t>(H + O2);
  // With I = 4, H = 3 and outputs cut from 5 to 2, the weights shrink from 12 + 15 = 27 to 12 + 6
  // = 18.
  n->nweights = I * H + H * O2;
  // At least one element is allocated, so an empty table still gets a block of its own.
  auto copy = [](const int16_t *v, size_t len) {
    auto *p = static_cast<int16_t *>(XMALLOC(std::max<size_t>(len, 1) * sizeof(int16_t)));
    if (len) memcpy(p, v, len * sizeof(int16_t));
    return p;
  };
  n->hiddenTable = copy(net->hiddenTable, net->tableLength);
  n->outputTable = copy(net->outputTable, net->tableLength);
  n->scales = static_cast<int16_t *>(XMALLOC(std::max<uint32_t>(H + O2, 1) * sizeof(int16_t)));
  n->weights = static_cast<W *>(XMALLOC(std::max<uint32_t>(n->nweights, 1) * sizeof(W)));
  memcpy(n->scales, net->scales, H * sizeof(int16_t));
  memcpy(n->weights, net->weights, size_t(I) * H * sizeof(W));
  for (uint32_t k = 0; k < O2; ++k) {
    // In that example, from[k] = 3 reads the row at 12 + 3 * 3 = 21 and writes it at 12 + 3 * k.
    // The scale moves with its row.
    n->scales[H + k] = net->scales[H + from[k]];
    memcpy(n->weights + size_t(I) * H + size_t(k) * H, net->weights + size_t(I) * H + size_t(from[k]) * H, H * sizeof(W));
  }
  return n;
}

}  // namespace

InnC *Unn_PruneNet(const InnC *net, const NnDescript2 *old, const NnDescript2 *pruned, std::string *why) {
  return Prune<InnC, int16_t>(net, old, pruned, why);
}

CnnC *Unn_PruneCnet(const CnnC *net, const NnDescript2 *old, const NnDescript2 *pruned, std::string *why) {
  return Prune<CnnC, int8_t>(net, old, pruned, why);
}
