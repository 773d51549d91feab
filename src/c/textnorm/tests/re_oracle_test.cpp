// The matcher against Python's re on seeded patterns of the family where
// Python's backtracking order is the successor order: no quantifier inside a
// quantified group, no alternative that matches empty. Match ends at every
// position, the spans of plain top-level groups, and the text after the loop
// with an empty template must agree.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "textnorm.h"
#include "xmalloc.h"

namespace {

/// A seeded pattern writer; plain[k] tells whether group k may be compared.
struct Gen {
  std::mt19937 rng;
  std::vector<bool> plain;
  int Pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

  std::string Atom() {
    static const char *atoms[] = {"a", "b", "c", "[ab]", "[^a]", "[a-c]", ".", "\\.", "b"};
    return atoms[Pick(9)];
  }
  std::string Quant() {
    static const char *q[] = {"", "", "", "*", "+", "?"};
    return q[Pick(6)];
  }
  // One alternative: 1 to 3 items, at least one that cannot be empty.
  std::string Alternative(bool quantified, int depth) {
    std::string s;
    bool solid = false;
    int n = 1 + Pick(3);
    for (int i = 0; i < n; ++i) {
      if (depth == 0 && !quantified && Pick(5) == 0) {
        s += Group(depth + 1, false);
        solid = true;
        continue;
      }
      std::string q = quantified ? "" : Quant();
      if (q.empty() || q == "+") solid = true;
      s += Atom() + q;
    }
    if (!solid) s += Atom();
    return s;
  }
  std::string Group(int depth, bool top) {
    std::string q = depth == 1 && !top ? "" : Quant();
    size_t k = plain.size();
    plain.push_back(top && q.empty());
    bool quantified = !q.empty();
    std::string s = "(";
    int alts = 1 + Pick(3);
    for (int i = 0; i < alts; ++i) s += (i ? "|" : "") + Alternative(quantified, depth);
    s += ")" + q;
    // Ours stops an outer group's text at an inner group: compare only flat ones.
    if (depth > 0 || quantified || s.find('(', 1) != std::string::npos) plain[k] = false;
    return s;
  }
  std::string Pattern() {
    plain.clear();
    std::string s = Pick(6) == 0 ? "^" : "";
    bool solid = false;
    int n = 1 + Pick(4);
    for (int i = 0; i < n; ++i) {
      if (Pick(3) == 0) {
        size_t k = plain.size();
        s += Group(0, true);
        solid = solid || plain[k];
      } else {
        std::string q = Quant();
        solid = solid || q.empty() || q == "+";
        s += Atom() + q;
      }
    }
    if (!solid) s += "c";
    if (Pick(6) == 0) s += "$";
    return s;
  }
};

TEST(TextnormOracle, MatchesPythonRe) {
  Gen gen{std::mt19937(20261219), {}};
  std::vector<std::string> patterns;
  std::vector<std::vector<bool>> plain;
  for (int i = 0; i < 200; ++i) {
    patterns.push_back(gen.Pattern());
    plain.push_back(gen.plain);
  }
  std::vector<std::string> texts;
  const char alphabet[] = "abc.";
  for (int i = 0; i < 60; ++i) {
    std::string t;
    int n = 1 + gen.Pick(12);
    for (int j = 0; j < n; ++j) t += alphabet[gen.Pick(4)];
    texts.push_back(t);
  }
  std::string input;
  for (const auto &p : patterns) input += "P " + p + "\n";
  for (const auto &t : texts) input += "T " + t + "\n";
  th::TempDir dir;
  th::RunResult py = th::Run(PYTHON3, {RE_ORACLE}, dir.path(), input);
  ASSERT_EQ(py.status, 0) << py.err;

  Textnorm_Set *set = Textnorm_NewSet();
  for (const auto &p : patterns) ASSERT_EQ(Textnorm_AddRule(set, "r", p.c_str(), ""), 0) << p;
  Textnorm_Runtime *rt = Textnorm_NewRuntime(set);
  std::istringstream lines(py.out);
  std::string line;
  int compared = 0, matched = 0, groups = 0, failures = 0;
  int loops = 0;
  while (std::getline(lines, line) && failures < 20) {
    if (line[0] == 'N') {
      // The whole loop with the rule alone: its position filters, retries and moves.
      std::istringstream f(line.substr(2));
      int pi, ti;
      std::string want;
      f >> pi >> ti;
      std::getline(f >> std::ws, want);
      size_t n = 0;
      char *out = Textnorm_Normalize(rt, texts[ti].data(), texts[ti].size(), pi, nullptr, &n);
      std::string got(out, n);
      xfree(out, __FILE__);
      ++loops;
      if (got != want) {
        ++failures;
        ADD_FAILURE() << patterns[pi] << " on \"" << texts[ti] << "\": ours \"" << got << "\", re \"" << want << "\"";
      }
      continue;
    }
    std::istringstream f(line);
    int pi, ti, pos, end;
    f >> pi >> ti >> pos >> end;
    const std::string &t = texts[ti];
    uint16_t ours = 0;
    int got = Textnorm_MatchFrom(rt, pi, t.data(), static_cast<uint16_t>(t.size()), static_cast<uint16_t>(pos), &ours)
                  ? ours
                  : -1;
    ++compared;
    if (got != end) {
      ++failures;
      ADD_FAILURE() << patterns[pi] << " on \"" << t << "\" at " << pos << ": ours " << got << ", re " << end;
      continue;
    }
    if (end < 0) continue;
    ++matched;
    const Textnorm_Graph &g = set->rules[pi];
    for (size_t k = 0; k < plain[pi].size(); ++k) {
      int b, e;
      f >> b >> e;
      if (!plain[pi][k]) continue;
      ++groups;
      // The stretch of steps in group k.
      int ob = -1, oe = -1;
      for (int i = 0; i < rt->length; ++i) {
        if (g.nodes[rt->pathNode[i]].group != k) continue;
        int j = i;
        while (j < rt->length && g.nodes[rt->pathNode[j]].group == k) ++j;
        ob = rt->pathPos[i];
        oe = j < rt->length ? rt->pathPos[j] : ours;
        break;
      }
      if (ob != b || oe != e) {
        ++failures;
        ADD_FAILURE() << patterns[pi] << " on \"" << t << "\" at " << pos << " group " << k << ": ours " << ob
                      << ".." << oe << ", re " << b << ".." << e;
      }
    }
  }
  EXPECT_GT(compared, 50000);
  EXPECT_GT(matched, compared / 10);
  EXPECT_GT(groups, 1000);
  EXPECT_EQ(loops, 200 * 60);
  std::cout << compared << " positions, " << matched << " matches, " << groups << " group spans\n";
  Textnorm_ReleaseRuntime(rt);
  xfree(rt, __FILE__);
  Textnorm_FreeSet(set);
}

}  // namespace
