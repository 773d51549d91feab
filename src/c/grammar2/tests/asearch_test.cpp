// The N-best search on small grammars: word ends shared in the lattice, solutions best first, every
// (node, frame) pair expanded once.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "asearch.h"
#include "compile.h"

namespace {

struct AsRun {
  UsSearchFC3 *c = nullptr;
  gr::Graph grammar;
  Asearch *s = nullptr;
  std::string err, out;
  AsRun(const std::string &text, const WordList &words) {
    c = CompileFlat(text, words);
    GrError e;
    EXPECT_TRUE(Gr_ParseGrammar(text.c_str(), false, &grammar, &e));
    Gr_Optimize(&grammar, 1, &e);
    s = Asearch_New(c, SearchDesc().get(), grammar, 32000, 0, 0, [this](const std::string &l) { err += l; });
    EXPECT_NE(s, nullptr);
  }
  ~AsRun() {
    Asearch_Free(s);
    Gr_FreeSearchF(c);
  }
  // Frames of favoured units (the rest far below), the garbage extra low.
  void Feed(const std::vector<std::pair<int, int>> &runs) {
    for (auto [u, n] : runs)
      for (int k = 0; k < n; ++k) {
        std::fill(s->input.begin(), s->input.end(), -8000);
        s->input[u] = -32;
        Asearch_Update(s);
      }
  }
  std::vector<AsWord> Best(size_t *expanded = nullptr) {
    return Asearch_GetBest(s, [this](const std::string &l) { out += l; }, expanded);
  }
};

std::string Names(const std::vector<AsWord> &w) {
  std::string r;
  for (auto &x : w)
    if (!x.name.empty()) r += x.name + "@" + std::to_string(x.start) + "-" + std::to_string(x.end) + " ";
  return r;
}

const WordList kWords = {{"x", ". a b ."}, {"y", ". c ."}, {"*sil", ". .pau ."}};

TEST(Asearch, TwoPathsBothSolutionsSpokenFirst) {
  // Each path ends in a final state of its own.
  for (auto [spoken, expect] : std::vector<std::pair<int, std::string>>{{2, "y@5-13 "}, {0, "x@5-16 "}}) {
    AsRun r("g=*sil%% (x | y);", kWords);
    if (spoken == 2) r.Feed({{4, 5}, {2, 8}});
    else r.Feed({{4, 5}, {0, 6}, {1, 5}});
    size_t expanded = 0;
    const auto best = r.Best(&expanded);
    EXPECT_EQ(Names(best), expect);
    EXPECT_NE(r.err.find("We have a solution!\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Here goes A*: Stack sz="), std::string::npos);
    EXPECT_EQ(r.err.substr(r.err.size() - 17), "Ran out of stack\n");
    // Both words appear among the printed solutions (the search runs to the end of its stack).
    EXPECT_NE(r.out.find("'x'\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("'y'\n"), std::string::npos) << r.out;
    // No (node, frame) pair is popped twice.
    std::istringstream lines(r.out);
    std::set<std::string> pops;
    size_t popped = 0;
    for (std::string l; std::getline(lines, l);)
      if (l.rfind("Pop: ", 0) == 0) {
        ++popped;
        EXPECT_TRUE(pops.insert(l.substr(0, l.find(" sc="))).second) << l;
      }
    EXPECT_EQ(popped, expanded);
    // The words' scores add up to the best final state's path score.
    int64_t sum = 0, top = INT64_MIN;
    for (auto &w : best) sum += w.score;
    for (uint32_t k = 0; k < r.c->nends; ++k) top = std::max<int64_t>(top, r.s->score[r.c->ends[k]]);
    EXPECT_EQ(sum, r.s->bestsum[r.s->t - 1] + top);
  }
}

TEST(Asearch, WordEndsShareOneLatticeEntry) {
  // Two pronunciations of one word end in the same frame after the same entry: one entry, the better score.
  AsRun r("g=*sil%% x *sil%%;", {{"x", ". a ."}, {"*sil", ". .pau ."}});
  r.Feed({{4, 4}, {0, 5}, {4, 4}});
  std::set<std::pair<uint16_t, int32_t>> seen;
  for (uint16_t f = 0; f < r.s->t; ++f) {
    const uint32_t end = f + 1u < r.s->t ? r.s->firstEntry[f + 1] : static_cast<uint32_t>(r.s->lattice.size());
    std::set<std::pair<uint16_t, int32_t>> here;
    for (uint32_t e = r.s->firstEntry[f]; e < end; ++e)
      EXPECT_TRUE(here.insert({r.s->lattice[e].word, r.s->lattice[e].prev}).second) << "frame " << f;
  }
  EXPECT_EQ(Names(r.Best()), "x@4-9 ");
  // Reset: no lattice, no solution.
  Asearch_Reset(r.s, true);
  r.err.clear();
  EXPECT_TRUE(r.Best().empty());
  EXPECT_EQ(r.err.find("We have a solution!"), std::string::npos);
}

}  // namespace
