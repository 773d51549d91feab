// The front-end ensembles: imfccdd (integer, 16-bit rows), mfccdd (its
// float twin) and the package's set-up. Constants are shared and read-only; a runtime holds its constant
// (Obj_Hold), so deleting the constant first leaves the runtime working.
#include <cstring>
#include <string>
#include <vector>

#include "cmds.h"
#include "mfccdd.h"
#include "mfccpkg.h"
#include "mxparse.h"
#include "obj.h"
#include "svec.h"
#include "wavepkg.h"
#include "xmalloc.h"

namespace {

// Script commands that turn 16-bit audio samples into rows of features, once with integer records
// and once with float ones. A create command builds a constant, initialize builds a runtime that
// points to it, and update or flush asks how many frames are available, makes matrices of that
// many rows and runs the samples into them. The runtime carries its state from one update to the
// next until a reset. Init has to register the container types and their destructors before
// scripts can make any of these objects. Each runtime destructor gives back the hold that
// initialize took on the constant.
int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  return TCL_ERROR;
}

// The code a call returns when it yields no rows: -break, -continue, -return, else an error.
int NoFrames(Tcl_Interp *interp, int brk, int cont, int ret) {
  // Drops whatever the result held, so a call with none of the three flags fails with an empty
  // message. The first flag set wins: -break together with -return gives TCL_BREAK.
  Tcl_ResetResult(interp);
  return brk ? TCL_BREAK : cont ? TCL_CONTINUE : ret ? TCL_RETURN : TCL_ERROR;
}

/* ---- destructors ---- */

void FreeIconstant(void *record) { Imfccdd_FreeConstant((Imfccdd_Constant *)record); }

void IconstantDestructor(ObjEntry *e) {
  // A nonzero answer from Obj_Disown ends the destructor without freeing the record, which is what
  // lets a runtime that still holds the constant go on using it. FreeIconstant goes along as the
  // way to free it.
  if (!e->data || Obj_Disown(e, FreeIconstant)) return;
  Imfccdd_FreeConstant((Imfccdd_Constant *)e->data);
  e->data = nullptr;
}

void IvariableDestructor(ObjEntry *e) {
  Imfccdd_Variable *v = (Imfccdd_Variable *)e->data;
  if (!v) return;
  // The constant's address has to be read before the runtime is freed, because v cannot be read
  // afterwards. The release comes last, so the constant outlives the runtime that points to it.
  const Imfccdd_Constant *k = v->constant;
  Imfccdd_FreeVariable(v);
  e->data = nullptr;
  Obj_Release((void *)k);
}

/* ---- imfccdd ---- */

Imfccdd_Variable *GetRuntime(Tcl_Interp *interp, const char *name) {
  // Starts from an empty result, so that after a null return the callers can pass on the look-up's
  // message as it stands.
  Tcl_ResetResult(interp);
  return (Imfccdd_Variable *)Obj_GetData(interp, "mfccdd/ivariable2", name);
}

int CreateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Mfccdd_Descriptor d = Mfccdd_Default();
  // The %i options are written through int pointers, while noutput and histdim are 16 bits wide in
  // the descriptor. The int locals start from the defaults, so an option left out keeps its
  // default value.
  int rate = d.samplerate, nfilts = d.nfilts, noutput = d.noutput, histdim = d.histdim;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "-rate %i -framesize %f -windowsize %f -nfilts %i -noutput %i -histdim %i",
                     &rate, &d.framesize, &d.windowsize, &nfilts, &noutput, &histdim) != TCL_OK)
    return TCL_ERROR;
  // Tested before the cast to uint16_t, which would wrap silently: 65549 would become 13.
  if (noutput < 0 || noutput > 65535) return Error(interp, "-noutput " + std::to_string(noutput) + " does not fit 16 bits");
  // Only values that do not fit 16 bits are stopped here; a histdim of 5 goes on to
  // Imfccdd_NewConstant with the rest of the descriptor.
  if (histdim < 0 || histdim > 65535) return Error(interp, "-histdim " + std::to_string(histdim) + " is not 3 or 9");
  d.samplerate = rate;
  d.nfilts = nfilts;
  d.noutput = (uint16_t)noutput;
  d.histdim = (uint16_t)histdim;
  GS_Result *r = Obj_Result(interp);
  Imfccdd_Constant *k = Imfccdd_NewConstant(r, &d);
  // On a null return the reason is in the GS_Result, and has to be copied into the interpreter's
  // result to reach the script.
  if (!k) return Error(interp, GS_GetResult(r));
  Tcl_ResetResult(interp);
  // The free function is handed over with the record, so this command does not free k itself when
  // the object cannot be made.
  return Obj_CreateOrFree(interp, "mfccdd/iconstant5", k, Imfccdd_FreeConstant);
}

int InitializeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "mfccdd_descriptor %s", &name) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  Imfccdd_Constant *k = (Imfccdd_Constant *)Obj_GetData(interp, "mfccdd/iconstant5", name);
  if (!k) return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  // A constant need not come from create, since its container type can be serialised. It is
  // therefore checked before a runtime is built on its tables.
  if (Imfccdd_CheckConstant(r, k)) return Error(interp, GS_GetResult(r));
  Imfccdd_Variable *v = Imfccdd_NewVariable(k);
  if (!v) return Error(interp, std::string("could not initialize from \"") + name + "\"");
  Tcl_ResetResult(interp);
  if (Obj_CreateOrFree(interp, "mfccdd/ivariable2", v, Imfccdd_FreeVariable) != TCL_OK) return TCL_ERROR;
  // Taken only once the runtime object exists. The failure path above is given
  // Imfccdd_FreeVariable, which is not the destructor that calls Obj_Release, so an earlier hold
  // would have no matching release.
  Obj_Hold(k);
  return TCL_OK;
}

int ResetCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  int keep = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "imfccddob %s -keepmean %n", &name, &keep) != TCL_OK) return TCL_ERROR;
  Imfccdd_Variable *v = GetRuntime(interp, name);
  if (!v) return TCL_ERROR;
  // The flag is inverted: without -keepmean the second argument is 1, with it 0.
  Imfccdd_Reset(v, !keep);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/// The output matrices of one run and their names.
struct Outputs {
  // MakeOutputs fills either the short pair or the float pair, and RunInto picks the format by
  // whether shortRows is set. The matrices are named objects that the script goes on using, so the
  // destructor does not free them.
  ArrayS2D *shortRows = nullptr, *shortEnergy = nullptr;
  MxpArg *floatRows = nullptr;
  ArrayF *floatEnergy = nullptr;
  // Imfccdd_RunFloat writes its rows into one flat block, while the float matrix is reached
  // through row pointers; this buffer sits between the two.
  std::vector<float> work;
  Tcl_Obj *names = nullptr;
  // Runs on every way out of UpdateCmd and FlushCmd, so their error returns need no clean-up of
  // their own. A name list that has become the interpreter's result survives, because the result
  // has its own reference.
  ~Outputs() {
    if (floatRows) Mxp_ArgFree(floatRows);
    if (names) Tcl_DecrRefCount(names);
  }
};

// Makes the features matrix (reusing the named one) and the energy matrix.
int MakeOutputs(Tcl_Interp *interp, const char *features, int64_t rows, int width, bool shortOut, bool energy,
                Outputs *o) {
  o->names = Tcl_NewListObj(0, nullptr);
  // The list is owned from the start, so that ~Outputs can drop it whichever return below is
  // taken.
  Tcl_IncrRefCount(o->names);
  if (shortOut) {
    ArrayS2D *reuse = nullptr;
    if (features) {
      reuse = (ArrayS2D *)Obj_GetData(interp, "arrayS2D", features);
      if (!reuse) return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    o->shortRows = ArrayS2D_Make(interp, reuse, rows, width);
    if (!o->shortRows) return TCL_ERROR;
    // A reused matrix puts no name in the result, so the caller's name is listed. For a new one,
    // the name is read from the result before a later call replaces it.
    Tcl_ListObjAppendElement(nullptr, o->names, reuse ? Tcl_NewStringObj(features, -1) : Tcl_GetObjResult(interp));
    if (energy) {
      // Energies form a single row with one value per frame: 100 frames give a 1 by 100 matrix. It
      // is a new object even when the features matrix is reused.
      o->shortEnergy = ArrayS2D_Make(interp, nullptr, 1, rows);
      if (!o->shortEnergy) return TCL_ERROR;
      Tcl_ListObjAppendElement(nullptr, o->names, Tcl_GetObjResult(interp));
    }
    return TCL_OK;
  }
  // The calls below take the row count as an int, so a larger count must be stopped before the
  // casts. The short branch leaves its range check to ArrayS2D_Make.
  if (rows > INT32_MAX) return Error(interp, "invalid matrix size");
  o->floatRows = Mxp_ArgNew();
  if (Mxp_Output(interp, features, (int)rows, width, o->floatRows)) return TCL_ERROR;
  Tcl_ListObjAppendElement(nullptr, o->names, Tcl_GetObjResult(interp));
  if (energy) {
    if (Mxp_NewArray(interp, 1, (int)rows, &o->floatEnergy)) return TCL_ERROR;
    Tcl_ListObjAppendElement(nullptr, o->names, Tcl_GetObjResult(interp));
  }
  // Sized for every row that may be written; the cast comes first so the product is computed as
  // size_t.
  o->work.assign((size_t)rows * width, 0.0f);
  return TCL_OK;
}

// Runs over the samples into the outputs; the rows written.
int64_t RunInto(Imfccdd_Variable *v, const int16_t *x, int64_t n, int64_t limit, int flush, Outputs *o) {
  // Has to equal the width the callers gave MakeOutputs, or rows would be copied from the wrong
  // places. With noutput at 13 both are 39.
  int width = 3 * v->constant->noutput;
  if (o->shortRows)
    return Imfccdd_RunShort(v, x, n, o->shortRows->data, limit, o->shortEnergy ? o->shortEnergy->data : nullptr,
                            flush);
  int64_t got = Imfccdd_RunFloat(v, x, n, o->work.data(), limit, o->floatEnergy ? o->floatEnergy->data : nullptr,
                                 flush);
  // Copies only the rows that were written; a count of zero or less copies nothing.
  for (int64_t r = 0; r < got; ++r) memcpy(o->floatRows->re[r], o->work.data() + r * width, sizeof(float) * width);
  return got;
}

int UpdateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *wave, *features = nullptr;
  int brk = 0, cont = 0, ret = 0, flush = 0, shortOut = 0, energy = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "imfccddob %s waveob %s features ?s -break %n -continue %n -return %n -flush %n -shortout %n "
                     "-energy %n",
                     &name, &wave, &features, &brk, &cont, &ret, &flush, &shortOut, &energy) != TCL_OK)
    return TCL_ERROR;
  Imfccdd_Variable *v = GetRuntime(interp, name);
  if (!v) return TCL_ERROR;
  Wave *w = Wave_Get(interp, wave);
  if (!w) return TCL_ERROR;
  // Asked before running, because the matrices must have their full size when the samples go in.
  int64_t c = Imfccdd_FramesAvailable(v, w->n, flush);
  if (c < 1) {
    // Even with no row to deliver, the samples have to pass through the runtime, or they would be
    // lost to later calls. The limit of 0 goes with the null output pointers, and the short
    // variant serves both formats because nothing is written.
    Imfccdd_RunShort(v, w->samples, w->n, nullptr, 0, nullptr, flush);
    return NoFrames(interp, brk, cont, ret);
  }
  Outputs o;
  // When this fails, none of the wave has been run through the runtime yet.
  if (MakeOutputs(interp, features, c, 3 * v->constant->noutput, shortOut, energy, &o) != TCL_OK) return TCL_ERROR;
  int64_t got = RunInto(v, w->samples, w->n, c, flush, &o);
  Tcl_SetObjResult(interp, o.names);
  // Any count other than the predicted one is treated like a call without rows, and NoFrames then
  // clears the names just set.
  if (got == c) return TCL_OK;
  return NoFrames(interp, brk, cont, ret);
}

int FlushCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *reuse = nullptr;
  int shortOut = 0, energy = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "imfccddob %s reusebuf ?s -shortout %n -energy %n", &name, &reuse,
                     &shortOut, &energy) != TCL_OK)
    return TCL_ERROR;
  Imfccdd_Variable *v = GetRuntime(interp, name);
  if (!v) return TCL_ERROR;
  // With no new samples and flush set, this counts the rows that can still be made from what the
  // runtime already has.
  int64_t c = Imfccdd_FramesAvailable(v, 0, 1);
  if (c < 1) return Error(interp, "recognizer hasn't seen enough data");
  Outputs o;
  if (MakeOutputs(interp, reuse, c, 3 * v->constant->noutput, shortOut, energy, &o) != TCL_OK) return TCL_ERROR;
  // Must deliver exactly the predicted rows. The names become the result only after that, so the
  // error message is not overwritten.
  if (RunInto(v, nullptr, 0, c, 1, &o) != c) return Error(interp, "error flushing imfccdd");
  Tcl_SetObjResult(interp, o.names);
  return TCL_OK;
}

int InfoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "mfccdd_descriptor %s", &name) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  // Obj_Find accepts an object of any type, which is why the type names are compared below. A
  // runtime answers for the constant it points to, with a RAM entry put in front.
  ObjEntry *e = Obj_Find(interp, name);
  if (!e) return TCL_ERROR;
  const Imfccdd_Constant *k;
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  if (std::strcmp(e->type->name, "mfccdd/ivariable2") == 0) {
    k = ((Imfccdd_Variable *)e->data)->constant;
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("RAM", -1));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(Imfccdd_Ram(k)));
  } else if (std::strcmp(e->type->name, "mfccdd/iconstant5") == 0) {
    k = (const Imfccdd_Constant *)e->data;
  } else {
    // The list was never given a reference, and dropping one at that point frees it.
    Tcl_DecrRefCount(list);
    return Error(interp, std::string("\"") + name + "\" is not a \"mfccdd/iconstant5\" object");
  }
  // Reported as whole numbers, so a framesize of 12.5 shows as 12. The casts are also required by
  // the language, since a brace initialiser does not accept a float for an integer.
  const struct {
    const char *key;
    Tcl_WideInt value;
  } pairs[] = {{"ROM", Imfccdd_Rom(k)},
               {"framesize", (Tcl_WideInt)k->framesize},
               {"windowsize", (Tcl_WideInt)k->windowsize},
               {"samplerate", k->samplerate}};
  for (const auto &p : pairs) {
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(p.key, -1));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(p.value));
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

// The null pair marks the end of the table, so new commands go before it.
const Subproc_TableEntry kImfccddCommands[] = {
    {"create", CreateCmd}, {"initialize", InitializeCmd}, {"reset", ResetCmd}, {"flush", FlushCmd},
    {"update", UpdateCmd}, {"info", InfoCmd},             {nullptr, nullptr},
};

/* ---- mfccdd: the float twin ---- */

void FreeConstantF(void *record) { Mfccdd_FreeConstant((Mfccdd_Constant *)record); }

void ConstantDestructor(ObjEntry *e) {
  // Same rule as for the integer constant: a nonzero answer means the record is not freed here.
  if (!e->data || Obj_Disown(e, FreeConstantF)) return;
  Mfccdd_FreeConstant((Mfccdd_Constant *)e->data);
  e->data = nullptr;
}

void VariableDestructor(ObjEntry *e) {
  Mfccdd_Variable *v = (Mfccdd_Variable *)e->data;
  if (!v) return;
  // Read before the free, as in IvariableDestructor, and released after it.
  const Mfccdd_Constant *k = v->constant;
  Mfccdd_FreeVariable(v);
  e->data = nullptr;
  Obj_Release((void *)k);
}

Mfccdd_Variable *GetFloatRuntime(Tcl_Interp *interp, const char *name) {
  Tcl_ResetResult(interp);
  return (Mfccdd_Variable *)Obj_GetData(interp, "mfccdd/variable", name);
}

// Offers no -noutput or -histdim; both stay at the defaults from Mfccdd_Default.
// CheckFloatConstant later accepts only 13 and 9 for them.
int FloatCreateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Mfccdd_Descriptor d = Mfccdd_Default();
  int rate = d.samplerate, nfilts = d.nfilts;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "-rate %i -framesize %f -windowsize %f -nfilts %i", &rate, &d.framesize,
                     &d.windowsize, &nfilts) != TCL_OK)
    return TCL_ERROR;
  d.samplerate = rate;
  d.nfilts = nfilts;
  GS_Result *r = Obj_Result(interp);
  Mfccdd_Constant *k = Mfccdd_NewConstant(r, &d);
  if (!k) return Error(interp, GS_GetResult(r));
  Tcl_ResetResult(interp);
  return Obj_CreateOrFree(interp, "mfccdd/constant", k, Mfccdd_FreeConstant);
}

// 0, or 1 with a message when a constant read from outside would index past its tables.
int CheckFloatConstant(Tcl_Interp *interp, const char *name, const Mfccdd_Constant *k) {
  // lastFilter is one past the last filter in use, so m is the number of filters.
  int n = k->fftSize, m = k->lastFilter - k->firstFilter;
  // The sizes are tested first because the loop below relies on them to index frange and cbrange.
  // n & (n - 1) is zero only for powers of two: 512 & 511 is 0, while 400 & 399 is 384. With 20
  // filters dctSize must be 260.
  bool ok = k->histdim == 9 && k->noutput == 13 && k->frameShift >= 1 && k->frameShift <= k->windowLength &&
            k->windowLength >= 5 && n >= 8 && n <= 32768 && !(n & (n - 1)) && n >= k->windowLength &&
            k->quarterSize == n / 4 && k->firstFilter >= 1 && m >= 2 && k->frangeSize > k->lastFilter &&
            k->cbrangeSize >= 2 * m && k->dctSize == m * 13;
  for (int f = k->firstFilter; ok && f < k->lastFilter; ++f) {
    // cbrange holds a first and last weight index for each filter, counted from firstFilter,
    // whereas frange is indexed by the filter number itself.
    int lo = k->cbrange[2 * (f - k->firstFilter)], hi = k->cbrange[2 * (f - k->firstFilter) + 1];
    // A filter with lo above hi is empty and passes. Otherwise the last bin it reaches may be at
    // most n / 2: with n 512, a start of 250 and weights 10 to 16 end at bin 256 and pass, while
    // 10 to 17 end at 257 and fail.
    if (lo <= hi) ok = lo >= 0 && hi < k->cbweightsSize && k->frange[f] >= 0 && k->frange[f] + (hi - lo) <= n / 2;
  }
  if (ok) return 0;
  Error(interp, std::string("malformed mfccdd/constant \"") + name + "\"");
  return 1;
}

int FloatInitializeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "mfccdd_descriptor %s", &name) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  Mfccdd_Constant *k = (Mfccdd_Constant *)Obj_GetData(interp, "mfccdd/constant", name);
  if (!k) return TCL_ERROR;
  // Has to come before Mfccdd_NewVariable, so that no runtime exists for a constant whose tables
  // do not fit together.
  if (CheckFloatConstant(interp, name, k)) return TCL_ERROR;
  Mfccdd_Variable *v = Mfccdd_NewVariable(k);
  if (!v) return Error(interp, std::string("could not initialize from \"") + name + "\"");
  Tcl_ResetResult(interp);
  if (Obj_CreateOrFree(interp, "mfccdd/variable", v, Mfccdd_FreeVariable) != TCL_OK) return TCL_ERROR;
  // Balanced by the Obj_Release in VariableDestructor, and taken only after the runtime object has
  // been made.
  Obj_Hold(k);
  return TCL_OK;
}

int FloatResetCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "mfccddob %s", &name) != TCL_OK) return TCL_ERROR;
  Mfccdd_Variable *v = GetFloatRuntime(interp, name);
  if (!v) return TCL_ERROR;
  Mfccdd_Reset(v);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// Runs into a features matrix (reused when named) and an energy row; the names, or an error.
int64_t FloatRun(Tcl_Interp *interp, Mfccdd_Variable *v, const int16_t *x, int64_t n, int64_t rows,
                 const char *features, bool energy, int flush, int *rc) {
  *rc = TCL_ERROR;
  // Keeps rows * 39 within 32 bits; the largest count let through is 55063683.
  if (rows > INT32_MAX / 39) {
    Error(interp, "invalid matrix size");
    return -1;
  }
  MxpArg *out = Mxp_ArgNew();
  Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(names);
  ArrayF *e = nullptr;
  // Stays -1 if a matrix cannot be made. A run can also return a negative count, but then rc is
  // TCL_OK, so callers must look at rc first.
  int64_t got = -1;
  if (Mxp_Output(interp, features, (int)rows, 39, out) == 0) {
    Tcl_ListObjAppendElement(nullptr, names, Tcl_GetObjResult(interp));
    if (!energy || Mxp_NewArray(interp, 1, (int)rows, &e) == 0) {
      // Each name is taken from the result right after its matrix is made, since the next call
      // overwrites it.
      if (e) Tcl_ListObjAppendElement(nullptr, names, Tcl_GetObjResult(interp));
      std::vector<float> work((size_t)rows * 39);
      got = Mfccdd_Run(v, x, n, work.data(), rows, e ? e->data : nullptr, flush);
      // Only rows actually written are copied, and a negative count skips the loop.
      for (int64_t r = 0; r < got; ++r) memcpy(out->re[r], work.data() + r * 39, sizeof(float) * 39);
      Tcl_SetObjResult(interp, names);
      *rc = TCL_OK;
    }
  }
  // On success the list lives on as the interpreter's result; on failure this frees it.
  Tcl_DecrRefCount(names);
  Mxp_ArgFree(out);
  return got;
}

int FloatUpdateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *wave, *features = nullptr;
  int brk = 0, cont = 0, ret = 0, flush = 0, energy = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "mfccddob %s waveob %s features ?s -break %n -continue %n -return %n -flush %n -energy %n", &name,
                     &wave, &features, &brk, &cont, &ret, &flush, &energy) != TCL_OK)
    return TCL_ERROR;
  Mfccdd_Variable *v = GetFloatRuntime(interp, name);
  if (!v) return TCL_ERROR;
  Wave *w = Wave_Get(interp, wave);
  if (!w) return TCL_ERROR;
  int64_t c = Mfccdd_FramesAvailable(v, w->n, flush);
  if (c < 1) {
    // As in UpdateCmd, the samples are run without output so that later calls can build on them.
    Mfccdd_Run(v, w->samples, w->n, nullptr, 0, nullptr, flush);
    return NoFrames(interp, brk, cont, ret);
  }
  int rc;
  int64_t got = FloatRun(interp, v, w->samples, w->n, c, features, energy, flush, &rc);
  // On failure the message is already in the result and must not be replaced.
  if (rc != TCL_OK) return rc;
  if (got < 0) return Error(interp, "Output buffer too small");
  // One row is enough for success here: 3 rows out of a predicted 5 return TCL_OK, where UpdateCmd
  // would go to NoFrames.
  return got > 0 ? TCL_OK : NoFrames(interp, brk, cont, ret);
}

int FloatFlushCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *reuse = nullptr;
  int energy = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "mfccddob %s reusebuf ?s -energy %n", &name, &reuse, &energy) != TCL_OK)
    return TCL_ERROR;
  Mfccdd_Variable *v = GetFloatRuntime(interp, name);
  if (!v) return TCL_ERROR;
  int64_t c = Mfccdd_FramesAvailable(v, 0, 1);
  if (c < 1) return Error(interp, "recognizer hasn't seen enough data");
  int rc;
  int64_t got = FloatRun(interp, v, nullptr, 0, c, reuse, energy, 1, &rc);
  if (rc != TCL_OK) return rc;
  // Unlike an update, a flush must produce every predicted row.
  if (got != c) return Error(interp, "error computing mfccdd");
  return TCL_OK;
}

const Subproc_TableEntry kMfccddCommands[] = {
    {"create", FloatCreateCmd}, {"initialize", FloatInitializeCmd}, {"reset", FloatResetCmd},
    {"flush", FloatFlushCmd},   {"update", FloatUpdateCmd},         {nullptr, nullptr},
};

int Init(Tcl_Interp *interp) {
  if (Tcl_PkgProvide(interp, "Mfccdd", "1.0") != TCL_OK) return TCL_ERROR;
  if (Obj_Init(interp) != TCL_OK) return TCL_ERROR;
  // Pairs each container type with its destructor. A null destructor, as for arrayS2D, leaves the
  // type's clean-up as it is.
  struct {
    const Cntr_Decl *decl;
    Cntr_DestructorProc *destructor;
  } types[] = {{&kArrayS2DDecl, nullptr},
               {&kIconstant5Decl, IconstantDestructor},
               {&kIvariable2Decl, IvariableDestructor},
               {&kMfccddConstantDecl, ConstantDestructor},
               {&kMfccddVariableDecl, VariableDestructor}};
  for (const auto &t : types) {
    GS_Result *r = Obj_Result(interp);
    Cntr *type = nullptr;
    // A nonzero return stops the set-up with the container layer's message, before any ensemble
    // exists.
    if (Cntr_FindDecl(r, t.decl, &type)) return Error(interp, GS_GetResult(r));
    if (t.destructor) {
      // The destructor is set on the container type and also attached for this interpreter;
      // constants and runtimes need it for their hold and release bookkeeping.
      Cntr_SetDestructor(r, type, t.destructor);
      Obj_AttachDestructor(interp, type, t.destructor);
    }
  }
  if (!Subproc_Create(interp, "imfccdd", nullptr, nullptr)) return TCL_ERROR;
  if (Subproc_AddTable(interp, "imfccdd", kImfccddCommands) != TCL_OK) return TCL_ERROR;
  if (!Subproc_Create(interp, "mfccdd", nullptr, nullptr)) return TCL_ERROR;
  if (Subproc_AddTable(interp, "mfccdd", kMfccddCommands) != TCL_OK) return TCL_ERROR;
  if (!Subproc_Create(interp, "svec", nullptr, nullptr)) return TCL_ERROR;
  return Subproc_AddTable(interp, "svec", Svec_Commands());
}

}  // namespace

extern "C" int Mfccdd_Init(Tcl_Interp *interp) { return Init(interp); }
// Tcl's load command calls this entry in a safe interpreter and the one above in an ordinary one.
// Both register the same commands.
extern "C" int Mfccdd_SafeInit(Tcl_Interp *interp) { return Init(interp); }
