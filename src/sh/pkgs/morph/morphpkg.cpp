// The Morph class: package set-up, scenes, switches, lights, object
// properties, tracks and the process methods.
#include "morphpkg.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cmds.h"
#include "cntr_decl.h"
#include "morph_core.h"
#include "obj.h"
#include "thing.h"
#include "xmalloc.h"

namespace morphpkg {

// Replaces whatever result was there and returns TCL_ERROR, so a method can report and leave in
// one return statement.
int Error(Tcl_Interp *interp, const std::string &message) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
  return TCL_ERROR;
}

namespace {

int Result(Tcl_Interp *interp, Tcl_Obj *value) {
  Tcl_SetObjResult(interp, value);
  return TCL_OK;
}

// Clears text that earlier calls may have left in the result, so that a command with nothing to
// say returns an empty string.
int Empty(Tcl_Interp *interp) {
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// Gives a record whose counts are 0 and whose pointers are null, which is the state AppendName and
// RemoveName expect of an empty list. No constructor runs, so T has to be a plain struct, and the
// memory goes back through XFREE.
template <typename T>
T *NewRecord() {
  T *p = static_cast<T *>(XMALLOC(sizeof(T)));
  memset(p, 0, sizeof(T));
  return p;
}

Tcl_Obj *Reals(const float *v, int n) {
  Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
  for (int i = 0; i < n; ++i) Tcl_ListObjAppendElement(nullptr, l, Tcl_NewDoubleObj(v[i]));
  return l;
}

Tcl_Obj *Str(const char *s) { return Tcl_NewStringObj(s, -1); }
// Option and value go in as two neighbouring elements, so the info commands return one flat list
// that a script can read as key and value pairs.
void Put(Tcl_Obj *list, const char *option, Tcl_Obj *value) {
  Tcl_ListObjAppendElement(nullptr, list, Str(option));
  Tcl_ListObjAppendElement(nullptr, list, value);
}

// Null means failure. Callers then return TCL_ERROR without a message of their own, relying on the
// one from the lookup.
MorphLight *GetLight(Tcl_Interp *interp, const char *name) {
  return static_cast<MorphLight *>(Obj_GetData(interp, "morph/light", name));
}

// The record's type name, or "" for an unknown object (no error left).
std::string TypeOf(Tcl_Interp *interp, const char *name) {
  ObjEntry *e = Obj_Find(interp, name);
  return e ? Cntr_Name(e->type) : "";
}

// Grows the array by one entry per call and does not look for duplicates, so a name added twice is
// listed twice.
void AppendName(int32_t *count, MorphName **names, const char *text) {
  *names = static_cast<MorphName *>(XREALLOC(*names, sizeof(MorphName) * (static_cast<size_t>(*count) + 1)));
  MorphName &n = (*names)[*count];
  // The new slot is uninitialised memory from the reallocation. It must look like an empty name
  // before Morph_SetName gets it, since that function is also used to replace existing names, as
  // in ObjRenameMethod.
  n.length = 0;
  n.chars = nullptr;
  Morph_SetName(&n.length, &n.chars, text);
  ++*count;
}

// Removes the first match and leaves later duplicates. Returns false when the name is not in the
// list, which lets RemoveMethod try the lights and then the objects.
bool RemoveName(int32_t *count, MorphName **names, const char *text) {
  for (int i = 0; i < *count; ++i) {
    if (strcmp(Morph_NameText((*names)[i].length, (*names)[i].chars), text) != 0) continue;
    XFREE((*names)[i].chars);
    // Closes the gap by moving the entries behind it: with a count of 4 and i at 1, two entries
    // move down. The name's text has to be freed first, because its pointer is overwritten here.
    memmove(*names + i, *names + i + 1, sizeof(MorphName) * static_cast<size_t>(*count - i - 1));
    --*count;
    // An emptied list goes back to a null pointer, so the next AppendName starts with a fresh
    // allocation.
    if (*count == 0) {
      XFREE(*names);
      *names = nullptr;
    }
    return true;
  }
  return false;
}

// ---- scenes -------------------------------------------------------------------

int NewSceneMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "") != TCL_OK) return TCL_ERROR;
  MorphScene *s = NewRecord<MorphScene>();
  s->stateChanged = s->smooth = s->textures = s->cull = 1;
  // 9729 is the value TextureFilterMethod stores for "linear".
  s->textureFilter = 9729;
  // -1 means that no perspective was set for this scene yet; PerspectiveMethod replaces it with 0
  // or 1.
  s->orthographic = -1;
  s->bgList = -1;
  // From here on the record is reached by its name through GetScene.
  return Obj_Create(interp, "morph/scene", s);
}

int AddMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *scene, *name;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "scene %s sceneobject %s", &scene, &name) != TCL_OK) return TCL_ERROR;
  MorphScene *s = GetScene(interp, scene);
  if (!s) return TCL_ERROR;
  // The type name picks the list. An unknown object gives an empty string and so ends in the last
  // branch with the same message as an object of the wrong type.
  std::string type = TypeOf(interp, name);
  if (type == "morph/light") {
    // The check comes before the append, so a ninth light leaves the scene as it was.
    if (s->lightCount >= 8) return Error(interp, "Too many lights for openGL (8 allowed)");
    AppendName(&s->lightCount, &s->lights, name);
    // Marks the light as changed, as FillLight does after storing new values.
    GetLight(interp, name)->changed = 1;
  } else if (type == "morph/object") {
    // Preparation comes before the append, so an object that fails it never gets into the scene's
    // list.
    if (!Prepare(interp, GetObject(interp, name))) return TCL_ERROR;
    AppendName(&s->objectCount, &s->objects, name);
    // Adding an object switches textures and smoothing back on, even if a script had switched them
    // off for this scene.
    s->textures = s->smooth = 1;
  } else {
    return Error(interp, std::string("Unknown object type for: \"") + name + "\"");
  }
  s->stateChanged = 1;
  return Empty(interp);
}

int RemoveMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *scene, *name;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "scene %s sceneobject %s", &scene, &name) != TCL_OK) return TCL_ERROR;
  MorphScene *s = GetScene(interp, scene);
  if (!s) return TCL_ERROR;
  // Lights are searched first, and the object list only if no light matched. Just the name leaves
  // the scene here; the record it refers to is not touched.
  if (!RemoveName(&s->lightCount, &s->lights, name) && !RemoveName(&s->objectCount, &s->objects, name))
    return Error(interp, std::string("Unknown object: \"") + name + "\"");
  s->stateChanged = 1;
  return Empty(interp);
}

int ClearStatsMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *scene;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "scene %s", &scene) != TCL_OK) return TCL_ERROR;
  MorphScene *s = GetScene(interp, scene);
  if (!s) return TCL_ERROR;
  // The objects are looked up before anything is cleared, so a missing one fails the command with
  // the scene's and the other objects' counters intact.
  std::vector<MorphObject *> objects;
  for (int i = 0; i < s->objectCount; ++i) {
    MorphObject *o = GetObject(interp, Morph_NameText(s->objects[i].length, s->objects[i].chars));
    if (!o) return TCL_ERROR;
    objects.push_back(o);
  }
  for (int i = 0; i < 3; ++i) s->statistics[i] = 0;
  for (MorphObject *o : objects)
    for (int i = 0; i < 4; ++i) o->statistics[i] = 0;
  return Empty(interp);
}

Tcl_Obj *Names(int count, const MorphName *names) {
  Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
  for (int i = 0; i < count; ++i) Tcl_ListObjAppendElement(nullptr, l, Str(Morph_NameText(names[i].length, names[i].chars)));
  return l;
}

int SceneInfoMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // The index of each flag is its place in the format below; the want(n) calls and the flag
  // numbers in the sw table depend on that order.
  int f[14] = {};
  const char *scene;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2,
                     "-camerapos %n -viewport %n -bg %n -bgimage %n -smoothing %n -textures %n -antialias %n "
                     "-wireframe %n -texturefilter %n -lights %n -objects %n -prof %n -perspective %n -cull %n "
                     "scene %s",
                     &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], &f[11], &f[12],
                     &f[13], &scene) != TCL_OK)
    return TCL_ERROR;
  MorphScene *s = GetScene(interp, scene);
  if (!s) return TCL_ERROR;
  // With no option given, each one is reported. The output follows the order of the code below,
  // not the order in which the options were typed.
  bool all = true;
  for (int v : f) all = all && !v;
  auto want = [&](int i) { return all || f[i]; };
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  if (want(12)) Put(out, "-perspective", Reals(s->projection, 4));
  if (want(0)) Put(out, "-camerapos", Reals(s->cameraTranslation, 3));
  if (want(1)) {
    Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
    for (int v : s->viewport) Tcl_ListObjAppendElement(nullptr, l, Tcl_NewIntObj(v));
    Put(out, "-viewport", l);
  }
  if (want(2)) Put(out, "-bg", Reals(s->background, 4));
  if (want(3)) {
    Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
    // A scene without a background image answers with an empty list. Otherwise the elements are
    // width, height, aspect scaling, scale and tiling, in that order.
    if (s->bgByteCount) {
      Tcl_ListObjAppendElement(nullptr, l, Tcl_NewIntObj(s->bgWidth));
      Tcl_ListObjAppendElement(nullptr, l, Tcl_NewIntObj(s->bgHeight));
      for (float v : {s->bgScaleAspect, s->bgScale, s->bgTile}) Tcl_ListObjAppendElement(nullptr, l, Tcl_NewDoubleObj(v));
    }
    Put(out, "-bgimage", l);
  }
  // These integer fields share one form of output. They are returned as doubles, so a set switch
  // reads 1.0, and antialiasing with three repetitions reads 3.0.
  const struct {
    int flag;
    const char *name;
    int32_t value;
  } sw[] = {{4, "-smoothing", s->smooth}, {5, "-textures", s->textures}, {6, "-antialias", s->antialias},
            {7, "-wireframe", s->wireframe}, {13, "-cull", s->cull}};
  for (const auto &w : sw)
    if (want(w.flag)) Put(out, w.name, Tcl_NewDoubleObj(w.value));
  if (want(8)) Put(out, "-texturefilter", Str(s->textureFilter == 9728 ? "nearest" : "linear"));
  if (want(9)) Put(out, "-lights", Names(s->lightCount, s->lights));
  if (want(10)) Put(out, "-objects", Names(s->objectCount, s->objects));
  if (want(11)) {
    char ms[64], fps[64], count[64];
    // The time counter is in units of 100 nanoseconds. For 4 shows and 800000 units, the frame
    // time is 80 ms / 4 = 20.000 and the rate is 4 / 0.08 s = 50.00. With nothing counted yet both
    // come out as zero instead of dividing by zero.
    double shows = s->statistics[0], time = s->statistics[1];
    snprintf(ms, sizeof ms, "%.3f", shows > 0 ? time * 0.0001 / shows : 0.0);
    snprintf(fps, sizeof fps, "%.2f", time > 0 ? shows / (time * 1e-7) : 0.0);
    snprintf(count, sizeof count, "%.0f", shows);
    Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
    for (const char *w : {static_cast<const char *>("frame"), static_cast<const char *>(ms), "fps", static_cast<const char *>(fps), "count", static_cast<const char *>(count)}) Tcl_ListObjAppendElement(nullptr, l, Str(w));
    Put(out, "-prof", l);
  }
  return Result(interp, out);
}

// smooth, texture, wireframe and cull: the flag's offset in the scene comes as client data.
int SwitchMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *scene, *state = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "scene %s state ?s", &scene, &state) != TCL_OK) return TCL_ERROR;
  MorphScene *s = GetScene(interp, scene);
  if (!s) return TCL_ERROR;
  size_t offset = reinterpret_cast<size_t>(cd);
  // The field is addressed by its byte offset, so a switch registered in Init must name an int32_t
  // member of MorphScene.
  int32_t *flag = reinterpret_cast<int32_t *>(reinterpret_cast<char *>(s) + offset);
  // Without a state the command is a query and changes nothing.
  if (state) {
    int b;
    if (Tcl_GetBoolean(interp, state, &b) != TCL_OK) return TCL_ERROR;
    // Setting smooth marks the scene as changed even if the value stays the same; the other
    // switches do so only when the value differs.
    if (offset == offsetof(MorphScene, smooth) || *flag != b) s->stateChanged = 1;
    *flag = b;
  }
  return Result(interp, Str(*flag ? "1" : "0"));
}

int AntialiasMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int reps = 2;
  const char *scene, *state = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "-repetitions %i scene %s state ?s", &reps, &scene, &state) != TCL_OK)
    return TCL_ERROR;
  MorphScene *s = GetScene(interp, scene);
  if (!s) return TCL_ERROR;
  if (state) {
    int on;
    if (Tcl_GetBoolean(interp, state, &on) != TCL_OK) return TCL_ERROR;
    // The repetitions count only at the step from off to on, limited to 2 through 5: 1 becomes 2
    // and 9 becomes 5. While antialiasing is on, a different number has no effect until it is
    // switched off and on again.
    if (on && !s->antialias) {
      s->antialias = reps < 2 ? 2 : reps > 5 ? 5 : reps;
      s->stateChanged = 1;
    } else if (!on && s->antialias) {
      s->antialias = 0;
      s->stateChanged = 1;
    }
    // Antialiasing needs the projection that PerspectiveMethod stores in the scene. Until then the
    // switch just made is taken back and the command fails.
    if (s->antialias && s->orthographic == -1) {
      s->antialias = 0;
      return Error(interp, "Set the scene perspective view first");
    }
  }
  // The answer is the number of repetitions, or 0 when antialiasing is off, not a plain boolean.
  return Result(interp, Tcl_NewIntObj(s->antialias));
}

int TextureFilterMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *scene, *state = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "scene %s state ?s", &scene, &state) != TCL_OK) return TCL_ERROR;
  MorphScene *s = GetScene(interp, scene);
  if (!s) return TCL_ERROR;
  if (state) {
    // 9729 and 9728 are the values of GL_LINEAR and GL_NEAREST. The state must be spelled exactly;
    // anything else is an error and leaves the filter alone.
    int32_t f;
    if (strcmp(state, "linear") == 0)
      f = 9729;
    else if (strcmp(state, "nearest") == 0)
      f = 9728;
    else
      return Error(interp, std::string("expecting linear or nearest, not ") + state);
    if (f != s->textureFilter) s->stateChanged = 1;
    s->textureFilter = f;
  }
  return Result(interp, Str(s->textureFilter == 9728 ? "nearest" : "linear"));
}

// 0-255 values become fractions; NaN counts as 0 and infinity as 1, so the loop ends.
float Colour(float v) {
  // Numbers up to 1 pass through as fractions. 255 is divided once and gives 0.99609375; 300 gives
  // 1.171875, is still above 1, and ends near 0.0046 after a second division.
  if (std::isnan(v) || v < 0) return 0.0f;
  if (std::isinf(v)) return 1.0f;
  while (v > 1.0f) v /= 256.0f;
  return v;
}

int BgMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *scene;
  // The alpha is optional and stays 0 when it is left out.
  float c[4] = {0, 0, 0, 0};
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "scene %s r %f g %f b %f a ?f", &scene, &c[0], &c[1], &c[2], &c[3]) !=
      TCL_OK)
    return TCL_ERROR;
  MorphScene *s = GetScene(interp, scene);
  if (!s) return TCL_ERROR;
  for (int i = 0; i < 4; ++i) s->background[i] = Colour(c[i]);
  s->stateChanged = 1;
  // After Colour each value lies between 0 and 1, so four numbers with six decimals and their
  // spaces take 35 characters and fit easily.
  char buf[160];
  snprintf(buf, sizeof buf, "%f %f %f %f", s->background[0], s->background[1], s->background[2], s->background[3]);
  return Result(interp, Str(buf));
}

// ---- lights -------------------------------------------------------------------

const char *const kLightTypes[] = {"ambient", "directional", "omni", "spot"};

/// What newlight and lightconfigure were given.
struct LightArgs {
  // A null pointer means that the option was not given, and FillLight then keeps the light's old
  // value.
  const char *position = nullptr, *direction = nullptr, *colour = nullptr, *specular = nullptr;
  // These have no defaults here, so a caller must set them before parsing. NewLightMethod uses 0
  // and a cutoff of 180, which FillLight stores; LightConfigureMethod uses -1 and 360, which
  // FillLight reads as not given.
  float exponent, cutoff, attenuation, linear, quadratic;
};

// Reads a Tcl list of exactly n numbers, where n is at most 4, the size of v. out is written only
// after all of them have parsed, so a bad list leaves it unchanged; the error message is the
// expecting text followed by the list as given.
bool ParseReals(Tcl_Interp *interp, const char *text, int n, float *out, const char *expecting) {
  int count;
  Tcl_Obj **items;
  // The temporary object needs its own reference while its elements are in use, since items points
  // into it. By the time it is released the numbers have been copied to v.
  Tcl_Obj *list = Str(text);
  Tcl_IncrRefCount(list);
  bool ok = Tcl_ListObjGetElements(nullptr, list, &count, &items) == TCL_OK && count == n;
  double v[4];
  for (int i = 0; ok && i < n; ++i) ok = Tcl_GetDoubleFromObj(nullptr, items[i], &v[i]) == TCL_OK;
  Tcl_DecrRefCount(list);
  if (!ok) {
    Error(interp, std::string(expecting) + text);
    return false;
  }
  for (int i = 0; i < n; ++i) out[i] = static_cast<float>(v[i]);
  return true;
}

// Checks every given list first, then stores by the light's type.
bool FillLight(Tcl_Interp *interp, MorphLight *l, const LightArgs &a) {
  float colour[4], specular[4], position[3], direction[3];
  const char *colours = "Expecting colorlist: R G B A, not this: ", *vertex = "Expecting vertexlist: X Y Z, not this: ";
  if ((a.colour && !ParseReals(interp, a.colour, 4, colour, colours)) ||
      (a.specular && !ParseReals(interp, a.specular, 4, specular, colours)) ||
      (a.position && !ParseReals(interp, a.position, 3, position, vertex)) ||
      (a.direction && !ParseReals(interp, a.direction, 3, direction, vertex)))
    return false;
  // Colour and specular apply to each type of light; the remaining values depend on the type.
  if (a.colour) memcpy(l->colour, colour, sizeof colour);
  if (a.specular) memcpy(l->specular, specular, sizeof specular);
  switch (l->type) {
    // An ambient light has no place or direction, so its geometry and attenuation fields are set
    // to fixed values whatever the caller passed.
    case MORPH_AMBIENT:
      l->spotCutoff = 360;
      l->spotExponent = l->constantAttenuation = l->linearAttenuation = l->quadraticAttenuation = 0;
      l->position[3] = l->direction[3] = 0;
      break;
    case MORPH_DIRECTIONAL:
      // The direction goes into position, not into direction: OpenGL takes a light position whose
      // fourth value is 0 as a direction. LightInfo reads it back from the same field.
      if (a.direction) memcpy(l->position, direction, sizeof direction);
      l->spotCutoff = 180;
      l->position[3] = 0;
      l->spotExponent = l->constantAttenuation = l->linearAttenuation = l->quadraticAttenuation = 0;
      break;
    case MORPH_OMNI:
      if (a.position) memcpy(l->position, position, sizeof position);
      l->spotCutoff = 180;
      // A fourth value of 1 makes this a positional light for OpenGL.
      l->position[3] = 1;
      // Negative numbers mean not given, here and in the lines below, so a new light gets its
      // defaults stored while lightconfigure leaves untouched fields alone. A negative attenuation
      // from a script is therefore ignored as well.
      if (a.exponent >= 0) l->spotExponent = 0;
      if (a.attenuation >= 0) l->constantAttenuation = a.attenuation;
      if (a.linear >= 0) l->linearAttenuation = a.linear;
      if (a.quadratic >= 0) l->quadraticAttenuation = a.quadratic;
      break;
    // Spots land here, as does a type outside the known range, and LightInfo treats such a type as
    // a spot too.
    default:
      if (a.position) memcpy(l->position, position, sizeof position);
      if (a.direction) memcpy(l->direction, direction, sizeof direction);
      l->position[3] = 1;
      if (a.exponent >= 0) l->spotExponent = a.exponent;
      // 360 is the mark for a cutoff that was not given; larger values are ignored in the same
      // way.
      if (a.cutoff < 360) l->spotCutoff = a.cutoff;
      if (a.attenuation >= 0) l->constantAttenuation = a.attenuation;
      if (a.linear >= 0) l->linearAttenuation = a.linear;
      if (a.quadratic >= 0) l->quadraticAttenuation = a.quadratic;
  }
  l->changed = 1;
  return true;
}

int NewLightMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  LightArgs a;
  a.exponent = a.attenuation = a.linear = a.quadratic = 0;
  a.cutoff = 180;
  // Used when no -specular is given, so a new light has black highlights with an alpha of 1.
  a.specular = "0 0 0 1";
  const char *type;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2,
                     "-position %s -direction %s -spotExponent %f -spotCutoff %f -attenuation %f "
                     "-linearAttenuation %f -quadraticAttenuation %f -specular %s type %s color %s",
                     &a.position, &a.direction, &a.exponent, &a.cutoff, &a.attenuation, &a.linear, &a.quadratic,
                     &a.specular, &type, &a.colour) != TCL_OK)
    return TCL_ERROR;
  // Any name other than the first three in kLightTypes makes a spot; there is no error for an
  // unknown type.
  int t = MORPH_SPOT;
  for (int i = 0; i < 3; ++i)
    if (strcmp(type, kLightTypes[i]) == 0) t = i;
  // Options are recognised by differing from their defaults, so writing out a default, such as a
  // cutoff of 180 for an omni light, is accepted.
  bool reals = a.exponent != 0 || a.attenuation != 0 || a.linear != 0 || a.quadratic != 0 || a.cutoff != 180;
  if (t == MORPH_AMBIENT && (a.position || a.direction || reals))
    return Error(interp, "Only the color of an ambient light can be specified.");
  if (t == MORPH_DIRECTIONAL && (a.position || reals))
    return Error(interp, "Only the color, direction and attenuation of a directional light can be specified.");
  if (t == MORPH_OMNI && (a.direction || a.exponent != 0 || a.cutoff != 180))
    return Error(interp, "An omni light does not have direction, falloff or cutoff..");
  MorphLight *l = NewRecord<MorphLight>();
  // The type has to be set before FillLight, which chooses the fields to store by it.
  l->type = t;
  l->spotCutoff = 180;
  // The record is not registered under a name yet, so on failure it must be freed here.
  if (!FillLight(interp, l, a)) {
    XFREE(l);
    return TCL_ERROR;
  }
  return Obj_Create(interp, "morph/light", l);
}

// f holds ten flags in the order given below; if none is set, all are taken as wanted. Values that
// do not fit the light's type are left out without an error, even when asked for by name.
Tcl_Obj *LightInfo(const MorphLight *l, const bool *f) {
  bool all = true;
  for (int i = 0; i < 10; ++i) all = all && !f[i];
  auto want = [&](int i) { return all || f[i]; };
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  // Keeps the index inside kLightTypes: a number outside 0 to 3 is shown as a spot.
  int t = l->type < 0 || l->type > 3 ? 3 : l->type;
  // -color -specular -position -direction -spotExponent -spotCutoff -attenuation -linear -quadratic -type
  if (want(9)) Put(out, "-type", Str(kLightTypes[t]));
  if (want(0)) Put(out, "-color", Reals(l->colour, 4));
  if (want(1)) Put(out, "-specular", Reals(l->specular, 4));
  // The comparison relies on omni and spot being the last two types.
  if (t >= MORPH_OMNI && want(2)) Put(out, "-position", Reals(l->position, 3));
  if (t != MORPH_AMBIENT && t != MORPH_OMNI && want(3))
    Put(out, "-direction", Reals(t == MORPH_DIRECTIONAL ? l->position : l->direction, 3));
  if (t == MORPH_SPOT && want(4)) Put(out, "-spotExponent", Tcl_NewDoubleObj(l->spotExponent));
  if (t == MORPH_SPOT && want(5)) Put(out, "-spotCutoff", Tcl_NewDoubleObj(l->spotCutoff));
  if (t >= MORPH_OMNI && want(6)) Put(out, "-attenuation", Tcl_NewDoubleObj(l->constantAttenuation));
  if (t >= MORPH_OMNI && want(7)) Put(out, "-linearAttenuation", Tcl_NewDoubleObj(l->linearAttenuation));
  if (t >= MORPH_OMNI && want(8)) Put(out, "-quadraticAttenuation", Tcl_NewDoubleObj(l->quadraticAttenuation));
  return out;
}

int LightInfoMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int f[10] = {};
  const char *light;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2,
                     "-color %n -specular %n -position %n -direction %n -spotExponent %n -spotCutoff %n "
                     "-attenuation %n -linearAttenuation %n -quadraticAttenuation %n -type %n light %s",
                     &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &light) != TCL_OK)
    return TCL_ERROR;
  MorphLight *l = GetLight(interp, light);
  if (!l) return TCL_ERROR;
  bool b[10];
  for (int i = 0; i < 10; ++i) b[i] = f[i];
  return Result(interp, LightInfo(l, b));
}

int LightConfigureMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  LightArgs a;
  // Values that mark an option as not given. A script that passes exactly -1, or 360 for the
  // cutoff, is treated as if it had left the option out.
  a.exponent = a.attenuation = a.linear = a.quadratic = -1;
  a.cutoff = 360;
  const char *light;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2,
                     "-position %s -direction %s -spotExponent %f -spotCutoff %f -attenuation %f "
                     "-linearAttenuation %f -quadraticAttenuation %f -color %s -specular %s lightob %s",
                     &a.position, &a.direction, &a.exponent, &a.cutoff, &a.attenuation, &a.linear, &a.quadratic,
                     &a.colour, &a.specular, &light) != TCL_OK)
    return TCL_ERROR;
  MorphLight *l = GetLight(interp, light);
  if (!l) return TCL_ERROR;
  bool atten = a.attenuation != -1 || a.linear != -1 || a.quadratic != -1;
  // The type of a light is fixed at creation, so options that do not suit it are refused before
  // anything is stored.
  if (l->type == MORPH_AMBIENT && (a.position || a.direction || a.exponent != -1 || a.cutoff != 360 || atten))
    return Error(interp, "Only the color of an ambient light can be changed.");
  if (l->type == MORPH_DIRECTIONAL && (a.position || a.exponent != -1 || a.cutoff != 360 || atten))
    return Error(interp, "Only the color, direction and attenuation of a directional light can be changed.");
  if (l->type == MORPH_OMNI && (a.direction || a.exponent != -1 || a.cutoff != 360))
    return Error(interp, "An omni light does not have direction, falloff or cutoff.");
  if (!FillLight(interp, l, a)) return TCL_ERROR;
  // The flags follow LightInfo's order, so the answer repeats just the values that were set. The
  // last flag, the type, stays false because it cannot be changed.
  bool f[10] = {a.colour != nullptr, a.specular != nullptr, a.position != nullptr, a.direction != nullptr,
                a.exponent != -1, a.cutoff != 360, a.attenuation != -1, a.linear != -1, a.quadratic != -1, false};
  bool any = false;
  for (bool b : f) any = any || b;
  // LightInfo takes ten unset flags as a request for everything, so a call without options has to
  // return before reaching it.
  if (!any) return Empty(interp);
  return Result(interp, LightInfo(l, f));
}

// ---- object properties ----------------------------------------------------------

Tcl_Obj *NamedReals(const char *name, const float *v, int n) {
  Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, l, Str(name));
  for (int i = 0; i < n; ++i) Tcl_ListObjAppendElement(nullptr, l, Tcl_NewDoubleObj(v[i]));
  return l;
}

int ObjectInfoMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // Flags 0 to 15 stand for the options in the order of the format string.
  int f[17] = {};
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2,
                     "-name %n -position %n -rotation %n -scale %n -boundingbox %n -vertices %n -faces %n "
                     "-targets %n -materials %n -prof %n -tracks %n -textures %n -facevalues %n -vertexvalues %n "
                     "-gmult %n -mult %n object %s",
                     &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], &f[11], &f[12],
                     &f[13], &f[14], &f[15], &name) != TCL_OK)
    return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  bool all = true;
  for (int i = 0; i < 16; ++i) all = all && !f[i];
  // Face values, vertex values and the two multiplier options (12 to 15) come only when asked for
  // by name. A plain objectinfo therefore leaves out the two lists that grow with the size of the
  // mesh.
  auto want = [&](int i) { return (all && i != 12 && i != 13 && i != 14 && i != 15) || f[i]; };
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  if (want(0)) Put(out, "-name", Str(Morph_NameText(o->nameLength, o->name)));
  if (want(1)) Put(out, "-position", Reals(o->position, 3));
  if (want(2)) {
    float r[2] = {o->elevation, o->azimuth};
    Put(out, "-rotation", Reals(r, 2));
  }
  if (want(3)) Put(out, "-scale", Tcl_NewDoubleObj(o->scale));
  if (want(14)) Put(out, "-gmult", Tcl_NewDoubleObj(o->globalMultiplier));
  if (want(15)) {
    Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < o->targetCount; ++i) {
      Tcl_ListObjAppendElement(nullptr, l, Str(Morph_NameText(o->targets[i].nameLength, o->targets[i].name)));
      Tcl_ListObjAppendElement(nullptr, l, Tcl_NewDoubleObj(o->targets[i].multiplier));
    }
    Put(out, "-mult", l);
  }
  if (want(4)) {
    // The extents are kept without the scale, so it is applied here: a scale of 2 with extents 1,
    // 3 and 0.5 gives 2, 6 and 1. The stored extents do not change.
    float b[3] = {o->scale * o->extents[0], o->scale * o->extents[1], o->scale * o->extents[2]};
    Put(out, "-boundingbox", Reals(b, 3));
  }
  if (want(5)) Put(out, "-vertices", Tcl_NewIntObj(o->vertexCount));
  // Counts triangles, at three indexes each: 36 indexes make 12 faces.
  if (want(6)) Put(out, "-faces", Tcl_NewIntObj(o->indexCount / 3));
  if (want(7)) {
    // This list includes target 0, the base, whereas -tracks below starts at target 1.
    Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < o->targetCount; ++i)
      Tcl_ListObjAppendElement(nullptr, l, Str(Morph_NameText(o->targets[i].nameLength, o->targets[i].name)));
    Put(out, "-targets", l);
  }
  if (want(8)) {
    Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < o->materialCount; ++i) {
      const MorphMaterial &m = o->materials[i];
      Tcl_Obj *e = Tcl_NewListObj(0, nullptr);
      Tcl_Obj *n = Tcl_NewListObj(0, nullptr);
      Tcl_ListObjAppendElement(nullptr, n, Str("name"));
      Tcl_ListObjAppendElement(nullptr, n, Str(Morph_NameText(m.nameLength, m.name)));
      Tcl_ListObjAppendElement(nullptr, e, n);
      Tcl_ListObjAppendElement(nullptr, e, NamedReals("ambient", m.ambient, 4));
      Tcl_ListObjAppendElement(nullptr, e, NamedReals("diffuse", m.diffuse, 4));
      Tcl_ListObjAppendElement(nullptr, e, NamedReals("specular", m.specular, 4));
      Tcl_ListObjAppendElement(nullptr, e, NamedReals("emission", m.emission, 4));
      Tcl_ListObjAppendElement(nullptr, e, NamedReals("shininess", &m.shininess, 1));
      // The material covers a run of consecutive faces, given as its first face and the number of
      // faces.
      Tcl_Obj *run = Tcl_NewListObj(0, nullptr);
      Tcl_ListObjAppendElement(nullptr, run, Str("run"));
      Tcl_ListObjAppendElement(nullptr, run, Tcl_NewIntObj(m.firstFace));
      Tcl_ListObjAppendElement(nullptr, run, Tcl_NewIntObj(m.faceCount));
      Tcl_ListObjAppendElement(nullptr, e, run);
      Tcl_Obj *tx = Tcl_NewListObj(0, nullptr);
      Tcl_ListObjAppendElement(nullptr, tx, Str("texture"));
      Tcl_ListObjAppendElement(nullptr, tx, Tcl_NewIntObj(m.textureIndex));
      Tcl_ListObjAppendElement(nullptr, tx, Str(m.textured ? "enabled" : "disabled"));
      Tcl_ListObjAppendElement(nullptr, e, tx);
      Tcl_ListObjAppendElement(nullptr, l, e);
    }
    Put(out, "-materials", l);
  }
  if (want(9)) {
    // Blend and draw times are in units of 100 nanoseconds. For 10 renders with 300000 blending
    // and 100000 drawing, the total is 40 ms: 4.000 ms a frame, 75.00 percent morph, 25.00 percent
    // render and 250.00 frames a second.
    double renders = o->statistics[0], blend = o->statistics[1], draw = o->statistics[2], total = blend + draw;
    char ms[64], p[64], q[64], fps[64], count[64];
    snprintf(ms, sizeof ms, "%.3f", renders > 0 ? total * 0.0001 / renders : 0.0);
    snprintf(p, sizeof p, "%.2f", total > 0 ? blend * 100 / total : 0.0);
    snprintf(q, sizeof q, "%.2f", total > 0 ? draw * 100 / total : 0.0);
    snprintf(fps, sizeof fps, "%.2f", total > 0 ? renders / (total * 1e-7) : 0.0);
    snprintf(count, sizeof count, "%.0f", renders);
    Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
    for (const char *w : std::initializer_list<const char *>{"frame", ms, "morph", p, "render", q, "fps", fps, "count", count})
      Tcl_ListObjAppendElement(nullptr, l, Str(w));
    Put(out, "-prof", l);
  }
  if (want(10)) {
    Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
    for (int i = 1; i < o->targetCount; ++i) {
      const MorphTarget &t = o->targets[i];
      Tcl_ListObjAppendElement(nullptr, l, Str(Morph_NameText(t.nameLength, t.name)));
      Tcl_Obj *keys = Tcl_NewListObj(0, nullptr);
      // The key pointer counts only once trackReady is set; until then the track is reported as
      // empty. Weights are stored as fractions and turned back into percentages, with the
      // multipliers that AddKeys worked in still included.
      for (const MorphKey *k = t.trackReady ? t.keys : nullptr; k; k = k->next) {
        Tcl_Obj *pair[2] = {Tcl_NewIntObj(k->time), Tcl_NewDoubleObj(k->weight * 100.0f)};
        Tcl_ListObjAppendElement(nullptr, keys, Tcl_NewListObj(2, pair));
      }
      Tcl_ListObjAppendElement(nullptr, l, keys);
    }
    Put(out, "-tracks", l);
  }
  if (want(11)) {
    Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < o->textureCount; ++i) {
      // A positive GL name means that the texture is held by GL; -1, as set after decoding or
      // scaling, reads as software.
      Tcl_Obj *e[3] = {Str(o->textures[i].glName > 0 ? "hardware" : "software"), Tcl_NewIntObj(o->textures[i].width),
                       Tcl_NewIntObj(o->textures[i].height)};
      Tcl_ListObjAppendElement(nullptr, l, Tcl_NewListObj(3, e));
    }
    Put(out, "-textures", l);
  }
  if (want(12)) {
    Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
    // The number of corners per face follows from the two counts: 24 indexes for 8 faces give 3.
    // Without a face count, triangles are assumed.
    int d = o->faceCount > 0 ? o->indexCount / o->faceCount : 3;
    // The bound drops an incomplete face at the end instead of reading past the indexes.
    for (int i = 0; i + d <= o->indexCount; i += d) {
      Tcl_Obj *face = Tcl_NewListObj(0, nullptr);
      for (int c = 0; c < d; ++c) Tcl_ListObjAppendElement(nullptr, face, Tcl_NewIntObj(o->faces[i + c]));
      Tcl_ListObjAppendElement(nullptr, l, face);
    }
    Put(out, "-facevalues", l);
  }
  if (want(13)) {
    Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
    // Vertices are listed only if the base has three coordinates for each one; otherwise the list
    // stays empty and nothing is read beyond the array.
    if (o->targetCount > 0 && o->targets[0].positionCount == 3 * o->vertexCount)
      for (int v = 0; v < o->vertexCount; ++v) Tcl_ListObjAppendElement(nullptr, l, Reals(o->targets[0].positions + 3 * v, 3));
    Put(out, "-vertexvalues", l);
  }
  return Result(interp, out);
}

int ObjectScaleMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int absolute, apply;
  const char *name;
  float factor;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "-absolute %n -apply %n object %s scalefac %f", &absolute, &apply, &name,
                     &factor) != TCL_OK)
    return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  // With -absolute the factor is the wanted size of the largest side. Extents of 2, 8 and 4 with a
  // factor of 4 give a scale of 0.5, so the longest side becomes 4. Without it the factor
  // multiplies the current scale.
  if (absolute) {
    float largest = std::fmax(0.0f, std::fmax(o->extents[0], std::fmax(o->extents[1], o->extents[2])));
    o->scale = largest > 0 ? factor / largest : factor;  // an object of no size keeps the factor
  } else {
    o->scale *= factor;
  }
  // -apply writes the scale into the vertex data and resets it to 1. Packing comes first, because
  // data derived from the old coordinates would no longer match; ShowMethod prepares the object
  // again when it is next drawn.
  if (apply) {
    Morph_Pack(o);
    // Each target is scaled, not just the base, so the morphs keep their proportion to the mesh.
    for (int t = 0; t < o->targetCount; ++t)
      for (int j = 0; j < o->targets[t].positionCount; ++j) o->targets[t].positions[j] *= o->scale;
    o->scale = 1.0f;
    for (float &p : o->position) p = 0.0f;
    // Has to follow the change of coordinates, since the extents describe the vertex data without
    // the scale.
    Morph_CentreExtents(o);
  }
  return Empty(interp);
}

int ObjectMoveMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  float xyz[3];
  int relative, apply;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "object %s x %f y %f z %f -relative %n -apply %n", &name, &xyz[0],
                     &xyz[1], &xyz[2], &relative, &apply) != TCL_OK)
    return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  // Positions are kept in the object's own units, before scaling: with a scale of 2, a move of 10
  // is stored as 5.
  for (float &v : xyz) v /= o->scale;
  if (apply) {
    // As in ObjectScaleMethod, derived data is dropped before the vertices change.
    Morph_Pack(o);
    float shift[3];
    for (int a = 0; a < 3; ++a) shift[a] = relative ? xyz[a] : xyz[a] - o->position[a];
    // Only target 0, the base, is shifted; the other targets keep their values, unlike in
    // ObjectScaleMethod, which changes them all.
    if (o->targetCount > 0)
      for (int v = 0; v < o->vertexCount; ++v)
        for (int a = 0; a < 3; ++a) o->targets[0].positions[3 * v + a] += shift[a];
    for (float &p : o->position) p = 0.0f;
    Morph_CentreExtents(o);
  } else {
    for (int a = 0; a < 3; ++a) o->position[a] = relative ? o->position[a] + xyz[a] : xyz[a];
  }
  return Empty(interp);
}

int ObjectRotateMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int relative;
  const char *name;
  float elevation, azimuth;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "-relative %n object %s elevation %f azimuth %f", &relative, &name,
                     &elevation, &azimuth) != TCL_OK)
    return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  // The angles are stored as given or added up, without being wrapped at a full turn.
  o->elevation = relative ? o->elevation + elevation : elevation;
  o->azimuth = relative ? o->azimuth + azimuth : azimuth;
  return Empty(interp);
}

int ObjRenameMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *oldName, *newName;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "object %s oldname %s newname %s", &name, &oldName, &newName) != TCL_OK)
    return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  // Renames a target inside the object, not the object itself. The first target with the old name
  // is changed, and there is no check that the new name is still free.
  for (int i = 0; i < o->targetCount; ++i) {
    MorphTarget &t = o->targets[i];
    if (strcmp(Morph_NameText(t.nameLength, t.name), oldName) != 0) continue;
    Morph_SetName(&t.nameLength, &t.name, newName);
    return Result(interp, Str(newName));
  }
  return Error(interp, std::string("Object ") + name + " does not have a target called " + oldName);
}

int ObjCheckMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "object %s", &name) != TCL_OK) return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  // Checking an object means preparing it: the derived data is rebuilt as a side effect, and a
  // failure gives the reasons as the error.
  if (!Prepare(interp, o)) return TCL_ERROR;
  return Result(interp, Str("ok"));
}

int ObjNormalsMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "object %s", &name) != TCL_OK) return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  // A packed object has no normal arrays: prepare it first.
  if (o->workCount == 0 && o->vertexCount > 0 && !Prepare(interp, o)) return TCL_ERROR;
  Morph_Normals(o);
  return Empty(interp);
}

// objpack and objreduceverts: both drop the derived data.
int ObjPackMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "object %s", &name) != TCL_OK) return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  // The object stays usable: ShowMethod and ObjNormalsMethod see that workCount is 0 and prepare
  // it again.
  Morph_Pack(o);
  return Empty(interp);
}

// ---- textures ---------------------------------------------------------------------

int ObjScaleTextureMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *scene = nullptr;
  int index, width, height;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "object %s texture %i width %i height %i scene ?s", &name, &index,
                     &width, &height, &scene) != TCL_OK)
    return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  MorphScene *s = nullptr;
  if (scene && !(s = GetScene(interp, scene))) return TCL_ERROR;
  if (index < 0 || index >= o->textureCount) return Error(interp, "texture index out of range");
  // byteCount is a 32-bit field, which limits the size at four bytes a pixel: a square of 23170
  // fits with 2147395600 bytes, one of 23171 does not.
  if (width < 0 || height < 0 || int64_t{width} * height * 4 > INT32_MAX)
    return Error(interp, "texture size out of range");
  if (s) s->stateChanged = 1;
  MorphTexture &t = o->textures[index];
  // A width or height of 0 removes the picture but keeps its slot, so the indexes of the other
  // textures stay valid. Materials that used it are set to -1, no texture.
  if (int64_t{width} * height == 0) {
    XFREE(t.pixels);
    t.pixels = nullptr;
    t.width = t.height = t.byteCount = 0;
    for (int i = 0; i < o->materialCount; ++i)
      if (o->materials[i].textureIndex == index) o->materials[i].textureIndex = -1;
    t.glName = -1;
    return Empty(interp);
  }
  auto *out = static_cast<unsigned char *>(XMALLOC(static_cast<size_t>(width) * height * 4));
  // New size divided by old size. Shrinking 4 columns to 2 gives 0.5, so new column 0 averages
  // source columns 0 and 1, and column 1 averages 2 and 3. An empty source counts as size 1 to
  // keep the division valid.
  double fw = static_cast<double>(width) / (t.width > 0 ? t.width : 1), fh = static_cast<double>(height) / (t.height > 0 ? t.height : 1);
  int r0 = 0;
  for (int r = 0; r < height; ++r) {
    int r1 = std::min(t.height, static_cast<int>((r + 1) / fh));
    int c0 = 0;
    for (int c = 0; c < width; ++c) {
      // When enlarging, the end can equal the start. For 2 columns made into 4 the ends are 0, 1,
      // 1 and 2, and the columns take source pixels 0, 0, 1 and 1.
      int c1 = std::min(t.width, static_cast<int>((c + 1) / fw));
      // A box holding no source pixel (enlarging) takes the pixel at its start.
      int rr0 = std::min(r0, t.height - 1), cc0 = std::min(c0, t.width - 1);
      // Makes each box at least one pixel wide and high, so the average has something to divide
      // by.
      int rr1 = std::max(r1, rr0 + 1), cc1 = std::max(c1, cc0 + 1);
      for (int ch = 0; ch < 4; ++ch) {
        // Each channel, alpha included, is averaged by itself and rounded to the nearest value: 10
        // and 11 give 11. A texture without pixels leaves n at 0 and the result is filled with
        // zeros.
        double sum = 0;
        int n = 0;
        for (int y = rr0; y < rr1 && t.pixels; ++y)
          for (int x = cc0; x < cc1; ++x, ++n) sum += t.pixels[(static_cast<size_t>(y) * t.width + x) * 4 + ch];
        out[(static_cast<size_t>(r) * width + c) * 4 + ch] = static_cast<unsigned char>(n ? std::floor(sum / n + 0.5) : 0);
      }
      // The next box starts where this one ended, so neighbouring boxes leave no source column
      // out.
      c0 = c1;
    }
    r0 = r1;
  }
  // The old pixels are the source of the loop above, so they can be freed only now.
  XFREE(t.pixels);
  t.pixels = out;
  t.width = width;
  t.height = height;
  t.byteCount = width * height * 4;
  // The new pixels belong to no GL texture yet; -1 is also what a freshly decoded picture carries.
  t.glName = -1;
  return Empty(interp);
}

// ---- tracks -------------------------------------------------------------------------

// Every target selected by name: "all" is every target but the base, else the first of that name.
std::vector<MorphTarget *> Selected(MorphObject *o, const char *target) {
  // The pointers lead into the object's own target array, so they are good only as long as that
  // array is not reallocated.
  std::vector<MorphTarget *> out;
  bool all = strcmp(target, "all") == 0;
  for (int i = all ? 1 : 0; i < o->targetCount; ++i) {
    if (all) {
      out.push_back(&o->targets[i]);
    } else if (strcmp(Morph_NameText(o->targets[i].nameLength, o->targets[i].name), target) == 0) {
      out.push_back(&o->targets[i]);
      break;
    }
  }
  // An unknown name gives an empty vector. The track commands then do nothing and still succeed.
  return out;
}

// Appends the same list of time and percentage pairs to each selected target. The times are moved
// by offset and, with relative, also by the latest key time found in the object.
int AddKeys(Tcl_Interp *interp, MorphObject *o, const char *target, const char *tracks, int relative, int offset, int objc,
            Tcl_Obj *const objv[]) {
  // Must come before the key lists are read or extended, because a target's key pointer means
  // nothing until its track is marked as ready.
  Morph_TracksReady(o);
  // Held in 64 bits so that adding a key's time cannot overflow before the sum is checked against
  // the 32-bit range.
  int64_t shift = offset;
  // The latest key is sought over all the object's targets, not just the selected ones, so new
  // keys follow the whole animation. With last keys at 400 and 1000 and an offset of 50, a key at
  // 20 lands at 1070.
  if (relative) {
    int32_t last, best = 0;
    // Needed because the latest time may be negative: the first one found is taken as it is, not
    // compared with the initial 0.
    bool any = false;
    for (int i = 0; i < o->targetCount; ++i)
      if (Morph_LastKeyTime(&o->targets[i], &last)) {
        best = any ? std::max(best, last) : last;
        any = true;
      }
    if (any) shift += best;
  }
  // The word itself when it is one, so that a list value keeps its elements.
  Tcl_Obj *list = nullptr;
  // The pointers are compared, not the texts: tracks is expected to point at the string of one of
  // the command's words.
  for (int i = 0; i < objc && !list; ++i)
    if (Tcl_GetString(objv[i]) == tracks) list = objv[i];
  if (!list) list = Str(tracks);
  Tcl_IncrRefCount(list);
  int n;
  Tcl_Obj **keys;
  int rc = Tcl_ListObjGetElements(interp, list, &n, &keys);
  // A list that cannot be split selects no target, and its error passes through to the end.
  for (MorphTarget *t : rc == TCL_OK ? Selected(o, target) : std::vector<MorphTarget *>()) {
    MorphKey **tail = Morph_KeyTail(t);
    for (int i = 0; i < n && rc == TCL_OK; ++i) {
      int two;
      Tcl_Obj **pair;
      int time;
      // The stored weight is percent * 0.01 times both multipliers: 50 with a target multiplier of
      // 0.5 and a global one of 1 becomes 0.25. The multipliers are applied as the key is made, so
      // MultTrackMethod and GMultTracksMethod leave the weights of existing keys alone.
      double percent;
      if (Tcl_ListObjGetElements(nullptr, keys[i], &two, &pair) != TCL_OK || two != 2) {
        rc = Error(interp, std::string("Expecting \"time percentage\", not this: ") + Tcl_GetString(keys[i]));
      } else if (Tcl_GetIntFromObj(interp, pair[0], &time) != TCL_OK ||
                 Tcl_GetDoubleFromObj(interp, pair[1], &percent) != TCL_OK) {
        rc = TCL_ERROR;
      } else if (time + shift < INT32_MIN || time + shift > INT32_MAX) {
        rc = Error(interp, std::string("key time out of range: \"") + Tcl_GetString(keys[i]) + "\"");
      } else {
        *tail = Morph_NewKey(static_cast<int32_t>(time + shift),
                             static_cast<float>(t->multiplier * o->globalMultiplier * percent * 0.01));
        // Moves on to the new key's link, so the next key is appended without walking the list
        // again.
        tail = &(*tail)->next;
      }
    }
    Morph_SortKeys(t);  // keys appended before a failure stay
    if (rc != TCL_OK) break;
  }
  Tcl_DecrRefCount(list);
  return rc == TCL_OK ? Empty(interp) : TCL_ERROR;
}

int AddTrackMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int relative, offset = 0;
  const char *name, *target, *tracks;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "-relative %n -offset %i object %s target %s tracks %s", &relative,
                     &offset, &name, &target, &tracks) != TCL_OK)
    return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  // The command's words go along so that AddKeys can find the object behind the tracks string.
  return AddKeys(interp, o, target, tracks, relative, offset, objc, objv);
}

// The keys go to every target but the base, as addtrack with "all" does.
int AddTracksByTimeMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int relative, offset = 0;
  const char *name, *tracks;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "-relative %n -offset %i object %s tracks %s", &relative, &offset, &name,
                     &tracks) != TCL_OK)
    return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  return AddKeys(interp, o, "all", tracks, relative, offset, objc, objv);
}

int PruneTrackMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // The end of the range is read as text because it may be the word "end" instead of a time; hasTo
  // then tells Morph_PruneKeys that there is no upper limit.
  const char *name, *target, *to;
  int from;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "object %s target %s from %i to %s", &name, &target, &from, &to) != TCL_OK)
    return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  int until = 0;
  bool hasTo = strcmp(to, "end") != 0;
  if (hasTo && Tcl_GetInt(interp, to, &until) != TCL_OK) return TCL_ERROR;
  for (MorphTarget *t : Selected(o, target)) {
    // A track that was never made ready has no valid list to prune. It is set up as an empty one,
    // and the old pointer is overwritten without being followed.
    if (!t->trackReady) {
      t->keys = nullptr;
      t->trackReady = 1;
      continue;
    }
    Morph_PruneKeys(t, from, hasTo, until);
  }
  return Empty(interp);
}

int MultTrackMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *target;
  float m;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "object %s target %s multiplier %f", &name, &target, &m) != TCL_OK)
    return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  // Replaces the multiplier instead of multiplying it, so repeated calls do not add up.
  for (MorphTarget *t : Selected(o, target)) t->multiplier = m;
  return Empty(interp);
}

int GMultTracksMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  float m;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "object %s multiplier %f", &name, &m) != TCL_OK) return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  o->globalMultiplier = m;
  return Empty(interp);
}

// ---- process --------------------------------------------------------------------------

int ResetMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "") != TCL_OK) return TCL_ERROR;
  return Empty(interp);
}

// kClasses and kClassNice belong together by index, as do kLevels and kLevelNice, and entry 0 of
// each is the fallback for an unknown name. On Linux a lower nice value means a higher priority.
const char *const kClasses[] = {"normal", "realtime", "high", "idle"};
const int kClassNice[] = {0, -20, -10, 19};
const char *const kLevels[] = {"normal", "above normal", "below normal", "highest", "idle", "lowest", "time critical"};
const int kLevelNice[] = {0, -1, 1, -2, 15, 2, -15};

// One nice value for the calling thread, never a real-time scheduling class.
int PriorityMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *cls, *level;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "class %s withinclass %s", &cls, &level) != TCL_OK) return TCL_ERROR;
  int c = 0, l = 0;
  for (int i = 0; i < 4; ++i)
    if (strcmp(cls, kClasses[i]) == 0) c = i;
  for (int i = 0; i < 7; ++i)
    if (strcmp(level, kLevels[i]) == 0) l = i;
  // The sum can leave the range of nice values: "realtime" with "time critical" is -35 and becomes
  // -20.
  int nice = std::clamp(kClassNice[c] + kLevelNice[l], -20, 19);
  // On Linux the nice value belongs to a thread, so the kernel's thread id is used to leave the
  // other threads as they are.
  id_t tid = static_cast<id_t>(syscall(SYS_gettid));
  setpriority(PRIO_PROCESS, tid, nice);
  errno = 0;
  // The system may refuse a higher priority, so the answer is built from the value now in force,
  // not from the one asked for.
  int now = getpriority(PRIO_PROCESS, tid);
  // Read back: the class and level whose sum is nearest to what is in force.
  int bestC = 0, bestL = 0, bestD = 1000;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 7; ++j) {
      // The distance in nice values weighs most; on a tie the requested class wins, then the
      // requested level. If "high" with "normal" was refused and the value is still 0, "normal"
      // with "normal" scores 10 and is returned.
      int d = std::abs(std::clamp(kClassNice[i] + kLevelNice[j], -20, 19) - now) * 100 + (i != c) * 10 + (j != l);
      if (d < bestD) bestD = d, bestC = i, bestL = j;
    }
  Tcl_Obj *r[2] = {Str(kClasses[bestC]), Str(kLevels[bestL])};
  return Result(interp, Tcl_NewListObj(2, r));
}

int RusageMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "") != TCL_OK) return TCL_ERROR;
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  double user = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6, kernel = ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
  // The process's start, in clock ticks after boot (field 22 of /proc/self/stat).
  double elapsed = 0;
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself hold spaces or parentheses, so the
  // fields are counted from the last closing one.
  size_t close = text.rfind(')');
  if (close != std::string::npos) {
    std::vector<std::string> fields;
    // Skips the parenthesis and the space after it. The first entry is therefore field 3, and
    // field 22 is found at index 19.
    size_t p = close + 2;
    while (p < text.size()) {
      size_t q = text.find(' ', p);
      fields.push_back(text.substr(p, q - p));
      if (q == std::string::npos) break;
      p = q + 1;
    }
    if (fields.size() > 19) {
      struct timespec boot;
      clock_gettime(CLOCK_BOOTTIME, &boot);
      // Time since boot less the start time in seconds. A start at 50000 ticks with 100 ticks a
      // second is 500 s; if the system has been up for 620 s, the process has run for 120 s.
      elapsed = boot.tv_sec + boot.tv_nsec * 1e-9 - std::stod(fields[19]) / sysconf(_SC_CLK_TCK);
    }
  }
  // Keeps the divisions below valid when the start could not be read or the clocks give no
  // positive difference.
  if (elapsed <= 0) elapsed = 1e-9;
  // Percentages of one processor's time over the life of the process: 3 s in the kernel and 9 s of
  // user time in 120 s give 2.5 and 7.5. The result lists the sum, the kernel share and the user
  // share; several busy threads can bring it above 100.
  double k = kernel * 100 / elapsed, u = user * 100 / elapsed;
  char buf[3][32];
  snprintf(buf[0], 32, "%g", k + u);
  snprintf(buf[1], 32, "%g", k);
  snprintf(buf[2], 32, "%g", u);
  Tcl_Obj *r[3] = {Str(buf[0]), Str(buf[1]), Str(buf[2])};
  return Result(interp, Tcl_NewListObj(3, r));
}

// ---- set-up ---------------------------------------------------------------------------

void DeleteObject(ObjEntry *e) {
  // Runs when a morph/object record is deleted. The data may be null, in which case there are no
  // keys to free.
  if (e->data) Morph_FreeObjectKeys(static_cast<MorphObject *>(e->data));
}

void DeleteTarget(ObjEntry *e) {
  // Does the same for a single target's record, which carries its own key list.
  if (e->data) Morph_FreeKeys(static_cast<MorphTarget *>(e->data));
}

/// One method: its names and procedure; trusted marks those safe interpreters do not get.
struct Method {
  // Several names are separated by single spaces, and Init registers the procedure under each of
  // them.
  const char *names;
  Tcl_ObjCmdProc *proc;
  // Passed to the procedure on each call: the field's offset for SwitchMethod, null for the other
  // entries.
  ClientData cd;
  bool trusted;
};

// Sets up the package in order: the class system, the OpenGL glue, the record types and their
// destructors, the Morph class and its methods. Each step needs the ones before it, and the first
// failure ends the set-up with TCL_ERROR.
int Init(Tcl_Interp *interp, bool safe) {
  if (Thing_Require(interp) != TCL_OK) return TCL_ERROR;
  if (!Thing_InitStubs(interp, "2.0", 0)) return TCL_ERROR;
  if (!Tcl_PkgRequire(interp, "OpenGL", "2.0", 0)) {
    // The glue may be linked in without an index that names it.
    // A safe interpreter has no load of its own: its parent loads the glue into it.
    Tcl_ResetResult(interp);
    Tcl_Interp *loader = interp;
    Tcl_Obj *script = Tcl_NewStringObj("load {} OpenGL", -1);
    Tcl_IncrRefCount(script);
    // Null in an ordinary interpreter, which then loads the glue itself.
    Tcl_Interp *parent = Tcl_IsSafe(interp) ? Tcl_GetMaster(interp) : nullptr;
    // Tcl_GetInterpPath leaves the child's path in the parent's result. Appended to the script, it
    // becomes the last argument of load, which names the interpreter to load into.
    if (parent && Tcl_GetInterpPath(parent, interp) == TCL_OK) {
      Tcl_ListObjAppendElement(nullptr, script, Tcl_GetObjResult(parent));
      loader = parent;
    }
    int rc = Tcl_EvalObjEx(loader, script, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(script);
    // If the parent ran the script, its error message is in the parent's result and has to be
    // copied to the interpreter being set up.
    if (rc != TCL_OK && loader != interp) Tcl_SetObjResult(interp, Tcl_GetObjResult(loader));
    if (rc != TCL_OK || !Tcl_PkgRequire(interp, "OpenGL", "2.0", 0)) return TCL_ERROR;
  }
  if (Obj_Init(interp) != TCL_OK) return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  Cntr *object = nullptr, *target = nullptr;
  const Cntr_Decl *decls[] = {&kMorphNameDecl, &kMorphTextureDecl, &kMorphMaterialDecl, &kMorphLightDecl,
                              &kMorphSceneDecl};
  for (const Cntr_Decl *d : decls) {
    Cntr *t;
    if (Cntr_FindDecl(r, d, &t)) return Error(interp, GS_GetResult(r));
  }
  // These two are declared apart from the others because their types are needed again to attach
  // the destructors.
  if (Cntr_FindDecl(r, &kMorphObjectDecl, &object) || Cntr_FindDecl(r, &kMorphTargetDecl, &target))
    return Error(interp, GS_GetResult(r));
  Cntr_SetDestructor(r, object, DeleteObject);
  Cntr_SetDestructor(r, target, DeleteTarget);
  Obj_AttachDestructor(interp, object, DeleteObject);
  Obj_AttachDestructor(interp, target, DeleteTarget);
  // An existing Morph command is kept and extended, not created anew.
  if (!Tcl_FindCommand(interp, "Morph", nullptr, TCL_GLOBAL_ONLY) &&
      thingStubsPtr->thingCreate(interp, "Morph", 0, nullptr) != TCL_OK)
    return TCL_ERROR;
  // Without Tk (a safe child) the glue is its name only: no window class to build on.
  const bool window = Tcl_FindCommand(interp, "OpenGL", nullptr, TCL_GLOBAL_ONLY) != nullptr;
  if (thingStubsPtr->thingIsa(interp, "Morph", window ? "OpenGL" : "Thing") != TCL_OK) return TCL_ERROR;
  // Carries an offset in the client data pointer; SwitchMethod turns it back into a number and
  // never follows it as an address.
  auto at = [](size_t offset) { return reinterpret_cast<ClientData>(offset); };
  const Method methods[] = {
      {"clearstats", ClearStatsMethod, nullptr, false},
      {"newscene", NewSceneMethod, nullptr, false},
      {"add", AddMethod, nullptr, false},
      {"remove", RemoveMethod, nullptr, false},
      {"replace", ReplaceMethod, nullptr, false},
      {"sceneinfo", SceneInfoMethod, nullptr, false},
      {"texture", SwitchMethod, at(offsetof(MorphScene, textures)), false},
      {"smooth", SwitchMethod, at(offsetof(MorphScene, smooth)), false},
      {"antialias", AntialiasMethod, nullptr, false},
      {"wireframe", SwitchMethod, at(offsetof(MorphScene, wireframe)), false},
      {"cull", SwitchMethod, at(offsetof(MorphScene, cull)), false},
      {"texturefilter", TextureFilterMethod, nullptr, false},
      {"bg", BgMethod, nullptr, false},
      {"bgimage", BgImageMethod, nullptr, false},
      {"getbgimage", GetBgImageMethod, nullptr, false},
      {"newlight", NewLightMethod, nullptr, false},
      {"lightinfo", LightInfoMethod, nullptr, false},
      {"lightconfigure", LightConfigureMethod, nullptr, false},
      {"objcreate", ObjCreateMethod, nullptr, false},
      {"objcombine", ObjCombineMethod, nullptr, false},
      {"objectinfo objinfo", ObjectInfoMethod, nullptr, false},
      {"objectscale objscale", ObjectScaleMethod, nullptr, false},
      {"objectmove objmove", ObjectMoveMethod, nullptr, false},
      {"objectrotate objrotate", ObjectRotateMethod, nullptr, false},
      {"gettexture objtexture", GetTextureMethod, nullptr, false},
      {"objscaletexture", ObjScaleTextureMethod, nullptr, false},
      {"objrename", ObjRenameMethod, nullptr, false},
      {"objcheck", ObjCheckMethod, nullptr, false},
      {"objnormals", ObjNormalsMethod, nullptr, false},
      {"objreduceverts", ObjPackMethod, nullptr, false},
      {"addtrack addtracks", AddTrackMethod, nullptr, false},
      {"addtracksbytime", AddTracksByTimeMethod, nullptr, false},
      {"prunetrack prunetracks", PruneTrackMethod, nullptr, false},
      {"multtrack multtracks", MultTrackMethod, nullptr, false},
      {"gmulttracks", GMultTracksMethod, nullptr, false},
      {"objpack", ObjPackMethod, nullptr, false},
      {"objreduce", ObjReduceMethod, nullptr, false},
      {"objremove", ObjRemoveMethod, nullptr, false},
      {"objcombinetextures", ObjCombineTexturesMethod, nullptr, false},
      {"objjava", ObjJavaMethod, nullptr, true},
      {"vcodebook", VCodebookMethod, nullptr, false},
      {"reset", ResetMethod, nullptr, false},
      {"priority", PriorityMethod, nullptr, true},
      {"rusage", RusageMethod, nullptr, false},
      {"setup", SetupMethod, nullptr, false},
      {"show", ShowMethod, nullptr, false},
      {"viewpoint", ViewpointMethod, nullptr, false},
      {"perspective", PerspectiveMethod, nullptr, false},
      {"shape", ShapeMethod, nullptr, false},
      {"vendor", VendorMethod, nullptr, false},
  };
  for (const Method &m : methods) {
    // Leaves out the entries marked as trusted, objjava and priority, so a safe interpreter does
    // not have these methods at all.
    if (safe && m.trusted) continue;
    std::string names = m.names;
    // Splits the names at the spaces: "objectinfo objinfo" registers two methods with the same
    // procedure and client data.
    for (size_t p = 0; p < names.size();) {
      size_t q = names.find(' ', p);
      std::string one = names.substr(p, q == std::string::npos ? std::string::npos : q - p);
      if (!thingStubsPtr->thingCreateObjMethod(interp, "Morph", one.c_str(), m.proc, m.cd, nullptr)) return TCL_ERROR;
      p = q == std::string::npos ? names.size() : q + 1;
    }
  }
  // Records per interpreter whether it was set up as a safe one; the number is stored in the
  // pointer itself.
  Tcl_SetAssocData(interp, "Morph::safe", nullptr, reinterpret_cast<ClientData>(safe ? 1 : 0));
  // Comes last, so the package is announced only when all its methods are in place.
  return Tcl_PkgProvide(interp, "Morph", "1.0");
}

}  // namespace

// Returns null if the name gives no morph/object; callers then return TCL_ERROR without adding a
// message. The pointer leads to the registered record itself, so changes made through it take
// effect at once.
MorphObject *GetObject(Tcl_Interp *interp, const char *name) {
  return static_cast<MorphObject *>(Obj_GetData(interp, "morph/object", name));
}

// Works like GetObject, for records of type morph/scene.
MorphScene *GetScene(Tcl_Interp *interp, const char *name) {
  return static_cast<MorphScene *>(Obj_GetData(interp, "morph/scene", name));
}

// Writes through Tcl's own standard error channel, so it follows a channel that a script has put
// in its place. Without such a channel the text is dropped, and the command's result is not
// touched.
void Progress(Tcl_Interp *interp, const std::string &text) {
  if (text.empty()) return;
  Tcl_Channel err = Tcl_GetStdChannel(TCL_STDERR);
  if (!err) return;
  Tcl_WriteChars(err, text.c_str(), static_cast<int>(text.size()));
  // Flushed at once so that the text appears while a long command is still running.
  Tcl_Flush(err);
  (void)interp;
}

// Rebuilds the object's derived data. Progress text is written out whether or not that succeeds;
// on failure the collected messages become the interpreter's error, so a caller only has to return
// TCL_ERROR.
bool Prepare(Tcl_Interp *interp, MorphObject *o) {
  std::string msgs, progress;
  bool ok = Morph_Prepare(o, &msgs, &progress);
  Progress(interp, progress);
  if (!ok) Error(interp, msgs);
  return ok;
}

}  // namespace morphpkg

// Tcl's load command finds this function by its name, made from the package's, when loading into
// an ordinary interpreter.
extern "C" int Morph_Init(Tcl_Interp *interp) { return morphpkg::Init(interp, false); }
// The counterpart that load calls for a safe interpreter.
extern "C" int Morph_SafeInit(Tcl_Interp *interp) { return morphpkg::Init(interp, true); }
