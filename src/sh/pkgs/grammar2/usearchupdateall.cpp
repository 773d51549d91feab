// usearch updateall: a wave through a front end, a 16-bit net and a runtime search in one call.
#include "usearchupdateall.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "cmds.h"
#include "mfccdd.h"
#include "nn.h"
#include "nncmd.h"
#include "obj.h"
#include "udrive.h"
#include "usearchf.h"
#include "usearchv.h"
#include "voiceactivation.h"
#include "wave.h"

namespace {

using nnpkg::Error;

bool IsType(const ObjEntry *e, const char *type) { return e && e->data && strcmp(Cntr_Name(e->type), type) == 0; }

// The names the drivers' results index.
const char *const kStates[] = {"before", "maybe speech", "speech", "maybe done", "done", "earlystop"};

// Extras by the 16-bit rule (search units); exactly the descriptor's count.
bool ReadExtras(Tcl_Interp *interp, const char *spec, const NnDescript2 *d, int16_t out[3]) {
  int n;
  const char **items;
  if (Tcl_SplitList(interp, spec, &n, &items) != TCL_OK) return false;
  bool ok = n == d->nextras;
  if (!ok) Error(interp, "Wrong number of extras for search");
  for (int k = 0; k < 3; ++k) out[k] = kUsNoPath;
  for (int k = 0; ok && k < n && k < 3; ++k) {
    double v;
    if (Tcl_GetDouble(interp, items[k], &v) != TCL_OK) {
      ok = false;
    } else if (!std::isfinite(v)) {
      ok = false;
      Error(interp, "Extras must be numbers");
    } else {
      double x = floor(static_cast<double>(logf(0.00001f)) * v * 0.32 + 0.5);
      out[k] = static_cast<int16_t>(std::clamp(x, -32768.0, 32767.0));
    }
  }
  Tcl_Free(reinterpret_cast<char *>(items));
  return ok;
}

}  // namespace

/*
 * usearch updateall --
 *	Feeds a wave, block by block as a stream arrives, through a voice-activation detector or an
 *	integer MFCC runtime, a 16-bit net and a runtime search.
 *	Results: "before", "speech", "done" or "earlystop" for the detector; "before" or, when a word
 *	was spotted, "maybe speech" for the MFCC front end.
 *	Side effects: the front end and the search advance; nothing changes when the call is refused.
 *	A search whose records run out of room ("Out of backtrace space") stops where it was.
 */
extern "C" int Usearch_UpdateAllCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *feName, *waveName, *netName, *searchName, *extrasSpec;
  float threshold = 0;
  int flush = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "vaob|imfccddob %s waveob %s netob %s searchob %s extrasspec %s -wordspotThreshold %f -flush %n",
                     &feName, &waveName, &netName, &searchName, &extrasSpec, &threshold, &flush) != TCL_OK)
    return TCL_ERROR;
  ObjEntry *se = Obj_Find(interp, searchName);
  Tcl_ResetResult(interp);
  if (IsType(se, "usearch/asearch")) return Error(interp, "Not yet implemented");
  UsearchF *fast = IsType(se, "usearch/searchfV3") ? static_cast<UsearchF *>(se->data) : nullptr;
  UsearchV *other = IsType(se, "usearch/searchV") || IsType(se, "usearch/csearchV") || IsType(se, "usearch/csearchfV3")
                        ? static_cast<UsearchV *>(se->data)
                        : nullptr;
  if (!fast && !other) return Error(interp, std::string("Expecting a usearch object, not \"") + searchName + "\"");
  const DriveEngine engine = fast ? Drive_FastEngine(fast) : Drive_OtherEngine(other);
  const NnDescript2 *names = fast ? fast->d : other->d;
  const int64_t frame = fast ? fast->t : other->t;

  ObjEntry *fe = Obj_Find(interp, feName);
  Tcl_ResetResult(interp);
  Va12 *va = nullptr;
  Imfccdd_Variable *mf = nullptr;
  if (IsType(fe, "voiceactivation12")) {
    va = static_cast<Va12 *>(fe->data);
    if (const char *why = Va12_Prepare(va)) return Error(interp, std::string("Malformed detector object: ") + why);
  } else if (!(mf = static_cast<Imfccdd_Variable *>(Obj_GetData(interp, "mfccdd/ivariable2", feName)))) {
    return TCL_ERROR;
  }
  Wave *w = static_cast<Wave *>(Obj_GetData(interp, "wave", waveName));
  if (!w) return TCL_ERROR;
  Inn *net = static_cast<Inn *>(Obj_GetData(interp, "nn/inn", netName));
  if (!net) return TCL_ERROR;
  const uint16_t *sizes = net->constant->sizes;
  const int width = va ? VA12_VECTOR : 3 * mf->constant->noutput;
  if (sizes[0] != width + 1) return Error(interp, "Incompatible net and input object\n");
  if (sizes[2] != names->firstCopy || sizes[2] + 3u > engine.inputLength)
    return Error(interp, "Incompatible net and search object\n");
  int16_t extras[3];
  if (!ReadExtras(interp, extrasSpec, names, extras)) return TCL_ERROR;
  const int64_t n = w->n > 0 ? w->n : 0;
  const int64_t last = va ? Drive_VoiceActivatedFrames(va, n) : frame + Drive_MfccFrames(mf, n, flush);
  if (last > USF_LAST_FRAME - 1) return Error(interp, "Input too large");

  const uint32_t t0 = drive::Ticks();
  int status;
  if (va)
    status = Drive_VoiceActivated(va, w->samples, n, net, extras, &engine, threshold, flush);
  else if (fast)
    status = Drive_MfccFast(mf, w->samples, n, net, extras, fast, threshold, flush);
  else
    status = Drive_Mfcc(mf, w->samples, n, net, extras, &engine, threshold, flush);
  engine.counters[DRIVE_TICKS_TOTAL] += drive::Ticks() - t0;
  if (status == DRIVE_FULL) return Error(interp, "Out of backtrace space");
  Tcl_SetObjResult(interp, Tcl_NewStringObj(kStates[status], -1));
  return TCL_OK;
}
