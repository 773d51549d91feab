// The fuzzer's grammar-text harness up to its phone graph: the text's grammar, its words given four
// pronunciations in turn (64 words at most), expanded. The third pronunciation's mapped phone is the
// descriptor's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "grgraph.h"

inline gr::Graph HarnessPhones(const std::string &text, bool markup, const NnDescript2 *d, const char *mapped) {
  gr::Graph gram, g;
  GrError err;
  EXPECT_TRUE(Gr_ParseGrammar(text.c_str(), markup, &gram, &err)) << err.message;
  Gr_Optimize(&gram, 1, &err);
  std::vector<gr::Graph> words;
  const std::string third = std::string("(a | b) [") + mapped + "]";
  const char *prons[] = {"a b", ". a .", third.c_str(), "b"};
  for (const gr::Node &n : gram.nodes) {
    const std::string key = n.name.substr(0, n.name.find_first_of("%,"));
    if (std::any_of(words.begin(), words.end(), [&](const gr::Graph &w) { return w.name == key; })) continue;
    gr::Graph w;
    if (words.size() < 64 && Gr_CompilePronunciation(prons[words.size() % 4], key.c_str(), d, &w, &err))
      words.push_back(std::move(w));
  }
  EXPECT_TRUE(Gr_ExpandWords(gram, words, &g, &err)) << err.message;
  return g;
}
