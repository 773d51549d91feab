// The rule-set builder: each specification's record (rules, elements, symbols, pool) or its message.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

#include "phonbuild.h"

namespace {

// "name:flags:pattern:replace" per rule, then the elements, then the pool with "|" for NUL.
std::string Dump(const PhonRules *p) {
  // Entries below PR_BACKREF are printed as plain index numbers. From PR_BACKREF up they are
  // back-references, so PR_BACKREF + 1 prints as "$1".
  auto entry = [](uint16_t e) { return e >= PR_BACKREF ? "$" + std::to_string(e - PR_BACKREF) : std::to_string(e); };
  std::string s;
  for (uint16_t i = 0; i < p->nrules; ++i) {
    const PhonRule &r = p->rules[i];
    s += std::string(p->pool + r.name) + ":" + std::to_string(r.flags) + ":";
    // Pattern entries are indexes into the elements and skip the back-reference form. A "$0"
    // written in a pattern sits inside an element instead, as in "{1,$0}".
    for (uint16_t k = 0; k < r.npattern; ++k) s += (k ? "," : "") + std::to_string(r.pattern[k]);
    s += ":";
    for (uint16_t k = 0; k < r.nreplace; ++k) s += (k ? "," : "") + entry(r.replace[k]);
    s += " ";
  }
  s += "els";
  for (uint16_t i = 0; i < p->nelements; ++i) {
    s += " {";
    for (uint16_t k = 0; k < p->elements[i].nmembers; ++k) s += (k ? "," : "") + entry(p->elements[i].members[k]);
    s += "}";
  }
  s += " syms";
  for (uint16_t i = 0; i < p->nsymbols; ++i) s += " " + std::string(p->pool + p->symbols[i]);
  s += " pool ";
  // The pool is a run of NUL-terminated strings, so it is walked by poolLength; printing it as one
  // C string would stop after the first.
  for (uint32_t i = 0; i < p->poolLength; ++i) s += p->pool[i] ? p->pool[i] : '|';
  return s;
}

std::string Build(const char *spec) {
  std::string err;
  PhonRules *p = Phonology_Build(spec, &err);
  if (!p) return "ERR " + err;
  std::string s = Dump(p);
  Phonology_Free(p);
  return s;
}

// In the first case element 0 holds symbols 0 and 1 (t, d) and the replacement is symbol 2 (dx).
// The flags field reads 1 for "rewrite", 3 for "optional" and 0 when no flag word is given.
TEST(PhonBuild, RuleSets) {
  const std::pair<const char *, const char *> cases[] = {
      {"{stop {{t d}} {dx} rewrite}", "stop:1:0:2 els {0,1} syms t d dx pool t|d|dx|stop|"},
      {"{swap {{a} {b}} {$1 $0} rewrite}", "swap:1:0,1:$1,$0 els {0} {1} syms a b pool a|b|swap|"},
      {"{ins {{n} {s}} {$0 t $1} optional}", "ins:3:0,1:$0,2,$1 els {0} {1} syms n s t pool n|s|t|ins|"},
      // Equal elements and equal strings are stored once; a rule name may be a symbol's.
      {"{a {{x} {x}} {y}} {b {{x}} {a} optional}", "a:0:0,0:1 b:3:0:2 els {0} syms x y a pool x|y|a|b|"},
      {"{r {{x} {y $0}} {$}}", "r:0:0,1:$0 els {0} {1,$0} syms x y pool x|y|r|"},
      {"", "els syms pool "},
  };
  for (auto [spec, dump] : cases) EXPECT_EQ(Build(spec), dump) << spec;
}

// A back-reference must name an earlier pattern element: "{y $0}" as element 1 builds above, while
// "$1" in that same place is refused. In a replacement, "$1" after a one-element pattern is
// refused too, and so is a number too large for 32 bits. One bad rule fails the whole set, even
// after a good one.
TEST(PhonBuild, Messages) {
  const std::pair<const char *, const char *> cases[] = {
      {"{a {{x}} {y} bogus}", "Only known flags are active and optional. Unknown flag \"bogus\""},
      {"{a {{x}} {y} active}", "Only known flags are active and optional. Unknown flag \"active\""},
      {"{a {{x}}}", "Expecting name, from and to patterns, and optional flags, not: \"a {{x}}\""},
      {"{a {{x}} {y} rewrite extra}", "Expecting name, from and to patterns, and optional flags, not: \"a {{x}} {y} rewrite extra\""},
      {"{ok {{x}} {y}} {r {{x} {$1}} {y}}", "Unknown token in rewrite rule \"r {{x} {$1}} {y}\""},
      {"{r {{x}} {$1}}", "Unknown token in rewrite rule \"r {{x}} {$1}\""},
      {"{r {{x}} {$99999999999}}", "Unknown token in rewrite rule \"r {{x}} {$99999999999}\""},
      {"{r {{x} {y}} {z}", "Expecting a list of rules, not: \"{r {{x} {y}} {z}\""},
  };
  for (auto [spec, msg] : cases) EXPECT_EQ(Build(spec), std::string("ERR ") + msg) << spec;
}

}  // namespace
