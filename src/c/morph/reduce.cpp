// Reduction by vertex collapse, material removal and the texture atlas.
#include "reduce.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <cmath>
#include <cstring>
#include <queue>

#include "morph_core.h"
#include "xmalloc.h"

namespace {

// The pointer is passed by reference so that it can be nulled after the free and leaves no
// dangling address behind.
template <typename T>
void Release(T *&p) {
  XFREE(p);
  p = nullptr;
}

// Keeps the vertices whose keep[v] is set, in order, in every target; keep[v] becomes the new number or -1.
void CompactVertices(MorphObject *o, std::vector<int> &keep, float **perVertexUv) {
  // keep needs one entry per current vertex. With {1, 0, 1} the loop leaves {0, -1, 1} and n = 2,
  // and callers then read these numbers to renumber their faces.
  int n = 0;
  for (int &k : keep) k = k ? n++ : -1;
  for (int t = 0; t < o->targetCount; ++t) {
    MorphTarget &tg = o->targets[t];
    float *p = n ? Morph_Zeroed<float>(3 * static_cast<size_t>(n)) : nullptr;
    for (int v = 0; v < o->vertexCount; ++v)
      if (keep[static_cast<size_t>(v)] >= 0) memcpy(p + 3 * keep[static_cast<size_t>(v)], tg.positions + 3 * v, 3 * sizeof(float));
    XFREE(tg.positions);
    tg.positions = p;
    tg.vertexCount = n;
    tg.positionCount = 3 * n;
  }
  // The array is freed and replaced through the pointer, so the caller must own it and pick up the
  // new block afterwards. With no vertex left the result is null.
  if (perVertexUv && *perVertexUv) {
    float *uv = n ? Morph_Zeroed<float>(2 * static_cast<size_t>(n)) : nullptr;
    for (int v = 0; v < o->vertexCount; ++v)
      if (keep[static_cast<size_t>(v)] >= 0) memcpy(uv + 2 * keep[static_cast<size_t>(v)], *perVertexUv + 2 * v, 2 * sizeof(float));
    XFREE(*perVertexUv);
    *perVertexUv = uv;
  }
  o->vertexCount = n;
}

// Re-centres the base on its mean; the drawing translation comes out 0.
void Recentre(MorphObject *o) {
  // Just target 0 is shifted. The sum runs in double so that many float positions do not lose
  // precision, and an object without vertices is skipped because the mean would divide by zero.
  if (o->targetCount > 0 && o->vertexCount > 0) {
    for (int a = 0; a < 3; ++a) {
      double sum = 0;
      for (int v = 0; v < o->vertexCount; ++v) sum += o->targets[0].positions[3 * v + a];
      float mean = static_cast<float>(sum / o->vertexCount);
      for (int v = 0; v < o->vertexCount; ++v) o->targets[0].positions[3 * v + a] -= mean;
    }
  }
  for (float &p : o->position) p = 0.0f;
  Morph_CentreExtents(o);
  for (int i = 0; i < o->materialCount; ++i) o->materials[i].displayList = -1;
}

/// The reduction's work state: faces by vertex, face normals, costs and partners.
struct Reducer {
  // Morph_Reduce initialises this struct by position, so the order of the fields matters.
  MorphObject *o;
  std::vector<std::array<int, 3>> face;    // vertex numbers of the original numbering
  std::vector<int> material;               // per face
  // Dropped faces are only marked, so face numbers stay valid in the per-face arrays throughout
  // the reduction.
  std::vector<bool> faceAlive;
  std::vector<std::array<float, 3>> normal;
  // Three u, v pairs in corner order; they stay with their corner when a collapse renames the
  // vertex there.
  std::vector<std::array<float, 6>> cornerUv;  // per-face coordinates
  std::vector<std::vector<int>> facesOf;   // alive faces of each vertex, ascending
  // flagged marks the vertices that lie in no face of a selected material; alive turns false once
  // a vertex has been collapsed away.
  std::vector<bool> flagged, alive;
  std::vector<float> cost;
  std::vector<int> partner;
  // Raised on each new cost of a vertex; a heap entry carrying an older stamp is out of date.
  std::vector<uint32_t> stamp;
  std::vector<int> scratch;
  using Entry = std::tuple<float, int, uint32_t>;
  // std::greater puts the lowest cost on top, and equal costs give the lower vertex number first.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;

  // Costs and normals are measured on the base target alone; the other targets have no say in
  // which vertices collapse.
  const float *P(int v) const { return o->targets[0].positions + 3 * v; }

  void Normal(int f) {
    const float *p0 = P(face[f][0]), *p1 = P(face[f][1]), *p2 = P(face[f][2]);
    float e1[3] = {p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]}, e2[3] = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
    float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A face without area has no direction, so it gets a fixed vector instead of a division by
    // zero.
    normal[f] = len > 0 ? std::array<float, 3>{n[0] / len, n[1] / len, n[2] / len} : std::array<float, 3>{1, 1, 1};
  }

  double EdgeCost(int u, int v) const {
    const float *a = P(u), *b = P(v);
    double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    double L = std::sqrt(dx * dx + dy * dy + dz * dz);
    std::vector<int> shared;
    for (int f : facesOf[u])
      if (face[f][0] == v || face[f][1] == v || face[f][2] == v) shared.push_back(f);
    // An edge with one face is a border of the mesh. The huge factor puts it far behind inner
    // edges: length 0.5 costs about 5e11 here, while a flat inner edge of that length costs 0.5.
    if (shared.size() == 1) return (1e12 + 1) * L;
    double k = 0;
    for (int f : facesOf[u]) {
      // Each face of u is matched with the shared face nearest to it in direction, and the worst
      // match measures the bend. (1 - d) / 2 is 0 for equal directions, 0.5 at a right angle and 1
      // for opposite ones.
      double least = 1e300;
      for (int s : shared) {
        double d = normal[f][0] * normal[s][0] + normal[f][1] * normal[s][1] + normal[f][2] * normal[s][2];
        least = std::min(least, (1 - d) * 0.5);
      }
      if (!shared.empty()) k = std::max(k, least);
    }
    // Adding 1 keeps length in play on flat ground: with L = 2 a flat spot costs 2, and a bend of
    // k = 0.5 costs 3.
    return (k + 1) * L;
  }

  // Works out the cost and partner of u anew and queues them. It reads facesOf, normal and
  // flagged, so these must be up to date before the call.
  void Cost(int u) {
    partner[u] = -1;
    // A flagged vertex gets no partner, and the loop in Morph_Reduce stops when it takes such a
    // vertex from the heap.
    if (flagged[u]) {
      cost[u] = 1e12f;
    } else {
      double c0 = -0.01;
      bool first = true;
      std::vector<int> &seen = scratch;
      seen.clear();
      for (int f : facesOf[u])
        for (int v : face[f]) {
          if (v == u || std::find(seen.begin(), seen.end(), v) != seen.end()) continue;
          seen.push_back(v);
          double c = flagged[v] ? 1e12 : EdgeCost(u, v);
          if (first || c > c0) {
            c0 = c;
            partner[u] = v;
          }
          first = false;
        }
      cost[u] = static_cast<float>(c0);
    }
    // A priority queue cannot remove entries from its middle, so older entries for u stay and the
    // raised stamp marks them as stale.
    heap.emplace(cost[u], u, ++stamp[u]);
  }

  void DropFace(int f, std::vector<int> &recompute) {
    faceAlive[f] = false;
    for (int v : face[f]) {
      auto &l = facesOf[v];
      l.erase(std::find(l.begin(), l.end(), f));
    }
    // The face has already left the lists, so just the remaining faces around its corners add
    // vertices here. Repeats are sorted out by the caller.
    for (int v : face[f])
      for (int g : facesOf[v])
        for (int w : face[g]) recompute.push_back(w);
    MorphMaterial *m = material[f] >= 0 ? &o->materials[material[f]] : nullptr;
    if (m) {
      --m->faceCount;
      // Keeps the material ranges in step with the face list compacted at the end. If two
      // materials hold faces 0 to 3 and 4 to 9, dropping face 2 leaves first faces 0 and 3 with
      // counts 3 and 6. This relies on materials lying in face order.
      for (int i = material[f] + 1; i < o->materialCount; ++i) --o->materials[i].firstFace;
    }
  }
};

}  // namespace

// Loads the object into a Reducer, collapses the cheapest vertex onto its partner until the goal
// is met, then rebuilds vertices, faces and coordinates in one pass. It also returns true when the
// goal could not be reached.
bool Morph_Reduce(MorphObject *o, int numpolys, const std::vector<int> &selected, std::string *progress,
                  std::string *error) {
  if (o->faceCount > 0 ? o->indexCount != 3 * o->faceCount : o->indexCount != 0) {
    *error = "Can only do triangle models.";
    return false;
  }
  if (o->targetCount < 1) return true;
  Morph_Pack(o);
  // n stays the original count to the end, because the work arrays use old vertex numbers while
  // CompactVertices lowers o->vertexCount.
  const int n = o->vertexCount;
  const bool perVertex = Morph_Unified(o);
  Reducer r{o, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  r.face.resize(static_cast<size_t>(o->faceCount));
  r.material.assign(static_cast<size_t>(o->faceCount), -1);
  r.faceAlive.assign(static_cast<size_t>(o->faceCount), true);
  r.normal.resize(static_cast<size_t>(o->faceCount));
  r.facesOf.resize(static_cast<size_t>(n));
  for (int f = 0; f < o->faceCount; ++f)
    for (int c = 0; c < 3; ++c) {
      int v = o->faces[3 * f + c] < n ? o->faces[3 * f + c] : 0;
      r.face[f][c] = v;
    }
  for (int m = 0; m < o->materialCount; ++m) {
    const MorphMaterial &mt = o->materials[m];
    for (int f = std::max(0, mt.firstFace); f < mt.firstFace + mt.faceCount && f < o->faceCount; ++f) r.material[f] = m;
  }
  for (int f = 0; f < o->faceCount; ++f) {
    r.Normal(f);
    // Faces come in ascending order, so a look at the last entry is enough to list a face once
    // even if it names the vertex twice.
    for (int c = 0; c < 3; ++c)
      if (r.facesOf[r.face[f][c]].empty() || r.facesOf[r.face[f][c]].back() != f) r.facesOf[r.face[f][c]].push_back(f);
  }
  // Each face of a selected material clears its vertices, so one shared with an unselected
  // material counts as free to collapse.
  r.flagged.assign(static_cast<size_t>(n), true);
  long selectedFaces = 0;
  for (int m = 0; m < o->materialCount; ++m) {
    if (!selected.empty() && std::find(selected.begin(), selected.end(), m) == selected.end()) continue;
    const MorphMaterial &mt = o->materials[m];
    for (int f = std::max(0, mt.firstFace); f < mt.firstFace + mt.faceCount && f < o->faceCount; ++f)
      for (int v : r.face[f]) r.flagged[v] = false;
    selectedFaces += mt.faceCount;
  }
  auto clear = [&] {
    long k = 0;
    for (int v = 0; v < n; ++v) k += r.alive.empty() ? !r.flagged[v] : (r.alive[v] && !r.flagged[v]);
    return k;
  };
  *progress += Morph_Spf("We have %i (%li) polys and %i (%li) vertices to begin with\n", static_cast<int>(selectedFaces),
                         static_cast<long>(o->faceCount), static_cast<int>(clear()), static_cast<long>(n));
  // Coordinates: per vertex aside, or per face gathered from the textured materials.
  float *uv = nullptr;
  bool perFace = false;
  // Material 0 holds the per-vertex pairs. They are detached here because CompactVertices frees
  // the array and makes a new one.
  if (perVertex && o->materialCount > 0 && o->materials[0].texCoordCount == 2 * n) {
    uv = o->materials[0].texCoords;
    o->materials[0].texCoords = nullptr;
    o->materials[0].texCoordCount = 0;
  } else if (!perVertex) {
    perFace = true;
    r.cornerUv.assign(static_cast<size_t>(o->faceCount), {});
    for (int m = 0; m < o->materialCount; ++m) {
      MorphMaterial &mt = o->materials[m];
      if (mt.texCoordCount == 6 * mt.faceCount && mt.firstFace >= 0 && mt.firstFace + mt.faceCount <= o->faceCount)
        for (int k = 0; k < mt.faceCount; ++k) memcpy(r.cornerUv[mt.firstFace + k].data(), mt.texCoords + 6 * k, 6 * sizeof(float));
      Release(mt.texCoords);
      mt.texCoordCount = 0;
    }
  }
  // With 100 faces, 60 of them selected, and numpolys 20, the loop aims for 20 + 40 = 60 faces in
  // total.
  const long goal = numpolys + (o->faceCount - selectedFaces);
  r.alive.assign(static_cast<size_t>(n), true);
  r.cost.assign(static_cast<size_t>(n), 0);
  r.partner.assign(static_cast<size_t>(n), -1);
  r.stamp.assign(static_cast<size_t>(n), 0);
  for (int u = 0; u < n; ++u) r.Cost(u);
  long faces = o->faceCount;
  // A collapse inside the mesh usually drops two faces, so the result can end below the goal: 11
  // faces with goal 10 become 9.
  while (faces > goal && !r.heap.empty()) {
    auto [c, u, st] = r.heap.top();
    r.heap.pop();
    if (!r.alive[u] || st != r.stamp[u]) continue;
    int v = r.partner[u];
    // The cheapest vertex left has no partner, so the reduction ends short of its goal.
    if (v < 0) break;
    std::vector<int> recompute;
    // Collected first, because DropFace erases from facesOf[u] and would disturb a loop over it.
    std::vector<int> both;
    for (int f : r.facesOf[u])
      if (r.face[f][0] == v || r.face[f][1] == v || r.face[f][2] == v) both.push_back(f);
    for (int f : both) {
      r.DropFace(f, recompute);
      --faces;
    }
    std::vector<int> moved = r.facesOf[u];
    for (int f : moved) {
      // v keeps its number and position, and the faces of u stretch to reach it.
      for (int &w : r.face[f]) w = w == u ? v : w;
      for (int w : r.face[f]) recompute.push_back(w);
      auto &l = r.facesOf[v];
      // The faces that held both u and v are gone by now, so f cannot be listed for v already;
      // lower_bound keeps the list ascending.
      l.insert(std::lower_bound(l.begin(), l.end(), f), f);
    }
    r.facesOf[u].clear();
    r.alive[u] = false;
    std::sort(recompute.begin(), recompute.end());
    recompute.erase(std::unique(recompute.begin(), recompute.end()), recompute.end());
    // Normals come before costs because EdgeCost reads them.
    for (int f : moved) r.Normal(f);
    // u can still be in this list, since it was collected before it died.
    for (int w : recompute)
      if (r.alive[w]) r.Cost(w);
    // Vertices that took part in no face keep their costs; the loop ends on one without partner.
    if (r.partner[u] >= 0) r.partner[u] = -1;
  }
  // Compact once: the surviving vertices and faces keep their order.
  std::vector<int> keep(static_cast<size_t>(n));
  for (int v = 0; v < n; ++v) keep[static_cast<size_t>(v)] = r.alive[v];
  std::vector<int> kept;
  for (int f = 0; f < o->faceCount; ++f)
    if (r.faceAlive[f]) kept.push_back(f);
  int nf = static_cast<int>(kept.size());
  // Turns keep from flags into the new vertex numbers that the faces below are written with.
  CompactVertices(o, keep, perVertex ? &uv : nullptr);
  uint16_t *fc = nf ? Morph_Zeroed<uint16_t>(3 * static_cast<size_t>(nf)) : nullptr;
  for (int i = 0; i < nf; ++i)
    for (int c = 0; c < 3; ++c) fc[3 * i + c] = static_cast<uint16_t>(keep[static_cast<size_t>(r.face[kept[i]][c])]);
  XFREE(o->faces);
  o->faces = fc;
  o->faceCount = nf;
  o->indexCount = 3 * nf;
  long selectedNow = 0;
  for (int m = 0; m < o->materialCount; ++m)
    if (selected.empty() || std::find(selected.begin(), selected.end(), m) != selected.end()) selectedNow += o->materials[m].faceCount;
  long clearNow = 0;
  for (int v = 0; v < n; ++v) clearNow += r.alive[v] && !r.flagged[v];
  *progress += Morph_Spf("We have %i (%li) polys and %i (%li) vertices at the end\n", static_cast<int>(selectedNow),
                         static_cast<long>(o->faceCount), static_cast<int>(clearNow), static_cast<long>(o->vertexCount));
  if (uv && o->materialCount > 0) {
    o->materials[0].texCoords = uv;
    o->materials[0].texCoordCount = 2 * o->vertexCount;
  } else if (perFace) {
    for (int m = 0; m < o->materialCount; ++m) {
      MorphMaterial &mt = o->materials[m];
      if (!mt.textured || mt.faceCount <= 0) continue;
      mt.texCoordCount = 6 * mt.faceCount;
      mt.texCoords = Morph_Zeroed<float>(static_cast<size_t>(mt.texCoordCount));
      // firstFace already counts in the new order, and kept leads back to the old face: with kept
      // = {0, 1, 3}, new face 2 gets the corners of old face 3.
      for (int k = 0; k < mt.faceCount; ++k) memcpy(mt.texCoords + 6 * k, r.cornerUv[kept[mt.firstFace + k]].data(), 6 * sizeof(float));
    }
  } else {
    XFREE(uv);
  }
  Recentre(o);
  return true;
}

// mi must be a valid material index. Faces go first, then vertices and coordinates, then the
// material entry and last the textures, since each step builds on what the one before left.
void Morph_RemoveMaterial(MorphObject *o, int mi, std::string *progress) {
  Morph_Pack(o);
  const bool perVertex = Morph_Unified(o) && o->materialCount > 0 && o->materials[0].texCoordCount == 2 * o->vertexCount;
  const int d = o->faceCount > 0 ? o->indexCount / o->faceCount : 3;
  MorphMaterial &gone = o->materials[mi];
  // The range is clamped to the existing faces, and the same count is later taken off the first
  // face of the materials behind it.
  int first = std::clamp(gone.firstFace, 0, o->faceCount), count = std::clamp(gone.faceCount, 0, o->faceCount - first);
  memmove(o->faces + int64_t{first} * d, o->faces + (int64_t{first} + count) * d,
          sizeof(uint16_t) * static_cast<size_t>(o->indexCount - (int64_t{first} + count) * d));
  o->faceCount -= count;
  o->indexCount = o->faceCount * d;
  if (o->faceCount == 0) Release(o->faces);
  std::vector<int> keep(static_cast<size_t>(o->vertexCount), 0);
  for (int i = 0; i < o->indexCount; ++i)
    if (o->faces[i] < o->vertexCount) keep[o->faces[i]] = 1;
  float *uv = perVertex ? o->materials[0].texCoords : nullptr;
  CompactVertices(o, keep, perVertex ? &uv : nullptr);
  // The test uses keep.size(), the old vertex count, because o->vertexCount has already shrunk.
  for (int i = 0; i < o->indexCount; ++i)
    o->faces[i] = static_cast<uint16_t>(o->faces[i] < keep.size() ? std::max(0, keep[o->faces[i]]) : 0);
  for (int t = 0; t < o->targetCount; ++t)
    if (o->vertexCount == 0) Release(o->targets[t].positions);
  for (int i = mi + 1; i < o->materialCount; ++i) o->materials[i].firstFace -= count;
  if (perVertex) {
    o->materials[0].texCoords = nullptr;
    o->materials[0].texCoordCount = 0;
    // The per-vertex pairs pass to whichever material is first now.
    int to = mi == 0 ? 1 : 0;
    // The index is the one before the memmove below: if material 0 goes, its pairs pass to
    // material 1, which then slides down to 0.
    if (to < o->materialCount) {
      o->materials[to].texCoords = uv;
      o->materials[to].texCoordCount = 2 * o->vertexCount;
    } else {
      XFREE(uv);
    }
  } else {
    Release(gone.texCoords);
  }
  // gone refers to a slot that the memmove may overwrite, so what it owns must be freed first.
  XFREE(gone.name);
  XFREE(gone.spare);
  memmove(o->materials + mi, o->materials + mi + 1, sizeof(MorphMaterial) * static_cast<size_t>(o->materialCount - mi - 1));
  if (--o->materialCount == 0) Release(o->materials);
  // t stays put after a removal, because the next texture slides into its place.
  for (int t = 0; t < o->textureCount;) {
    bool used = false;
    for (int m = 0; m < o->materialCount; ++m) used = used || o->materials[m].textureIndex == t;
    if (used) {
      ++t;
      continue;
    }
    *progress += Morph_Spf("Nuking unused texture %i of %li\n", t, static_cast<long>(o->textureCount));
    XFREE(o->textures[t].pixels);
    memmove(o->textures + t, o->textures + t + 1, sizeof(MorphTexture) * static_cast<size_t>(o->textureCount - t - 1));
    if (--o->textureCount == 0) Release(o->textures);
    // No material uses t at this point, so just higher indices drop: removing texture 1 turns 2
    // into 1, while -1 stays.
    for (int m = 0; m < o->materialCount; ++m)
      if (o->materials[m].textureIndex >= t) --o->materials[m].textureIndex;
  }
  Recentre(o);
}

bool Morph_CombineTextures(MorphObject *o, int W, int H, const std::vector<AtlasCell> &cells, const AtlasSolid &solid,
                           std::string *progress, std::string *error) {
  // Keeps the byte count within a signed 32-bit number: 23170 x 23170 needs 2147395600 bytes and
  // passes, 23171 x 23171 does not.
  if (W < 1 || H < 1 || int64_t{W} * H * 4 > INT32_MAX) {
    *error = "the target area does not fit into the texture";
    return false;
  }
  for (const AtlasCell &c : cells)
    if (c.width < 1 || c.height < 1 || c.x0 < 0 || c.y0 < 0 || int64_t{c.x0} + c.width > W ||
        int64_t{c.y0} + c.height > H) {
      *error = "the target area does not fit into the texture";
      return false;
    }
  std::vector<int> untextured;
  for (int m = 0; m < o->materialCount; ++m)
    if (o->materials[m].textureIndex < 0) untextured.push_back(m);
  if (solid.given) {
    if (solid.width < 1 || solid.height < 1 || solid.x0 < 0 || solid.y0 < 0 || int64_t{solid.x0} + solid.width > W ||
        int64_t{solid.y0} + solid.height > H) {
      *error = "the material target area does not fit into the texture";
      return false;
    }
    // Only whole cells count: an area of 70 x 32 with cells of 16 x 16 has 2 rows of 4, so room
    // for 8 materials.
    long room = static_cast<long>(solid.height / solid.pixHeight) * (solid.width / solid.pixWidth);
    if (room < static_cast<long>(untextured.size())) {
      *error = Morph_Spf("only room for %li, and we have %i materials to map.", room, static_cast<int>(untextured.size()));
      return false;
    }
  }
  // Coordinates one pair per vertex, as preparation leaves them.
  if (!Morph_Unified(o) || (o->materialCount > 0 && o->materials[0].texCoordCount != 2 * o->vertexCount)) {
    std::string msgs, dup;
    if (!Morph_Prepare(o, &msgs, &dup)) {
      *progress += dup;
      *error = msgs;
      return false;
    }
    *progress += dup;
  }
  if (o->materialCount > 0 && o->materials[0].texCoordCount != 2 * o->vertexCount) {
    Release(o->materials[0].texCoords);
    o->materials[0].texCoordCount = 2 * o->vertexCount;
    o->materials[0].texCoords = Morph_Zeroed<float>(2 * static_cast<size_t>(o->vertexCount));
  }
  const int d = o->faceCount > 0 ? o->indexCount / o->faceCount : 3;
  // Vertices the solid cells must copy: those a textured or an earlier untextured material uses too.
  std::vector<int> owner(static_cast<size_t>(o->vertexCount), -1);
  // Hands out positions in the faces array rather than vertex numbers, so that a single corner can
  // later be pointed to a copy.
  auto facesOf = [&](const MorphMaterial &m, auto &&visit) {
    for (int f = std::max(0, m.firstFace); f < m.firstFace + m.faceCount && f < o->faceCount; ++f)
      for (int c = 0; c < d; ++c) visit(int64_t{f} * d + c);
  };
  for (int m = 0; m < o->materialCount; ++m)
    if (o->materials[m].textureIndex >= 0)
      facesOf(o->materials[m], [&](int64_t s) { owner[o->faces[s]] = m; });
  std::vector<std::pair<int64_t, int>> copies;  // face slot, vertex copied
  if (solid.given) {
    // A vertex holds one coordinate pair, so a solid material must not overwrite one that another
    // material needs. Copies are made per corner: a shared vertex met in two faces of the material
    // is copied twice.
    std::vector<int> seen = owner;
    for (int m : untextured) {
      std::vector<int> mine;
      facesOf(o->materials[m], [&](int64_t s) {
        int v = o->faces[s];
        if (seen[v] >= 0 && seen[v] != m) copies.emplace_back(s, v);
        else mine.push_back(v);
      });
      for (int v : mine) seen[v] = m;
    }
    // Checked before the atlas is made, so a failure leaves the textures in place. Faces store
    // vertex numbers in 16 bits.
    if (!Morph_VertexCountOk(o->targetCount, int64_t{o->vertexCount} + static_cast<int64_t>(copies.size()))) {
      *error = kMorphVertexLimitText;
      return false;
    }
  }
  Morph_Pack(o);
  *progress += Morph_Spf("Combined texture map %i x %i\n", W, H);
  // Pixels outside the cells stay zero in all four channels.
  unsigned char *atlas = Morph_Zeroed<unsigned char>(static_cast<size_t>(W) * H * 4);
  float *uv = o->materials[0].texCoords;
  for (int i = 0; i < o->textureCount && i < static_cast<int>(cells.size()); ++i) {
    const MorphTexture &t = o->textures[i];
    const AtlasCell &c = cells[static_cast<size_t>(i)];
    for (int r = 0; r < c.height && t.width > 0 && t.height > 0; ++r) {
      // An output row averages source rows r0 up to but not including r1. Shrinking 4 rows to 2
      // gives 0..2 and 2..4. When 2 rows grow to 4, row 3 comes out as 2..3 and the clamp makes it
      // 1..2, so at least one row is read. Columns work alike.
      int r0 = static_cast<int>(std::floor(static_cast<double>(r) * t.height / c.height + 0.5));
      int r1 = std::max(r0 + 1, static_cast<int>(std::floor(static_cast<double>(r + 1) * t.height / c.height + 0.5)));
      r0 = std::min(r0, t.height - 1), r1 = std::min(r1, t.height);
      for (int col = 0; col < c.width; ++col) {
        int c0 = static_cast<int>(std::floor(static_cast<double>(col) * t.width / c.width + 0.5));
        int c1 = std::max(c0 + 1, static_cast<int>(std::floor(static_cast<double>(col + 1) * t.width / c.width + 0.5)));
        c0 = std::min(c0, t.width - 1), c1 = std::min(c1, t.width);
        double light = 1;
        // A cosine across the cell: brightness is 1 at meanpos and 1 - stdv half a width away, so
        // 0.6 for stdv 0.4. The fourth channel is not shaded.
        if (c.stdv > 0) light = (1 - c.stdv) + (std::cos((static_cast<double>(col) / c.width - c.meanpos) * 2 * M_PI) + 1) * c.stdv * 0.5;
        unsigned char *out = atlas + (static_cast<size_t>(c.y0 + r) * W + c.x0 + col) * 4;
        for (int ch = 0; ch < 4; ++ch) {
          double sum = 0;
          int count = 0;
          for (int y = r0; y < r1; ++y)
            for (int x = c0; x < c1; ++x, ++count) sum += t.pixels[(static_cast<size_t>(y) * t.width + x) * 4 + ch];
          double avg = count ? sum / count : 0;
          double v = std::floor((ch < 3 ? avg * light : avg) + 0.5);
          out[ch] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
      }
    }
    // Each material of this texture maps its vertices into the cell, every vertex once.
    for (int m = 0; m < o->materialCount; ++m) {
      if (o->materials[m].textureIndex != i) continue;
      // Faces share vertices, and mapping one a second time would shrink its coordinates into the
      // cell again.
      std::vector<char> done(static_cast<size_t>(o->vertexCount), 0);
      facesOf(o->materials[m], [&](int64_t s) {
        int v = o->faces[s];
        if (done[v]) return;
        done[v] = 1;
        // With W = 256, a cell 64 wide at x0 = 128 moves u = 0.5 to 0.125 + 0.5 = 0.625.
        uv[2 * v] = uv[2 * v] * c.width / W + static_cast<float>(c.x0) / W;
        uv[2 * v + 1] = uv[2 * v + 1] * c.height / H + static_cast<float>(c.y0) / H;
      });
    }
  }
  if (solid.given) {
    const int perRow = solid.width / solid.pixWidth;
    // Copies go behind the existing vertices, so copy k becomes vertex vertexCount + k in each
    // target.
    const int64_t grown = o->vertexCount + static_cast<int64_t>(copies.size());
    for (int t = 0; t < o->targetCount; ++t) {
      MorphTarget &tg = o->targets[t];
      float *p = Morph_Zeroed<float>(3 * static_cast<size_t>(grown));
      memcpy(p, tg.positions, sizeof(float) * 3 * static_cast<size_t>(o->vertexCount));
      for (size_t k = 0; k < copies.size(); ++k) memcpy(p + 3 * (o->vertexCount + static_cast<int64_t>(k)), tg.positions + 3 * copies[k].second, 3 * sizeof(float));
      XFREE(tg.positions);
      tg.positions = p;
      tg.vertexCount = static_cast<int32_t>(grown);
      tg.positionCount = static_cast<int32_t>(3 * grown);
    }
    float *grownUv = Morph_Zeroed<float>(2 * static_cast<size_t>(grown));
    memcpy(grownUv, uv, sizeof(float) * 2 * static_cast<size_t>(o->vertexCount));
    XFREE(uv);
    uv = o->materials[0].texCoords = grownUv;
    o->materials[0].texCoordCount = static_cast<int32_t>(2 * grown);
    // Needs the old vertexCount as its base, so it must come before the count is raised.
    for (size_t k = 0; k < copies.size(); ++k) o->faces[copies[k].first] = static_cast<uint16_t>(o->vertexCount + static_cast<int64_t>(k));
    o->vertexCount = static_cast<int32_t>(grown);
    for (size_t k = 0; k < untextured.size(); ++k) {
      MorphMaterial &m = o->materials[untextured[k]];
      // Cells fill row by row: with 4 per row, k = 5 lands in column 1 of row 1.
      int cx = solid.x0 + static_cast<int>(k % static_cast<size_t>(perRow)) * solid.pixWidth;
      int cy = solid.y0 + static_cast<int>(k / static_cast<size_t>(perRow)) * solid.pixHeight;
      for (int y = cy; y < cy + solid.pixHeight; ++y)
        for (int x = cx; x < cx + solid.pixWidth; ++x)
          for (int ch = 0; ch < 4; ++ch)
            atlas[(static_cast<size_t>(y) * W + x) * 4 + ch] =
                static_cast<unsigned char>(std::clamp(std::floor(m.diffuse[ch] * 255.0 + 0.5), 0.0, 255.0));
      // All corners of the material share one point near the cell's middle: a cell 16 wide at 32
      // with W = 256 gives u = 39 / 256.
      float u = static_cast<float>(cx + solid.pixWidth / 2 - 1) / W, v = static_cast<float>(cy + solid.pixHeight / 2 - 1) / H;
      *progress += Morph_Spf("texturing material %i (%s) at %i,%i coords=%.2f,%.2f col=%g,%g,%g\n", untextured[k],
                             Morph_NameText(m.nameLength, m.name), cx, cy, u, v, m.diffuse[0], m.diffuse[1], m.diffuse[2]);
      facesOf(m, [&](int64_t s) {
        uv[2 * o->faces[s]] = u;
        uv[2 * o->faces[s] + 1] = v;
      });
      m.textureIndex = 0;
    }
    *progress += Morph_Spf("%i vertices had to be duplicated\n", static_cast<int>(copies.size()));
  }
  for (int m = 0; m < o->materialCount; ++m) {
    MorphMaterial &mt = o->materials[m];
    mt.textured = mt.textureIndex >= 0 ? 1 : 0;
    mt.displayList = -1;
    if (mt.textureIndex > 0) {
      *progress += Morph_Spf("Remapping texture %li of material %i\n", static_cast<long>(mt.textureIndex), m);
      mt.textureIndex = 0;
    }
  }
  // The old pixels were read above and can go now; the array stays and its first entry takes the
  // atlas.
  for (int i = 0; i < o->textureCount; ++i) XFREE(o->textures[i].pixels);
  if (o->textureCount == 0) {
    o->textures = Morph_Zeroed<MorphTexture>(1);
    o->textureCount = 1;
  }
  o->textureCount = 1;
  o->textures[0] = {-1, W, H, W * H * 4, atlas};
  return true;
}
