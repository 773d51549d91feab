// The pronun commands on pronunciation models: create, the runtime of init,
// configure on both model kinds, textnorm; the model's and runtime's destructors.
#include <string.h>

#include <string>
#include <vector>

#include "cmds.h"
#include "model.h"
#include "normalise.h"
#include "obj.h"
#include "pronunpkg.h"
#include "xmalloc.h"

namespace {

// Replaces the interpreter's result and returns TCL_ERROR, so that callers can report and leave in
// one statement.
int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), static_cast<int>(msg.size())));
  return TCL_ERROR;
}

// Copies by the length Tcl reports, so the string stays valid after the object is released.
std::string Text(Tcl_Obj *o) {
  int n;
  const char *t = Tcl_GetStringFromObj(o, &n);
  return std::string(t, n);
}

/// The elements of a list word; the list parser's message on failure.
bool Split(Tcl_Interp *interp, const char *text, std::vector<std::string> *out) {
  Tcl_Obj *o = Tcl_NewStringObj(text, -1);
  // The reference taken here makes the release below free the object. The element pointers belong
  // to its list form, so they are copied out before that release.
  Tcl_IncrRefCount(o);
  int n;
  Tcl_Obj **v;
  bool ok = Tcl_ListObjGetElements(interp, o, &n, &v) == TCL_OK;
  if (ok) {
    // Cleared only once the text has parsed; after a failure the vector still holds its earlier
    // contents.
    out->clear();
    for (int i = 0; i < n; ++i) out->push_back(Text(v[i]));
  }
  Tcl_DecrRefCount(o);
  return ok;
}

bool SplitObj(Tcl_Interp *interp, const std::string &text, std::vector<std::string> *out) {
  return Split(interp, text.c_str(), out);
}

Tcl_Obj *Str(const std::string &s) { return Tcl_NewStringObj(s.data(), static_cast<int>(s.size())); }

// Gives Pronun_Free the untyped signature that Obj_Disown is called with.
void FreeModel(void *m) { Pronun_Free(static_cast<Pronun3_Constant *>(m)); }

}  // namespace

// When Obj_Disown answers true, the model is not freed here. Runtimes point into the model:
// Pronun3_Init takes a hold for each one, and Pronun3_RuntimeDestructor gives it back.
void Pronun3_ModelDestructor(ObjEntry *e) {
  if (!e->data || Obj_Disown(e, FreeModel)) return;
  FreeModel(e->data);
  e->data = nullptr;
}

void Pronun3_RuntimeDestructor(ObjEntry *e) {
  auto *rt = static_cast<Pronun3_Variable *>(e->data);
  if (!rt) return;
  e->data = nullptr;
  // The model pointer is read before the runtime is freed, and the hold is dropped last, so the
  // runtime is gone before its model can be.
  Pronun3_Constant *m = rt->model;
  Pronun_FreeVariable(rt);
  if (m) Obj_Release(m);
}

/*
 * pronun create language alphabet phonemes durations whiteSpace lowercase
 *	uppercase sentenceExp phraseExp wordExp punctExp standardExps textData
 *	userExps closedWords data --
 *
 * Results:
 *	The name of a new pronunciation model; nothing is registered on failure.
 */
int Pronun3_CreateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // The slots follow the order of the format string: 2 and 3 are the phoneme and duration lists,
  // 10 to 14 the five lists split in the loop below, and 15 the dictionary data. A new option in
  // the middle shifts every later index.
  const char *a[16];
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "language %s alphabet %s phonemes %s durations %s whiteSpace %s lowercase %s uppercase %s "
                     "sentenceExp %s phraseExp %s wordExp %s punctExp %s standardExps %s textData %s userExps %s "
                     "closedWords %s data %s",
                     &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7], &a[8], &a[9], &a[10], &a[11], &a[12],
                     &a[13], &a[14], &a[15]) != TCL_OK)
    return TCL_ERROR;
  Pronun_Spec spec;
  spec.language = Pronun_LanguageCode(a[0]);
  if (spec.language < 0) return Error(interp, std::string("Unknown language \"") + a[0] + "\" ");
  spec.alphabet = a[1];
  if (!Split(interp, a[2], &spec.phonemes)) return TCL_ERROR;
  if (spec.phonemes.size() > 256) return Error(interp, "Cannot deal with languages that have more than 256 phonemes");
  std::vector<std::string> durations, pair;
  if (!Split(interp, a[3], &durations)) return TCL_ERROR;
  // Durations belong to phonemes by position, so the two lists must have equal length.
  if (durations.size() != spec.phonemes.size())
    return Error(interp, "different lengths for phoneme and duration strings");
  for (const std::string &d : durations) {
    // The pair message replaces whatever the list parser reported, so the user sees the offending
    // entry.
    if (!SplitObj(interp, d, &pair) || pair.size() != 2) return Error(interp, "Expecting mean stdv pair, not \"" + d + "\"");
    long v[2];
    for (int k = 0; k < 2; ++k) {
      // Tcl parses numbers from objects, so each field gets a short-lived one. It is released
      // before the return code is tested, which keeps the error path from leaking it; Tcl's own
      // message stays as the result.
      Tcl_Obj *o = Str(pair[k]);
      Tcl_IncrRefCount(o);
      int rc = Tcl_GetLongFromObj(interp, o, &v[k]);
      Tcl_DecrRefCount(o);
      if (rc != TCL_OK) return TCL_ERROR;
    }
    spec.durations.push_back({v[0], v[1]});
  }
  spec.whiteSpace = a[4];
  spec.lowercase = a[5];
  spec.uppercase = a[6];
  spec.sentenceExp = a[7];
  spec.phraseExp = a[8];
  spec.wordExp = a[9];
  // The order must match slots 10 to 14 of the argument array.
  std::vector<std::string> *lists[] = {&spec.punctExp, &spec.standardExps, &spec.textData, &spec.userExps,
                                       &spec.closedWords};
  for (int k = 0; k < 5; ++k)
    if (!Split(interp, a[10 + k], lists[k])) return TCL_ERROR;
  std::vector<std::string> data;
  if (!Split(interp, a[15], &data)) return TCL_ERROR;
  for (const std::string &d : data) {
    if (!SplitObj(interp, d, &pair) || pair.size() != 2)
      return Error(interp, "Expecting string pronunciation pair, not \"" + d + "\"");
    spec.data.push_back({pair[0], pair[1]});
  }
  int code;
  // The model is made only after every argument has parsed, so the returns above have no model to
  // free.
  Pronun3_Constant *m = Pronun_Create(spec, &code);
  if (!m) return Pronun_ReportError(interp, code, nullptr);
  // Drops any text that parsing left in the result before the object is created.
  Tcl_ResetResult(interp);
  // Pronun_Free is passed along for the case where no object comes about, so no clean-up follows
  // here.
  return Obj_CreateOrFree(interp, kPronun3ConstantDecl.name, m, Pronun_Free);
}

// Makes a runtime for an existing model. Pronun_Check returns null for a well-formed model and
// otherwise a text that goes into the message.
int Pronun3_Init(Tcl_Interp *interp, const char *name, Pronun3_Constant *m, float rate) {
  if (const char *bad = Pronun_Check(m))
    return Error(interp, std::string("Malformed pronunciation model \"") + name + "\": " + bad);
  Pronun3_Variable *rt = Pronun_NewVariable(m);
  rt->speakingRate = rate;
  Tcl_ResetResult(interp);
  if (Obj_CreateOrFree(interp, kPronun3VariableDecl.name, rt, Pronun_FreeVariable) != TCL_OK) return TCL_ERROR;
  // The hold is taken only after the runtime is registered. A failed creation goes through
  // Pronun_FreeVariable, which is given no hold to return, whereas the registered object's
  // destructor releases exactly this one.
  Obj_Hold(m);
  return TCL_OK;
}

namespace {

Tcl_Obj *NewList() { return Tcl_NewListObj(0, nullptr); }
// No interpreter is passed, because the lists come from NewList and appending to them has no error
// to report. The list takes its own reference to the item.
void Add(Tcl_Obj *list, Tcl_Obj *item) { Tcl_ListObjAppendElement(nullptr, list, item); }

// The fields come in the order that -duration accepts, so a reported entry can be edited and
// passed back.
Tcl_Obj *Triple(const Pronun3_Constant *m, int i) {
  Tcl_Obj *t = NewList();
  Add(t, Str(Pronun_PhonemeName(m, i)));
  Add(t, Tcl_NewWideIntObj(m->means[i]));
  Add(t, Tcl_NewWideIntObj(m->deviations[i]));
  return t;
}

// Steps run in a fixed order: add, rename, set durations. Later steps therefore see the names left
// by earlier ones: after renaming a to b, the durations in the same call must name b. For each
// option, one flag says that it was present and the Given flag that it carried a value; without a
// value it only selects what is reported.
int ConfigureModel(Tcl_Interp *interp, Pronun3_Constant *m, int dur, const char *durValue, int durGiven, int phon,
                   const char *phonValue, int phonGiven, int add, const char *addValue, int addGiven) {
  std::vector<std::string> items, fields;
  std::string message;
  if (add && addGiven) {
    if (!Split(interp, addValue, &items)) return TCL_ERROR;
    std::vector<Pronun_NewPhoneme> news;
    for (const std::string &it : items) {
      if (!SplitObj(interp, it, &fields) || fields.size() != 5)
        return Error(interp, "Expecting name durationMean durationStdv basePhoneme typespec, not: \"" + it + "\".");
      // The input order is name, mean, deviation, base phoneme, types, so fields 0 and 3 go in
      // here and the loop below fills the numbers from fields 1 and 2.
      Pronun_NewPhoneme p{fields[0], fields[3], 0, 0, {}};
      long *v[] = {&p.mean, &p.deviation};
      for (int k = 0; k < 2; ++k) {
        Tcl_Obj *o = Str(fields[1 + k]);
        Tcl_IncrRefCount(o);
        int rc = Tcl_GetLongFromObj(interp, o, v[k]);
        Tcl_DecrRefCount(o);
        if (rc != TCL_OK) return TCL_ERROR;
      }
      std::vector<std::string> types;
      if (!SplitObj(interp, fields[4], &types)) return TCL_ERROR;
      for (const std::string &t : types) {
        int k = Pronun_ClassIndex(t);
        if (k < 0) return Error(interp, "Unknown type \"" + t + "\"");
        p.classes.push_back(k);
      }
      news.push_back(p);
    }
    // The whole list is parsed before this call, so a malformed entry ends the command before any
    // phoneme is added.
    if (!Pronun_AddPhonemes(m, news, &message)) return Error(interp, message);
  }
  Tcl_Obj *renamed = nullptr, *set = nullptr;
  if (phon && phonGiven) {
    if (!Split(interp, phonValue, &items)) return TCL_ERROR;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string &it : items) {
      if (!SplitObj(interp, it, &fields) || fields.size() != 2)
        return Error(interp, "Expecting current-name new-name pair, not: \"" + it + "\".");
      pairs.push_back({fields[0], fields[1]});
    }
    if (!Pronun_RenamePhonemes(m, pairs, &message)) return Error(interp, message);
    // Only the new names are reported, in the order of the request.
    renamed = NewList();
    for (auto &p : pairs) Add(renamed, Str(p.second));
  }
  if (dur && durGiven) {
    if (!Split(interp, durValue, &items)) return TCL_ERROR;
    struct Change {
      int index;
      long mean, dev;
    };
    // Changes are collected first and applied after the last entry has passed, so an unknown
    // phoneme in the third entry leaves the first two unapplied.
    std::vector<Change> changes;
    for (const std::string &it : items) {
      if (!SplitObj(interp, it, &fields) || fields.size() != 3)
        return Error(interp, "Expecting name mean stdv, not: \"" + it + "\".");
      int i = Pronun_FindPhoneme(m, fields[0]);
      if (i < 0) return Error(interp, "Phoneme \"" + fields[0] + "\", not found");
      long v[2];
      for (int k = 0; k < 2; ++k) {
        Tcl_Obj *o = Str(fields[1 + k]);
        Tcl_IncrRefCount(o);
        int rc = Tcl_GetLongFromObj(interp, o, &v[k]);
        Tcl_DecrRefCount(o);
        if (rc != TCL_OK) return TCL_ERROR;
      }
      changes.push_back({i, v[0], v[1]});
    }
    set = NewList();
    for (const Change &c : changes) {
      // Values are clamped to the 16-bit fields: -5 is stored as 0 and 70000 as 65535. Triple
      // reads the stored values back, so the report shows what was kept. If a phoneme is listed
      // twice, the later entry wins.
      m->means[c.index] = static_cast<uint16_t>(c.mean < 0 ? 0 : c.mean > 65535 ? 65535 : c.mean);
      m->deviations[c.index] = static_cast<uint16_t>(c.dev < 0 ? 0 : c.dev > 65535 ? 65535 : c.dev);
      Add(set, Triple(m, c.index));
    }
  }
  // With no option both lists are reported, with only -duration or only -phonemes just that one,
  // and with -addphonemes both again.
  const bool reportDur = dur || !phon || add, reportPhon = phon || !dur || add;
  auto all = [&](bool triples) {
    Tcl_Obj *l = NewList();
    // The full listing starts at index 7 and so leaves out the first seven phonemes.
    for (int i = 7; i < m->nphonemes; ++i) Add(l, triples ? Triple(m, i) : Str(Pronun_PhonemeName(m, i)));
    return l;
  };
  // A new Tcl object has a reference count of zero; raising and lowering it frees an object that
  // no list took over.
  auto drop = [](Tcl_Obj *o) {
    if (!o) return;
    Tcl_IncrRefCount(o);
    Tcl_DecrRefCount(o);
  };
  Tcl_Obj *out = NewList();
  if (reportDur) {
    Add(out, Str("-duration"));
    // The changed entries alone are reported unless phonemes were added, in which case the full
    // list shows the new ones too.
    Add(out, set && !add ? set : all(true));
  }
  // The set list exists only when -duration was given, so it is left over just when -addphonemes
  // chose the full listing.
  if (!reportDur || add) drop(set);
  if (reportPhon) {
    Add(out, Str("-phonemes"));
    Add(out, renamed && !add ? renamed : all(false));
  }
  if (!reportPhon || add) drop(renamed);
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

// A symbol number or pool offset out of range yields an empty name, which callers put in the list
// or skip.
std::string SymbolName(const Pronunx_Model *m, int s) {
  if (s < 0 || s >= m->nsymbols || m->names[s] < 0 || m->names[s] >= m->poolSize) return "";
  return reinterpret_cast<const char *>(m->pool + m->names[s]);
}

// This model kind is only read: adding phonemes, any use of -duration and new phoneme names are
// refused before a list is built.
int ConfigureLts(Tcl_Interp *interp, const Pronunx_Model *m, int dur, int phon, const char *phonValue, int phonGiven,
                 int add, int pseudo, int rewrite) {
  if (add) return Error(interp, "No way to currently add phonemes.");
  if (dur) return Error(interp, "Duration model not available.");
  if (phon && phonGiven) return Error(interp, "No way to currently change phoneme names.");
  (void)phonValue;
  const bool none = !phon && !pseudo && !rewrite;
  Tcl_Obj *out = NewList();
  // Pseudo-phonemes take the last npseudo symbol numbers: with 50 symbols and 4 of them pseudo,
  // plain is 46 and the first pseudo-phoneme is symbol 46.
  const int plain = m->nsymbols - m->npseudo;
  if (phon || none) {
    Tcl_Obj *l = NewList();
    for (int s = 0; s < plain; ++s) {
      std::string n = SymbolName(m, s);
      // Names ending in 1 or 2 are left out, as are empty ones, so the list can be shorter than
      // plain.
      if (!n.empty() && n.back() != '1' && n.back() != '2') Add(l, Str(n));
    }
    Add(out, Str("-phonemes"));
    Add(out, l);
  }
  if (pseudo || none) {
    Tcl_Obj *l = NewList();
    for (int k = 0; k < m->npseudo; ++k) {
      // The result is flat: each name is followed by the list of symbols it stands for.
      Add(l, Str(SymbolName(m, plain + k)));
      Tcl_Obj *e = NewList();
      const uint8_t *x = m->pool + m->pseudo[k];
      // An expansion holds at most two symbol bytes, and 255 ends it early: the bytes 5 255 give
      // one name.
      for (int j = 0; j < 2 && x[j] != 255; ++j) Add(e, Str(SymbolName(m, x[j])));
      Add(l, e);
    }
    Add(out, Str("-pseudophonemes"));
    Add(out, l);
  }
  if (rewrite) {
    Tcl_Obj *l = NewList();
    for (int i = 0; i < m->nrewrites; ++i) {
      const Pronunx_Rewrite &r = m->rewrites[i];
      Tcl_Obj *rule = NewList(), *left = NewList(), *right = NewList();
      // Rules are named by their index, s0, s1 and so on. Together with the pattern, the
      // replacement and the word "rewrite", this gives the four-part form that Phonology_Build
      // reads.
      Add(rule, Tcl_ObjPrintf("s%d", i));
      for (int k = 0; k < r.left; ++k) {
        const Pronunx_Element &e = m->elements[r.sets[k]];
        auto member = [&](int v) {
          // With the PRONUNX_SAME bit set, the low seven bits are a pattern position, printed like
          // "$2"; otherwise the value is a symbol number.
          return v & PRONUNX_SAME ? Tcl_ObjPrintf("$%d", v & 0x7F) : Str(SymbolName(m, v));
        };
        // A single member is written bare; alternatives become a nested list, as in {a b}.
        if (e.count == 1) {
          Add(left, member(e.members[0]));
        } else {
          Tcl_Obj *alt = NewList();
          for (int q = 0; q < e.count; ++q) Add(alt, member(e.members[q]));
          Add(left, alt);
        }
      }
      for (int k = 0; k < r.right; ++k) {
        int v = r.items[k];
        // Replacement items mark a copied position with PRONUNX_COPY and keep it in 15 bits,
        // unlike the seven bits of pattern members, so the two masks are not interchangeable.
        Add(right, v & PRONUNX_COPY ? Tcl_ObjPrintf("$%d", v & 0x7FFF) : Str(SymbolName(m, v)));
      }
      Add(rule, left);
      Add(rule, right);
      Add(rule, Str("rewrite"));
      Add(l, rule);
    }
    Add(out, Str("-rewriterules"));
    Add(out, l);
  }
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

}  // namespace

/*
 * pronun configure pronunob ?-duration ?list?? ?-phonemes ?list?? ?-addphonemes ?list??
 *	?-pseudophonemes? ?-rewriterules? --
 *
 * Results:
 *	Each reported option's name followed by a list.
 *
 * Side effects:
 *	A pronunciation model gains or renames phonemes or has durations set;
 *	nothing changes when a value is refused.
 */
int Pronun3_ConfigureCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // The option values start as null because omitted options may leave them unset; the Given flags
  // decide whether they are read.
  const char *name, *durValue = nullptr, *phonValue = nullptr, *addValue = nullptr;
  int dur = 0, durGiven = 0, phon = 0, phonGiven = 0, add = 0, addGiven = 0, pseudo = 0, rewrite = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "pronunob %s -duration %n !s -phonemes %n !s -addphonemes %n !s -pseudophonemes %n "
                     "-rewriterules %n",
                     &name, &dur, &durValue, &durGiven, &phon, &phonValue, &phonGiven, &add, &addValue, &addGiven,
                     &pseudo, &rewrite) != TCL_OK)
    return TCL_ERROR;
  Pronun3_Constant *m = nullptr;
  Pronunx_Model *x = nullptr;
  // The dispatch below relies on success having set one of the two pointers: x is used whenever m
  // is null.
  if (Pronun_ResolveObject(interp, &m, nullptr, &x, nullptr, name) != TCL_OK) return TCL_ERROR;
  if (m) return ConfigureModel(interp, m, dur, durValue, durGiven, phon, phonValue, phonGiven, add, addValue, addGiven);
  return ConfigureLts(interp, x, dur, phon, phonValue, phonGiven, add, pseudo, rewrite);
}

/*
 * pronun textnorm pronunob text --
 *
 * Results:
 *	The text as the model's language processing leaves it, at most 4,095
 *	bytes, cut before a character rather than through it.
 */
int Pronun3_TextnormCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *text;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "pronunob %s text %s", &name, &text) != TCL_OK) return TCL_ERROR;
  // The command works on the runtime object, as the text and output buffers belong to it.
  auto *rt = static_cast<Pronun3_Variable *>(Obj_GetData(interp, kPronun3VariableDecl.name, name));
  if (!rt) return TCL_ERROR;
  rt->output[0] = 0;
  Text_ProcessForNorm(&rt->text, text);
  // A null text buffer counts as an empty result.
  int n = rt->text.text ? rt->text.length : 0;
  if (n > PRONUN3_OUTPUT - 1) {
    // One byte is kept for the closing NUL. If byte 4095 is a UTF-8 continuation byte, the loop
    // steps back to the start of that character: a three-byte character at 4093 to 4095 gives a
    // length of 4093, dropping it whole.
    n = PRONUN3_OUTPUT - 1;
    while (n > 0 && (static_cast<unsigned char>(rt->text.text[n]) & 0xC0) == 0x80) --n;
  }
  if (n) memcpy(rt->output, rt->text.text, n);
  rt->output[n] = 0;
  // The text is cleared only after its bytes are in the output buffer, from which the result is
  // made.
  Text_Clear(&rt->text);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(rt->output, n));
  return TCL_OK;
}

/*
 * pronun get on a pronunciation-model runtime --
 *
 * Results:
 *	The phone text of every sentence of the text, joined by blanks.
 */
int Pronun3_Get(Tcl_Interp *interp, Pronun3_Variable *rt, const char *text, const Pronun_GetOptions &opt) {
  std::string out;
  // Taking the error both fetches the code for the message and removes it from the runtime.
  if (Pronun_Get(rt, text, opt, &out) != PRONUN_OK) return Pronun_ReportError(interp, Pronun_TakeError(rt), nullptr);
  // A code that -nocomplain let pass is not left for the next command.
  Pronun_TakeError(rt);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(out.data(), static_cast<int>(out.size())));
  return TCL_OK;
}

/*
 * pronun exception on a pronunciation-model runtime --
 *
 * Results:
 *	The word's best pronunciation afterwards, with stress marks.
 *
 * Side effects:
 *	The pronunciation joins the model's dictionary.
 */
int Pronun3_Exception(Tcl_Interp *interp, Pronun3_Variable *rt, const char *word, const char *pron, const char *pos) {
  if (Pronun_AddException(rt, word, pron, pos) != PRONUN_OK) {
    // Puts the plain message in the interpreter's result, which is then read back and wrapped with
    // the word and pronunciation. The wrapped text must be complete before Error overwrites that
    // result.
    Pronun_ReportError(interp, Pronun_TakeError(rt), nullptr);
    std::string msg = std::string("While adding exception for \"") + word + "\" = \"" + (pron ? pron : "") +
                      "\": " + Tcl_GetStringResult(interp);
    return Error(interp, msg);
  }
  // The word is looked up again through Pronun3_Get, so the reply shows what the dictionary now
  // gives. Phonology rules are off, which keeps them from altering the pronunciation shown.
  Pronun_GetOptions opt;
  opt.beam = 10;
  opt.withStress = true;
  opt.phonologyRules = false;
  return Pronun3_Get(interp, rt, word, opt);
}
