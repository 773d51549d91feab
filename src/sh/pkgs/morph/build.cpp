// Building objects from lists (objcreate), merging them (objcombine), the
// vertex-code statistics (vcodebook) and the cross-fade (replace).
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cmds.h"
#include "morph_core.h"
#include "morphpkg.h"
#include "obj.h"
#include "xmalloc.h"

namespace morphpkg {

namespace {

/// The elements of a list word, kept alive while in use.
struct List {
  // The reference is held because items points into the list's own storage, which goes away with
  // the object. An object fresh from text has no other owner, so the destructor's release frees
  // it.
  Tcl_Obj *obj;
  int n = 0;
  Tcl_Obj **items = nullptr;
  explicit List(Tcl_Obj *o) : obj(o) { Tcl_IncrRefCount(obj); }
  explicit List(const char *text) : List(Tcl_NewStringObj(text, -1)) {}
  ~List() { Tcl_DecrRefCount(obj); }
  List(const List &) = delete;
  List &operator=(const List &) = delete;
  // Without an interpreter a malformed list still gives false, but leaves no message.
  bool Split(Tcl_Interp *interp = nullptr) { return Tcl_ListObjGetElements(interp, obj, &n, &items) == TCL_OK; }
};

std::string Quoted(Tcl_Obj *o) { return std::string("\"") + Tcl_GetString(o) + "\""; }

// Accepts a list of exactly n numbers. When item i is not a number, the i values before it are
// already in out, so a caller has to discard the target after false.
bool Reals(Tcl_Obj *o, int n, float *out) {
  int count;
  Tcl_Obj **items;
  if (Tcl_ListObjGetElements(nullptr, o, &count, &items) != TCL_OK || count != n) return false;
  for (int i = 0; i < n; ++i) {
    double v;
    if (Tcl_GetDoubleFromObj(nullptr, items[i], &v) != TCL_OK) return false;
    out[i] = static_cast<float>(v);
  }
  return true;
}

// Any non-null value stored under this key marks the interpreter as safe; the value itself is not
// looked at.
bool Safe(Tcl_Interp *interp) { return Tcl_GetAssocData(interp, "Morph::safe", nullptr) != nullptr; }

// Serves objects that are not registered under a name. The animation keys are freed by their own
// call first, and then the record through its type description.
void FreeObject(Tcl_Interp *interp, MorphObject *o) {
  Cntr *type = nullptr;
  GS_Result *r = Obj_Result(interp);
  Morph_FreeObjectKeys(o);
  if (Cntr_Find(r, "morph/object", &type) == 0) Cntr_FreeRecord(r, type, o);
}

// Fills the zeroed object o from the four list words, in the order materials, faces, targets,
// texture coordinates. On an error it returns at once and leaves o partly filled; ObjCreateMethod
// then frees it.
int Build(Tcl_Interp *interp, MorphObject *o, const char *materials, const char *textures, const char *faces,
          const char *vertices, int unpack) {
  List mats(materials);
  if (!mats.Split(interp)) return TCL_ERROR;
  // The distinct texture files in order of first use. Files a, b, a give {a, b}, and a name's
  // place here becomes its textureIndex.
  std::vector<std::string> files;
  for (int i = 0; i < mats.n; ++i) {
    int k;
    Tcl_Obj **item;
    // The nine items are name, ambient, diffuse, specular, emission, shininess, texture file,
    // first face and face count.
    if (Tcl_ListObjGetElements(nullptr, mats.items[i], &k, &item) != TCL_OK || k != 9)
      return Error(interp, "Material specification syntax error: " + Quoted(mats.items[i]));
    std::string file = Tcl_GetString(item[6]);
    bool seen = false;
    for (const std::string &f : files) seen = seen || f == file;
    if (!file.empty() && !seen) files.push_back(file);
  }
  // Checked after the whole material list is scanned and before any file is opened, so a safe
  // interpreter reads nothing from disk.
  if (!files.empty() && Safe(interp)) return Error(interp, "texture files cannot be read in a safe interpreter");
  o->materialCount = mats.n;
  o->materials = Morph_Zeroed<MorphMaterial>(static_cast<size_t>(mats.n));
  o->textures = Morph_Zeroed<MorphTexture>(files.size());
  for (int i = 0; i < mats.n; ++i) {
    MorphMaterial &m = o->materials[i];
    // -1 means no texture, since 0 is a valid index.
    m.textureIndex = -1;
    m.displayList = -1;
    int k;
    Tcl_Obj **item;
    // The result needs no check: the first pass has already split this item into nine.
    Tcl_ListObjGetElements(nullptr, mats.items[i], &k, &item);
    Morph_SetName(&m.nameLength, &m.name, Tcl_GetString(item[0]));
    float *colours[4] = {m.ambient, m.diffuse, m.specular, m.emission};
    const char *what[4] = {"Ambient", "Diffuse", "Specular", "Emissive"};
    for (int c = 0; c < 4; ++c)
      if (!Reals(item[1 + c], 4, colours[c]))
        return Error(interp, std::string(what[c]) + " color specification syntax error: " + Quoted(item[1 + c]) +
                                 (c == 0 ? " in " + Quoted(mats.items[i]) : ""));
    double shininess;
    if (Tcl_GetDoubleFromObj(interp, item[5], &shininess) != TCL_OK ||
        Tcl_GetIntFromObj(interp, item[7], &m.firstFace) != TCL_OK ||
        Tcl_GetIntFromObj(interp, item[8], &m.faceCount) != TCL_OK)
      return TCL_ERROR;
    m.shininess = static_cast<float>(shininess);
    std::string file = Tcl_GetString(item[6]);
    if (file.empty()) continue;
    for (size_t f = 0; f < files.size(); ++f)
      if (files[f] == file) m.textureIndex = static_cast<int32_t>(f);
    m.textured = 1;
    // Indices were given in order of first use, so a new file's index equals the number loaded so
    // far. For files a, b, a the indices are 0, 1, 0: the first two materials load a file, and the
    // third finds 0 against a count of 2 and shares the first texture.
    if (m.textureIndex == o->textureCount) {  // the first material naming the file loads it
      std::string err;
      if (!ReadJpegTexture(file.c_str(), &o->textures[o->textureCount], &err)) return Error(interp, err);
      // Raised after a successful read, so textureCount covers just the textures that were loaded.
      ++o->textureCount;
    }
  }

  List fl(faces);
  if (!fl.Split(interp)) return TCL_ERROR;
  o->faceCount = fl.n;
  o->indexCount = 3 * fl.n;
  o->faces = Morph_Zeroed<uint16_t>(static_cast<size_t>(o->indexCount));
  for (int i = 0; i < fl.n; ++i) {
    int k;
    Tcl_Obj **item;
    if (Tcl_ListObjGetElements(nullptr, fl.items[i], &k, &item) != TCL_OK || k != 3)
      return Error(interp, "Cannot deal with non-triangle faces: " + Quoted(fl.items[i]));
    for (int c = 0; c < 3; ++c) {
      int v;
      if (Tcl_GetIntFromObj(interp, item[c], &v) != TCL_OK) return TCL_ERROR;
      // The indices are stored in 16 bits; a larger or negative number would turn into another
      // vertex in the cast below.
      if (v < 0 || v > 65535) return Error(interp, "face vertex index out of range: " + Quoted(fl.items[i]));
      // Faces lie flat, three indices each: corner 1 of face 2 goes to place 7.
      o->faces[3 * i + c] = static_cast<uint16_t>(v);
    }
  }

  List tl(vertices);
  if (!tl.Split(interp)) return TCL_ERROR;
  o->targets = Morph_Zeroed<MorphTarget>(static_cast<size_t>(tl.n));
  for (int t = 0; t < tl.n; ++t) {
    int k;
    Tcl_Obj **item;
    if (Tcl_ListObjGetElements(nullptr, tl.items[t], &k, &item) != TCL_OK || k != 2)
      return Error(interp, "syntax error, expecting name and vertices: " + Quoted(tl.items[t]));
    int nv;
    Tcl_Obj **vs;
    if (Tcl_ListObjGetElements(interp, item[1], &nv, &vs) != TCL_OK) return TCL_ERROR;
    // The first target sets the vertex count, and every later one has to match it.
    if (t == 0) o->vertexCount = nv;
    if (nv != o->vertexCount) return Error(interp, "targets must have an equal number of vertices");
    // The limit depends on the number of targets as well as of vertices, and is tested before the
    // position array is allocated.
    if (!Morph_VertexCountOk(tl.n, nv)) return Error(interp, kMorphVertexLimitText);
    MorphTarget &tg = o->targets[t];
    ++o->targetCount;
    Morph_SetName(&tg.nameLength, &tg.name, Tcl_GetString(item[0]));
    tg.vertexCount = nv;
    tg.positionCount = 3 * nv;
    tg.multiplier = 1.0f;
    tg.positions = Morph_Zeroed<float>(static_cast<size_t>(3 * nv));
    for (int v = 0; v < nv; ++v) {
      if (!Reals(vs[v], 3, tg.positions + 3 * v))
        return Error(interp, "expecting vertex triplet, not: " + Quoted(vs[v]));
      // Target 0 is the base and keeps absolute positions; the others are stored as offsets from
      // it. With 1.0 in the base and 1.5 in a later target, 0.5 is kept. The base therefore has to
      // come first in the list.
      if (t > 0)
        for (int a = 0; a < 3; ++a) tg.positions[3 * v + a] -= o->targets[0].positions[3 * v + a];
    }
  }

  // Without a loaded texture the coordinates word is not even parsed. Otherwise one pair per
  // vertex is required, and the pairs for the whole object are kept in the first material.
  if (o->textureCount > 0 && o->materialCount > 0) {
    List uv(textures);
    if (!uv.Split(interp)) return TCL_ERROR;
    if (uv.n != o->vertexCount) return Error(interp, "must have equal one texture coordinate per vertex!");
    MorphMaterial &m = o->materials[0];
    m.texCoordCount = 2 * o->vertexCount;
    m.texCoords = Morph_Zeroed<float>(static_cast<size_t>(m.texCoordCount));
    for (int v = 0; v < uv.n; ++v)
      if (!Reals(uv.items[v], 2, m.texCoords + 2 * v))
        return Error(interp, "syntax error, expecting two texture coordinates, not: " + Quoted(uv.items[v]));
  }
  // This needs the finished positions, so it follows the target loop.
  Morph_CentreExtents(o);
  if (unpack && !Prepare(interp, o)) return TCL_ERROR;
  return TCL_OK;
}

}  // namespace

// Starts from a zeroed object with neutral settings, lets Build fill it and then registers it.
// Until Obj_Create succeeds the object belongs to this method, which frees it on either failure.
int ObjCreateMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *materials, *textures, *faces, *vertices;
  int unpack;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "name %s materials %s textures %s faces %s vertices %s -unpack %n", &name,
                     &materials, &textures, &faces, &vertices, &unpack) != TCL_OK)
    return TCL_ERROR;
  MorphObject *o = Morph_Zeroed<MorphObject>(1);
  Morph_SetName(&o->nameLength, &o->name, name);
  // Steps of 5 reach places 0, 5, 10 and 15, the diagonal of a 4 x 4 matrix, which gives the
  // identity.
  for (int i = 0; i < 16; i += 5) o->matrix[i] = 1.0f;
  o->scale = 1.0f;
  o->globalMultiplier = 1.0f;
  if (Build(interp, o, materials, textures, faces, vertices, unpack) != TCL_OK) {
    // The message is held across FreeObject, which also works with the interpreter, so that the
    // caller still gets the reason Build gave.
    Tcl_Obj *message = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(message);
    FreeObject(interp, o);
    Tcl_SetObjResult(interp, message);
    Tcl_DecrRefCount(message);
    return TCL_ERROR;
  }
  if (Obj_Create(interp, "morph/object", o) != TCL_OK) {
    FreeObject(interp, o);
    return TCL_ERROR;
  }
  return TCL_OK;
}

// ---- objcombine ---------------------------------------------------------------------

namespace {

void CopyName(int32_t *length, char **chars, int32_t fromLength, const char *from) {
  Morph_SetName(length, chars, Morph_NameText(fromLength, from));
}

// Returns a zeroed array of newCount elements that starts with the old ones, and frees the old
// array. newCount must not be below oldCount. Elements are copied byte by byte, so pointers inside
// them move to the new array with their ownership, and any pointer or reference into the old array
// is no longer valid.
template <typename T>
T *Grow(T *p, size_t oldCount, size_t newCount) {
  T *q = Morph_Zeroed<T>(newCount);
  if (p && oldCount) memcpy(q, p, oldCount * sizeof(T));
  XFREE(p);
  return q;
}

// Gives the first target of that name at or after from; passing 1 leaves out the base. The result
// points into the target array and lasts until that array is grown.
const MorphTarget *FindTarget(const MorphObject *o, const char *name, int from) {
  for (int i = from; i < o->targetCount; ++i)
    if (strcmp(Morph_NameText(o->targets[i].nameLength, o->targets[i].name), name) == 0) return &o->targets[i];
  return nullptr;
}

}  // namespace

// Merges the source into the target object in place. With -targetonly both must have the same
// numbers of vertices and faces, and the target gains the morph targets whose names it lacks.
// Otherwise the source's vertices, faces, textures and materials are appended after the target's
// own.
int ObjCombineMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *offset = nullptr, *target, *source;
  float scale = 1.0f;
  int targetOnly;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "-offset %s -scale %f -targetonly %n targetobject %s sourceobject %s",
                     &offset, &scale, &targetOnly, &target, &source) != TCL_OK)
    return TCL_ERROR;
  MorphObject *t = GetObject(interp, target);
  if (!t) return TCL_ERROR;
  MorphObject *s = GetObject(interp, source);
  if (!s) return TCL_ERROR;
  // Indices per face, for example 300 / 100 = 3. An object without faces counts as triangles,
  // which also avoids a division by zero.
  int dt = t->faceCount ? t->indexCount / t->faceCount : 3, ds = s->faceCount ? s->indexCount / s->faceCount : 3;
  if (dt != ds) return Error(interp, "Object face structures incompatible");
  if (targetOnly) {
    if (t->vertexCount != s->vertexCount) return Error(interp, "Objects have different # of vertices");
    if (t->faceCount != s->faceCount) return Error(interp, "Objects have different # of faces");
    // The new targets are counted ahead of the changes, so that a refusal for size leaves the
    // object as it was.
    int added = 0;
    for (int i = 0; i < s->targetCount; ++i)
      if (!FindTarget(t, Morph_NameText(s->targets[i].nameLength, s->targets[i].name), 0)) ++added;
    if (!Morph_VertexCountOk(t->targetCount + added, t->vertexCount)) return Error(interp, kMorphVertexLimitText);
    Morph_Pack(t);
    // The choice is made before the array grows. Names are compared with the target's old entries,
    // so two source targets that share a new name are both copied, in agreement with the count
    // above.
    std::vector<int> copy;
    for (int i = 0; i < s->targetCount; ++i)
      if (!FindTarget(t, Morph_NameText(s->targets[i].nameLength, s->targets[i].name), 0)) copy.push_back(i);
    t->targets = Grow(t->targets, static_cast<size_t>(t->targetCount), static_cast<size_t>(t->targetCount) + copy.size());
    for (int i : copy) {
      const MorphTarget &from = s->targets[i];
      MorphTarget &to = t->targets[t->targetCount++];
      CopyName(&to.nameLength, &to.name, from.nameLength, from.name);
      to.vertexCount = from.vertexCount;
      to.positionCount = from.positionCount;
      to.multiplier = from.multiplier;
      to.positions = Morph_Zeroed<float>(static_cast<size_t>(from.positionCount));
      memcpy(to.positions, from.positions, sizeof(float) * static_cast<size_t>(from.positionCount));
      // Other source targets are offsets already and are copied as they are, but the source's base
      // is absolute: with 3 there and 1 in our base, 2 is stored. If the object had no targets,
      // the copy becomes its base and stays absolute.
      if (i == 0 && t->targetCount > 1)  // the source's base becomes an offset from ours
        for (int j = 0; j < to.positionCount && j < t->targets[0].positionCount; ++j) to.positions[j] -= t->targets[0].positions[j];
    }
  } else {
    // The sum is formed in 64 bits so that it cannot overflow before the limit is tested.
    const int64_t n1 = t->vertexCount, n2 = s->vertexCount;
    if (!Morph_VertexCountOk(std::max(t->targetCount, s->targetCount), n1 + n2))
      return Error(interp, n1 + n2 > 65536 ? "dupshared: face vertex index out of range" : kMorphVertexLimitText);
    // Asked before the target is packed and its counts change, since the answer concerns the two
    // objects as they came in.
    const bool bothUnified = Morph_Unified(t) && Morph_Unified(s);
    Morph_Pack(t);
    const int64_t n = n1 + n2;
    for (int i = 0; i < t->targetCount; ++i) {
      MorphTarget &tg = t->targets[i];
      // The bases are paired whatever their names; other targets are matched by name, past the
      // source's base. A source target with no match here is not carried over.
      const MorphTarget *from = i == 0 ? (s->targetCount ? &s->targets[0] : nullptr)
                                       : FindTarget(s, Morph_NameText(tg.nameLength, tg.name), 1);
      // The added part starts as zeros. For an offset target without a counterpart this means that
      // the appended vertices do not move.
      tg.positions = Grow(tg.positions, static_cast<size_t>(3 * n1), static_cast<size_t>(3 * n));
      if (from && from->positionCount == 3 * n2)
        memcpy(tg.positions + 3 * n1, from->positions, sizeof(float) * static_cast<size_t>(3 * n2));
      tg.vertexCount = static_cast<int32_t>(n);
      tg.positionCount = static_cast<int32_t>(3 * n);
    }
    t->faces = Grow(t->faces, static_cast<size_t>(t->indexCount), static_cast<size_t>(t->indexCount + s->indexCount));
    // The source's vertices now follow ours, so its indices shift by n1: with 100 vertices of our
    // own, index 2 becomes 102.
    for (int i = 0; i < s->indexCount; ++i) t->faces[t->indexCount + i] = static_cast<uint16_t>(s->faces[i] + n1);
    // The counts from before the merge are the offsets for the appended faces, textures and
    // materials, so they are saved before the fields are raised.
    const int oldFaces = t->faceCount, oldTextures = t->textureCount, oldMaterials = t->materialCount;
    t->faceCount += s->faceCount;
    t->indexCount += s->indexCount;
    t->textures = Grow(t->textures, static_cast<size_t>(oldTextures), static_cast<size_t>(oldTextures + s->textureCount));
    for (int i = 0; i < s->textureCount; ++i) {
      MorphTexture &to = t->textures[oldTextures + i];
      // The struct copy still shares the source's pixels. They are duplicated so that each object
      // owns its own, and the GL name is not taken over.
      to = s->textures[i];
      to.glName = -1;
      to.pixels = Morph_Zeroed<unsigned char>(static_cast<size_t>(to.byteCount));
      if (to.byteCount) memcpy(to.pixels, s->textures[i].pixels, static_cast<size_t>(to.byteCount));
    }
    t->textureCount += s->textureCount;
    // Two objects with one coordinate pair per vertex keep that form: the pairs follow the vertices.
    float *uv = nullptr;
    if (bothUnified && (oldTextures || s->textureCount)) {
      // Our pairs fill the first 2 * n1 places and the source's pairs the rest. A side without
      // matching coordinates keeps zeros.
      uv = Morph_Zeroed<float>(static_cast<size_t>(2 * n));
      if (oldMaterials && t->materials[0].texCoordCount == 2 * n1)
        memcpy(uv, t->materials[0].texCoords, sizeof(float) * static_cast<size_t>(2 * n1));
      if (s->materialCount && s->materials[0].texCoordCount == 2 * n2)
        memcpy(uv + 2 * n1, s->materials[0].texCoords, sizeof(float) * static_cast<size_t>(2 * n2));
    }
    t->materials = Grow(t->materials, static_cast<size_t>(oldMaterials), static_cast<size_t>(oldMaterials + s->materialCount));
    for (int i = 0; i < s->materialCount; ++i) {
      const MorphMaterial &from = s->materials[i];
      MorphMaterial &to = t->materials[oldMaterials + i];
      // The struct copy brings the source's pointers along. The name, the spare data and the
      // coordinates are each cleared or duplicated below, because otherwise two objects would own
      // the same memory.
      to = from;
      to.name = nullptr;
      CopyName(&to.nameLength, &to.name, from.nameLength, from.name);
      // With 12 faces of our own, a source material that starts at face 0 now starts at 12.
      // Texture indices shift in the same way, except the negative one that means none.
      to.firstFace += oldFaces;
      if (to.textureIndex >= 0) to.textureIndex += oldTextures;
      to.spare = nullptr;
      to.spareCount = 0;
      to.displayList = -1;
      to.texCoords = nullptr;
      if (!uv && from.texCoordCount) {
        to.texCoords = Morph_Zeroed<float>(static_cast<size_t>(from.texCoordCount));
        memcpy(to.texCoords, from.texCoords, sizeof(float) * static_cast<size_t>(from.texCoordCount));
      } else {
        to.texCoordCount = 0;
      }
    }
    t->materialCount += s->materialCount;
    // The joined pairs replace the first material's own, which were copied into them above. With
    // no material to hold them they are freed.
    if (uv && t->materialCount) {
      XFREE(t->materials[0].texCoords);
      t->materials[0].texCoords = uv;
      t->materials[0].texCoordCount = static_cast<int32_t>(2 * n);
    } else if (uv) {
      XFREE(uv);
    }
    t->vertexCount = static_cast<int32_t>(n);
  }
  for (float &p : t->position) p = 0.0f;
  Morph_CentreExtents(t);
  if (!Prepare(interp, t)) return TCL_ERROR;
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// ---- vcodebook ------------------------------------------------------------------------

int VCodebookMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // Turns positions into small integers, takes differences between neighbouring vertices and
  // counts how often each value occurs, in the array named by histvar. Counts are added to what
  // the array already holds. The result lists each target's name followed by its number of codes.
  const char *name, *histvar;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "object %s histvar %s", &name, &histvar) != TCL_OK) return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  // An object whose work data is absent, with a workCount of 0, is refused here too.
  if (o->vertexCount <= 0 || o->workCount != 3 * o->vertexCount) return Error(interp, "Can only do triangle models.");
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(out);
  for (int ti = 0; ti < o->targetCount; ++ti) {
    const MorphTarget &t = o->targets[ti];
    Tcl_ListObjAppendElement(nullptr, out, Tcl_NewStringObj(Morph_NameText(t.nameLength, t.name), -1));
    std::vector<std::pair<int, int>> ranges;
    // The base is coded in full, the other targets just within their ranges.
    if (ti == 0)
      ranges.emplace_back(0, t.positionCount);
    else
      for (int r = 0; r < t.rangeCount; ++r) ranges.emplace_back(t.rangeStarts[r], t.rangeEnds[r]);
    int64_t count = 0;
    for (auto [s, e] : ranges) {
      std::vector<int16_t> code;
      for (int j = s; j < e && j < t.positionCount; ++j) {
        // The axis is counted from the start of the range, so the first value of a range is taken
        // as x.
        float ext = o->extents[(j - s) % 3];
        // The extent of an axis maps to 8191, rounded to nearest: position 0.5 with extent 2 gives
        // 2047.75, stored as 2048. An axis without extent gives 0 instead of a division by zero.
        code.push_back(static_cast<int16_t>(ext > 0 ? static_cast<int>(std::floor(t.positions[j] * 8191.0 / ext + 0.5)) : 0));
      }
      // Each code becomes its difference from the same axis of the vertex before; x codes 10, 12,
      // 15 become 10, 2, 3. Working backwards keeps code[k - 3] unchanged until it has been used.
      // The first three codes stay absolute, and an empty list skips the loop.
      for (size_t k = code.size(); k-- > 3;) code[k] = static_cast<int16_t>(code[k] - code[k - 3]);
      for (int16_t c : code) {
        Tcl_Obj *key = Tcl_NewIntObj(c);
        Tcl_IncrRefCount(key);
        Tcl_Obj *was = Tcl_ObjGetVar2(interp, Tcl_NewStringObj(histvar, -1), key, 0);
        int n = 0;
        // A missing or non-integer entry leaves n at 0, so counting starts at 1.
        if (was) Tcl_GetIntFromObj(nullptr, was, &n);
        Tcl_Obj *ok = Tcl_ObjSetVar2(interp, Tcl_NewStringObj(histvar, -1), key, Tcl_NewIntObj(n + 1), TCL_LEAVE_ERR_MSG);
        Tcl_DecrRefCount(key);
        // Fails, for example, when histvar names a plain variable. Counts already written stay in
        // the array.
        if (!ok) {
          Tcl_DecrRefCount(out);
          return TCL_ERROR;
        }
      }
      count += static_cast<int64_t>(code.size());
    }
    Tcl_ListObjAppendElement(nullptr, out, Tcl_NewWideIntObj(count));
  }
  Tcl_SetObjResult(interp, out);
  Tcl_DecrRefCount(out);
  return TCL_OK;
}

// ---- replace ----------------------------------------------------------------------------

namespace {

/// One new object of a cross-fade: its vertices' sources in the old objects.
struct NewObject {
  MorphObject *object;
  std::string name;
  // Each entry is an index into the old objects and a list of that object's vertex numbers; place
  // k in the list is the source for vertex k of the new object.
  std::vector<std::pair<int, std::vector<int>>> mappings;
};

}  // namespace

// Makes new objects appear to grow out of old ones. Each new object gets an extra target that
// carries it to the old shape, with weight 1 at the start time and 0 after the duration, and then
// the scene lists the new objects in place of all it had.
int ReplaceMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *scene, *oldText, *newText;
  int start, duration;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "scene %s oldobjs %s newobjs %s starttime %i duration %i", &scene,
                     &oldText, &newText, &start, &duration) != TCL_OK)
    return TCL_ERROR;
  MorphScene *s = GetScene(interp, scene);
  if (!s) return TCL_ERROR;
  List oldList(oldText);
  if (!oldList.Split(interp)) return TCL_ERROR;
  // The order matters: mappings refer to old objects by their place in this list.
  std::vector<MorphObject *> olds;
  for (int i = 0; i < oldList.n; ++i) {
    const char *n = Tcl_GetString(oldList.items[i]);
    bool listed = false;
    // A registered object is not enough; its name must also be in the scene's own list.
    for (int k = 0; k < s->objectCount; ++k) listed = listed || strcmp(Morph_NameText(s->objects[k].length, s->objects[k].chars), n) == 0;
    ObjEntry *e = Obj_Find(interp, n);
    if (!listed || !e || strcmp(Cntr_Name(e->type), "morph/object") != 0)
      return Error(interp, std::string("Object ") + n + " is not part of the scene");
    olds.push_back(static_cast<MorphObject *>(e->data));
  }
  // Everything is checked before anything changes.
  List newList(newText);
  if (!newList.Split(interp)) return TCL_ERROR;
  std::vector<NewObject> news;
  for (int i = 0; i < newList.n; ++i) {
    int k;
    Tcl_Obj **item;
    if (Tcl_ListObjGetElements(nullptr, newList.items[i], &k, &item) != TCL_OK || k != 2)
      return Error(interp, "Expecting target_object {{source_object {vertices}} ...}, not: " +
                               std::string(Tcl_GetString(newList.items[i])));
    NewObject no{GetObject(interp, Tcl_GetString(item[0])), Tcl_GetString(item[0]), {}};
    if (!no.object) return TCL_ERROR;
    // One more target is counted for the transition target added below.
    if (!Morph_VertexCountOk(no.object->targetCount + 1, no.object->vertexCount)) return Error(interp, kMorphVertexLimitText);
    int nm;
    Tcl_Obj **maps;
    if (Tcl_ListObjGetElements(interp, item[1], &nm, &maps) != TCL_OK) return TCL_ERROR;
    for (int m = 0; m < nm; ++m) {
      int two, nv, src;
      Tcl_Obj **pair, **verts;
      if (Tcl_ListObjGetElements(nullptr, maps[m], &two, &pair) != TCL_OK || two != 2)
        return Error(interp, "Expecting {{source_object {vertices}} ...}, not: " + std::string(Tcl_GetString(maps[m])));
      if (Tcl_GetIntFromObj(interp, pair[0], &src) != TCL_OK) return TCL_ERROR;
      if (src < 0 || src >= static_cast<int>(olds.size())) return Error(interp, "mapping source is out of range");
      if (Tcl_ListObjGetElements(interp, pair[1], &nv, &verts) != TCL_OK) return TCL_ERROR;
      // Vertex k of a mapping is written to place k of the new object, so a longer list would run
      // past its arrays.
      if (nv > no.object->vertexCount) return Error(interp, "Number of mappings is out of range");
      std::vector<int> vs;
      for (int v = 0; v < nv; ++v) {
        int idx;
        if (Tcl_GetIntFromObj(interp, verts[v], &idx) != TCL_OK) return TCL_ERROR;
        if (idx < 0 || idx >= olds[static_cast<size_t>(src)]->vertexCount) return Error(interp, "mapping vertex is out of range");
        vs.push_back(idx);
      }
      no.mappings.emplace_back(src, std::move(vs));
    }
    news.push_back(std::move(no));
  }
  // All new objects are prepared before the first target is added, so a failure here leaves no
  // object with a transition target and the scene's list as it was.
  for (NewObject &no : news)
    if (!Prepare(interp, no.object)) return TCL_ERROR;
  for (MorphObject *o : olds)  // packed since they were added: their normals are needed
    if (o->workCount == 0 && o->vertexCount > 0 && !Prepare(interp, o)) return TCL_ERROR;
  for (NewObject &no : news) {
    MorphObject *o = no.object;
    const size_t n3 = static_cast<size_t>(3 * o->vertexCount);
    // Growing moves the targets, so references to them, such as tr and nb, are taken afterwards.
    o->targets = Grow(o->targets, static_cast<size_t>(o->targetCount), static_cast<size_t>(o->targetCount) + 1);
    MorphTarget &tr = o->targets[o->targetCount++];
    Morph_SetName(&tr.nameLength, &tr.name, "transition_morph");
    tr.vertexCount = o->vertexCount;
    tr.positionCount = tr.normalCount = static_cast<int32_t>(n3);
    tr.positions = Morph_Zeroed<float>(n3);
    tr.normals = Morph_Zeroed<float>(n3);
    // One range covers all coordinates, from 0 up to n3. Its end is a 16-bit value: 10922 vertices
    // give 32766, the largest multiple of three that fits.
    tr.rangeCount = 1;
    tr.rangeStarts = Morph_Zeroed<int16_t>(1);
    tr.rangeEnds = Morph_Zeroed<int16_t>(1);
    tr.rangeEnds[0] = static_cast<int16_t>(n3);
    tr.trackReady = 1;
    tr.multiplier = 1.0f;
    Morph_ChangeRanges(o);
    const MorphTarget &nb = o->targets[0];
    for (auto &[src, vs] : no.mappings) {
      const MorphObject *old = olds[static_cast<size_t>(src)];
      // An old object without targets has its shape in the work arrays instead.
      const float *op = old->targetCount ? old->targets[0].positions : old->workPositions;
      const float *on = old->targetCount ? old->targets[0].normals : old->workNormals;
      for (size_t k = 0; k < vs.size(); ++k)
        for (int a = 0; a < 3; ++a) {
          size_t j = 3 * k + static_cast<size_t>(a), oj = 3 * static_cast<size_t>(vs[k]) + static_cast<size_t>(a);
          // The offset from the new base to the old position: with 4 in the old object and 1 in
          // the new base, 3 is stored, and weight 1 gives 4 again. Vertices without a mapping keep
          // offset 0 and stand in their new place from the start. Where two mappings cover a
          // vertex, the later one wins.
          tr.positions[j] = op[oj] - nb.positions[j];
          tr.normals[j] = (on ? on[oj] : 0.0f) - (nb.normals ? nb.normals[j] : 0.0f);
        }
    }
    tr.keys = Morph_NewKey(start, 1.0f);
    // Start 1000 and duration 500 put the second key at 1500. The sum is formed unsigned because
    // signed overflow would be undefined.
    tr.keys->next = Morph_NewKey(static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(duration)), 0.0f);
    // A negative duration puts the second key before the first, so the keys are sorted.
    Morph_SortKeys(&tr);
  }
  // The scene holds names, not objects: the old names are freed here, while the old objects
  // themselves remain.
  for (int i = 0; i < s->objectCount; ++i) XFREE(s->objects[i].chars);
  XFREE(s->objects);
  s->objects = Morph_Zeroed<MorphName>(news.size());
  s->objectCount = 0;
  for (NewObject &no : news) {
    MorphName &n = s->objects[s->objectCount++];
    Morph_SetName(&n.length, &n.chars, no.name.c_str());
  }
  // An empty scene keeps a null list.
  if (news.empty()) {
    XFREE(s->objects);
    s->objects = nullptr;
  }
  s->stateChanged = 1;
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace morphpkg
