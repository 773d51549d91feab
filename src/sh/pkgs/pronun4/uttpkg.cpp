// The pronun commands on utterances: getutt, getuttfromphones, uttphones,
// printutt, dumputt and uttrewritephones; utterances are checked on use.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "cmds.h"
#include "model.h"
#include "obj.h"
#include "phonrules.h"
#include "pronunpkg.h"
#include "symbols.h"
#include "utt.h"

namespace {

const char kRuntime3[] = "pronun3/variable";
// Must equal the type name in kPronun4UttDecl, because objects are both created and looked up
// under this tag.
const char kUtt[] = "pronun4/utt3";

// Returns TCL_ERROR so that a command can set its message and leave in one statement.
int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), static_cast<int>(msg.size())));
  return TCL_ERROR;
}

Tcl_Obj *Str(const std::string &s) { return Tcl_NewStringObj(s.data(), static_cast<int>(s.size())); }

// Callers pass a null on as a bare TCL_ERROR, so the message is whatever Obj_GetData left in the
// interpreter.
Pronun3_Variable *Runtime(Tcl_Interp *interp, const char *name) {
  return static_cast<Pronun3_Variable *>(Obj_GetData(interp, kRuntime3, name));
}

// An utterance object, refused when its tree is damaged.
Pronun4_Utt *Utt(Tcl_Interp *interp, const char *name) {
  auto *u = static_cast<Pronun4_Utt *>(Obj_GetData(interp, kUtt, name));
  if (!u) return nullptr;
  // The check comes before any use because Printer follows the stored start and end indexes
  // straight into the record arrays without testing them against the array sizes.
  if (const char *bad = Pronun_CheckUtt(u)) {
    Error(interp, std::string("Malformed utterance \"") + name + "\": " + bad);
    return nullptr;
  }
  return u;
}

/// -applyrules or else -ignorerules; an empty list is still a list (-ignorerules {} runs every rule).
struct RuleNames {
  std::vector<std::string> names;
  // The leading "" keeps List() non-null for an empty list. For {a b} ptrs is "", a, b, so List()
  // points at a and Count() is 2; for {} it holds only "", so List() is a non-null end pointer and
  // Count() is 0. A null List() means that neither option was given.
  std::vector<const char *> ptrs{""};
  bool given = false, ignore = false;

  // Fills the object once, since ptrs is only ever appended to. When both options are present,
  // -applyrules wins and the other list is not read. False means the list did not parse, with
  // Tcl's message left in the interpreter.
  bool Read(Tcl_Interp *interp, const char *apply, const char *skip) {
    const char *list = apply ? apply : skip;
    if (!list) return true;
    int n;
    const char **v;
    if (Tcl_SplitList(interp, list, &n, &v) != TCL_OK) return false;
    names.assign(v, v + n);
    // Tcl_SplitList puts the pointer array and its strings in one block, so a single free releases
    // both; the names have been copied by now.
    Tcl_Free(reinterpret_cast<char *>(v));
    // Pointers are taken only once names is complete, because growing the vector could move the
    // strings. For the same reason the object should not be copied after Read: the copy's ptrs
    // would still point into the original.
    for (const std::string &s : names) ptrs.push_back(s.c_str());
    given = true;
    ignore = !apply;
    return true;
  }
  const char *const *List() const { return given ? ptrs.data() + 1 : nullptr; }
  int Count() const { return static_cast<int>(ptrs.size()) - 1; }
};

int ReportTaken(Tcl_Interp *interp, Pronun3_Variable *rt) {
  return Pronun_ReportError(interp, Pronun_TakeError(rt), nullptr);
}

// Names the utterances (their list is the result); on failure none stays.
int Register(Tcl_Interp *interp, Pronun4_Utt **utts, int n) {
  // Takes over all n utterances: each ends up owned by an object or freed. The array that held
  // them stays with the caller. With three utterances and a failure on the second, the second and
  // third are freed in the loop and the first is deleted by name afterwards. With n at 0 the
  // result is an empty list.
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(list);
  int status = TCL_OK;
  for (int k = 0; k < n; ++k) {
    if (status != TCL_OK) {
      Pronun_FreeUtt(utts[k]);
      continue;
    }
    // The list shares the result object that holds the previous name. Resetting gives the
    // interpreter a fresh one, so the next name does not alter an element already stored.
    Tcl_ResetResult(interp);
    if (Obj_Create(interp, kUtt, utts[k]) != TCL_OK) {
      Pronun_FreeUtt(utts[k]);
      status = TCL_ERROR;
      continue;
    }
    Tcl_ListObjAppendElement(nullptr, list, Tcl_GetObjResult(interp));
  }
  if (status == TCL_OK) {
    Tcl_SetObjResult(interp, list);
  } else {
    Tcl_Obj *made = list;
    int m;
    Tcl_Obj **v;
    Tcl_Obj *msg = Tcl_GetObjResult(interp);
    // Deleting objects may overwrite the interpreter's result, so the message of the failed
    // creation is held by a reference and put back after the clean-up.
    Tcl_IncrRefCount(msg);
    Tcl_ListObjGetElements(nullptr, made, &m, &v);
    for (int i = 0; i < m; ++i) Obj_Delete(interp, Tcl_GetString(v[i]));
    Tcl_SetObjResult(interp, msg);
    Tcl_DecrRefCount(msg);
  }
  // Drops only this function's own reference; on success the interpreter result holds another and
  // keeps the list alive.
  Tcl_DecrRefCount(list);
  return status;
}

const char *const kPhraseTypes[] = {"Dash",      "Comma",    "Semi_Colon", "Colon", "Statement",  "Exclamation",
                                    "Question",  "Fragment", "Start",      "End",   "Punctuation"};
const char *const kTokenTypes[] = {"Word",    "Date",    "Time", "Currency", "Url",  "Phone", "Cardinal",
                                   "Ordinal", "Literal", "Name", "Email",    "Hash", "Tokens"};

// A type outside the table is printed as its number, so 4 in kPhraseTypes gives "Statement" and 20
// gives "20". Callers pass the table length by hand (11 and 13), which must follow any change to
// the tables.
std::string TypeName(const char *const *names, int n, int type) {
  return type >= 0 && type < n ? names[type] : std::to_string(type);
}

// Ranges are inclusive, and an empty one is stored with end one below start, modulo 65536. For
// start 0 and end 65535 the sum wraps to 0, which equals start, and the result is -1, so a loop
// from 0 does not run. Start 3 and end 5 simply give 5. Without this the empty range at 0 would be
// walked as 65536 records.
int LastOf(uint16_t start, uint16_t end) { return static_cast<uint16_t>(end + 1) == start ? start - 1 : end; }

/// printutt's walk: the levels asked for, nested when none is asked for.
struct Printer {
  const Pronun4_Utt *u;
  const Pronun3_Constant *m;
  // Indexed from the outermost record inwards: 0 phrase, 1 token, 2 word, 3 syllable, 4 phoneme, 5
  // phone. Open's level argument and the option order in Pronun_PrintUttCmd use the same numbers.
  bool levels[6];
  bool nested;

  // An utterance that carries its own names is read through them; the model's table serves only
  // when nameCount is 0. An index that neither can name gives empty text.
  std::string Name(int i) const {
    if (u->nameCount == 0) return m && i < m->nphonemes ? Pronun_PhonemeName(m, i) : "";
    const char *n = Pronun_UttName(u, i);
    return n ? n : "";
  }
  // Takes the characters from "from" up to but not including "to", with both cut back to
  // sentenceSz - 1. For "hi there" with sentenceSz 9, Text(3, 20) becomes 3 to 8 and gives
  // "there". A reversed or empty span gives "".
  std::string Text(int from, int to) const {
    const int n = u->sentenceSz - 1;
    from = std::min(from, n), to = std::min(to, n);
    return to > from ? std::string(u->sentence + from, to - from) : "";
  }
  // Tcl allows appending only to an unshared list, so a list being built must not gain a second
  // owner before it is filled.
  static void Add(Tcl_Obj *l, Tcl_Obj *o) { Tcl_ListObjAppendElement(nullptr, l, o); }
  static Tcl_Obj *Int(long v) { return Tcl_NewWideIntObj(v); }

  // A record's list, appended to parent (nested) or to top (flat); its children go into what it returns.
  Tcl_Obj *Open(int level, Tcl_Obj *parent, Tcl_Obj *top, std::initializer_list<Tcl_Obj *> items) {
    // The caller has already built the items, so a skipped level must release them. They start
    // with no references, and raising then lowering the count frees them. Returning parent lets
    // the children attach one level further up.
    if (!levels[level]) {
      for (Tcl_Obj *o : items) {
        Tcl_IncrRefCount(o);
        Tcl_DecrRefCount(o);
      }
      return parent;
    }
    Tcl_Obj *r = Tcl_NewListObj(0, nullptr);
    for (Tcl_Obj *o : items) Add(r, o);
    // The record goes into its parent before its children exist. That works because the parent's
    // reference is the only one, so the record can still be appended to, and no string form has
    // been made yet that could go stale.
    Add(nested ? parent : top, r);
    return nested ? r : top;
  }

  // Walks the tree depth first, and the list each Open returns is the parent for the next level.
  // With only words and phones asked for, each Open returns top, so top receives a word, then that
  // word's phones, then the next word.
  Tcl_Obj *Build() {
    Tcl_Obj *top = Tcl_NewListObj(0, nullptr);
    Add(top, Str("sentence"));
    Add(top, Str(Text(0, u->sentenceSz - 1)));
    Add(top, Int(u->duration));
    for (int a = 0; a < u->phraseSz; ++a) {
      const Pronun4_Phrase &ph = u->phrases[a];
      Tcl_Obj *pa = Open(0, top, top,
                         {Str("phrase"), Str(TypeName(kPhraseTypes, 11, ph.type)), Str(Text(ph.sentStart, ph.sentEnd - 1)),
                          Int(ph.duration), Int(ph.waveEndTime)});
      for (int b = ph.tokenStart; b <= LastOf(ph.tokenStart, ph.tokenEnd); ++b) {
        const Pronun4_Token &tk = u->tokens[b];
        // Token and word sentEnd is the index of the last character, hence the + 1: a token from 3
        // to 7 asks for Text(3, 8), five characters. Types from PRONUN4_TOK_HASH up get empty
        // text, as do their words.
        const std::string text = tk.type >= PRONUN4_TOK_HASH ? "" : Text(tk.sentStart, tk.sentEnd + 1);
        Tcl_Obj *pb = Open(1, pa, top, {Str("token"), Str(TypeName(kTokenTypes, 13, tk.type)), Str(text),
                                        Int(tk.duration), Int(tk.waveEndTime)});
        for (int c = tk.wordStart; c <= LastOf(tk.wordStart, tk.wordEnd); ++c) {
          const Pronun4_Word &w = u->words[c];
          const std::string wt = tk.type >= PRONUN4_TOK_HASH ? "" : Text(w.sentStart, w.sentEnd + 1);
          Tcl_Obj *pc = Open(2, pb, top, {Str("word"), Str(wt), Int(w.accent), Int(w.duration), Int(w.waveEndTime)});
          for (int d = w.syllableStart; d <= LastOf(w.syllableStart, w.syllableEnd); ++d) {
            const Pronun4_Syllable &s = u->syllables[d];
            // A syllable's record lists its phoneme names, so they are gathered before Open; the
            // second pass over the same range emits the phoneme records. If syllables are not
            // wanted, Open frees this list and its elements with it.
            Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
            for (int e = s.phonemeStart; e <= LastOf(s.phonemeStart, s.phonemeEnd); ++e)
              Add(names, Str(Name(u->phonemes[e].phIndex)));
            Tcl_Obj *pd = Open(3, pc, top, {Str("syllable"), names, Int(s.stress), Int(s.nucleus), Int(s.duration),
                                            Int(s.waveEndTime)});
            for (int e = s.phonemeStart; e <= LastOf(s.phonemeStart, s.phonemeEnd); ++e) {
              const Pronun4_Phoneme &p = u->phonemes[e];
              Tcl_Obj *pe = Open(4, pd, top, {Str("phoneme"), Str(Name(p.phIndex)), Int(p.syllPos), Int(p.duration),
                                              Int(p.waveEndTime)});
              for (int f = p.phoneStart; f <= LastOf(p.phoneStart, p.phoneEnd); ++f) {
                const Pronun4_Phone &q = u->phones[f];
                Open(5, pe, top, {Str("phone"), Str(Name(q.phIndex)), Int(q.duration), Int(q.waveEndTime)});
              }
            }
          }
        }
      }
    }
    Tcl_Obj *one = Tcl_NewListObj(0, nullptr);
    Add(one, top);
    return one;
  }
};

// Goes through each array from 0 to its count rather than down the tree, so records that no range
// reaches are shown too, and start and end are printed as stored, without LastOf.
std::string Dump(const Pronun4_Utt *u) {
  std::string s;
  char line[512];
  auto put = [&](const char *fmt, auto... v) {
    // snprintf cuts a line at 511 characters, enough for these fixed sets of numbers but not for
    // text of unknown length.
    snprintf(line, sizeof line, fmt, v...);
    s += line;
  };
  // The sentence is appended directly instead of through put, so it is not cut to the line buffer.
  // It is read up to its terminating null, whatever sentenceSz says.
  s += "sentenceSz=" + std::to_string(u->sentenceSz) + "\nsentence=\"" + std::string(u->sentence) + "\" ";
  put("duration==%li\n", static_cast<long>(u->duration));
  put("phraseSz=%i\n", u->phraseSz);
  for (int i = 0; i < u->phraseSz; ++i) {
    const Pronun4_Phrase &r = u->phrases[i];
    put(" Phrase%i: type=%i sentStart=%i sentEnd=%i tokenStart=%i tokenEnd=%i duration=%li waveEndTime=%li\n", i,
        r.type, r.sentStart, r.sentEnd, r.tokenStart, r.tokenEnd, static_cast<long>(r.duration),
        static_cast<long>(r.waveEndTime));
  }
  put("tokenSz=%i\n", u->tokenSz);
  for (int i = 0; i < u->tokenSz; ++i) {
    const Pronun4_Token &r = u->tokens[i];
    put(" Token%i: phrase=%i type=%i sentStart=%i sentEnd=%i wordStart=%i wordEnd=%i duration=%li waveEndTime=%li\n",
        i, r.phrase, r.type, r.sentStart, r.sentEnd, r.wordStart, r.wordEnd, static_cast<long>(r.duration),
        static_cast<long>(r.waveEndTime));
  }
  put("wordSz=%i\n", u->wordSz);
  for (int i = 0; i < u->wordSz; ++i) {
    const Pronun4_Word &r = u->words[i];
    put(" Word%i: accent=%i token=%i sentStart=%i sentEnd=%i phonemeStart=%i phonemeEnd=%i syllableStart=%i "
        "syllableEnd=%i duration=%li waveEndTime=%li\n",
        i, r.accent, r.token, r.sentStart, r.sentEnd, r.phonemeStart, r.phonemeEnd, r.syllableStart, r.syllableEnd,
        static_cast<long>(r.duration), static_cast<long>(r.waveEndTime));
  }
  put("syllableSz=%i\n", u->syllableSz);
  for (int i = 0; i < u->syllableSz; ++i) {
    const Pronun4_Syllable &r = u->syllables[i];
    put(" Syllable%i: stress=%i nucleus=%i word=%i phonemeStart=%i phonemeEnd=%i duration=%li waveEndTime=%li\n", i,
        r.stress, r.nucleus, r.word, r.phonemeStart, r.phonemeEnd, static_cast<long>(r.duration),
        static_cast<long>(r.waveEndTime));
  }
  put("phonemeSz=%i\n", u->phonemeSz);
  for (int i = 0; i < u->phonemeSz; ++i) {
    const Pronun4_Phoneme &r = u->phonemes[i];
    put(" Phoneme%i: phIndex=%i syllable=%i syllPos=%i phoneStart=%i phoneEnd=%i duration=%li waveEndTime=%li\n", i,
        r.phIndex, r.syllable, r.syllPos, r.phoneStart, r.phoneEnd, static_cast<long>(r.duration),
        static_cast<long>(r.waveEndTime));
  }
  put("phoneSz=%i\n", u->phoneSz);
  for (int i = 0; i < u->phoneSz; ++i) {
    const Pronun4_Phone &r = u->phones[i];
    put(" Phone%i: phIndex=%i flags=%i phoneme=%i duration=%li waveEndTime=%li P=%i\n", i, r.phIndex, r.flags,
        r.phoneme, static_cast<long>(r.duration), static_cast<long>(r.waveEndTime), r.P);
  }
  return s;
}

}  // namespace

// Appends to out, in list order, pointers that still belong to their objects, so the caller must
// not free them. It stops at the first bad name, leaving the earlier ones in out; an empty list
// succeeds and adds nothing.
bool Pronun_Utts(Tcl_Interp *interp, const char *list, std::vector<Pronun4_Utt *> *out) {
  int n;
  const char **names;
  if (Tcl_SplitList(interp, list, &n, &names) != TCL_OK) return false;
  bool ok = true;
  for (int i = 0; i < n && ok; ++i) {
    Pronun4_Utt *u = Utt(interp, names[i]);
    ok = u != nullptr;
    if (ok) out->push_back(u);
  }
  Tcl_Free(reinterpret_cast<char *>(names));
  return ok;
}


/*
 * pronun getutt pronunob ?text? ?options? --
 *
 * Results:
 *	The names of the n-best utterances of the next sentence (of the text,
 *	or of the last text given); empty when no sentence is left.
 */
int Pronun_GetUttCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *text = nullptr, *phonology = nullptr, *apply = nullptr, *ignore = nullptr;
  int nbest = 1, beam = 100, nocomplain = 0, split = 0, optional = 0;
  int flags[PRONUN4_RULES], optionals[PRONUN4_RULES];
  // The pointers after the format must follow its conversions in number, order and type, as the
  // compiler cannot check them. The eight rule switches and their eight -optional forms run in the
  // same order, so one index means one rule in both arrays: 5 is -nasaltap in flags and
  // -optionalnasaltap in optionals.
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "pronunob %s text ?s -nbest %i -beam %i -nocomplain %n -splitplosives %n -phonologyoptional %n "
                     "-stopredux %n -finalrelease %n -palatalization %n -retroflexredux %n -glideredux %n "
                     "-nasaltap %n -flap %n -syllabify %n -optionalstopredux %n -optionalfinalrelease %n "
                     "-optionalpalatalization %n -optionalretroflexredux %n -optionalglideredux %n "
                     "-optionalnasaltap %n -optionalflap %n -optionalsyllabify %n -phonology %s -applyrules %s "
                     "-ignorerules %s",
                     &name, &text, &nbest, &beam, &nocomplain, &split, &optional, &flags[0], &flags[1], &flags[2],
                     &flags[3], &flags[4], &flags[5], &flags[6], &flags[7], &optionals[0], &optionals[1],
                     &optionals[2], &optionals[3], &optionals[4], &optionals[5], &optionals[6], &optionals[7],
                     &phonology, &apply, &ignore) != TCL_OK)
    return TCL_ERROR;
  Pronun3_Variable *rt = Runtime(interp, name);
  if (!rt) return TCL_ERROR;
  int n = 0;
  Pronun4_Utt **utts;
  // -phonology picks a separate route: -beam, -splitplosives and the single rule switches are not
  // passed on there, while -applyrules and -ignorerules count only there. Everything that can fail
  // early is done before utterances exist, so those returns have nothing to free.
  if (phonology) {
    const PhonRules *rules = Pronun_FindRules(interp, phonology);
    if (!rules) return TCL_ERROR;
    RuleNames names;
    if (!names.Read(interp, apply, ignore)) return TCL_ERROR;
    utts = Pronun_GetUttsWithRules(rt, text, nbest, rules, names.List(), names.Count(), names.ignore, &n);
  } else {
    uint8_t settings[PRONUN4_RULES];
    Pronun_RuleSettings(flags, optionals, optional, settings);
    utts = Pronun_GetUtts(rt, text, nbest, beam, split, settings, &n);
  }
  // -nocomplain forgives PRONUN_EINPUT alone. For other errors the utterances that did come back
  // are freed here, since none has become an object yet.
  if (rt->error && (!nocomplain || rt->error != PRONUN_EINPUT)) {
    for (int k = 0; k < n; ++k) Pronun_FreeUtt(utts[k]);
    Pronun_FreeUttArray(utts);
    return ReportTaken(interp, rt);
  }
  // A forgiven error is taken and dropped here, and the n utterances that came back, possibly
  // none, are still registered.
  Pronun_TakeError(rt);
  int status = Register(interp, utts, n);
  // Only the array is freed, because Register has already disposed of the utterances on both its
  // success and failure paths.
  Pronun_FreeUttArray(utts);
  return status;
}

/*
 * pronun getuttfromphones pronunob phonestring ?-splitplosives? ?-word text? --
 *
 * Results:
 *	The name of an utterance of the phones, between pauses.
 */
int Pronun_GetUttFromPhonesCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *phones, *word = "";
  int split = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "pronunob %s phonestring %s -splitplosives %n -word %s", &name, &phones,
                     &split, &word) != TCL_OK)
    return TCL_ERROR;
  Pronun3_Variable *rt = Runtime(interp, name);
  if (!rt) return TCL_ERROR;
  // On null the reason is in the runtime, not in the interpreter, so it goes out through
  // ReportTaken. Without -word the word text is "".
  Pronun4_Utt *u = Pronun_UttFromPhones(rt, word, phones, split);
  if (!u) return ReportTaken(interp, rt);
  Tcl_ResetResult(interp);
  // No object owns the utterance yet, so its free function goes along for the case where creation
  // fails.
  return Obj_CreateOrFree(interp, kUtt, u, Pronun_FreeUtt);
}

/*
 * pronun uttphones pronunob uttobs ?options? --
 *
 * Results:
 *	The phone text of the utterances, alternatives side by side.
 */
int Pronun_UttPhonesCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *list, *between = nullptr, *end = nullptr;
  int stress = 0, durations = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "pronunob %s uttobs %s -between %s -end %s -withstress %n -withdurations %n", &name, &list,
                     &between, &end, &stress, &durations) != TCL_OK)
    return TCL_ERROR;
  Pronun3_Variable *rt = Runtime(interp, name);
  if (!rt) return TCL_ERROR;
  std::vector<Pronun4_Utt *> utts;
  if (!Pronun_Utts(interp, list, &utts)) return TCL_ERROR;
  // -between and -end arrive as null when not given, leaving the choice of separators to the
  // formatter.
  if (Pronun_FormatUtts(rt, utts.data(), static_cast<int>(utts.size()), stress, durations, between, end) != PRONUN_OK)
    return ReportTaken(interp, rt);
  // Tcl copies the text, so the result does not depend on what later happens to rt->output.
  Tcl_SetObjResult(interp, Tcl_NewStringObj(rt->output, -1));
  return TCL_OK;
}

/*
 * pronun printutt uttob pronunob ?-phrase? … ?-phone? ?-nocomplain? --
 *
 * Results:
 *	A one-element list: "sentence", its text and duration, then the
 *	records of the levels asked for (all, nested, when none is).
 */
int Pronun_PrintUttCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *uname, *name;
  int level[6], nocomplain = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "uttob %s pronunob %s -phrase %n -token %n -word %n -syllable %n -phoneme %n -phone %n "
                     "-nocomplain %n",
                     &uname, &name, &level[0], &level[1], &level[2], &level[3], &level[4], &level[5],
                     &nocomplain) != TCL_OK)
    return TCL_ERROR;
  Pronun4_Utt *u = Utt(interp, uname);
  if (!u) return TCL_ERROR;
  Pronun3_Variable *rt = Runtime(interp, name);
  if (!rt) return TCL_ERROR;
  Printer p{u, rt->model, {}, true};
  bool any = false;
  // Naming even one level switches to flat output. With -word and -phone, levels 2 and 5 are on
  // and nested is false; with no level option all six are on and nested is true.
  for (int i = 0; i < 6; ++i) any = any || level[i];
  for (int i = 0; i < 6; ++i) p.levels[i] = !any || level[i];
  p.nested = !any;
  Tcl_SetObjResult(interp, p.Build());
  return TCL_OK;
}

/*
 * pronun dumputt filename uttob --
 *
 * Side effects:
 *	Writes the utterance's records as text into the file (created or
 *	truncated); a file that fails half-way is removed.
 */
int Pronun_DumpUttCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *file, *uname;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "filename %s uttob %s", &file, &uname) != TCL_OK) return TCL_ERROR;
  // A safe interpreter hides Tcl's own file commands, but fopen below would bypass that, so the
  // command refuses by itself.
  if (Tcl_IsSafe(interp)) return Error(interp, "pronun dumputt cannot write files in a safe interpreter");
  Pronun4_Utt *u = Utt(interp, uname);
  if (!u) return TCL_ERROR;
  // The text is complete before the file is opened, so an unknown or malformed utterance leaves an
  // existing file untouched.
  const std::string text = Dump(u);
  Tcl_DString ds;
  const char *path = Tcl_TranslateFileName(interp, file, &ds);
  if (!path) return TCL_ERROR;
  // The translated path may lie inside ds, so it is copied before the string is freed.
  const std::string target = path;
  Tcl_DStringFree(&ds);
  FILE *f = fopen(target.c_str(), "w");
  if (!f) return Error(interp, std::string("Error while opening \"") + file + "\"; " + strerror(errno));
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // errno is saved at once because fclose may change it.
  int err = errno;
  // Buffered data may reach the disk only on closing, so a full disk can first show up here. If
  // the write had already failed, its error is the one kept.
  if (fclose(f) != 0 && ok) ok = false, err = errno;
  if (!ok) {
    remove(target.c_str());
    return Error(interp, std::string("Error while writing \"") + file + "\"; " + strerror(err));
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/*
 * pronun uttrewritephones utt rules ?-applyrules names? ?-ignorerules names? --
 *
 * Side effects:
 *	The rule set's rules (those named, those not named, or those flagged
 *	"rewrite") rewrite the utterance's phones.
 */
int Pronun_UttRewritePhonesCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *uname, *rname, *apply = nullptr, *ignore = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "utt %s rules %s -applyrules %s -ignorerules %s", &uname, &rname, &apply,
                     &ignore) != TCL_OK)
    return TCL_ERROR;
  Pronun4_Utt *u = Utt(interp, uname);
  if (!u) return TCL_ERROR;
  const PhonRules *rules = Pronun_FindRules(interp, rname);
  if (!rules) return TCL_ERROR;
  RuleNames names;
  if (!names.Read(interp, apply, ignore)) return TCL_ERROR;
  // The rules change the object's own utterance in place, so all lookups and list parsing come
  // first and a bad argument leaves it as it was. With -applyrules {} the call gets a non-null
  // list, count 0 and ignore false; with -ignorerules {} only ignore differs.
  Phonology_Apply(u, rules, names.List(), names.Count(), names.ignore);
  Tcl_ResetResult(interp);
  return TCL_OK;
}
