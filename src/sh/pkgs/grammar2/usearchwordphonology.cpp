// usearch wordphonology: the variants a phonology makes of one word's pronunciation, as text.
#include <string.h>

#include <string>
#include <vector>

#include "cmds.h"
#include "grgraph.h"
#include "nn.h"
#include "nncmd.h"
#include "obj.h"
#include "phonrules.h"
#include "usearchcmds.h"
#include "usearchreport.h"

namespace usearch {

namespace {

// A descriptor of phone names only, owning its arrays.
struct Names {
  // Each phone keeps the offset of its name in pool, not a pointer, because pool may move when it
  // grows. Adding "ae" and then "t" gives the offsets 0 and 3, each name being closed by a null
  // byte.
  std::vector<NnPhone> phones;
  std::vector<char> pool;
  NnDescript2 d{};
  bool Has(const std::string &name) const {
    for (const NnPhone &p : phones)
      if (name == pool.data() + p.name) return true;
    return false;
  }
  void Add(const std::string &name) {
    if (name.empty() || Has(name)) return;
    NnPhone p{};
    p.unit = NN_NO_UNIT;
    p.name = static_cast<uint32_t>(pool.size());
    pool.insert(pool.end(), name.begin(), name.end());
    pool.push_back('\0');
    phones.push_back(p);
  }
  // The result points into phones and pool, so it has to be taken after the last Add and used
  // while this object lives.
  const NnDescript2 *Get() {
    d = NnDescript2{};
    d.nphones = static_cast<uint16_t>(phones.size());
    d.phones = phones.data();
    d.phonePoolLength = static_cast<uint32_t>(pool.size());
    d.phonePool = pool.data();
    return &d;
  }
};

// The pronunciation's tokens; a token ending in "_" right before "(" or "[" joins the one after it.
std::vector<std::string> Tokens(const std::string &text) {
  std::vector<std::string> out;
  std::string cur;
  bool join = false;
  for (char ch : text) {
    if (!strchr(" \t\n\r()[]|", ch)) {
      cur += ch;
      join = false;
      continue;
    }
    // The bracket is dropped and cur is kept, so "t_(h a)" gives "t_h" and "a".
    if (!cur.empty() && cur.back() == '_' && (ch == '(' || ch == '[')) {
      join = true;
      continue;
    }
    // Waiting for the token after the bracket.
    if (join && strchr(" \t\n\r", ch)) continue;
    if (!cur.empty()) out.push_back(cur);
    cur.clear();
    join = false;
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool List(Tcl_Interp *interp, const char *text, std::vector<std::string> *out) {
  if (!text) return true;
  int n;
  const char **items;
  if (Tcl_SplitList(interp, text, &n, &items) != TCL_OK) return false;
  for (int k = 0; k < n; ++k) out->push_back(items[k]);
  // Tcl_SplitList puts the array and its strings in one block, so one call frees both once the
  // items are copied.
  Tcl_Free(reinterpret_cast<char *>(items));
  return true;
}

}  // namespace

int WordPhonologyCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *spec, *rulesName, *names = nullptr, *rewrite = nullptr, *optional = nullptr, *ignored = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "pronunspec %s phonologyob %s namesob ?s -rewrite %s -optional %s -ignored %s", &spec, &rulesName,
                     &names, &rewrite, &optional, &ignored) != TCL_OK)
    return TCL_ERROR;
  auto *rules = static_cast<const PhonRules *>(Obj_GetData(interp, "pronun4/phonrules", rulesName));
  if (!rules) return TCL_ERROR;
  Names temp;
  const NnDescript2 *d = nullptr;
  if (names) {
    if (!(d = nnpkg::GetNames(interp, names))) return TCL_ERROR;
  } else {
    if (rules->nsymbols && (!rules->symbols || !rules->pool)) return nnpkg::Malformed(interp, "phonology object", "symbols missing");
    for (uint32_t k = 0; k < rules->nsymbols; ++k) {
      const uint32_t at = rules->symbols[k];
      // The name must start inside the pool and end there with a null byte, or the strcmp and Add
      // below would read past it.
      if (at >= rules->poolLength || !memchr(rules->pool + at, 0, rules->poolLength - at))
        return nnpkg::Malformed(interp, "phonology object", "symbol name outside the pool");
      if (strcmp(rules->pool + at, "#") != 0) temp.Add(rules->pool + at);
    }
    // The silence word and the "." put around the spec below are compiled against d, so both names
    // must be in it whatever the phonology lists.
    temp.Add(".pau");
    temp.Add(".");
    // Phones the phonology does not mention need an entry too; anything after a comma in a token
    // is cut off first.
    for (const std::string &t : Tokens(spec)) temp.Add(t.substr(0, t.find(',')));
    d = temp.Get();
  }
  GrError err;
  gr::Graph gram, sil, word, g;
  if (!Gr_ParseGrammar("x=*sil word *sil;", false, &gram, &err) ||
      !Gr_CompilePronunciation(".pau", "*sil", d, &sil, &err) ||
      !Gr_CompilePronunciation((std::string(". ") + spec + " .").c_str(), "word", d, &word, &err))
    return Usearch_ReportError(interp, err);
  std::vector<gr::Graph> prons;
  prons.push_back(std::move(sil));
  prons.push_back(std::move(word));
  if (!Gr_ExpandWords(gram, prons, &g, &err)) return Usearch_ReportError(interp, err);
  std::vector<std::string> rw, op, ig;
  if (!List(interp, rewrite, &rw) || !List(interp, optional, &op) || !List(interp, ignored, &ig)) return TCL_ERROR;
  // The flag is set when ignored names are given or when none of the three lists has an item;
  // -rewrite or -optional alone clears it.
  const bool best = !ig.empty() || (rw.empty() && op.empty());
  GrRuleSet *set = Gr_PrepareRuleSet(rules, d, best, rw, op, ig, &err);
  if (!set) return Usearch_ReportError(interp, err);
  const bool applied = Gr_ApplyRuleSet(&g, set, &err);
  // The set is freed before the result is looked at, so the failing path releases it too.
  Gr_FreeRuleSet(set);
  if (!applied) return Usearch_ReportError(interp, err);
  std::string text;
  // Variants that do not reduce to one text are an error, not a word without variants.
  if (!Gr_GraphToText(g, d, &text)) {
    GrError_Set(&err, 15, "the variants of \"%s\" do not reduce to one pronunciation text", spec);
    return Usearch_ReportError(interp, err);
  }
  // Takes off the first and last token, the "." on either side: ". k ae t ." has its outer spaces
  // at 1 and 8, so six characters from 2 remain, "k ae t". With fewer than two spaces the result
  // is empty.
  const size_t a = text.find(' '), b = text.rfind(' ');
  Tcl_SetObjResult(interp, Tcl_NewStringObj(a == std::string::npos || b <= a ? "" : text.substr(a + 1, b - a - 1).c_str(), -1));
  return TCL_OK;
}

}  // namespace usearch
