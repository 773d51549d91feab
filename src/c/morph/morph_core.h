/*
 * morph_core.h --
 *
 *	What the face does to its records without drawing: names, centre and
 *	extents, key tracks and weights, the blend over change ranges, normals,
 *	preparation and packing. Plain C++ over the records of morph.h; messages
 *	are returned as text for the command layer to report.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "morph.h"
#include "xmalloc.h"

/// Objects with more than one target keep their change ranges in 16 bits.
constexpr int32_t kMorphMaxTargetVertices = 10922;
extern const char kMorphVertexLimitText[];  // "an object with morph targets holds at most 10922 vertices"

/// A cleared xmalloc array of n elements (one when n is 0), as the records hold them.
template <typename T>
T *Morph_Zeroed(size_t n) {
  T *p = static_cast<T *>(XMALLOC((n ? n : 1) * sizeof(T)));
  memset(p, 0, (n ? n : 1) * sizeof(T));
  return p;
}

/// printf into a string, for the messages and progress lines (at most 511 bytes).
std::string Morph_Spf(const char *format, ...) __attribute__((format(printf, 1, 2)));

/// True when an object of that many targets may hold that many vertices.
inline bool Morph_VertexCountOk(int32_t targets, int64_t vertices) {
  return vertices >= 0 && vertices <= 65536 && (targets <= 1 || vertices <= kMorphMaxTargetVertices);
}

/* Stores a copy of the text as a record name (length with the NUL). */
void Morph_SetName(int32_t *length, char **chars, const char *text);
/* The name's text; "" for a name that is empty or not NUL-terminated. */
const char *Morph_NameText(int32_t length, const char *chars);

/* Centre and extents of the object (base shape and every target at full weight). */
void Morph_CentreExtents(MorphObject *o);

/* Tracks. A target whose track is not ready has weight 0. */
void Morph_TracksReady(MorphObject *o);
/// The address of the list's last link, where keys are appended.
MorphKey **Morph_KeyTail(MorphTarget *t);
MorphKey *Morph_NewKey(int32_t time, float weight);
/* Ascending by time; of equal times the key nearest the head stays. */
void Morph_SortKeys(MorphTarget *t);
/* Deletes the keys with from <= time <= to (no upper bound without one). */
void Morph_PruneKeys(MorphTarget *t, int32_t from, bool hasTo, int32_t to);
void Morph_FreeKeys(MorphTarget *t);
/// True with the time of the last key when the target has keys.
bool Morph_LastKeyTime(const MorphTarget *t, int32_t *time);
float Morph_Weight(const MorphTarget *t, int32_t time);
/* The object's keys and nothing else (the container layer frees the rest). */
void Morph_FreeObjectKeys(MorphObject *o);

/* The blend: work arrays = base + the weighted offsets over each target's ranges. */
void Morph_Blend(MorphObject *o, int32_t time);

/* Normals of every target (base absolute, others offsets); needs their normal arrays. */
void Morph_Normals(MorphObject *o);
/* Change ranges of every non-base target. */
void Morph_ChangeRanges(MorphObject *o);

/*
 * Preparation: checks, vertex splitting, unified texture coordinates,
 * work buffers, normals and ranges. Problems are appended to messages and
 * make it fail at the end; progress lines ("Duplicating ...") go to progress.
 */
bool Morph_Prepare(MorphObject *o, std::string *messages, std::string *progress);
/* The packed state: work buffers, target normals, ranges and spare floats released. */
void Morph_Pack(MorphObject *o);
/// True when texture coordinates are already one pair per vertex in material 0.
bool Morph_Unified(const MorphObject *o);
/* Runtime fields of a record read from outside: GL names, lists, flags, statistics. */
void Morph_ResetRuntime(MorphObject *o);
