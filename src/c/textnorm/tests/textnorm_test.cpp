// The engine: compilation and its errors, matching, templates, the loop and
// its bounds, names, printing read back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "textnorm.h"
#include "xmalloc.h"

namespace {

struct Rule {
  std::string name, from, to;
};

/// A rule set and its runtime.
struct Set {
  Textnorm_Set *set = Textnorm_NewSet();
  Textnorm_Runtime *rt = nullptr;
  explicit Set(const std::vector<Rule> &rules) {
    for (const Rule &r : rules) EXPECT_EQ(Textnorm_AddRule(set, r.name.c_str(), r.from.c_str(), r.to.c_str()), 0) << r.from;
    EXPECT_EQ(Textnorm_Check(set), nullptr);
    rt = Textnorm_NewRuntime(set);
  }
  ~Set() {
    Textnorm_ReleaseRuntime(rt);
    xfree(rt, __FILE__);
    Textnorm_FreeSet(set);
  }
  // The text after the rules (or the one named), and the names that changed it.
  std::string Run(const std::string &text, const std::string &only = "", std::string *hist = nullptr) {
    int rule = only.empty() ? -1 : Textnorm_FindRule(set, only.c_str());
    uint16_t *h = nullptr;
    size_t n = 0;
    char *out = Textnorm_Normalize(rt, text.data(), text.size(), rule, &h, &n);
    if (!out) return "<none>";
    std::string s(out, n);
    xfree(out, __FILE__);
    if (hist) {
      hist->clear();
      for (int i = 0; h[i] != TEXTNORM_HISTORY_END; ++i) {
        char *name = Textnorm_RuleName(set, h[i]);
        *hist += (hist->empty() ? "" : " ") + std::string(name);
        xfree(name, __FILE__);
      }
    }
    xfree(h, __FILE__);
    return s;
  }
  std::string Print(int i) {
    char *p = Textnorm_PatternText(set, i);
    std::string s = p;
    xfree(p, __FILE__);
    return s;
  }
};

TEST(Textnorm, RulesAndTemplates) {
  struct Case {
    std::vector<Rule> rules;
    std::string text, only, want, history;
  } cases[] = {
      // A start-or-blank and a run of blanks: one blank stays, leading ones go.
      {{{"whitespace", "(^| ) +", "\\0"}}, "  a   b c", "", "a b c", "whitespace-0"},
      {{{"date", "a", "b"}, {"date", "b", "c"}}, "ab", "", "cc", "date-0 date-1"},
      {{{"date", "a", "b"}, {"date", "b", "c"}}, "ab", "date-1", "ac", "date-1"},
      {{{"x", "(a)", "\\0-32\\.5"}}, "a", "", "A5", "x-0"},
      {{{"x", "(a)(b)", "\\1\\0"}}, "xaby", "", "xbay", "x-0"},
      // Applied again where its output matches again.
      {{{"x", "aa", "a"}}, "aaaa", "", "a", "x-0"},
      {{{"x", "ab", "ba"}}, "aab", "", "aba", "x-0"},
      {{{"x", "q", "r"}}, "abc", "", "abc", ""},
      {{{"empty", "", "x"}}, "abc", "", "abc", ""},
      {{{"lower", "([A-Z])", "\\0+32"}}, "HeLLo", "", "hello", "lower-0"},
      {{{"up", "([a-z]+)", "\\0-32"}}, "ab1", "", "AB1", "up-0"},
      // Earlier alternatives first, greedy quantifiers backing off.
      {{{"x", "(ab|a)(b*)c", "<\\0|\\1>"}}, "abbc", "", "<ab|b>", "x-0"},
      {{{"x", "(a*)(a)", "<\\0-32|\\1-32>"}}, "aaa", "", "<AA|A>", "x-0"},
      {{{"x", "a?b", "X"}}, "ab b", "", "X X", "x-0"},
      {{{"x", "^a", "X"}}, "aa", "", "Xa", "x-0"},
      {{{"x", "a$", "X"}}, "aa", "", "aX", "x-0"},
      {{{"x", "a.c", "X"}}, "abc a\xc3\xa9" "c", "", "X X", "x-0"},
      {{{"x", "[^a-c]", "_"}}, "abcd\xc3\xa9", "", "abc__", "x-0"},
      // An overlong form is two bytes of their own, not the letter it spells.
      {{{"x", "[^a-z]", "_"}}, "\xc1\xa1" "b", "", "__b", "x-0"},
      {{{"x", "[a-]", "_"}}, "a-b", "", "__b", "x-0"},
      {{{"x", "[\\^x]", "_"}}, "^x", "", "__", "x-0"},
      {{{"x", "\\$\\.\\t", "_"}}, "$.\t", "", "_", "x-0"},
      {{{"x", "a|b", "_"}}, "abc", "", "__c", "x-0"},
      {{{"x", "(x)y", "\\9z\\.+"}}, "xy", "", "<bad>", ""},
      // Captures follow the innermost group: the outer one stops at the inner.
      {{{"x", "(a(b)c)", "<\\0|\\1>"}}, "abc", "", "<a|b>", "x-0"},
      {{{"x", "(a)", "\\q\\"}}, "a", "", "\\q\\", "x-0"},
      {{{"x", "é", "e"}}, "café", "", "cafe", "x-0"},
  };
  for (const Case &c : cases) {
    if (c.want == "<bad>") {
      Textnorm_Set *s = Textnorm_NewSet();
      EXPECT_EQ(Textnorm_AddRule(s, c.rules[0].name.c_str(), c.rules[0].from.c_str(), c.rules[0].to.c_str()), 4);
      Textnorm_FreeSet(s);
      continue;
    }
    Set s(c.rules);
    std::string hist;
    EXPECT_EQ(s.Run(c.text, c.only, &hist), c.want) << c.rules[0].from << " on " << c.text;
    EXPECT_EQ(hist, c.history) << c.rules[0].from;
  }
}

TEST(Textnorm, RefusedRules) {
  struct Case {
    std::string from, to;
    int code;
  } cases[] = {
      {"[a-", "", 3},    {"[ab", "", 3},     {"(a", "", 3},       {"a)", "", 3},   {"a]", "", 3},
      {"[a(]", "", 3},   {"[a[]", "", 3},    {"[z-a]", "", 2},    {"[-a]", "", 2}, {"[a-c-e]", "", 2},
      {"\xff", "", 1},   {"a", "\xc3", 1},   {"(a)", "\\1", 4},   {"a", "\\0", 4}, {"(a)(b)", "\\1\\0\\2", 4},
  };
  for (const Case &c : cases) {
    Textnorm_Set *s = Textnorm_NewSet();
    EXPECT_EQ(Textnorm_AddRule(s, "r", "ok", "ok"), 0);
    uint16_t pool = s->poolsize;
    EXPECT_EQ(Textnorm_AddRule(s, "bad", c.from.c_str(), c.to.c_str()), c.code) << c.from;
    EXPECT_EQ(s->nrules, 1);
    EXPECT_EQ(s->poolsize, pool);
    Textnorm_FreeSet(s);
  }
}

TEST(Textnorm, CompiledForm) {
  Set s({{"r", "x(a|b)+[a-c]", "\\0"}, {"r", "[a-c]y", "z"}, {"q", "[b]", "z"}});
  const Textnorm_Graph &g = s.set->rules[0];
  ASSERT_EQ(g.nnodes, 4);
  ASSERT_EQ(g.nstart, 1);
  EXPECT_EQ(g.start[0], 0);
  EXPECT_EQ(g.nodes[0].group, TEXTNORM_NOGROUP);
  EXPECT_EQ(g.nodes[1].group, 0);
  // a and b loop back to both and go on to the class.
  std::vector<uint16_t> succ(g.nodes[1].succ, g.nodes[1].succ + g.nodes[1].nsucc);
  EXPECT_EQ(succ, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(g.nodes[3].flags, TEXTNORM_CLASS);
  EXPECT_EQ(g.nodes[3].succ[0], 4);
  // The class is shared, a one-member class is a plain value, the name stored once.
  EXPECT_EQ(s.set->nclasses, 1);
  EXPECT_EQ(s.set->rules[1].nodes[0].value, 0);
  EXPECT_EQ(s.set->rules[2].nodes[0].flags, 0);
  EXPECT_EQ(s.set->rules[2].nodes[0].value, 'b');
  EXPECT_EQ(s.set->rules[0].name, s.set->rules[1].name);
  char *n = Textnorm_RuleName(s.set, 1);
  EXPECT_STREQ(n, "r-1");
  xfree(n, __FILE__);
  EXPECT_EQ(Textnorm_FindRule(s.set, "r-1"), 1);
  EXPECT_EQ(Textnorm_FindRule(s.set, "q-0"), 2);
  EXPECT_EQ(Textnorm_FindRule(s.set, "r-2"), -1);
  EXPECT_EQ(Textnorm_FindRule(s.set, "r"), -1);
  EXPECT_EQ(Textnorm_FindRule(s.set, "r-"), -1);
  EXPECT_EQ(Textnorm_FindRule(s.set, "r-x"), -1);
}

// Printing rebuilds a pattern that compiles to a rule that normalises alike.
TEST(Textnorm, PrintReadsBack) {
  struct Case {
    std::string from, printed;
  } cases[] = {
      {"abc", "abc"},
      {"a|b", "a|b"},
      {"(a|b)c", "(a|b)c"},
      {"a+|b+", "a+|b+"},
      {"(a|b)+", "(a|b)+"},
      {"a+", "a+"},
      {"ab*c", "ab*c"},
      {"ab?c", "ab?c"},
      {"(ab)+c", "(ab)+c"},
      {"x(a)(b)y", "x(a)(b)y"},
      {"((a)b)c", "((a)b)c"},
      {"^[^a-c ]\\$.$", "^[^a-c ]\\$.$"},
      {"[abdx]", "[abdx]"},
      {"\\(\\\\\\)\\t", "\\(\\\\\\)\\t"},
      {"(^| ) +", "(^| ) +"},
      {"[\\-\\^]", "[\\-\\^]"},
      {"", ""},
  };
  for (const Case &c : cases) {
    Set s({{"r", c.from, ""}});
    EXPECT_EQ(s.Print(0), c.printed) << c.from;
  }
  const std::vector<std::string> texts = {"", "a", "abc", "xaby", "aabbc", "ababc", "ac", " a  b", "$.", "d$x", "ab", "ba"};
  for (const Case &c : cases) {
    Set a({{"r", c.from, "<>"}});
    std::string back = a.Print(0);
    Set b({{"r", back, "<>"}});
    for (const std::string &t : texts) EXPECT_EQ(a.Run(t), b.Run(t)) << c.from << " as " << back << " on " << t;
  }
}

// Bounds on what a rule or a text can make the loop do.
TEST(Textnorm, Bounds) {
  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  {
    // Swapping back and forth would never stop: 1,000 applications, then on.
    Set s({{"swap", "(a)(b)|(b)(a)", "\\1\\0\\3\\2"}});
    std::string hist;
    EXPECT_EQ(s.Run("ab", "", &hist), "ab");
    EXPECT_EQ(hist, "swap-0");
    // Byte shifts that cycle stop too; one that would leave 1..255 keeps the byte.
    Set cyc({{"cycle", "(.)", "\\0+1"}});
    EXPECT_EQ(cyc.Run("a").size(), 1u);
    Set nul({{"nul", "(a)", "\\0-97"}, {"wrap", "(b)", "\\0+200"}});
    EXPECT_EQ(nul.Run("ab"), "ab");
    // A replacement that leaves the text as it was moves on at once.
    Set same({{"same", "(a)", "\\0"}});
    EXPECT_EQ(same.Run("aaa", "", &hist), "aaa");
    EXPECT_EQ(hist, "");
  }
  {
    // Doubling a letter grows the text only up to 65,535 bytes; a longer input gives no text.
    Set s({{"grow", "(a)", "\\0\\0"}});
    EXPECT_EQ(s.Run("a").size(), 65535u);
    EXPECT_EQ(s.Run(std::string(65536, 'b')), "<none>");
    EXPECT_EQ(s.Run(std::string(65535, 'b')).size(), 65535u);
  }
  {
    // A template that would multiply a long text is refused before it takes the memory.
    std::string refs;
    for (int i = 0; i < 30000; ++i) refs += "\\0";
    Set s({{"huge", "(aaaaaaaaaa)", refs}});
    EXPECT_EQ(s.Run(std::string(500, 'a')), std::string(500, 'a'));
  }
  {
    // A match of more than 255 (and 128) steps.
    Set s({{"long", "x(a)+y", "<\\0>"}});
    std::string in = "x" + std::string(300, 'a') + "y";
    EXPECT_EQ(s.Run(in), "<" + std::string(300, 'a') + ">");
  }
  {
    // Ambiguous alternatives take exponential time without the visit budget.
    Set s({{"slow", "(a|a)+b", "X"}});
    EXPECT_EQ(s.Run(std::string(22, 'a')), std::string(22, 'a'));
  }
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20));

  // The limits of the 16-bit form refuse the rule and leave the set as it was.
  Textnorm_Set *set = Textnorm_NewSet();
  std::string groups;
  for (int i = 0; i < 255; ++i) groups += "(a)";
  EXPECT_EQ(Textnorm_AddRule(set, "g", groups.c_str(), ""), 5);
  EXPECT_EQ(Textnorm_AddRule(set, "g", groups.substr(3).c_str(), "\\253"), 0);
  EXPECT_EQ(Textnorm_AddRule(set, "n", std::string(65535, 'a').c_str(), ""), 5);
  EXPECT_EQ(Textnorm_AddRule(set, "n", std::string(65534, 'a').c_str(), ""), 0);
  std::string big(40000, 'x');
  EXPECT_EQ(Textnorm_AddRule(set, "p", "a", big.c_str()), 0);
  uint16_t pool = set->poolsize;
  EXPECT_EQ(Textnorm_AddRule(set, "p", "a", (big + "y").c_str()), 5);
  EXPECT_EQ(set->poolsize, pool);
  EXPECT_EQ(set->nrules, 3);
  Textnorm_FreeSet(set);
}

// A rule set read from outside data is checked before it is used.
TEST(Textnorm, CheckFindsDamage) {
  Set s({{"r", "[ab]c", "x"}});
  Textnorm_Set *set = s.set;
  set->rules[0].nodes[0].value = 7;
  EXPECT_STREQ(Textnorm_Check(set), "class index out of range");
  set->rules[0].nodes[0].value = 0;
  set->rules[0].nodes[1].succ[0] = 3;
  EXPECT_STREQ(Textnorm_Check(set), "successor index out of range");
  set->rules[0].nodes[1].succ[0] = 2;
  set->rules[0].start[0] = 2;
  EXPECT_STREQ(Textnorm_Check(set), "start index out of range");
  set->rules[0].start[0] = 0;
  set->rules[0].templ = set->poolsize;
  EXPECT_STREQ(Textnorm_Check(set), "pool offset out of range");
  set->rules[0].templ = 0;
  set->pool[set->poolsize - 1] = 'x';
  EXPECT_STREQ(Textnorm_Check(set), "pool is not terminated");
  set->pool[set->poolsize - 1] = '\0';
  EXPECT_EQ(Textnorm_Check(set), nullptr);
}

}  // namespace
