// usearch create, create2 and createlist: grammars, pronunciations and a phonology compiled into search
// constants. Every stage works on a graph of its own; the constant object is made only once all of
// them succeeded, so a failure leaves nothing behind.
#include <string.h>

#include <string>
#include <vector>

#include "cmds.h"
#include "duration.h"
#include "grgraph.h"
#include "nncmd.h"
#include "obj.h"
#include "phonrules.h"
#include "pronun3.h"
#include "usearchcmds.h"
#include "usearchreport.h"
#include "xmalloc.h"

namespace usearch {

namespace {

using nnpkg::Error;

/// A Tcl list's elements; false with the list's message in the result.
bool SplitList(Tcl_Interp *interp, const char *text, std::vector<std::string> *out) {
  // A null interp is allowed and means that a bad list fails without a message; CompileWords uses
  // this. The strings are copied out before the block that Tcl_SplitList allocated is freed.
  int n = 0;
  const char **v = nullptr;
  if (Tcl_SplitList(interp, text, &n, &v) != TCL_OK) return false;
  out->assign(v, v + n);
  Tcl_Free(reinterpret_cast<char *>(v));
  return true;
}

int Report(Tcl_Interp *interp, const std::string &prefix, const GrError &err) {
  // Setting the prefix first replaces whatever an earlier step left in the result.
  Tcl_SetObjResult(interp, Tcl_NewStringObj(prefix.c_str(), -1));
  return Usearch_ReportError(interp, err);
}

// The cast relies on GetOneOf accepting this one type only. The rule set still belongs to its
// object.
const PhonRules *GetRules(Tcl_Interp *interp, const char *name) {
  ObjEntry *e = nnpkg::GetOneOf(interp, name, {"pronun4/phonrules"});
  return e ? static_cast<const PhonRules *>(e->data) : nullptr;
}

/// The phonology of create: a rule set, or a pronunciation model's classes for the built-in rules.
struct Phonology {
  // If rules is set, the model stays empty. CreateCmd tests rules for null to choose between the
  // rule set and the built-in rules.
  const PhonRules *rules = nullptr;
  GrPronunModel model;
};

// A pronunciation model comes from a file: its names and classes are checked as they are taken.
bool ModelView(const Pronun3_Constant *m, GrPronunModel *v, std::string *why) {
  v->language = m->language;
  for (uint16_t i = 0; i < m->nphonemes; ++i) {
    // Without a name table the offset becomes the largest 32-bit value, which fails the range test
    // below whatever the pool size is.
    const uint32_t off = m->names ? m->names[i] : UINT32_MAX;
    // The offset is tested before the subtraction, so the length given to memchr cannot wrap. With
    // a pool of 10 bytes and offset 7, the terminator must lie in the last 3 bytes.
    if (!m->pool || m->poolSize < 0 || off >= static_cast<uint32_t>(m->poolSize) ||
        !memchr(m->pool + off, '\0', static_cast<uint32_t>(m->poolSize) - off)) {
      *why = "phoneme " + std::to_string(i) + " has no name";
      return false;
    }
    v->names.push_back(m->pool + off);
  }
  for (int k = 0; k < PRONUN3_CLASSES; ++k) {
    // An empty class may have a null pointer; only a class with a count and no data is refused.
    if (m->classSize[k] && !m->classes[k]) {
      *why = "class " + std::to_string(k) + " missing";
      return false;
    }
    v->classes[k].assign(m->classes[k], m->classes[k] + m->classSize[k]);
  }
  return true;
}

bool GetPhonology(Tcl_Interp *interp, const char *name, Phonology *out) {
  ObjEntry *e = nnpkg::GetOneOf(interp, name, {"pronun3/constant", "pronun3/variable", "pronun4/phonrules"});
  if (!e) return false;
  if (nnpkg::IsType(e, "pronun4/phonrules")) {
    out->rules = static_cast<const PhonRules *>(e->data);
    return true;
  }
  // A variable's data is a pointer to its constant, a constant's data is the record itself, so the
  // variable needs one more dereference. That pointer can be null, and the text "no model" covers
  // this case; ModelView overwrites it with its own reason.
  const Pronun3_Constant *m = nnpkg::IsType(e, "pronun3/variable") ? *static_cast<Pronun3_Constant **>(e->data)
                                                                   : static_cast<const Pronun3_Constant *>(e->data);
  std::string why = "no model";
  if (!m || !ModelView(m, &out->model, &why)) return nnpkg::Malformed(interp, "pronunciation model", why.c_str()), false;
  return true;
}

/// The built-in rules' mask: the best-known one for the model's language, then the three lists.
bool BuiltInMask(Tcl_Interp *interp, uint8_t language, bool best, const std::vector<std::string> lists[3],
                 uint32_t *mask) {
  // The position of a name is its rule number and so fixes its bits in the mask. Reordering the
  // names would switch on other rules.
  static const char *const kNames[] = {"stopclusterdeletion", "flap",          "closuredeletion",
                                       "finalreleasedeletion", "syllabify",    "nasaltap",
                                       "palatalization",      "retroflexredux", "glidedeletion",
                                       "consonantrepetitiondeletion"};
  *mask = 0;
  // The best-known mask is only the starting point, which the lists then change. A language
  // without one is an error only if the best-known rules were asked for.
  if (best && !Gr_BestKnownMask(language, mask)) return Error(interp, "Unsupported language"), false;
  for (int list = 0; list < 3; ++list)
    for (const std::string &name : lists[list])
      for (int r = 0; r < 10; ++r) {
        if (name != kNames[r]) continue;
        // Each rule has two adjacent bits, optional below obligatory. For "flap", r is 1, so
        // optional is 4 and obligatory is 8; the tenth rule ends at bit 19.
        const uint32_t optional = 1u << (2 * r), obligatory = 2u << (2 * r);
        if (list == 0) *mask |= obligatory;
        if (list == 1) *mask |= optional;
        // The ignored list is handled last, so it also removes an optional bit set by the
        // best-known mask or by the optional list.
        if (list == 2) *mask &= ~optional;  // an obligatory rule stays obligatory
      }
  return true;
}

/// A duration object: a phone-sequence table or the net's unit model, checked before use.
struct Durations {
  // At most one of the two is set, and both stay null when no duration object was named. They are
  // applied at different stages: the table to phones, the model after unit expansion.
  const DurTable *table = nullptr;
  const NnDurModel *model = nullptr;
};

// The tables flag is true only for create, the one command that applies a phone-sequence table.
// The others accept just the unit model.
bool GetDurations(Tcl_Interp *interp, const char *name, bool tables, Durations *out) {
  ObjEntry *e = tables ? nnpkg::GetOneOf(interp, name, {"durmodel", "nn/durmodel"})
                       : nnpkg::GetOneOf(interp, name, {"nn/durmodel"});
  if (!e) return false;
  if (nnpkg::IsType(e, "durmodel")) {
    out->table = static_cast<const DurTable *>(e->data);
    // The check returns null when the table is usable and otherwise the reason, which goes into
    // the message.
    if (const char *why = DurTable_Check(out->table)) return nnpkg::Malformed(interp, "duration table", why), false;
  } else {
    out->model = static_cast<const NnDurModel *>(e->data);
    if (const char *why = NnDurModel_Check(out->model))
      return nnpkg::Malformed(interp, "duration model", why), false;
  }
  return true;
}

/// The rule set prepared, or null with the compiler's message.
struct Prepared {
  // The struct owns the set and frees it on every way out of the command, early error returns
  // included. It must not be copied, or two destructors would free the same set.
  GrRuleSet *set = nullptr;
  ~Prepared() { Gr_FreeRuleSet(set); }
};

bool Prepare(Tcl_Interp *interp, const PhonRules *rules, const NnDescript2 *d, bool best,
             const std::vector<std::string> &rewrite, const std::vector<std::string> &optional,
             const std::vector<std::string> &ignored, Prepared *out) {
  // When preparation fails, the message is already in the interpreter's result, so callers just
  // return TCL_ERROR.
  GrError err;
  out->set = Gr_PrepareRuleSet(rules, d, best, rewrite, optional, ignored, &err);
  if (!out->set) Report(interp, "", err);
  return out->set != nullptr;
}

/// The words' phone graphs, each checked against the others; phonology, when given, applied to each.
bool CompileWords(Tcl_Interp *interp, const char *spec, const NnDescript2 *d, const GrRuleSet *phonology,
                  std::vector<gr::Graph> *out) {
  // Each element is itself a two-element list of word and pronunciation. The graphs come out in
  // the order of the list, and the first bad element ends the whole compilation.
  std::vector<std::string> elements;
  if (!SplitList(interp, spec, &elements)) return false;
  std::vector<std::string> seen;
  for (const std::string &element : elements) {
    std::vector<std::string> pair;
    // Splitting without an interpreter suppresses Tcl's own list message, so a malformed element
    // and one with the wrong number of parts give the same error.
    Tcl_Interp *none = nullptr;
    if (!SplitList(none, element.c_str(), &pair) || pair.size() != 2) {
      Error(interp, "Expecting word and its pronunciation, not: \"" + element + "\"");
      return false;
    }
    const std::string &word = pair[0], &pron = pair[1];
    // Words are compared by exact text, so spellings that differ only in case count as different
    // words.
    for (const std::string &w : seen)
      if (w == word) {
        Error(interp, "Multiple pronunciations for word \"" + word + "\" not allowed");
        return false;
      }
    seen.push_back(word);
    GrError err;
    gr::Graph g;
    if (!Gr_CompilePronunciation(pron.c_str(), word.c_str(), d, &g, &err)) {
      Report(interp, "When compiling pronunciation for word \"" + word + "\" from pronunciation \"" + pron + "\": ",
             err);
      return false;
    }
    // Create2Cmd passes a rule set here. The other two commands pass null and apply their rules
    // after the words are put into the grammar.
    if (phonology) {
      if (!Gr_ApplyRuleSet(&g, phonology, &err)) {
        Report(interp, "When compiling pronunciation for word \"" + word + "\" from pronunciation \"" + pron + "\": ",
               err);
        return false;
      }
      // Word expansion finds the word node last.
      for (size_t i = 0; i + 1 < g.nodes.size(); ++i)
        if (g.nodes[i].flags & GR_NAMED) {
          // Moving the node changes the numbering, so every arc is rewritten: those to the moved
          // node get the last index, and those to later nodes go down by one. With four nodes and
          // the named one at 1, index 1 becomes 3, 2 becomes 1 and 3 becomes 2. The end marker is
          // left out because it is not an index.
          gr::Node node = std::move(g.nodes[i]);
          const int32_t from = static_cast<int32_t>(i), last = static_cast<int32_t>(g.nodes.size()) - 1;
          g.nodes.erase(g.nodes.begin() + from);
          g.nodes.push_back(std::move(node));
          for (gr::Node &n : g.nodes)
            for (auto *list : {&n.succ, &n.pred})
              for (int32_t &x : *list)
                if (x == from)
                  x = last;
                else if (x > from && x != gr::kEnd)
                  --x;
          // The renumbering can leave arc lists out of order, so they are sorted again. The loop
          // then stops, since it moves one node only.
          gr::SortArcs(&g);
          break;
        }
    }
    g.hasName = true;
    g.name = word;
    out->push_back(std::move(g));
  }
  return true;
}

/// A compiled constant: its record, its type and how to free it when it cannot become an object.
struct Constant {
  // A null record means that encoding failed. The free function travels with the record because
  // the four constant types each need their own.
  void *record = nullptr;
  const char *type = nullptr;
  void (*free)(void *) = nullptr;
};

template <typename T, void (*Free)(T *)>
Constant Own(T *record, const char *type) {
  // The lambda turns the typed free function into one that takes a void pointer. Free is a
  // template argument and needs no capture, which is what lets the lambda convert to a plain
  // function pointer.
  return {record, type, [](void *p) { Free(static_cast<T *>(p)); }};
}

/// The constant of a unit graph as an object, its name the result.
int MakeConstant(Tcl_Interp *interp, gr::Graph &units, int collapse, bool fast, float framesize, float penalty,
                 const NnDescript2 *d) {
  // Two choices select one of four encoders: a positive collapse gives the collapsed forms, and
  // fast picks the F form of either. The type string must match the encoder, as code that looks
  // the object up casts its data by that name.
  GrError err;
  Constant c;
  if (collapse > 0) {
    // The states are computed from the unit graph before encoding, and both are passed to the
    // encoder, so the graph must not change in between.
    const std::vector<GrCollapsed> states = Gr_CollapseStates(&units, collapse);
    c = fast ? Own<UsSearchCFC, Gr_FreeCSearchF>(Gr_EncodeCSearchF(units, states, framesize, penalty, d, &err),
                                                 "usearch/searchcfC")
             : Own<UsCSearchC, Gr_FreeCSearch>(Gr_EncodeCSearch(units, states, framesize, penalty, d, &err),
                                               "usearch/csearchC");
  } else {
    c = fast ? Own<UsSearchFC3, Gr_FreeSearchF>(Gr_EncodeSearchF(units, framesize, penalty, d, &err),
                                                "usearch/searchfC3")
             : Own<UsSearchC, Gr_FreeSearchC>(Gr_EncodeSearchC(units, framesize, penalty, d, &err), "usearch/searchC");
  }
  if (!c.record) return Report(interp, "", err);
  // Text left by earlier steps is cleared so that the result holds only what Obj_Create puts
  // there.
  Tcl_ResetResult(interp);
  if (Obj_Create(interp, c.type, c.record) == TCL_OK) return TCL_OK;
  // Until Obj_Create succeeds the record belongs to this function, so a failure has to free it
  // here.
  c.free(c.record);
  return TCL_ERROR;
}

bool FrameSizeOk(Tcl_Interp *interp, float framesize) {
  // The test is written as "greater than zero" so that a NaN, for which every comparison is false,
  // is refused along with zero and negative sizes.
  if (framesize > 0) return true;
  GrError err;
  GrError_Set(&err, 1, "%s", "");
  Report(interp, "", err);
  return false;
}

/// What every create command looks up: the descriptor, the rule set, the durations; the frame size checked.
struct Inputs {
  // These pointers are borrowed from objects that the interpreter holds; nothing here frees them.
  const NnDescript2 *d = nullptr;
  const PhonRules *rules = nullptr;
  Phonology phonology;  ///< create's: a rule set or a pronunciation model
  Durations dur;
};

bool GetInputs(Tcl_Interp *interp, const char *descName, const char *phonName, const char *durName, bool tables,
               float framesize, Inputs *in) {
  // The tables flag separates create from the other two commands. It admits a pronunciation model
  // in place of a rule set as well as the phone-sequence duration table. With a pronunciation
  // model, rules stays null.
  if (!(in->d = nnpkg::GetNames(interp, descName))) return false;
  if (tables) {
    if (!GetPhonology(interp, phonName, &in->phonology)) return false;
    in->rules = in->phonology.rules;
  } else if (!(in->rules = GetRules(interp, phonName))) {
    return false;
  }
  if (durName && !GetDurations(interp, durName, tables, &in->dur)) return false;
  return FrameSizeOk(interp, framesize);
}

bool Units(Tcl_Interp *interp, gr::Graph *g, const NnDescript2 *d, const Durations &dur) {
  GrError err;
  // The unit model is applied after the expansion because it describes units, which the graph does
  // not have before.
  if (!Gr_ExpandUnits(g, d, &err)) return Report(interp, "", err), false;
  if (dur.model) Gr_DurationsFromModel(g, d, dur.model);
  return true;
}

}  // namespace

// The grammar and the words are compiled apart, joined into one phone graph, put through the
// phonology, given durations, expanded to units and then encoded. Each stage needs the graph as
// the one before left it. With -astar the parsed grammar is also kept as a graph object, and the
// result is a list of two names.
int CreateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *grammar = nullptr, *pronunspec = nullptr, *descName = nullptr, *phonName = nullptr;
  const char *rewriteList = nullptr, *optionalList = nullptr, *ignoredList = nullptr, *durName = nullptr;
  float framesize = 0, crossmodel = 0;
  int variableMarkup = 0, best = 0, collapse = 0, optimize = 0, fast = 0, astar = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "grammarspec %s pronunspec %s nndescrob %s pronunob|phonologyob %s framesize %f -variablemarkup %n "
                     "-crossmodel %f -bestknownphonology %n -rewritephonologyrules %s -optionalphonologyrules %s "
                     "-ignoredphonologyrules %s -collapsestates %i -optimize %n -fastsearch %n -durmodel %s -astar %n",
                     &grammar, &pronunspec, &descName, &phonName, &framesize, &variableMarkup, &crossmodel, &best,
                     &rewriteList, &optionalList, &ignoredList, &collapse, &optimize, &fast, &durName,
                     &astar) != TCL_OK)
    return TCL_ERROR;
  Inputs in;
  if (!GetInputs(interp, descName, phonName, durName, true, framesize, &in)) return TCL_ERROR;
  const NnDescript2 *d = in.d;
  const Durations &dur = in.dur;

  // The order rewrite, optional, ignored is relied on twice: by position in BuiltInMask and as
  // separate arguments to Prepare.
  std::vector<std::string> lists[3];
  const char *given[3] = {rewriteList, optionalList, ignoredList};
  for (int i = 0; i < 3; ++i)
    if (given[i] && !SplitList(interp, given[i], &lists[i])) return TCL_ERROR;
  uint32_t mask = 0;
  // The mask serves only the built-in rules. A rule set gets the same three lists through Prepare.
  if (!in.rules && !BuiltInMask(interp, in.phonology.model.language, best != 0, lists, &mask)) return TCL_ERROR;

  GrError err;
  gr::Graph parsed;
  if (!Gr_ParseGrammar(grammar, variableMarkup != 0, &parsed, &err))
    return Report(interp, "When compiling grammar: ", err);
  Gr_Optimize(&parsed, 1, &err);
  std::vector<gr::Graph> words;
  // No rules are applied to single words here; they run once on the joined graph below.
  if (!CompileWords(interp, pronunspec, d, nullptr, &words)) return TCL_ERROR;
  gr::Graph g;
  if (!Gr_ExpandWords(parsed, words, &g, &err)) return Report(interp, "When compiling grammar: ", err);
  // The word graphs have been expanded into g, so they are released before the later stages.
  words.clear();

  if (in.rules) {
    Prepared p;
    if (!Prepare(interp, in.rules, d, best != 0, lists[0], lists[1], lists[2], &p)) return TCL_ERROR;
    if (!Gr_ApplyRuleSet(&g, p.set, &err)) return Report(interp, "When compiling grammar: ", err);
  } else {
    Gr_ApplyBuiltInPhonology(&g, d, in.phonology.model, mask, &err);
  }
  if (optimize) Gr_Optimize(&g, 1, &err);
  // The table goes by phone sequences, so it has to be applied while the graph still consists of
  // phones, before Units expands them.
  if (dur.table) Gr_DurationsFromTable(&g, d, dur.table);
  if (!Units(interp, &g, d, dur)) return TCL_ERROR;
  if (MakeConstant(interp, g, collapse, fast != 0, framesize, crossmodel, d) != TCL_OK) return TCL_ERROR;
  if (!astar) return TCL_OK;

  Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
  // The list takes its own reference to the constant's name, so the name survives the
  // Tcl_ResetResult below.
  Tcl_ListObjAppendElement(nullptr, names, Tcl_GetObjResult(interp));
  GrGraph *rec = gr::ToRecord(parsed);
  auto *kept = static_cast<UsearchGraph *>(XMALLOC(sizeof(UsearchGraph)));
  // This copies the struct and not what it points to. Freeing only the outer block of rec
  // afterwards leaves its contents to kept.
  kept->graph = *rec;
  XFREE(rec);
  Tcl_ResetResult(interp);
  if (Obj_Create(interp, "usearch/graph", kept) != TCL_OK) {
    // The constant stands alone: it goes with the failure.
    Tcl_Obj *msg = Tcl_GetObjResult(interp);
    // Deleting the constant may change the interpreter's result, so the error message is held by a
    // reference and put back afterwards.
    Tcl_IncrRefCount(msg);
    Tcl_Obj *constant;
    Tcl_ListObjIndex(nullptr, names, 0, &constant);
    Obj_Delete(interp, Tcl_GetString(constant));
    Tcl_SetObjResult(interp, msg);
    Tcl_DecrRefCount(msg);
    // The list was never handed to the interpreter, so it is released here, and only after the
    // constant's name has been used.
    Tcl_DecrRefCount(names);
    Gr_Free(&kept->graph);  // the graph is the record's only field: this frees the record
    return TCL_ERROR;
  }
  Tcl_ListObjAppendElement(nullptr, names, Tcl_GetObjResult(interp));
  Tcl_SetObjResult(interp, names);
  return TCL_OK;
}

// Unlike create, this command needs a rule set, always prepares it with the best-known rules and
// always makes the fast form. The rules run twice: on each word alone, then on the joined graph,
// where they can also act across word boundaries.
int Create2Cmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *grammar = nullptr, *pronunspec = nullptr, *descName = nullptr, *phonName = nullptr,
             *durName = nullptr;
  float framesize = 0, crossmodel = 0;
  int variableMarkup = 0, collapse = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "grammarspec %s pronunspec %s nndescrob %s phonologyob %s framesize %f -variablemarkup %n "
                     "-crossmodel %f -collapsestates %i -durmodel %s",
                     &grammar, &pronunspec, &descName, &phonName, &framesize, &variableMarkup, &crossmodel, &collapse,
                     &durName) != TCL_OK)
    return TCL_ERROR;
  Inputs in;
  if (!GetInputs(interp, descName, phonName, durName, false, framesize, &in)) return TCL_ERROR;
  const NnDescript2 *d = in.d;
  const Durations &dur = in.dur;
  Prepared p;
  if (!Prepare(interp, in.rules, d, true, {}, {}, {}, &p)) return TCL_ERROR;

  GrError err;
  gr::Graph parsed;
  if (!Gr_ParseGrammar(grammar, variableMarkup != 0, &parsed, &err))
    return Report(interp, "When compiling grammar: ", err);
  std::vector<gr::Graph> words;
  if (!CompileWords(interp, pronunspec, d, p.set, &words)) return TCL_ERROR;
  gr::Graph g;
  if (!Gr_ExpandWords(parsed, words, &g, &err)) return Report(interp, "When compiling grammar: ", err);
  words.clear();
  if (!Gr_ApplyRuleSet(&g, p.set, &err)) return Report(interp, "When compiling grammar: ", err);
  if (!Units(interp, &g, d, dur)) return TCL_ERROR;
  return MakeConstant(interp, g, collapse, true, framesize, crossmodel, d);
}

// Each phrase is compiled as a small grammar of its own down to units, and the results are merged
// into one graph. Unit nodes are appended phrase by phrase, while phone and word labels are kept
// once for all phrases.
int CreateListCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *list = nullptr, *pronunspec = nullptr, *descName = nullptr, *phonName = nullptr, *durName = nullptr;
  float framesize = 0, crossmodel = 0;
  int variableMarkup = 0, collapse = 0, initial = 0, final = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "list %s pronunspec %s nndescrob %s phonologyob %s framesize %f -variablemarkup %n -crossmodel %f "
                     "-collapsestates %i -durmodel %s -optionalinitialsilence %n -optionalfinalsilence %n",
                     &list, &pronunspec, &descName, &phonName, &framesize, &variableMarkup, &crossmodel, &collapse,
                     &durName, &initial, &final) != TCL_OK)
    return TCL_ERROR;
  Inputs in;
  if (!GetInputs(interp, descName, phonName, durName, false, framesize, &in)) return TCL_ERROR;
  const NnDescript2 *d = in.d;
  const Durations &dur = in.dur;
  std::vector<std::string> phrases;
  if (!SplitList(interp, list, &phrases)) return TCL_ERROR;
  // Progress letters go to standard error as the stages finish. Without such a channel the command
  // runs silently.
  Tcl_Channel progress = Tcl_GetStdChannel(TCL_STDERR);
  auto mark = [&](const char *m) {
    if (progress) {
      Tcl_WriteChars(progress, m, -1);
      Tcl_Flush(progress);
    }
  };

  Prepared p;
  if (!Prepare(interp, in.rules, d, true, {}, {}, {}, &p)) return TCL_ERROR;
  mark("A");
  std::vector<gr::Graph> words;
  if (!CompileWords(interp, pronunspec, d, nullptr, &words)) return TCL_ERROR;
  mark("B");

  // Shared nodes are held as references until every phrase is in: phone labels by phone index, word
  // labels by text.
  constexpr int32_t kPhoneRef = 0x40000000, kLabelRef = 0x60000000;
  gr::Graph joined;
  // These hold one node for each distinct phone or word. Their final indices depend on the total
  // number of units, which is known only after the last phrase.
  std::vector<gr::Node> phoneLabels, labels;
  for (const std::string &phrase : phrases) {
    // For the phrase "yes no" with only the initial silence optional, the text is "x=[*sil%%] yes
    // no *sil%%;".
    const std::string text = std::string("x=") + (initial ? "[*sil%%] " : "*sil%% ") + phrase +
                             (final ? " [*sil%%];" : " *sil%%;");
    GrError err;
    gr::Graph parsed, g;
    if (!Gr_ParseGrammar(text.c_str(), variableMarkup != 0, &parsed, &err))
      return Report(interp, "When compiling grammar: \"" + text + "\"", err);
    if (!Gr_ExpandWords(parsed, words, &g, &err)) return Report(interp, "When compiling grammar: ", err);
    if (!Gr_ApplyRuleSet(&g, p.set, &err)) return Report(interp, "When compiling grammar: \"" + text + "\"", err);
    if (!Units(interp, &g, d, dur)) return TCL_ERROR;
    // The first phrase serves as the estimate for all, plus a quarter: 100 phrases with 40 nodes
    // in the first reserve 5000. Longer phrases later on only cost a reallocation.
    if (joined.nodes.empty()) joined.nodes.reserve(phrases.size() * g.nodes.size() * 5 / 4);  // no regrowth
    const int32_t base = static_cast<int32_t>(joined.nodes.size());
    // The map from this phrase's indices to joined ones must be complete before any arc is
    // rewritten, since an arc may point to a later node.
    std::vector<int32_t> where(g.nodes.size());
    int32_t next = base;
    for (size_t i = 0; i < g.nodes.size(); ++i) {
      const gr::Node &n = g.nodes[i];
      // The named flag is tested first, so a node with both flags is treated as a word label, here
      // and in the reference below.
      std::vector<gr::Node> *shared = n.flags & GR_NAMED ? &labels : n.flags & GR_PHONE ? &phoneLabels : nullptr;
      if (!shared) {
        where[i] = next++;
        continue;
      }
      size_t k = 0;
      while (k < shared->size() && ((n.flags & GR_NAMED) ? (*shared)[k].name != n.name : (*shared)[k].label != n.label))
        ++k;
      if (k == shared->size()) {
        // The stored copy drops its arcs because they hold indices of this phrase, which mean
        // nothing in the joined graph.
        gr::Node copy = n;
        copy.succ.clear();
        copy.pred.clear();
        shared->push_back(std::move(copy));
      }
      where[i] = ((n.flags & GR_NAMED) ? kLabelRef : kPhoneRef) + static_cast<int32_t>(k);
    }
    for (size_t i = 0; i < g.nodes.size(); ++i) {
      gr::Node &n = g.nodes[i];
      // This must skip exactly the nodes that got a reference above. The others are then appended
      // in the order in which next numbered them: with base 10, a unit, a phone and a unit become
      // 10, a reference and 11.
      if (n.flags & (GR_NAMED | GR_PHONE)) continue;
      for (auto *arcs : {&n.succ, &n.pred})
        for (int32_t &x : *arcs)
          if (x != gr::kStart && x != gr::kEnd) x = where[x];
      joined.nodes.push_back(std::move(n));
    }
  }
  mark("C");
  // The final layout is all units, then phone labels, then word labels, so the references can now
  // be turned into indices.
  const int32_t nunits = static_cast<int32_t>(joined.nodes.size());
  const int32_t nphones = static_cast<int32_t>(phoneLabels.size());
  for (gr::Node &n : joined.nodes)
    for (auto *arcs : {&n.succ, &n.pred})
      for (int32_t &x : *arcs) {
        if (x == gr::kStart || x == gr::kEnd) continue;
        // Word references are the larger range, so they are tested first; otherwise they would
        // pass as phones. With 1000 units and 40 phones, word reference 2 becomes 1042 and phone
        // reference 5 becomes 1005.
        if (x >= kLabelRef)
          x = nunits + nphones + (x - kLabelRef);
        else if (x >= kPhoneRef)
          x = nunits + (x - kPhoneRef);
      }
  mark("D");
  // Phones must be appended before words, as the indices just computed assume that order.
  for (auto *shared : {&phoneLabels, &labels})
    for (gr::Node &n : *shared) joined.nodes.push_back(std::move(n));
  // Replacing references by indices can change the order within an arc list, so the lists are
  // sorted before encoding.
  gr::SortArcs(&joined);
  mark("E");
  if (MakeConstant(interp, joined, collapse, true, framesize, crossmodel, d) != TCL_OK) return TCL_ERROR;
  mark(".\n");
  return TCL_OK;
}

}  // namespace usearch
