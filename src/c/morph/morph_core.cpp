// Tracks, blend, normals, change ranges, preparation and packing of the face's objects.
#include "morph_core.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "strfmt.h"
#include "xmalloc.h"

// Prepares, edits and blends the records of a morphing mesh. Target 0 holds the absolute base
// shape and the later targets hold offsets from it, for positions and normals alike. Morph_Prepare
// checks the counts, splits vertices, allocates work buffers, repairs faces and materials, then
// computes normals and finally change ranges. Morph_Blend copies the base into the work arrays and
// adds the weighted offsets inside those ranges, with weights read from the targets' key lists.
// Those lists have to be sorted by Morph_SortKeys before weights are read. Morph_Pack drops the
// derived arrays, so blending needs a new preparation afterwards.
const char kMorphVertexLimitText[] = "an object with morph targets holds at most 10922 vertices";

std::string Morph_Spf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out = StrVFormat(format, ap);
  va_end(ap);
  return out;
}

namespace {

template <typename T>
T *Alloc(int64_t n) {
  // A count of zero or less still yields a one-element block, so an empty array is distinct from a
  // missing one. The contents are uninitialised.
  return static_cast<T *>(XMALLOC(static_cast<size_t>(n > 0 ? n : 1) * sizeof(T)));
}

template <typename T>
T *AllocZero(int64_t n) {
  T *p = Alloc<T>(n);
  memset(p, 0, static_cast<size_t>(n > 0 ? n : 1) * sizeof(T));
  return p;
}

template <typename T>
void Release(T *&p) {
  // The caller's own pointer is cleared, because later code takes a null pointer to mean that the
  // array has to be made again.
  XFREE(p);
  p = nullptr;
}


// Assumes the same corner count for all faces: 12 indices over 4 faces give 3. CountsAgree rejects
// an inexact division or a result below 3.
int VerticesPerFace(const MorphObject *o) { return o->faceCount > 0 ? o->indexCount / o->faceCount : 0; }

void DropNormals(MorphTarget &t) {
  Release(t.normals);
  // The count goes with the array, since the readers compare it with three times the vertex count
  // before using normals.
  t.normalCount = 0;
}

void DropRanges(MorphTarget &t) {
  Release(t.rangeStarts);
  Release(t.rangeEnds);
  t.rangeCount = 0;
}

void ReleaseWork(MorphObject *o) {
  Release(o->workPositions);
  Release(o->workNormals);
  // With no buffers and a zero count, Morph_Blend returns without doing anything.
  o->workCount = 0;
}

bool MaterialRangeOk(const MorphObject *o, const MorphMaterial &m) {
  // Added in 64 bits, so that a large first face plus a large count cannot wrap round and pass the
  // test.
  return m.firstFace >= 0 && m.faceCount >= 0 && int64_t{m.firstFace} + m.faceCount <= o->faceCount;
}

// Whether a material's coordinates are one pair per corner of its faces.
bool CornerCoordsOk(const MorphObject *o, const MorphMaterial &m) {
  // No coordinates at all is acceptable. Otherwise 10 triangles need 2 * 3 * 10 = 60 floats.
  return m.texCoordCount == 0 ||
         (MaterialRangeOk(o, m) && int64_t{m.texCoordCount} == int64_t{2} * VerticesPerFace(o) * m.faceCount);
}

// Counts that tie the records together, checked before anything indexes by them.
bool CountsAgree(MorphObject *o, bool unified, std::string *msgs) {
  bool ok = true;
  if (o->vertexCount < 0 || o->faceCount < 0 || o->indexCount < 0 || o->targetCount < 0 || o->materialCount < 0 ||
      o->textureCount < 0) {
    *msgs += "negative record count, ";
    // Negative counts stop the check at once, because they drive the loops below. Other problems
    // are collected so that one call reports them together.
    return false;
  }
  if (o->faceCount > 0 ? (o->indexCount % o->faceCount != 0 || o->indexCount / o->faceCount < 3)
                       : o->indexCount != 0) {
    *msgs += Morph_Spf("index count %d does not fit %d faces, ", o->indexCount, o->faceCount);
    ok = false;
  }
  if (!Morph_VertexCountOk(o->targetCount, o->vertexCount)) {
    *msgs += kMorphVertexLimitText;
    *msgs += ", ";
    ok = false;
  }
  int64_t floats = int64_t{3} * o->vertexCount;
  for (int i = 0; i < o->targetCount && o->targets; ++i) {
    MorphTarget &t = o->targets[i];
    if (t.vertexCount != o->vertexCount || t.positionCount != floats) {
      *msgs += Morph_Spf("target %d does not hold %d vertices, ", i, o->vertexCount);
      ok = false;
    }
    // Derived data that does not fit is made again.
    if (t.normalCount != 0 && t.normalCount != floats) DropNormals(t);
    // Ranges are half-open spans of float indices, not vertex numbers. One bad pair discards the
    // target's whole list.
    for (int r = 0; r < t.rangeCount; ++r) {
      if (t.rangeStarts[r] < 0 || t.rangeStarts[r] >= t.rangeEnds[r] || t.rangeEnds[r] > floats) {
        DropRanges(t);
        break;
      }
    }
  }
  // Pixels take four bytes each, so a 64 by 64 texture needs 16384 bytes.
  for (int i = 0; i < o->textureCount; ++i) {
    const MorphTexture &x = o->textures[i];
    // Compared in quarters: four times the largest sides' product is past 64 bits.
    if (x.width < 0 || x.height < 0 || x.byteCount < 0 || x.byteCount % 4 != 0 ||
        int64_t{x.width} * x.height != x.byteCount / 4) {
      *msgs += Morph_Spf("texture %d size does not match its pixels, ", i);
      ok = false;
    }
  }
  for (int i = 0; i < o->materialCount; ++i) {
    const MorphMaterial &m = o->materials[i];
    bool coordsOk = m.texCoordCount >= 0 && m.texCoordCount % 2 == 0;
    // The corner layout matters only when Morph_Prepare is going to split vertices and merge
    // coordinates, which takes several materials that are not yet unified.
    if (coordsOk && !unified && o->materialCount > 1) coordsOk = CornerCoordsOk(o, m);
    if (!coordsOk) {
      *msgs += Morph_Spf("texture coordinates of material %d suspect, ", i);
      ok = false;
    }
  }
  return ok;
}

// Splits vertices whose corners carry different texture coordinates.
bool DupShared(MorphObject *o, std::string *msgs, std::string *progress) {
  const int vpf = VerticesPerFace(o);
  const int32_t oldCount = o->vertexCount;
  // For each old vertex, its distinct coordinate pairs in order of first appearance. A pair's
  // position in the list becomes the number of the vertex copy that carries it.
  std::vector<std::vector<std::pair<float, float>>> pairs(static_cast<size_t>(oldCount));
  auto find = [&](int v, float u, float w) {
    auto &list = pairs[static_cast<size_t>(v)];
    // Floats are compared exactly, so pairs that differ only by rounding produce separate
    // vertices.
    for (size_t p = 0; p < list.size(); ++p)
      if (list[p].first == u && list[p].second == w) return static_cast<int>(p);
    return -1;
  };
  int64_t added = 0;
  for (int mi = 0; mi < o->materialCount; ++mi) {
    const MorphMaterial &m = o->materials[mi];
    if (m.texCoordCount == 0 || !MaterialRangeOk(o, m)) continue;
    for (int64_t k = 0; k < int64_t{m.faceCount} * vpf; ++k) {
      int v = o->faces[int64_t{m.firstFace} * vpf + k];
      if (v >= oldCount) {
        *msgs += "dupshared: original face vertex index out of range";
        return false;
      }
      float u = m.texCoords[2 * k], w = m.texCoords[2 * k + 1];
      if (find(v, u, w) < 0) {
        // The first pair uses the existing vertex and each further one costs a copy: three
        // different pairs on one vertex add two.
        if (!pairs[static_cast<size_t>(v)].empty()) ++added;
        pairs[static_cast<size_t>(v)].emplace_back(u, w);
      }
    }
  }
  *progress += Morph_Spf("Duplicating %lld vertices\n", static_cast<long long>(added));
  // Nothing has been modified yet, so an object without conflicts keeps its numbering, normals and
  // ranges.
  if (added == 0) return true;
  const int64_t newCount = oldCount + added;
  // Running totals of the list sizes: first[v] is the new index of copy 0 of old vertex v. Sizes
  // 1, 3 and 2 give 0, 1, 4, 6, and the last entry equals the new vertex count.
  std::vector<int32_t> first(static_cast<size_t>(oldCount) + 1);
  for (int v = 0; v < oldCount; ++v) {
    // A vertex without a pair would get no copy, and its first index would coincide with that of
    // the next vertex.
    if (pairs[static_cast<size_t>(v)].empty()) {
      *msgs += "dupshared: Unused face vertex encountered";
      return false;
    }
    first[static_cast<size_t>(v) + 1] = first[static_cast<size_t>(v)] +
                                        static_cast<int32_t>(pairs[static_cast<size_t>(v)].size());
  }
  // Tested before faces or targets are written. The failure returns in this function all come
  // before the first write, so a rejected object keeps its old mesh.
  if (!Morph_VertexCountOk(o->targetCount, newCount)) {
    *msgs += newCount > 65536 ? Morph_Spf("dupshared: new face vertex index %lld                            out of range (0:%d)",
                                    static_cast<long long>(newCount - 1), 65535)
                              : std::string(kMorphVertexLimitText);
    return false;
  }
  // Renumber every corner once; corners of no material take the vertex's first copy.
  std::vector<int32_t> renumbered(static_cast<size_t>(o->indexCount), -1);
  for (int mi = 0; mi < o->materialCount; ++mi) {
    const MorphMaterial &m = o->materials[mi];
    if (!MaterialRangeOk(o, m)) continue;
    for (int64_t k = 0; k < int64_t{m.faceCount} * vpf; ++k) {
      int64_t slot = int64_t{m.firstFace} * vpf + k;
      // A face claimed by two materials keeps the number given through the earlier one.
      if (renumbered[static_cast<size_t>(slot)] >= 0) continue;
      int v = o->faces[slot];
      if (v >= oldCount) {
        *msgs += "dupshared: face vertex index out of range";
        return false;
      }
      // Corners of a material without coordinates look for the pair (0, 0) and fall back to copy 0
      // when the vertex has none.
      float u = m.texCoordCount ? m.texCoords[2 * k] : 0.0f, w = m.texCoordCount ? m.texCoords[2 * k + 1] : 0.0f;
      int p = find(v, u, w);
      int64_t n = first[static_cast<size_t>(v)] + (p < 0 ? 0 : p);
      if (n >= newCount) {
        *msgs += Morph_Spf("dupshared: new face vertex index %lld                            out of range (0:%lld)",
                     static_cast<long long>(n), static_cast<long long>(newCount));
        return false;
      }
      renumbered[static_cast<size_t>(slot)] = static_cast<int32_t>(n);
    }
  }
  for (int64_t s = 0; s < o->indexCount; ++s) {
    int v = o->faces[s];
    if (renumbered[static_cast<size_t>(s)] < 0) renumbered[static_cast<size_t>(s)] = v < oldCount ? first[static_cast<size_t>(v)] : 0;
  }
  // Stored only after the passes above are finished, because they look up pairs by the old vertex
  // numbers.
  for (int64_t s = 0; s < o->indexCount; ++s) o->faces[s] = static_cast<uint16_t>(renumbered[static_cast<size_t>(s)]);
  for (int ti = 0; ti < o->targetCount; ++ti) {
    MorphTarget &t = o->targets[ti];
    float *grown = Alloc<float>(3 * newCount);
    // The copies of a vertex receive the same floats in each target, so splitting changes the
    // numbering but not the shape.
    for (int v = 0; v < oldCount; ++v)
      for (int32_t n = first[static_cast<size_t>(v)]; n < first[static_cast<size_t>(v) + 1]; ++n)
        memcpy(grown + 3 * int64_t{n}, t.positions + 3 * int64_t{v}, 3 * sizeof(float));
    XFREE(t.positions);
    t.positions = grown;
    t.vertexCount = static_cast<int32_t>(newCount);
    t.positionCount = static_cast<int32_t>(3 * newCount);
    // Normals and ranges are laid out for the old numbering. Morph_Prepare makes them again.
    DropNormals(t);
    DropRanges(t);
  }
  o->vertexCount = static_cast<int32_t>(newCount);
  o->workCount = static_cast<int32_t>(3 * newCount);
  return true;
}

// Adds the unit normal of each usable face to its corner vertices, scales the sums to unit length,
// and for later targets subtracts the base normals to leave offsets. The base has to be done
// before the others.
void TargetNormals(MorphObject *o, int ti) {
  MorphTarget &t = o->targets[ti];
  const int64_t n3 = int64_t{3} * o->vertexCount;
  if (t.normalCount != n3 || !t.normals || t.positionCount != n3) return;
  float *nrm = t.normals;
  memset(nrm, 0, static_cast<size_t>(n3) * sizeof(float));
  // Offsets are turned into a shape aside: adding and subtracting in place would not give them back bit for bit.
  std::vector<float> shape(t.positions, t.positions + n3);
  const MorphTarget &base = o->targets[0];
  if (ti > 0)
    for (int64_t j = 0; j < n3; ++j) shape[static_cast<size_t>(j)] += base.positions[j];
  const int d = VerticesPerFace(o);
  for (int f = 0; f < o->faceCount; ++f) {
    const uint16_t *v = o->faces + int64_t{f} * d;
    bool inside = true;
    // Faces that reach outside the vertex array are left out, as their corners cannot be read.
    for (int c = 0; c < d; ++c) inside = inside && v[c] < o->vertexCount;
    if (!inside) continue;
    // Tries consecutive corner triples until one spans an area, so a quad whose first three
    // corners lie on a line can still give a normal. That one normal serves all corners of the
    // face.
    for (int s = 0; s + 2 < d; ++s) {
      const float *a = &shape[3 * size_t{v[s]}], *b = &shape[3 * size_t{v[s + 1]}], *c = &shape[3 * size_t{v[s + 2]}];
      float e1[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
      float e2[3] = {b[0] - c[0], b[1] - c[1], b[2] - c[2]};
      // Cross product of two successive edges. Corners (0,0,0), (1,0,0), (1,1,0) give edges
      // (-1,0,0) and (0,-1,0) and the normal (0,0,1), so counter-clockwise faces point towards the
      // viewer.
      float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      if (len == 0.0f) continue;
      // Dividing by the length first makes large and small faces count equally in the vertex sum.
      for (int k = 0; k < d; ++k)
        for (int x = 0; x < 3; ++x) nrm[3 * int64_t{v[k]} + x] += n[x] / len;
      break;
    }
  }
  // A vertex whose sum is zero, such as one without faces, gets the unit vector (0.577, 0.577,
  // 0.577) instead of a division by zero.
  const float third = 1.0f / std::sqrt(3.0f);
  for (int64_t i = 0; i < n3; i += 3) {
    float len = std::sqrt(nrm[i] * nrm[i] + nrm[i + 1] * nrm[i + 1] + nrm[i + 2] * nrm[i + 2]);
    for (int x = 0; x < 3; ++x) nrm[i + x] = len == 0.0f ? third : nrm[i + x] / len;
  }
  if (ti > 0 && base.normals && base.normalCount == n3)
    for (int64_t j = 0; j < n3; ++j) nrm[j] -= base.normals[j];
}

void TargetRanges(MorphObject *o, MorphTarget &t) {
  const int64_t n3 = int64_t{3} * o->vertexCount;
  if (t.positionCount != n3) return;
  const bool hasNormals = t.normals && t.normalCount == n3;
  std::vector<std::pair<int64_t, int64_t>> runs;
  for (int64_t j = 0; j < n3;) {
    auto changed = [&](int64_t i) {
      // Morph_Blend uses the same ranges for positions and normals, so a component counts as
      // changed when either of them moves.
      return std::fabs(t.positions[i]) > 1e-6f || (hasNormals && std::fabs(t.normals[i]) > 1e-6f);
    };
    if (!changed(j)) {
      ++j;
      continue;
    }
    int64_t s = j;
    while (j < n3 && changed(j)) ++j;
    // Gaps of fewer than nine floats, three vertices, are bridged to keep the list short. Runs 0-3
    // and 9-12 merge into 0-12, while a run starting at 12 after 0-3 stays separate.
    if (!runs.empty() && s - runs.back().second < 9)
      runs.back().second = j;
    else
      runs.emplace_back(s, j);
  }
  if (runs.empty()) return;
  DropRanges(t);
  t.rangeCount = static_cast<int32_t>(runs.size());
  // 16 bits suffice because of the vertex limit: 3 * 10922 = 32766 is the largest possible end,
  // and one more vertex would need 32769, past 32767.
  t.rangeStarts = Alloc<int16_t>(t.rangeCount);
  t.rangeEnds = Alloc<int16_t>(t.rangeCount);
  for (size_t r = 0; r < runs.size(); ++r) {
    t.rangeStarts[r] = static_cast<int16_t>(runs[r].first);
    t.rangeEnds[r] = static_cast<int16_t>(runs[r].second);
  }
}

// Merge sort of a key list by time; stable, so equal times keep their order.
MorphKey *MergeSort(MorphKey *head, size_t n) {
  if (n < 2) return head;
  MorphKey *mid = head;
  // Stops on the last node of the left half. With five keys it ends on the second, leaving halves
  // of two and three.
  for (size_t i = 1; i < n / 2; ++i) mid = mid->next;
  MorphKey *right = mid->next;
  mid->next = nullptr;
  MorphKey *a = MergeSort(head, n / 2), *b = MergeSort(right, n - n / 2);
  MorphKey *out = nullptr, **tail = &out;
  while (a && b) {
    MorphKey **take = b->time < a->time ? &b : &a;
    *tail = *take;
    // The tail has to move into the taken node before the source list advances past that node.
    tail = &(*take)->next;
    *take = (*take)->next;
  }
  *tail = a ? a : b;
  return out;
}

}  // namespace

void Morph_SetName(int32_t *length, char **chars, const char *text) {
  size_t n = strlen(text) + 1;
  // The old name is freed before the copy, so the text must not point into it.
  XFREE(*chars);
  *chars = static_cast<char *>(XMALLOC(n));
  memcpy(*chars, text, n);
  *length = static_cast<int32_t>(n);
}

const char *Morph_NameText(int32_t length, const char *chars) {
  if (length <= 0 || !chars || chars[length - 1] != '\0') return "";
  return chars;
}

void Morph_CentreExtents(MorphObject *o) {
  if (o->targetCount <= 0 || !o->targets) return;
  MorphTarget &base = o->targets[0];
  const int64_t n = o->vertexCount;
  if (base.positionCount < 3 * n) return;
  // Only the base is shifted. The other targets are offsets, which a common shift leaves
  // unchanged.
  if (o->position[0] != 0.0f || o->position[1] != 0.0f || o->position[2] != 0.0f)
    for (int64_t v = 0; v < n; ++v)
      for (int a = 0; a < 3; ++a) base.positions[3 * v + a] -= o->position[a];
  // Cleared first, so an object without vertices ends with zeros and the maxima below start from
  // 0.
  for (int a = 0; a < 3; ++a) o->extents[a] = o->position[a] = 0.0f;
  if (n == 0) return;
  for (int a = 0; a < 3; ++a) {
    double sum = 0;
    for (int64_t v = 0; v < n; ++v) sum += base.positions[3 * v + a];
    o->position[a] = static_cast<float>(sum / static_cast<double>(n));
  }
  // Extents are half sizes around the mean, not around the middle of the bounds: x values 0, 0 and
  // 6 give centre 2 and extent 4.
  for (int64_t v = 0; v < n; ++v)
    for (int a = 0; a < 3; ++a)
      o->extents[a] = std::fmax(o->extents[a], std::fabs(base.positions[3 * v + a] - o->position[a]));
  // Targets are measured one at a time at weight 1, so a blend of several may reach beyond these
  // extents.
  for (int ti = 1; ti < o->targetCount; ++ti) {
    const MorphTarget &t = o->targets[ti];
    if (t.positionCount < 3 * n) continue;
    for (int64_t v = 0; v < n; ++v)
      for (int a = 0; a < 3; ++a)
        o->extents[a] = std::fmax(
            o->extents[a], std::fabs(base.positions[3 * v + a] + t.positions[3 * v + a] - o->position[a]));
  }
}

void Morph_TracksReady(MorphObject *o) {
  for (int i = 0; i < o->targetCount; ++i) {
    MorphTarget &t = o->targets[i];
    if (!t.trackReady) {
      // Until the track is marked ready the pointer is not taken for a list, so it is overwritten,
      // not freed. The list functions that skip the ready test depend on this having run.
      t.keys = nullptr;
      t.trackReady = 1;
    }
  }
}

MorphKey **Morph_KeyTail(MorphTarget *t) {
  // For an empty list this is the address of the head pointer itself, so appending needs no
  // special case.
  MorphKey **tail = &t->keys;
  while (*tail) tail = &(*tail)->next;
  return tail;
}

MorphKey *Morph_NewKey(int32_t time, float weight) {
  MorphKey *k = static_cast<MorphKey *>(XMALLOC(sizeof(MorphKey)));
  k->time = time;
  k->weight = weight;
  k->next = nullptr;
  return k;
}

void Morph_SortKeys(MorphTarget *t) {
  size_t n = 0;
  for (MorphKey *k = t->keys; k; k = k->next) ++n;
  t->keys = MergeSort(t->keys, n);
  // Sorting has put equal times side by side. After a removal k stays where it is, so three keys
  // at one time shrink to the first.
  for (MorphKey *k = t->keys; k && k->next;) {
    if (k->next->time == k->time) {
      MorphKey *gone = k->next;
      k->next = gone->next;
      XFREE(gone);
    } else {
      k = k->next;
    }
  }
}

void Morph_PruneKeys(MorphTarget *t, int32_t from, bool hasTo, int32_t to) {
  // Walks the links instead of the nodes, so removing the head works like removing any other key.
  for (MorphKey **link = &t->keys; *link;) {
    MorphKey *k = *link;
    if (k->time >= from && (!hasTo || k->time <= to)) {
      *link = k->next;
      XFREE(k);
    } else {
      link = &k->next;
    }
  }
}

void Morph_FreeKeys(MorphTarget *t) {
  for (MorphKey *k = t->keys; k;) {
    // Read before the key is freed, since the link lies inside it.
    MorphKey *next = k->next;
    XFREE(k);
    k = next;
  }
  t->keys = nullptr;
}

bool Morph_LastKeyTime(const MorphTarget *t, int32_t *time) {
  // On failure the caller's time is left untouched.
  if (!t->trackReady || !t->keys) return false;
  const MorphKey *k = t->keys;
  while (k->next) k = k->next;
  *time = k->time;
  return true;
}

float Morph_Weight(const MorphTarget *t, int32_t time) {
  if (!t->trackReady || !t->keys) return 0.0f;
  const MorphKey *k = t->keys;
  if (time < k->time) {
    // The ramp starts from weight 0 at time 0; a first key at or before 0 has none.
    if (k->time <= 0) return 0.0f;
    // With a first key of weight 0.8 at time 200, time 50 gives 50 * 0.8 / 200 = 0.2.
    return static_cast<float>(static_cast<double>(time) * k->weight / k->time);
  }
  while (k->next && k->next->time <= time) k = k->next;
  // After the last key its weight is held.
  if (!k->next) return k->weight;
  const MorphKey *n = k->next;
  // Here k->time <= time < n->time, so the span is positive. Keys 0.2 at 100 and 0.6 at 300 give
  // 0.2 + 0.4 * 50 / 200 = 0.3 at time 150.
  double span = static_cast<double>(n->time) - k->time;
  return static_cast<float>(k->weight + (static_cast<double>(n->weight) - k->weight) *
                                            (static_cast<double>(time) - k->time) / span);
}

void Morph_FreeObjectKeys(MorphObject *o) {
  for (int i = 0; i < o->targetCount && o->targets; ++i) Morph_FreeKeys(&o->targets[i]);
}

void Morph_Blend(MorphObject *o, int32_t time) {
  if (o->targetCount <= 0 || !o->targets) return;
  const int64_t n3 = int64_t{3} * o->vertexCount;
  const MorphTarget &base = o->targets[0];
  if (o->workCount != n3 || !o->workPositions || base.positionCount != n3) return;
  const bool normals = o->workNormals && base.normals && base.normalCount == n3;
  // Starting from the base each time keeps successive blends from accumulating.
  memcpy(o->workPositions, base.positions, static_cast<size_t>(n3) * sizeof(float));
  if (normals) memcpy(o->workNormals, base.normals, static_cast<size_t>(n3) * sizeof(float));
  for (int i = 1; i < o->targetCount; ++i) {
    const MorphTarget &t = o->targets[i];
    if (t.rangeCount <= 0) continue;
    float w = Morph_Weight(&t, time);
    // Tiny weights are skipped, and the negated comparison skips a NaN weight too.
    if (!(std::fabs(w) > 0.001f)) continue;
    const bool tn = normals && t.normals && t.normalCount == n3;
    for (int r = 0; r < t.rangeCount; ++r) {
      for (int j = t.rangeStarts[r]; j < t.rangeEnds[r]; ++j) o->workPositions[j] += w * t.positions[j];
      // The sums are not scaled back to unit length here.
      if (tn)
        for (int j = t.rangeStarts[r]; j < t.rangeEnds[r]; ++j) o->workNormals[j] += w * t.normals[j];
    }
  }
}

void Morph_Normals(MorphObject *o) {
  // Ascending order matters: target 0 has to be finished before its normals are subtracted from
  // the others.
  for (int i = 0; i < o->targetCount && o->targets; ++i) TargetNormals(o, i);
}

void Morph_ChangeRanges(MorphObject *o) {
  if (o->targetCount <= 0 || !o->targets) return;
  // The base is copied whole by Morph_Blend and needs no ranges.
  DropRanges(o->targets[0]);
  for (int i = 1; i < o->targetCount; ++i) TargetRanges(o, o->targets[i]);
}

bool Morph_Unified(const MorphObject *o) {
  if (o->materialCount <= 0 || o->textureCount <= 0) return true;
  if (int64_t{o->materials[0].texCoordCount} != int64_t{2} * o->vertexCount) return false;
  for (int i = 1; i < o->materialCount; ++i)
    if (o->materials[i].texCoordCount != 0) return false;
  return true;
}

void Morph_ResetRuntime(MorphObject *o) {
  // GL names and display lists belong to the context that created them, so stored values are
  // replaced by -1.
  for (int i = 0; i < o->textureCount; ++i) o->textures[i].glName = -1;
  for (int i = 0; i < o->materialCount; ++i) o->materials[i].displayList = -1;
  for (float &s : o->statistics) s = 0.0f;
}

void Morph_Pack(MorphObject *o) {
  ReleaseWork(o);
  for (int i = 0; i < o->targetCount; ++i) {
    DropNormals(o->targets[i]);
    DropRanges(o->targets[i]);
  }
  for (int i = 0; i < o->materialCount; ++i) {
    Release(o->materials[i].spare);
    o->materials[i].spareCount = 0;
  }
}

bool Morph_Prepare(MorphObject *o, std::string *msgs, std::string *progress) {
  msgs->clear();
  ReleaseWork(o);
  Morph_ResetRuntime(o);
  const bool unified = Morph_Unified(o);
  // Comes before anything that indexes by these counts.
  if (!CountsAgree(o, unified, msgs)) return false;
  if (o->vertexCount == 0) return true;
  bool ok = true;
  o->workCount = 3 * o->vertexCount;
  // Splitting changes the vertex count, so it precedes the buffers and tables sized by it.
  if (o->materialCount > 1 && !unified && !DupShared(o, msgs, progress)) {
    o->workCount = 0;
    return false;
  }
  const int64_t n3 = int64_t{3} * o->vertexCount;
  o->workPositions = AllocZero<float>(n3);
  o->workNormals = AllocZero<float>(n3);

  std::vector<char> used(static_cast<size_t>(o->vertexCount), 0);
  for (int64_t i = 0; i < o->indexCount; ++i) {
    if (o->faces[i] >= o->vertexCount) {
      *msgs += Morph_Spf("Face point %lld=%d outside vertex array.", static_cast<long long>(i), o->faces[i]);
      // Index 0 exists because an empty object has already returned. The repair lets the rest of
      // the preparation run, though the result is still failure.
      o->faces[i] = 0;
      ok = false;
    }
    used[o->faces[i]] = 1;
  }
  std::string unused;
  for (int v = 0; v < o->vertexCount;) {
    if (used[static_cast<size_t>(v)]) {
      ++v;
      continue;
    }
    int s = v;
    while (v < o->vertexCount && !used[static_cast<size_t>(v)]) ++v;
    // Both ends are inclusive: unused vertices 4 to 7 and 9 appear as {4 7} {9 9}.
    unused += Morph_Spf("{%d %d} ", s, v - 1);
  }
  if (!unused.empty()) {
    *msgs += "Unreferenced vertices {" + unused + "} ";
    ok = false;
  }

  if (o->materialCount <= 0 || !o->materials) {
    *msgs += "No material data available! ";
    ok = false;
  }
  for (int i = 0; i < o->materialCount; ++i) {
    MorphMaterial &m = o->materials[i];
    Release(m.spare);
    m.spareCount = 0;
    if (!MaterialRangeOk(o, m)) {
      *msgs += Morph_Spf("material %d face indices suspect, ", i);
      m.firstFace = m.faceCount = 0;
      ok = false;
    }
    if (m.textureIndex >= o->textureCount) {
      *msgs += Morph_Spf("texture map of material %d missing, ", i);
      m.textureIndex = -1;
      ok = false;
    }
  }

  // DupShared has left one pair per vertex where material faces do not overlap, so corners that
  // share a vertex write the same values.
  if (o->materialCount > 1 && !Morph_Unified(o)) {
    const int vpf = VerticesPerFace(o);
    float *uv = AllocZero<float>(2 * int64_t{o->vertexCount});
    for (int i = 0; i < o->materialCount; ++i) {
      MorphMaterial &m = o->materials[i];
      if (m.texCoordCount == 0) continue;
      if (CornerCoordsOk(o, m))
        for (int64_t k = 0; k < int64_t{m.faceCount} * vpf; ++k) {
          int v = o->faces[int64_t{m.firstFace} * vpf + k];
          uv[2 * v] = m.texCoords[2 * k];
          uv[2 * v + 1] = m.texCoords[2 * k + 1];
        }
      Release(m.texCoords);
      m.texCoordCount = 0;
    }
    // Material 0 now owns the pairs of the whole object and the others hold none, the form
    // Morph_Unified accepts, so a later preparation does not split again.
    o->materials[0].texCoords = uv;
    o->materials[0].texCoordCount = 2 * o->vertexCount;
  }

  if (o->targetCount > 0 && !o->targets) {
    *msgs += "No target data available! ";
    ok = false;
  }
  for (int i = 0; i < o->targetCount && o->targets; ++i) {
    MorphTarget &t = o->targets[i];
    if (!t.normals) {
      t.normals = AllocZero<float>(n3);
      t.normalCount = static_cast<int32_t>(n3);
    }
  }
  Morph_Normals(o);
  // Has to follow the normals, since normal offsets also decide what counts as changed.
  Morph_ChangeRanges(o);
  return ok;
}
