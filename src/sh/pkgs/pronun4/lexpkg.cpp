// The lexicon tools of the pronun ensemble: load, statistics, alignment,
// dump and training of one letter's rules. Lexicons live until the process
// ends, named by decimal handles that are never reused.
#include <stdio.h>
#include <string.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cmds.h"
#include "lexicon.h"
#include "pronunpkg.h"

namespace {

// Keeps loaded lexicons in a process-wide table and runs the lexicon commands on them. Loading
// parses Tcl lists into plain strings, builds a lexicon and returns its number; the other commands
// turn that number back into a pointer with Find and pass it to the library. Statistics and
// alignment are stored in the lexicon, so they carry over to later commands with the same handle.
// This lock covers the table and the counter, not the work done on a lexicon.
std::mutex lexLock;
std::map<long, std::unique_ptr<Lexicon>> lexicons;
// Raised before use, so the first handle is 1.
long lastHandle = 0;

int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), static_cast<int>(msg.size())));
  return TCL_ERROR;
}

Lexicon *Find(Tcl_Interp *interp, const char *handle) {
  char *end;
  long h = strtol(handle, &end, 10);
  std::lock_guard<std::mutex> g(lexLock);
  // The whole text must be a number: an empty handle or one with trailing characters, such as
  // "3x", is refused like an unknown one.
  auto it = *handle && !*end ? lexicons.find(h) : lexicons.end();
  if (it == lexicons.end()) {
    Error(interp, "Error decoding lexicon object address");
    return nullptr;
  }
  // The pointer stays good after the lock is released, because entries are not removed and the map
  // owns each lexicon through a pointer that does not move.
  return it->second.get();
}

// Progress goes to the interpreter's standard error channel.
Lexicon_Sink Stderr() {
  return [](const std::string &s) {
    // The channel is looked up for each message; if there is none, the message is dropped.
    if (Tcl_Channel ch = Tcl_GetStdChannel(TCL_STDERR)) {
      Tcl_Write(ch, s.data(), static_cast<int>(s.size()));
      Tcl_Flush(ch);
    }
  };
}

bool Elements(Tcl_Obj *o, std::vector<Tcl_Obj *> *out) {
  int n;
  Tcl_Obj **v;
  // Passing no interpreter keeps Tcl's own message out of the result, so callers can report the
  // failure in their own words.
  if (Tcl_ListObjGetElements(nullptr, o, &n, &v) != TCL_OK) return false;
  // Only the pointers are copied. The elements still belong to the list, which must outlive the
  // vector.
  out->assign(v, v + n);
  return true;
}

std::string Text(Tcl_Obj *o) {
  int n;
  const char *t = Tcl_GetStringFromObj(o, &n);
  return std::string(t, n);
}

}  // namespace

/*
 * pronun lexiconload lex ?-pseudophonemes list? --
 *
 * Results:
 *	The handle of a new lexicon of the words and pronunciations.
 */
int Pronun_LexiconLoadCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *lex, *pseudo = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "lex %s -pseudophonemes %s", &lex, &pseudo) != TCL_OK) return TCL_ERROR;
  Tcl_Obj *lexObj = Tcl_NewStringObj(lex, -1), *pseudoObj = Tcl_NewStringObj(pseudo ? pseudo : "", -1);
  Tcl_IncrRefCount(lexObj);
  Tcl_IncrRefCount(pseudoObj);
  // Each exit after this point goes through here to release both lists. The argument is evaluated
  // first, so an error message can still quote list elements before they are freed.
  auto done = [&](int rc) {
    Tcl_DecrRefCount(lexObj);
    Tcl_DecrRefCount(pseudoObj);
    return rc;
  };
  std::vector<Tcl_Obj *> items, phones;
  // Words and pronunciations alternate in one flat list, as in {cat {k a t} dog {d o g}}, so an
  // odd count means that one is missing.
  if (!Elements(lexObj, &items) || items.size() % 2) return done(Error(interp, "Not a proper list"));
  std::vector<std::pair<std::string, std::vector<std::string>>> words;
  for (size_t i = 0; i < items.size(); i += 2) {
    std::string word = Text(items[i]);
    if (!Elements(items[i + 1], &phones) || phones.empty())
      return done(Error(interp, "Empty pronunciation for " + word + ": \"" + Text(items[i + 1]) + "\""));
    std::vector<std::string> p;
    for (Tcl_Obj *o : phones) p.push_back(Text(o));
    words.push_back({word, p});
  }
  std::vector<Lexicon_Pseudo> ps;
  std::vector<Tcl_Obj *> pairs, pair, exp;
  if (!Elements(pseudoObj, &pairs)) return done(Error(interp, std::string("Expecting name and phoneme list, not: \"") + pseudo + "\""));
  for (Tcl_Obj *p : pairs) {
    if (!Elements(p, &pair) || pair.size() != 2 || !Elements(pair[1], &exp))
      return done(Error(interp, "Expecting name and phoneme list, not: \"" + Text(p) + "\""));
    // The middle member keeps the text of the whole pair: for {ks {k s}} the three are "ks", "ks
    // {k s}" and the list k, s.
    Lexicon_Pseudo x{Text(pair[0]), Text(p), {}};
    for (Tcl_Obj *e : exp) x.expansion.push_back(Text(e));
    ps.push_back(x);
  }
  auto l = std::make_unique<Lexicon>();
  std::string err;
  // Loading happens outside the lock and before a handle is drawn, so a failed load uses up no
  // number and leaves nothing in the table.
  if (!Lexicon_Load(l.get(), words, ps, &err)) return done(Error(interp, err));
  long h;
  {
    std::lock_guard<std::mutex> g(lexLock);
    h = ++lastHandle;
    lexicons[h] = std::move(l);
  }
  Tcl_SetObjResult(interp, Tcl_NewLongObj(h));
  return done(TCL_OK);
}

/*
 * pronun lexiconstats lex --
 *
 * Side effects:
 *	Both statistics tables recomputed from the words whose phonemes match
 *	their letters one to one.
 */
int Pronun_LexiconStatsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *h;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "lex %s", &h) != TCL_OK) return TCL_ERROR;
  Lexicon *lex = Find(interp, h);
  if (!lex) return TCL_ERROR;
  Lexicon_Stats(lex);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/*
 * pronun lexiconalign lex --
 *
 * Results:
 *	The average score of the aligned words.
 *
 * Side effects:
 *	Every word's phonemes aligned with its letters; nothing changes when a
 *	word cannot be aligned.
 */
int Pronun_LexiconAlignCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *h;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "lex %s", &h) != TCL_OK) return TCL_ERROR;
  Lexicon *lex = Find(interp, h);
  if (!lex) return TCL_ERROR;
  double avg;
  std::string err;
  if (!Lexicon_Align(lex, Stderr(), &avg, &err)) return Error(interp, err);
  char buf[64];
  // The average is returned as text with six decimals, so 1.5 reads 1.500000.
  snprintf(buf, sizeof buf, "%f", avg);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(buf, -1));
  return TCL_OK;
}

/*
 * pronun lexicondump lex lexvar ?statsvar? --
 *
 * Side effects:
 *	lexvar(word) is each word's phonemes; statsvar(letter | phoneme) the
 *	substitution table.
 */
int Pronun_LexiconDumpCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *h, *lexvar, *statsvar = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "lex %s lexvar %s statsvar ?s", &h, &lexvar, &statsvar) != TCL_OK)
    return TCL_ERROR;
  Lexicon *lex = Find(interp, h);
  if (!lex) return TCL_ERROR;
  // Words are stored as indexes into the letter and phoneme tables and are spelled out again here.
  // A word that occurs twice sets the same array element twice, so its last pronunciation remains.
  // If setting a variable fails, the elements set before it stay.
  for (size_t w = 0; w < lex->wordLetters.size(); ++w) {
    std::string word, phones;
    for (uint8_t l : lex->wordLetters[w]) word += Lexicon_Utf8(lex->letters[l]);
    for (uint8_t p : lex->wordPhones[w]) phones += (phones.empty() ? "" : " ") + lex->phones[p];
    if (!Tcl_SetVar2Ex(interp, lexvar, word.c_str(), Tcl_NewStringObj(phones.c_str(), -1), TCL_LEAVE_ERR_MSG))
      return TCL_ERROR;
  }
  // Without statistics the variable is left unset and the command still succeeds, so run
  // lexiconstats first to get the table.
  if (statsvar && lex->hasStats) {
    for (size_t l = 0; l < lex->letters.size(); ++l) {
      for (size_t p = 0; p < lex->phones.size(); ++p) {
        // There is one element for each letter and phoneme pair, with keys such as "c | k"; 30
        // letters and 40 phonemes make 1200 elements.
        std::string key = Lexicon_Utf8(lex->letters[l]) + " | " + lex->phones[p];
        char buf[32];
        snprintf(buf, sizeof buf, "%g", lex->Sub(static_cast<int>(l), static_cast<int>(p)));
        if (!Tcl_SetVar2Ex(interp, statsvar, key.c_str(), Tcl_NewStringObj(buf, -1), TCL_LEAVE_ERR_MSG))
          return TCL_ERROR;
      }
    }
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/*
 * pronun traing2p lex grapheme ?-windowsz n? ?-maxsz n? ?-updatecmd cmd? ?-initrules rules? --
 *
 * Results:
 *	{wrong right {rule ...}}, the rules in the text form of createg2p.
 */
int Pronun_TrainG2PCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *h, *grapheme, *updatecmd = nullptr, *initrules = nullptr;
  int windowsz = 1, maxsz = 1000;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "lex %s grapheme %s -windowsz %i -maxsz %i -updatecmd %s -initrules %s",
                     &h, &grapheme, &windowsz, &maxsz, &updatecmd, &initrules) != TCL_OK)
    return TCL_ERROR;
  Lexicon *lex = Find(interp, h);
  if (!lex) return TCL_ERROR;
  std::vector<std::pair<std::string, std::string>> init;
  if (initrules) {
    Tcl_Obj *o = Tcl_NewStringObj(initrules, -1);
    Tcl_IncrRefCount(o);
    std::vector<Tcl_Obj *> rules, pair;
    bool ok = Elements(o, &rules);
    for (size_t i = 0; ok && i < rules.size(); ++i) {
      if (!Elements(rules[i], &pair) || pair.size() != 2) {
        // The text is copied before the list is released, because the element belongs to it.
        std::string bad = Text(rules[i]);
        Tcl_DecrRefCount(o);
        return Error(interp, "Expecting grapheme-string phoneme pair, butgot: \"" + bad + "\"");
      }
      init.push_back({Text(pair[0]), Text(pair[1])});
    }
    Tcl_DecrRefCount(o);
    if (!ok) return Error(interp, std::string("Expecting grapheme-string phoneme pair, butgot: \"") + initrules + "\"");
  }
  // Records how the update script ended, so that after Lexicon_Train fails a script error can be
  // told from a training error.
  int failed = TCL_OK;
  Lexicon_Update update;
  if (updatecmd) {
    update = [&](int limit, long count, long wrong, long right, const std::vector<std::string> &rules) {
      // The script's words are taken as a list and five more are added: "show x" is run as show x
      // limit count wrong right {rules}. The rules stay one argument however many there are. The
      // added objects belong to the command list and go when it is released.
      Tcl_Obj *cmd = Tcl_NewStringObj(updatecmd, -1);
      Tcl_IncrRefCount(cmd);
      Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
      for (const std::string &r : rules) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(r.c_str(), -1));
      Tcl_Obj *args[] = {Tcl_NewIntObj(limit), Tcl_NewLongObj(count), Tcl_NewLongObj(wrong), Tcl_NewLongObj(right),
                         list};
      for (Tcl_Obj *a : args) Tcl_ListObjAppendElement(nullptr, cmd, a);
      failed = Tcl_EvalObjEx(interp, cmd, TCL_EVAL_DIRECT);
      Tcl_DecrRefCount(cmd);
      // Any code but TCL_OK, break and return included, gives false to the trainer.
      return failed == TCL_OK;
    };
  }
  Lexicon_TrainResult result;
  std::string err;
  // Initial rules are passed as null when the option is absent, which keeps that case distinct
  // from an empty list. If the update script failed, its own message is already in the interpreter
  // and is left there; otherwise the trainer's text is reported.
  if (!Lexicon_Train(*lex, grapheme, windowsz, maxsz, initrules ? &init : nullptr, Stderr(), update, &result, &err))
    return failed != TCL_OK ? TCL_ERROR : Error(interp, err);
  Tcl_Obj *rules = Tcl_NewListObj(0, nullptr);
  for (const std::string &r : result.rules) Tcl_ListObjAppendElement(nullptr, rules, Tcl_NewStringObj(r.c_str(), -1));
  // The wrong count comes before the right one, the same order the update script receives.
  Tcl_Obj *out[] = {Tcl_NewLongObj(result.wrong), Tcl_NewLongObj(result.right), rules};
  Tcl_SetObjResult(interp, Tcl_NewListObj(3, out));
  return TCL_OK;
}
