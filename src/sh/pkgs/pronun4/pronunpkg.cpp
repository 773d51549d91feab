// The pronun ensemble: object resolution, error reports, letter-to-sound
// models and runtimes, rule sets, and the Pronun package init.
#include "pronunpkg.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "cexport.h"
#include "cmds.h"
#include "model.h"
#include "obj.h"
#include "phonbuild.h"
#include "pronun4.h"
#include "subprocl.h"
#include "xmalloc.h"

namespace {

// These texts must equal the names in the container declarations, since objects are created,
// fetched and told apart by them.
const char kModel3[] = "pronun3/constant";
const char kRuntime3[] = "pronun3/variable";
const char kModelX[] = "pronunx/constant1";
const char kRuntimeX[] = "pronunx/variable0";
const char kRules[] = "pronun4/phonrules";

// Returns TCL_ERROR so that a command can set its message and leave in one statement.
int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), static_cast<int>(msg.size())));
  return TCL_ERROR;
}

// Compares names, not type pointers; an entry without a type matches nothing.
bool IsType(const ObjEntry *e, const char *type) { return e->type && strcmp(Cntr_Name(e->type), type) == 0; }

// The elements of a Tcl list text; false when it is none.
bool Split(Tcl_Obj *list, std::vector<Tcl_Obj *> *out) {
  // The null interpreter keeps Tcl's own message out of the result, so the caller can word the
  // error. The pointers copied out are borrowed from the list object without a reference, so they
  // are good only while that list lives. On failure out keeps its old contents.
  int n;
  Tcl_Obj **v;
  if (Tcl_ListObjGetElements(nullptr, list, &n, &v) != TCL_OK) return false;
  out->assign(v, v + n);
  return true;
}

// Copies the bytes, so the strings outlive the Tcl objects; CreateG2PCmd frees those before it
// builds the model.
std::vector<std::string> Strings(const std::vector<Tcl_Obj *> &v) {
  std::vector<std::string> s;
  for (Tcl_Obj *o : v) {
    int n;
    const char *t = Tcl_GetStringFromObj(o, &n);
    s.emplace_back(t, n);
  }
  return s;
}

std::string Text(Tcl_Obj *o) {
  int n;
  const char *t = Tcl_GetStringFromObj(o, &n);
  return std::string(t, n);
}

// Gives the model's free function the untyped signature that Obj_Disown takes.
void FreeModel(void *m) { Pronunx_Free(static_cast<Pronunx_Model *>(m)); }

// When Obj_Disown returns true the model is not freed here and the entry keeps its pointer;
// FreeModel was handed over for that case. Otherwise the model is freed at once and the pointer
// cleared. This is the counterpart of Obj_Hold in InitCmd and Obj_Release in RuntimeDestructor.
void ModelDestructor(ObjEntry *e) {
  if (!e->data || Obj_Disown(e, FreeModel)) return;
  FreeModel(e->data);
  e->data = nullptr;
}

// Clears the entry first, so a second call finds nothing to do. The model pointer is read before
// the record is freed, and the model is released last, when the runtime's own state is gone.
// Releasing it gives back the hold taken in InitCmd.
void RuntimeDestructor(ObjEntry *e) {
  auto *rt = static_cast<Pronunx_Runtime *>(e->data);
  if (!rt) return;
  e->data = nullptr;
  Pronunx_ReleaseRuntime(rt);
  Pronunx_Model *m = rt->model;
  xfree(rt, __FILE__);
  if (m) Obj_Release(m);
}

void UttDestructor(ObjEntry *e) {
  Pronun_FreeUtt(static_cast<Pronun4_Utt *>(e->data));
  e->data = nullptr;
}

// Unlike a model, a rule set is freed directly, with no Obj_Disown step to postpone it.
void RulesDestructor(ObjEntry *e) {
  Phonology_Free(static_cast<PhonRules *>(e->data));
  e->data = nullptr;
}

// What is wrong with a rule set from outside, or null.
const char *CheckRules(const PhonRules *r) {
  // A set without rules or symbols has no pool.
  if (r->poolLength == 0 && (r->nrules || r->nsymbols)) return "pool is not terminated";
  // With a zero as the last byte, each offset inside the pool starts a terminated string. That is
  // why the name checks below only compare offsets with the length.
  if (r->poolLength && r->pool[r->poolLength - 1] != 0) return "pool is not terminated";
  for (int s = 0; s < r->nsymbols; ++s)
    if (r->symbols[s] >= r->poolLength) return "symbol name outside the pool";
  // A member is either a symbol index or, with PR_BACKREF set, a reference number, to which the
  // symbol range does not apply.
  for (int e = 0; e < r->nelements; ++e)
    for (int k = 0; k < r->elements[e].nmembers; ++k) {
      int m = r->elements[e].members[k];
      if (!(m & PR_BACKREF) && m >= r->nsymbols) return "element member out of range";
    }
  for (int i = 0; i < r->nrules; ++i) {
    const PhonRule &x = r->rules[i];
    if (x.name >= r->poolLength) return "rule name outside the pool";
    // Pattern items index the elements, while replacement items name symbols or pattern positions
    // directly.
    for (int k = 0; k < x.npattern; ++k)
      if (x.pattern[k] >= r->nelements) return "pattern names no element";
    for (int k = 0; k < x.nreplace; ++k) {
      int it = x.replace[k];
      // The low 15 bits of a back reference are a pattern position counted from 0. With npattern
      // 2, $0 and $1 pass and $2 is refused. Without the bit the item must be a symbol index, so
      // with 40 symbols 39 is the last one allowed.
      if (it & PR_BACKREF ? (it & 0x7FFF) >= x.npattern : it >= r->nsymbols) return "replacement item out of range";
    }
  }
  return nullptr;
}

}  // namespace

// Looks the object up by type and name and runs CheckRules on each call, so callers can follow the
// offsets and indexes without checks of their own. The interpreter's earlier result is lost even
// on success, so callers set theirs afterwards. The set still belongs to its object.
const PhonRules *Pronun_FindRules(Tcl_Interp *interp, const char *name) {
  Tcl_ResetResult(interp);
  auto *r = static_cast<const PhonRules *>(Obj_GetData(interp, kRules, name));
  if (!r) return nullptr;
  if (const char *bad = CheckRules(r)) {
    Error(interp, std::string("Malformed phonology rule set \"") + name + "\": " + bad);
    return nullptr;
  }
  return r;
}

namespace {

const PhonRules *FindRules(Tcl_Interp *interp, const char *name) { return Pronun_FindRules(interp, name); }

// The letter-to-sound runtime a command works on; pronunciation models are not served.
int FindRuntime(Tcl_Interp *interp, const char *name, Pronunx_Runtime **rt, void **rt3 = nullptr) {
  // The other kind of runtime is always asked for, even when the caller does not want it. It is
  // then refused with a message of its own instead of the general one. On success with rt3 given,
  // exactly one of the two pointers is set, provided the caller started both at null.
  void *r3 = nullptr;
  if (Pronun_ResolveObject(interp, nullptr, &r3, nullptr, rt, name) != TCL_OK) return TCL_ERROR;
  if (rt3) *rt3 = r3;
  if (r3 && !rt3) return Error(interp, std::string("Pronunciation models are not served here: \"") + name + "\"");
  return TCL_OK;
}

Tcl_Obj *NewString(const std::string &s) { return Tcl_NewStringObj(s.data(), static_cast<int>(s.size())); }

/*
 * pronun createg2p language writingsystem graphemes phonemes rules rewriterules ?-pseudophonemes list? --
 *
 * Results:
 *	The name of a new letter-to-sound model.
 */
int CreateG2PCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // Unpacks the nested Tcl lists into a Pronunx_Spec, resolves the rule sets, and leaves the work
  // on the rules to Pronunx_Build. Each argument is split completely before the next, so the first
  // malformed one decides the message.
  const char *language, *ws, *graphemes, *phonemes, *rules, *rewrites, *pseudo = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "language %s writingsystem %s graphemes %s phonemes %s rules %s rewriterules %s "
                     "-pseudophonemes %s",
                     &language, &ws, &graphemes, &phonemes, &rules, &rewrites, &pseudo) != TCL_OK)
    return TCL_ERROR;
  Pronunx_Spec spec;
  spec.language = language;
  spec.writingSystem = ws;
  std::vector<Tcl_Obj *> v;
  // One list owns each text object made below, and through them the elements that the vectors only
  // borrow. Dropping its single reference frees them all, which each way out from here on must do
  // exactly once.
  Tcl_Obj *holder = Tcl_NewObj();
  Tcl_IncrRefCount(holder);
  auto list = [&](const char *text) {
    Tcl_Obj *o = Tcl_NewStringObj(text, -1);
    Tcl_ListObjAppendElement(nullptr, holder, o);
    return o;
  };
  // The message is a complete string before the holder is released, so it may quote elements that
  // disappear with it.
  auto fail = [&](const std::string &msg) {
    Tcl_DecrRefCount(holder);
    return Error(interp, msg);
  };
  if (!Split(list(graphemes), &v)) return fail("Error decoding UTF-8 grapheme: \"" + std::string(graphemes) + "\"");
  spec.graphemes = Strings(v);
  if (!Split(list(phonemes), &v)) return fail("No syllable boundary symbol provided");
  spec.phonemes = Strings(v);
  if (pseudo) {
    std::vector<Tcl_Obj *> pairs, pair, exp;
    if (!Split(list(pseudo), &pairs)) return fail("Expecting name and phoneme list, not: \"" + std::string(pseudo) + "\"");
    // Each entry is a name and a phoneme list: {X {k s}} gives the name X, the expansion k and s,
    // and the whole text as the third value. The vectors are reused, as Split replaces their
    // contents.
    for (Tcl_Obj *p : pairs) {
      if (!Split(p, &pair) || pair.size() != 2 || !Split(pair[1], &exp))
        return fail("Expecting name and phoneme list, not: \"" + Text(p) + "\"");
      spec.pseudo.push_back({Text(pair[0]), Strings(exp), Text(p)});
    }
  }
  std::vector<Tcl_Obj *> letters, letter, rulelist, rule;
  if (!Split(list(rules), &letters)) return fail("There should be rules for each grapheme");
  // Each entry is a grapheme with its list of rules, and each rule is a pair. For example {a {{a
  // A} {ai E}}} gives the letter a with the rules a to A and ai to E. Each rule also keeps its
  // source text as the third value.
  for (Tcl_Obj *l : letters) {
    if (!Split(l, &letter) || letter.size() != 2 || !Split(letter[1], &rulelist))
      return fail("Expecting a grapheme and a list of rules, not: \"" + Text(l) + "\"");
    Pronunx_Spec::Letter out{Text(letter[0]), {}};
    for (Tcl_Obj *r : rulelist) {
      if (!Split(r, &rule) || rule.size() != 2)
        return fail("Expecting grapheme-string phoneme pair, butgot: \"" + Text(r) + "\"");
      out.rules.push_back({Text(rule[0]), Text(rule[1]), Text(r)});
    }
    spec.letters.push_back(std::move(out));
  }
  if (!Split(list(rewrites), &v)) return fail("Expecting a list of rule sets, not: \"" + std::string(rewrites) + "\"");
  for (Tcl_Obj *o : v) {
    // The sets stay with their objects; the spec only receives pointers to them, in the order of
    // the list.
    const PhonRules *set = FindRules(interp, Tcl_GetString(o));
    if (!set) {
      // FindRules has already left its message, and fail would overwrite it, so the holder is
      // released by hand.
      Tcl_DecrRefCount(holder);
      return TCL_ERROR;
    }
    spec.rewrites.push_back(set);
  }
  // The strings taken from the lists are copies by now, so the objects can go before the build,
  // which then needs no cleanup of them on failure.
  Tcl_DecrRefCount(holder);
  std::string err;
  Pronunx_Model *m = Pronunx_Build(spec, &err);
  if (!m) return Error(interp, err);
  Tcl_ResetResult(interp);
  // The model belongs to the new object only once this succeeds; until then it must be freed here.
  // The reset before it clears what earlier calls left in the result.
  if (Obj_Create(interp, kModelX, m) != TCL_OK) {
    Pronunx_Free(m);
    return TCL_ERROR;
  }
  return TCL_OK;
}

/*
 * pronun init pronunCob ?-speakingRate rate? --
 *
 * Results:
 *	The name of a new runtime of the model (a runtime stands for its model).
 *
 * Side effects:
 *	The runtime holds the model; a damaged model is refused.
 */
int InitCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  float rate = 1.0f;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "pronunCob %s -speakingRate %f", &name, &rate) != TCL_OK)
    return TCL_ERROR;
  // Asking for both kinds of model also admits runtimes, which yield the model they use. So init
  // on a runtime makes a second runtime over the same model.
  Pronun3_Constant *m3 = nullptr;
  Pronunx_Model *m = nullptr;
  if (Pronun_ResolveObject(interp, &m3, nullptr, &m, nullptr, name) != TCL_OK) return TCL_ERROR;
  // The speaking rate is passed on only here; a letter-to-sound runtime takes none.
  if (m3) return Pronun3_Init(interp, name, m3, rate);
  // The model is checked before anything is allocated, so a refusal has nothing to undo.
  if (const char *bad = Pronunx_Check(m))
    return Error(interp, std::string("Malformed letter-to-sound model \"") + name + "\": " + bad);
  auto *rt = static_cast<Pronunx_Runtime *>(XMALLOC(sizeof(Pronunx_Runtime)));
  *rt = {m, 0, nullptr, nullptr};
  Tcl_ResetResult(interp);
  if (Obj_Create(interp, kRuntimeX, rt) != TCL_OK) {
    // The model has not been held yet, so only the record is freed, with the partner of its
    // XMALLOC.
    xfree(rt, __FILE__);
    return TCL_ERROR;
  }
  // Held only after the object exists, because from then on RuntimeDestructor will release it. An
  // earlier hold would have to be undone on the failure path above.
  Obj_Hold(m);
  return TCL_OK;
}

/*
 * pronun get pronunob text ?options? --
 *
 * Results:
 *	The word's non-empty pronunciations by order.
 */
int GetCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // Optional arguments keep these starting values when absent, so a null pos, between or end means
  // that the option was not given.
  const char *name, *text, *between = nullptr, *end = nullptr, *pos = nullptr;
  int nbest = 1, beam = 100, nophon = 0, nocomplain = 0, stress = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "pronunob %s text %s -nbest %i -beam %i -between %s -end %s -nophonologyrules %n "
                     "-nocomplain %n -withstress %n -pos %s",
                     &name, &text, &nbest, &beam, &between, &end, &nophon, &nocomplain, &stress, &pos) != TCL_OK)
    return TCL_ERROR;
  Pronunx_Runtime *rt = nullptr;
  void *rt3 = nullptr;
  if (FindRuntime(interp, name, &rt, &rt3) != TCL_OK) return TCL_ERROR;
  // Most options matter to this kind of runtime only. A letter-to-sound runtime receives just the
  // text, -pos and -nocomplain, and -pos is not passed on here.
  if (rt3) {
    Pronun_GetOptions opt;
    opt.nbest = nbest, opt.beam = beam, opt.withStress = stress, opt.nocomplain = nocomplain;
    opt.between = between, opt.end = end;
    // The switch is negative and the option positive, so without the switch the rules are on.
    opt.phonologyRules = !nophon;
    return Pronun3_Get(interp, static_cast<Pronun3_Variable *>(rt3), text, opt);
  }
  // The slots stand in order, and an empty one is an order without a pronunciation. Empty slots
  // are dropped, so the position in the result is not the order number: the slots "", "A", "B"
  // give the list A B.
  std::vector<std::string> slots;
  if (Pronunx_Lookup(rt, text, strlen(text), pos, !nocomplain, &slots) < 0) return Pronunx_ReportError(interp, rt);
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  for (const std::string &s : slots)
    if (!s.empty()) Tcl_ListObjAppendElement(nullptr, out, NewString(s));
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

/*
 * pronun exception pronunob word ?pronunciation? ?-pos pos? ?-order n? --
 *
 * Results:
 *	The word's first pronunciation of that part of speech afterwards.
 *
 * Side effects:
 *	The pronunciation joins the model's exceptions.
 */
int ExceptionCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // A word alone leaves pron null, and it is handed on as null.
  const char *name, *word, *pron = nullptr, *pos = nullptr;
  int order = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "pronunob %s word %s pronunciation ?s -pos %s -order %i", &name, &word,
                     &pron, &pos, &order) != TCL_OK)
    return TCL_ERROR;
  Pronunx_Runtime *rt = nullptr;
  void *rt3 = nullptr;
  if (FindRuntime(interp, name, &rt, &rt3) != TCL_OK) return TCL_ERROR;
  // This kind of runtime gets the part of speech but no order number.
  if (rt3) return Pronun3_Exception(interp, static_cast<Pronun3_Variable *>(rt3), word, pron, pos);
  std::string text;
  // A negative return is a failure whose message is kept in the runtime; Pronunx_ReportError
  // fetches and clears it. Otherwise text holds the pronunciation to return.
  if (Pronunx_AddException(rt, word, strlen(word), pos, order, pron, &text) < 0) return Pronunx_ReportError(interp, rt);
  Tcl_SetObjResult(interp, NewString(text));
  return TCL_OK;
}

/*
 * pronun delete pronunob word pronun ?pos? --
 *
 * Results:
 *	Empty for a pronunciation-model runtime; for a letter-to-sound runtime
 *	the text that it is not implemented.
 */
int DeleteCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *word, *pron, *pos = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "pronunob %s word %s pronun %s pos ?s", &name, &word, &pron, &pos) !=
      TCL_OK)
    return TCL_ERROR;
  Pronunx_Runtime *rt = nullptr;
  void *rt3 = nullptr;
  if (FindRuntime(interp, name, &rt, &rt3) != TCL_OK) return TCL_ERROR;
  Tcl_SetObjResult(interp, Tcl_NewStringObj(rt ? "Command not implemented\n" : "", -1));
  return TCL_OK;
}

/*
 * pronun getpos pronunob word ?-nocomplain? --
 *
 * Results:
 *	The parts of speech the exceptions know for the word, earliest first.
 */
int GetPosCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *word;
  int nocomplain = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "pronunob %s word %s -nocomplain %n", &name, &word, &nocomplain) !=
      TCL_OK)
    return TCL_ERROR;
  Pronunx_Runtime *rt = nullptr;
  void *rt3 = nullptr;
  if (FindRuntime(interp, name, &rt, &rt3) != TCL_OK) return TCL_ERROR;
  // With a pronunciation-model runtime only rt3 is set, and the command ends in an error with an
  // empty message.
  if (!rt) return Error(interp, "");
  int32_t codes = Pronunx_PartsOfSpeech(rt, word, strlen(word), !nocomplain);
  if (codes < 0) return Pronunx_ReportError(interp, rt);
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  // The codes are packed in one number: the top four bits hold the count and each lower group of
  // four bits one code, the first lowest. So 0x20000031 means two codes, 1 and then 3. Negative
  // values were taken as errors above, which limits the count to 7, and seven groups just fill the
  // lower 28 bits.
  for (int i = 0, n = static_cast<uint32_t>(codes) >> 28; i < n; ++i) {
    // A code for which there is no name is left out of the list.
    if (const char *pn = Pronunx_PosName((codes >> (4 * i)) & 15))
      Tcl_ListObjAppendElement(nullptr, out, Tcl_NewStringObj(pn, -1));
  }
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

/*
 * pronun createphonology phonologyspec --
 *
 * Results:
 *	The name of a new rule set built from the rule list.
 */
int CreatePhonologyCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *spec;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "phonologyspec %s", &spec) != TCL_OK) return TCL_ERROR;
  std::string err;
  PhonRules *r = Phonology_Build(spec, &err);
  if (!r) return Error(interp, err);
  Tcl_ResetResult(interp);
  // On success the object owns the set and RulesDestructor frees it later; on failure it is still
  // ours to free.
  if (Obj_Create(interp, kRules, r) != TCL_OK) {
    Phonology_Free(r);
    return TCL_ERROR;
  }
  return TCL_OK;
}

// Turns an element member or a replacement item into text, as both share one encoding: a back
// reference to position 2 becomes $2, anything else the symbol's name from the pool. It checks no
// ranges and relies on the set having passed CheckRules. The new object has no reference yet, so
// the caller must put it in a list.
Tcl_Obj *MemberObj(const PhonRules *r, int m) {
  if (m & PR_BACKREF) return Tcl_ObjPrintf("$%d", m & 0x7FFF);
  return Tcl_NewStringObj(r->pool + r->symbols[m], -1);
}

/*
 * pronun printphonology rules ?name? --
 *
 * Results:
 *	Without a name the distinct rule names; with one (or "all") each such
 *	rule as {name pattern replacement flag}.
 */
int PrintPhonologyCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *rule = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "rules %s name ?s", &name, &rule) != TCL_OK) return TCL_ERROR;
  const PhonRules *r = FindRules(interp, name);
  if (!r) return TCL_ERROR;
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  // Holds the pool offsets of the names already listed. The texts are compared, not the offsets,
  // since the same name may stand in the pool twice. Names come out in the order of their first
  // rule.
  std::vector<uint16_t> seen;
  for (int i = 0; i < r->nrules; ++i) {
    const PhonRule &x = r->rules[i];
    const char *rn = r->pool + x.name;
    if (!rule) {
      bool again = false;
      for (uint16_t s : seen) again = again || strcmp(r->pool + s, rn) == 0;
      if (!again) {
        seen.push_back(x.name);
        Tcl_ListObjAppendElement(nullptr, out, Tcl_NewStringObj(rn, -1));
      }
      continue;
    }
    // A name that fits no rule gives an empty list, not an error.
    if (strcmp(rule, "all") != 0 && strcmp(rule, rn) != 0) continue;
    Tcl_Obj *pattern = Tcl_NewListObj(0, nullptr), *replace = Tcl_NewListObj(0, nullptr);
    for (int k = 0; k < x.npattern; ++k) {
      const PhonElement &e = r->elements[x.pattern[k]];
      // An element with one member is written bare and any other as a nested list, so t followed
      // by a choice of a or e prints as t {a e}.
      if (e.nmembers == 1) {
        Tcl_ListObjAppendElement(nullptr, pattern, MemberObj(r, e.members[0]));
      } else {
        Tcl_Obj *alt = Tcl_NewListObj(0, nullptr);
        for (int q = 0; q < e.nmembers; ++q) Tcl_ListObjAppendElement(nullptr, alt, MemberObj(r, e.members[q]));
        Tcl_ListObjAppendElement(nullptr, pattern, alt);
      }
    }
    for (int k = 0; k < x.nreplace; ++k) Tcl_ListObjAppendElement(nullptr, replace, MemberObj(r, x.replace[k]));
    // Only the two low bits count: 3 is optional, 1 is rewrite, and 0 and 2 are both inactive, as
    // the second bit means nothing without the first.
    const char *flag = (x.flags & 3) == 3 ? "optional" : (x.flags & 1) ? "rewrite" : "inactive";
    // The new list takes its references to the four objects, so none has to be released here.
    Tcl_Obj *one[] = {Tcl_NewStringObj(rn, -1), pattern, replace, Tcl_NewStringObj(flag, -1)};
    Tcl_ListObjAppendElement(nullptr, out, Tcl_NewListObj(4, one));
  }
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

/*
 * pronun dump dumpfile pronunCob ?phonologOb? --
 *
 * Results:
 *	Empty; the model (and the rule set) written to the file as C tables.
 */
int DumpCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *file, *name, *rules = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "dumpfile %s pronunCob %s phonologOb ?s", &file, &name, &rules) != TCL_OK)
    return TCL_ERROR;
  // A safe interpreter writes no files.
  if (Tcl_IsSafe(interp)) return Error(interp, std::string("Error while opening \"") + file + "\"; " + Tcl_ErrnoMsg(EACCES));
  // Only the pronunciation model itself is accepted, looked up by its exact type; unlike init, a
  // runtime does not stand for its model here.
  auto *m = static_cast<const Pronun3_Constant *>(Obj_GetData(interp, kModel3, name));
  if (!m) return TCL_ERROR;
  // Both the model and the rule set are checked before Pronun_Dump is called, so a refusal leaves
  // the file untouched.
  if (const char *bad = Pronun_Check(m))
    return Error(interp, std::string("Malformed pronunciation model \"") + name + "\": " + bad);
  const PhonRules *r = nullptr;
  // Without a rule set name r stays null and Pronun_Dump receives null for it.
  if (rules && !(r = FindRules(interp, rules))) return TCL_ERROR;
  // Tcl's file system translates the name ("~" included).
  std::string err;
  if (!Pronun_Dump(file, m, r, &err)) return Error(interp, err);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// In the table order of the whole ensemble; the pronunciation-model commands join it with their code.
const Subproc_TableEntry kCommands[] = {
    {"create", Pronun3_CreateCmd},
    {"init", InitCmd},
    {"exception", ExceptionCmd},
    {"delete", DeleteCmd},
    {"get", GetCmd},
    {"getpos", GetPosCmd},
    {"getutt", Pronun_GetUttCmd},
    {"getuttfromphones", Pronun_GetUttFromPhonesCmd},
    {"uttphones", Pronun_UttPhonesCmd},
    {"phonology", Pronun_PhonologyCmd},
    {"printutt", Pronun_PrintUttCmd},
    {"dumputt", Pronun_DumpUttCmd},
    {"dump", DumpCmd},
    {"textnorm", Pronun3_TextnormCmd},
    {"configure", Pronun3_ConfigureCmd},
    {"createphonology", CreatePhonologyCmd},
    {"printphonology", PrintPhonologyCmd},
    {"uttrewritephones", Pronun_UttRewritePhonesCmd},
    {"lexiconload", Pronun_LexiconLoadCmd},
    {"lexiconstats", Pronun_LexiconStatsCmd},
    {"lexiconalign", Pronun_LexiconAlignCmd},
    {"lexicondump", Pronun_LexiconDumpCmd},
    {"traing2p", Pronun_TrainG2PCmd},
    {"createg2p", CreateG2PCmd},
    {nullptr, nullptr},
};

// Safe interpreters get the same: no command reaches files or the system.
int Init(Tcl_Interp *interp) {
  // Each step returns at the first failure, and the commands are added last, when the types and
  // their destructors are in place.
  if (Tcl_PkgProvide(interp, "Pronun", "4.0") != TCL_OK) return TCL_ERROR;
  if (Obj_Init(interp) != TCL_OK) return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  // The order matters, because the destructor table below picks types by position: 4 and 5 are the
  // letter-to-sound model and runtime, 7 and 11 the pronunciation model and runtime, 10 the rule
  // set and 18 the utterance. A declaration inserted in between shifts them and would attach a
  // destructor to the wrong record; new ones belong at the end.
  const Cntr_Decl *decls[] = {&kPronunxRulesDecl,   &kPronunxBucketDecl,  &kPronunxRewriteDecl, &kPronunxElementDecl,
                              &kPronunxModelDecl,   &kPronunxRuntimeDecl, &kPronun3CStringDecl, &kPronun3ConstantDecl,
                              &kPhonRuleDecl,       &kPhonElementDecl,    &kPhonRulesDecl,      &kPronun3VariableDecl,
                              &kPronun4PhraseDecl,  &kPronun4TokenDecl,   &kPronun4WordDecl,    &kPronun4SyllableDecl,
                              &kPronun4PhonemeDecl, &kPronun4PhoneDecl,   &kPronun4UttDecl};
  Cntr *types[sizeof decls / sizeof decls[0]];
  // A nonzero return is a failure, and its message is moved from the container result to the
  // interpreter.
  for (size_t i = 0; i < sizeof decls / sizeof decls[0]; ++i)
    if (Cntr_FindDecl(r, decls[i], &types[i])) return Error(interp, GS_GetResult(r));
  struct {
    Cntr *type;
    Cntr_DestructorProc *proc;
  } destructors[] = {{types[4], ModelDestructor},          {types[5], RuntimeDestructor},
                     {types[10], RulesDestructor},         {types[7], Pronun3_ModelDestructor},
                     {types[11], Pronun3_RuntimeDestructor}, {types[18], UttDestructor}};
  // Each destructor is registered twice, with the container type and with the interpreter's
  // objects of that type.
  for (auto &d : destructors) {
    Cntr_SetDestructor(r, d.type, d.proc);
    Obj_AttachDestructor(interp, d.type, d.proc);
  }
  // The ensemble must exist before the table can be added to it.
  if (!Subproc_Create(interp, "pronun", nullptr, nullptr)) return TCL_ERROR;
  return Subproc_AddTable(interp, "pronun", kCommands);
}

}  // namespace

extern "C" {

int Pronun_ReportError(Tcl_Interp *interp, int code, const char *extra) {
  static const char *const messages[] = {"no error",
                                         "undefined input alphabet symbol",
                                         "undefined output phoneme symbol",
                                         "unkown language",
                                         "parameter error",
                                         "input buffer overflow",
                                         "buffer overflow",
                                         "exception entry not found",
                                         "pronunciation generation failed",
                                         "unknown phoneme"};
  // Only 0 to 9 index the table, so a new message needs a new upper bound too. Code 9 with the
  // extra text zz gives "unknown phoneme zz", and code 12 gives "unknown error: 12".
  std::string msg = code >= 0 && code <= 9 ? messages[code] : "unknown error: " + std::to_string(code);
  if (extra) msg += std::string(" ") + extra;
  return Error(interp, msg);
}

// The text is copied before the error is cleared, so the runtime is ready for the next call and
// the message survives.
int Pronunx_ReportError(Tcl_Interp *interp, Pronunx_Runtime *rt) {
  std::string msg = Pronunx_ErrorText(rt);
  Pronunx_ClearError(rt);
  return Error(interp, msg);
}

int Pronun_ResolveObject(Tcl_Interp *interp, Pronun3_Constant **model, void **runtime, Pronunx_Model **xmodel,
                         Pronunx_Runtime **xruntime, const char *name) {
  // The reset after the lookup removes any message it left, so that the ones below stand alone.
  ObjEntry *e = Obj_Find(interp, name);
  Tcl_ResetResult(interp);
  const bool wantModels = model || xmodel;
  if (e && e->data) {
    if (IsType(e, kRuntime3)) {
      if (runtime) *runtime = e->data;
      // Reads the model pointer from the start of the runtime record, so Pronun3_Variable must
      // keep it as its first member.
      if (model) *model = *static_cast<Pronun3_Constant **>(e->data);
      if (runtime || model) return TCL_OK;
    } else if (IsType(e, kModel3) || IsType(e, kModelX)) {
      // A model is accepted as soon as the caller wants either kind. If it is of the kind whose
      // out is null, nothing is stored and the return is still TCL_OK, so callers should start
      // their pointers at null and test them.
      if (wantModels) {
        if (IsType(e, kModel3) && model) *model = static_cast<Pronun3_Constant *>(e->data);
        if (IsType(e, kModelX) && xmodel) *xmodel = static_cast<Pronunx_Model *>(e->data);
        return TCL_OK;
      }
      // The name is a model but the caller needs a runtime, so the message points to the missing
      // init.
      return Error(interp, std::string("Expecting an initialized pronun object, not \"") + name + "\"");
    } else if (IsType(e, kRuntimeX)) {
      auto *rt = static_cast<Pronunx_Runtime *>(e->data);
      if (xruntime) *xruntime = rt;
      if (xmodel) *xmodel = rt->model;
      // A runtime of a kind nobody asked for falls through to the general error, as do unknown
      // names, entries without data and other types.
      if (xruntime || xmodel) return TCL_OK;
    }
  }
  return Error(interp, std::string("Expecting a pronun object, not \"") + name + "\"");
}

// Tcl's load command finds these two entry points by name, hence the C linkage; ordinary and safe
// interpreters share one setup, and DumpCmd makes its own test for a safe one.
int Pronun_Init(Tcl_Interp *interp) { return Init(interp); }
int Pronun_SafeInit(Tcl_Interp *interp) { return Init(interp); }

}  // extern "C"
