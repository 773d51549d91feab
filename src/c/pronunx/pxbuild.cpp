// Building a letter-to-sound model from its text form (pronun createg2p).
#include <string.h>

#include <map>

#include "pronunx.h"
#include "utf8.h"
#include "xmalloc.h"

namespace {

// Gives an xmalloc block of exactly v.size() elements, or null for an empty vector, as the model's
// arrays require. The copy is shallow: pointers inside T are carried over, so their blocks change
// owner and are not duplicated.
template <class T>
T *Copy(const std::vector<T> &v) {
  if (v.empty()) return nullptr;
  T *p = static_cast<T *>(XMALLOC(sizeof(T) * v.size()));
  memcpy(p, v.data(), sizeof(T) * v.size());
  return p;
}

// The one code point of a text, or -1 when it is not exactly one character.
int OneChar(const std::string &s) {
  // The size test comes before the narrowing to 16 bits. For "ab" the decoder stops at pos 1 of 2,
  // so the result is -1.
  if (s.empty() || s.size() > 6) return -1;
  uint16_t pos = 0;
  int c = Utf8_Decode(s.data(), &pos, static_cast<uint16_t>(s.size()));
  return c >= 0 && pos == s.size() ? c : -1;
}

// Working state of one build. Names are kept as offsets into pool, which stay right when the
// vector reallocates. G, P and K count graphemes, symbols and pseudo-phonemes, and are set only
// once their lists are complete.
struct Build {
  const Pronunx_Spec &spec;
  std::string *err;
  std::vector<uint8_t> pool;
  std::vector<int32_t> graphemes, names, pseudo;
  std::map<std::string, int> symbol;  // first of a name wins
  int G = 0, P = 0, K = 0;

  Build(const Pronunx_Spec &s, std::string *e) : spec(s), err(e) {}

  // Callers write "return b.Fail(...), nullptr", so the message is stored and the builder yields
  // null in one statement.
  bool Fail(const std::string &msg) {
    *err = msg;
    return false;
  }
  // Appends the text with a closing zero and returns the offset where it starts.
  int32_t Put(const std::string &s) {
    int32_t at = static_cast<int32_t>(pool.size());
    pool.insert(pool.end(), s.begin(), s.end());
    pool.push_back(0);
    return at;
  }
  // The first index wins when a code point was given twice. G bounds the search, so it must be set
  // before the first call.
  int Grapheme(int c) const {
    for (int g = 0; g < G; ++g)
      if (graphemes[g] == c) return g;
    return -1;
  }
};

}  // namespace

Pronunx_Model *Pronunx_Build(const Pronunx_Spec &spec, std::string *err) {
  Build b(spec, err);
  // The language lies at offset 0 of the pool, and the writing system follows right behind its
  // closing zero.
  b.Put(spec.language);
  b.Put(spec.writingSystem);
  for (const std::string &g : spec.graphemes) {
    int c = OneChar(g);
    if (c < 0) return b.Fail("Error decoding UTF-8 grapheme: \"" + g + "\""), nullptr;
    b.graphemes.push_back(c);
  }
  // G itself stands for the boundary in 8-bit contexts.
  if (b.graphemes.size() > 255) return b.Fail("Too many graphemes"), nullptr;
  b.G = static_cast<int>(b.graphemes.size());
  int dot = -1;
  for (size_t i = 0; i < spec.phonemes.size(); ++i) {
    b.names.push_back(b.Put(spec.phonemes[i]));
    if (dot < 0 && spec.phonemes[i] == ".") dot = static_cast<int>(i);
  }
  if (dot < 0) return b.Fail("No syllable boundary symbol provided"), nullptr;
  // Only the offsets trade places; the pool bytes stay. Phonemes A . b thus become 0 ".", 1 "A", 2
  // "b". This must precede the symbol map, whose indices are taken from names.
  std::swap(b.names[0], b.names[dot]);
  // P itself means no phoneme in rule outputs.
  if (spec.phonemes.size() + spec.pseudo.size() > 255) return b.Fail("Too many phonemes"), nullptr;
  const int plain = static_cast<int>(spec.phonemes.size());
  // Reads the pool anew on each call, since the pool grows between the uses.
  auto nameAt = [&](int s) { return std::string(reinterpret_cast<const char *>(b.pool.data()) + b.names[s]); };
  // Running backwards lets the lowest index overwrite the others, so the first of equal names
  // wins. The map holds only plain phonemes here, so an expansion cannot name a pseudo-phoneme.
  for (int s = plain - 1; s >= 0; --s) b.symbol[nameAt(s)] = s;
  for (const Pronunx_Spec::Pseudo &ps : spec.pseudo) {
    std::vector<uint8_t> expansion;
    for (const std::string &e : ps.expansion) {
      auto it = b.symbol.find(e);
      if (it == b.symbol.end() || it->second >= plain)
        return b.Fail("Phoneme: \"" + e + "\" in pseudo-phoneme specification \"" + ps.text + "\" does not exist."),
               nullptr;
      expansion.push_back(static_cast<uint8_t>(it->second));
    }
    b.names.push_back(b.Put(ps.name));
    b.pseudo.push_back(static_cast<int32_t>(b.pool.size()));
    b.pool.insert(b.pool.end(), expansion.begin(), expansion.end());
    // 255 can end the list because symbol indices stay at 254 or below. With k = 3 and s = 4, "ks"
    // is stored as 3, 4, 255.
    b.pool.push_back(255);
  }
  b.P = static_cast<int>(b.names.size());
  b.K = static_cast<int>(spec.pseudo.size());
  // Built again with the pseudo-phonemes, so that rules may output them. A plain phoneme still
  // wins over a pseudo-phoneme of the same name, having the lower index.
  for (int s = b.P - 1; s >= 0; --s) b.symbol[nameAt(s)] = s;

  if (static_cast<int>(spec.letters.size()) != b.G) return b.Fail("There should be rules for each grapheme"), nullptr;
  struct Rules {
    std::vector<uint8_t> left, length, output, pool;
    std::vector<int32_t> context;
  };
  std::vector<Rules> rules(b.G);
  for (const Pronunx_Spec::Letter &l : spec.letters) {
    int c = OneChar(l.grapheme);
    if (c < 0) return b.Fail("Error decoding UTF-8 grapheme: \"" + l.grapheme + "\""), nullptr;
    int g = b.Grapheme(c);
    if (g < 0) return b.Fail("No such grapheme: \"" + l.grapheme + "\""), nullptr;
    Rules &r = rules[g];
    // Rules are tried in stored order, so walking backwards gives the last rule of the text the
    // first try.
    for (auto it = l.rules.rbegin(); it != l.rules.rend(); ++it) {
      const std::string &ctx = it->context;
      int left = PRONUNX_NO_COMMA;
      std::vector<uint8_t> symbols;
      uint16_t pos = 0;
      // The decoder's position and length are 16-bit numbers; a longer context would be cut or
      // make pos wrap.
      if (ctx.size() > 65533) return b.Fail("A grapheme in: \"" + ctx + "\" does not exist"), nullptr;
      while (pos < ctx.size()) {
        int ch = Utf8_Decode(ctx.data(), &pos, static_cast<uint16_t>(ctx.size()));
        if (ch < 0) return b.Fail("Error decoding UTF-8: \"" + ctx + "\""), nullptr;
        if (ch == ',') {
          // Only the first comma counts. "#,c,k" gives the symbols G, c, k with left 1; a context
          // without a comma keeps 255 and never matches.
          if (left == PRONUNX_NO_COMMA) left = static_cast<int>(symbols.size());
        } else if (ch == '#') {
          symbols.push_back(static_cast<uint8_t>(b.G));
        } else {
          int s = b.Grapheme(ch);
          if (s < 0) return b.Fail("A grapheme in: \"" + ctx + "\" does not exist"), nullptr;
          symbols.push_back(static_cast<uint8_t>(s));
        }
        // Lengths are bytes, and a left length of 255 means no comma.
        if (symbols.size() > 254) return b.Fail("Rule context too long: \"" + ctx + "\""), nullptr;
      }
      int out;
      if (it->phoneme == "_") {
        out = b.P;
      } else {
        auto s = b.symbol.find(it->phoneme);
        if (s == b.symbol.end()) return b.Fail("The phoneme: \"" + it->phoneme + "\" does not exist"), nullptr;
        out = s->second;
      }
      r.left.push_back(static_cast<uint8_t>(left));
      r.length.push_back(static_cast<uint8_t>(symbols.size()));
      r.output.push_back(static_cast<uint8_t>(out));
      // The offset is taken before the symbols are appended, so it marks the first of them.
      r.context.push_back(static_cast<int32_t>(r.pool.size()));
      r.pool.insert(r.pool.end(), symbols.begin(), symbols.end());
    }
  }

  std::vector<Pronunx_Rewrite> rewrites;
  std::vector<std::vector<uint8_t>> elements;
  // The vector does not free the blocks its entries point to, so each failure return from here on
  // must call this first.
  auto freeRewrites = [&]() {
    for (Pronunx_Rewrite &w : rewrites) {
      if (w.sets) xfree(w.sets, __FILE__);
      if (w.items) xfree(w.items, __FILE__);
    }
  };
  for (const PhonRules *set : spec.rewrites) {
    // Translates the set's own symbol numbers to the model's. Every symbol of the set must exist
    // in the model, even one that only an inactive rule uses.
    std::vector<int> map(set->nsymbols);
    for (int s = 0; s < set->nsymbols; ++s) {
      std::string name = set->pool + set->symbols[s];
      auto it = b.symbol.find(name);
      if (it == b.symbol.end()) {
        freeRewrites();
        return b.Fail("Rewrite symbol \"" + name + "\" does not exist in phoneme set!"), nullptr;
      }
      map[s] = it->second;
    }
    // Model index of each of this set's elements, -1 until an active rule first uses it. Rules of
    // one set share the copied element, and unused elements never reach the model.
    std::vector<int> elementOf(set->nelements, -1);
    for (int i = 0; i < set->nrules; ++i) {
      const PhonRule &rule = set->rules[i];
      if (!(rule.flags & PR_ACTIVE)) continue;
      std::vector<uint16_t> sets, items;
      bool fits = rule.npattern < PRONUNX_SAME;
      for (int k = 0; k < rule.npattern && fits; ++k) {
        int e = rule.pattern[k];
        if (elementOf[e] < 0) {
          std::vector<uint8_t> members;
          for (int q = 0; q < set->elements[e].nmembers; ++q) {
            int mem = set->elements[e].members[q];
            // A back-reference to position 2 becomes 0x82, while a plain symbol 3 stays 3.
            int v = mem & PR_BACKREF ? PRONUNX_SAME | (mem & 0x7FFF) : map[mem];
            // Members are bytes whose high bit marks a back-reference.
            fits = fits && (mem & PR_BACKREF ? (mem & 0x7FFF) < PRONUNX_SAME : v < PRONUNX_SAME);
            members.push_back(static_cast<uint8_t>(v));
          }
          elementOf[e] = static_cast<int>(elements.size());
          elements.push_back(members);
        }
        sets.push_back(static_cast<uint16_t>(elementOf[e]));
      }
      // Tested before this rule's arrays are copied, so only the earlier rules have blocks to
      // free. Members narrowed to a byte above are discarded here when they did not fit.
      if (!fits || elements.size() > 65535 || rewrites.size() >= 65535) {
        freeRewrites();
        return b.Fail("Rewrite rule \"" + std::string(set->pool + rule.name) + "\" does not fit the model"), nullptr;
      }
      for (int k = 0; k < rule.nreplace; ++k) {
        int it = rule.replace[k];
        // Items have 16 bits, with the top one marking a copied position: position 1 becomes
        // 0x8001.
        items.push_back(static_cast<uint16_t>(it & PR_BACKREF ? PRONUNX_COPY | (it & 0x7FFF) : map[it]));
      }
      rewrites.push_back({rule.npattern, rule.nreplace, Copy(sets), Copy(items)});
    }
  }

  auto *m = static_cast<Pronunx_Model *>(XMALLOC(sizeof(Pronunx_Model)));
  // Zeroed capacity fields tell that the blocks hold exactly the stored count.
  memset(m, 0, sizeof *m);
  m->ngraphemes = static_cast<uint8_t>(b.G);
  // One bucket per first letter and second letter or boundary: 8 graphemes give 8 * 9 = 72. The
  // largest case, 255 * 256 = 65280, still fits 16 bits.
  m->nbuckets = static_cast<uint16_t>(b.G * (b.G + 1));
  m->nrewrites = static_cast<uint16_t>(rewrites.size());
  m->nelements = static_cast<uint16_t>(elements.size());
  m->npseudo = static_cast<uint8_t>(b.K);
  m->nsymbols = static_cast<uint8_t>(b.P);
  m->graphemes = Copy(b.graphemes);
  m->names = Copy(b.names);
  m->pseudo = Copy(b.pseudo);
  m->rules = static_cast<Pronunx_Rules *>(XMALLOC(sizeof(Pronunx_Rules) * b.G));
  for (int g = 0; g < b.G; ++g) {
    Rules &r = rules[g];
    // A grapheme without rules gets count 0 and null arrays.
    m->rules[g] = {static_cast<int32_t>(r.output.size()), static_cast<int32_t>(r.pool.size()), Copy(r.left),
                   Copy(r.length),  Copy(r.output), Copy(r.context), Copy(r.pool)};
  }
  m->buckets = static_cast<Pronunx_Bucket *>(XMALLOC(sizeof(Pronunx_Bucket) * m->nbuckets));
  // A new model has no exceptions: every bucket starts with count 0 and null arrays.
  memset(m->buckets, 0, sizeof(Pronunx_Bucket) * m->nbuckets);
  // The sets and items blocks now belong to the model, so freeRewrites must not run after this.
  m->rewrites = Copy(rewrites);
  if (!elements.empty()) {
    m->elements = static_cast<Pronunx_Element *>(XMALLOC(sizeof(Pronunx_Element) * elements.size()));
    for (size_t i = 0; i < elements.size(); ++i)
      m->elements[i] = {static_cast<uint16_t>(elements[i].size()), Copy(elements[i])};
  }
  m->poolSize = static_cast<int32_t>(b.pool.size());
  m->pool = Copy(b.pool);
  return m;
}
