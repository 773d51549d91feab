// Coart: the coarticulation engines as the Thing class Coart. An object
// feeds timed phones (and optionally a wave) to its engine and gets key
// tracks back as lists; track2wave renders tracks into wave objects.
#include "coartpkg.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmds.h"
#include "cntr.h"
#include "coart.h"
#include "obj.h"
#include "thing.h"
#include "wavepkg.h"
#include "xmalloc.h"

namespace {

/// What a Coart thing carries: exactly one of the two engines.
struct CoartRecord {
  CoartEngine *engine = nullptr;  // default engine
  CoartEngine *edge = nullptr;    // edge engine
  // InitMethod fills exactly one pointer before it attaches the record, so this yields the live
  // engine whichever kind was asked for. Code that must tell the two apart asks Coart_IsEdge or
  // looks at the edge field.
  CoartEngine *Engine() const { return engine ? engine : edge; }
};

// Always returns TCL_ERROR, so a caller can set the message and leave in one statement. The text
// is copied into a new Tcl object, so msg may be a temporary or belong to something freed right
// afterwards.
int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  return TCL_ERROR;
}

// Handed to thingSetData as the destructor of the attached record. InitMethod also calls it
// directly when attaching fails, so the engine and its record go the same way in both cases.
void FreeRecord(ClientData data) {
  CoartRecord *rec = (CoartRecord *)data;
  Coart_Free(rec->Engine());
  delete rec;
}

// Finds the record by the thing's name, which each method receives in objv[2]. When nothing is
// attached it leaves the error message in the interpreter and returns null, so callers just return
// TCL_ERROR.
CoartRecord *Record(Tcl_Interp *interp, Tcl_Obj *thing) {
  CoartRecord *rec = (CoartRecord *)thingStubsPtr->thingGetData(interp, Tcl_GetString(thing));
  if (!rec) Error(interp, std::string("\"") + Tcl_GetString(thing) + "\" has not been initialized");
  return rec;
}

/// The options both init and configure take, in the order they report them.
struct Options {
  // Set by configure only, one slot per option in the order of kOptionNames. A slot says the
  // option was mentioned, with or without a value; the separate Given fields say that a value came
  // with it.
  int named[11] = {};
  // Kept as words because the parser reads them as strings; Apply turns them into booleans, so
  // Tcl's spellings such as off, no or 1 are accepted.
  const char *normalize = nullptr, *limit = nullptr, *checkdeform = nullptr;
  int normalizeGiven = 0, limitGiven = 0, checkdeformGiven = 0;
  float framerate = 0, stpow = 0, global = 0, prune = 0, minexcitation = 0, deformlimit = 0, latency = 0;
  int framerateGiven = 0, stpowGiven = 0, globalGiven = 0, pruneGiven = 0, minexcitationGiven = 0,
      deformlimitGiven = 0;
  int sharpeniterations = 0, sharpeniterationsGiven = 0;
};

// The index ties three places together: this table, the switch in Report and the n[] slots in
// ConfigureMethod's parse call. A new or moved option must change in all of them, along with the
// array sizes and loop bounds of 11.
const char *const kOptionNames[11] = {"-normalize", "-limit",         "-checkdeform", "-framerate",
                                      "-stpow",     "-global",        "-prune",       "-minexcitation",
                                      "-deformlimit", "-sharpeniterations", "-latency"};

// Applies the options given to a copy of the settings; the engine's own
// settings change only when every value is good.
int Apply(Tcl_Interp *interp, const Options &o, CoartSettings *settings) {
  // Every change goes to this copy, and the assignment at the end is the only write to the engine.
  // So "-framerate 50 -limit maybe" fails and leaves the old frame rate in place.
  CoartSettings s = *settings;
  struct Flag {
    int given;
    const char *word;
    bool *into;
  } flags[] = {{o.normalizeGiven, o.normalize, &s.normalize},
               {o.limitGiven, o.limit, &s.limit},
               {o.checkdeformGiven, o.checkdeform, &s.checkdeform}};
  // Booleans are converted before the numbers are looked at, so when several values are bad, a bad
  // boolean is the one reported. Tcl_GetBoolean leaves its own message in the interpreter.
  for (const Flag &f : flags) {
    if (!f.given) continue;
    int b;
    if (Tcl_GetBoolean(interp, f.word, &b) != TCL_OK) return TCL_ERROR;
    *f.into = b != 0;
  }
  if (o.framerateGiven) {
    // Keys are whole milliseconds; a rate of 0 or below would never end a frame loop.
    if (!(o.framerate > 0 && o.framerate <= 1000)) {
      char buf[64];
      snprintf(buf, sizeof buf, "%g", (double)o.framerate);
      return Error(interp, std::string("bad -framerate \"") + buf + "\": must be above 0 and at most 1000");
    }
    // The period in seconds and the rate must change together: the rate is what Report prints, the
    // period is its inverse. A rate of 200 gives a period of 0.005.
    s.period = (float)(1.0 / (double)o.framerate);
    s.framerate = o.framerate;
  }
  if (o.stpowGiven) s.stpow = o.stpow;
  if (o.globalGiven) s.global = o.global;
  if (o.pruneGiven) s.prune = o.prune;
  if (o.minexcitationGiven) s.minexcitation = o.minexcitation;
  if (o.deformlimitGiven) s.deformlimit = o.deformlimit;
  if (o.sharpeniterationsGiven) s.sharpeniterations = o.sharpeniterations;
  std::string err;
  // Checked after all options are in, because some limits depend on several settings at once:
  // -stpow, -minexcitation and -global together decide how far a target reaches. Values that are
  // fine one by one can still be refused here.
  if (!Coart_CheckSettings(s, &err)) return Error(interp, err);
  *settings = s;
  return TCL_OK;
}

// Builds the flat name and value list in table order, not in the order the caller wrote the
// options. With all set, the named slots are ignored.
Tcl_Obj *Report(const CoartEngine *e, const CoartSettings &s, const Options &o, bool all) {
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  // Large enough for any float in %f form: the biggest has 39 digits before the point, so with
  // sign, point, six decimals and the terminator it needs 48 bytes.
  char buf[64];
  for (int i = 0; i < 11; i++) {
    if (!all && !o.named[i]) continue;
    // The default engine leaves -latency out even when it is named, so its full report has 20 list
    // elements where the edge engine's has 22.
    if (i == 10 && !Coart_IsEdge(e)) continue;
    switch (i) {
      case 0: snprintf(buf, sizeof buf, "%s", s.normalize ? "yes" : "no"); break;
      case 1: snprintf(buf, sizeof buf, "%s", s.limit ? "yes" : "no"); break;
      case 2: snprintf(buf, sizeof buf, "%s", s.checkdeform ? "yes" : "no"); break;
      case 3: snprintf(buf, sizeof buf, "%f", (double)s.framerate); break;
      case 4: snprintf(buf, sizeof buf, "%f", (double)s.stpow); break;
      case 5: snprintf(buf, sizeof buf, "%f", (double)s.global); break;
      case 6: snprintf(buf, sizeof buf, "%f", (double)s.prune); break;
      case 7: snprintf(buf, sizeof buf, "%f", (double)s.minexcitation); break;
      case 8: snprintf(buf, sizeof buf, "%f", (double)s.deformlimit); break;
      case 9: snprintf(buf, sizeof buf, "%i", s.sharpeniterations); break;
      case 10: snprintf(buf, sizeof buf, "%f", (double)o.latency); break;
    }
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(kOptionNames[i], -1));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(buf, -1));
  }
  return list;
}

/*
 * init --
 *	Makes the thing's engine from the options.
 * Results:
 *	Empty, or an error with nothing attached.
 * Side effects:
 *	Attaches the engine to the thing.
 */
int InitMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Options o;
  int edge = 0;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2,
                     "-edge %n -normalize !s -limit !s -checkdeform !s -framerate !f -stpow !f -global !f -prune !f "
                     "-minexcitation !f -deformlimit !f -sharpeniterations !i",
                     &edge, &o.normalize, &o.normalizeGiven, &o.limit, &o.limitGiven, &o.checkdeform,
                     &o.checkdeformGiven, &o.framerate, &o.framerateGiven, &o.stpow, &o.stpowGiven, &o.global,
                     &o.globalGiven, &o.prune, &o.pruneGiven, &o.minexcitation, &o.minexcitationGiven,
                     &o.deformlimit, &o.deformlimitGiven, &o.sharpeniterations, &o.sharpeniterationsGiven) != TCL_OK)
    return TCL_ERROR;
  const char *thing = Tcl_GetString(objv[2]);
  // Refused before an engine is made, so a second init neither replaces the attached record nor
  // leaves anything to clean up.
  if (thingStubsPtr->thingGetData(interp, thing)) return Error(interp, std::string(thing) + " cannot be reinitialized");
  CoartEngine *e = edge ? Coart_NewEdge() : Coart_NewDefault();
  // The settings go in before Coart_InitEngine, so the engine is initialised with the values the
  // caller chose. Until the record exists the engine belongs to this method, which therefore frees
  // it when an option is bad.
  if (Apply(interp, o, Coart_Settings(e)) != TCL_OK) {
    Coart_Free(e);
    return TCL_ERROR;
  }
  Coart_InitEngine(e);
  CoartRecord *rec = new CoartRecord;
  (edge ? rec->edge : rec->engine) = e;
  // From here the thing owns the record and drops it through FreeRecord. If attaching fails, the
  // record is still this method's to free, engine included.
  if (thingStubsPtr->thingSetData(interp, thing, rec, FreeRecord) != TCL_OK) {
    FreeRecord(rec);
    return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/*
 * configure --
 *	Sets the options given with a value, reports the options named (all
 *	when none is).
 * Results:
 *	A flat list of option names and values.
 * Side effects:
 *	Settings change only when every value given is good.
 */
int ConfigureMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  CoartRecord *rec = Record(interp, objv[2]);
  if (!rec) return TCL_ERROR;
  Options o;
  int *n = o.named;
  // In this format %n marks that the flag was seen and the value after it is optional, so "-prune"
  // alone asks and "-prune 3" sets. Flags can be mixed: "-framerate 50 -prune" sets one and
  // reports both.
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2,
                     "-normalize %n !s -limit %n !s -checkdeform %n !s -framerate %n !f -stpow %n !f -global %n !f "
                     "-prune %n !f -minexcitation %n !f -deformlimit %n !f -sharpeniterations %n !i -latency %n ?f",
                     &n[0], &o.normalize, &o.normalizeGiven, &n[1], &o.limit, &o.limitGiven, &n[2], &o.checkdeform,
                     &o.checkdeformGiven, &n[3], &o.framerate, &o.framerateGiven, &n[4], &o.stpow, &o.stpowGiven,
                     &n[5], &o.global, &o.globalGiven, &n[6], &o.prune, &o.pruneGiven, &n[7], &o.minexcitation,
                     &o.minexcitationGiven, &n[8], &o.deformlimit, &o.deformlimitGiven, &n[9], &o.sharpeniterations,
                     &o.sharpeniterationsGiven, &n[10], &o.latency) != TCL_OK)
    return TCL_ERROR;
  CoartEngine *e = rec->Engine();
  CoartSettings *s = Coart_Settings(e);
  if (Apply(interp, o, s) != TCL_OK) return TCL_ERROR;
  bool any = false;
  // With no option named, any stays false and Report lists everything. The report reads the
  // settings after Apply, so a value just set is shown as stored.
  for (int i = 0; i < 11; i++) any = any || n[i];
  Tcl_SetObjResult(interp, Report(e, *s, o, !any));
  return TCL_OK;
}

// Returns a list with alternating channel names and key lists, each key being a {time value} pair
// with an integer time. The same shape is what track2wave takes as its tracks argument.
Tcl_Obj *TracksList(const CoartTracks &tracks) {
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  for (const CoartTrack &t : tracks) {
    // Channel 1 is skipped here and in EdgeList, so both engines show scripts the same two
    // channels.
    if (t.channel == 1) continue;  // the rest shape is not handed to scripts
    Tcl_Obj *keys = Tcl_NewListObj(0, nullptr);
    for (const CoartKey &k : t.keys) {
      Tcl_Obj *pair[2] = {Tcl_NewIntObj(k.time), Tcl_NewDoubleObj((double)k.value)};
      Tcl_ListObjAppendElement(nullptr, keys, Tcl_NewListObj(2, pair));
    }
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(Coart_ChannelName(t.channel), -1));
    Tcl_ListObjAppendElement(nullptr, list, keys);
  }
  return list;
}

// The edge engine's frames: the first, the last, and each one whose next
// frame moves more than prune away from the value listed last.
Tcl_Obj *EdgeList(const CoartEngine *e) {
  const std::vector<float> *frames = Coart_EdgeFrames(e);
  // Coart_Settings takes a non-const engine; the cast is only for reading prune, nothing is
  // written through it.
  double prune = (double)Coart_Settings(const_cast<CoartEngine *>(e))->prune;
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  char buf[64];
  for (int c = 0; c < 3; c++) {
    if (c == 1) continue;
    const std::vector<float> &f = frames[c];
    Tcl_Obj *values = Tcl_NewListObj(0, nullptr);
    auto add = [&](float v) {
      snprintf(buf, sizeof buf, "%f", (double)v);
      Tcl_ListObjAppendElement(nullptr, values, Tcl_NewStringObj(buf, -1));
    };
    if (!f.empty()) {
      add(f[0]);
      double last = f[0];
      // Looks one frame ahead, so the value listed is the one just before the jump, which keeps
      // the corner. With prune 2, frames 0 1 2 5 5 give 0 2 5 5: at the third frame the next is 5
      // away from 0, so 2 is listed and becomes the new reference.
      for (size_t i = 1; i + 1 < f.size(); i++) {
        if (std::fabs((double)f[i + 1] - last) > prune) {
          add(f[i]);
          last = f[i];
        }
      }
      // The last frame is added apart from the loop, which stops one short of it. A single frame
      // is listed once, and an empty channel gives an empty list.
      if (f.size() > 1) add(f.back());
    }
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(Coart_ChannelName(c), -1));
    Tcl_ListObjAppendElement(nullptr, list, values);
  }
  return list;
}

/*
 * pipe --
 *	Adds phones with their durations, optionally flushes.
 * Results:
 *	Default engine: {tracks phones ?wave?}; edge engine: the frame lists
 *	(and the wave's name after them).
 * Side effects:
 *	A given wave's samples become the audio released in step (default engine).
 */
int PipeMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  CoartRecord *rec = Record(interp, objv[2]);
  if (!rec) return TCL_ERROR;
  const char *phones = nullptr, *durations = nullptr, *waveName = nullptr;
  int flush = 0;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "phones %s durations %s wave ?s -flush %n", &phones, &durations,
                     &waveName, &flush) != TCL_OK)
    return TCL_ERROR;
  Tcl_Obj *phoneList = objv[4], *durationList = objv[5];
  // The words as parsed: find them again by position, flags may come first.
  for (int i = 4; i < objc; i++) {
    // Compares addresses, not text: Tcl_GetString returns the object's own string, so a match
    // means this very word. For "pipe -flush {a} {0.1}" the lists are then found at 5 and 6
    // instead of 4 and 5.
    if (Tcl_GetString(objv[i]) == phones) phoneList = objv[i];
    if (Tcl_GetString(objv[i]) == durations) durationList = objv[i];
  }
  int np, nd;
  Tcl_Obj **pv, **dv;
  if (Tcl_ListObjGetElements(interp, phoneList, &np, &pv) != TCL_OK) return TCL_ERROR;
  if (Tcl_ListObjGetElements(interp, durationList, &nd, &dv) != TCL_OK) return TCL_ERROR;
  if (np != nd) return Error(interp, "phone and duration lists not of equal length");
  std::vector<std::string> names(np);
  std::vector<float> secs(np);
  // Each duration is narrowed to float, so 1e300 arrives at the engine as infinity and is refused
  // there. Nothing has been given to the engine yet, so a bad number here leaves it as it was.
  for (int i = 0; i < np; i++) {
    double d;
    if (Tcl_GetDoubleFromObj(interp, dv[i], &d) != TCL_OK) return TCL_ERROR;
    names[i] = Tcl_GetString(pv[i]);
    secs[i] = (float)d;
  }
  Wave *w = nullptr;
  if (waveName) {
    w = Wave_Get(interp, waveName);
    if (!w) return TCL_ERROR;
    double rate;
    if (!Wave_Rate(interp, w, &rate)) return TCL_ERROR;
    // Samples are released in step with the phones, so the wave has to run at the engine's own
    // rate. This is checked for the edge engine too, although that one does not touch the samples.
    if (rate != COART_RATE) return Error(interp, "sample rate mismatch");
  }
  CoartEngine *e = rec->Engine();
  GS_Result *r = GS_NewResult();
  if (Coart_IsEdge(e)) {
    // Written before the engine sees the phones, so they also appear when the engine then refuses
    // them. Without a standard error channel the loop does not run.
    Tcl_Channel err = Tcl_GetStdChannel(TCL_STDERR);
    for (int i = 0; i < np && err; i++) {
      char buf[64];
      snprintf(buf, sizeof buf, " %f\n", (double)secs[i]);
      Tcl_WriteChars(err, names[i].c_str(), -1);
      Tcl_WriteChars(err, buf, -1);
    }
  }
  CoartTracks tracks;
  CoartAudio audio;
  // Only the default engine takes audio. With the edge engine a wave is looked up and checked, and
  // its name is handed back, but its samples stay.
  bool passAudio = w && !Coart_IsEdge(e);
  if (passAudio) audio.samples.assign(w->samples, w->samples + w->n);
  int rc = Coart_Pipe(e, names, secs, flush != 0, &tracks, passAudio ? &audio : nullptr, r);
  // The message is copied into the interpreter before the result object that holds it is freed.
  // The wave is untouched at this point, since its samples are replaced only after success.
  if (rc != 0) {
    Error(interp, GS_GetResult(r));
    GS_FreeResult(r);
    return TCL_ERROR;
  }
  GS_FreeResult(r);
  if (Coart_IsEdge(e)) {
    Tcl_Obj *list = EdgeList(e);
    if (w) {
      Tcl_Obj *pair[2] = {list, Tcl_NewStringObj(waveName, -1)};
      list = Tcl_NewListObj(2, pair);
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
  }
  if (passAudio) {
    // After the call, samples holds what the engine released, which may be fewer or more than went
    // in. At least one sample is allocated, so the wave keeps a real buffer even when its count is
    // 0.
    size_t n = audio.samples.size();
    int16_t *s = (int16_t *)XMALLOC((n > 0 ? n : 1) * sizeof(int16_t));
    if (n) memcpy(s, audio.samples.data(), n * sizeof(int16_t));
    XFREE(w->samples);
    w->samples = s;
    w->n = (int32_t)n;
  }
  // The third element is null when there is no wave, and the count of 2 keeps Tcl from reading it.
  Tcl_Obj *result[3] = {TracksList(tracks), phoneList, w ? Tcl_NewStringObj(waveName, -1) : nullptr};
  Tcl_SetObjResult(interp, Tcl_NewListObj(w ? 3 : 2, result));
  return TCL_OK;
}

/*
 * flush --
 *	Makes every remaining target final.
 * Results:
 *	Default engine: {tracks {}}; edge engine: empty.
 */
int FlushMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  CoartRecord *rec = Record(interp, objv[2]);
  if (!rec) return TCL_ERROR;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "") != TCL_OK) return TCL_ERROR;
  // The edge engine has nothing to hand over here. Past this test rec->engine is set, since a
  // record holds one engine or the other.
  if (rec->edge) {
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  CoartTracks tracks;
  Coart_Flush(rec->engine, &tracks, nullptr);
  Tcl_Obj *result[2] = {TracksList(tracks), Tcl_NewObj()};
  Tcl_SetObjResult(interp, Tcl_NewListObj(2, result));
  return TCL_OK;
}

/*
 * reset --
 *	Back to time 0 without targets; settings stay.
 */
int ResetMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  CoartRecord *rec = Record(interp, objv[2]);
  if (!rec) return TCL_ERROR;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "") != TCL_OK) return TCL_ERROR;
  Coart_Reset(rec->Engine());
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// The samples one wave may hold: 31-bit counts within the object size cap.
int64_t MaxSamples() {
  return std::min<int64_t>(INT32_MAX, (int64_t)(Cntr_MaxObjectSize() / sizeof(int16_t)));
}

// Rounds to the nearest integer with halves going up, so 2.5 gives 3 and -2.5 gives -2. The limits
// are applied while the value is still a double, because converting one that is out of range to
// int16_t is undefined.
int16_t Clamp16(double v) {
  v = std::floor(v + 0.5);
  return (int16_t)std::max(-32768.0, std::min(32767.0, v));
}

/*
 * track2wave --
 *	Renders key tracks into one wave per channel, named by wavevar(channel).
 * Results:
 *	Empty, or an error; waves written before it stay as they are.
 * Side effects:
 *	Makes or extends waves; sets wavevar elements.
 */
int Track2waveMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  CoartRecord *rec = Record(interp, objv[2]);
  if (!rec) return TCL_ERROR;
  int rate = 8000, offset = 0;
  const char *tracks = nullptr, *var = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "-samplerate %i timeoffset %i tracks %s wavevar %s", &rate, &offset,
                     &tracks, &var) != TCL_OK)
    return TCL_ERROR;
  if (rate <= 0) return Error(interp, "bad -samplerate \"" + std::to_string(rate) + "\": must be above 0");
  // The parser gives only the text, so a fresh object is made and held while its elements are in
  // use. Every failure below therefore breaks out of the loops rather than returning, so that the
  // reference is dropped at the end.
  Tcl_Obj *trackList = Tcl_NewStringObj(tracks, -1);
  Tcl_IncrRefCount(trackList);
  int n;
  Tcl_Obj **tv;
  int rc = Tcl_ListObjGetElements(interp, trackList, &n, &tv);
  // Takes channel and key list two at a time; a channel name left over at the end without keys is
  // ignored. The condition on rc also ends this loop after a break in the key loop.
  for (int i = 0; rc == TCL_OK && i + 1 < n; i += 2) {
    const char *channel = Tcl_GetString(tv[i]);
    if (Coart_ChannelIndex(channel) < 0) {
      rc = Error(interp, std::string("Unknown viseme: \"") + channel + "\"");
      break;
    }
    int nk;
    Tcl_Obj **kv;
    if ((rc = Tcl_ListObjGetElements(interp, tv[i + 1], &nk, &kv)) != TCL_OK) break;
    const char *name = Tcl_GetVar2(interp, var, channel, 0);
    Wave *w = nullptr;
    if (!name) {
      float params[2] = {(float)rate, 0};
      if ((rc = Wave_New(interp, 0, 2, params, nullptr, &w)) != TCL_OK) break;
      // Wave_New leaves the new wave's name as the interpreter's result, so it must be stored
      // before any other call replaces that result.
      if (!Tcl_SetVar2(interp, var, channel, Tcl_GetStringResult(interp), TCL_LEAVE_ERR_MSG)) {
        rc = TCL_ERROR;
        break;
      }
    } else if (!(w = Wave_Get(interp, name))) {
      rc = TCL_ERROR;
      break;
    }
    // The first ramp starts at the wave's last sample, so a later call continues where the
    // previous one ended. After 801 samples ending in 50, a key at index 1600 with value 0 ramps
    // down from index 800. An empty wave starts from value 0 at index 0.
    int64_t prev = w->n > 0 ? w->n - 1 : 0;
    double prevValue = w->n > 0 ? w->samples[w->n - 1] : 0;
    for (int k = 0; k < nk; k++) {
      int len;
      Tcl_Obj **pair;
      if (Tcl_ListObjGetElements(nullptr, kv[k], &len, &pair) != TCL_OK || len != 2) {
        rc = Error(interp, std::string("Expected a time value pair, not: \"") + Tcl_GetString(kv[k]) + "\"");
        break;
      }
      int time;
      double value;
      if ((rc = Tcl_GetIntFromObj(interp, pair[0], &time)) != TCL_OK) break;
      if ((rc = Tcl_GetDoubleFromObj(interp, pair[1], &value)) != TCL_OK) break;
      // Milliseconds to a sample index: at rate 8000, time 100 with offset 0 gives 800. The sum is
      // done in double because two large ints would overflow. Negative times give negative
      // indexes.
      int64_t at = (int64_t)std::floor(((double)offset + (double)time) * (double)rate * 0.001);
      if (at >= MaxSamples()) {
        rc = Error(interp, std::string("key \"") + Tcl_GetString(kv[k]) + "\" lies beyond the longest wave");
        break;
      }
      // The wave grows to include the key itself, hence at + 1. The new part is zeroed first,
      // since realloc leaves it undefined and the ramp below does not write the sample it starts
      // from.
      if (at >= w->n) {
        int16_t *s = (int16_t *)XREALLOC(w->samples, (size_t)(at + 1) * sizeof(int16_t));
        memset(s + w->n, 0, (size_t)(at + 1 - w->n) * sizeof(int16_t));
        w->samples = s;
        w->n = (int32_t)(at + 1);
      }
      // A key earlier than the previous one writes nothing, yet still becomes the start of the
      // next ramp. For equal indexes the loop is empty, so there is no division by zero, and the
      // later value wins. If prev is negative, only the part of the ramp from index 0 on is
      // written.
      if (at >= 0 && at >= prev) {
        for (int64_t j = std::max<int64_t>(prev + 1, 0); j < at; j++)
          w->samples[j] = Clamp16(prevValue + (value - prevValue) * (double)(j - prev) / (double)(at - prev));
        w->samples[at] = Clamp16(value);
      }
      prev = at;
      prevValue = value;
    }
  }
  Tcl_DecrRefCount(trackList);
  if (rc != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// The order matters: thingStubsPtr is usable only once Thing is present and its stubs are set up,
// and the class must exist before methods are added to it. Coart is provided last, so a failed
// step does not leave the package marked as present.
int Init(Tcl_Interp *interp, bool safe) {
  if (Thing_Require(interp) != TCL_OK) return TCL_ERROR;
  if (!Thing_InitStubs(interp, "2.0", 0)) return TCL_ERROR;
  // Tcl_PkgPresent only looks and leaves a message when the package is absent, which is cleared
  // before Wave is set up. A safe interpreter gets Wave through its safe entry point.
  if (!Tcl_PkgPresent(interp, "Wave", nullptr, 0)) {
    Tcl_ResetResult(interp);
    if ((safe ? Wave_SafeInit(interp) : Wave_Init(interp)) != TCL_OK) return TCL_ERROR;
  }
  if (Obj_Init(interp) != TCL_OK) return TCL_ERROR;
  if (thingStubsPtr->thingCreate(interp, "Coart", 0, nullptr) != TCL_OK) return TCL_ERROR;
  if (thingStubsPtr->thingIsa(interp, "Coart", "Thing") != TCL_OK) return TCL_ERROR;
  static const struct {
    const char *name;
    Tcl_ObjCmdProc *proc;
  } kMethods[] = {{"init", InitMethod},   {"reset", ResetMethod},         {"pipe", PipeMethod},
                  {"flush", FlushMethod}, {"configure", ConfigureMethod}, {"track2wave", Track2waveMethod}};
  for (const auto &m : kMethods) thingStubsPtr->thingCreateObjMethod(interp, "Coart", m.name, m.proc, nullptr, nullptr);
  Tcl_ResetResult(interp);
  return Tcl_PkgProvide(interp, "Coart", "1.0");
}

}  // namespace

extern "C" int Coart_Init(Tcl_Interp *interp) { return Init(interp, false); }
extern "C" int Coart_SafeInit(Tcl_Interp *interp) { return Init(interp, true); }
