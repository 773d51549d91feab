// The pattern language against Python's re with atomic groups and possessive
// quantifiers on seeded patterns, at every position of seeded texts.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "fixture.h"
#include "harness.h"
#include "text.h"

namespace {

std::string Unhex(const std::string &h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return s;
}

TEST(PatternOracle, AgreesWithPossessivePythonRe) {
  th::TempDir dir;
  th::RunResult py = th::Run(PYTHON3, {PATTERN_ORACLE, "20261219"}, dir.path());
  ASSERT_EQ(py.status, 0) << py.err;
  TextModel tm;
  std::istringstream lines(py.out);
  std::string p, t;
  int pos, want, compared = 0, matched = 0, failures = 0;
  while (lines >> p >> t >> pos >> want && failures < 20) {
    std::string pattern = Unhex(p), text = t == "-" ? "" : Unhex(t);
    // The pattern read once (its items' ends in a table) must match as the one read at each call.
    int got = Text_Match(&tm.m, text.c_str() + pos, pattern.c_str());
    int prepared = Text_Pattern(pattern.c_str()).Match(&tm.m, text.c_str() + pos);
    ++compared;
    matched += want > 0;
    if (got != want || prepared != want) {
      ++failures;
      ADD_FAILURE() << pattern << " on \"" << text << "\" at " << pos << ": ours " << got << ", read once " << prepared
                    << ", re " << want;
    }
  }
  EXPECT_GT(compared, 50000);
  EXPECT_GT(matched, compared / 10);
  std::cout << compared << " positions, " << matched << " matches\n";
}

}  // namespace
