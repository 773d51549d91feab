// objjava: the object as a compact model file and JPEG textures for a player.
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmds.h"
#include "export.h"
#include "morph_core.h"
#include "morphpkg.h"

namespace morphpkg {

namespace {


// The largest power of two not above 64 and not above the source size (at least 1).
int DefaultSize(int source) {
  // A source of 100 doubles up to 64 and stops at the cap; a source of 48 stops at 32, since 64
  // would exceed it. The caller skips textures without a positive size, so 1 is the smallest
  // source that gets here.
  int s = 1;
  while (s * 2 <= 64 && s * 2 <= source) s *= 2;
  return s;
}

// Written beside its final name and renamed into place, so no half file looks complete.
bool WriteFile(const std::string &path, const std::string &bytes, std::string *error) {
  std::string partial = path + ".part";
  FILE *f = fopen(partial.c_str(), "wb");
  if (!f) {
    *error = "Error while opening \"" + path + "\"; " + strerror(errno);
    return false;
  }
  // A short write counts as failure, and errno is copied at once because the fclose and remove
  // below may overwrite it.
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  int saved = errno;
  // Closing flushes buffered bytes, so a full disk may show up only here. The error of an earlier
  // failed write is kept, as it is the cause.
  if (fclose(f) != 0 && ok) ok = false, saved = errno;
  if (ok && rename(partial.c_str(), path.c_str()) != 0) ok = false, saved = errno;
  if (!ok) {
    remove(partial.c_str());
    *error = "Error while opening \"" + path + "\"; " + strerror(saved);
  }
  return ok;
}

}  // namespace

// Runs in stages: check the arguments, choose the targets, pack the object, write the model file,
// then the textures. The argument checks come before Morph_Pack, so a rejected call leaves the
// object as it was.
int ObjJavaMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *scene, *name, *dir, *model, *texture = nullptr, *targets = nullptr;
  int version = 2;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2,
                     "scene %s object %s dirname %s modelname %s -texture %s -targets %s -version %i", &scene, &name,
                     &dir, &model, &texture, &targets, &version) != TCL_OK)
    return TCL_ERROR;
  if (!GetScene(interp, scene)) return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  if (version < 0 || version > 4) return Error(interp, Morph_Spf("Unknown version type %i\n", version));
  // With faces, the index count must be exactly three per face: 10 triangles need 30. Without
  // faces there must be no indices either.
  if (o->faceCount > 0 ? o->indexCount != 3 * o->faceCount : o->indexCount != 0)
    return Error(interp, "this method assumes triangle polys\n");
  if (o->targetCount < 1) return Error(interp, "this method assumes triangle polys\n");
  if (version != 1 && o->textureCount > 1) return Error(interp, "Version 2 requires a single texture map");
  int w = 0, h = 0, q = 98;
  bool sized = false;
  // The word must be a list of exactly three integers: width, height and a quality from 1 to 100.
  // The area is multiplied in 64 bits and may reach 67108864 pixels, so 8192 x 8192 just passes.
  if (texture) {
    Tcl_Obj *list = Tcl_NewStringObj(texture, -1);
    Tcl_IncrRefCount(list);
    int n;
    Tcl_Obj **items;
    bool ok = Tcl_ListObjGetElements(nullptr, list, &n, &items) == TCL_OK && n == 3 &&
              Tcl_GetIntFromObj(nullptr, items[0], &w) == TCL_OK && Tcl_GetIntFromObj(nullptr, items[1], &h) == TCL_OK &&
              Tcl_GetIntFromObj(nullptr, items[2], &q) == TCL_OK && w >= 1 && h >= 1 && q >= 1 && q <= 100 &&
              int64_t{w} * h <= (1 << 26);
    // The elements belong to the list and go with it; the message below therefore quotes the
    // original word.
    Tcl_DecrRefCount(list);
    if (!ok) return Error(interp, std::string("expecting W, H and Q, not \"") + texture + "\".");
    sized = true;
  }
  ZebOptions opt;
  opt.version = version;
  if (targets) {
    Tcl_Obj *list = Tcl_NewStringObj(targets, -1);
    Tcl_IncrRefCount(list);
    int n;
    Tcl_Obj **items;
    int rc = Tcl_ListObjGetElements(interp, list, &n, &items);
    // The chosen indices follow the order of the given list, and a name given twice is exported
    // twice. The search starts at 1, so target 0 cannot be picked, and among equal names the first
    // wins.
    for (int i = 0; rc == TCL_OK && i < n; ++i) {
      int found = -1;
      for (int t = 1; t < o->targetCount && found < 0; ++t)
        if (strcmp(Morph_NameText(o->targets[t].nameLength, o->targets[t].name), Tcl_GetString(items[i])) == 0) found = t;
      if (found < 0)
        rc = Error(interp, std::string("target \"") + Tcl_GetString(items[i]) + "\" not found");
      else
        opt.targets.push_back(found);
    }
    Tcl_DecrRefCount(list);
    if (rc != TCL_OK) return TCL_ERROR;
  } else {
    // By default the targets named "vis_" plus at most two characters are taken: "vis_A" and
    // "vis_Ab" pass, "vis_Abc" has seven characters and does not.
    for (int t = 1; t < o->targetCount; ++t) {
      std::string n = Morph_NameText(o->targets[t].nameLength, o->targets[t].name);
      if (n.rfind("vis_", 0) == 0 && n.size() < 7) opt.targets.push_back(t);
    }
  }
  std::string progress = Morph_Spf("%s #Faces=%li #Vertices=%li\n", Morph_NameText(o->nameLength, o->name),
                             static_cast<long>(o->faceCount), static_cast<long>(o->vertexCount));
  Progress(interp, progress);
  if (version == 2 && !Prepare(interp, o)) return TCL_ERROR;
  Morph_Pack(o);
  Progress(interp, Morph_Spf("Exporting %i targets\n", static_cast<int>(opt.targets.size())));
  std::string path = std::string(dir) + "/Model_" + model + ".zeb", bytes, error;
  // The string is used again for the exporter's messages; without clearing it the line with the
  // face count would be printed twice.
  progress.clear();
  bool ok = Morph_ZebBytes(o, opt, &bytes, &progress, &error);
  // Printed before the result is checked, so the messages also appear when the export failed.
  Progress(interp, progress);
  if (!ok || !WriteFile(path, bytes, &error)) return Error(interp, error);
  // Drops the four characters of ".zeb", so that Model_x.zeb gets textures named Model_x_0.jpg,
  // Model_x_1.jpg and so on.
  std::string stem = path.substr(0, path.size() - 4);
  for (int i = 0; i < o->textureCount; ++i) {
    const MorphTexture &t = o->textures[i];
    // A texture without pixels is skipped but keeps its number, so the file numbers match the
    // texture indices and may have gaps.
    if (t.width <= 0 || t.height <= 0 || !t.pixels) continue;
    bool given = sized && (i == 0 || version == 1);
    int tw = given ? w : DefaultSize(t.width), th = given ? h : DefaultSize(t.height), tq = given ? q : 98;
    Progress(interp, Morph_Spf("Texture size: %i x %i (source %li x %li) Q=%i\n", tw, th, static_cast<long>(t.width),
                         static_cast<long>(t.height), tq));
    std::vector<unsigned char> rgb = Morph_BoxFilterRgb(t, tw, th);
    std::string file = stem + Morph_Spf("_%i.jpg", i);
    if (!WriteJpeg(file.c_str(), rgb.data(), tw, th, tq, &error)) return Error(interp, error);
  }
  // Morph_Pack changed the object itself, so version 2, which prepared it beforehand, prepares it
  // again for further use.
  if (version == 2 && !Prepare(interp, o)) return TCL_ERROR;
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace morphpkg
