// Grammar texts as users write them: parsed, every word given a pronunciation, expanded into phones,
// rewritten by a small rule set, expanded into units and encoded in all four compiled forms; the input's
// first line is also tried as a pronunciation.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "grgraph.h"
#include "fuzz_descriptor.h"
#include "nn.h"
#include "phonrules.h"

namespace {

// "." deleted, "a b" optionally "ax", "b" followed by "a" doubled, and "b" at the end dropped.
struct Rules {
  // The numbers index elements, each of which matches the one symbol of the same number: 0 is ".",
  // 1 "a", 2 "b" and 3 "#".
  uint16_t dot[1] = {0}, ab[2] = {1, 2}, ba[2] = {2, 1}, bend[2] = {2, 3};
  uint16_t m0[1] = {0}, m1[1] = {1}, m2[1] = {2}, m3[1] = {3};
  // Plain numbers are symbols, so 4 is "ax"; PR_BACKREF + k repeats the matched item k, so rBa
  // turns "b a" into "b a a".
  uint16_t rAx[1] = {4}, rBa[3] = {PR_BACKREF, PR_BACKREF + 1, PR_BACKREF + 1}, rEnd[1] = {PR_BACKREF + 1};
  PhonElement elements[4] = {{1, m0}, {1, m1}, {1, m2}, {1, m3}};
  PhonRule rules[4] = {{0, PR_ACTIVE, 1, 0, dot, nullptr},
                       {0, PR_ACTIVE | PR_OPTIONAL, 2, 1, ab, rAx},
                       {0, PR_ACTIVE, 2, 3, ba, rBa},
                       {0, PR_ACTIVE | PR_OPTIONAL, 2, 1, bend, rEnd}};
  uint32_t symbols[5] = {2, 4, 6, 8, 10};
  // The explicit length keeps the inner zeros; without it the string would end after "r". symbols
  // holds offsets into this pool, such as 10 for "ax".
  std::string pool = std::string("r\0.\0a\0b\0#\0ax\0", 13);
  PhonRules set{};
  Rules() {
    set.nrules = 4;
    set.nsymbols = 5;
    set.nelements = 4;
    // set points into this same object, so a copied Rules would still refer to the original's
    // arrays.
    set.rules = rules;
    set.elements = elements;
    set.symbols = symbols;
    set.poolLength = static_cast<uint32_t>(pool.size());
    set.pool = pool.data();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fuzzgr::Descriptor desc;
  static const Rules rules;
  // Prepared on the first input and then used for all later ones.
  static GrRuleSet *phonology = [] {
    GrError e;
    return Gr_PrepareRuleSet(&rules.set, &desc.d, true, {}, {}, {}, &e);
  }();
  const std::string text(reinterpret_cast<const char *>(data), size);
  // The parsers take C strings, which would stop at an inner zero.
  if (text.find('\0') != std::string::npos) return 0;
  GrError err;
  gr::Graph line;
  Gr_CompilePronunciation(text.substr(0, text.find('\n')).c_str(), "w", &desc.d, &line, &err);
  gr::Graph grammar;
  if (!Gr_ParseGrammar(text.c_str(), text.size() % 2, &grammar, &err)) return 0;
  Gr_Optimize(&grammar, 1, &err);
  std::vector<gr::Graph> words;
  const char *prons[] = {"a b", ". a .", "(a | b) [ax]", "b"};
  for (const gr::Node &n : grammar.nodes) {
    // Variants share a pronunciation: "one%x" and "one,y" both give the key "one".
    std::string key = n.name.substr(0, n.name.find_first_of("%,"));
    bool have = false;
    for (const gr::Graph &w : words) have |= w.name == key;
    if (have || words.size() >= 64) continue;
    gr::Graph w;
    // The pronunciation is picked by the number of words already compiled, so the fifth uses "a b"
    // again.
    if (Gr_CompilePronunciation(prons[words.size() % 4], key.c_str(), &desc.d, &w, &err)) words.push_back(std::move(w));
  }
  gr::Graph phones;
  if (!Gr_ExpandWords(grammar, words, &phones, &err)) return 0;
  std::string back;
  Gr_GraphToText(phones, &desc.d, &back);
  // Limits the work of the steps below, which start from this graph.
  if (phones.nodes.size() > 5000) return 0;
  if (!Gr_ApplyRuleSet(&phones, phonology, &err)) return 0;
  if (!Gr_ExpandUnits(&phones, &desc.d, &err)) return 0;
  Gr_FreeSearchC(Gr_EncodeSearchC(phones, 10, -1, &desc.d, &err));
  Gr_FreeSearchF(Gr_EncodeSearchF(phones, 10, -1, &desc.d, &err));
  // Gets phones by a pointer it may write through, so the two uncollapsed forms are encoded before
  // it. The second argument runs from 1 to 7: a size of 20 gives 7.
  const std::vector<GrCollapsed> states = Gr_CollapseStates(&phones, 1 + static_cast<int>(size % 7));
  Gr_FreeCSearch(Gr_EncodeCSearch(phones, states, 10, -1, &desc.d, &err));
  Gr_FreeCSearchF(Gr_EncodeCSearchF(phones, states, 10, -1, &desc.d, &err));
  return 0;
}
