/*
 * draw.cpp --
 *
 *	The face's GL methods: setup, show, viewpoint, perspective, shape and
 *	vendor, on the GL context current when they are called.
 */
#include <string>
#include <vector>

#include "cmds.h"
#include "morph_core.h"
#include "morphgl.h"
#include "morphpkg.h"
#include "obj.h"

namespace morphpkg {

namespace {

// The message is taken by reference, so a caller can pass the GL call that fills err and err
// itself in one argument list: both are evaluated before the body reads the text. On success the
// interpreter's result is left as it is.
int GLResult(Tcl_Interp *interp, bool ok, const std::string &err) {
  return ok ? TCL_OK : Error(interp, err);
}

// Shared by every face of the process: a show without a time repeats it.
int32_t lastShownTime = 0;

}  // namespace

// A scene stores names, not pointers, so each show looks up its lights and objects again. A name
// that no longer resolves ends the command before morphgl::Show is reached.
int ShowMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *scene = nullptr;
  int time = 0, hasTime = 0;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "scene ?s time !i", &scene, &time, &hasTime) != TCL_OK)
    return TCL_ERROR;
  // The flag decides, not the value, because 0 is a valid time. Without a time the last one stays
  // in force, even if another scene set it.
  if (hasTime) lastShownTime = time;
  std::string err;
  if (!scene || !*scene) return GLResult(interp, morphgl::ShowEmpty(&err), err);
  MorphScene *s = GetScene(interp, scene);
  if (!s) return TCL_ERROR;
  std::vector<MorphLight *> lights;
  for (int i = 0; i < s->lightCount; ++i) {
    void *l = Obj_GetData(interp, "morph/light", Morph_NameText(s->lights[i].length, s->lights[i].chars));
    if (!l) return TCL_ERROR;
    lights.push_back(static_cast<MorphLight *>(l));
  }
  std::vector<morphgl::ShowItem> items;
  for (int i = 0; i < s->objectCount; ++i) {
    const char *name = Morph_NameText(s->objects[i].length, s->objects[i].chars);
    MorphObject *o = GetObject(interp, name);
    if (!o) return TCL_ERROR;
    // Packing dropped the work arrays the draw reads: prepare again.
    if (o->workCount == 0 && o->vertexCount > 0) {
      morphgl::ReleaseObject(o);  // preparation forgets the GL names
      if (!Prepare(interp, o)) return TCL_ERROR;
      // Preparing again rebuilt the object's data, so the scene is marked as changed before it is
      // drawn.
      s->stateChanged = 1;
    }
    items.push_back({name, o});
  }
  std::string notes;
  // On success the notes gathered by the draw become the command's result; on failure they are
  // dropped and the error takes their place.
  if (!morphgl::Show(s, lights, items, lastShownTime, &notes, &err)) return Error(interp, err);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(notes.c_str(), -1));
  return TCL_OK;
}

int SetupMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "") != TCL_OK) return TCL_ERROR;
  std::string err;
  return GLResult(interp, morphgl::Setup(&err), err);
}

// Acts on the current context alone: unlike PerspectiveMethod it takes no scene and stores
// nothing.
int ViewpointMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  float cam[3], dir[3];
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2,
                     "camx %f camy %f camz %f                     dirx %f diry %f dirz %f", &cam[0], &cam[1],
                     &cam[2], &dir[0], &dir[1], &dir[2]) != TCL_OK)
    return TCL_ERROR;
  std::string err;
  return GLResult(interp, morphgl::Viewpoint(cam, dir, &err), err);
}

int PerspectiveMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int orthographic = 0;
  float p[4];
  const char *scene = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "-orthographic %n fov %f aspect %f near %f far %f scene ?s",
                     &orthographic, &p[0], &p[1], &p[2], &p[3], &scene) != TCL_OK)
    return TCL_ERROR;
  // The values are stored before the GL call, so the scene keeps them even if that call fails.
  // Storing them also replaces the -1 that NewSceneMethod put in orthographic, which is what lets
  // AntialiasMethod switch antialiasing on for this scene.
  if (scene && *scene) {
    MorphScene *s = GetScene(interp, scene);
    if (!s) return TCL_ERROR;
    s->orthographic = orthographic;
    for (int i = 0; i < 4; i++) s->projection[i] = p[i];
  }
  std::string err;
  return GLResult(interp, morphgl::Perspective(orthographic, p[0], p[1], p[2], p[3], &err), err);
}

int ShapeMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int x, y, w, h;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "x %i y %i w %i h %i", &x, &y, &w, &h) != TCL_OK)
    return TCL_ERROR;
  std::string err;
  return GLResult(interp, morphgl::Shape(x, y, w, h, &err), err);
}

int VendorMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "") != TCL_OK) return TCL_ERROR;
  // Morph's vendor answer is a list of exactly three strings, in the order morphgl::Vendor fills
  // them.
  std::string v[3];
  morphgl::Vendor(v);
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  for (const std::string &s : v) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s.c_str(), -1));
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

}  // namespace morphpkg
