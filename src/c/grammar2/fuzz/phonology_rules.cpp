// Rule-set records as files hold them, any count or index: checked by Gr_PrepareRuleSet, and a set that
// passes rewrites a phone graph with a loop, alternatives and word labels.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_descriptor.h"
#include "grgraph.h"
#include "phonrules.h"

namespace {

// The bytes read in turn; zeros once they run out.
struct Reader {
  const uint8_t *p;
  size_t n;
  // Once n is 0 the pointer is neither read nor moved, so an empty input still gives as many zero
  // bytes as the set below asks for.
  uint8_t U8() { return n ? (--n, *p++) : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fuzzgr::Descriptor desc;
  Reader in{data, size};
  // Names the descriptor knows, then whatever the input adds.
  std::string pool = std::string("r\0.\0a\0b\0#\0ax\0", 13);
  // Up to 15 bytes join the 13 fixed ones, and the last of them need not be zero, so the pool may
  // end in an unterminated name.
  const uint8_t extra = in.U8() % 16;
  for (uint8_t i = 0; i < extra; ++i) pool.push_back(static_cast<char>(in.U8()));
  PhonRules set{};
  set.nrules = in.U8() % 8;
  set.nsymbols = in.U8() % 8;
  set.nelements = in.U8() % 8;
  std::vector<uint32_t> symbols(set.nsymbols);
  // Offsets run to 23 while the pool holds 13 to 28 bytes: with no extra bytes, an offset of 20
  // lies past its end.
  for (uint32_t &s : symbols) s = in.U8() % 24;
  std::vector<std::vector<uint16_t>> members(set.nelements);
  std::vector<PhonElement> elements(set.nelements);
  for (size_t e = 0; e < members.size(); ++e) {
    members[e].resize(in.U8() % 5);
    // Kept at the full 16 bits, unlike the counts, so that an index may lie far out of range.
    for (uint16_t &m : members[e]) m = in.U16();
    // The inner vector is not resized after this, so the pointer stays good; an empty list goes
    // over as count 0 with a null pointer.
    elements[e] = {static_cast<uint16_t>(members[e].size()), members[e].empty() ? nullptr : members[e].data()};
  }
  std::vector<std::vector<uint16_t>> patterns(set.nrules), replaces(set.nrules);
  std::vector<PhonRule> rules(set.nrules);
  for (size_t r = 0; r < rules.size(); ++r) {
    rules[r].name = in.U8() % 24;
    rules[r].flags = in.U8() % 4;
    patterns[r].resize(in.U8() % 6);
    replaces[r].resize(in.U8() % 6);
    for (uint16_t &x : patterns[r]) x = in.U16();
    for (uint16_t &x : replaces[r]) x = in.U16();
    rules[r].npattern = static_cast<uint16_t>(patterns[r].size());
    rules[r].nreplace = static_cast<uint16_t>(replaces[r].size());
    rules[r].pattern = patterns[r].empty() ? nullptr : patterns[r].data();
    rules[r].replace = replaces[r].empty() ? nullptr : replaces[r].data();
  }
  set.rules = rules.empty() ? nullptr : rules.data();
  set.elements = elements.empty() ? nullptr : elements.data();
  set.symbols = symbols.empty() ? nullptr : symbols.data();
  set.poolLength = static_cast<uint32_t>(pool.size());
  set.pool = pool.data();
  GrError err;
  // The set holds bare pointers into the vectors above, which live until the function returns,
  // after the prepared set is freed.
  GrRuleSet *prepared = Gr_PrepareRuleSet(&set, &desc.d, true, {}, {}, {}, &err);
  if (!prepared) return 0;
  gr::Graph grammar, phones;
  std::vector<gr::Graph> words(2);
  // The chain stops at the first step that fails, and the rules then have no phone graph to run
  // on.
  if (Gr_ParseGrammar("g=<x> (y | x) [y];", false, &grammar, &err) &&
      Gr_CompilePronunciation(". a b .", "x", &desc.d, &words[0], &err) &&
      Gr_CompilePronunciation("(a | b) [ax]", "y", &desc.d, &words[1], &err) &&
      Gr_ExpandWords(grammar, words, &phones, &err)) {
    if (Gr_ApplyRuleSet(&phones, prepared, &err)) Gr_ExpandUnits(&phones, &desc.d, &err);
  }
  Gr_FreeRuleSet(prepared);
  return 0;
}
