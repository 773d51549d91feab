// The Fsdet package: the fsdet ensemble over the endpoint detectors of src/c/fsdet.
#include <math.h>
#include <string.h>

#include <string>

#include "cmds.h"
#include "fsdet.h"
#include "fsdetpkg.h"
#include "mfccdd.h"
#include "nn.h"
#include "nncmd.h"
#include "obj.h"
#include "subprocl.h"
#include "svec.h"
#include "voiceactivation.h"
#include "xmalloc.h"

namespace {

using nnpkg::Error;

// Indexed by a detector's state byte, so the order is that of the state numbers. Eight entries
// keep an index masked with 7 inside the array.
const char *const kStateNames[] = {"before", "maybe_speech", "speech", "maybe_done",
                                   "done",   "maxrec",       "tooshort", "silence"};
// The same index as kStateNames, folded for callers of update: an undecided state still reports
// the side it came from (maybe_speech is "quiet", maybe_done is "speech"), maxrec counts as "done"
// and tooshort as "ignore".
const char *const kUpdateNames[] = {"quiet", "quiet", "speech", "speech", "done", "done", "ignore", "silence"};

// False for a missing entry or one without data, so a cast guarded by it gives a non-null record.
bool IsType(const ObjEntry *e, const char *type) { return e && e->data && strcmp(Cntr_Name(e->type), type) == 0; }

// Halves go up for negative values too: -2.5 gives -2, where the library's round gives -3.
double Round(double x) { return floor(x + 0.5); }

// A cleared record the container layer can free.
template <typename T>
T *New() {
  // No constructor runs, so T has to be plain data. Until Setup or Resize has run nothing hangs
  // off the record, and XFREE alone releases it.
  T *p = static_cast<T *>(XMALLOC(sizeof(T)));
  memset(p, 0, sizeof(T));
  return p;
}

// A time in frames, refused when its count would not fit 16 bits (or is no number).
bool Frames(double ms, double period, uint16_t *out) {
  // For example 5000 ms in frames of 13.722 ms is 364.4, stored as 364.
  const double f = Round(ms / period);
  // Written as a negated range because comparisons with NaN are false: 0/0 is refused along with
  // infinities and counts over 65535.
  if (!(f >= 0 && f <= 65535)) return false;
  *out = static_cast<uint16_t>(f);
  return true;
}

/// The times of a create or configure in milliseconds, -1 for not given.
struct Times {
  // These are create's defaults, and an option left out keeps its value here. thi ends up in the
  // field named hold: 40 ms is 4 frames of 10 ms.
  float lsilence = 5000, tsilence = 500, backoff = 200, maxrec = 10000, thi = 40, minduration = 100;
};

// Serves both detector types because their six time fields share names. It stops at the first time
// that does not fit, leaving earlier fields already written, so a caller has to drop the record on
// false.
template <typename D>
bool SetTimes(D *d, const Times &t, double period) {
  return Frames(t.lsilence, period, &d->lsilence) && Frames(t.tsilence, period, &d->tsilence) &&
         Frames(t.backoff, period, &d->backoff) && Frames(t.maxrec, period, &d->maxrec) &&
         Frames(t.thi, period, &d->hold) && Frames(t.minduration, period, &d->minduration);
}

// Only the net detector has the sign of each time checked and needs a thi above zero; for the
// energy detector just the order of maxrec and minduration is tested here.
bool TimesValid(const Times &t, bool net) {
  if (t.maxrec < t.minduration) return false;
  if (!net) return true;
  return t.lsilence >= 0 && t.tsilence >= 0 && t.maxrec >= 0 && t.minduration >= 0 && t.backoff >= 0 && t.thi > 0;
}

// Code 1 is for a net and front end that do not go together, 2 for a value out of range. The
// result is what the command returns.
int Fail(Tcl_Interp *interp, int code) {
  return Error(interp, code == 1 ? "error incompatible" : code == 2 ? "parameter error" : "error");
}

// Releases what the record owns and not the record itself, which is why the deleter in CreateCmd
// follows the same Fsdet3_Free with XFREE.
void Fsdet3Destructor(ObjEntry *e) {
  if (!e->data) return;
  Fsdet3_Free(static_cast<Fsdet3 *>(e->data));
}
void Efsdet1Destructor(ObjEntry *e) {
  if (!e->data) return;
  Efsdet1_Free(static_cast<Efsdet1 *>(e->data));
}

/*
 * fsdet create --
 *	Makes a net or energy detector for an integer MFCC constant or a voice-activation detector.
 *	Results: the new fsdet3 or efsdet1 object's name.
 */
int CreateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *feName, *netName = nullptr;
  Times t;
  // Each flag records that its option was present, which the value alone cannot show when it
  // equals the default.
  int eT = 0, sT = 0, eSil = 0, eSp = 0, energy = 0;
  float energyT = 0.5f, speechT = 0.25f, eSilenceT = 0.4f, eSpeechT = 0.0f, shortMs = 240, longMs = 1500;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "imfccddC|va|mfccl %s -net %s -lsilence %f -tsilence %f -backoff %f -maxrec %f -thi %f "
                     "-minduration %f -energyT %n %f -speechT %n %f -eSilenceT %n %f -eSpeechT %n %f -energy %n "
                     "-shortTermMs %f -longTermMs %f",
                     &feName, &netName, &t.lsilence, &t.tsilence, &t.backoff, &t.maxrec, &t.thi, &t.minduration, &eT,
                     &energyT, &sT, &speechT, &eSil, &eSilenceT, &eSp, &eSpeechT, &energy, &shortMs,
                     &longMs) != TCL_OK)
    return TCL_ERROR;
  // Naming either energy threshold selects the energy detector even without -energy. -shortTermMs
  // and -longTermMs do not, and have no effect on a net detector.
  const bool energyMode = energy || eSil || eSp;
  if (energyMode && (netName || eT || sT))
    return Error(interp,
                 "Incompatible arguments, specify either energy or imfccdd speech detector parameters, not both");
  // Borrowed from the named constant. It is looked up before the feature object, so a bad net name
  // is reported first.
  const InnC *given = nullptr;
  if (!energyMode && netName) {
    given = static_cast<const InnC *>(Obj_GetData(interp, "nn/innC", netName));
    if (!given) return TCL_ERROR;
    if (const char *why = InnC_Check(given)) return Error(interp, std::string("Malformed net object: ") + why);
  }
  // Two types are acceptable, so any message of the lookup is dropped and the type tests below
  // decide what is reported.
  ObjEntry *fe = Obj_Find(interp, feName);
  Tcl_ResetResult(interp);
  const Imfccdd_Constant *mf = IsType(fe, "mfccdd/iconstant5") ? static_cast<Imfccdd_Constant *>(fe->data) : nullptr;
  Va12 *va = IsType(fe, "voiceactivation12") ? static_cast<Va12 *>(fe->data) : nullptr;
  if (!mf && !va) return Error(interp, std::string("object \"") + feName + "\" is not a feature object");
  if (mf) {
    GS_Result *r = Obj_Result(interp);
    if (Imfccdd_CheckConstant(r, mf)) return Error(interp, GS_GetResult(r));
  }
  // Has to come before mode, frame length and rate are read from the detector below. A non-null
  // return is the reason for refusal.
  if (va)
    if (const char *why = Va12_Prepare(va)) return Error(interp, std::string("Malformed detector object: ") + why);

  if (!energyMode) {
    const InnC *net = given;
    double period;
    if (mf) {
      // The built-in net is picked by frame size and sample rate; null means there is none for
      // this pair.
      if (!net) net = Fsdet_BuiltinMfccNet(mf->framesize, mf->samplerate);
      // The net takes one input more than a feature row has values: noutput 13 gives rows of 39
      // and needs 40 inputs. With noutput 10 it would have to be 31.
      if (!net || net->sizes[0] != 3 * mf->noutput + 1) return Fail(interp, 1);
      period = mf->framesize;
    } else {
      // The input count of a net given with -net is not compared with the front end on this path;
      // UpdateCmd holds each matrix against it.
      if (!net) net = Fsdet_BuiltinVaNet(va->mode, va->frameMs);
      if (!net) return Fail(interp, 1);
      // whole milliseconds would date a 20.6-ms frame stream 3 % early
      period = va->frameSamples * 1000.0 / va->sampleRate;
    }
    // speechT is limited to -1..1, so its scaled form below stays within -4096..4096 and fits 16
    // bits. A period of zero or less would spoil the divisions in SetTimes.
    if (!TimesValid(t, true) || energyT < 0 || speechT < -1 || speechT > 1 || period <= 0) return Fail(interp, 2);
    if (net->sizes[2] < 2) return Fail(interp, 1);
    auto *d = New<Fsdet3>();
    d->framePeriod = static_cast<float>(period);
    if (!SetTimes(d, t, period)) {
      XFREE(d);
      return Fail(interp, 2);
    }
    // Fixed point with 4096 as one: the default 0.25 is stored as 1024.
    d->speechThreshold = static_cast<int16_t>(Round(speechT * 4096));
    // Stored in thousandths, 0.5 as 500, so the largest threshold is 65.535. Negative values were
    // refused above.
    double et = Round(energyT * 1000);
    if (et > 65535) {
      XFREE(d);
      return Fail(interp, 2);
    }
    d->energyThreshold = static_cast<uint16_t>(et);
    // Setup comes after the times are stored, since the buffers depend on backoff and hold: a
    // change to those is what makes ConfigureCmd resize. Reset then starts the detector at
    // "before".
    Fsdet3_Setup(d, net);
    Fsdet3_Reset(d, false);
    // The record passes to the object layer here. If no object can be made, the deleter frees both
    // the contents and the record, so d must not be touched afterwards.
    return Obj_CreateOrFree<Fsdet3>(interp, "fsdet3", d, [](Fsdet3 *p) {
      Fsdet3_Free(p);
      XFREE(p);
    });
  }

  // the energy detector
  double periodUs;
  if (mf) {
    if (!TimesValid(t, false) || eSilenceT < 0 || eSpeechT < -1 || shortMs == 0 || shortMs >= longMs)
      return Fail(interp, 2);
    // Whole microseconds, so that fractional frame sizes survive: 12.5 ms becomes 12500.
    periodUs = Round(1000.0 * mf->framesize);
  } else {
    // Stricter than the MFCC branch: eSilenceT must be above zero here, while zero is accepted
    // there. The negated form refuses NaN as well.
    if (!TimesValid(t, false) || !(eSilenceT > 0) || eSpeechT < -1 || shortMs == 0 || shortMs >= longMs)
      return Fail(interp, 2);
    // Cut down, not rounded: 256 samples at 18656 Hz last 13722.1 microseconds and are stored as
    // 13722.
    periodUs = floor(va->frameSamples * 1000000.0 / va->sampleRate);
  }
  // The period has to fit a 16-bit field, so a frame lasts at most 65.535 ms. Zero is refused
  // because the times are divided by it.
  if (!(periodUs > 0 && periodUs <= 65535)) return Fail(interp, 2);
  auto *d = New<Efsdet1>();
  d->framePeriod = static_cast<uint16_t>(periodUs);
  // Taken from the rounded period, not from the front end, so frame counts made here agree with
  // the times ConfigureCmd and StateCmd work out from the record.
  const double period = periodUs / 1000.0;
  uint16_t lw = 0, sw = 0;
  const double sil = Round(eSilenceT * 1000), sp = Round(eSpeechT * 1000);
  // The windows are counted in frames like the times: with 10-ms frames the defaults give 150 and
  // 24. Thresholds are in thousandths, so 0.4 is 400 and 32.767 is the most a signed 16-bit field
  // holds.
  if (!SetTimes(d, t, period) || !Frames(longMs, period, &lw) || !Frames(shortMs, period, &sw) || sil > 32767 ||
      sp > 32767) {
    XFREE(d);
    return Fail(interp, 2);
  }
  d->longWindow = lw;
  d->shortWindow = sw;
  d->silenceThreshold = static_cast<int16_t>(sil);
  d->speechThreshold = static_cast<int16_t>(sp);
  if (mf) {
    // UpdateCmd refuses feature matrices of any other width; noutput 13 gives 39 columns.
    d->rowLength = static_cast<uint16_t>(3 * mf->noutput);
    d->mode = 1;
  } else {
    // Modes 3 and 4 take rows of 36 values, the others rows of 24.
    const bool wide = va->mode == 3 || va->mode == 4;
    d->rowLength = wide ? 36 : 24;
    d->mode = wide ? 1 : 0;
  }
  // Row length, backoff and hold must be in the record before its buffers are sized. With no net
  // to attach, Resize stands where the net detector has Setup.
  Efsdet1_Resize(d);
  Efsdet1_Reset(d, false);
  return Obj_CreateOrFree<Efsdet1>(interp, "efsdet1", d, [](Efsdet1 *p) {
    Efsdet1_Free(p);
    XFREE(p);
  });
}

/// A detector of either kind.
struct Detector {
  Fsdet3 *net = nullptr;
  Efsdet1 *energy = nullptr;
};

bool GetDetector(Tcl_Interp *interp, const char *name, Detector *d) {
  ObjEntry *e = Obj_Find(interp, name);
  Tcl_ResetResult(interp);
  if (IsType(e, "fsdet3")) d->net = static_cast<Fsdet3 *>(e->data);
  else if (IsType(e, "efsdet1")) d->energy = static_cast<Efsdet1 *>(e->data);
  if (d->net || d->energy) return true;
  // Called for the error message it leaves: the name is known by now to be neither kind.
  Obj_Get(interp, "fsdet3", name);
  return false;
}

/*
 * fsdet reset --
 *	Back to "before"; with -keeptime the frame counter runs on and the leading silence is timed
 *	from now. Results: empty.
 */
int ResetCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  int keep = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "detector %s -keeptime %n", &name, &keep) != TCL_OK) return TCL_ERROR;
  Detector d;
  if (!GetDetector(interp, name, &d)) return TCL_ERROR;
  // keep is the -keeptime flag, 0 when the option is absent.
  if (d.net) Fsdet3_Reset(d.net, keep);
  else Efsdet1_Reset(d.energy, keep);
  return TCL_OK;
}

std::string Num(double v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

/*
 * fsdet configure --
 *	Sets the options given with a value and reports those named (all when none is).
 *	Results: an option-value list.
 */
int ConfigureCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  // named is set when the option appears, given only when a value follows it. In "-thi 50
  // -backoff" both are named but only -thi is given, so one is set and both are reported.
  struct Opt {
    int named = 0, given = 0;
    float value = 0;
  } o[10];
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "fsdetob %s -lsilence %n !f -tsilence %n !f -backoff %n !f -maxrec %n !f -thi %n !f "
                     "-minduration %n !f -energyThreshold %n !f -speechThreshold %n !f -eSilenceT %n !f "
                     "-eSpeechT %n !f",
                     &name, &o[0].named, &o[0].value, &o[0].given, &o[1].named, &o[1].value, &o[1].given,
                     &o[2].named, &o[2].value, &o[2].given, &o[3].named, &o[3].value, &o[3].given, &o[4].named,
                     &o[4].value, &o[4].given, &o[5].named, &o[5].value, &o[5].given, &o[6].named, &o[6].value,
                     &o[6].given, &o[7].named, &o[7].value, &o[7].given, &o[8].named, &o[8].value, &o[8].given,
                     &o[9].named, &o[9].value, &o[9].given) != TCL_OK)
    return TCL_ERROR;
  Detector d;
  if (!GetDetector(interp, name, &d)) return TCL_ERROR;
  const double period = d.net ? d.net->framePeriod : d.energy->framePeriod / 1000.0;
  // Pointers to the six time fields in the order of o[0] to o[5] and of flags below. The three
  // lists share one index and have to be changed together.
  uint16_t *times[6];
  if (d.net) {
    Fsdet3 *n = d.net;
    uint16_t *t[6] = {&n->lsilence, &n->tsilence, &n->backoff, &n->maxrec, &n->hold, &n->minduration};
    memcpy(times, t, sizeof t);
  } else {
    Efsdet1 *n = d.energy;
    uint16_t *t[6] = {&n->lsilence, &n->tsilence, &n->backoff, &n->maxrec, &n->hold, &n->minduration};
    memcpy(times, t, sizeof t);
  }
  // Every value is checked before any is stored.
  uint16_t newTimes[6];
  for (int k = 0; k < 6; ++k) {
    // Starting from the present value keeps the options that were not given.
    newTimes[k] = *times[k];
    // A net detector's back-off stays as created: a value given for it is passed over without an
    // error, and the reply shows the old one.
    if (o[k].given && !(k == 2 && d.net) && !Frames(o[k].value, period, &newTimes[k])) return Fail(interp, 2);
  }
  // Tested in frames, after rounding: 4 ms in 10-ms frames rounds to 0 and is refused.
  if (newTimes[4] == 0 && d.net) return Fail(interp, 2);
  double et = 0, st = 0, es = 0, ep = 0;
  // The assignment inside the test keeps the scaled value for the store below, and the negated
  // range refuses NaN. Thresholds belonging to the other kind of detector are ignored in these
  // four tests.
  if (o[6].given && d.net && !((et = Round(o[6].value * 1000)) >= 0 && et <= 65535)) return Fail(interp, 2);
  if (o[7].given && d.net && !((st = Round(o[7].value * 4096)) >= -32768 && st <= 32767)) return Fail(interp, 2);
  if (o[8].given && d.energy && !((es = Round(o[8].value * 1000)) >= -32768 && es <= 32767)) return Fail(interp, 2);
  if (o[9].given && d.energy && !((ep = Round(o[9].value * 1000)) >= -32768 && ep <= 32767)) return Fail(interp, 2);
  // Worked out before the store on the next line, which overwrites the old values it compares
  // with.
  const bool resize = newTimes[2] != *times[2] || newTimes[4] != *times[4];
  for (int k = 0; k < 6; ++k) *times[k] = newTimes[k];
  if (d.net) {
    if (o[6].given) d.net->energyThreshold = static_cast<uint16_t>(et);
    if (o[7].given) d.net->speechThreshold = static_cast<int16_t>(st);
    // Only after the new backoff and hold are in the record, as Resize is given nothing but the
    // record.
    if (resize) Fsdet3_Resize(d.net);
  } else {
    if (o[8].given) d.energy->silenceThreshold = static_cast<int16_t>(es);
    if (o[9].given) d.energy->speechThreshold = static_cast<int16_t>(ep);
    if (resize) Efsdet1_Resize(d.energy);
  }
  bool all = true;
  // With no option named the reply lists all that apply to this kind: six times and two
  // thresholds.
  for (const Opt &x : o) all = all && !x.named;
  static const char *const flags[] = {"-lsilence",   "-tsilence",        "-backoff",         "-maxrec",    "-thi",
                                      "-minduration", "-energyThreshold", "-speechThreshold", "-eSilenceT", "-eSpeechT"};
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  for (int k = 0; k < 10; ++k) {
    if (!all && !o[k].named) continue;
    double v;
    // Times are reported as stored, in whole frames: 500 ms in frames of 13.722 ms is 36 frames
    // and reads back as 493.992.
    if (k < 6) v = *times[k] * period;
    else if (k == 6 && d.net) v = d.net->energyThreshold / 1000.0;
    else if (k == 7 && d.net) v = d.net->speechThreshold / 4096.0;
    else if (k == 8 && d.energy) v = d.energy->silenceThreshold / 1000.0;
    else if (k == 9 && d.energy) v = d.energy->speechThreshold / 1000.0;
    else continue;
    Tcl_ListObjAppendElement(interp, out, Tcl_NewStringObj(flags[k], -1));
    Tcl_ListObjAppendElement(interp, out, Tcl_NewStringObj(Num(v).c_str(), -1));
  }
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

/*
 * fsdet state --
 *	Results: "-state" name "-time" t "-start" t "-stop" t, times in milliseconds.
 */
int StateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "fsdet %s", &name) != TCL_OK) return TCL_ERROR;
  Detector d;
  if (!GetDetector(interp, name, &d)) return TCL_ERROR;
  // Brings both kinds to milliseconds: the net detector's period is already that, the energy
  // detector's is in microseconds.
  const double period = d.net ? d.net->framePeriod : d.energy->framePeriod / 1000.0;
  const uint8_t state = d.net ? d.net->state : d.energy->state;
  const uint32_t counter = d.net ? d.net->frameCounter : d.energy->frameCounter;
  const uint32_t start = d.net ? d.net->speechStart : d.energy->speechStart;
  const uint32_t end = d.net ? d.net->end : d.energy->end;
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  auto add = [&](const char *k, Tcl_Obj *v) {
    Tcl_ListObjAppendElement(interp, out, Tcl_NewStringObj(k, -1));
    Tcl_ListObjAppendElement(interp, out, v);
  };
  add("-state", Tcl_NewStringObj(kStateNames[state & 7], -1));
  // Counter, start and end are all frame numbers on the same scale, so one factor turns them into
  // times: 800 frames of 13.722 ms are 10977.6 ms.
  add("-time", Tcl_NewDoubleObj(counter * period));
  add("-start", Tcl_NewDoubleObj(start * period));
  add("-stop", Tcl_NewDoubleObj(end * period));
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

// Returns null when the name gives no arrayS2D, and callers then return TCL_ERROR with the
// lookup's message. The matrix stays with its object.
ArrayS2D *Matrix(Tcl_Interp *interp, const char *name) {
  return static_cast<ArrayS2D *>(Obj_GetData(interp, "arrayS2D", name));
}

/*
 * fsdet update --
 *	Runs feature rows (net detector) or energies (energy detector) through the detector.
 *	Results: the state's name, then the name of a new arrayS2D of the frames passed on when
 *	there are any.
 *	Side effects: a failed update leaves the detector as it was.
 */
int UpdateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *in1, *in2 = nullptr;
  int noOutput = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "fsdet %s featsIn|energyIn %s featsIn ?s -nooutput %n", &name, &in1,
                     &in2, &noOutput) != TCL_OK)
    return TCL_ERROR;
  Detector d;
  if (!GetDetector(interp, name, &d)) return TCL_ERROR;
  // Each piece is a pointer to rows and a row count; np says how many were filled. They do not own
  // their rows, so these are copied below before the command returns.
  FsdetPiece pieces[3];
  int np = 0;
  ArrayS2D *feats = nullptr;
  uint8_t state;
  if (d.net) {
    if (in2) return Error(interp, std::string("Extra input argument: \"") + in2 + "\"");
    feats = Matrix(interp, in1);
    if (!feats) return TCL_ERROR;
    // The net has one input more than the row has columns: 39 columns for a net of 40.
    if (feats->dims[1] + 1 != d.net->netC->sizes[0]) return Error(interp, "Incompatible input");
    if (feats->dims[0] > 65536) return Error(interp, "Input too large");
    // This advances the detector, so the checks on the input stand before it. A null pieces asks
    // for no output.
    np = Fsdet3_Update(d.net, feats->data, feats->dims[0], noOutput ? nullptr : pieces);
    state = d.net->state;
  } else {
    ArrayS2D *e = Matrix(interp, in1);
    if (!e) return TCL_ERROR;
    // Energies are one row with a column per frame, while features have a row per frame; hence
    // dims[1] here is matched with dims[0] of the features.
    if (e->dims[0] != 1) return Error(interp, "Strange dimensionality of energy input");
    if (in2) {
      feats = Matrix(interp, in2);
      if (!feats) return TCL_ERROR;
      if (feats->dims[0] != e->dims[1]) return Error(interp, "Different size energy and feature vectors");
      if (feats->dims[1] != d.energy->rowLength) return Error(interp, "Incompatible input");
    }
    if (e->dims[1] > 65536) return Error(interp, "Input too large");
    // Without a feature matrix the state still advances, but there are no rows to pass on, so no
    // pieces are asked for.
    np = Efsdet1_Update(d.energy, e->data, feats ? feats->data : nullptr, e->dims[1],
                        noOutput || !feats ? nullptr : pieces);
    state = d.energy->state;
  }
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(interp, out, Tcl_NewStringObj(kUpdateNames[state & 7], -1));
  int64_t rows = 0;
  for (int k = 0; k < np; ++k) rows += pieces[k].count;
  // a matrix holds one row at least: with nothing passed on there is none
  if (!noOutput && feats && rows > 0) {
    const int cols = feats->dims[1];
    // Leaves the new object's name as the interpreter's result, which is read back after the copy.
    ArrayS2D *a = ArrayS2D_Make(interp, nullptr, rows, cols);
    if (!a) return TCL_ERROR;
    int64_t at = 0;
    for (int k = 0; k < np; ++k) {
      // The pieces are joined in order. at counts rows: after a piece of 20 rows of 39 values the
      // next one starts at value 780. The factor 2 is the size of a value in bytes.
      memcpy(a->data + at * cols, pieces[k].rows, size_t(pieces[k].count) * cols * 2);
      at += pieces[k].count;
    }
    // Has to happen before the list itself becomes the result and replaces the name.
    Tcl_ListObjAppendElement(interp, out, Tcl_GetObjResult(interp));
  }
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

/*
 * fsdet getnet --
 *	Results: the name of an nn/inn over a copy of the net detector's net.
 */
int GetNetCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "detector %s", &name) != TCL_OK) return TCL_ERROR;
  // Only a net detector is accepted; an energy detector has no net to give.
  Fsdet3 *d = static_cast<Fsdet3 *>(Obj_GetData(interp, "fsdet3", name));
  if (!d) return TCL_ERROR;
  // The runtime holds a copy, so it never frees the detector's own net.
  if (!Tcl_PkgRequire(interp, "Nn", "1.0", 0)) return TCL_ERROR;
  InnC *copy = Fsdet_CopyNet(d->netC);
  if (Obj_CreateOrFree(interp, "nn/innC", copy, InnC_Free) != TCL_OK) return TCL_ERROR;
  // Copied out because creating the runtime next replaces the result.
  const std::string constant = Tcl_GetStringResult(interp);
  if (Obj_CreateOrFree(interp, "nn/inn", Inn_New(copy), Inn_Free) != TCL_OK) {
    Obj_Delete(interp, constant.c_str());
    return TCL_ERROR;
  }
  const std::string runtime = Tcl_GetStringResult(interp);
  // The hold comes before the delete: the runtime points at the copy, which would otherwise go
  // with its only name. From here on the copy has no name of its own in the interpreter.
  Obj_Hold(copy);
  Obj_Delete(interp, constant.c_str());
  // Set last, so the command returns the runtime's name whatever the calls before it left as the
  // result.
  Tcl_SetObjResult(interp, Tcl_NewStringObj(runtime.c_str(), -1));
  return TCL_OK;
}

// The pair of nulls ends the table, so new subcommands go before it.
const Subproc_TableEntry kCommands[] = {
    {"create", CreateCmd}, {"reset", ResetCmd},   {"configure", ConfigureCmd},
    {"state", StateCmd},   {"update", UpdateCmd}, {"getnet", GetNetCmd},
    {nullptr, nullptr},
};

// Provides the package, makes the ensemble, then registers the types. Obj_Init comes before the
// destructors are attached.
int Init(Tcl_Interp *interp) {
  if (Tcl_PkgProvide(interp, "Fsdet", "1.0") != TCL_OK) return TCL_ERROR;
  if (!Subproc_Create(interp, "fsdet", nullptr, nullptr)) return TCL_ERROR;
  if (Subproc_AddTable(interp, "fsdet", kCommands) != TCL_OK) return TCL_ERROR;
  if (Obj_Init(interp) != TCL_OK) return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  Cntr *va = nullptr;
  if (Va12_TypeInit(r, &va)) return Error(interp, GS_GetResult(r));
  // The voice-activation type brings its own destructor; the two detector types below get theirs
  // from this file.
  Obj_AttachDestructor(interp, va, va->destructor);
  const struct {
    const Cntr_Decl *decl;
    Cntr_DestructorProc *destructor;
  } types[] = {{&kFsdet3Decl, Fsdet3Destructor}, {&kEfsdet1Decl, Efsdet1Destructor}};
  for (const auto &t : types) {
    Cntr *type = nullptr;
    if (Cntr_FindDecl(r, t.decl, &type)) return Error(interp, GS_GetResult(r));
    // The destructor is given both to the container type and to this interpreter's object layer.
    Cntr_SetDestructor(r, type, t.destructor);
    Obj_AttachDestructor(interp, type, t.destructor);
  }
  return TCL_OK;
}

}  // namespace

extern "C" int Fsdet_Init(Tcl_Interp *interp) { return Init(interp); }
// A safe interpreter gets the same commands as an ordinary one.
extern "C" int Fsdet_SafeInit(Tcl_Interp *interp) { return Init(interp); }
