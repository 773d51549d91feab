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

/// A grammar's unit graph (words and units expanded); false with a test failure when a step fails.
inline bool CompileUnits(const std::string &grammar, const WordList &words, gr::Graph *g,
                         const NnDescript2 *d = SearchDesc().get()) {
  GrError err;
  gr::Graph gram;
  if (!Gr_ParseGrammar(grammar.c_str(), false, &gram, &err)) {
    ADD_FAILURE() << grammar << ": " << err.message;
    return false;
  }
  Gr_Optimize(&gram, 1, &err);
  std::vector<gr::Graph> prons;
  for (auto &[w, p] : words) {
    gr::Graph pg;
    if (!Gr_CompilePronunciation(p.c_str(), w.c_str(), d, &pg, &err)) {
      ADD_FAILURE() << w << ": " << err.message;
      return false;
    }
    prons.push_back(std::move(pg));
  }
  if (!Gr_ExpandWords(gram, prons, g, &err) || !Gr_ExpandUnits(g, d, &err)) {
    ADD_FAILURE() << grammar << ": " << err.message;
    return false;
  }
  return true;
}

/// The flat network of a grammar (null with a test failure when a step fails).
inline UsSearchFC3 *CompileFlat(const std::string &grammar, const WordList &words, float framesize = 10,
                                float crossmodel = 0) {
  gr::Graph g;
  if (!CompileUnits(grammar, words, &g)) return nullptr;
  GrError err;
  UsSearchFC3 *f = Gr_EncodeSearchF(g, framesize, crossmodel, SearchDesc().get(), &err);
  if (!f) ADD_FAILURE() << grammar << ": " << err.message;
  return f;
}

/// The byte-coded (limit 0), collapsed byte-coded or collapsed flat network of a grammar.
inline void *CompileOther(const std::string &grammar, const WordList &words, int limit, bool flat,
                          const NnDescript2 *d = SearchDesc().get()) {
  gr::Graph g;
  if (!CompileUnits(grammar, words, &g, d)) return nullptr;
  GrError err;
  void *c = nullptr;
  if (limit == 0) {
    c = Gr_EncodeSearchC(g, 10, 0, d, &err);
  } else {
    std::vector<GrCollapsed> states = Gr_CollapseStates(&g, limit);
    c = flat ? static_cast<void *>(Gr_EncodeCSearchF(g, states, 10, 0, d, &err))
             : static_cast<void *>(Gr_EncodeCSearch(g, states, 10, 0, d, &err));
  }
  if (!c) ADD_FAILURE() << grammar << ": " << err.message;
  return c;
}

/// The phone loop over phones a-d: one word per phone, named after it.
inline UsSearchFC3 *CompilePhoneLoop() {
  return CompileFlat("loop=*sil%% <(a|b|c|d) [*sil%%]> *sil%%;",
                     {{"a", ". a ."}, {"b", ". b ."}, {"c", ". c ."}, {"d", ". d ."}, {"*sil", ". .pau ."}});
}
