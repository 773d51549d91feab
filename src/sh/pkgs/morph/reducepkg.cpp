// objreduce, objremove and objcombinetextures: the object edited in place for export.
#include <cstring>
#include <string>
#include <vector>

#include "cmds.h"
#include "morph_core.h"
#include "morphpkg.h"
#include "reduce.h"

namespace morphpkg {

namespace {

// Materials may share a name, in which case the first is returned; -1 means there is none.
int MaterialIndex(const MorphObject *o, const char *name) {
  for (int m = 0; m < o->materialCount; ++m)
    if (strcmp(Morph_NameText(o->materials[m].nameLength, o->materials[m].name), name) == 0) return m;
  return -1;
}

// The numbers of a list word, or false when it is no list of n (or any of `counts`) numbers.
bool Numbers(const char *text, std::initializer_list<int> counts, std::vector<double> *out) {
  Tcl_Obj *list = Tcl_NewStringObj(text, -1);
  Tcl_IncrRefCount(list);
  int n;
  Tcl_Obj **items;
  // The null interpreter keeps Tcl from leaving a message, since the callers word their own. When
  // false is returned, *out may hold part of the numbers and must not be used.
  bool ok = Tcl_ListObjGetElements(nullptr, list, &n, &items) == TCL_OK;
  bool sized = false;
  for (int c : counts) sized = sized || n == c;
  ok = ok && sized;
  out->clear();
  for (int i = 0; ok && i < n; ++i) {
    double v;
    ok = Tcl_GetDoubleFromObj(nullptr, items[i], &v) == TCL_OK;
    out->push_back(v);
  }
  Tcl_DecrRefCount(list);
  return ok;
}

// Common end of the successful methods here: the progress goes to standard error, and the script
// gets an empty result.
int Done(Tcl_Interp *interp, const std::string &progress) {
  Progress(interp, progress);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace

int ObjReduceMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *materials = nullptr;
  int numpolys;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "object %s numpolys %i -materials %s", &name, &numpolys,
                     &materials) != TCL_OK)
    return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  // Stays empty without -materials or with an empty list, so to Morph_Reduce both look the same.
  std::vector<int> selected;
  if (materials) {
    Tcl_Obj *list = Tcl_NewStringObj(materials, -1);
    Tcl_IncrRefCount(list);
    int n;
    Tcl_Obj **items;
    int rc = Tcl_ListObjGetElements(interp, list, &n, &items);
    for (int i = 0; rc == TCL_OK && i < n; ++i) {
      int m = MaterialIndex(o, Tcl_GetString(items[i]));
      // Unknown names are passed over without an error: of {skin nosuch}, only the index of skin
      // is kept.
      if (m >= 0) selected.push_back(m);
    }
    Tcl_DecrRefCount(list);
    if (rc != TCL_OK) return TCL_ERROR;
    // Without this entry a list of unknown names would look like no -materials at all. Since -1 is
    // no material's index, the selection stays non-empty yet matches nothing.
    if (n > 0 && selected.empty()) selected.push_back(-1);  // named only materials it does not have
  }
  std::string progress, error;
  if (!Morph_Reduce(o, numpolys, selected, &progress, &error)) return Error(interp, error);
  return Done(interp, progress);
}

int ObjRemoveMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *material;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "object %s material %s", &name, &material) != TCL_OK)
    return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  int m = MaterialIndex(o, material);
  if (m < 0) return Error(interp, std::string("no such material as \"") + material + "\"");
  std::string progress;
  // The index comes from the lookup just above and holds only until the object's materials change,
  // so it must not be kept past this call.
  Morph_RemoveMaterial(o, m, &progress);
  return Done(interp, progress);
}

int ObjCombineTexturesMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *spec, *mat = nullptr;
  int W, H;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "object %s W %i H %i spec %s -mattextures %s", &name, &W, &H,
                     &spec, &mat) != TCL_OK)
    return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  Tcl_Obj *list = Tcl_NewStringObj(spec, -1);
  Tcl_IncrRefCount(list);
  int n = -1;
  Tcl_Obj **items = nullptr;
  // The spec needs exactly one entry per texture, and entry i describes texture i. Three textures
  // with two entries are refused before any entry is parsed.
  bool ok = Tcl_ListObjGetElements(nullptr, list, &n, &items) == TCL_OK && n == o->textureCount;
  std::vector<AtlasCell> cells;
  std::string bad;
  for (int i = 0; ok && i < n; ++i) {
    std::vector<double> v;
    if (!Numbers(Tcl_GetString(items[i]), {4, 6}, &v)) {
      // Copied into a string because the element goes with the list below, while the message is
      // built after that. The first bad entry ends the loop.
      bad = Tcl_GetString(items[i]);
      break;
    }
    // Positions and sizes are read as doubles and cut toward zero, so 10.9 becomes 10.
    AtlasCell c{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
    // Only six-number entries set the light mean and deviation; with four the cell keeps what
    // AtlasCell starts with.
    if (v.size() == 6) c.meanpos = v[4], c.stdv = v[5];
    cells.push_back(c);
  }
  Tcl_DecrRefCount(list);
  if (!ok)
    return Error(interp, "expecting " + std::to_string(o->textureCount) + " sets of per textures data, not \"" + spec + "\".");
  if (!bad.empty())
    return Error(interp, "expecting one x0, y0, Width, Height and optional light meanpos and stdv, not \"" + bad + "\"");
  AtlasSolid solid;
  if (mat) {
    std::vector<double> v;
    // Numbers must come first in the condition: only when it succeeds does v hold six values, so
    // v[4] and v[5] exist. The test is made before the cut to int, and still holds after it: 1.7
    // becomes 1, while 0.9 is refused.
    if (!Numbers(mat, {6}, &v) || v[4] < 1 || v[5] < 1)  // cells of no size would divide by zero
      return Error(interp, std::string("expecting x0, y0, Width, Height, pixWidth, and pixHeight, not \"") + mat + "\"");
    solid = {true, static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]),
             static_cast<int>(v[4]), static_cast<int>(v[5])};
  }
  std::string progress, error;
  // Nothing in the object has been touched up to here, since both lists are parsed completely
  // beforehand.
  if (!Morph_CombineTextures(o, W, H, cells, solid, &progress, &error)) {
    // On failure the progress is still printed, to show how far the work got; objreduce returns
    // only the error.
    Progress(interp, progress);
    return Error(interp, error);
  }
  return Done(interp, progress);
}

}  // namespace morphpkg
