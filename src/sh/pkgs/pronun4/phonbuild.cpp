// The rule-set builder: specification lists into pronun4/phonrules records.
#include "phonbuild.h"

#include <string.h>
#include <tcl.h>

#include <map>
#include <vector>

#include "grgraph.h"
#include "xmalloc.h"

namespace {

/// A Tcl list split into its elements; false when the text is no list.
struct Split {
  int n = 0;
  const char **v = nullptr;
  bool ok;
  // Without an interpreter Tcl leaves no message, so callers test ok and word their own. On
  // failure v stays null and the destructor has nothing to free. The element strings live in the
  // same block as v, so they last only as long as this object.
  explicit Split(const char *text) { ok = Tcl_SplitList(nullptr, text, &n, &v) == TCL_OK; }
  ~Split() {
    if (v) Tcl_Free(reinterpret_cast<char *>(v));
  }
};

/// The rule set as it grows: the pool shares every string, equal elements are one.
struct Builder {
  std::string pool;
  std::map<std::string, uint32_t> strings;
  std::vector<uint32_t> symbols;
  std::map<std::string, uint16_t> symbolIndex;
  std::vector<std::vector<uint16_t>> elements;
  std::map<std::vector<uint16_t>, uint16_t> elementIndex;
  struct Rule {
    // Kept at 32 bits while building, so that an offset past 0xFFFF is still visible to the size
    // check before it is narrowed.
    uint32_t name;
    uint16_t flags;
    std::vector<uint16_t> pattern, replace;
  };
  std::vector<Rule> rules;

  // The offset is the pool size before appending, and each string ends in a NUL: "a" then "bc" get
  // offsets 0 and 2, and a second "a" gets 0 again.
  uint32_t Intern(const std::string &s) {
    auto it = strings.find(s);
    if (it != strings.end()) return it->second;
    uint32_t off = static_cast<uint32_t>(pool.size());
    pool.append(s).push_back('\0');
    strings.emplace(s, off);
    return off;
  }
  // A member or item: a back-reference, or a symbol (added on first use); false when out of range.
  bool Entry(const char *text, size_t below, uint16_t *out, std::string *err) {
    if (text[0] == '$') {
      unsigned long n = 0;
      // Stopping once n reaches 0x8000 keeps a long run of digits from overflowing.
      for (const char *p = text + 1; *p >= '0' && *p <= '9' && n < 0x8000; ++p) n = n * 10 + (*p - '0');
      // The message stays empty here, so the caller supplies its general one.
      if (n >= below) return false;
      *out = static_cast<uint16_t>(PR_BACKREF + n);
      return true;
    }
    auto it = symbolIndex.find(text);
    if (it == symbolIndex.end()) {
      // Symbol numbers must stay below PR_BACKREF, because values from there on stand for
      // back-references.
      if (symbols.size() >= PR_BACKREF) {
        *err = "Too many symbols in phonology";
        return false;
      }
      it = symbolIndex.emplace(text, static_cast<uint16_t>(symbols.size())).first;
      symbols.push_back(Intern(text));
    }
    *out = it->second;
    return true;
  }
};

}  // namespace

// The message string must be empty on entry, since a text already in it is kept by the
// unknown-token path. All checks run on the Builder before the first XMALLOC, so an error return
// has no records to free.
PhonRules *Phonology_Build(const char *spec, std::string *err) {
  Split list(spec);
  if (!list.ok) {
    *err = "Expecting a list of rules, not: \"" + std::string(spec) + "\"";
    return nullptr;
  }
  Builder b;
  for (int r = 0; r < list.n; ++r) {
    const std::string text = list.v[r];
    auto unknown = [&] {
      if (err->empty()) *err = "Unknown token in rewrite rule \"" + text + "\"";
      return nullptr;
    };
    Split rule(list.v[r]);
    if (!rule.ok || rule.n < 3 || rule.n > 4) {
      *err = "Expecting name, from and to patterns, and optional flags, not: \"" + text + "\"";
      return nullptr;
    }
    Builder::Rule out;
    if (rule.n == 4) {
      if (strcmp(rule.v[3], "rewrite") == 0) {
        out.flags = PR_ACTIVE;
      } else if (strcmp(rule.v[3], "optional") == 0) {
        out.flags = PR_ACTIVE | PR_OPTIONAL;
      } else {
        *err = "Only known flags are active and optional. Unknown flag \"" + std::string(rule.v[3]) + "\"";
        return nullptr;
      }
    } else {
      out.flags = 0;
    }
    Split pattern(rule.v[1]), replace(rule.v[2]);
    // A replacement's length is stored in 16 bits, and pattern positions must fit beside
    // PR_BACKREF.
    if (!pattern.ok || !replace.ok || pattern.n >= PR_BACKREF || replace.n > 0xFFFF) return unknown();
    for (int i = 0; i < pattern.n; ++i) {
      Split members(pattern.v[i]);
      if (!members.ok || members.n > 0xFFFF) return unknown();
      std::vector<uint16_t> element;
      for (int k = 0; k < members.n; ++k) {
        uint16_t e;
        // The limit is the current position, so a member can only refer back: at position 2, "$0"
        // and "$1" pass and "$2" is refused.
        if (!b.Entry(members.v[k], static_cast<size_t>(i), &e, err)) return unknown();
        element.push_back(e);
      }
      // Lookup compares members in order, so {a b} and {b a} are two elements, while a repeated {a
      // b} shares one index across rules.
      auto it = b.elementIndex.find(element);
      if (it == b.elementIndex.end()) {
        if (b.elements.size() >= 0xFFFF) return unknown();
        it = b.elementIndex.emplace(element, static_cast<uint16_t>(b.elements.size())).first;
        b.elements.push_back(element);
      }
      out.pattern.push_back(it->second);
    }
    for (int k = 0; k < replace.n; ++k) {
      uint16_t e;
      // A replacement may refer to the whole pattern: with three elements, "$0" to "$2" pass.
      if (!b.Entry(replace.v[k], static_cast<size_t>(pattern.n), &e, err)) return unknown();
      out.replace.push_back(e);
    }
    out.name = b.Intern(rule.v[0]);
    // Rule names are 16-bit offsets into the pool.
    if (out.name > 0xFFFF || b.rules.size() >= 0xFFFF) {
      *err = "Phonology too large at rule \"" + text + "\"";
      return nullptr;
    }
    b.rules.push_back(std::move(out));
  }
  auto *p = static_cast<PhonRules *>(XMALLOC(sizeof(PhonRules)));
  // Zeroing leaves the rules and elements pointers null for an empty set, which Phonology_Free
  // relies on.
  memset(p, 0, sizeof *p);
  p->nrules = static_cast<uint16_t>(b.rules.size());
  p->nsymbols = static_cast<uint16_t>(b.symbols.size());
  p->nelements = static_cast<uint16_t>(b.elements.size());
  if (!b.rules.empty()) p->rules = static_cast<PhonRule *>(XMALLOC(b.rules.size() * sizeof(PhonRule)));
  for (size_t i = 0; i < b.rules.size(); ++i) {
    const Builder::Rule &s = b.rules[i];
    // The casts lose nothing, as the checks above bounded the name offset and both lengths.
    p->rules[i] = {static_cast<uint16_t>(s.name), s.flags, static_cast<uint16_t>(s.pattern.size()),
                   static_cast<uint16_t>(s.replace.size()), gr::XCopy(s.pattern), gr::XCopy(s.replace)};
  }
  if (!b.elements.empty()) p->elements = static_cast<PhonElement *>(XMALLOC(b.elements.size() * sizeof(PhonElement)));
  for (size_t i = 0; i < b.elements.size(); ++i)
    p->elements[i] = {static_cast<uint16_t>(b.elements[i].size()), gr::XCopy(b.elements[i])};
  p->symbols = gr::XCopy(b.symbols);
  p->poolLength = static_cast<uint32_t>(b.pool.size());
  p->pool = gr::XCopy(std::vector<char>(b.pool.begin(), b.pool.end()));
  return p;
}

// Inner arrays go before the tables that point to them, and null arrays are skipped.
void Phonology_Free(PhonRules *p) {
  if (!p) return;
  for (uint16_t i = 0; i < p->nrules; ++i) {
    if (p->rules[i].pattern) XFREE(p->rules[i].pattern);
    if (p->rules[i].replace) XFREE(p->rules[i].replace);
  }
  for (uint16_t i = 0; i < p->nelements; ++i)
    if (p->elements[i].members) XFREE(p->elements[i].members);
  for (void *q : {static_cast<void *>(p->rules), static_cast<void *>(p->elements), static_cast<void *>(p->symbols),
                  static_cast<void *>(p->pool)})
    if (q) XFREE(q);
  XFREE(p);
}
