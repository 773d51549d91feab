// The runtime search commands. A runtime search is made from a flat search constant and the
// output-names descriptor it was compiled for, and holds both. Settings are refused when their
// stored 16-bit form would not hold them; feeding that would take a search past its last frame is
// refused before the first frame, so a failed command leaves the search as it was.
#include "usearchrun.h"

#include <math.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmds.h"
#include "grgraph.h"
#include "mxparse.h"
#include "nn.h"
#include "nncmd.h"
#include "obj.h"
#include "svec.h"
#include "asearch.h"
#include "usearchf.h"
#include "usearchcmds.h"
#include "usearchpkg.h"
#include "usearchv.h"

namespace {

using nnpkg::Error;

bool IsType(const ObjEntry *e, const char *type) { return strcmp(Cntr_Name(e->type), type) == 0; }

using usearch::kConstants;
using usearch::kRuntimes;
using usearch::Search;

}  // namespace

// The object of one of the asked kinds; else "Expecting a usearch object, not ..." and false.
bool usearch::Resolve(Tcl_Interp *interp, const char *name, int kinds, Search *s) {
  ObjEntry *e = Obj_Find(interp, name);
  Tcl_ResetResult(interp);
  *s = Search();
  if (e) {
    s->e = e;
    if ((kinds & kRuntimes) && IsType(e, "usearch/searchfV3") && e->data) {
      s->rt = static_cast<UsearchF *>(e->data);
      s->flat = const_cast<UsSearchFC3 *>(s->rt->c);
      return true;
    }
    if ((kinds & kRuntimes) && IsType(e, "usearch/asearch") && e->data) {
      s->a = static_cast<Asearch *>(e->data);
      s->flat = const_cast<UsSearchFC3 *>(s->a->c);
      return true;
    }
    if ((kinds & kRuntimes) && e->data &&
        (IsType(e, "usearch/searchV") || IsType(e, "usearch/csearchV") || IsType(e, "usearch/csearchfV3"))) {
      s->v = static_cast<UsearchV *>(e->data);
      void *c = const_cast<void *>(s->v->c);
      if (s->v->kind == USV_CODED) s->coded = static_cast<UsSearchC *>(c);
      else if (s->v->kind == USV_CCODED) s->ccoded = static_cast<UsCSearchC *>(c);
      else s->cflat = static_cast<UsSearchCFC *>(c);
      return true;
    }
    if (kinds & kConstants) {
      if (IsType(e, "usearch/searchfC3")) s->flat = static_cast<UsSearchFC3 *>(e->data);
      if (IsType(e, "usearch/searchC")) s->coded = static_cast<UsSearchC *>(e->data);
      if (IsType(e, "usearch/csearchC")) s->ccoded = static_cast<UsCSearchC *>(e->data);
      if (IsType(e, "usearch/searchcfC")) s->cflat = static_cast<UsSearchCFC *>(e->data);
      if (s->flat || s->coded || s->ccoded || s->cflat) return true;
    }
  }
  *s = Search();
  return Error(interp, std::string("Expecting a usearch object, not \"") + name + "\""), false;
}

namespace {

using usearch::Resolve;

uint32_t Ticks();

/// A runtime search of any engine, and what the commands ask of it.
struct Rt {
  UsearchF *f = nullptr;
  UsearchV *v = nullptr;
  Asearch *a = nullptr;
  /// Net outputs and three extras (else the descriptor's whole unit vector).
  bool Fast() const { return f || a || v->kind == USV_CFLAT; }
  std::vector<int16_t> &Input() { return f ? f->input : a ? a->input : v->input; }
  uint8_t *Mask() { return f ? f->mask.data() : a ? a->mask.data() : v->mask.data(); }
  uint16_t T() const { return f ? f->t : a ? a->t : v->t; }
  uint32_t *Counters() { return f ? f->counters : a ? a->counters : v->counters; }
  const NnDescript2 *D() const { return f ? f->d : a ? a->d : v->d; }
  double Framesize() const { return f ? f->c->framesize : a ? a->c->framesize : v->framesize; }
  uint32_t States() const { return f ? f->c->nstates : a ? a->c->nstates : v->net.S; }
  bool Update() {
    if (f) return UsearchF_Update(f), true;
    if (a) return Asearch_Update(a), true;
    return UsearchV_Update(v);
  }
  void Reset(bool freeRuntime) {
    if (f) UsearchF_Reset(f, freeRuntime);
    else if (a) Asearch_Reset(a, freeRuntime);
    else UsearchV_Reset(v, freeRuntime);
  }
  size_t GetBest(UsfResult *r, int32_t *score, int32_t *conf, int mode) {
    return f ? UsearchF_GetBest(f, r, score, conf, mode) : UsearchV_GetBest(v, r, score, conf, mode);
  }
  int32_t GarbageSum(int32_t a0, int32_t b) const { return f ? UsearchF_GarbageSum(f, a0, b) : UsearchV_GarbageSum(v, a0, b); }
  // The N-best search spots no words.
  float Wordspot() { return f ? UsearchF_WordspotScore(f) : a ? 0.0f : UsearchV_WordspotScore(v); }
  int16_t Score(uint32_t j) const { return f ? f->score[j] : a ? a->score[j] : v->score[j]; }
};

bool GetRuntime(Tcl_Interp *interp, const char *name, Rt *rt) {
  Search s;
  if (!Resolve(interp, name, kRuntimes, &s)) return false;
  rt->f = s.rt;
  rt->v = s.v;
  rt->a = s.a;
  return true;
}

// Lines of the N-best search for the interpreter's error channel.
AsearchSink ErrorChannel() {
  return [](const std::string &line) {
    if (Tcl_Channel ch = Tcl_GetStdChannel(TCL_STDERR)) {
      Tcl_WriteChars(ch, line.c_str(), static_cast<int>(line.size()));
      Tcl_Flush(ch);
    }
  };
}

uint32_t Ticks() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 10000000u + static_cast<uint64_t>(ts.tv_nsec) / 100);
}

enum Counter { kSearchTotal = 0, kFeatures = 4, kAcoustic = 5, kTotal = 6 };

/* ---- settings in their stored form ---- */

int32_t Round(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int32_t>(std::clamp(floor(v + 0.5), -2147483648.0, 2147483647.0));
}

bool StorePruning(Tcl_Interp *interp, double v, int16_t *out) {
  double x = floor(v * 4096 + 0.5);
  if (!(x >= 0 && x <= 32767)) return Error(interp, "-pruning must lie between 0 and 8"), false;
  *out = static_cast<int16_t>(x);
  return true;
}
bool StoreBeam(Tcl_Interp *interp, double v, int16_t *out) {
  double x = floor(v * 32 + 0.5);
  if (!(x >= 0 && x <= 32767)) return Error(interp, "-beam must lie between 0 and 1024"), false;
  *out = static_cast<int16_t>(x);
  return true;
}
bool StorePenalty(Tcl_Interp *interp, const char *flag, double v, int16_t *out) {
  if (!(v > 0) || !std::isfinite(v)) return Error(interp, std::string(flag) + " must be above 0"), false;
  double x = floor(log(v) * 32 + 0.5);
  if (!(x >= -32767 && x <= 32767)) return Error(interp, std::string(flag) + " is out of range"), false;
  *out = static_cast<int16_t>(x);
  return true;
}

uint16_t BacktraceBits(const char *text) {
  if (!text || strlen(text) < 5) return 0;
  uint16_t bits = 0;
  if (strstr(text, "phone")) bits |= USF_PHONES;
  if (strstr(text, "state")) bits |= USF_STATES;
  if (strstr(text, "model")) bits |= USF_MODELS;
  return bits;
}

std::string BacktraceText(uint16_t bits) {
  std::string t = "words";
  if (bits & USF_PHONES) t += "+phonemes";
  if (bits & USF_STATES) t += "+states";
  if (bits & USF_MODELS) t += "+models";
  return t;
}

std::string Format(const char *fmt, double v) {
  char buf[64];
  snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

/* ---- destructors ---- */

// A runtime lets go of its constant and descriptor.
template <typename R, void (*Free)(R *)>
void RuntimeDestructor(ObjEntry *e) {
  auto *s = static_cast<R *>(e->data);
  if (!s) return;
  const void *c = s->c, *d = s->d;
  Free(s);
  e->data = nullptr;
  Obj_Release(const_cast<void *>(c));
  Obj_Release(const_cast<void *>(d));
}

// A constant held by runtimes goes with its last holder.
template <typename T, void (*Free)(T *)>
void FreeConstant(void *c) {
  Free(static_cast<T *>(c));
}
template <typename T, void (*Free)(T *)>
void ConstantDestructor(ObjEntry *e) {
  if (!e->data || Obj_Disown(e, FreeConstant<T, Free>)) return;
  Free(static_cast<T *>(e->data));
  e->data = nullptr;
}

/* ---- the input vector ---- */

// The 16-bit rule of the extras: ln(0.00001) x v x 0.32 in search units.
int16_t Extra16(double v) {
  double x = floor(static_cast<double>(logf(0.00001f)) * v * 0.32 + 0.5);
  return static_cast<int16_t>(std::clamp(x, -32768.0, 32767.0));
}

// Extras from a Tcl list; more than the descriptor has fails.
bool ReadExtras(Tcl_Interp *interp, const char *spec, const NnDescript2 *d, int16_t out[3]) {
  int n;
  const char **items;
  if (Tcl_SplitList(interp, spec, &n, &items) != TCL_OK) return false;
  bool ok = true;
  if (n > d->nextras) {
    Error(interp, "Too many extras for search");
    ok = false;
  }
  for (int k = 0; k < 3; ++k) out[k] = kUsNoPath;
  for (int k = 0; ok && k < n && k < 3; ++k) {
    double v;
    if (Tcl_GetDouble(interp, items[k], &v) != TCL_OK) ok = false;
    else if (!std::isfinite(v)) ok = false, Error(interp, "Extras must be numbers");
    else out[k] = Extra16(v);
  }
  Tcl_Free(reinterpret_cast<char *>(items));
  return ok;
}

// The net's outputs are in place: the fast engines take the extras last, the others the
// descriptor's whole vector (copies, extras, context maxima) with the floor.
void PutExtras(Rt &rt, const int16_t extras[3]) {
  std::vector<int16_t> &in = rt.Input();
  const size_t N = in.size();
  if (rt.Fast()) {
    for (int k = 0; k < 3; ++k) in[N - 3 + k] = extras[k];
    return;
  }
  const NnDescript2 *d = rt.D();
  std::vector<int16_t> ex(std::max<int>(3, d->nextras), kUsNoPath);
  std::copy(extras, extras + 3, ex.begin());
  std::fill(in.begin() + d->firstCopy, in.end(), kUsNoPath);
  Inn_ExpandOutputs(in.data(), d, rt.Mask(), ex.data(), kUsNoPath);
}

// Feeding that would pass the last frame is refused before anything changes.
bool RoomFor(Tcl_Interp *interp, const Rt &rt, int64_t frames) {
  if (static_cast<int64_t>(rt.T()) + frames > USF_LAST_FRAME) return Error(interp, "Input too large"), false;
  return true;
}

// One frame; false (with the message) when the engine's records have no room left.
bool Step(Tcl_Interp *interp, Rt &rt) {
  uint32_t t0 = Ticks();
  const bool ok = rt.Update();
  rt.Counters()[kSearchTotal] += Ticks() - t0;
  if (!ok) Error(interp, "Out of backtrace space");
  return ok;
}

// Probability p as a 16-bit log score; below the floor the floor's own (one below rounded) value.
int16_t LogProb(float p) {
  if (!(p >= 0.00001f)) return static_cast<int16_t>(floor(log(0.00001) * 1024));
  return static_cast<int16_t>(std::clamp(floor(log(static_cast<double>(p)) * 1024 + 0.5), -32768.0, 32767.0));
}

// A named arrayS2D whose shape is sound, or NULL (with a message when it was one but damaged).
ArrayS2D *ShortMatrix(Tcl_Interp *interp, const char *name, bool *isOne) {
  ObjEntry *e = Obj_Find(interp, name);
  Tcl_ResetResult(interp);
  *isOne = e && IsType(e, "arrayS2D");
  if (!*isOne) return nullptr;
  auto *a = static_cast<ArrayS2D *>(e->data);
  if (a->dims[0] < 0 || a->dims[1] < 0 || int64_t(a->dims[0]) * a->dims[1] > a->count || (a->count && !a->data)) {
    Error(interp, "invalid matrix size");
    return nullptr;
  }
  return a;
}

}  // namespace

extern "C" int Usearch_RuntimeInit(Tcl_Interp *interp) {
  if (Obj_Init(interp) != TCL_OK) return TCL_ERROR;
  const std::pair<const Cntr_Decl *, Cntr_DestructorProc *> types[] = {
      {&kUsSearchFV3Decl, RuntimeDestructor<UsearchF, UsearchF_Free>},
      {&kUsSearchVDecl, RuntimeDestructor<UsearchV, UsearchV_Free>},
      {&kUsCSearchVDecl, RuntimeDestructor<UsearchV, UsearchV_Free>},
      {&kUsCSearchFV3Decl, RuntimeDestructor<UsearchV, UsearchV_Free>},
      {&kUsASearchDecl, RuntimeDestructor<Asearch, Asearch_Free>},
      {&kUsSearchFC3Decl, ConstantDestructor<UsSearchFC3, Gr_FreeSearchF>},
      {&kUsSearchCDecl, ConstantDestructor<UsSearchC, Gr_FreeSearchC>},
      {&kUsCSearchCDecl, ConstantDestructor<UsCSearchC, Gr_FreeCSearch>},
      {&kUsSearchCFCDecl, ConstantDestructor<UsSearchCFC, Gr_FreeCSearchF>},
      {&kUsSdet4Decl, nullptr},
      {&kUsSegmentDecl, nullptr},
      {&kUsSegListDecl, nullptr},
  };
  for (auto [d, proc] : types) {
    Cntr *t = nullptr;
    if (Cntr_FindDecl(Obj_Result(interp), d, &t)) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj(GS_GetResult(Obj_Result(interp)), -1));
      return TCL_ERROR;
    }
    if (proc) {
      Cntr_SetDestructor(Obj_Result(interp), t, proc);
      Obj_AttachDestructor(interp, t, proc);
    }
  }
  return TCL_OK;
}

/*
 * usearch init --
 *	Results: the new runtime search's name.
 *	Side effects: the runtime holds the constant and the descriptor.
 */
extern "C" int Usearch_InitCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *cname, *dname, *backtrace = nullptr, *graph = nullptr;
  double pruning = 1.0, shortpen = 0.0025, longpen = 0.135, seqpen = 12.0, sdetpen = 0.5, beam = 1000.0;
  float fp = 1.0f, fs = 0.0025f, fl = 0.135f, fq = 12.0f, fd = 0.5f, fb = 1000.0f;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "searchCob %s nndescrob %s -pruning %f -shortpen %f -longpen %f -sequencepen %f -sdetpen %f "
                     "-backtrace %s -beam %f -astargraph %s",
                     &cname, &dname, &fp, &fs, &fl, &fq, &fd, &backtrace, &fb, &graph) != TCL_OK)
    return TCL_ERROR;
  pruning = fp, shortpen = fs, longpen = fl, seqpen = fq, sdetpen = fd, beam = fb;
  Search s;
  if (!Resolve(interp, cname, kConstants, &s)) return TCL_ERROR;
  // The grammar graph is copied, checked, into the N-best search.
  gr::Graph astar;
  const bool nbest = s.flat && graph;
  if (nbest) {
    auto *g = static_cast<UsearchGraph *>(Obj_GetData(interp, "usearch/graph", graph));
    if (!g) return TCL_ERROR;
    std::string why;
    if (!gr::FromRecord(&g->graph, &astar, &why)) return nnpkg::Malformed(interp, "graph object", why.c_str());
  }
  ObjEntry *de = Obj_Find(interp, dname);
  if (!de) return TCL_ERROR;
  const NnDescript2 *d = nnpkg::GetNames(interp, dname);
  if (!d) return TCL_ERROR;
  if (s.flat) {
    if (const char *why = UsearchF_CheckConstant(s.flat)) return nnpkg::Malformed(interp, "search object", why);
  }
  if ((s.flat || s.cflat) && d->nextras < 3) return Error(interp, "Names object has fewer than three extras");
  int16_t p, b, sp, lp, qp = 0, dp = 0;
  if (!StorePruning(interp, pruning, &p) || !StoreBeam(interp, beam, &b) ||
      !StorePenalty(interp, "-shortpen", shortpen, &sp) || !StorePenalty(interp, "-longpen", longpen, &lp) ||
      !StorePenalty(interp, "-sequencepen", seqpen, &qp) || !StorePenalty(interp, "-sdetpen", sdetpen, &dp))
    return TCL_ERROR;
  const uint16_t bits = BacktraceBits(backtrace);
  void *rt = nullptr;
  const char *type = nullptr;
  const void *constant = nullptr;
  if (nbest) {
    rt = Asearch_New(s.flat, d, std::move(astar), b, sp, lp, ErrorChannel());
    if (!rt) return Error(interp, "Mismatch with names object used in creating this search object");
    type = "usearch/asearch";
    constant = s.flat;
  } else if (s.flat) {
    rt = UsearchF_New(s.flat, d, p, b, sp, lp, bits);
    if (!rt) return Error(interp, "Mismatch with names object used in creating this search object");
    type = "usearch/searchfV3";
    constant = s.flat;
  } else {
    const UsvKind kind = s.coded ? USV_CODED : s.ccoded ? USV_CCODED : USV_CFLAT;
    constant = s.coded ? static_cast<const void *>(s.coded) : s.ccoded ? static_cast<const void *>(s.ccoded) : s.cflat;
    const char *why = nullptr;
    rt = UsearchV_New(kind, constant, d, p, b, sp, lp, qp, dp, bits, &why);
    if (why && (strncmp(why, "more than", 9) == 0 || strncmp(why, "a unit above", 12) == 0))
      return Error(interp, std::string("Search object too large for this engine: ") + why);
    if (why) return nnpkg::Malformed(interp, "search object", why);
    // The byte-coded engines' mismatch fails with an empty message.
    if (!rt) return kind == USV_CFLAT ? Error(interp, "Mismatch with names object used in creating this search object")
                                      : (Tcl_ResetResult(interp), TCL_ERROR);
    type = kind == USV_CODED ? "usearch/searchV" : kind == USV_CCODED ? "usearch/csearchV" : "usearch/csearchfV3";
  }
  Tcl_ResetResult(interp);
  if (Obj_Create(interp, type, rt) != TCL_OK) {
    if (nbest) Asearch_Free(static_cast<Asearch *>(rt));
    else if (s.flat) UsearchF_Free(static_cast<UsearchF *>(rt));
    else UsearchV_Free(static_cast<UsearchV *>(rt));
    return TCL_ERROR;
  }
  Obj_Hold(const_cast<void *>(constant));
  Obj_Hold(const_cast<NnDescript2 *>(d));
  return TCL_OK;
}

extern "C" int Usearch_ResetCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  int freeRuntime = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s -freeruntime %n", &name, &freeRuntime) != TCL_OK)
    return TCL_ERROR;
  Rt rt;
  if (!GetRuntime(interp, name, &rt)) return TCL_ERROR;
  rt.Reset(freeRuntime != 0);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/*
 * usearch configure --
 *	Results: the named settings (all of them when none is named) as a flag and value list.
 *	Side effects: settings given a value are stored; nothing is stored when one is refused.
 */
extern "C" int Usearch_ConfigureCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *backtrace = nullptr;
  struct Opt {
    int named = 0, given = 0;
    float value = 0;
  } pr, sh, lo, sd, sq, be;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "searchob %s -backtrace %s -pruning %n !f -shortpen %n !f -longpen %n !f -sdetpen %n !f "
                     "-seqpen %n !f -beam %n !f",
                     &name, &backtrace, &pr.named, &pr.value, &pr.given, &sh.named, &sh.value, &sh.given, &lo.named,
                     &lo.value, &lo.given, &sd.named, &sd.value, &sd.given, &sq.named, &sq.value, &sq.given,
                     &be.named, &be.value, &be.given) != TCL_OK)
    return TCL_ERROR;
  Rt rt;
  if (!GetRuntime(interp, name, &rt)) return TCL_ERROR;
  const bool all = !(pr.named || sh.named || lo.named || sd.named || sq.named || be.named) && !backtrace;
  int16_t p = rt.f ? rt.f->pruning : rt.v ? rt.v->pruning : 0;
  int16_t s = rt.f ? rt.f->shortPen : rt.a ? rt.a->shortPen : rt.v->shortPen;
  int16_t l = rt.f ? rt.f->longPen : rt.a ? rt.a->longPen : rt.v->longPen;
  int16_t b = rt.f ? rt.f->maxBeam : rt.a ? rt.a->beam : rt.v->maxBeam;
  int16_t q = rt.v ? rt.v->seqPen : 0, w = rt.v ? rt.v->sdetPen : 0;
  const bool hasSdet = rt.v && rt.v->kind != USV_CFLAT, hasSeq = rt.v && rt.v->kind != USV_CODED;
  // The N-best search has a fixed beam and no pruning or backtrace kinds.
  const bool nbest = rt.a != nullptr;
  uint16_t bits = rt.f ? rt.f->flags : rt.v ? rt.v->flags : 0;
  if (pr.given && !StorePruning(interp, pr.value, &p)) return TCL_ERROR;
  if (sh.given && !StorePenalty(interp, "-shortpen", sh.value, &s)) return TCL_ERROR;
  if (lo.given && !StorePenalty(interp, "-longpen", lo.value, &l)) return TCL_ERROR;
  if (sd.given && hasSdet && !StorePenalty(interp, "-sdetpen", sd.value, &w)) return TCL_ERROR;
  if (sq.given && hasSeq && !StorePenalty(interp, "-seqpen", sq.value, &q)) return TCL_ERROR;
  if (be.given && !StoreBeam(interp, be.value, &b)) return TCL_ERROR;
  if (backtrace) bits = BacktraceBits(backtrace);
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  auto add = [&](const char *flag, const std::string &v) {
    Tcl_ListObjAppendElement(interp, out, Tcl_NewStringObj(flag, -1));
    Tcl_ListObjAppendElement(interp, out, Tcl_NewStringObj(v.c_str(), -1));
  };
  if ((all || pr.named) && !nbest) add("-pruning", Format("%f", p / 4096.0));
  if (all || sh.named) add("-shortpen", Format("%f", exp(s / 32.0)));
  if (all || lo.named) add("-longpen", Format("%f", exp(l / 32.0)));
  if ((all || sd.named) && hasSdet) add("-sdetpen", Format("%g", exp(w / 32.0)));
  if ((all || sq.named) && hasSeq) add("-seqpen", Format("%g", exp(q / 32.0)));
  if (all || be.named) add("-beam", Format("%g", b / 32.0));
  if ((all || backtrace) && !nbest) add("-backtrace", BacktraceText(bits));
  if (rt.a) {
    rt.a->shortPen = s;
    rt.a->longPen = l;
    rt.a->beam = b;
  } else if (rt.f) {
    rt.f->pruning = p;
    rt.f->shortPen = s;
    rt.f->longPen = l;
    rt.f->maxBeam = b;
    UsearchF_SetFlags(rt.f, bits);
  } else {
    if (const char *why = UsearchV_SetFlags(rt.v, bits))
      return Error(interp, std::string("Search object too large for this engine: ") + why);
    rt.v->pruning = p;
    rt.v->shortPen = s;
    rt.v->longPen = l;
    rt.v->maxBeam = b;
    rt.v->seqPen = q;
    rt.v->sdetPen = w;
  }
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

// The N-best search runs and prints; the result is "0 0" and the first solution's words.
int NBest(Tcl_Interp *interp, Asearch *a) {
  const std::vector<AsWord> words = Asearch_GetBest(a, [](const std::string &line) {
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
  });
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(interp, out, Tcl_NewIntObj(0));
  Tcl_ListObjAppendElement(interp, out, Tcl_NewIntObj(0));
  if (!words.empty()) {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    const double unit = a->c->framesize;
    for (const AsWord &w : words) {
      if (w.name.empty()) continue;
      Tcl_Obj *row[4] = {Tcl_NewIntObj(Round(w.start * unit)), Tcl_NewIntObj(Round(w.end * unit)),
                         Tcl_NewStringObj(w.name.c_str(), -1), Tcl_NewDoubleObj(w.score / 32.0)};
      Tcl_ListObjAppendElement(interp, list, Tcl_NewListObj(4, row));
    }
    Tcl_ListObjAppendElement(interp, out, list);
  }
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

/*
 * usearch getbest --
 *	Results: {score confidence {words} ?{phonemes}? ?{models}?}, each entry {start end label score},
 *	times in milliseconds; only the score and confidence when there is no path.
 */
extern "C" int Usearch_GetBestCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  int garbage = 0, confidence = 0;
  float given = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s -applygarbage %n -applyconfidence %n -score %f", &name,
                     &garbage, &confidence, &given) != TCL_OK)
    return TCL_ERROR;
  Rt rt;
  if (!GetRuntime(interp, name, &rt)) return TCL_ERROR;
  if (rt.a) return NBest(interp, rt.a);
  const int mode = confidence ? 2 : garbage ? 1 : 0;
  int32_t score = Round(static_cast<double>(given) * 32), conf = 0;
  UsfResult r;
  rt.GetBest(&r, &score, &conf, mode);
  const double unit = rt.Framesize();
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(interp, out, Tcl_NewDoubleObj(score / 32.0));
  Tcl_ListObjAppendElement(interp, out, Tcl_NewDoubleObj(conf / 4096.0));
  // Words, phonemes, states, models.
  for (int k : {0, 1, 3, 2}) {
    if (!r.present[k]) continue;
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const UsfResult::Entry &e : r.lists[k]) {
      if (e.name.empty()) continue;
      Tcl_Obj *row[4] = {Tcl_NewIntObj(Round(e.start * unit)), Tcl_NewIntObj(Round(e.end * unit)),
                         Tcl_NewStringObj(e.name.c_str(), -1), Tcl_NewDoubleObj(e.score / 32.0)};
      Tcl_ListObjAppendElement(interp, list, Tcl_NewListObj(4, row));
    }
    Tcl_ListObjAppendElement(interp, out, list);
  }
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

namespace {

// The labels of a byte-coded constant's label nodes, by kind; false when its code is damaged.
bool CodedLabels(const uint8_t *table, uint32_t tableLength, const uint8_t *code, uint32_t codeLength,
                 uint32_t nnodes, uint32_t nstates, uint16_t nlabels, const uint32_t *offsets, uint32_t poolLength,
                 const char *pool, std::vector<std::string> *words, std::vector<std::string> *phones) {
  if (static_cast<uint64_t>(nnodes) * 3 > tableLength || nstates > nnodes) return false;
  for (uint32_t i = nstates; i < nnodes; ++i) {
    uint32_t at = (uint32_t(table[3 * i]) << 16) | (uint32_t(table[3 * i + 1]) << 8) | table[3 * i + 2];
    if (at >= codeLength) return false;
    const uint8_t b = code[at];
    uint64_t idx = b & 0x3F;
    if (b & 0x40) {
      uint8_t c;
      do {
        if (++at >= codeLength || idx > 0xFFFFFFFFu) return false;
        c = code[at];
        idx = (idx << 7) | (c & 0x7F);
      } while (c & 0x80);
    }
    if (idx >= nlabels || offsets[idx] >= poolLength || !memchr(pool + offsets[idx], 0, poolLength - offsets[idx]))
      continue;
    ((b & 0x80) ? words : phones)->push_back(pool + offsets[idx]);
  }
  return true;
}

void FlatLabels(uint16_t nsymbols, uint16_t nwords, const uint32_t *offsets, uint32_t poolLength, const char *pool,
                std::vector<std::string> *words, std::vector<std::string> *phones) {
  for (uint16_t k = 0; k < nsymbols; ++k) {
    if (offsets[k] >= poolLength || !memchr(pool + offsets[k], 0, poolLength - offsets[k])) continue;
    (k < nwords ? words : phones)->push_back(pool + offsets[k]);
  }
}

}  // namespace

extern "C" int Usearch_GetWordsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *phonesArg = nullptr;
  int wordsFlag = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s -words %n -phones %s", &name, &wordsFlag, &phonesArg) !=
      TCL_OK)
    return TCL_ERROR;
  Search s;
  if (!Resolve(interp, name, kRuntimes | kConstants, &s)) return TCL_ERROR;
  bool wantWords = wordsFlag != 0, wantPhones = phonesArg != nullptr;
  if (!wantWords && !wantPhones) wantWords = wantPhones = true;
  std::vector<std::string> words, phones;
  bool ok = true;
  if (s.flat) {
    FlatLabels(s.flat->nsymbols, s.flat->nwords, s.flat->symbolOffsets, s.flat->symbolPoolLength, s.flat->symbolPool,
               &words, &phones);
  } else if (s.cflat) {
    FlatLabels(s.cflat->nsymbols, s.cflat->nwords, s.cflat->symbolOffsets, s.cflat->symbolPoolLength,
               s.cflat->symbolPool, &words, &phones);
  } else if (s.coded) {
    const UsSearchC *c = s.coded;
    ok = CodedLabels(c->offsetTable, c->offsetTableLength, c->code, c->codeLength, c->nnodes, c->nstates, c->nlabels,
                     c->labelOffsets, c->labelPoolLength, c->labelPool, &words, &phones);
  } else if (s.ccoded) {
    const UsCSearchC *c = s.ccoded;
    ok = CodedLabels(c->offsetTable, c->offsetTableLength, c->code, c->codeLength, c->nnodes, c->nstates, c->nlabels,
                     c->labelOffsets, c->labelPoolLength, c->labelPool, &words, &phones);
  } else {
    return Error(interp, "Not supported for this search object type.");
  }
  if (!ok) return nnpkg::Malformed(interp, "search object", "label code outside the code");
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  for (auto *list : {wantWords ? &words : nullptr, wantPhones ? &phones : nullptr}) {
    if (!list) continue;
    Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
    for (const std::string &w : *list) Tcl_ListObjAppendElement(interp, l, Tcl_NewStringObj(w.c_str(), -1));
    Tcl_ListObjAppendElement(interp, out, l);
  }
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

extern "C" int Usearch_GarbageQueryCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *segName;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s segmentlist %s", &name, &segName) != TCL_OK) return TCL_ERROR;
  Rt rt;
  if (!GetRuntime(interp, name, &rt)) return TCL_ERROR;
  if (rt.a) return Error(interp, "Not yet implemented");
  Tcl_ResetResult(interp);
  auto *list = static_cast<UsSegList *>(Obj_GetData(interp, "seglist", segName));
  if (!list) return TCL_ERROR;
  const double fs = rt.Framesize();
  for (int32_t k = 0; k < list->count; ++k) {
    UsSegment &g = list->segments[k];
    // Frame numbers beyond what a search holds are limited to the frames decoded.
    auto frame = [&](float v) {
      // In the fields' own precision.
      const double f = floorf(list->scale * v / static_cast<float>(fs));
      return std::isfinite(f) ? static_cast<int32_t>(std::clamp(f, -1.0, 70000.0)) : 0;
    };
    g.score = static_cast<float>(rt.GarbageSum(frame(g.start), frame(g.end)) / 32.0);
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

extern "C" int Usearch_ProfileCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s", &name) != TCL_OK) return TCL_ERROR;
  Rt rt;
  if (!GetRuntime(interp, name, &rt)) return TCL_ERROR;
  if (rt.a) return Error(interp, "Not yet implemented");
  const uint32_t *c = rt.Counters();
  const double frames = rt.T(), fs = rt.Framesize();
  const double search = c[0] ? c[0] : 1, total = c[6] ? c[6] : 1;
  auto rt100 = [&](double ticks) { return frames > 0 && fs > 0 ? ticks * 0.01 / frames / fs : 0.0; };
  const std::pair<const char *, double> rows[] = {
      {"Search Total", c[0] * 1e-7},        {"Search %RT", rt100(c[0])},
      {"Search Part1", c[1] * 100 / search}, {"Search Part2", c[2] * 100 / search},
      {"Search Part3", c[3] * 100 / search}, {"Total", c[6] * 1e-7},
      {"%RT", rt100(c[6])},                  {"Features", c[4] * 100 / total},
      {"Acoustic Model", c[5] * 100 / total}, {"Search", c[0] * 100 / total},
  };
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  for (auto &[key, v] : rows) {
    Tcl_ListObjAppendElement(interp, out, Tcl_NewStringObj(key, -1));
    Tcl_ListObjAppendElement(interp, out, Tcl_NewStringObj(Format("%g", v).c_str(), -1));
  }
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

extern "C" int Usearch_ChangeCrossModelCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  float cross = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s crossmodel %f", &name, &cross) != TCL_OK) return TCL_ERROR;
  Search s;
  if (!Resolve(interp, name, kRuntimes | kConstants, &s)) return TCL_ERROR;
  const double v = floor(static_cast<double>(cross) * 32 + 0.5);
  UsAModel *models = s.flat ? s.flat->models : s.coded ? s.coded->models : nullptr;
  const uint16_t n = s.flat ? s.flat->nmodels : s.coded ? s.coded->nmodels : 0;
  if (!models && !(s.flat || s.coded)) return Error(interp, "sorry, this code does not exist yet");
  if (!(v >= -32767 && v <= 32767)) return Error(interp, "crossmodel is out of range");
  for (uint16_t m = 0; m < n; ++m)
    if (models[m].score > 0) models[m].score = static_cast<int16_t>(v);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/*
 * usearch update --
 *	Feeds one frame per row of probabilities (float array) or 16-bit log scores (arrayS2D) whose
 *	columns are the descriptor's units: net outputs and extras go into the input vector.
 */
extern "C" int Usearch_UpdateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *probs;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s probvec %s", &name, &probs) != TCL_OK) return TCL_ERROR;
  Rt rt;
  if (!GetRuntime(interp, name, &rt)) return TCL_ERROR;
  const NnDescript2 *d = rt.D();
  // The fast engines' inputs skip the copies; the others take the descriptor's columns as they are.
  const uint32_t B = rt.Fast() ? d->firstCopy : UINT32_MAX, C = d->ncopies;
  std::vector<int16_t> &in = rt.Input();
  const uint32_t N = static_cast<uint32_t>(in.size());
  ObjEntry *e = Obj_Find(interp, probs);
  Tcl_ResetResult(interp);
  auto feed = [&](auto get, int32_t rows) {
    if (!RoomFor(interp, rt, rows)) return TCL_ERROR;
    for (int32_t r = 0; r < rows; ++r) {
      for (uint32_t p = 0; p < N; ++p) in[p] = get(r, p < B ? p : p + C);
      if (!Step(interp, rt)) return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
  };
  if (e && IsType(e, "arrayF")) {
    int rows, cols;
    float **m = Mxp_ArrayRows(static_cast<ArrayF *>(e->data), &rows, &cols);
    if (cols != d->nunits || !m) return Error(interp, "Probabilities have wrong dimensions");
    return feed([&](int32_t r, uint32_t c) { return LogProb(m[r][c]); }, rows);
  }
  bool isShort;
  if (ArrayS2D *a = ShortMatrix(interp, probs, &isShort)) {
    if (a->dims[1] != d->nunits) return Error(interp, "Probabilities have wrong dimensions");
    const int32_t cols = a->dims[1];
    return feed([&](int32_t r, uint32_t c) { return a->data[int64_t(r) * cols + c]; }, a->dims[0]);
  }
  if (isShort) return TCL_ERROR;
  return Error(interp, std::string("Dunno how to deal with probabilities of type \"") + probs + "\"");
}

namespace {

/// A runtime net of any of the three formats.
struct Net {
  Nn *f = nullptr;
  Inn *s = nullptr;
  Cnn *c = nullptr;
  const uint16_t *sizes = nullptr;
};

bool FindNet(Tcl_Interp *interp, const char *name, bool floatOnly, Net *n) {
  ObjEntry *e = Obj_Find(interp, name);
  Tcl_ResetResult(interp);
  if (e && !floatOnly && IsType(e, "nn/inn")) n->s = static_cast<Inn *>(e->data), n->sizes = n->s->constant->sizes;
  else if (e && !floatOnly && IsType(e, "nn/cnn")) n->c = static_cast<Cnn *>(e->data), n->sizes = n->c->constant->sizes;
  else if (e && IsType(e, "nn/nn")) n->f = static_cast<Nn *>(e->data), n->sizes = n->f->constant->sizes;
  if (n->sizes) return true;
  Obj_Get(interp, "nn/nn", name);
  return false;
}

// The net must give exactly the descriptor's net outputs into the input vector.
bool NetFits(Tcl_Interp *interp, const Net &n, Rt &rt) {
  if (n.sizes[2] != rt.D()->firstCopy || n.sizes[2] + 3u > rt.Input().size())
    return Error(interp, "Incompatible net and search object\n"), false;
  return true;
}

// A float matrix object of rows x cols, refused when it would be larger than an object may be.
bool NewFloatMatrix(Tcl_Interp *interp, int64_t rows, int64_t cols, ArrayF **a, std::string *name) {
  if (rows * cols * 4 > static_cast<int64_t>(Cntr_MaxObjectSize()) || rows > INT32_MAX || cols > INT32_MAX)
    return Error(interp, "Matrix too large"), false;
  if (Mxp_NewArray(interp, static_cast<int>(std::max<int64_t>(rows, 1)), static_cast<int>(std::max<int64_t>(cols, 1)),
                   a) != 0)
    return false;
  *name = Tcl_GetStringResult(interp);
  Tcl_ResetResult(interp);
  return true;
}

// The byte-coded engines' speech window from a detector's samples and from times in the frame size's unit.
void SpeechWindowFrames(UsearchV *v, const UsSdet4 *w, double from, double to) {
  const double fs = v->framesize;
  auto frame = [](double x) { return std::isfinite(x) ? std::clamp(floor(x + 0.5), 0.0, 65535.0) : 0.0; };
  if (w && w->rate > 0) {
    const double t0 = std::max(0.0, double(w->start) / w->rate - 0.1);
    v->sdetFirst = static_cast<uint16_t>(frame(t0 * 1000 / fs));
    if (w->end > w->start) {
      const double last = floor((double(w->end) * 1000 / w->rate + 100) / fs + 0.5);
      v->sdetLast = last >= v->sdetFirst && last <= 65535 ? static_cast<uint16_t>(last) : 0xFFFF;
    }
  }
  if (from >= 0) v->sdetFirst = static_cast<uint16_t>(frame((from - 0.1) / fs));
  if (to > from) v->sdetLast = static_cast<uint16_t>(frame((to + 0.1) / fs));
}

// The input position of a descriptor unit in a fast search's input vector.
int64_t InputOf(const NnDescript2 *d, uint16_t u) {
  if (u == NN_NO_UNIT || u >= d->nunits) return -1;
  if (u >= d->firstCopy && u < d->firstCopy + d->ncopies) return d->copies[u - d->firstCopy];
  return u >= d->firstCopy ? u - d->ncopies : u;
}

}  // namespace

extern "C" int Usearch_UpdateFromFeatsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *net, *extrasSpec, *feats;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s nnetob %s extras %s features %s", &name, &net, &extrasSpec,
                     &feats) != TCL_OK)
    return TCL_ERROR;
  Rt rt;
  if (!GetRuntime(interp, name, &rt)) return TCL_ERROR;
  Net n;
  if (!FindNet(interp, net, true, &n) || !NetFits(interp, n, rt)) return TCL_ERROR;
  int16_t extras[3];
  if (!ReadExtras(interp, extrasSpec, rt.D(), extras)) return TCL_ERROR;
  std::vector<int16_t> &input = rt.Input();
  MxpArg *in = Mxp_ArgNew();
  int rc = TCL_ERROR;
  if (Mxp_ExpectReal(interp, feats, in) == 0) {
    if (in->cols + 1 != n.sizes[0]) {
      Error(interp, "Incompatible net and input object\n");
    } else if (RoomFor(interp, rt, in->rows)) {
      std::vector<float> out(n.sizes[2]);
      rc = TCL_OK;
      for (int32_t r = 0; r < in->rows && rc == TCL_OK; ++r) {
        uint32_t t0 = Ticks();
        Nn_Forward(n.f, in->re[r], out.data(), rt.Mask());
        rt.Counters()[kAcoustic] += Ticks() - t0;
        for (size_t k = 0; k < out.size(); ++k) input[k] = out[k] > 0.00001f ? LogProb(out[k]) : kUsNoPath;
        // The extras go in as the 16-bit rule gives them, as updatefromifeats feeds them.
        PutExtras(rt, extras);
        if (!Step(interp, rt)) rc = TCL_ERROR;
      }
      if (rc == TCL_OK) Tcl_ResetResult(interp);
    }
  }
  Mxp_ArgFree(in);
  return rc;
}

/*
 * usearch updatefromifeats --
 *	Runs the net over every row of a 16-bit feature matrix and the search over its outputs.
 *	Results: ?probs? ?names? ?states? and "1" or "0" for a spotted word.
 */
extern "C" int Usearch_UpdateFromIfeatsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *net, *extrasSpec, *feats, *sdet = nullptr;
  float sdetFrom = -1, sdetTo = -1, spot = 0;
  int probs = 0, names = 0, states = 0, minlog = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "searchob %s nnob %s extrasspec %s features %s -sdet %s -sdetfrom %f -sdetto %f -probs %n "
                     "-names %n -states %n -wordspotThreshold %f -minlogprob %i",
                     &name, &net, &extrasSpec, &feats, &sdet, &sdetFrom, &sdetTo, &probs, &names, &states, &spot,
                     &minlog) != TCL_OK)
    return TCL_ERROR;
  uint32_t total0 = Ticks();
  Rt rt;
  if (!GetRuntime(interp, name, &rt)) return TCL_ERROR;
  const UsSdet4 *window = nullptr;
  if (sdet && !(window = static_cast<const UsSdet4 *>(Obj_GetData(interp, "sdet4", sdet)))) return TCL_ERROR;
  Net n;
  if (!FindNet(interp, net, false, &n) || !NetFits(interp, n, rt)) return TCL_ERROR;
  bool isShort;
  ArrayS2D *a = ShortMatrix(interp, feats, &isShort);
  if (!a) return isShort ? TCL_ERROR : (Obj_Get(interp, "arrayS2D", feats), TCL_ERROR);
  if (a->dims[1] + 1 != n.sizes[0]) return Error(interp, "Incompatible net and input object\n");
  int16_t extras[3];
  if (!ReadExtras(interp, extrasSpec, rt.D(), extras)) return TCL_ERROR;
  const int32_t frames = a->dims[0], cols = a->dims[1];
  if (!RoomFor(interp, rt, frames)) return TCL_ERROR;
  const NnDescript2 *d = rt.D();
  const uint32_t S = rt.States();
  if (rt.v && rt.v->kind != USV_CFLAT) SpeechWindowFrames(rt.v, window, sdetFrom, sdetTo);
  std::vector<int16_t> &input = rt.Input();
  ArrayF *pm = nullptr, *sm = nullptr;
  std::string pname, sname;
  if (probs && !NewFloatMatrix(interp, frames, d->nphones, &pm, &pname)) return TCL_ERROR;
  if (states && !NewFloatMatrix(interp, frames, S, &sm, &sname)) {
    if (pm) Obj_Delete(interp, pname.c_str());
    return TCL_ERROR;
  }
  float **prow = pm ? pm->rows : nullptr;
  float **srow = sm ? sm->rows : nullptr;
  if (prow)
    for (int32_t r = 0; r < frames; ++r) std::fill(prow[r], prow[r] + d->nphones, -30000.0f);
  // Each phone's inputs: its own unit and its context units.
  std::vector<std::vector<int64_t>> inputsOf(probs ? d->nphones : 0);
  for (size_t p = 0; p < inputsOf.size(); ++p) {
    const NnPhone &ph = d->phones[p];
    // The byte-coded engines read the descriptor's vector as it is.
    auto at = [&](uint16_t u) { return rt.Fast() ? InputOf(d, u) : u == NN_NO_UNIT ? -1 : int64_t(u); };
    inputsOf[p].push_back(at(ph.unit));
    for (uint16_t k = 0; k < ph.nleft; ++k) inputsOf[p].push_back(at(ph.left[k]));
    for (uint16_t k = 0; k < ph.nright; ++k) inputsOf[p].push_back(at(ph.right[k]));
  }
  const size_t N = input.size();
  std::vector<float> fin(n.f ? n.sizes[0] : 0), fout(n.f ? n.sizes[2] : 0);
  for (int32_t r = 0; r < frames; ++r) {
    const int16_t *row = a->data + int64_t(r) * cols;
    uint32_t t0 = Ticks();
    if (n.f) {
      for (int32_t k = 0; k + 1 < n.sizes[0]; ++k) fin[k] = row[k] / 4096.0f;
      Nn_Forward(n.f, fin.data(), fout.data(), rt.Mask());
      for (size_t k = 0; k < fout.size(); ++k)
        input[k] = static_cast<int16_t>(std::clamp(floor(log(static_cast<double>(fout[k])) * 1024 + 0.5), -30000.0, 32767.0));
    } else if (n.s) {
      Inn_Forward(n.s, row, input.data(), rt.Mask());
    } else {
      Cnn_Forward(n.c, row, input.data(), rt.Mask());
    }
    rt.Counters()[kAcoustic] += Ticks() - t0;
    PutExtras(rt, extras);
    if (minlog)
      for (size_t k = 0; k < N; ++k) input[k] = static_cast<int16_t>(std::max<int>(input[k], minlog));
    if (!Step(interp, rt)) {
      for (const std::string &m : {pname, sname})
        if (!m.empty()) Obj_Delete(interp, m.c_str());
      return Error(interp, "Out of backtrace space");
    }
    if (prow)
      for (size_t p = 0; p < inputsOf.size(); ++p)
        for (int64_t i : inputsOf[p])
          if (i >= 0 && static_cast<size_t>(i) < N && input[i] > prow[r][p]) prow[r][p] = input[i];
    if (srow) {
      for (uint32_t j = 0; j < S; ++j) {
        if (!rt.v) srow[r][j] = static_cast<float>(rt.Score(j) / 32);
        else if (rt.v->active[j]) srow[r][j] = static_cast<float>(rt.v->score[j] / 32);
        else srow[r][j] = static_cast<float>((-30000 - rt.v->best) / 32);
      }
    }
  }
  if (prow)
    for (int32_t r = 0; r < frames; ++r)
      for (size_t p = 0; p < inputsOf.size(); ++p) prow[r][p] = expf(prow[r][p] / 1024.0f);
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  if (pm) {
    Tcl_ListObjAppendElement(interp, out, Tcl_NewStringObj(pname.c_str(), -1));
    if (names) {
      Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
      for (uint16_t p = 0; p < d->nphones; ++p)
        Tcl_ListObjAppendElement(interp, l, Tcl_NewStringObj(d->phonePool + d->phones[p].name, -1));
      Tcl_ListObjAppendElement(interp, out, l);
    }
  }
  if (sm) Tcl_ListObjAppendElement(interp, out, Tcl_NewStringObj(sname.c_str(), -1));
  const bool spotted = spot > 0 && rt.Wordspot() > spot;
  Tcl_ListObjAppendElement(interp, out, Tcl_NewStringObj(spotted ? "1" : "0", -1));
  rt.Counters()[kTotal] += Ticks() - total0;
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

/*
 * usearch updatephoneprob --
 *	Feeds a phone-loop search and reads, per output row, the scores with which its words' states
 *	stand, normalised over the target descriptor's outputs. Results: the new arrayS2D's name.
 */
extern "C" int Usearch_UpdatePhoneProbCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *probs, *outnames;
  int sub = 1;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s probvec %s outnames %s -subsample %i", &name, &probs,
                     &outnames, &sub) != TCL_OK)
    return TCL_ERROR;
  Search s;
  if (!Resolve(interp, name, kRuntimes | kConstants, &s)) return TCL_ERROR;
  if (!s.rt) return Error(interp, "sorry, this code does not exist yet");
  UsearchF *rt = s.rt;
  Rt any;
  any.f = rt;
  const UsSearchFC3 *c = rt->c;
  bool isShort;
  ArrayS2D *a = ShortMatrix(interp, probs, &isShort);
  if (!a) return isShort ? TCL_ERROR : (Obj_Get(interp, "arrayS2D", probs), TCL_ERROR);
  if (a->dims[1] != rt->d->firstCopy || static_cast<size_t>(a->dims[1]) + 3 > rt->input.size())
    return Error(interp, "Input probabilities have wrong dimensions");
  const NnDescript2 *target = nnpkg::GetNames(interp, outnames);
  if (!target) return TCL_ERROR;
  if (sub < 1) sub = 1;
  const uint32_t T = target->firstCopy;
  // Word labels to target outputs by name (leading backslashes removed; the empty label is silence).
  std::vector<int32_t> column(c->nwords, -1);
  std::vector<bool> reached(T, false);
  for (uint16_t w = 0; w < c->nwords; ++w) {
    const char *label = c->symbolPool + c->symbolOffsets[w];
    while (*label == '\\') ++label;
    if (!*label) continue;
    for (uint32_t u = 0; u < T; ++u)
      if (target->unitNames[u] < target->unitPoolLength && strcmp(target->unitPool + target->unitNames[u], label) == 0) {
        column[w] = static_cast<int32_t>(u);
        reached[u] = true;
        break;
      }
    if (column[w] < 0) return Error(interp, std::string("phoneme \"") + label + "\" not found in target names object");
  }
  std::string missing;
  for (uint32_t u = 0; u < T; ++u)
    if (!reached[u]) missing += std::string(target->unitPool + target->unitNames[u]) + ", ";
  if (!missing.empty()) return Error(interp, "target phoneme(s) \"" + missing + "\" not found in phoneme search object");
  const int32_t frames = a->dims[0], cols = a->dims[1];
  if (!RoomFor(interp, any, frames)) return TCL_ERROR;
  const int64_t rows = (frames + sub - 1) / sub, width = T + target->nextras;
  if (rows * width * 2 > static_cast<int64_t>(Cntr_MaxObjectSize())) return Error(interp, "Matrix too large");
  ArrayS2D *m = ArrayS2D_Make(interp, nullptr, rows, width);
  if (!m) return TCL_ERROR;
  // The word a state's arcs lead to: the first word marker among its successors.
  std::vector<int32_t> wordOf(c->nstates, -1);
  for (uint32_t j = 0; j < c->nstates; ++j) {
    if (c->nsucc[j] == -1) continue;
    const uint32_t *arc = c->arcs + c->arcStart[j] + (c->npred[j] == -1 ? 0 : c->npred[j]);
    for (int32_t k = 0; k < c->nsucc[j] && wordOf[j] < 0; ++k)
      if (arc[k] >= c->nstates && arc[k] - c->nstates < c->nwords) wordOf[j] = static_cast<int32_t>(arc[k] - c->nstates);
  }
  int32_t f = 0;
  for (int64_t r = 0; r < rows; ++r) {
    for (int k = 0; k < sub && f < frames; ++k, ++f) {
      std::copy(a->data + int64_t(f) * cols, a->data + int64_t(f + 1) * cols, rt->input.begin());
      if (!Step(interp, any)) return TCL_ERROR;
    }
    int16_t *out = m->data + r * width;
    std::fill(out, out + width, -256);
    std::vector<int32_t> value(T, INT32_MIN);
    for (uint32_t j = 0; j < c->nstates; ++j) {
      if (rt->entry[j] == USF_INACTIVE || wordOf[j] < 0 || column[wordOf[j]] < 0) continue;
      const UsAModel &am = c->models[c->modelOfState[j]];
      int32_t v = rt->score[j];
      const int32_t spent = static_cast<int32_t>(rt->t) - rt->entry[j] + 1;
      if (spent < am.minframes) v += (am.minframes - spent) * rt->shortPen;
      value[column[wordOf[j]]] = v + am.score;
    }
    for (uint32_t u = 0; u < T; ++u)
      if (value[u] != INT32_MIN) out[u] = static_cast<int16_t>(std::clamp(value[u], -32768, 32767));
    double sum = 0;
    for (uint32_t u = 0; u < T; ++u) sum += exp(out[u] * (1.0 / 4096));
    for (uint32_t u = 0; u < T; ++u)
      out[u] = static_cast<int16_t>(std::max(floor(log(exp(out[u] * (1.0 / 4096)) / sum) * 32), -255.0));
  }
  return TCL_OK;
}
