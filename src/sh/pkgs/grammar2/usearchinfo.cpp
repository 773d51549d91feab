// usearch info: sizes and counts of a constant, and of a runtime search's memory.
#include <string>
#include <vector>

#include "asearch.h"
#include "cmds.h"
#include "nn.h"
#include "nncmd.h"
#include "usearchcmds.h"
#include "usearchf.h"
#include "usearchv.h"
#include "usvread.h"

namespace usearch {

namespace {

// markup and rom are byte estimates; the rest are counts, with states covering acoustic and label
// states together.
struct Counts {
  int64_t words = 0, phonemes = 0, markup = 0, states = 0, acoustic = 0, rom = 0;
};

// Label states of a byte-coded constant by the label byte's top bit; false when its code is damaged.
template <typename C>
bool CodedLabelCounts(const C *c, Counts *n) {
  std::vector<usv::Span> spans;
  // A non-null answer from Spans means damage. The first nstates spans are acoustic states, so the
  // loop starts at nstates and sees labels only.
  if (usv::Spans(c->offsetTable, c->offsetTableLength, c->code, c->codeLength, c->nnodes, c->nstates, &spans)) return false;
  for (size_t i = c->nstates; i < spans.size(); ++i) {
    bool word;
    uint64_t idx;
    if (!usv::Label(spans[i], &word, &idx)) return false;
    (word ? n->words : n->phonemes)++;
  }
  n->states = c->nnodes;
  n->acoustic = c->nstates;
  return true;
}

// Rounds up, so Up(10, 4) is 3; with no words it gives 0 rather than dividing by zero.
int64_t Up(int64_t a, int64_t b) { return b > 0 ? (a + b - 1) / b : 0; }

}  // namespace

/*
 * usearch info --
 *	Results: a flat list of keys and integer values: the runtime's memory (runtime searches only),
 *	then the constant's counts and sizes.
 */
int InfoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s", &name) != TCL_OK) return TCL_ERROR;
  Search s;
  if (!Resolve(interp, name, kRuntimes | kConstants, &s)) return TCL_ERROR;
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  auto add = [&](const char *key, const Tcl_Obj *v) {
    Tcl_ListObjAppendElement(interp, out, Tcl_NewStringObj(key, -1));
    Tcl_ListObjAppendElement(interp, out, const_cast<Tcl_Obj *>(v));
  };
  auto num = [&](const char *key, int64_t v) { add(key, Tcl_NewWideIntObj(v)); };
  Counts n;
  // The runtime's own arrays, as estimates (the fast store's records are 10 bytes, per-frame slots 6).
  int64_t S = 0, U = 0, backtrace = 0, stats = 0, fixed = 0;
  // A bare constant takes none of these branches, and the runtime keys are then omitted from the
  // result.
  if (s.rt) {
    S = s.rt->c->nstates, U = s.rt->d->nunits;
    backtrace = int64_t(s.rt->bt.capacity) * 10;
    stats = int64_t(s.rt->capacity) * 6;
    fixed = sizeof(UsearchF) + int64_t(S) * 8 + int64_t(s.rt->input.size()) * 3;
  } else if (s.v) {
    S = s.v->net.S, U = s.v->d->nunits;
    // A collapsed fast search keeps its backtrace in bt; the other kinds use uv, which reports its
    // own record size.
    backtrace = s.v->kind == USV_CFLAT ? int64_t(s.v->bt.capacity) * 10 : int64_t(s.v->uv.capacity) * int64_t(s.v->uv.RecordBytes());
    stats = int64_t(s.v->capacity) * 6;
    fixed = sizeof(UsearchV) + int64_t(S) * 18 + int64_t(s.v->input.size()) * 3;
  } else if (s.a) {
    S = s.a->c->nstates, U = s.a->d->nunits;
    // This kind sets no stats figure, so that key is reported as 0; its frame slots, 8 bytes each,
    // are counted in fixed instead.
    backtrace = int64_t(s.a->latticeCapacity) * sizeof(AsLattice);
    fixed = sizeof(Asearch) + int64_t(S) * 16 + int64_t(s.a->input.size()) * 3 + int64_t(s.a->frameCapacity) * 8;
  }
  const bool runtime = s.rt || s.v || s.a;
  // Held back until the runtime figures are added, so these keys come after them in the result.
  std::vector<std::pair<const char *, Tcl_Obj *>> kind;
  if (s.coded) {
    const UsSearchC *c = s.coded;
    if (!CodedLabelCounts(c, &n)) return nnpkg::Malformed(interp, "search object", "label code outside the code");
    // Six bytes per model, the size of one amodel_t record, and 6 more: 100 models give 606.
    kind = {{"#models", Tcl_NewIntObj(c->nmodels)}, {"models", Tcl_NewIntObj(6 * c->nmodels + 6)},
            {"type", Tcl_NewStringObj("compressed", -1)}};
    // The bytes of the names, 4 per offset and a fixed 14: 100 bytes of names with 10 labels give
    // 154.
    n.markup = int64_t(c->labelPoolLength) + 4 * int64_t(c->nlabels) + 14;
    n.rom = int64_t(c->labelPoolLength) + 4 * int64_t(c->nlabels) + 8 * int64_t(c->nstarts) + 6 * int64_t(c->nmodels) +
            2 * int64_t(c->offsetTableLength) + 2 * int64_t(c->codeLength) + 34;
  } else if (s.ccoded) {
    const UsCSearchC *c = s.ccoded;
    if (!CodedLabelCounts(c, &n)) return nnpkg::Malformed(interp, "search object", "label code outside the code");
    kind = {{"type", Tcl_NewStringObj("collapsed-compressed", -1)}};
    n.markup = int64_t(c->labelPoolLength) + 4 * int64_t(c->nlabels) + 14;
    n.rom = int64_t(c->labelPoolLength) + 4 * int64_t(c->nlabels) + 8 * int64_t(c->nstarts) +
            2 * int64_t(c->offsetTableLength) + 2 * int64_t(c->codeLength) + 34;
  } else if (s.flat) {
    const UsSearchFC3 *c = s.flat;
    kind = {{"#models", Tcl_NewIntObj(c->nmodels)}, {"models", Tcl_NewIntObj(6 * c->nmodels + 6)},
            {"#cyclical states", Tcl_NewWideIntObj(c->nback)}, {"language model", Tcl_NewWideIntObj(2 * int64_t(c->lmLength))},
            {"type", Tcl_NewStringObj("fast", -1)}};
    // Symbols that are not words are phones. Each symbol also counts as a state below, so
    // #markupstates comes out as nsymbols.
    n.words = c->nwords, n.phonemes = c->nsymbols - c->nwords;
    n.markup = int64_t(c->symbolPoolLength) + 4 * int64_t(c->nsymbols) + 16;
    // The 10 bytes a state are a 4-byte arc start and three 2-byte entries: model, successor count
    // and predecessor count.
    n.rom = int64_t(c->symbolPoolLength) + 4 * int64_t(c->nsymbols) + 4 * int64_t(c->nends) + 4 * int64_t(c->nstarts) +
            10 * int64_t(c->nstates) + 6 * int64_t(c->nmodels) + 2 * int64_t(c->lmLength) + 4;
    n.states = int64_t(c->nstates) + c->nsymbols, n.acoustic = c->nstates;
  } else {
    // Reached when the other three pointers are null, so this branch relies on Resolve having set
    // cflat.
    const UsSearchCFC *c = s.cflat;
    kind = {{"#cyclical states", Tcl_NewWideIntObj(c->nback)}, {"type", Tcl_NewStringObj("collapsed-fast", -1)}};
    n.words = c->nwords, n.phonemes = c->nsymbols - c->nwords;
    n.markup = int64_t(c->symbolPoolLength) + 4 * int64_t(c->nsymbols) + 16;
    n.rom = int64_t(c->symbolPoolLength) + 11 * int64_t(c->nstates) + 2 * int64_t(c->unitTableLength) +
            4 * (int64_t(c->nstarts) + c->nsymbols + c->nends + c->narcs) + 4;
    n.states = int64_t(c->nstates) + c->nsymbols, n.acoustic = c->nstates;
  }
  if (runtime) {
    const int64_t ram = fixed + U + backtrace + stats;
    num("backtrace", backtrace);
    num("partial", U);
    num("prob", U);
    num("stats", stats);
    num("RAM", ram);
    // Rounded up: 1000 bytes over 300 words are reported as 4.
    num("RAM per word", Up(ram, n.words));
  }
  for (auto &[k, v] : kind) add(k, v);
  num("#words", n.words);
  num("#phonemes", n.phonemes);
  num("markup", n.markup);
  num("#states", n.states);
  num("#acousticstates", n.acoustic);
  // Works for all kinds because states includes the label states: 50 states with 30 acoustic ones
  // leave 20.
  num("#markupstates", n.states - n.acoustic);
  num("ROM", n.rom);
  num("ROM per word", Up(n.rom, n.words));
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

}  // namespace usearch
