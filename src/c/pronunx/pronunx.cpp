// The letter-to-sound engine: graphemes, exceptions, letter and rewrite rules.
#include "pronunx.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <climits>

#include "utf8.h"
#include "xmalloc.h"

namespace {

// Positions of the shared decoder are 16-bit.
constexpr size_t kMaxWordBytes = 65533;

// The previous detail is freed before the new one is stored, so the runtime owns at most one
// message at a time. The text is copied with a closing zero byte, and Pronunx_ClearError releases
// it.
void SetError(Pronunx_Runtime *rt, int code, const std::string &detail) {
  rt->error = static_cast<uint16_t>(code);
  if (rt->detail) xfree(rt->detail, __FILE__);
  rt->detail = static_cast<char *>(XMALLOC(detail.size() + 1));
  memcpy(rt->detail, detail.data(), detail.size());
  rt->detail[detail.size()] = 0;
}

// names holds offsets into the pool, where the text ends with a zero byte. The returned pointer
// goes stale when PoolAppend moves the pool, so use it before adding exceptions.
const char *Name(const Pronunx_Model *m, int symbol) {
  return reinterpret_cast<const char *>(m->pool) + m->names[symbol];
}

// A chain walk visits at most this many records: each takes two bytes or more.
int32_t ChainBound(const Pronunx_Model *m) { return m->poolSize / 2 + 1; }

// Reads the record at offset: flag, count, symbols and the next offset (-1 for none).
struct Record {
  // Bit 7 of flag says that a next offset follows the symbols, bits 3 to 6 hold the part-of-speech
  // code and bits 0 to 2 the order.
  int flag = 0, count = 0;
  // Points into the model's pool, so it holds only until the pool grows.
  const uint8_t *symbols = nullptr;
  int32_t next = -1;
};
// Both the fixed head and the variable parts are measured against poolSize before they are read,
// so a negative or overlong offset gives false. After false, *r may be partly filled and must not
// be used.
bool ReadRecord(const Pronunx_Model *m, int32_t at, Record *r) {
  if (at < 0 || at + 2 > m->poolSize) return false;
  r->flag = m->pool[at];
  r->count = m->pool[at + 1];
  if (at + 2 + r->count > m->poolSize) return false;
  r->symbols = m->pool + at + 2;
  r->next = -1;
  if (r->flag & 0x80) {
    // The link sits directly after the symbols, low byte first. A record at 100 with 3 symbols
    // keeps them at 102 to 104 and its link at 105 to 108.
    int32_t p = at + 2 + r->count;
    if (p + 4 > m->poolSize) return false;
    uint32_t v = m->pool[p] | (m->pool[p + 1] << 8) | (m->pool[p + 2] << 16) | (uint32_t(m->pool[p + 3]) << 24);
    r->next = static_cast<int32_t>(v);
  }
  return true;
}

// Records are stored without the framing boundaries, which are put back here. A record with no
// symbols gives ". .".
std::string RecordText(const Pronunx_Model *m, const Record &r) {
  std::string t = ".";
  for (int i = 0; i < r.count; ++i) {
    t += ' ';
    t += Name(m, r.symbols[i]);
  }
  return t + " .";
}

/*
 * Room for need elements in a block holding count. Growth is geometric so
 * that many appends stay linear; a capacity is trusted only above the
 * count and with a block, so 0 (a record the container layer made, its
 * blocks exactly the count) means the count.
 */
template <class T>
void Reserve(T **array, int32_t *capacity, int64_t count, int64_t need) {
  const int64_t have = *array && *capacity > count ? *capacity : count;
  if (need <= have) return;
  // A full block of 20 asked for a 21st element grows to 40, and an empty one asked for its first
  // gets room for 8. A need above the doubled size wins over it.
  const int64_t grown = std::max<int64_t>(need, std::min<int64_t>(std::max<int64_t>(have * 2, 8), INT32_MAX));
  *array = static_cast<T *>(XREALLOC(*array, sizeof(T) * static_cast<size_t>(grown)));
  // Telling less room than there is stays safe.
  *capacity = static_cast<int32_t>(std::min<int64_t>(grown, INT32_MAX));
}

// Appends one entry to the bucket's three arrays, which share one capacity.
void BucketAppend(Pronunx_Bucket *k, uint8_t remaining, int32_t letters) {
  // The first two calls work on a copy of the capacity. If they updated the shared field, the next
  // call would believe its own array had already grown and the writes below would run past its
  // end.
  int32_t cap = k->capacity;
  Reserve(&k->remaining, &cap, k->count, k->count + 1);
  cap = k->capacity;
  Reserve(&k->letters, &cap, k->count, k->count + 1);
  Reserve(&k->heads, &k->capacity, k->count, k->count + 1);
  k->remaining[k->count] = remaining;
  k->letters[k->count] = letters;
  // -1 means no chain yet; Pronunx_AddException sets the head once the record is in the pool.
  k->heads[k->count] = -1;
  ++k->count;
}

// Returns the offset where the bytes begin, which is how the rest of the model refers to them.
// Growing may move the pool before the copy, so bytes must not point into it, and pointers taken
// from it earlier must be fetched again.
int32_t PoolAppend(Pronunx_Model *m, const uint8_t *bytes, size_t n) {
  int32_t at = m->poolSize;
  if (n == 0) return at;
  Reserve(&m->pool, &m->poolCapacity, m->poolSize, int64_t(m->poolSize) + int64_t(n));
  memcpy(m->pool + at, bytes, n);
  m->poolSize += static_cast<int32_t>(n);
  return at;
}

}  // namespace

// The result is framed by the value ngraphemes at both ends, so a word of n graphemes fills
// positions 1 to n of n + 2 and rule contexts can match a word boundary like a letter. Characters
// outside the model are dropped unless complain is set, while malformed UTF-8 fails either way.
// After a failure the buffer has no closing boundary and must not be passed on.
bool Pronunx_ToGraphemes(Pronunx_Runtime *rt, const char *word, size_t length, bool complain,
                         std::vector<uint8_t> *buffer) {
  const Pronunx_Model *m = rt->model;
  buffer->assign(1, m->ngraphemes);
  if (length > kMaxWordBytes) {
    // The detail quotes at most 64 bytes, starting at the first one past the limit.
    SetError(rt, PRONUNX_ERR_UTF8, std::string(word + kMaxWordBytes, std::min<size_t>(64, length - kMaxWordBytes)));
    return false;
  }
  uint16_t pos = 0;
  const uint16_t limit = static_cast<uint16_t>(length);
  while (pos < limit) {
    uint16_t start = pos;
    int c = Utf8_Decode(word, &pos, limit);
    if (c < 0) {
      SetError(rt, PRONUNX_ERR_UTF8, std::string(word + start, length - start));
      return false;
    }
    // The index in the model's grapheme list is the value stored, and the first equal code point
    // wins.
    int g = 0;
    while (g < m->ngraphemes && m->graphemes[g] != c) ++g;
    if (g < m->ngraphemes) {
      buffer->push_back(static_cast<uint8_t>(g));
    } else if (complain) {
      SetError(rt, PRONUNX_ERR_GRAPHEME, std::string(word + start, pos - start));
      return false;
    }
  }
  buffer->push_back(m->ngraphemes);
  return true;
}

int32_t Pronunx_FindEntry(const Pronunx_Model *m, const std::vector<uint8_t> &b) {
  // The two boundaries are not counted, so b must come from a successful Pronunx_ToGraphemes; a
  // shorter buffer would wrap this subtraction.
  size_t n = b.size() - 2;
  if (n == 0) return -1;
  const int G = m->ngraphemes;
  // The first two graphemes choose the bucket, and a one-letter word has the closing boundary G as
  // its second. With G = 26, a word starting 2, 0 lands in 27 * 2 + 0 = 54 and the single letter 2
  // in 27 * 2 + 26 = 80.
  const Pronunx_Bucket &k = m->buckets[(G + 1) * b[1] + b[2]];
  size_t rest = n > 2 ? n - 2 : 0;
  // The remaining length is stored in one byte, so a longer word cannot have an entry.
  if (rest > 255) return -1;
  for (int32_t i = 0; i < k.count; ++i) {
    if (k.remaining[i] != rest) continue;
    // The entry keeps just the letters after the first two, which the bucket already implies. For
    // words of one or two letters rest is 0 and the letters offset is not looked at.
    if (rest && memcmp(m->pool + k.letters[i], b.data() + 3, rest) != 0) continue;
    return k.heads[i];
  }
  return -1;
}

// Finds the next record with part-of-speech code pos and leaves *at on the record after it, so
// calling again with the same *at lists the matches in chain order. When none is left, or a record
// cannot be read, *at becomes -1 and the outputs keep their old values.
bool Pronunx_ChainText(const Pronunx_Model *m, int32_t *at, int pos, std::string *text, int *order) {
  Record r;
  // The step limit makes the walk end even if the links form a loop.
  for (int32_t steps = ChainBound(m); *at >= 0 && steps > 0; --steps) {
    if (!ReadRecord(m, *at, &r)) break;
    *at = r.next;
    if (((r.flag >> 3) & 15) == pos) {
      *text = RecordText(m, r);
      *order = r.flag & 7;
      return true;
    }
  }
  *at = -1;
  return false;
}

// Turns space-separated symbol names into symbol numbers. Empty text succeeds with an empty list,
// so the caller has to check the framing itself. On failure the list keeps the symbols read before
// the unknown one.
bool Pronunx_ParsePronunciation(Pronunx_Runtime *rt, const char *text, std::vector<uint8_t> *symbols) {
  const Pronunx_Model *m = rt->model;
  symbols->clear();
  const char *p = text;
  for (;;) {
    while (*p == ' ') ++p;
    if (!*p) return true;
    int found = -1;
    size_t len = 0;
    for (int s = 0; s < m->nsymbols && found < 0; ++s) {
      const char *name = Name(m, s);
      len = strlen(name);
      // The name must be followed by a space or the end of the text. Without that test a symbol
      // whose name begins another's would match the longer name too. Empty names are skipped
      // because they would match without consuming text.
      if (len && strncmp(p, name, len) == 0 && (p[len] == ' ' || p[len] == 0)) found = s;
    }
    if (found < 0) {
      SetError(rt, PRONUNX_ERR_PHONEME, p);
      return false;
    }
    symbols->push_back(static_cast<uint8_t>(found));
    p += len;
    if (*p == ' ') ++p;
  }
}

// Rules of one grapheme as a trie of right contexts, each node holding a
// trie of left contexts whose nodes keep the first rule with exactly that
// context: a position walks only the contexts its word has.
struct Pronunx_Index {
  struct Node {
    int32_t value;   // right trie: its left trie's root; left trie: first rule, INT32_MAX none
    uint32_t edges;  // first edge, or with kDense its row in `dense`
    uint32_t nedges;
  };
  static constexpr uint32_t kDense = 0x80000000u;
  struct Trie {
    std::vector<Node> nodes;
    std::vector<uint8_t> symbols;  // each node's, ascending
    std::vector<int32_t> targets;
    std::vector<int32_t> dense;    // rows of `width` children, -1 none, for wide nodes
    int width = 0;
    int32_t Child(int32_t at, uint8_t symbol) const {
      const Node &n = nodes[at];
      // The child table is read directly: with width 27, row 2 and symbol 5 the child is at 2 * 27
      // + 5 = 59. A symbol past the width has no column and so no child.
      if (n.edges & kDense) return symbol < width ? dense[(n.edges & ~kDense) * width + symbol] : -1;
      for (uint32_t e = n.edges, end = e + n.nedges; e < end; ++e) {
        // The symbols ascend, so the first one not below the wanted symbol settles the search.
        if (symbols[e] >= symbol) return symbols[e] == symbol ? targets[e] : -1;
      }
      return -1;
    }
  };
  std::vector<int32_t> roots;  // by grapheme, in `right`; -1 for no rules
  Trie right, left;
  // Rules whose context no key holds (past eight symbols a side, or not
  // holding the grapheme itself), tried one by one.
  std::vector<std::vector<int32_t>> others;
  // Element sets' plain members as bit sets, and whether a set holds back-references.
  std::vector<std::array<uint64_t, 4>> plain;
  std::vector<uint8_t> refs;
  // By rewrite: the window position of its plain set with the fewest members, -1 for none.
  std::vector<int32_t> rarest;
};

namespace {

// Slides the context so that its element number left lies on position p. With left 1 and length 3
// at p = 4, positions 3 to 5 are compared. Positions 0 and n + 1 are the word boundaries and may
// be matched; anything beyond them is a mismatch.
bool RuleMatches(const Pronunx_Rules &r, int32_t i, const std::vector<uint8_t> &b, int p) {
  const int n = static_cast<int>(b.size()) - 2;
  int l = r.left[i], c = r.length[i];
  if (l == PRONUNX_NO_COMMA) return false;
  const uint8_t *ctx = r.pool + r.context[i];
  for (int k = 0; k < c; ++k) {
    int at = p - l + k;
    if (at < 0 || at > n + 1 || b[at] != ctx[k]) return false;
  }
  return true;
}

// The first rule of the grapheme at p that matches, -1 for none.
int32_t FirstRule(const Pronunx_Model *m, const Pronunx_Index *index, const std::vector<uint8_t> &b, int p) {
  const Pronunx_Rules &r = m->rules[b[p]];
  if (!index) {
    for (int32_t i = 0; i < r.count; ++i)
      if (RuleMatches(r, i, b, p)) return i;
    return -1;
  }
  const int last = static_cast<int>(b.size()) - 1;
  int32_t best = INT32_MAX;
  // The outer loop goes rightwards from p + 1 and visits the node of each right context the word
  // has, starting with the empty one. For each, the inner loop goes leftwards from p - 1 through
  // the left contexts paired with it.
  for (int32_t rn = index->roots[b[p]], at = p + 1; rn >= 0;) {
    for (int32_t ln = index->right.nodes[rn].value, back = p - 1; ln >= 0;) {
      // The value is read before stepping on, so an empty left context counts as well. Nodes that
      // are just prefixes hold INT32_MAX and leave best alone.
      best = std::min(best, index->left.nodes[ln].value);
      if (back < 0) break;
      ln = index->left.Child(ln, b[back--]);
    }
    if (at > last) break;
    rn = index->right.Child(rn, b[at++]);
  }
  for (int32_t i : index->others[b[p]]) {
    // The list is in ascending rule order, so from here on no rule could beat the one already
    // found.
    if (i >= best) break;
    if (RuleMatches(r, i, b, p)) best = i;
  }
  return best == INT32_MAX ? -1 : best;
}

// Builds a trie from keys in ascending order: children appear in preorder,
// each parent's in ascending symbol order, so the edges come out sorted.
struct TrieBuilder {
  // Three parallel arrays with one element per node; a parent of -1 marks a root, and one builder
  // holds many roots.
  std::vector<int32_t> value, parent;
  std::vector<uint8_t> symbol;
  int32_t Add(int32_t v, int32_t up, uint8_t sym) {
    value.push_back(v);
    parent.push_back(up);
    symbol.push_back(sym);
    return static_cast<int32_t>(value.size()) - 1;
  }
  // Keys hold symbol + 1 per byte from the top, so numeric order is the
  // strings' order and a zero byte ends a key.
  struct Sweep {
    TrieBuilder *t;
    // The nodes from the root to the end of the last key, path[depth] being the deepest. Nine
    // places hold the root and the eight symbols a key can carry.
    int32_t path[9];
    uint64_t last = 0;
    int depth = 0;
    Sweep(TrieBuilder *builder, int32_t root) : t(builder) { path[0] = root; }
    // Keeps the part of the path shared with the previous key and adds nodes for the rest, then
    // returns the key's last node. After symbols 3, 5 the key 3, 7 reuses the node for 3 and adds
    // one node. A zero key returns the root. Keys that do not ascend would create duplicate
    // children.
    int32_t Walk(uint64_t key, int32_t fresh) {
      int common = 0;
      while (common < depth && common < 8 && ByteAt(key, common) && ByteAt(key, common) == ByteAt(last, common))
        ++common;
      depth = common;
      for (int k = common; k < 8 && ByteAt(key, k); ++k) {
        path[k + 1] = t->Add(fresh, path[k], static_cast<uint8_t>(ByteAt(key, k) - 1));
        depth = k + 1;
      }
      last = key;
      return path[depth];
    }
    static unsigned ByteAt(uint64_t key, int k) { return key >> (56 - 8 * k) & 0xFF; }
  };
  // Nodes with many children get a direct row: a scan would cost more.
  void Flatten(Pronunx_Index::Trie *t, int width) const {
    const size_t n = value.size();
    std::vector<uint32_t> count(n + 1, 0), first(n + 1, 0);
    std::vector<uint8_t> wide(n, 0);
    for (size_t i = 0; i < n; ++i)
      if (parent[i] >= 0) {
        ++count[parent[i]];
        // Despite its name, a set mark rules out a dense row, because one of the children has a
        // symbol that would not fit in it.
        if (symbol[i] >= width) wide[parent[i]] = 1;
      }
    t->width = width;
    t->nodes.resize(n);
    uint32_t edges = 0, rows = 0;
    for (size_t i = 0; i < n; ++i) {
      if (count[i] >= 8 && !wide[i]) {
        t->nodes[i] = {value[i], rows++ | Pronunx_Index::kDense, count[i]};
      } else {
        t->nodes[i] = {value[i], edges, count[i]};
        first[i] = edges;
        edges += count[i];
      }
    }
    t->symbols.resize(edges);
    t->targets.resize(edges);
    t->dense.assign(static_cast<size_t>(rows) * width, -1);
    for (size_t i = 0; i < n; ++i) {
      int32_t up = parent[i];
      if (up < 0) continue;
      const Pronunx_Index::Node &node = t->nodes[up];
      if (node.edges & Pronunx_Index::kDense) {
        t->dense[(node.edges & ~Pronunx_Index::kDense) * width + symbol[i]] = static_cast<int32_t>(i);
      } else {
        // first[up] serves as the write position within the parent's range. Nodes are visited in
        // creation order, which for one parent is ascending symbol order, and the early stop in
        // Child depends on that.
        uint32_t e = first[up]++;
        t->symbols[e] = symbol[i];
        t->targets[e] = static_cast<int32_t>(i);
      }
    }
  }
};

void ElementBits(const Pronunx_Model *m, std::vector<std::array<uint64_t, 4>> *plain, std::vector<uint8_t> *refs) {
  plain->assign(m->nelements, {0, 0, 0, 0});
  refs->assign(m->nelements, 0);
  for (int i = 0; i < m->nelements; ++i) {
    const Pronunx_Element &e = m->elements[i];
    for (int q = 0; q < e.count; ++q) {
      int mem = e.members[q];
      if (mem & PRONUNX_SAME) {
        (*refs)[i] = 1;
      } else {
        (*plain)[i][mem >> 6] |= uint64_t(1) << (mem & 63);
      }
    }
  }
}

// Picks, for each rewrite, the window position most likely to rule it out quickly. The result
// stays -1 when no position qualifies, and Pronunx_ApplyRules then tests every window in full.
std::vector<int32_t> RarestSets(const Pronunx_Model *m, const std::vector<std::array<uint64_t, 4>> &plain,
                                const std::vector<uint8_t> &refs) {
  std::vector<int32_t> rarest(m->nrewrites, -1);
  for (int i = 0; i < m->nrewrites; ++i) {
    int fewest = INT_MAX;
    for (int k = 0; k < m->rewrites[i].left; ++k) {
      int set = m->rewrites[i].sets[k];
      // A set with back-references can accept symbols outside its plain members, so missing plain
      // members would not prove a mismatch.
      if (refs[set]) continue;
      int members = 0;
      for (uint64_t w : plain[set]) members += __builtin_popcountll(w);
      if (members < fewest) fewest = members, rarest[i] = k;
    }
  }
  return rarest;
}

}  // namespace

// The index is built from the letter rules, element sets and rewrites, none of which
// Pronunx_AddException changes, so it stays valid as exceptions are added. A change to those
// tables requires a new one. The caller owns the result and gives it to Pronunx_FreeIndex.
Pronunx_Index *Pronunx_NewIndex(const Pronunx_Model *m) {
  auto *x = new Pronunx_Index;
  x->roots.assign(m->ngraphemes, -1);
  x->others.resize(m->ngraphemes);
  struct Entry {
    uint64_t right, left;
    int32_t rule;
    bool operator<(const Entry &o) const {
      // Sorting by right context first groups the rules that share a left trie; within a group the
      // left contexts ascend as Sweep needs, and equal contexts are ordered by rule number.
      return right != o.right ? right < o.right : left != o.left ? left < o.left : rule < o.rule;
    }
  };
  std::vector<Entry> entries;
  TrieBuilder right, left;
  for (int g = 0; g < m->ngraphemes; ++g) {
    const Pronunx_Rules &r = m->rules[g];
    entries.clear();
    for (int32_t i = 0; i < r.count; ++i) {
      int l = r.left[i], c = r.length[i];
      if (l == PRONUNX_NO_COMMA) continue;
      const uint8_t *ctx = r.pool + r.context[i];
      // Contexts a key cannot hold are tried one by one.
      bool keyed = l < c && c - l - 1 <= 8 && l <= 8;
      // Symbols are stored plus one, and 255 + 1 would not fit in a key byte.
      for (int k = 0; k < c && keyed; ++k) keyed = ctx[k] != 255;
      if (!keyed) {
        x->others[g].push_back(i);
        continue;
      }
      // A context whose own grapheme differs never matches here.
      if (ctx[l] != g) continue;
      Entry e{0, 0, i};
      // The symbol next to the grapheme goes into the top byte, so the trie is entered in the
      // order in which FirstRule walks away from the position. For context 2, 0, 19 with left = 1,
      // the right key is 20 << 56 and the left key 3 << 56.
      for (int k = l + 1; k < c; ++k) e.right |= uint64_t(ctx[k] + 1) << (56 - 8 * (k - l - 1));
      // The left context is packed backwards, nearest symbol first, to match the leftward walk.
      for (int k = l - 1; k >= 0; --k) e.left |= uint64_t(ctx[k] + 1) << (56 - 8 * (l - 1 - k));
      entries.push_back(e);
    }
    // The root stays -1, and FirstRule goes straight to the rules tried one by one.
    if (entries.empty()) continue;
    std::sort(entries.begin(), entries.end());
    x->roots[g] = right.Add(-1, -1, 0);
    TrieBuilder::Sweep rs(&right, x->roots[g]);
    for (size_t at = 0; at < entries.size();) {
      int32_t rn = rs.Walk(entries[at].right, -1);
      int32_t root = left.Add(INT32_MAX, -1, 0);
      // Equal right keys are handled together in this pass, so a right node gets its left trie
      // once. Nodes that are merely prefixes keep -1, which makes the inner loop of FirstRule skip
      // them.
      right.value[rn] = root;
      TrieBuilder::Sweep ls(&left, root);
      size_t end = at;
      for (; end < entries.size() && entries[end].right == entries[at].right; ++end) {
        int32_t ln = ls.Walk(entries[end].left, INT32_MAX);
        // Sorted by rule within a context: the first seen is the first rule.
        if (left.value[ln] == INT32_MAX) left.value[ln] = entries[end].rule;
      }
      at = end;
    }
  }
  // Context symbols are grapheme indices or the boundary G.
  right.Flatten(&x->right, m->ngraphemes + 1);
  left.Flatten(&x->left, m->ngraphemes + 1);
  ElementBits(m, &x->plain, &x->refs);
  x->rarest = RarestSets(m, x->plain, x->refs);
  return x;
}

void Pronunx_FreeIndex(Pronunx_Index *index) { delete index; }

// Works in two stages: each grapheme gives the output of its first matching rule, then the
// rewrites run in order over the whole output, each one seeing what earlier ones made. A null
// index gives the same text, but the rules are then scanned one by one and the sets are rebuilt on
// each call. b must be framed as Pronunx_ToGraphemes leaves it.
std::string Pronunx_ApplyRules(const Pronunx_Model *m, const std::vector<uint8_t> &b, const Pronunx_Index *index) {
  const int n = static_cast<int>(b.size()) - 2;
  // Symbols below plain stand for themselves and those from plain to P - 1 are pseudo-phonemes
  // with an expansion. With P = 50 and 5 pseudo-phonemes, outputs 0 to 44 are copied, 45 to 49
  // expanded, and 50 adds nothing.
  const int P = m->nsymbols, plain = P - m->npseudo;
  std::vector<uint8_t> out(1, 0);
  for (int p = 1; p <= n; ++p) {
    const Pronunx_Rules &r = m->rules[b[p]];
    int32_t i = FirstRule(m, index, b, p);
    if (i >= 0) {
      int o = r.output[i];
      if (o < plain) {
        out.push_back(static_cast<uint8_t>(o));
      } else if (o < P) {
        // Expansions end with 255 and Pronunx_Check admits just plain symbols in them, so one pass
        // is enough.
        for (const uint8_t *e = m->pool + m->pseudo[o - plain]; *e != 255; ++e) out.push_back(*e);
      }
    }
  }
  // A word whose graphemes produced nothing keeps the single opening boundary instead of getting
  // two.
  if (out.size() > 1) out.push_back(0);
  // Plain members as bit sets: every rule tests every position.
  std::vector<std::array<uint64_t, 4>> ownPlain;
  std::vector<uint8_t> ownRefs;
  std::vector<int32_t> ownRarest;
  if (!index) {
    ElementBits(m, &ownPlain, &ownRefs);
    ownRarest = RarestSets(m, ownPlain, ownRefs);
  }
  const std::vector<std::array<uint64_t, 4>> &plainSets = index ? index->plain : ownPlain;
  const std::vector<uint8_t> &refs = index ? index->refs : ownRefs;
  const std::vector<int32_t> &rarest = index ? index->rarest : ownRarest;
  std::vector<uint8_t> next;
  // The symbols the output holds: a rewrite whose rarest plain set meets
  // none of them cannot match anywhere, and most rewrites are skipped so.
  std::array<uint64_t, 4> present{};
  // Must run again after a rewrite changes the output; otherwise a later rewrite could be skipped
  // although its symbols have just appeared.
  auto takeStock = [&] {
    present = {0, 0, 0, 0};
    for (uint8_t sym : out) present[sym >> 6] |= uint64_t(1) << (sym & 63);
  };
  takeStock();
  for (int i = 0; i < m->nrewrites; ++i) {
    const Pronunx_Rewrite &w = m->rewrites[i];
    const int L = w.left, R = w.right;
    const int kr = rarest[i];
    const std::array<uint64_t, 4> *rare = kr >= 0 ? &plainSets[w.sets[kr]] : nullptr;
    if (rare && !(((*rare)[0] & present[0]) | ((*rare)[1] & present[1]) | ((*rare)[2] & present[2]) |
                  ((*rare)[3] & present[3])))
      continue;
    bool rewrote = false;
    // The size is read anew in each round because a rewrite may lengthen or shorten the output.
    // Later windows therefore see symbols written by earlier matches of the same rewrite.
    for (size_t j = 0; j + L <= out.size(); ++j) {
      if (rare) {
        // kr is below L, so this position lies inside the window and inside the output.
        const uint8_t sym = out[j + kr];
        if (!((*rare)[sym >> 6] >> (sym & 63) & 1)) continue;
      }
      bool match = true;
      for (int k = 0; k < L && match; ++k) {
        const int set = w.sets[k];
        const uint8_t sym = out[j + k];
        match = (plainSets[set][sym >> 6] >> (sym & 63)) & 1;
        if (match || !refs[set]) continue;
        const Pronunx_Element &e = m->elements[set];
        for (int q = 0; q < e.count && !match; ++q) {
          int mem = e.members[q];
          if (mem & PRONUNX_SAME) {
            // The low seven bits are an offset from the start of the window. Offset 0 in the third
            // set accepts a symbol equal to the first one of the window.
            size_t ref = j + (mem & 0x7F);
            match = ref < out.size() && sym == out[ref];
          }
        }
      }
      if (!match) continue;
      // A rule that grows its own output would never end.
      if (out.size() + R - L > PRONUNX_MAX_OUTPUT) break;
      // The replacement is collected before the output is touched, because copy items read symbols
      // from the old window.
      next.clear();
      for (int k = 0; k < R; ++k) {
        int it = w.items[k];
        next.push_back(it & PRONUNX_COPY ? out[j + (it & 0x7FFF)] : static_cast<uint8_t>(it));
      }
      if (R != L) {
        out.erase(out.begin() + j, out.begin() + j + L);
        out.insert(out.begin() + j, R, 0);
      }
      std::copy(next.begin(), next.end(), out.begin() + j);
      rewrote = true;
    }
    if (rewrote) takeStock();
  }
  // Rewrites may remove or replace the opening boundary, and the text has to start with one.
  if (out.empty() || out[0] != 0) out.insert(out.begin(), 0);
  std::string text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) text += ' ';
    text += Name(m, out[i]);
  }
  return text;
}

// The three-letter prefixes come first because one letter would not tell adjective from adverb or
// preposition from pronoun. Null and unknown names give 0, the code for an unspecified part of
// speech. The numbers are stored in the exception records and index the table in Pronunx_PosName,
// so they must not be renumbered.
int Pronunx_PosCode(const char *pos) {
  if (!pos) return 0;
  if (strncmp(pos, "adj", 3) == 0) return 2;
  if (strncmp(pos, "adv", 3) == 0) return 4;
  if (strncmp(pos, "pre", 3) == 0) return 5;
  if (strncmp(pos, "pro", 3) == 0) return 6;
  switch (pos[0]) {
    case 'v': return 1;
    case 'n': return 3;
    case 'i': return 7;
    case 'd': return 8;
    case 'c': return 9;
    default: return 0;
  }
}

const char *Pronunx_PosName(int code) {
  static const char *const names[] = {"",       "verb",    "adjective",    "noun",        "adverb",
                                      "preposition", "pronoun", "interjection", "determinent", "conjunction"};
  return code >= 0 && code <= 9 ? names[code] : nullptr;
}

// Fills slots by the order number of the exceptions, 0 to 7, and returns how many slots there are,
// or -1 with the error set. Gaps between orders remain empty strings. The first pass takes
// exceptions for the part of speech asked for, and the second falls back to those stored without
// one.
int Pronunx_Lookup(Pronunx_Runtime *rt, const char *word, size_t length, const char *pos, bool complain,
                   std::vector<std::string> *slots) {
  std::vector<uint8_t> b;
  slots->clear();
  if (!Pronunx_ToGraphemes(rt, word, length, complain, &b)) return -1;
  const Pronunx_Model *m = rt->model;
  int code = Pronunx_PosCode(pos);
  int32_t head = Pronunx_FindEntry(m, b);
  for (int pass = 0; pass < 2 && slots->empty(); ++pass) {
    // The first pass already searched for code 0.
    if (pass == 1 && code == 0) break;
    int want = pass == 0 ? code : 0;
    int32_t at = head;
    std::string text;
    int order;
    while (Pronunx_ChainText(m, &at, want, &text, &order)) {
      if (static_cast<size_t>(order) >= slots->size()) slots->resize(order + 1);
      (*slots)[order] = text;
    }
  }
  if (slots->empty()) slots->resize(1);
  // Slot 0 is filled by the rules when no exception has order 0, even if higher orders were found.
  // The index is built on first need and kept in the runtime, so a lookup can modify rt.
  if ((*slots)[0].empty()) {
    if (!rt->index) rt->index = Pronunx_NewIndex(m);
    (*slots)[0] = Pronunx_ApplyRules(m, b, rt->index);
  }
  return static_cast<int>(slots->size());
}

// Adds an exception if a pronunciation is given, and in either case can report the stored text for
// the word and part of speech. With a null pronunciation it is a pure query that returns 0 even
// when nothing is found, leaving text empty.
int Pronunx_AddException(Pronunx_Runtime *rt, const char *word, size_t length, const char *pos, int order,
                         const char *pronunciation, std::string *text) {
  std::vector<uint8_t> b;
  if (!Pronunx_ToGraphemes(rt, word, length, false, &b)) return -1;
  Pronunx_Model *m = rt->model;
  const int code = Pronunx_PosCode(pos);
  // Packs both values as ReadRecord's users unpack them: a noun, code 3, with order 1 gives 25.
  // Codes reach 9, so the largest value is 79 and bit 7 stays free for the link mark.
  const int flag = code * 8 + (order & 7);
  std::vector<uint8_t> symbols;
  if (pronunciation) {
    // A lone "." frames nothing; ".pau" begins with a dot but is no boundary.
    size_t n = strlen(pronunciation);
    if (n < 2 || pronunciation[0] != '.' || pronunciation[n - 1] != '.') {
      SetError(rt, PRONUNX_ERR_FRAME, pronunciation);
      return -1;
    }
    if (!Pronunx_ParsePronunciation(rt, pronunciation, &symbols)) return -1;
    // The character test above cannot tell a boundary from a symbol whose name starts or ends with
    // a dot, so the parsed symbols are checked as well. This also guarantees the two symbols
    // subtracted below.
    if (symbols.size() < 2 || symbols.front() != 0 || symbols.back() != 0) {
      SetError(rt, PRONUNX_ERR_FRAME, pronunciation);
      return -1;
    }
  }
  const size_t n = b.size() - 2;
  int32_t head = Pronunx_FindEntry(m, b);
  if (pronunciation) {
    Record r;
    int32_t at = head;
    for (int32_t steps = ChainBound(m); at >= 0 && steps > 0 && ReadRecord(m, at, &r); --steps, at = r.next) {
      // The link bit is masked off, since it says nothing about which exception this is.
      if ((r.flag & 0x7F) == flag) {
        SetError(rt, PRONUNX_ERR_DUPLICATE, std::string(word, length));
        return -1;
      }
    }
    // An empty word has no bucket; counts are bytes in the records.
    if (n == 0 || n - (n > 2 ? 2 : n) > 255 || symbols.size() - 2 > 255) {
      SetError(rt, PRONUNX_ERR_TOO_LONG, std::string(word, length));
      return -1;
    }
    const int G = m->ngraphemes;
    Pronunx_Bucket &k = m->buckets[(G + 1) * b[1] + b[2]];
    int32_t entry = -1;
    if (head >= 0) {
      // Pronunx_FindEntry returns the chain's head and not the entry's number, so the entry is
      // found again by that head.
      for (int32_t i = 0; i < k.count && entry < 0; ++i)
        if (k.heads[i] == head) entry = i;
    }
    if (entry < 0) {
      size_t rest = n > 2 ? n - 2 : 0;
      int32_t letters = rest ? PoolAppend(m, b.data() + 3, rest) : -1;
      entry = k.count;
      BucketAppend(&k, static_cast<uint8_t>(rest), letters);
    }
    int32_t old = k.heads[entry];
    std::vector<uint8_t> rec;
    // The new record goes in front of the chain and links to the old head; existing records are
    // never rewritten. The link bytes follow the symbols low byte first, as ReadRecord expects.
    rec.push_back(static_cast<uint8_t>(flag | (old >= 0 ? 0x80 : 0)));
    rec.push_back(static_cast<uint8_t>(symbols.size() - 2));
    rec.insert(rec.end(), symbols.begin() + 1, symbols.end() - 1);
    if (old >= 0) {
      for (int s = 0; s < 32; s += 8) rec.push_back(static_cast<uint8_t>(uint32_t(old) >> s));
    }
    k.heads[entry] = PoolAppend(m, rec.data(), rec.size());
    head = k.heads[entry];
  }
  if (text) {
    text->clear();
    int o;
    int32_t at = head;
    // Takes the first record with this code whatever its order, which after an addition is the one
    // just added.
    Pronunx_ChainText(m, &at, code, text, &o);
  }
  return 0;
}

// Packs the distinct codes of the word's exceptions into four bits each, the first found highest,
// with their count in the top four bits. A chain with verb, 1, then noun, 3, gives 0x20000013. A
// word without exceptions gives 0.
int32_t Pronunx_PartsOfSpeech(Pronunx_Runtime *rt, const char *word, size_t length, bool complain) {
  std::vector<uint8_t> b;
  if (!Pronunx_ToGraphemes(rt, word, length, complain, &b)) return -1;
  const Pronunx_Model *m = rt->model;
  int32_t at = Pronunx_FindEntry(m, b);
  uint32_t codes = 0;
  int count = 0;
  bool seen[16] = {};
  Record r;
  // Seven codes fill the 28 bits below the count, and a count of at most 7 keeps the sign bit
  // clear, so -1 remains distinct as the failure value.
  for (int32_t steps = ChainBound(m); at >= 0 && steps > 0 && count < 7 && ReadRecord(m, at, &r);
       --steps, at = r.next) {
    int c = (r.flag >> 3) & 15;
    if (seen[c]) continue;
    seen[c] = true;
    codes = (codes << 4) | c;
    ++count;
  }
  return static_cast<int32_t>(codes | (uint32_t(count) << 28));
}

// The meaning of the detail depends on the code: for UTF-8 and phoneme errors it is the text from
// the failing place on, for the others the grapheme, word or pronunciation concerned.
std::string Pronunx_ErrorText(const Pronunx_Runtime *rt) {
  std::string x = rt->detail ? rt->detail : "";
  switch (rt->error) {
    case PRONUNX_ERR_UTF8: return "Error decoding UTF-8 at: \"" + x + "\"";
    case PRONUNX_ERR_GRAPHEME: return "Grapheme \"" + x + "\" does not exist in the pronunciation model";
    case PRONUNX_ERR_PHONEME: return "Phoneme at start of \"" + x + "\" does not exist in the pronunciation model";
    case PRONUNX_ERR_DUPLICATE:
      return "exception for: \"" + x + "\"  is already inthe table for that p-o-s and order";
    case PRONUNX_ERR_FRAME:
      return "pronunciation has to be framed by syllable boundaries, not: \"" + x + "\"";
    case PRONUNX_ERR_TOO_LONG: return "exception does not fit the table: \"" + x + "\"";
    default: return "unknown error: " + std::to_string(rt->error);
  }
}

// The model is left alone and has to be freed separately. The runtime can be used again, since the
// next lookup that needs the rules builds a new index.
void Pronunx_ReleaseRuntime(Pronunx_Runtime *rt) {
  Pronunx_ClearError(rt);
  Pronunx_FreeIndex(rt->index);
  rt->index = nullptr;
}

void Pronunx_ClearError(Pronunx_Runtime *rt) {
  rt->error = 0;
  if (rt->detail) xfree(rt->detail, __FILE__);
  rt->detail = nullptr;
}

// Returns null for a consistent model, otherwise the first broken rule. The order matters: sizes
// and counts are tested before the loops that rely on them, and symbol names are known to end
// inside the pool before one is compared.
const char *Pronunx_Check(const Pronunx_Model *m) {
  const int G = m->ngraphemes, P = m->nsymbols, K = m->npseudo;
  if (G == 0) return "no graphemes";
  if (P == 0) return "no symbols";
  if (K >= P) return "more pseudo-phonemes than symbols";
  if (m->nbuckets != G * (G + 1)) return "bucket count is not G*(G+1)";
  if (m->poolSize < 0) return "negative pool size";
  auto terminated = [&](int32_t at) {
    if (at < 0 || at >= m->poolSize) return false;
    return memchr(m->pool + at, 0, m->poolSize - at) != nullptr;
  };
  for (int s = 0; s < P; ++s)
    if (!terminated(m->names[s])) return "symbol name outside the pool";
  if (strcmp(Name(m, 0), ".") != 0) return "symbol 0 is not \".\"";
  for (int k = 0; k < K; ++k) {
    int32_t at = m->pseudo[k];
    if (at < 0 || at >= m->poolSize) return "pseudo-phoneme expansion outside the pool";
    for (;; ++at) {
      if (at >= m->poolSize) return "pseudo-phoneme expansion not ended";
      if (m->pool[at] == 255) break;
      if (m->pool[at] >= P - K) return "pseudo-phoneme expansion holds no plain symbol";
    }
  }
  for (int g = 0; g < G; ++g) {
    const Pronunx_Rules &r = m->rules[g];
    if (r.count < 0 || r.poolSize < 0) return "negative rule count";
    for (int32_t i = 0; i < r.count; ++i) {
      // An output equal to P is allowed and means that the grapheme is silent.
      if (r.output[i] > P) return "rule output out of range";
      // The sum is made in 64 bits so that a large offset cannot overflow and pass.
      if (r.context[i] < 0 || int64_t(r.context[i]) + r.length[i] > r.poolSize) return "rule context outside its pool";
      for (int k = 0; k < r.length[i]; ++k)
        if (r.pool[r.context[i] + k] > G) return "rule context holds no grapheme";
    }
  }
  // Counted over all chains together, because records take at least two bytes and separate ones
  // cannot outnumber the bound. This also keeps the check short when many entries lead into the
  // same long chain.
  int64_t records = 0;
  for (int i = 0; i < m->nbuckets; ++i) {
    const Pronunx_Bucket &k = m->buckets[i];
    if (k.count < 0) return "negative entry count";
    for (int32_t e = 0; e < k.count; ++e) {
      int rest = k.remaining[e];
      if (rest) {
        if (k.letters[e] < 0 || int64_t(k.letters[e]) + rest > m->poolSize) return "exception letters outside the pool";
        for (int q = 0; q < rest; ++q)
          if (m->pool[k.letters[e] + q] >= G) return "exception letters hold no grapheme";
      }
      Record r;
      int32_t at = k.heads[e];
      for (int32_t steps = ChainBound(m); at >= 0; at = r.next) {
        if (--steps < 0 || ++records > ChainBound(m)) return "exception chain does not end";
        if (!ReadRecord(m, at, &r)) return "exception record outside the pool";
        for (int q = 0; q < r.count; ++q)
          if (r.symbols[q] >= P) return "exception record holds no symbol";
      }
    }
  }
  for (int i = 0; i < m->nelements; ++i) {
    const Pronunx_Element &e = m->elements[i];
    for (int q = 0; q < e.count; ++q)
      if (!(e.members[q] & PRONUNX_SAME) && e.members[q] >= P) return "element member out of range";
  }
  for (int i = 0; i < m->nrewrites; ++i) {
    const Pronunx_Rewrite &w = m->rewrites[i];
    for (int k = 0; k < w.left; ++k)
      if (w.sets[k] >= m->nelements) return "rewrite rule names no element set";
    for (int k = 0; k < w.right; ++k) {
      int it = w.items[k];
      // A copy item must name a position inside the matched window; other items are symbol
      // numbers.
      if (it & PRONUNX_COPY ? (it & 0x7FFF) >= w.left : it >= P) return "rewrite item out of range";
    }
  }
  return nullptr;
}

// Accepts a null or partly built model: a missing table skips its loop, and drop passes over null
// pointers. The inner arrays go before the tables that hold their pointers. An index made from the
// model is owned elsewhere and is not freed here.
void Pronunx_Free(Pronunx_Model *m) {
  if (!m) return;
  auto drop = [](void *p) {
    if (p) xfree(p, __FILE__);
  };
  for (int g = 0; m->rules && g < m->ngraphemes; ++g) {
    Pronunx_Rules &r = m->rules[g];
    drop(r.left), drop(r.length), drop(r.output), drop(r.context), drop(r.pool);
  }
  for (int i = 0; m->buckets && i < m->nbuckets; ++i) {
    Pronunx_Bucket &k = m->buckets[i];
    drop(k.remaining), drop(k.letters), drop(k.heads);
  }
  for (int i = 0; m->rewrites && i < m->nrewrites; ++i) drop(m->rewrites[i].sets), drop(m->rewrites[i].items);
  for (int i = 0; m->elements && i < m->nelements; ++i) drop(m->elements[i].members);
  drop(m->graphemes), drop(m->names), drop(m->pseudo), drop(m->rules), drop(m->buckets), drop(m->rewrites);
  drop(m->elements), drop(m->pool);
  xfree(m, __FILE__);
}
