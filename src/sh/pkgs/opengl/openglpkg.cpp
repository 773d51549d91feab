/*
 * openglpkg.cpp --
 *
 *	Our `togl` wraps Togl's: it creates the widget with Togl's display,
 *	reshape and destroy options pointing at this package's handlers, hides
 *	Togl's widget command, and puts a command at the widget's path that
 *	serves `callback`, `vendor`, `bitmap` and `takephoto` and hands every
 *	other word on.
 */
#include "openglpkg.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <tk.h>
#include <togl.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cmds.h"

namespace {

const char kNamespace[] = "::OpenGLGlue";
const char kToglCreate[] = "::OpenGLGlue::create";
const char *const kHandlers[] = {"::OpenGLGlue::display", "::OpenGLGlue::reshape", "::OpenGLGlue::destroy"};
const char *const kFlags[] = {"-display", "-reshape", "-destroy"};
const char *const kToglCallbackOptions[] = {"-createcommand", "-displaycommand", "-reshapecommand",
                                            "-destroycommand"};
enum Script { kDisplay, kReshape, kDestroy, kScriptCount };

struct State;

/// One widget: its three scripts, Togl's hidden command and our command at its path.
struct Record {
  State *state;
  Tcl_Interp *interp;
  Togl *togl;
  Tcl_Obj *scripts[kScriptCount] = {nullptr, nullptr, nullptr};
  Tcl_Obj *hidden;
  Tcl_Command wrapper = nullptr;
};

/// Per interpreter: the live records. Dead once the interpreter frees it.
struct State {
  std::set<Record *> records;
  bool dead = false;
};

void FreeRecord(char *p) {
  Record *r = reinterpret_cast<Record *>(p);
  for (Tcl_Obj *&s : r->scripts) {
    if (s) Tcl_DecrRefCount(s);
    s = nullptr;
  }
  Tcl_DecrRefCount(r->hidden);
  delete r;
}

void SetScript(Record *r, int which, Tcl_Obj *script) {
  int len = 0;
  Tcl_GetStringFromObj(script, &len);
  if (r->scripts[which]) Tcl_DecrRefCount(r->scripts[which]);
  r->scripts[which] = len ? script : nullptr;
  if (r->scripts[which]) Tcl_IncrRefCount(script);
}

/* The record of a widget named by Togl's own command, or null. */
Record *FindRecord(State *state, Tcl_Interp *interp, Tcl_Obj *name) {
  if (state->dead) return nullptr;
  // Togl names the widget by its command's tail, which lies in our namespace.
  Togl *togl = nullptr;
  std::string hidden = std::string(kNamespace) + "::" + Tcl_GetString(name);
  if (Togl_GetToglFromName(interp, hidden.c_str(), &togl) != TCL_OK &&
      Togl_GetToglFromObj(interp, name, &togl) != TCL_OK) {
    Tcl_ResetResult(interp);
    return nullptr;
  }
  Record *r = static_cast<Record *>(Togl_GetClientData(togl));
  return state->records.count(r) ? r : nullptr;
}

/*
 * Evaluates one of the widget's scripts at the global level; the record and
 * the script are held, since the script may destroy the widget or replace
 * itself. Errors become background errors.
 */
void RunScript(Record *r, int which) {
  Tcl_Interp *interp = r->interp;
  if (!r->scripts[which] || Tcl_InterpDeleted(interp)) return;
  Tcl_Preserve(r);
  Tcl_Preserve(interp);
  Tcl_Obj *script = r->scripts[which];
  Tcl_IncrRefCount(script);
  int rc = Tcl_EvalObjEx(interp, script, TCL_EVAL_GLOBAL);
  Tcl_DecrRefCount(script);
  if (rc != TCL_OK) Tcl_BackgroundException(interp, rc);
  Tcl_Release(interp);
  Tcl_Release(r);
}

/*
 * ::OpenGLGlue::display|reshape name --
 *
 *	Togl's display and reshape options call these with the widget's command.
 *
 * Results:
 *	Always TCL_OK: script errors are background errors.
 *
 * Side effects:
 *	Whatever the widget's script does.
 */
template <int which>
int DrawHandler(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 2) return TCL_OK;
  if (Record *r = FindRecord(static_cast<State *>(cd), interp, objv[1])) RunScript(r, which);
  return TCL_OK;
}

/*
 * ::OpenGLGlue::destroy name --
 *
 *	Togl's destroy option: runs the destroy script (not while the
 *	interpreter is being deleted), then removes our command and the record.
 */
int DestroyHandler(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 2) return TCL_OK;
  State *state = static_cast<State *>(cd);
  Record *r = FindRecord(state, interp, objv[1]);
  if (!r) return TCL_OK;
  state->records.erase(r);
  RunScript(r, kDestroy);
  Togl_SetClientData(r->togl, nullptr);
  r->togl = nullptr;
  if (r->wrapper) Tcl_DeleteCommandFromToken(interp, r->wrapper);
  Tcl_EventuallyFree(r, FreeRecord);
  return TCL_OK;
}

int CallbackUsage(Tcl_Interp *interp, Tcl_Obj *const objv[]) {
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("wrong # args: should be \"%s callback ?-display ?string?? ?-reshape "
                                         "?string?? ?-destroy ?string??\"",
                                         Tcl_GetString(objv[0])));
  Tcl_SetErrorCode(interp, "TCL", "WRONGARGS", static_cast<char *>(nullptr));
  return TCL_ERROR;
}

int FlagIndex(Tcl_Obj *word) {
  std::string w = Tcl_GetString(word);
  for (int i = 0; i < kScriptCount; i++)
    if (w == kFlags[i]) return i;
  return -1;
}

/* `callback`: a flag with a word stores it, a flag alone answers its script, none lists all three. */
int CallbackCmd(Record *r, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc == 2) {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < kScriptCount; i++) {
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(kFlags[i], -1));
      Tcl_ListObjAppendElement(nullptr, list, r->scripts[i] ? r->scripts[i] : Tcl_NewObj());
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
  }
  Tcl_Obj *answer = nullptr;
  for (int i = 2; i < objc; i++) {
    int which = FlagIndex(objv[i]);
    if (which < 0) return CallbackUsage(interp, objv);
    if (i + 1 < objc && FlagIndex(objv[i + 1]) < 0) {
      SetScript(r, which, objv[++i]);
      continue;
    }
    answer = r->scripts[which] ? r->scripts[which] : Tcl_NewObj();
  }
  if (answer) Tcl_SetObjResult(interp, answer);
  else Tcl_ResetResult(interp);
  return TCL_OK;
}

/* `vendor`: vendor, renderer and version of the widget's context; empty without one. */
int VendorCmd(Record *r, Tcl_Interp *interp) {
  const GLubyte *strings[3] = {nullptr, nullptr, nullptr};
  Tk_Window tkwin = r->togl ? Togl_TkWin(r->togl) : nullptr;
  if (tkwin && Tk_WindowId(tkwin) != None) {
    Togl_MakeCurrent(r->togl);
    if (glXGetCurrentContext()) {
      strings[0] = glGetString(GL_VENDOR);
      strings[1] = glGetString(GL_RENDERER);
      strings[2] = glGetString(GL_VERSION);
    }
  }
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  for (const GLubyte *s : strings)
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s ? reinterpret_cast<const char *>(s) : "", -1));
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

/* `bitmap`: every widget here draws on screen, so the pixel address is null. */
int BitmapCmd(Record *r, Tcl_Interp *interp) {
  int w = r->togl ? Togl_Width(r->togl) : 0, h = r->togl ? Togl_Height(r->togl) : 0;
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("0x%08X %d %d", 0u, w, h));
  return TCL_OK;
}

/*
 * `takephoto image`: the pixels the window shows, read from the X server.
 * Togl's own reads the back buffer, which holds nothing defined once a frame
 * has been swapped, and Mesa keeps no front buffer of a double-buffered
 * window to read instead.
 */
int Channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = __builtin_ctzl(mask);
  return static_cast<int>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

int TakePhotoCmd(Record *r, Tcl_Interp *interp, const char *image) {
  Tk_PhotoHandle photo = Tk_FindPhoto(interp, image);
  if (!photo) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("image \"%s\" not found", image));
    return TCL_ERROR;
  }
  Tk_Window tkwin = r->togl ? Togl_TkWin(r->togl) : nullptr;
  const int w = tkwin ? Tk_Width(tkwin) : 0, h = tkwin ? Tk_Height(tkwin) : 0;
  XImage *x = nullptr;
  if (tkwin && Tk_WindowId(tkwin) != None && Tk_IsMapped(tkwin) && w > 0 && h > 0) {
    // The last swap must have reached the window before it is read.
    Togl_MakeCurrent(r->togl);
    glXWaitGL();
    XSync(Tk_Display(tkwin), False);
    x = XGetImage(Tk_Display(tkwin), Tk_WindowId(tkwin), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                  AllPlanes, ZPixmap);
  }
  if (!x) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("the widget has no window to read", -1));
    return TCL_ERROR;
  }
  const Visual *v = Tk_Visual(tkwin);
  std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w; ++i) {
      unsigned long p = XGetPixel(x, i, y);
      unsigned char *out = &pixels[(static_cast<size_t>(y) * w + i) * 4];
      out[0] = static_cast<unsigned char>(Channel(p, v->red_mask));
      out[1] = static_cast<unsigned char>(Channel(p, v->green_mask));
      out[2] = static_cast<unsigned char>(Channel(p, v->blue_mask));
      out[3] = 255;
    }
  XDestroyImage(x);
  Tk_PhotoImageBlock block;
  block.pixelPtr = pixels.data();
  block.width = w;
  block.height = h;
  block.pitch = w * 4;
  block.pixelSize = 4;
  for (int c = 0; c < 4; ++c) block.offset[c] = c;
  return Tk_PhotoPutBlock(interp, photo, &block, 0, 0, w, h, TK_PHOTO_COMPOSITE_SET);
}

/*
 * <widget> sub-command ?arg ...? --
 *
 *	Our command at the widget's path.
 *
 * Results:
 *	callback, vendor, bitmap and takephoto as above; any other word Togl's answer.
 *
 * Side effects:
 *	Those of the sub-command.
 */
int WidgetCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Record *r = static_cast<Record *>(cd);
  if (objc >= 2) {
    std::string sub = Tcl_GetString(objv[1]);
    if (sub == "callback") return CallbackCmd(r, interp, objc, objv);
    if (sub == "vendor" || sub == "bitmap") {
      if (Cmds_ParseArgs(interp, 2, objc, objv, "") != TCL_OK) return TCL_ERROR;
      return sub == "vendor" ? VendorCmd(r, interp) : BitmapCmd(r, interp);
    }
    if (sub == "takephoto") {
      const char *image;
      if (Cmds_ParseArgs(interp, 2, objc, objv, "image %s", &image) != TCL_OK) return TCL_ERROR;
      return TakePhotoCmd(r, interp, image);
    }
  }
  std::vector<Tcl_Obj *> words(objv, objv + objc);
  words[0] = r->hidden;
  Tcl_Preserve(r);
  int rc = Tcl_EvalObjv(interp, objc, words.data(), 0);
  Tcl_Release(r);
  return rc;
}

void WidgetDeleted(ClientData cd) { static_cast<Record *>(cd)->wrapper = nullptr; }

/* Renames a command by its exact names (rename's words built as a list, never pasted). */
int RenameCommand(Tcl_Interp *interp, const char *from, const char *to) {
  Tcl_Obj *w[3] = {Tcl_NewStringObj("rename", -1), Tcl_NewStringObj(from, -1), Tcl_NewStringObj(to, -1)};
  for (Tcl_Obj *o : w) Tcl_IncrRefCount(o);
  int rc = Tcl_EvalObjv(interp, 3, w, TCL_EVAL_GLOBAL);
  for (Tcl_Obj *o : w) Tcl_DecrRefCount(o);
  return rc;
}

/*
 * togl pathName ?option value ...? --
 *
 *	Creates a Togl widget whose callbacks are this package's; the
 *	per-widget scripts are set with `callback`, so Togl's own callback
 *	options are dropped.
 *
 * Results:
 *	The path name, or Togl's error.
 *
 * Side effects:
 *	The widget, its hidden Togl command and our command at the path.
 */
int ToglCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  State *state = static_cast<State *>(cd);
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "pathName ?options?");
    return TCL_ERROR;
  }
  std::vector<Tcl_Obj *> words = {Tcl_NewStringObj(kToglCreate, -1), objv[1]};
  for (int i = 2; i < objc; i++) {
    bool dropped = false;
    for (const char *o : kToglCallbackOptions) dropped = dropped || std::string(Tcl_GetString(objv[i])) == o;
    if (dropped) {
      i++;
      continue;
    }
    words.push_back(objv[i]);
  }
  const char *options[] = {"-displaycommand", "-reshapecommand", "-destroycommand"};
  for (int i = 0; i < kScriptCount; i++) {
    words.push_back(Tcl_NewStringObj(options[i], -1));
    words.push_back(Tcl_NewStringObj(kHandlers[i], -1));
  }
  for (Tcl_Obj *w : words) Tcl_IncrRefCount(w);
  int rc = Tcl_EvalObjv(interp, static_cast<int>(words.size()), words.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj *w : words) Tcl_DecrRefCount(w);
  if (rc != TCL_OK) return rc;

  const char *path = Tcl_GetString(objv[1]);
  Togl *togl = nullptr;
  if (Togl_GetToglFromName(interp, path, &togl) != TCL_OK) return TCL_ERROR;
  Record *r = new Record{state, interp, togl, {nullptr, nullptr, nullptr},
                         Tcl_ObjPrintf("%s::w%s", kNamespace, path), nullptr};
  Tcl_IncrRefCount(r->hidden);
  if (RenameCommand(interp, path, Tcl_GetString(r->hidden)) != TCL_OK) {
    FreeRecord(reinterpret_cast<char *>(r));
    return TCL_ERROR;
  }
  Togl_SetClientData(togl, r);
  state->records.insert(r);
  r->wrapper = Tcl_CreateObjCommand(interp, path, WidgetCmd, r, WidgetDeleted);
  Tcl_SetObjResult(interp, objv[1]);
  return TCL_OK;
}

void StateFreed(char *p) { delete reinterpret_cast<State *>(p); }

/* The interpreter goes: records Togl never reported destroyed are freed without their scripts. */
void StateDeleted(ClientData cd, Tcl_Interp *) {
  State *state = static_cast<State *>(cd);
  state->dead = true;
  for (Record *r : state->records) {
    if (r->togl) Togl_SetClientData(r->togl, nullptr);
    Tcl_EventuallyFree(r, FreeRecord);
  }
  state->records.clear();
  Tcl_EventuallyFree(state, StateFreed);
}

void HandlerDeleted(ClientData cd) { Tcl_Release(cd); }

int Init(Tcl_Interp *interp, bool safe) {
  if (!Tk_MainWindow(interp)) {
    // A safe interpreter without Tk can make no widgets: the package is only its name there.
    Tcl_ResetResult(interp);
    if (safe) return Tcl_PkgProvide(interp, "OpenGL", "2.0");
    if (!Tcl_PkgRequire(interp, "Tk", "8.6", 0)) return TCL_ERROR;
  }
  if (Togl_Init(interp) != TCL_OK) return TCL_ERROR;
  if (!Tcl_CreateNamespace(interp, kNamespace, nullptr, nullptr)) return TCL_ERROR;
  if (RenameCommand(interp, "::togl", kToglCreate) != TCL_OK) return TCL_ERROR;
  State *state = new State;
  Tcl_SetAssocData(interp, "OpenGLGlue", StateDeleted, state);
  Tcl_ObjCmdProc *procs[] = {DrawHandler<kDisplay>, DrawHandler<kReshape>, DestroyHandler};
  for (int i = 0; i < kScriptCount; i++) {
    Tcl_Preserve(state);
    Tcl_CreateObjCommand(interp, kHandlers[i], procs[i], state, HandlerDeleted);
  }
  Tcl_Preserve(state);
  Tcl_CreateObjCommand(interp, "::togl", ToglCmd, state, HandlerDeleted);
  return Tcl_PkgProvide(interp, "OpenGL", "2.0");
}

}  // namespace

extern "C" int OpenGL_Init(Tcl_Interp *interp) { return Init(interp, false); }
extern "C" int OpenGL_SafeInit(Tcl_Interp *interp) { return Init(interp, true); }
