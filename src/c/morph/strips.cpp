// The triangle-strip builder: vertices by number (walked in ascending
// order), each with its outgoing edges and their triangles' third vertices,
// and buckets of vertices by valence.
#include "strips.h"

#include <cstddef>
#include <list>
#include <map>

namespace {

/// An edge from its vertex to `other`, with the third vertex of every triangle on it.
struct Edge {
  uint32_t other;
  // Grows together with thirds, and the edge is removed when it falls to 0.
  int uses = 0;
  std::vector<uint32_t> thirds;
};

/// A vertex: how many triangle corners still use it, its edges, its place in its bucket.
struct Vertex {
  int valence = 0;
  std::list<Edge> edges;
  // Valid only while bucketed is true. List iterators survive changes to other entries, so a
  // vertex leaves its bucket without a search.
  std::list<uint32_t>::iterator slot;
  bool bucketed = false;
};

enum class Phase { kIdle, kInput, kOutput };

}  // namespace

struct StripBuilder {
  Phase phase = Phase::kIdle;
  // When false, a strip may also go on over an edge that runs the other way.
  bool winding = true;
  // Greatest number of vertices in a strip, the first two included, so 5 allows 3 triangles; 0 or
  // less sets no limit.
  int limit = 0;
  std::map<uint32_t, Vertex> vertices;
  std::vector<std::list<uint32_t>> buckets;  // by valence
  int maxValence = 0;
  bool current = false;
  int type = kPrimitiveStrip;
  // The open edge of the current strip, on which the next triangle must lie.
  uint32_t v1 = 0, v2 = 0;
  bool replaceFirst = true;
  int count = 0;
  int status = kStripOk;
};

namespace {

int Keep(StripBuilder *b, int status) { return b->status = status; }

// Edges have a direction: 1 to 2 is stored with vertex 1, and 2 to 1 is a separate edge of vertex
// 2.
Edge *FindEdge(Vertex &v, uint32_t other) {
  for (Edge &e : v.edges)
    if (e.other == other) return &e;
  return nullptr;
}

void Unbucket(StripBuilder *b, Vertex &v) {
  // The list is found by valence, so a vertex must leave its bucket before its valence changes.
  if (v.bucketed) b->buckets[static_cast<std::size_t>(v.valence)].erase(v.slot);
  v.bucketed = false;
}

void Bucket(StripBuilder *b, uint32_t number, Vertex &v) {
  if (static_cast<std::size_t>(v.valence) >= b->buckets.size()) b->buckets.resize(static_cast<std::size_t>(v.valence) + 1);
  auto &bucket = b->buckets[static_cast<std::size_t>(v.valence)];
  // Added at the front, so a vertex just used by a strip is tried first among those of equal
  // valence.
  bucket.push_front(number);
  v.slot = bucket.begin();
  v.bucketed = true;
}

// One use of the triangle on edge from -> to with that third vertex goes.
void DropTriangle(StripBuilder *b, uint32_t from, uint32_t to, uint32_t third) {
  auto it = b->vertices.find(from);
  if (it == b->vertices.end()) return;
  for (auto e = it->second.edges.begin(); e != it->second.edges.end(); ++e) {
    if (e->other != to) continue;
    for (std::size_t k = e->thirds.size(); k-- > 0;)
      if (e->thirds[k] == third) {
        e->thirds.erase(e->thirds.begin() + static_cast<long>(k));
        break;
      }
    // Erasing makes e invalid, which is why the function returns right after.
    if (--e->uses <= 0) it->second.edges.erase(e);
    return;
  }
}

void LowerValence(StripBuilder *b, uint32_t number) {
  auto it = b->vertices.find(number);
  if (it == b->vertices.end()) return;
  Vertex &v = it->second;
  Unbucket(b, v);
  if (--v.valence <= 0) {
    b->vertices.erase(it);
    return;
  }
  Bucket(b, number, v);
}

}  // namespace

StripBuilder *Strip_Create() { return new StripBuilder(); }
void Strip_Delete(StripBuilder *b) { delete b; }
void Strip_SetWinding(StripBuilder *b, bool honour) { b->winding = honour; }
void Strip_SetLengthLimit(StripBuilder *b, int limit) { b->limit = limit; }
int Strip_LastStatus(const StripBuilder *b) { return b->status; }

int Strip_BeginInput(StripBuilder *b) {
  if (b->phase == Phase::kInput) return Keep(b, kStripDuringInput);
  if (b->phase == Phase::kOutput) return Keep(b, kStripDuringOutput);
  b->phase = Phase::kInput;
  return Keep(b, kStripOk);
}

int Strip_AddTriangle(StripBuilder *b, uint32_t a, uint32_t v, uint32_t c) {
  if (b->phase != Phase::kInput) return Keep(b, b->phase == Phase::kIdle ? kStripIdle : kStripDuringOutput);
  const uint32_t corner[3] = {a, v, c};
  for (int k = 0; k < 3; ++k) {
    Vertex &x = b->vertices[corner[k]];
    if (++x.valence > b->maxValence) b->maxValence = x.valence;
  }
  // Triangle 1, 2, 3 stores edge 1 to 2 with third 3, edge 2 to 3 with third 1 and edge 3 to 1
  // with third 2.
  for (int k = 0; k < 3; ++k) {
    Vertex &from = b->vertices[corner[k]];
    uint32_t to = corner[(k + 1) % 3], third = corner[(k + 2) % 3];
    Edge *e = FindEdge(from, to);
    if (!e) {
      from.edges.push_back(Edge{to, 0, {}});
      e = &from.edges.back();
    }
    ++e->uses;
    e->thirds.push_back(third);
  }
  return Keep(b, kStripOk);
}

int Strip_EndInput(StripBuilder *b) {
  if (b->phase != Phase::kInput) return Keep(b, b->phase == Phase::kIdle ? kStripIdle : kStripDuringOutput);
  // Nothing is cleared, so another round of input adds to the same triangles.
  b->phase = Phase::kIdle;
  return Keep(b, kStripOk);
}

int Strip_BeginOutput(StripBuilder *b) {
  if (b->phase == Phase::kInput) return Keep(b, kStripDuringInput);
  if (b->phase == Phase::kOutput) return Keep(b, kStripDuringOutput);
  b->buckets.assign(static_cast<std::size_t>(b->maxValence) + 1, {});
  // The walk is ascending and each vertex goes to the front, so the highest number of a valence is
  // the first to start a strip.
  for (auto &[number, v] : b->vertices) Bucket(b, number, v);
  b->phase = Phase::kOutput;
  b->current = false;
  return Keep(b, kStripOk);
}

int Strip_NextPrimitive(StripBuilder *b, int *type, uint32_t *first, uint32_t *second) {
  if (b->phase != Phase::kOutput) return Keep(b, b->phase == Phase::kIdle ? kStripIdle : kStripDuringInput);
  // Takes a vertex with the fewest triangles left, as it offers later strips the fewest ways to
  // reach it. No triangle is used up until Strip_NextVertex.
  for (std::size_t val = 1; val < b->buckets.size(); ++val) {
    if (b->buckets[val].empty()) continue;
    uint32_t start = b->buckets[val].front();
    Vertex &v = b->vertices.at(start);
    if (v.edges.empty()) return Keep(b, kStripCorrupt);
    b->type = kPrimitiveStrip;
    b->v1 = start;
    b->v2 = v.edges.front().other;
    b->replaceFirst = true;
    b->count = 2;
    b->current = true;
    *type = b->type;
    *first = b->v1;
    *second = b->v2;
    return Keep(b, kStripOk);
  }
  b->current = false;
  return Keep(b, kStripNoTriangles);
}

int Strip_NextVertex(StripBuilder *b, uint32_t *vertex) {
  if (b->phase != Phase::kOutput) return Keep(b, b->phase == Phase::kIdle ? kStripIdle : kStripDuringInput);
  if (!b->current) return Keep(b, kStripInvalid);
  if (b->limit > 0 && b->count >= b->limit) return Keep(b, kStripComplete);
  uint32_t from = b->v1, to = b->v2;
  auto it = b->vertices.find(from);
  Edge *e = it == b->vertices.end() ? nullptr : FindEdge(it->second, to);
  // Without winding the reversed edge is tried as well. from and to are swapped so that the
  // removals below name the edges as they were stored.
  if ((!e || e->thirds.empty()) && !b->winding) {
    auto back = b->vertices.find(to);
    e = back == b->vertices.end() ? nullptr : FindEdge(back->second, from);
    std::swap(from, to);
  }
  if (!e || e->thirds.empty()) {
    // Later calls give kStripInvalid until Strip_NextPrimitive opens a new strip.
    b->current = false;
    return Keep(b, kStripComplete);
  }
  // Copied out first, because DropTriangle may erase the edge that e points to.
  uint32_t n = e->thirds.back();
  // The triangle (from, to, n) leaves its three edges and its vertices.
  DropTriangle(b, from, to, n);
  DropTriangle(b, to, n, from);
  DropTriangle(b, n, from, to);
  LowerValence(b, from);
  LowerValence(b, to);
  LowerValence(b, n);
  // Replacing the two ends in turn keeps the direction right. For triangles 1, 2, 3 and 3, 2, 4
  // the open edge goes from 1, 2 to 3, 2 to 3, 4, and the strip reads 1, 2, 3, 4.
  if (b->type == kPrimitiveStrip && b->replaceFirst)
    b->v1 = n;
  else
    b->v2 = n;
  b->replaceFirst = !b->replaceFirst;
  ++b->count;
  *vertex = n;
  return Keep(b, kStripOk);
}

int Strip_EndOutput(StripBuilder *b) {
  if (b->phase != Phase::kOutput) return Keep(b, b->phase == Phase::kIdle ? kStripIdle : kStripDuringInput);
  b->phase = Phase::kIdle;
  // Empties the builder for new input, even if triangles are left over.
  b->vertices.clear();
  b->buckets.clear();
  b->maxValence = 0;
  b->current = false;
  return Keep(b, kStripOk);
}

std::vector<std::vector<uint32_t>> Strip_Build(const std::vector<uint32_t> &triangles, int *status) {
  std::vector<std::vector<uint32_t>> strips;
  StripBuilder *b = Strip_Create();
  int st = Strip_BeginInput(b);
  // One or two numbers left at the end of the list are ignored.
  for (std::size_t i = 0; st == kStripOk && i + 2 < triangles.size(); i += 3)
    st = Strip_AddTriangle(b, triangles[i], triangles[i + 1], triangles[i + 2]);
  if (st == kStripOk) st = Strip_EndInput(b);
  if (st == kStripOk) st = Strip_BeginOutput(b);
  while (st == kStripOk) {
    int type;
    uint32_t a, c;
    st = Strip_NextPrimitive(b, &type, &a, &c);
    if (st != kStripOk) break;
    std::vector<uint32_t> strip = {a, c};
    uint32_t v;
    while ((st = Strip_NextVertex(b, &v)) == kStripOk) strip.push_back(v);
    strips.push_back(std::move(strip));
    // kStripComplete ends just this strip, while kStripNoTriangles ends the loop and counts as
    // success. On another status the strips gathered so far are still returned.
    if (st == kStripComplete) st = kStripOk;
  }
  if (st == kStripNoTriangles) st = kStripOk;
  if (st == kStripOk) Strip_EndOutput(b);
  Strip_Delete(b);
  *status = st;
  return strips;
}
