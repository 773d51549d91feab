// Small grammars compiled into flat networks for the decoder's tests, over a descriptor with one unit
// per phone and the three extras the fast decoder reads.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "descriptor.h"
#include "grgraph.h"

/// Phones a b c d (units 0-3, 20-60 ms), ".pau" (unit 4, 20-200 ms), "." without a unit; units 5-7 are
/// the extras (garbage first).
inline const TestDescriptor &SearchDesc() {
  static TestDescriptor d = [] {
    TestDescriptor t({{"a", 20, 60, 0, {}, {}},
                      {"b", 20, 60, 1, {}, {}},
                      {"c", 30, 80, 2, {}, {}},
                      {"d", 20, 40, 3, {}, {}},
                      {".pau", 20, 200, 4, {}, {}},
                      {".", 0, 0, NN_NO_UNIT, {}, {}}},
                     {}, 8);
    auto *nd = const_cast<NnDescript2 *>(t.get());
    nd->firstCopy = 5;
    nd->nextras = 3;
    return t;
  }();
  return d;
}

using WordList = std::vector<std::pair<std::string, std::string>>;

/// The flat network of a grammar (null with a test failure when a step fails).
inline UsSearchFC3 *CompileFlat(const std::string &grammar, const WordList &words, float framesize = 10,
                                float crossmodel = 0) {
  const NnDescript2 *d = SearchDesc().get();
  GrError err;
  gr::Graph gram, g;
  if (!Gr_ParseGrammar(grammar.c_str(), false, &gram, &err)) {
    ADD_FAILURE() << grammar << ": " << err.message;
    return nullptr;
  }
  Gr_Optimize(&gram, 1, &err);
  std::vector<gr::Graph> prons;
  for (auto &[w, p] : words) {
    gr::Graph pg;
    if (!Gr_CompilePronunciation(p.c_str(), w.c_str(), d, &pg, &err)) {
      ADD_FAILURE() << w << ": " << err.message;
      return nullptr;
    }
    prons.push_back(std::move(pg));
  }
  if (!Gr_ExpandWords(gram, prons, &g, &err) || !Gr_ExpandUnits(&g, d, &err)) {
    ADD_FAILURE() << grammar << ": " << err.message;
    return nullptr;
  }
  UsSearchFC3 *f = Gr_EncodeSearchF(g, framesize, crossmodel, d, &err);
  if (!f) ADD_FAILURE() << grammar << ": " << err.message;
  return f;
}

/// The phone loop over phones a-d: one word per phone, named after it.
inline UsSearchFC3 *CompilePhoneLoop() {
  return CompileFlat("loop=*sil%% <(a|b|c|d) [*sil%%]> *sil%%;",
                     {{"a", ". a ."}, {"b", ". b ."}, {"c", ". c ."}, {"d", ". d ."}, {"*sil", ". .pau ."}});
}
