// The frame-sequence stages of the feature ensemble: delta, fir, delay, mean
// and whiten, each a sub-command whose second word is its mode or its object.
#include <cstring>
#include <string>
#include <vector>

#include "cmds.h"
#include "featurepkg.h"
#include "mxparse.h"
#include "obj.h"
#include "stages.h"
#include "subprocl.h"

namespace {

// Parses the words of each stage command, builds or looks up its object, and moves frames between
// matrix arguments and the stage library. The word initialize is handled in the stage's own
// command, which builds a record and hands it to Created. For delta, fir, delay and mean the
// remaining words go to Common, which picks reset, info, flush or a run through the stage's
// descriptor. RunStage serves both run and flush; a stage can hold frames back between calls, so
// output depends on what was fed since the last reset. Whitening has its own shorter path with no
// flush or reset.
int Error(Tcl_Interp *interp, const std::string &msg) {
  // By now msg owns its text, so a caller may pass a message that lives in the very result being
  // replaced.
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  return TCL_ERROR;
}

/// What the shared run, flush and reset code needs of a stage.
struct Stage {
  const char *type;      ///< container type
  // Common chooses its argument order from this string: a usage starting with "deltaob" lists
  // -break before -error, the others -error before -break. A new stage must follow one of these
  // two orders or the flags land in the wrong variables.
  const char *runUsage;  ///< the run's format string
  const char *wordAlone; ///< the run's usage in the word-alone message
  int emptyCode;         ///< code of a run without rows and without flags
  int32_t (*dim)(void *);
  // Tells how many rows a run of n more frames would give, asked before the run so that the output
  // can be sized.
  int64_t (*rows)(void *, int64_t, int);
  // Returns the rows it wrote; the buffer passed for them must hold the count that rows gave.
  int64_t (*run)(void *, const float *, int64_t, float *, int);
  void (*reset)(void *);
  bool exact;  ///< rows must equal the expected count
};

// Returns null when the lookup fails, and callers then return TCL_ERROR without a message of their
// own. The result is cleared first so nothing from the argument parsing is left in it.
void *Get(Tcl_Interp *interp, const Stage &s, const char *name) {
  Tcl_ResetResult(interp);
  return Obj_GetData(interp, s.type, name);
}

// Runs (or with no input, flushes) the object's rows into a new or reused arrayF.
int RunStage(Tcl_Interp *interp, const Stage &s, void *obj, const char *inName, const char *outName, int flush,
             int err, int brk, int ret, int cont) {
  MxpArg *in = Mxp_ArgNew(), *out = Mxp_ArgNew();
  int rc = TCL_ERROR;
  int32_t dim = s.dim(obj);
  std::vector<float> x;
  int64_t n = 0;
  if (inName) {
    if (Mxp_ExpectReal(interp, inName, in)) goto done;
    if (in->cols != dim) {
      Error(interp, "Input feature dimension does not match preset value.");
      goto done;
    }
    n = in->rows;
    // The matrix is reached through row pointers while the stages take one contiguous block, so
    // frame r is copied to offset r * dim.
    x.resize((size_t)n * dim);
    for (int64_t r = 0; r < n; ++r) memcpy(x.data() + r * dim, in->re[r], sizeof(float) * dim);
  }
  {
    // This block ends the scope of want and y before the done label; without it the earlier gotos
    // would jump over their initialisation, which C++ rejects.
    int64_t want = s.rows(obj, n, flush);
    std::vector<float> y((size_t)(want > 0 ? want : 1) * dim);
    if (want < 1) {
      // The stage must still see the frames when no row comes out, or they would be lost to later
      // calls. A mean over 3 frames fed {3 6} returns nothing, yet the next {9 12} yields four
      // rows.
      s.run(obj, x.data(), n, y.data(), flush);
      Tcl_ResetResult(interp);
      // With several flags set the first in this order wins, so -break together with -continue
      // gives TCL_BREAK. The result is empty in each case, even for TCL_ERROR.
      rc = err ? TCL_ERROR : brk ? TCL_BREAK : ret ? TCL_RETURN : cont ? TCL_CONTINUE : s.emptyCode;
      goto done;
    }
    // Dividing rather than multiplying keeps the test itself from overflowing. Past it, want also
    // fits the int that Mxp_Output takes.
    if (want > INT32_MAX / dim) {
      Error(interp, "invalid matrix size");
      goto done;
    }
    // The output is obtained before the run, so a refused output word returns before the stage has
    // consumed the frames.
    if (Mxp_Output(interp, outName, (int)want, dim, out)) goto done;
    int64_t got = s.run(obj, x.data(), n, y.data(), flush);
    if (s.exact && got != want) {
      Error(interp, "Internal frame calculation error\n");
      goto done;
    }
    Mxp_Protect(out, in);
    // Results reach the output from y only after the run has finished. The smaller count bounds
    // the copy, since a stage that is not exact may report a number other than want.
    for (int64_t r = 0; r < std::min(got, want); ++r) memcpy(out->re[r], y.data() + r * dim, sizeof(float) * dim);
    rc = TCL_OK;
  }
done:
  Mxp_ArgFree(in);
  Mxp_ArgFree(out);
  return rc;
}

// A float matrix as doubles, row after row.
int Matrix(Tcl_Interp *interp, const char *word, std::vector<double> *v, int *rows, int *cols) {
  MxpArg *a = Mxp_ArgNew();
  int rc = Mxp_ExpectReal(interp, word, a);
  if (rc == 0) {
    *rows = a->rows;
    *cols = a->cols;
    // Values are appended, so v has to be empty on entry; element (r, c) then sits at r * cols +
    // c. On failure rows and cols are left as they were.
    for (int r = 0; r < a->rows; ++r)
      for (int c = 0; c < a->cols; ++c) v->push_back(a->re[r][c]);
  }
  Mxp_ArgFree(a);
  return rc;
}

// Takes over the record: if the object can't be created the record is freed here, otherwise it
// belongs to the object and goes with the type's destructor. Callers must not touch it afterwards.
int Created(Tcl_Interp *interp, const char *type, void *record, void (*freeProc)(void *)) {
  Tcl_ResetResult(interp);
  if (Obj_Create(interp, type, record) != TCL_OK) {
    freeProc(record);
    return TCL_ERROR;
  }
  return TCL_OK;
}

// Generates the untyped wrappers that a Stage descriptor, Created and the type table need.
// ADAPT(FeatFir, FeatFir) makes FeatFirRun, which casts and calls FeatFir_Run. The destructor also
// nulls the entry's pointer, so it doesn't dangle after the free.
#define ADAPT(T, prefix)                                                                                   \
  int32_t prefix##Dim(void *o) { return ((T *)o)->dim; }                                                  \
  int64_t prefix##Rows(void *o, int64_t n, int f) { return prefix##_Rows((T *)o, n, f); }                 \
  int64_t prefix##Run(void *o, const float *x, int64_t n, float *y, int f) {                             \
    return prefix##_Run((T *)o, x, n, y, f);                                                              \
  }                                                                                                       \
  void prefix##Reset(void *o) { prefix##_Reset((T *)o); }                                                 \
  void prefix##Free(void *o) { prefix##_Free((T *)o); }                                                   \
  void prefix##Destructor(ObjEntry *e) {                                                                  \
    prefix##_Free((T *)e->data);                                                                          \
    e->data = nullptr;                                                                                    \
  }
ADAPT(FeatDelta, FeatDelta)
ADAPT(FeatFir, FeatFir)
ADAPT(FeatDelay, FeatDelay)
ADAPT(FeatMean, FeatMean)
#undef ADAPT

const Stage kDelta = {"feature/delta",
                      "deltaob %s infeat %s deltafeat ?s -flush %n -break %n -error %n -return %n -continue %n",
                      "deltaob %s infeats %s deltafeats ?s", TCL_OK, FeatDeltaDim, FeatDeltaRows, FeatDeltaRun,
                      FeatDeltaReset, true};
// Unlike the other stages, a run without rows and without flags fails here: taps {0 0 0 0 1} fed
// one frame give TCL_ERROR with an empty message.
const Stage kFir = {"feature/fir",
                    "firob %s infeat %s outfeat ?s -flush %n -error %n -break %n -return %n -continue %n",
                    "firob %s infeats %s outfeats ?s", TCL_ERROR, FeatFirDim, FeatFirRows, FeatFirRun, FeatFirReset,
                    false};
const Stage kDelay = {"feature/pipedelay",
                      "delayob %s infeat %s outfeat ?s -flush %n -error %n -break %n -return %n -continue %n",
                      "delayob %s infeats %s outfeats ?s", TCL_OK, FeatDelayDim, FeatDelayRows, FeatDelayRun,
                      FeatDelayReset, false};
const Stage kMean = {"feature/avgfilter",
                     "meanob %s infeat %s outfeat ?s -flush %n -error %n -break %n -return %n -continue %n",
                     "meanob %s infeats %s outfeats ?s", TCL_OK, FeatMeanDim, FeatMeanRows, FeatMeanRun, FeatMeanReset,
                     false};

// The modes every stage shares: the word alone, reset, info (given), flush (given) and the run.
int Common(Tcl_Interp *interp, const Stage &s, int objc, Tcl_Obj *const objv[], const char *mode,
           int (*info)(Tcl_Interp *, void *), bool hasFlush) {
  if (!mode) return Error(interp, std::string("wrong args: should be initialize || info || reset || flush || ") +
                                      s.wordAlone);
  // A word that a stage doesn't support falls through to the run and is read as an object name:
  // info for delta, which passes no info function, and flush for delay and mean.
  if (strcmp(mode, "reset") == 0 || (info && strcmp(mode, "info") == 0) || (hasFlush && strcmp(mode, "flush") == 0)) {
    const char *name, *out = nullptr;
    // The three words differ in their first letter, which is all the dispatch below looks at;
    // another shared word would need a letter of its own.
    int rc = mode[0] == 'f' ? Cmds_ParseArgs(interp, 3, objc, objv, "ob %s outfeat ?s", &name, &out)
                            : Cmds_ParseArgs(interp, 3, objc, objv, "ob %s", &name);
    if (rc != TCL_OK) return TCL_ERROR;
    void *obj = Get(interp, s, name);
    if (!obj) return TCL_ERROR;
    if (mode[0] == 'i') return info(interp, obj);
    if (mode[0] == 'f') {
      rc = RunStage(interp, s, obj, nullptr, out, 1, 0, 0, 0, 0);
      // RunStage returns TCL_OK with an empty result when nothing was left to flush and emptyCode
      // is TCL_OK. That is turned into an error here, so a successful flush has a matrix to name.
      if (rc == TCL_OK && !*Tcl_GetStringResult(interp)) return Error(interp, "Internal frame calculation error\n");
      return rc;
    }
    s.reset(obj);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
    return TCL_OK;
  }
  // In a run the object name stands where a mode word would, hence parsing from word 2 instead of
  // 3.
  const char *name, *in, *out = nullptr;
  int flush = 0, err = 0, brk = 0, ret = 0, cont = 0;
  // Each stage's usage names its flags in its own order; the parser takes them by name.
  int rc = strncmp(s.runUsage, "deltaob", 7) == 0
               ? Cmds_ParseArgs(interp, 2, objc, objv, s.runUsage, &name, &in, &out, &flush, &brk, &err, &ret, &cont)
               : Cmds_ParseArgs(interp, 2, objc, objv, s.runUsage, &name, &in, &out, &flush, &err, &brk, &ret, &cont);
  if (rc != TCL_OK) return TCL_ERROR;
  void *obj = Get(interp, s, name);
  if (!obj) return TCL_ERROR;
  return RunStage(interp, s, obj, in, out, flush, err, brk, ret, cont);
}

const char *Mode(int objc, Tcl_Obj *const objv[]) { return objc > 2 ? Tcl_GetString(objv[2]) : nullptr; }

int DeltaCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *mode = Mode(objc, objv);
  if (mode && strcmp(mode, "initialize") == 0) {
    // -sigmaT2 is a bare flag, so in "-order 2 -sigmaT2 13" the 13 is the base dimension and not
    // the flag's value.
    int order = 2, sigma = 0, dim = 8;
    if (Cmds_ParseArgs(interp, 3, objc, objv, "-order %i -sigmaT2 %n basefeatdim %i", &order, &sigma, &dim) != TCL_OK)
      return TCL_ERROR;
    GS_Result *r = Obj_Result(interp);
    FeatDelta *d = FeatDelta_New(r, order, dim, sigma);
    if (!d) return Error(interp, GS_GetResult(r));
    return Created(interp, kDelta.type, d, FeatDeltaFree);
  }
  return Common(interp, kDelta, objc, objv, mode, nullptr, true);
}

// Gives one inner list per tap row, each value with six decimals: {{0 1 0}} reads back as
// {0.000000 1.000000 0.000000}.
int FirInfo(Tcl_Interp *interp, void *obj) {
  FeatFir *f = (FeatFir *)obj;
  Tcl_Obj *rows = Tcl_NewListObj(0, nullptr);
  for (int r = 0; r < f->tapRows; ++r) {
    Tcl_Obj *row = Tcl_NewListObj(0, nullptr);
    for (int t = 0; t < f->nTaps; ++t)
      Tcl_ListObjAppendElement(nullptr, row, Tcl_ObjPrintf("%f", f->taps[(size_t)r * f->nTaps + t]));
    Tcl_ListObjAppendElement(nullptr, rows, row);
  }
  Tcl_SetObjResult(interp, rows);
  return TCL_OK;
}

int FirCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *mode = Mode(objc, objv);
  if (mode && strcmp(mode, "initialize") == 0) {
    const char *word;
    // The value -1 marks last and dim as not given; both depend on the tap matrix, which is read
    // further down.
    int first = 0, last = -1, causal = 0, dim = -1;
    if (Cmds_ParseArgs(interp, 3, objc, objv, "filterob %s -firstgood %i -lastfilt %i -causal %n -feature %i", &word,
                       &first, &last, &causal, &dim) != TCL_OK)
      return TCL_ERROR;
    std::vector<double> taps;
    int rows = 0, cols = 0;
    if (Matrix(interp, word, &taps, &rows, &cols)) return TCL_ERROR;
    // The filtered dimensions index the tap rows: by default all of them.
    if (last == -1) last = rows;
    // The range runs from first up to but not including last. Two tap rows with -lastfilt 1 keep
    // dim at 2, so column 0 is filtered and column 1 passes unchanged.
    if (dim == -1) dim = rows;
    GS_Result *r = Obj_Result(interp);
    FeatFir *f = FeatFir_New(r, taps.data(), rows, cols, first, last, causal, dim);
    if (!f) return Error(interp, GS_GetResult(r));
    return Created(interp, kFir.type, f, FeatFirFree);
  }
  return Common(interp, kFir, objc, objv, mode, FirInfo, true);
}

int DelayInfo(Tcl_Interp *interp, void *obj) {
  FeatDelay *d = (FeatDelay *)obj;
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%f %f", (double)d->delay, (double)d->dim));
  return TCL_OK;
}

int DelayCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *mode = Mode(objc, objv);
  if (mode && strcmp(mode, "initialize") == 0) {
    int delay = 0, dim = 13;
    if (Cmds_ParseArgs(interp, 3, objc, objv, "delay %i -feature %i", &delay, &dim) != TCL_OK) return TCL_ERROR;
    GS_Result *r = Obj_Result(interp);
    FeatDelay *d = FeatDelay_New(r, delay, dim);
    if (!d) return Error(interp, GS_GetResult(r));
    return Created(interp, kDelay.type, d, FeatDelayFree);
  }
  return Common(interp, kDelay, objc, objv, mode, DelayInfo, false);
}

// Reports the averaging length in frames and not the milliseconds given at creation: -framesize 10
// with -delay 30 reads "10.000000 3.000000 1".
int MeanInfo(Tcl_Interp *interp, void *obj) {
  FeatMean *m = (FeatMean *)obj;
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%f %f %i", (double)m->framesize, (double)m->n, (int)m->dim));
  return TCL_OK;
}

int MeanCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *mode = Mode(objc, objv);
  if (mode && strcmp(mode, "initialize") == 0) {
    // Both are in milliseconds, so the defaults average over 500 / 10 = 50 frames.
    float framesize = 10.0f, delay = 500.0f;
    int dim = 13;
    if (Cmds_ParseArgs(interp, 3, objc, objv, "-framesize %f -delay %f -feature %i", &framesize, &delay, &dim) !=
        TCL_OK)
      return TCL_ERROR;
    GS_Result *r = Obj_Result(interp);
    FeatMean *m = FeatMean_New(r, framesize, delay, dim);
    if (!m) return Error(interp, GS_GetResult(r));
    return Created(interp, kMean.type, m, FeatMeanFree);
  }
  return Common(interp, kMean, objc, objv, mode, MeanInfo, false);
}

void WhitenFree(void *o) { FeatWhiten_Free((FeatWhiten *)o); }
void WhitenDestructor(ObjEntry *e) {
  FeatWhiten_Free((FeatWhiten *)e->data);
  e->data = nullptr;
}

// Any second word but initialize is taken as the object name. Each input row gives one output row,
// so the output can be sized from the input.
int WhitenCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *mode = Mode(objc, objv);
  if (!mode) return Error(interp, "wrong args: should be initialize || whitenob %s infeat %s outfeat ?s");
  if (strcmp(mode, "initialize") == 0) {
    const char *wWord, *uWord;
    if (Cmds_ParseArgs(interp, 3, objc, objv, "wob %s uob %s", &wWord, &uWord) != TCL_OK) return TCL_ERROR;
    std::vector<double> w, u;
    int wr = 0, wc = 0, ur = 0, uc = 0;
    if (Matrix(interp, wWord, &w, &wr, &wc) || Matrix(interp, uWord, &u, &ur, &uc)) return TCL_ERROR;
    // The vector may be a row or a column, as only its number of values is compared; the product
    // is taken in 64 bits so it can't wrap.
    if (wr != wc || (int64_t)ur * uc != wr)
      return Error(interp, "wob must be a square matrix and uob a vector of as many values");
    return Created(interp, "feature/whiten", FeatWhiten_New(w.data(), u.data(), wr), WhitenFree);
  }
  const char *name, *in, *out = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "whitenob %s infeat %s outfeat ?s", &name, &in, &out) != TCL_OK)
    return TCL_ERROR;
  Tcl_ResetResult(interp);
  FeatWhiten *wh = (FeatWhiten *)Obj_GetData(interp, "feature/whiten", name);
  if (!wh) return TCL_ERROR;
  MxpArg *a = Mxp_ArgNew(), *o = Mxp_ArgNew();
  int rc = TCL_ERROR;
  if (Mxp_ExpectReal(interp, in, a) == 0) {
    if (a->cols != wh->dim) {
      Error(interp, "Input feature dimension does not match preset value.");
    } else if (Mxp_Output(interp, out, a->rows, wh->dim, o) == 0) {
      // With wob {{2 0} {0 3}} and uob {{1 1}}, the row {3 4} becomes (3 - 1) * 2 = 4 and (4 - 1)
      // * 3 = 9.
      std::vector<float> x((size_t)a->rows * wh->dim), y(x.size());
      for (int r = 0; r < a->rows; ++r) memcpy(x.data() + (size_t)r * wh->dim, a->re[r], sizeof(float) * wh->dim);
      FeatWhiten_Run(wh, x.data(), a->rows, y.data());
      Mxp_Protect(o, a);
      for (int r = 0; r < a->rows; ++r) memcpy(o->re[r], y.data() + (size_t)r * wh->dim, sizeof(float) * wh->dim);
      rc = TCL_OK;
    }
  }
  Mxp_ArgFree(a);
  Mxp_ArgFree(o);
  return rc;
}

}  // namespace

// The null pair ends the table and must stay last.
const Subproc_TableEntry kFeatureStageCommands[] = {
    {"delta", DeltaCmd}, {"fir", FirCmd}, {"delay", DelayCmd}, {"mean", MeanCmd}, {"whiten", WhitenCmd},
    {nullptr, nullptr},
};

// The stage types: their destructors set at load and attached to objects that exist.
int Feature_InitStages(Tcl_Interp *interp) {
  const struct {
    const Cntr_Decl *decl;
    Cntr_DestructorProc *destructor;
  } types[] = {{&kFeatDeltaDecl, FeatDeltaDestructor},
               {&kFeatFirDecl, FeatFirDestructor},
               {&kFeatDelayDecl, FeatDelayDestructor},
               {&kFeatMeanDecl, FeatMeanDestructor},
               {&kFeatWhitenDecl, WhitenDestructor}};
  for (const auto &t : types) {
    GS_Result *r = Obj_Result(interp);
    Cntr *type = nullptr;
    // A type that can't be found stops the load here, before the commands that create its objects
    // are registered.
    if (Cntr_FindDecl(r, t.decl, &type)) return Error(interp, GS_GetResult(r));
    Cntr_SetDestructor(r, type, t.destructor);
    Obj_AttachDestructor(interp, type, t.destructor);
  }
  return Subproc_AddTable(interp, "feature", kFeatureStageCommands);
}
