// Rule-set phonology: rule modes, damaged rule sets, and the languages of rewritten graphs against the
// grammar model.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fstream>

#include "compile.h"
#include "descriptor.h"
#include "grgraph.h"
#include "harness.h"
#include "harness_words.h"
#include "phonbuild.h"

namespace {

// The shipped phone set, for the kept rule set.
TestDescriptor PhoneSet() {
  std::ifstream in(PHONE_SET);
  std::vector<TestPhone> phones;
  std::vector<std::pair<std::string, std::string>> mapped;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string name, cls, target;
    std::getline(f, name, '\t');
    std::getline(f, cls, '\t');
    std::getline(f, target, '\t');
    if (cls != "mapped")
      phones.push_back({name, 30, 200, NN_NO_UNIT, {}, {}});
    else
      mapped.emplace_back(name, target);
  }
  std::vector<TestMap> maps;
  for (auto &[name, target] : mapped)
    for (size_t i = 0; i < phones.size(); ++i)
      if (phones[i].name == target) maps.push_back({name, static_cast<uint16_t>(i), 30, 200});
  return TestDescriptor(phones, maps);
}

const TestDescriptor &Desc() {
  static const TestDescriptor d({{".", 10, 20, NN_NO_UNIT, {}, {}},  {".pau", 10, 90, NN_NO_UNIT, {}, {}}, {"a", 30, 200, NN_NO_UNIT, {}, {}}, {"b", 20, 100, NN_NO_UNIT, {}, {}}, {"c", 20, 100, NN_NO_UNIT, {}, {}},
                                 {"d", 20, 100, NN_NO_UNIT, {}, {}}, {"tc", 10, 60, NN_NO_UNIT, {}, {}},   {"th", 10, 60, NN_NO_UNIT, {}, {}}, {"th_(", 5, 40, NN_NO_UNIT, {}, {}}, {"x", 20, 90, NN_NO_UNIT, {}, {}},
                                 {"y", 20, 90, NN_NO_UNIT, {}, {}},  {"s", 30, 120, NN_NO_UNIT, {}, {}},   {"j", 20, 80, NN_NO_UNIT, {}, {}},  {"S", 30, 120, NN_NO_UNIT, {}, {}}},
                                {{"A1", 2, 40, 250}});
  return d;
}

struct Rules {
  PhonRules *p = nullptr;
  explicit Rules(const std::string &spec) {
    std::string err;
    p = Phonology_Build(spec.c_str(), &err);
    EXPECT_NE(p, nullptr) << err;
  }
  ~Rules() { Phonology_Free(p); }
};

// The phone strings of every path from the start to the end (word nodes on it passed through). Label
// nodes beside the path follow the node that lists them: a unit graph's phone labels by their names,
// and with `labels` word labels as "<label>".
std::set<std::string> Language(const gr::Graph &g, const NnDescript2 *d = Desc().get(), bool labels = false) {
  auto phoneName = [d](uint32_t p) {
    return std::string(p < d->nphones ? d->phonePool + d->phones[p].name : d->phonePool + d->maps[p - d->nphones].name);
  };
  auto beside = [&g](int32_t s) { return g.nodes[s].pred.empty() && g.nodes[s].succ.empty(); };
  std::set<std::string> out;
  std::vector<std::pair<int32_t, std::string>> stack;
  for (size_t i = 0; i < g.nodes.size(); ++i)
    if (std::count(g.nodes[i].pred.begin(), g.nodes[i].pred.end(), gr::kStart)) stack.emplace_back(i, "");
  while (!stack.empty() && out.size() < 10000) {
    auto [n, text] = stack.back();
    stack.pop_back();
    const gr::Node &node = g.nodes[n];
    auto append = [&text](const std::string &x) { text += (text.empty() ? "" : " ") + x; };
    if (node.flags & GR_PHONE) append(phoneName(node.label));
    for (int32_t s : node.succ)
      if (s != gr::kEnd && beside(s) && (g.nodes[s].flags & GR_PHONE)) append(phoneName(g.nodes[s].label));
    for (int32_t s : node.succ)
      if (labels && s != gr::kEnd && beside(s) && (g.nodes[s].flags & GR_NAMED)) append("<" + g.nodes[s].name + ">");
    if (text.size() > 400) continue;
    for (int32_t s : node.succ) {
      if (s == gr::kEnd)
        out.insert(text);
      else if (!beside(s))
        stack.emplace_back(s, text);
    }
  }
  return out;
}

// Every arc listed at both of its ends.
bool Consistent(const gr::Graph &g) {
  const int32_t n = static_cast<int32_t>(g.nodes.size());
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t s : g.nodes[i].succ) {
      if (s == gr::kEnd || (g.nodes[s].flags & GR_NAMED && g.nodes[s].pred.empty())) continue;
      if (s < 0 || s >= n || !std::count(g.nodes[s].pred.begin(), g.nodes[s].pred.end(), i)) return false;
    }
    for (int32_t p : g.nodes[i].pred) {
      if (p == gr::kStart) continue;
      if (p < 0 || p >= n || !std::count(g.nodes[p].succ.begin(), g.nodes[p].succ.end(), i)) return false;
    }
  }
  return true;
}

using Words = std::vector<std::pair<std::string, std::string>>;

// The phone graph of a grammar, as create makes it before the phonology.
gr::Graph PhoneGraph(const std::string &grammar, const Words &words, const NnDescript2 *d = Desc().get()) {
  gr::Graph gram, out;
  GrError err;
  EXPECT_TRUE(Gr_ParseGrammar(grammar.c_str(), false, &gram, &err)) << err.message;
  Gr_Optimize(&gram, 1, &err);
  std::vector<gr::Graph> prons;
  for (auto &[w, p] : words) {
    prons.emplace_back();
    EXPECT_TRUE(Gr_CompilePronunciation(p.c_str(), w.c_str(), d, &prons.back(), &err)) << err.message;
  }
  EXPECT_TRUE(Gr_ExpandWords(gram, prons, &out, &err)) << err.message;
  return out;
}

struct Job {
  std::string grammar;
  Words words;
  std::string spec;
  bool labels = false;
};

std::string Json(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c == '\n' ? ' ' : c;
  }
  return out + "\"";
}

// The model's strings for each job, in one run.
std::vector<std::set<std::string>> Model(const std::vector<Job> &jobs) {
  std::string input;
  for (const Job &j : jobs) {
    std::string words;
    for (auto &[w, p] : j.words) words += (words.empty() ? "" : ", ") + Json(w) + ": " + Json(p);
    input += "[" + Json(j.grammar) + ", {" + words + "}, " + Json(j.spec) + (j.labels ? ", true" : "") + "]\n";
  }
  th::RunResult r = th::Run("/usr/bin/python3", {GRAMMAR_MODEL, "--batch"}, ".", input);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::set<std::string>> out(1);
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line == "--")
      out.emplace_back();
    else
      out.back().insert(line);
  }
  out.pop_back();
  EXPECT_EQ(out.size(), jobs.size());
  out.resize(jobs.size());
  return out;
}

GrRuleSet *Prepare(const Rules &r, bool best = true, const std::vector<std::string> &rewrite = {},
                   const std::vector<std::string> &optional = {}, const std::vector<std::string> &ignored = {}) {
  GrError err;
  GrRuleSet *s = Gr_PrepareRuleSet(r.p, Desc().get(), best, rewrite, optional, ignored, &err);
  EXPECT_NE(s, nullptr) << err.code << " " << err.message;
  return s;
}

// The language after the rules; error, when given, takes the rule set's message instead of a failure.
std::set<std::string> Apply(const std::string &grammar, const Words &words, const std::string &spec,
                            size_t *nodes = nullptr, std::string *error = nullptr) {
  Rules r(spec);
  GrRuleSet *s = Prepare(r);
  gr::Graph g = PhoneGraph(grammar, words);
  GrError err;
  const bool applied = Gr_ApplyRuleSet(&g, s, &err);
  Gr_FreeRuleSet(s);
  if (error) *error = applied ? "" : std::to_string(err.code) + " " + err.message;
  if (!applied) {
    EXPECT_TRUE(error) << err.message;
    return {};
  }
  EXPECT_TRUE(Consistent(g)) << grammar;
  if (nodes) *nodes = g.nodes.size();
  return Language(g);
}

const char kFlap[] = "{flap {{a A1} {tc} {th} {a A1}} {$0 th_( $3} optional}";

// The compiled phone graph accepts what the grammar model accepts, with the rules off and on.
TEST(GrPhonology, LanguagesAreTheModels) {
  const struct {
    const char *grammar;
    Words words;
    const char *spec;
  } cases[] = {
      {"g=*sil%% (x [*sil%%] y) *sil%%;", {{"*sil", ". .pau ."}, {"x", "a tc th a"}, {"y", "b [c]"}}, kFlap},
      {"g=x | y x;", {{"x", "a tc th (a | A1)"}, {"y", "c (a | b)"}}, kFlap},
      {"g=x [y];", {{"x", "(a | b) [c] d"}, {"y", "a [b] | b a"}}, ""},
      // Deleting the boundaries first, then a flap across the words.
      {"g=x y;", {{"x", ". a tc ."}, {"y", ". th a ."}}, "{b {{.}} {} rewrite} {flap {{a} {tc} {th} {a}} {$0 th_( $3} optional}"},
      // Obligatory: the dictionary form is gone.
      {"g=x;", {{"x", "s j a | b s j"}}, "{p {{s} {j}} {S} rewrite}"},
      {"g=x | y;", {{"x", "a tc th a"}, {"y", "b tc th a"}}, "{flap {{a} {tc} {th} {a}} {$0 th_( $3} rewrite}"},
      // Alternatives that start the utterance all match "#".
      {"g=x | y;", {{"x", "a b"}, {"y", "c b"}}, "{start {{#} {c}} {$0 d} rewrite}"},
      {"g=x;", {{"x", "(a | c) b [c]"}}, "{end {{b c} {#}} {d $1} optional}"},
      // A suffix that another path shares stays for that path.
      {"g=x;", {{"x", "a x | b x"}}, "{ax {{a} {x}} {$0 y} rewrite}"},
      {"g=x y;", {{"x", "a"}, {"y", "x b | c"}}, "{ax {{a} {x}} {$0 y} rewrite}"},
      // Dropping the end of the match beside it: the shorter path leads where the match led.
      {"g=x;", {{"x", ". a b c ."}}, "{z {{b} {c}} {$0} optional}"},
      // Insertion and a replacement equal to the pattern.
      {"g=x;", {{"x", "a b | c b"}}, "{ins {{a} {b}} {$0 x $1} rewrite} {same {{c} {b}} {$0 $1} rewrite}"},
  };
  std::vector<Job> jobs;
  for (const auto &c : cases) {
    jobs.push_back({c.grammar, c.words, ""});
    jobs.push_back({c.grammar, c.words, c.spec});
  }
  const std::vector<std::set<std::string>> model = Model(jobs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto &c = cases[i];
    EXPECT_EQ(Language(PhoneGraph(c.grammar, c.words)), model[2 * i]) << c.grammar;
    EXPECT_EQ(Apply(c.grammar, c.words, c.spec), model[2 * i + 1]) << c.grammar << " " << c.spec;
  }
}

// Word sequences survive prefix sharing, the optimiser, deleted boundaries and unit expansion, also for
// words that sound alike.
TEST(GrPhonology, WordSequencesAreTheModels) {
  const struct {
    const char *grammar;
    Words words;
  } cases[] = {
      {"g=*sil%% (x y | y x) *sil%%;", {{"*sil", ". .pau ."}, {"x", ". a ."}, {"y", ". a ."}}},
      {"g=x | y | x%z;", {{"x", ". a b ."}, {"y", ". a b ."}}},
      {"g=(x | y) (x | y);", {{"x", ". a ."}, {"y", ". (a | b) ."}}},
      {"g=(x | y) c%%;", {{"x", ". a ."}, {"y", ". a b ."}, {"c", ". c ."}}},
      {"g=[x] y | y x;", {{"x", "a ."}, {"y", "a"}}},
      {"g=x | y;", {{"x", "a b"}, {"y", "a c"}}},
  };
  const char kBoundaries[] = "{b {{.}} {} rewrite}";
  const NnDescript2 *d = SearchDesc().get();
  Rules r(kBoundaries);
  GrError err;
  GrRuleSet *s = Gr_PrepareRuleSet(r.p, d, true, {}, {}, {}, &err);
  ASSERT_NE(s, nullptr) << err.message;
  std::vector<Job> jobs;
  for (const auto &c : cases) {
    jobs.push_back({c.grammar, c.words, "", true});
    jobs.push_back({c.grammar, c.words, kBoundaries, true});
  }
  const std::vector<std::set<std::string>> model = Model(jobs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto &c = cases[i];
    const gr::Graph g = PhoneGraph(c.grammar, c.words, d);
    EXPECT_EQ(Language(g, d, true), model[2 * i]) << c.grammar;
    gr::Graph opt = g;
    Gr_Optimize(&opt, 3, &err);
    EXPECT_EQ(Language(opt, d, true), model[2 * i]) << c.grammar << " optimised";
    gr::Graph rewritten = g;
    EXPECT_TRUE(Gr_ApplyRuleSet(&rewritten, s, &err)) << err.message;
    EXPECT_TRUE(Consistent(rewritten)) << c.grammar;
    EXPECT_EQ(Language(rewritten, d, true), model[2 * i + 1]) << c.grammar << " boundaries deleted";
    gr::Graph units = g;
    ASSERT_TRUE(Gr_ExpandUnits(&units, d, &err)) << err.message;
    EXPECT_EQ(Language(units, d, true), model[2 * i + 1]) << c.grammar << " units";
  }
  Gr_FreeRuleSet(s);
}

// Each rule of the kept set gives the model's variants, the boundaries gone.
TEST(GrPhonology, KeptRuleSetIsTheModels) {
  std::ifstream in(PHONOLOGY_SPEC);
  const std::string spec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const TestDescriptor set = PhoneSet();
  Rules r(spec);
  GrError err;
  GrRuleSet *s = Gr_PrepareRuleSet(r.p, set.get(), true, {}, {}, {}, &err);
  ASSERT_NE(s, nullptr) << err.message;
  const struct {
    const char *grammar;
    Words words;
  } cases[] = {
      {"g=x;", {{"x", ". b ^ tc th 3r ."}}},
      {"g=x;", {{"x", ". b ^ tc th & n ."}}},
      {"g=x y;", {{"x", ". m I s ."}, {"y", ". j u ."}}},
      {"g=x y;", {{"x", ". dc d I dc d ."}, {"y", ". j u ."}}},
      {"g=x;", {{"x", ". s tc th A pc ph ."}}},
      {"g=x;", {{"x", ". b A ks . | . l I tc th & l ."}}},
      {"g=x [y];", {{"x", ". h I tc th ."}, {"y", ". A dc d ."}}},
  };
  std::vector<Job> jobs;
  for (const auto &c : cases) jobs.push_back({c.grammar, c.words, spec});
  const std::vector<std::set<std::string>> model = Model(jobs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    gr::Graph g = PhoneGraph(cases[i].grammar, cases[i].words, set.get());
    GrError err;
    EXPECT_TRUE(Gr_ApplyRuleSet(&g, s, &err)) << err.message;
    EXPECT_TRUE(Consistent(g));
    EXPECT_EQ(Language(g, set.get()), model[i]) << cases[i].words[0].second;
  }
  Gr_FreeRuleSet(s);
}

TEST(GrPhonology, OptionalVariantOnce) {
  Rules r(kFlap);
  GrRuleSet *s = Prepare(r);
  gr::Graph g = PhoneGraph("g=x;", {{"x", "a tc th a"}});
  GrError err;
  EXPECT_TRUE(Gr_ApplyRuleSet(&g, s, &err));
  const size_t once = g.nodes.size();
  const std::set<std::string> language = Language(g);
  EXPECT_TRUE(Gr_ApplyRuleSet(&g, s, &err));
  Gr_FreeRuleSet(s);
  EXPECT_EQ(g.nodes.size(), once);
  EXPECT_EQ(Language(g), language);
  EXPECT_EQ(language, (std::set<std::string>{"a tc th a", "a th_( a"}));
}

TEST(GrPhonology, RulesMatchingTheirOwnOutputFail) {
  // A rule is applied at most ten times for each node (and its merges compare at most 10,000 pairs of
  // futures for each): a rule reaching that fails, named, and the rules after it are not applied.
  const std::string applied = "15 phonology rule \"grow\" keeps matching its own output: applied ten times for each phone";
  const Words small = {{"x", "a b"}, {"y", "a"}}, harness = {{"x", ". a b ."}, {"y", "(a | b) [c]"}};
  const struct {
    const char *spec;
    bool harness;
    std::string error;
  } cases[] = {
      {"{grow {{a}} {$0 $0} rewrite}", false, applied},
      {"{grow {{a}} {a a} optional}", false, ""},  // the variant, once made, is found
      {"{grow {{a} {b}} {$0 $0 $1} rewrite}", false, applied},
      // Found by the fuzzer: each variant made new entry nodes, and every refused merge of one with its
      // siblings rescanned the whole graph (seconds for a few hundred nodes).
      {"{grow {{a}} {$0 b a $0} optional}", true, applied},
      // Found by the fuzzer: applied to its own output, each time offering its new nodes to some 200
      // siblings, comparing their futures a hundred pairs deep (minutes in the fuzzing build).
      {"{grow {{.}} {$0 .} optional} {same {{.} {.} {.}} {. . .} rewrite}", true, applied},
      // Found by the fuzzer: applied to its own output, each new node renumbering every arc and moving
      // every later node (ten seconds in the fuzzing build), then an optional rule growing boundaries.
      {"{grow {{.}} {b .} rewrite} {s {{.} {.}} {. . . . .} optional}", true, applied},
      // Found by the fuzzer: such a rule, then an optional deletion whose every match looked for the twins
      // of its first phone's predecessors again (fifteen seconds in the fuzzing build).
      {"{grow {{.}} {. b} rewrite} {s {{b} {b} {b}} {} optional}", true, applied},
      // Found by the fuzzer: such a rule, then one whose merges compared 20,000 pairs of futures for each
      // node (twelve seconds in the fuzzing build).
      {"{grow {{a}} {$0 a . a} optional} {s {{a} {a}} {a a a} optional}", true, applied},
      {"{s {{a} {a}} {a a a a} optional}", true, "15 phonology rule \"s\" keeps matching its own output: applied ten times for each phone"},
  };
  for (const auto &c : cases) {
    size_t nodes = 0;
    std::string error;
    const std::set<std::string> out =
        Apply(c.harness ? "g=<x> (y | x) [y];" : "g=x | <y> x;", c.harness ? harness : small, c.spec, &nodes, &error);
    EXPECT_EQ(error, c.error) << c.spec;
    EXPECT_EQ(out.empty(), !c.error.empty()) << c.spec;
  }
}

// Whether a path of phone nodes from the start to the end spells the phones (blank-separated), followed
// as a set of nodes per position: linear where Language would list every path.
bool Accepts(const gr::Graph &g, const std::string &phones, const NnDescript2 *d = Desc().get()) {
  auto phoneOf = [d](const std::string &name) {
    for (uint32_t p = 0; p < d->nphones; ++p)
      if (name == d->phonePool + d->phones[p].name) return p;
    for (uint32_t m = 0; m < d->nmaps; ++m)
      if (name == d->phonePool + d->maps[m].name) return d->nphones + m;
    return UINT32_MAX;
  };
  std::set<int32_t> at = {gr::kStart};
  std::istringstream in(phones);
  for (std::string name; in >> name;) {
    const uint32_t p = phoneOf(name);
    std::set<int32_t> next;
    for (size_t i = 0; i < g.nodes.size(); ++i) {
      const gr::Node &n = g.nodes[i];
      if (!(n.flags & GR_PHONE) || n.label != p) continue;
      for (int32_t q : n.pred)
        if (at.count(q)) next.insert(static_cast<int32_t>(i));
    }
    at = std::move(next);
  }
  for (int32_t n : at)
    if (n != gr::kStart && std::count(g.nodes[n].succ.begin(), g.nodes[n].succ.end(), gr::kEnd)) return true;
  return false;
}

// The fuzzer's grammar-text harness up to its rules: the text's grammar (variable markup), its words
// given four pronunciations in turn (64 words at most), the phone graph rewritten by the harness's rules;
// before, when given, the phone graph's size before them; error as Apply's.
gr::Graph HarnessRewrite(const std::string &text, size_t *before = nullptr, std::string *error = nullptr) {
  gr::Graph g = HarnessPhones(text, true, Desc().get(), "A1");
  GrError err;
  if (before) *before = g.nodes.size();
  Rules r("{dot {{.}} {} rewrite} {ax {{a} {b}} {A1} optional} {ba {{b} {a}} {$0 $1 $1} rewrite}"
          " {bend {{b} {#}} {$1} optional}");
  GrRuleSet *s = Prepare(r);
  const bool applied = Gr_ApplyRuleSet(&g, s, &err);
  Gr_FreeRuleSet(s);
  if (error) *error = applied ? "" : std::to_string(err.code) + " " + err.message;
  EXPECT_TRUE(applied || error) << err.message;
  EXPECT_TRUE(Consistent(g));
  return g;
}

size_t Arcs(const gr::Graph &g) {
  size_t arcs = 0;
  for (const gr::Node &n : g.nodes) arcs += n.succ.size() + n.pred.size();
  return arcs;
}

TEST(GrPhonology, WordEndsAfterManyPredecessors) {
  // Found by the fuzzer (its harness's words and rules): a group of short words, each able to end the
  // utterance, so that the optional drop of a final "b" moved word labels onto copies of dozens of
  // predecessors, each with dozens of successors, and every application searched all of them for
  // variants and twins (seconds for a 59-byte text in the fuzzing build).
  const gr::Graph g = HarnessRewrite("=. 2 +|{w a|x@ wx|>$ x ,|> 3|>a @ w[|S|e y|j|o|a@ `|=|!}|z;");
  EXPECT_EQ(g.nodes.size(), 1387u);
  EXPECT_EQ(Arcs(g), 17039u);
  for (const char *path : {"a", "b", "A1", "a b", "b A1 b", "A1 a a a", "a b a a a", "b b b b b"})
    EXPECT_TRUE(Accepts(g, path)) << path;
  for (const char *path : {"a b a", ". a", "a b a a", "A1 a"}) EXPECT_FALSE(Accepts(g, path)) << path;
}

TEST(GrPhonology, CopiesLookedForAmongManyTwinsEnd) {
  // Found by the fuzzer: word ends after many alike phones, so that each label moved onto a copy looked
  // for an earlier copy among dozens of twins, their successors each time (ten seconds in the fuzzing
  // build). The rule fails past its bound on that search.
  size_t before = 0;
  std::string error;
  HarnessRewrite(
      "=a\t=| j|\x18!\"\x18 2\x18\"| j| =< <x\x18\"|.*j=| \t\x18~\"| j=| <x> | <\"|*j=| \t\x18\"| j| =<x> | "
      "\"<x> |A<x> x> | <x> w <x\x18\"|.*j=| \t\x18\"| j=| <x> | <x <}> q> | <x> q> | <x> w0 w2 ] |%z;",
      &before, &error);
  EXPECT_EQ(before, 115u);
  EXPECT_EQ(error, "15 phonology rule \"bend\" moves word ends onto too many copies of phones: 10000 phones and arcs "
                   "looked at for each phone");
}

TEST(GrPhonology, WordEndsAmongManyCopiesUnderTheBounds) {
  // Found by the fuzzer: the same family under the bounds (8,900 looked at per node), ten seconds in the
  // fuzzing build: each rewrite found the twin classes of the phones before it again and sorted the whole
  // lists of their shared predecessors.
  size_t before = 0;
  const gr::Graph g = HarnessRewrite(
      "=a\t=| j|\x18 |A<x> x> | <x> w <x\x18\"|.8j=| \t\x18\"| t=| <x> | <\"|*j=| \t\x18\"| j| =< x> | <x> w "
      "<x\x18\"|.*j=| \t\x18\"| j=| <x> | <x <}> q> | <x> q> | <x\x18\"|.*j=| *j=| \t\x18\"| jj=| *j=| \t\x18\"| j| "
      "=<x> | \"<x> |A<x>\tb%z;",
      &before);
  EXPECT_EQ(before, 113u);
  EXPECT_EQ(g.nodes.size(), 2855u);
  EXPECT_EQ(Arcs(g), 37998u);
}

TEST(GrPhonology, CopiedPhonesComeFromTheMatchedNodes) {
  // The copies were read after the later nodes' indices had moved for the fresh ones: the phone
  // k places on, or past the end (found by the fuzzer).
  const struct {
    const char *spec, *words, *language;
  } cases[] = {
      {"{swap {{a} {b}} {$1 $0} rewrite}", "a b", "b a"},
      {"{swap {{a} {b}} {$1 $0} rewrite}", "c a b c", "c b a c"},
      {"{grow {{a} {b}} {c $1 $0 $1} rewrite}", "a b d", "c b a b d"},
  };
  for (const auto &c : cases) {
    size_t nodes = 0;
    const std::set<std::string> out = Apply("g=w;", {{"w", c.words}}, c.spec, &nodes);
    std::string got;
    for (const std::string &x : out) got += (got.empty() ? "" : "|") + x;
    EXPECT_EQ(got, c.language) << c.spec << " on " << c.words;
  }
}

TEST(GrPhonology, Modes) {
  // Which rules run: the default flag with the best-known phonology, then the three lists in order.
  const std::string spec = "{o {{a}} {b} optional} {r {{c}} {d} rewrite} {n {{x}} {y}}";
  const struct {
    bool best;
    std::vector<std::string> rewrite, optional, ignored;
    const char *language;
  } cases[] = {
      {true, {}, {}, {}, "a d x|b d x"},
      {false, {}, {}, {}, "a c x"},
      {false, {"n"}, {"o"}, {}, "a c y|b c y"},
      {true, {"n", "q"}, {}, {"r", "n"}, "a c x|b c x"},  // named in both: off; unknown names ignored
      {false, {"o"}, {}, {}, "b c x"},
  };
  Rules r(spec);
  for (const auto &c : cases) {
    GrRuleSet *s = Prepare(r, c.best, c.rewrite, c.optional, c.ignored);
    gr::Graph g = PhoneGraph("g=w;", {{"w", "a c x"}});
    GrError err;
    EXPECT_TRUE(Gr_ApplyRuleSet(&g, s, &err)) << err.message;
    Gr_FreeRuleSet(s);
    std::string got;
    for (const std::string &x : Language(g)) got += (got.empty() ? "" : "|") + x;
    EXPECT_EQ(got, c.language) << c.best << c.rewrite.size() << c.optional.size() << c.ignored.size();
  }
}

TEST(GrPhonology, RuleSetsAreChecked) {
  GrError err;
  {
    Rules r("{q {{a q2}} {b}}");
    EXPECT_EQ(Gr_PrepareRuleSet(r.p, Desc().get(), true, {}, {}, {}, &err), nullptr);
    EXPECT_EQ(err.code, 5);
    EXPECT_EQ(err.message, "q2");
  }
  // Damage of every index the engine follows.
  const struct {
    void (*damage)(PhonRules *);
    const char *message;
  } cases[] = {
      {[](PhonRules *p) { p->rules[0].pattern[1] = 9; }, "phonology rule 0 element 1"},
      {[](PhonRules *p) { p->elements[1].members[0] = PR_BACKREF + 1; }, "phonology rule 0 element 1"},
      {[](PhonRules *p) { p->elements[0].members[0] = 77; }, "phonology rule 0 element 0"},
      {[](PhonRules *p) { p->rules[0].replace[0] = PR_BACKREF + 2; }, "phonology rule 0 replacement 0"},
      {[](PhonRules *p) { p->rules[0].replace[1] = 40; }, "phonology rule 0 replacement 1"},
      {[](PhonRules *p) { p->rules[0].name = 5000; }, "phonology rule 0"},
      {[](PhonRules *p) { p->rules[0].npattern = 0; }, "phonology rule 0"},
      {[](PhonRules *p) { p->symbols[1] = p->poolLength; }, "phonology symbol 1 outside the pool"},
      {[](PhonRules *p) { p->pool[p->poolLength - 1] = 'x'; }, "phonology rule 0"},
  };
  for (const auto &c : cases) {
    Rules r("{f {{a} {b c}} {$1 $0} rewrite}");
    c.damage(r.p);
    EXPECT_EQ(Gr_PrepareRuleSet(r.p, Desc().get(), true, {}, {}, {}, &err), nullptr) << c.message;
    EXPECT_EQ(err.code, 12);
    EXPECT_EQ(err.message, c.message);
  }
}

}  // namespace

namespace {

// A pronunciation model made here: phoneme names and the classes the rules name.
const TestDescriptor &BuiltInDesc() {
  static const TestDescriptor d(
      [] {
        std::vector<TestPhone> v;
        for (const char *n : {"a", "i:", "@", "&", "3r", "9r", "tc", "th", "dc", "d", "kc", "kh", "n", "m", "l", "s",
                              "S", "j", "d_(", "th_(", "n=", "l=", "e:", "e", "i", "x", ".pau", "tS"})
          v.push_back({n, 20, 90, NN_NO_UNIT, {}, {}});
        return v;
      }(),
      {{"a1", 0, 20, 90}, {"x1", 25, 20, 90}});
  return d;
}

GrPronunModel Model() {
  GrPronunModel m;
  m.names = {"a", "i:", "@", "&", "3r", "d\\_(", "x", "n", "th", "kh", "tc", "kc", "l", "s", "e:", "a1", "x\\1"};
  m.classes[1] = {7, 8, 9};      // n th kh
  m.classes[2] = {10, 11, 2};    // tc kc @
  m.classes[5] = {0};            // a
  m.classes[7] = {2, 16};        // @ x\\1
  m.classes[8] = {0, 1, 15};     // a i: a1 ("a1" names "a" and the mapped "a1")
  m.classes[9] = {0, 3};         // a &
  m.classes[10] = {12};          // l
  m.classes[0] = {6};            // never used
  return m;
}

std::string BuiltIn(const std::string &pron, uint32_t mask) {
  gr::Graph g = PhoneGraph("g=w;", {{"w", pron}}, BuiltInDesc().get());
  GrError err;
  Gr_ApplyBuiltInPhonology(&g, BuiltInDesc().get(), Model(), mask, &err);
  EXPECT_TRUE(Consistent(g)) << pron;
  std::string out;
  for (const std::string &x : Language(g, BuiltInDesc().get())) out += (out.empty() ? "" : "|") + x;
  return out;
}

TEST(GrBuiltInPhonology, Rules) {
  const struct {
    const char *pron;
    uint32_t mask;
    const char *language;
  } cases[] = {
      // Flap: a closure after a class-8-not-9 or class-7 phone, its release, a class-9 phone or "3r".
      {"i: dc d a", 0x4, "i: d_( a|i: dc d a"},
      {"@ tc th 3r", 0x8, "@ th_( 3r"},
      {"a dc d a", 0x4, "a dc d a"},  // "a" is in class 9
      // Syllabic consonant after a class 2, 3 or 5 phone; word-final too.
      {"@ & l", 0x100, "@ & l|@ l="},
      {"a & l x", 0x200, "a l= x"},
      // Closure deleted after a nasal.
      {"n tc th a", 0x20, "n th a"},
      {"m tc th a", 0x20, "m tc th a"},
      // Final release: the descriptor's spared phone (here "a") after a class-2 phone that follows a
      // class-1 phone.
      {"n tc a", 0x40, "n a|n tc a"},
      // Class names match without backslashes and a trailing "1": "x1" is the model's "x".
      {"x1 dc d a", 0x4, "x1 d_( a|x1 dc d a"},
      // Retroflex reduction before the end or a phone not in class 9.
      {"x 3r", 0x4000, "x &|x 3r"},
      {"x 3r a", 0x8000, "x 3r a"},
      // Repeated consonants.
      {"s s a", 0x80000, "s a"},
      {"a a", 0x80000, "a a"},  // class 8
      // The vowel rule.
      {"x e: x", 0x200000, "x e i x"},
      // Palatalisation: "S" before class 9, "S j" before the other class 7 and 8 phones.
      {"x s j a", 0x1000, "x S a|x s j a"},
      {"x s j i:", 0x2000, "x S j i:"},
      // Stop-cluster deletion: class-1, class-2 E, class-1 X, class 2.
      {"n tc th kc", 0x1, "n kc|n tc th kc"},
      // Nothing runs without its bits.
      {"i: dc d a", 0x100000, "i: dc d a"},
  };
  for (const auto &c : cases) EXPECT_EQ(BuiltIn(c.pron, c.mask), c.language) << c.pron << " " << c.mask;
  // A deleted word's label and the word before it both end on the phone before it.
  gr::Graph g = PhoneGraph("g=x y z;", {{"x", "a"}, {"y", "s"}, {"z", "s a"}}, BuiltInDesc().get());
  GrError err;
  Gr_ApplyBuiltInPhonology(&g, BuiltInDesc().get(), Model(), 0x80000, &err);
  EXPECT_EQ(Language(g, BuiltInDesc().get(), true), (std::set<std::string>{"a <x> <y> s a <z>"}));
}

TEST(GrBuiltInPhonology, BestKnownMasks) {
  const std::pair<uint8_t, uint32_t> masks[] = {{0, 0x0D5F55}, {4, 0x100000}, {5, 0x0C1051},
                                                {6, 0x040000}, {10, 0x040000}, {11, 0x040000}};
  for (auto [language, want] : masks) {
    uint32_t mask = 0;
    EXPECT_TRUE(Gr_BestKnownMask(language, &mask));
    EXPECT_EQ(mask, want) << int(language);
  }
  uint32_t mask = 7;
  EXPECT_FALSE(Gr_BestKnownMask(1, &mask));
  EXPECT_FALSE(Gr_BestKnownMask(12, &mask));
}

}  // namespace
