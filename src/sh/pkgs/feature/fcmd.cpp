// The feature ensemble: pipelines made from stage words, run over waves or
// the rows of a float matrix; and the hmfcc ensemble.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "cmds.h"
#include "featurepkg.h"
#include "mxparse.h"
#include "obj.h"
#include "subprocl.h"
#include "wavepkg.h"
#include "xmalloc.h"

namespace {

// Provides the Tcl commands feature and hmfcc, which create signal-processing objects and run them
// over waves, and in the case of feature over matrix rows too. An initialize call gathers options,
// builds the object and hands it to the object table, where later calls find it by name and type.
// A pipeline keeps state between runs, so successive inputs are treated as one stream until reset
// is called. Failures leave their message in the interpreter result and return TCL_ERROR. Init
// registers the types and their destructors before it creates the commands that make such objects.
int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  return TCL_ERROR;
}

// A list of numbers (the convenience layer's reading of -iirinit and -firinit).
int Numbers(Tcl_Interp *interp, const char *text, std::vector<double> *out) {
  Tcl_Obj *list = Tcl_NewStringObj(text, -1);
  // The items array belongs to the list object, so the reference is held until the last number has
  // been read.
  Tcl_IncrRefCount(list);
  int n = 0;
  Tcl_Obj **items;
  int rc = Tcl_ListObjGetElements(interp, list, &n, &items);
  // The status is part of the loop condition, so reading ends at the first item that is not a
  // number and Tcl's message about it stays in the interpreter.
  for (int i = 0; rc == TCL_OK && i < n; ++i) {
    double v;
    rc = Tcl_GetDoubleFromObj(interp, items[i], &v);
    out->push_back(v);
  }
  Tcl_DecrRefCount(list);
  return rc;
}

// Runs when the object table gives up an entry. Clearing the pointer keeps the freed pipeline from
// being reached through the entry again.
void FeatureDestructor(ObjEntry *e) {
  Feature_Free((Feature *)e->data);
  e->data = nullptr;
}

// Clears the result first, so that after a null return the result holds nothing from an earlier
// step. Callers return TCL_ERROR at once on null.
Feature *GetFeature(Tcl_Interp *interp, const char *name) {
  Tcl_ResetResult(interp);
  return (Feature *)Obj_GetData(interp, "feature/feature", name);
}

int InitializeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  FeatureParams p = Feature_DefaultParams();
  const char *words, *iir = nullptr, *fir = nullptr, *shape = nullptr, *scale = nullptr;
  // The parser's %f fills floats while the parameters are doubles, hence these locals, which are
  // copied back after parsing. The starting values of rasta, lfreq and emphasis are set here and
  // replace whatever Feature_DefaultParams gave.
  float framesize = (float)p.framesize, windowsize = (float)p.windowsize, exp = (float)p.exp, rasta = 0;
  float lfreq = 0, ufreq = (float)p.ufreq, emphasis = 1, preemphasis = (float)p.preemphasis;
  // INT_MIN marks an option that was not given, so that the default rate survives when both are
  // absent.
  int samplerate = INT_MIN, rate = INT_MIN;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "featurestring %s -framesize %f -windowsize %f -samplerate %i -rate %i -order %i -output %i "
                     "-filters %i -exp %f -rasta %f -iirinit %s -firinit %s -lfreq %f -ufreq %f -emphasis %f "
                     "-preemphasis %f -filtershape %s -scale %s",
                     &words, &framesize, &windowsize, &samplerate, &rate, &p.order, &p.output, &p.filters, &exp,
                     &rasta, &iir, &fir, &lfreq, &ufreq, &emphasis, &preemphasis, &shape, &scale) != TCL_OK)
    return TCL_ERROR;
  // The order decides which spelling wins: with -rate 8000 and -samplerate 16000 together, the
  // second assignment leaves 16000.
  if (rate != INT_MIN) p.samplerate = rate;
  if (samplerate != INT_MIN) p.samplerate = samplerate;
  p.framesize = framesize;
  p.windowsize = windowsize;
  p.exp = exp;
  p.rasta = rasta;
  p.lfreq = lfreq;
  p.ufreq = ufreq;
  p.emphasis = emphasis;
  p.preemphasis = preemphasis;
  Tcl_Obj *list = Tcl_NewStringObj(words, -1);
  Tcl_IncrRefCount(list);
  int n = 0;
  Tcl_Obj **items;
  int rc = Tcl_ListObjGetElements(interp, list, &n, &items);
  // The words are merged into one set of bits, so their order and repetition in the pipeline
  // string make no difference to the flags.
  for (int i = 0; rc == TCL_OK && i < n; ++i) p.flags |= Feature_WordFlags(Tcl_GetString(items[i]));
  Tcl_DecrRefCount(list);
  if (rc != TCL_OK) return TCL_ERROR;
  if (scale) {
    if (strcmp(scale, "linear") == 0)
      p.scale = 32;
    else if (strcmp(scale, "bark") == 0)
      p.scale = 64;
    else if (strcmp(scale, "mel") == 0)
      p.scale = 128;
    else
      return Error(interp, std::string("-scale must be linear, bark or mel, not \"") + scale + "\"");
  }
  // The codes 1 and 2 are also positions in the kShapes table of InfoCmd, which turns them back
  // into names; the two places must change together.
  if (shape) {
    if (strcmp(shape, "triangular") == 0)
      p.filtershape = 1;
    else if (strcmp(shape, "trapesium") == 0)
      p.filtershape = 2;
    else
      return Error(interp, std::string("-filtershape must be triangular or trapesium, not \"") + shape + "\"");
  }
  std::vector<double> iirValues, firValues;
  if (iir && Numbers(interp, iir, &iirValues) != TCL_OK) return TCL_ERROR;
  if (fir && Numbers(interp, fir, &firValues) != TCL_OK) return TCL_ERROR;
  // The parameters only point into the two vectors, which therefore have to stay alive and
  // unchanged until featureInit has returned. A count of 0 stands for an option that was absent or
  // an empty list.
  p.iirInit = iirValues.data();
  p.iirCount = (int32_t)iirValues.size();
  p.firInit = firValues.data();
  p.firCount = (int32_t)firValues.size();
  GS_Result *r = Obj_Result(interp);
  Feature *f = featureInit(r, &p);
  if (!f) return Error(interp, GS_GetResult(r));
  Tcl_ResetResult(interp);
  // Until the table accepts the pipeline it is owned here, so a failed registration has to free
  // it. Afterwards FeatureDestructor does that.
  if (Obj_Create(interp, "feature/feature", f) != TCL_OK) {
    Feature_Free(f);
    return TCL_ERROR;
  }
  return TCL_OK;
}

int ResetCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "featureob %s", &name) != TCL_OK) return TCL_ERROR;
  Feature *f = GetFeature(interp, name);
  if (!f) return TCL_ERROR;
  Feature_Reset(f);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
  return TCL_OK;
}

// The result starts with the list of stage words, followed by option and value pairs. Naming
// options narrows the pairs to those, while the stage list is returned in either case: asking for
// -order alone gives two elements.
int InfoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  enum { kOptions = 15 };
  int want[kOptions] = {};
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "featureob %s -framesize %n -windowsize %n -samplerate %n -order %n -output %n -filters %n -exp %n "
                     "-rasta %n -lfreq %n -ufreq %n -emphasis %n -preemphasis %n -filtershape %n -firstgood %n "
                     "-lastfilt %n",
                     &name, &want[0], &want[1], &want[2], &want[3], &want[4], &want[5], &want[6], &want[7], &want[8],
                     &want[9], &want[10], &want[11], &want[12], &want[13], &want[14]) != TCL_OK)
    return TCL_ERROR;
  Feature *f = GetFeature(interp, name);
  if (!f) return TCL_ERROR;
  // Stages are reported in this fixed order, not in the order given at initialize. A word is
  // listed as soon as one of its bits is set.
  static const char *const kOrder[] = {"preemphasis", "hamming",  "hanning",    "rectangle", "triangle", "powerspec",
                                       "fbanklinear", "fbankmel", "fbankbark",  "logspec",   "rasta",    "invlogspec",
                                       "equalloud",   "invdft",   "invdct",     "autocorr",  "durbin",   "arcepstral",
                                       "ar2lsp",      "lsp2ar",   "gexp",       "logenergy"};
  Tcl_Obj *stages = Tcl_NewListObj(0, nullptr);
  for (const char *w : kOrder)
    if (f->flags & Feature_WordFlags(w)) Tcl_ListObjAppendElement(nullptr, stages, Tcl_NewStringObj(w, -1));
  Tcl_Obj *result = Tcl_NewListObj(1, &stages);
  // With no option named, all pairs are wanted, so the filter below works only when at least one
  // was.
  bool any = false;
  for (int w : want) any = any || w;
  static const char *const kShapes[] = {"default", "triangular", "trapesium"};
  const char *shape = f->filtershape >= 0 && f->filtershape <= 2 ? kShapes[f->filtershape] : "default";
  // The positions here, in kNames and in the format string above all have to agree, because
  // want[i], values[i] and kNames[i] are used as one record.
  Tcl_Obj *values[kOptions] = {
      Tcl_NewDoubleObj(f->framesize),        Tcl_NewDoubleObj(f->windowsize),
      Tcl_NewDoubleObj(f->samplerate),       Tcl_NewIntObj(f->order),
      Tcl_NewIntObj(f->output),              Tcl_NewIntObj(f->fbank.filters),
      Tcl_NewDoubleObj(f->exp),              Tcl_NewDoubleObj(f->rasta.mix),
      Tcl_NewDoubleObj(f->fbank.lfreq),      Tcl_NewDoubleObj(f->fbank.ufreq),
      Tcl_NewDoubleObj(f->fbank.emphasis),   Tcl_NewDoubleObj(f->preemphasis),
      Tcl_NewStringObj(shape, -1),           Tcl_NewIntObj(f->fbank.firstFilter),
      Tcl_NewIntObj(f->fbank.lastFilter)};
  static const char *const kNames[kOptions] = {"-framesize", "-windowsize", "-samplerate", "-order",     "-output",
                                               "-filters",   "-exp",        "-rasta",      "-lfreq",     "-ufreq",
                                               "-emphasis",  "-preemphasis", "-filtershape", "-firstgood", "-lastfilt"};
  for (int i = 0; i < kOptions; ++i) {
    if (any && !want[i]) {
      // A value that enters no list still has a reference count of zero, and this call is what
      // frees it.
      Tcl_DecrRefCount(values[i]);
      continue;
    }
    Tcl_Obj *pair[2] = {Tcl_NewStringObj(kNames[i], -1), values[i]};
    Tcl_ListObjAppendElement(nullptr, result, Tcl_NewListObj(2, pair));
  }
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

// "feature <pipeline> <input> ?output?": frames of a wave, or rows of a matrix.
int RunCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *input, *output = nullptr;
  int cont = 0, brk = 0, ret = 0;
  // Parsing starts at word 1, not 2, since no subcommand word stands before the pipeline's name.
  if (Cmds_ParseArgs(interp, 1, objc, objv, "featureob %s inputob %s outputvar ?s -continue %n -break %n -return %n",
                     &name, &input, &output, &cont, &brk, &ret) != TCL_OK)
    return TCL_ERROR;
  Feature *f = GetFeature(interp, name);
  if (!f) return TCL_ERROR;
  ObjEntry *e = Obj_Find(interp, input);
  // A failed lookup is not an error yet, as the input may be a matrix, so any message it left is
  // cleared.
  Tcl_ResetResult(interp);
  MxpArg *out = Mxp_ArgNew();
  int rc = TCL_ERROR;
  if (e && strcmp(e->type->name, "wave") == 0) {
    Wave *w = (Wave *)e->data;
    int64_t frames = Feature_FramesFor(f, w->n);
    if (frames < 1) {
      // Too short an input still goes through the pipeline, with no room for output, so that its
      // samples count towards the next call.
      Feature_RunWave(f, w->samples, w->n, nullptr, 0);
      Mxp_ArgFree(out);
      Tcl_ResetResult(interp);
      // If several options are given, -return wins over -continue, and that over -break. Without
      // any of them the call is an error with an empty result.
      return ret ? TCL_RETURN : cont ? TCL_CONTINUE : brk ? TCL_BREAK : TCL_ERROR;
    }
    // Dividing the limit avoids overflow in the product: with 13 columns at most 165191049 frames
    // pass. The check comes before the run, so a refused call has not moved the stream on.
    if (frames > INT32_MAX / (f->outDim > 0 ? f->outDim : 1)) {
      Mxp_ArgFree(out);
      return Error(interp, "invalid matrix size");
    }
    if (Mxp_Output(interp, output, (int)frames, f->outDim, out) == 0) {
      // RunWave writes its frames one after another into a single block, while the output matrix
      // is reached through row pointers, so the rows are copied over afterwards.
      std::vector<float> rows((size_t)frames * f->outDim);
      Feature_RunWave(f, w->samples, w->n, rows.data(), frames);
      for (int64_t r = 0; r < frames; ++r) memcpy(out->re[r], rows.data() + r * f->outDim, sizeof(float) * f->outDim);
      rc = TCL_OK;
    }
    Mxp_ArgFree(out);
    return rc;
  }
  MxpArg *in = Mxp_ArgNew();
  if (Mxp_ExpectReal(interp, input, in) == 0) {
    if (in->cols != f->inDim) {
      Error(interp, std::string("Input feature array: ") + input + " is not compatible with feature object: " + name);
    } else if (Mxp_Output(interp, output, in->rows, f->outDim, out) == 0) {
      std::vector<float> row(f->outDim);
      // Results are collected apart and copied only after the last input row has been read, so an
      // output that shares storage with the input cannot spoil rows still to be processed.
      std::vector<std::vector<float>> rows(in->rows);
      for (int r = 0; r < in->rows; ++r) {
        rows[r].resize(f->outDim);
        Feature_RunRow(f, in->re[r], rows[r].data());
      }
      Mxp_Protect(out, in);
      for (int r = 0; r < in->rows; ++r) memcpy(out->re[r], rows[r].data(), sizeof(float) * f->outDim);
      rc = TCL_OK;
    }
  }
  Mxp_ArgFree(in);
  Mxp_ArgFree(out);
  return rc;
}

/* ---- hmfcc ---- */

void HmfccDestructor(ObjEntry *e) {
  Hmfcc_Free((Hmfcc *)e->data);
  e->data = nullptr;
}

// All four options have defaults, so a bare initialize works. As with pipelines, the new object is
// freed here if the table does not take it.
int HmfccInitializeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int window = 250000, period = 625, frame = 100000, channels = 24;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "-mfccWindow %i -mfccSmpPeriod %i -mfccFramePeriod %i -mfccChlNum %i",
                     &window, &period, &frame, &channels) != TCL_OK)
    return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  Hmfcc *h = Hmfcc_New(r, window, period, frame, channels);
  if (!h) return Error(interp, GS_GetResult(r));
  Tcl_ResetResult(interp);
  if (Obj_Create(interp, "feature/mfcc", h) != TCL_OK) {
    Hmfcc_Free(h);
    return TCL_ERROR;
  }
  return TCL_OK;
}

// Unlike feature, this command takes only waves and treats input shorter than one window as an
// error with a message, without options for loop control.
int HmfccRunCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *wave;
  if (Cmds_ParseArgs(interp, 1, objc, objv, "mfccob %s waveob %s", &name, &wave) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  Hmfcc *h = (Hmfcc *)Obj_GetData(interp, "feature/mfcc", name);
  if (!h) return TCL_ERROR;
  Wave *w = Wave_Get(interp, wave);
  if (!w) return TCL_ERROR;
  int64_t frames = Hmfcc_Frames(h, w->n);
  if (frames < 1)
    return Error(interp, std::string("wave \"") + wave + "\" is shorter than one window of " +
                             std::to_string(h->windowSamples) + " samples");
  const int width = Hmfcc_Width(h);
  if (frames > INT32_MAX / width) return Error(interp, "invalid matrix size");
  ArrayF *out;
  if (Mxp_NewArray(interp, (int)frames, width, &out)) return TCL_ERROR;
  // The array was sized as frames times width, which is the room the run fills directly, with no
  // copy in between.
  Hmfcc_Run(h, w->samples, w->n, out->data);
  return TCL_OK;
}

// The "*" entry serves calls whose first word is no listed subcommand; that word is then the
// object's name.
const Subproc_TableEntry kHmfccCommands[] = {
    {"initialize", HmfccInitializeCmd}, {"*", HmfccRunCmd}, {nullptr, nullptr},
};

const Subproc_TableEntry kFeatureCommands[] = {
    {"initialize", InitializeCmd}, {"reset", ResetCmd}, {"info", InfoCmd}, {"*", RunCmd}, {nullptr, nullptr},
};

// The order matters: the object layer comes first, then each type gets its destructor, and only
// then does the command that creates such objects exist. A failure at any step ends the load with
// TCL_ERROR.
int Init(Tcl_Interp *interp) {
  if (Tcl_PkgProvide(interp, "Feature", "1.0") != TCL_OK) return TCL_ERROR;
  if (Obj_Init(interp) != TCL_OK) return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  Cntr *type = nullptr;
  if (Cntr_FindDecl(r, &kFeatureDecl, &type)) return Error(interp, GS_GetResult(r));
  Cntr_SetDestructor(r, type, FeatureDestructor);
  Obj_AttachDestructor(interp, type, FeatureDestructor);
  if (!Subproc_Create(interp, "feature", nullptr, nullptr)) return TCL_ERROR;
  if (Subproc_AddTable(interp, "feature", kFeatureCommands) != TCL_OK) return TCL_ERROR;
  if (Cntr_FindDecl(r = Obj_Result(interp), &kHmfccDecl, &type)) return Error(interp, GS_GetResult(r));
  Cntr_SetDestructor(r, type, HmfccDestructor);
  Obj_AttachDestructor(interp, type, HmfccDestructor);
  if (!Subproc_Create(interp, "hmfcc", nullptr, nullptr)) return TCL_ERROR;
  if (Subproc_AddTable(interp, "hmfcc", kHmfccCommands) != TCL_OK) return TCL_ERROR;
  return Feature_InitStages(interp);
}

}  // namespace

// Tcl's load command looks these two functions up by name, which is why they have C linkage and
// stand outside the unnamed namespace. Interpreters created with -safe use the second and get the
// same commands.
extern "C" int Feature_Init(Tcl_Interp *interp) { return Init(interp); }
extern "C" int Feature_SafeInit(Tcl_Interp *interp) { return Init(interp); }
