// The prep ensemble: DC removal (!dc) and the FIR prefilter (fir), each an
// option whose second word is initialize, reset, info or the filter object.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cmds.h"
#include "obj.h"
#include "preppkg.h"
#include "subprocl.h"
#include "wavepkg.h"
#include "xmalloc.h"

namespace {

// Implements both filter commands the same way: the word after the option selects a mode, the
// object is looked up by name, and the filter's output goes into a fresh buffer that Deliver turns
// into a wave. Filter state stays in the named object between calls, so successive waves are
// treated as one stream until reset clears it. Failures leave their message in the interpreter
// result and return TCL_ERROR. Init resolves the two container types first, then creates the
// ensemble and adds the options to it.
int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  return TCL_ERROR;
}

// Puts n samples into the named wave (resized, given the input's parameters)
// or a new one; the result is its name.
int Deliver(Tcl_Interp *interp, const char *outName, const Wave *like, int16_t *samples, int64_t n) {
  // The samples belong to this function from here on: each failing path frees them and each
  // successful one hands them to a wave. The count is tested while still 64 bits wide, before the
  // casts to the wave's 32-bit length.
  if (n > INT32_MAX) {
    XFREE(samples);
    return Error(interp, "wave too long");
  }
  if (!outName) {
    Wave *w;
    if (Wave_New(interp, (int32_t)n, like->np, like->params, samples, &w) != TCL_OK) {
      XFREE(samples);
      return TCL_ERROR;
    }
    return TCL_OK;
  }
  Wave *w = Wave_Get(interp, outName);
  if (!w) {
    XFREE(samples);
    return TCL_ERROR;
  }
  // The caller has already finished reading the input, so the old samples can go even when the
  // output wave is the input wave itself.
  XFREE(w->samples);
  w->samples = samples;
  w->n = (int32_t)n;
  // When input and output are the same wave the parameters are already right, and freeing them
  // first would destroy the source of the copy.
  if (w != like) {
    XFREE(w->params);
    w->params = (float *)XMALLOC(sizeof(float) * (size_t)(like->np > 0 ? like->np : 1));
    if (like->np > 0) memcpy(w->params, like->params, sizeof(float) * (size_t)like->np);
    w->np = like->np;
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(outName, -1));
  return TCL_OK;
}

/* ---- !dc ---- */

Dcrm *GetDcrm(Tcl_Interp *interp, const char *name) {
  Tcl_ResetResult(interp);
  return (Dcrm *)Obj_GetData(interp, "dcrm", name);
}

int DcCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 3)
    return Error(interp,
                 "wrong # args:should be !dc initialize || reset || info || dcrmob(string) wave(string) "
                 "?outwave(string)");
  // A word that is none of the three keywords is taken as the name of a filter object, so an
  // object named like a keyword could not be run.
  const char *mode = Tcl_GetString(objv[2]);
  if (strcmp(mode, "initialize") == 0) {
    float tau = 300.0f, rate = 8000.0f;
    if (Cmds_ParseArgs(interp, 3, objc, objv, "-tau %f -rate %f", &tau, &rate) != TCL_OK) return TCL_ERROR;
    Dcrm *d = (Dcrm *)XMALLOC(sizeof(Dcrm));
    GS_Result *r = Obj_Result(interp);
    if (Dcrm_Setup(r, d, tau, rate)) {
      // The record has no owner until Obj_Create succeeds, so both failure paths free it here.
      XFREE(d);
      return Error(interp, GS_GetResult(r));
    }
    Tcl_ResetResult(interp);
    if (Obj_Create(interp, "dcrm", d) != TCL_OK) {
      XFREE(d);
      return TCL_ERROR;
    }
    return TCL_OK;
  }
  if (strcmp(mode, "reset") == 0) {
    const char *name;
    if (Cmds_ParseArgs(interp, 3, objc, objv, "dcrmob %s", &name) != TCL_OK) return TCL_ERROR;
    Dcrm *d = GetDcrm(interp, name);
    if (!d) return TCL_ERROR;
    // Only the running mean is cleared; the time constant and the rate stay as initialised.
    d->m = 0;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
    return TCL_OK;
  }
  if (strcmp(mode, "info") == 0) {
    const char *name;
    int tau = 0, rate = 0;
    if (Cmds_ParseArgs(interp, 3, objc, objv, "dcrmob %s -tau %n -rate %n", &name, &tau, &rate) != TCL_OK)
      return TCL_ERROR;
    Dcrm *d = GetDcrm(interp, name);
    if (!d) return TCL_ERROR;
    // With neither flag given both settings are listed; -rate alone gives just {-rate 8000.0} for
    // a default filter.
    if (!tau && !rate) tau = rate = 1;
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    auto add = [&](const char *key, double v) {
      Tcl_Obj *pair[2] = {Tcl_NewStringObj(key, -1), Tcl_NewDoubleObj(v)};
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
    };
    if (tau) add("-tau", d->tau);
    if (rate) add("-rate", d->rate);
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
  }
  const char *name, *wave, *outName = nullptr;
  // Parsing starts at word 2 here, not 3 as in the keyword modes, because that word is itself the
  // object name.
  if (Cmds_ParseArgs(interp, 2, objc, objv, "dcrmob %s wave %s outwave ?s", &name, &wave, &outName) != TCL_OK)
    return TCL_ERROR;
  Dcrm *d = GetDcrm(interp, name);
  if (!d) return TCL_ERROR;
  Wave *w = Wave_Get(interp, wave);
  if (!w) return TCL_ERROR;
  // One sample is the least allocated, so an empty wave still gets a buffer that Deliver can hand
  // over.
  int16_t *y = (int16_t *)XMALLOC((size_t)(w->n > 0 ? w->n : 1) * 2);
  Dcrm_Run(d, w->samples, y, w->n);
  return Deliver(interp, outName, w, y, w->n);
}

/* ---- fir ---- */

// The filter of that name, checked as a record read from outside may not be.
PrepFir *GetFir(Tcl_Interp *interp, const char *name) {
  Tcl_ResetResult(interp);
  PrepFir *f = (PrepFir *)Obj_GetData(interp, "fir", name);
  // The delay must lie in 0..n-1, which is 0..2 for three taps. A failed lookup skips these tests
  // and returns null with the lookup's own message.
  if (f && (f->n < 1 || f->groupDelay < 0 || f->groupDelay >= f->n || f->position < 0)) {
    Error(interp, std::string("malformed fir object \"") + name + "\"");
    return nullptr;
  }
  return f;
}

int FirCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *mode = objc > 2 ? Tcl_GetString(objv[2]) : "";
  if (strcmp(mode, "initialize") == 0) {
    // INT32_MIN means that no -groupdelay was given. A plain -1 could not serve, since a user's -1
    // has to reach PrepFir_New and be refused there.
    int delay = INT32_MIN;
    const char *coeffs;
    if (Cmds_ParseArgs(interp, 3, objc, objv, "-groupdelay %i coeffs %s", &delay, &coeffs) != TCL_OK)
      return TCL_ERROR;
    Tcl_Obj *list = Tcl_NewStringObj(coeffs, -1);
    // The item pointers belong to this list, so it is held until each tap has been converted to
    // float.
    Tcl_IncrRefCount(list);
    int n = 0;
    Tcl_Obj **items;
    std::vector<float> taps;
    int rc = Tcl_ListObjGetElements(interp, list, &n, &items);
    for (int i = 0; rc == TCL_OK && i < n; ++i) {
      double v;
      rc = Tcl_GetDoubleFromObj(interp, items[i], &v);
      taps.push_back((float)v);
    }
    Tcl_DecrRefCount(list);
    if (rc != TCL_OK) return TCL_ERROR;
    // Half the taps, rounded down: 81 taps give a delay of 40, and 4 taps give 2.
    if (delay == INT32_MIN) delay = n / 2;
    GS_Result *r = Obj_Result(interp);
    PrepFir *f = PrepFir_New(r, taps.data(), n, delay);
    if (!f) return Error(interp, GS_GetResult(r));
    Tcl_ResetResult(interp);
    if (Obj_Create(interp, "fir", f) != TCL_OK) {
      PrepFir_Free(f);
      return TCL_ERROR;
    }
    return TCL_OK;
  }
  if (strcmp(mode, "reset") == 0 || strcmp(mode, "info") == 0) {
    const char *name;
    if (Cmds_ParseArgs(interp, 3, objc, objv, "forob %s", &name) != TCL_OK) return TCL_ERROR;
    PrepFir *f = GetFir(interp, name);
    if (!f) return TCL_ERROR;
    // Only "reset" and "info" get this far, so the first letter tells them apart.
    if (mode[0] == 'r') {
      PrepFir_Reset(f);
      Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
      return TCL_OK;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int32_t i = 0; i < f->n; ++i) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(f->taps[i]));
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
  }
  int flush = 0;
  const char *name, *wave, *outName = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "-flush %n firob %s wave %s outwave ?s", &flush, &name, &wave,
                     &outName) != TCL_OK)
    return TCL_ERROR;
  PrepFir *f = GetFir(interp, name);
  if (!f) return TCL_ERROR;
  Wave *w = Wave_Get(interp, wave);
  if (!w) return TCL_ERROR;
  // Outputs go over a copy of the input; a flush after the first call
  // also gives the delayed samples, so the wave grows by them.
  int64_t outputs = PrepFir_Outputs(f, w->n, flush);
  // With 4 taps and delay 2, a first piece of 3 samples has 1 output and keeps length 3, a second
  // of 1 sample has 1, and a flushed third of 5 samples has 7, so that wave grows to 7. The 9
  // outputs match the 9 inputs.
  int64_t length = std::max<int64_t>(w->n, outputs);
  int16_t *s = (int16_t *)XMALLOC((size_t)(length > 0 ? length : 1) * 2);
  if (w->n > 0) memcpy(s, w->samples, (size_t)w->n * 2);
  if (length > w->n) memset(s + w->n, 0, (size_t)(length - w->n) * 2);
  // The filter runs in place on the copy: positions without an output keep their input value, and
  // the source wave is untouched until Deliver.
  PrepFir_Run(f, s, w->n, s, flush);
  return Deliver(interp, outName, w, s, length);
}

int Init(Tcl_Interp *interp) {
  if (Tcl_PkgProvide(interp, "Prep", "1.0") != TCL_OK) return TCL_ERROR;
  if (Obj_Init(interp) != TCL_OK) return TCL_ERROR;
  // Both types are resolved before any command exists, so a declaration that fails stops the
  // package from loading.
  for (const Cntr_Decl *decl : {&kDcrmDecl, &kPrepFirDecl}) {
    GS_Result *r = Obj_Result(interp);
    Cntr *type = nullptr;
    if (Cntr_FindDecl(r, decl, &type)) return Error(interp, GS_GetResult(r));
  }
  if (!Subproc_Create(interp, "prep", nullptr, nullptr)) return TCL_ERROR;
  if (Subproc_AddOption(interp, "prep", "!dc", DcCmd, nullptr, nullptr) != TCL_OK) return TCL_ERROR;
  return Subproc_AddOption(interp, "prep", "fir", FirCmd, nullptr, nullptr);
}

}  // namespace

extern "C" int Prep_Init(Tcl_Interp *interp) { return Init(interp); }
// Tcl calls this entry point when loading into a safe interpreter, which gets the same commands.
extern "C" int Prep_SafeInit(Tcl_Interp *interp) { return Init(interp); }
