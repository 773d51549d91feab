// Rule compilation, checking, matching and the normalisation loop.
#include "textnorm.h"

#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "utf8.h"
#include "xmalloc.h"

namespace {

/// One position of a pattern being compiled.
struct Pos {
  // While compiling this holds at most the negated bit; Textnorm_AddRule adds the class bit from
  // isClass.
  uint8_t flags = 0;
  uint8_t group = TEXTNORM_NOGROUP;
  // A character or one of the TEXTNORM_START, TEXTNORM_END and TEXTNORM_ANY markers. Unused while
  // isClass is set: the node then gets a class index instead.
  int32_t value = 0;
  std::vector<int32_t> members;  ///< classes of two or more members
  bool isClass = false;
  // Kept in ascending order because the matcher tries successors in the order stored. Lower
  // positions come first, so a loop back is tried before going on, and an earlier alternative
  // before a later one.
  std::set<int> succ;
};

/// First and last positions of a piece of pattern, and whether it may be empty.
struct Frag {
  std::set<int> first, last;
  bool nullable = true;
};

/// Recursive-descent reader of one pattern into positions and their links.
struct Compiler {
  // Textnorm_AddRule fills this struct with a braced list, so the order of the fields matters.
  const char *p;
  uint16_t len;
  uint16_t at = 0;
  std::vector<Pos> pos;
  int groups = 0;
  int error = 0;

  bool Fail(int code) {
    // The first error wins: callers only pass the false upwards, and a later code must not hide
    // the cause.
    if (!error) error = code;
    return false;
  }

  // The next character, -1 at the end; bad UTF-8 fails.
  bool Next(int *c) {
    // Decodes through a copy of the offset, so a failure leaves the reader where it was. Callers
    // test at < len first.
    uint16_t q = at;
    int v = Utf8_Decode(p, &q, len);
    if (v < 0) return Fail(1);
    at = q;
    *c = v;
    return true;
  }
  int Peek() const {
    uint16_t q = at;
    // A negative result before the end means malformed UTF-8, which Sequence turns into error 1.
    return at < len ? Utf8_Decode(p, &q, len) : -1;
  }

  // The character a backslash makes literal; one at the very end stands for itself.
  bool Escaped(int *c) {
    if (at >= len) {
      *c = '\\';
      return true;
    }
    if (!Next(c)) return false;
    *c = *c == 'n' ? '\n' : *c == 'r' ? '\r' : *c == 't' ? '\t' : *c;
    return true;
  }

  static void Link(std::vector<Pos> &v, const std::set<int> &from, const std::set<int> &to) {
    for (int f : from) v[f].succ.insert(to.begin(), to.end());
  }

  // The quantifier after an item, applied to its fragment.
  void Quantify(Frag &f) {
    // One quantifier is taken per item. In "a+*" the star is left for Sequence, which reads it as
    // a plain character.
    int q = Peek();
    if (q != '*' && q != '+' && q != '?') return;
    ++at;
    // Repetition is a link from the item's ends back to its beginnings: in "(a|b)+" positions 0
    // and 1 each get 0 and 1 as successors.
    if (q == '*' || q == '+') Link(pos, f.last, f.first);
    if (q == '*' || q == '?') f.nullable = true;
  }

  static void Append(std::vector<Pos> &v, Frag &seq, const Frag &item) {
    // The link must be made while seq.last still describes the text before the item. For "ab?c", b
    // leaves last as {0, 1}, so c is linked from both a and b, and then last becomes {2}.
    Link(v, seq.last, item.first);
    // Uses the old nullable: the item can begin the sequence only if everything before it may be
    // empty.
    if (seq.nullable) seq.first.insert(item.first.begin(), item.first.end());
    if (item.nullable) {
      seq.last.insert(item.last.begin(), item.last.end());
    } else {
      seq.last = item.last;
    }
    seq.nullable = seq.nullable && item.nullable;
  }

  int NewPos(int group) {
    // Returns an index rather than a reference, since adding a position may move the vector's
    // storage.
    pos.emplace_back();
    pos.back().group = static_cast<uint8_t>(group);
    return static_cast<int>(pos.size()) - 1;
  }

  bool Class(int group, Frag *out) {
    // The position is numbered before the members are read; the opening bracket has already been
    // passed.
    int n = NewPos(group);
    std::vector<int32_t> members;
    // canStart: the last member may open a range (it did not end one).
    bool negated = false, pendingRange = false, closed = false, canStart = false;
    while (at < len) {
      int c;
      if (!Next(&c)) return false;
      if (c == ']') {
        closed = true;
        break;
      }
      if (c == '\\') {
        // An escaped character skips the tests for special ones below and goes on as a range end
        // or a member.
        if (!Escaped(&c)) return false;
      } else if (c == '^') {
        negated = true;
        continue;
      } else if (c == '(' || c == ')' || c == '[') {
        return Fail(3);
      } else if (c == '-' && Peek() != ']') {
        // A dash needs a single member before it, so "[-a]" and "[a-c-e]" fail here. Right before
        // the closing bracket it is an ordinary member, as in "[a-]".
        if (pendingRange || !canStart) return Fail(2);
        pendingRange = true;
        continue;
      }
      if (pendingRange) {
        // The lower end is already a member, so "a-c" adds just b and c. A pending range implies
        // at least one member, which keeps back() valid.
        int32_t lo = members.back();
        if (c < lo) return Fail(2);
        // Counts before expanding, so a huge range is refused without first being built; the
        // member count has to fit 16 bits.
        if (members.size() + static_cast<size_t>(c - lo) > 65535) return Fail(5);
        for (int32_t v = lo + 1; v <= c; ++v) members.push_back(v);
        pendingRange = canStart = false;
        continue;
      }
      members.push_back(c);
      canStart = true;
      if (members.size() > 65535) return Fail(5);
    }
    if (!closed) return Fail(3);
    Pos &q = pos[n];
    if (negated) q.flags |= TEXTNORM_NEGATED;
    // A single member becomes a plain value and needs no class entry; the negated bit still
    // applies to it. An empty "[]" stays a class without members and matches nothing, while "[^]"
    // takes any one character.
    if (members.size() == 1) {
      q.value = members[0];
    } else {
      q.isClass = true;
      q.members = std::move(members);
    }
    out->first = out->last = {n};
    out->nullable = false;
    return true;
  }

  // Alternatives up to ")" (inGroup) or the end.
  bool Alternatives(int group, bool inGroup, Frag *out) {
    Frag all;
    // Must start false because the alternatives are or-ed together, whereas Frag starts out
    // nullable.
    all.nullable = false;
    for (;;) {
      Frag seq;
      if (!Sequence(group, &seq)) return false;
      all.first.insert(seq.first.begin(), seq.first.end());
      all.last.insert(seq.last.begin(), seq.last.end());
      all.nullable = all.nullable || seq.nullable;
      if (at >= len) {
        // The text ended while a group was still open.
        if (inGroup) return Fail(3);
        break;
      }
      int c = Peek();
      if (c == '|') {
        ++at;
        continue;
      }
      // Sequence stops only at "|", ")" or the end.
      ++at;
      // A closing parenthesis that no group is waiting for.
      if (!inGroup) return Fail(3);
      break;
    }
    *out = all;
    return true;
  }

  bool Sequence(int group, Frag *seq) {
    seq->nullable = true;
    while (at < len) {
      int c = Peek();
      if (c < 0) return Fail(1);
      if (c == '|' || c == ')') return true;
      Frag item;
      // A literal or a class consumes a step of its own, so the default of true is turned off; for
      // a group, Alternatives overwrites it.
      item.nullable = false;
      if (c == '(') {
        ++at;
        // Groups run from 0 to 253, so each number fits the one-byte field of a position.
        if (groups >= 254) return Fail(5);
        // Numbered by opening parenthesis, outer before inner. Positions inside a nested group get
        // the inner number alone, and Capture depends on that.
        int g = groups++;
        if (!Alternatives(g, true, &item)) return false;
      } else if (c == '[') {
        ++at;
        if (!Class(group, &item)) return false;
      } else if (c == ']') {
        return Fail(3);
      } else {
        if (!Next(&c)) return false;
        int n = NewPos(group);
        if (c == '\\') {
          if (!Escaped(&c)) return false;
          pos[n].value = c;
        } else {
          // Unescaped, these three become markers; the escaped branch above stores the character
          // itself.
          pos[n].value = c == '$' ? TEXTNORM_END : c == '.' ? TEXTNORM_ANY : c == '^' ? TEXTNORM_START : c;
        }
        item.first = item.last = {n};
      }
      // Has to come before Append, which reads the item's nullable and copies its ends. The loop
      // must also link the item to itself and not to the sequence before it.
      Quantify(item);
      Append(pos, *seq, item);
    }
    return true;
  }
};

// The template's highest group reference, -1 for none; bad UTF-8 gives -2.
int TemplateMaxGroup(const char *t) {
  size_t n = strlen(t);
  // Gives -3 for a template that is too long, before the 16-bit offset below walks over it.
  if (n > TEXTNORM_MAX_TEXT) return -3;
  for (uint16_t q = 0; q < n;) {
    if (Utf8_Decode(t, &q, static_cast<uint16_t>(n)) < 0) return -2;
  }
  int best = -1;
  for (size_t i = 0; i < n; ++i) {
    if (t[i] != '\\' || i + 1 >= n) continue;
    size_t j = i + 1;
    long k = 0;
    bool digits = false;
    while (j < n && t[j] >= '0' && t[j] <= '9') {
      // The cap keeps a long run of digits from overflowing and is still far above any group
      // number, so such a reference is refused.
      k = std::min(k * 10 + (t[j] - '0'), 100000L);
      digits = true;
      ++j;
    }
    if (digits) best = std::max(best, static_cast<int>(k));
    // An escape without digits skips both characters, so two backslashes followed by 0 are no
    // reference. This has to agree with how Expand reads the template.
    i = digits ? j - 1 : i + 1;
  }
  return best;
}

template <typename T>
T *Copy(const T *v, size_t n) {
  // A length of zero still allocates one byte. The elements are copied bytewise, and the result is
  // released with xfree.
  T *out = static_cast<T *>(XMALLOC(n ? n * sizeof(T) : 1));
  if (n) memcpy(out, v, n * sizeof(T));
  return out;
}

// The pool offset of the string, appending it when not there. -1 when full.
long PoolOffset(std::string &pool, const char *s) {
  // The pool is a row of NUL-terminated strings, searched whole string by whole string. With "r"
  // and "x" stored, "x" is found at offset 2, and a string that is only the tail of another gets
  // its own entry.
  size_t n = strlen(s);
  for (size_t i = 0; i < pool.size();) {
    size_t m = strlen(pool.c_str() + i);
    if (m == n && memcmp(pool.data() + i, s, n) == 0) return static_cast<long>(i);
    i += m + 1;
  }
  // Keeps the pool's size, and so each offset, within 16 bits.
  if (pool.size() + n + 1 > 65535) return -1;
  size_t at = pool.size();
  pool.append(s, n);
  pool.push_back('\0');
  return static_cast<long>(at);
}

// The character at pos and the position past it. A byte that starts no
// character, or an overlong form, is a character of its own (its byte value).
int DecodeAt(const char *text, uint16_t pos, uint16_t len, uint16_t *next) {
  uint16_t q = pos;
  int c = Utf8_Decode(text, &q, len);
  // The shortest length for the decoded value, which exposes overlong forms. The bytes C1 A1
  // decode to 0x61, where one byte would do, so C1 is returned as 0xC1 and A1 is read on its own
  // next.
  int need = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  if (c < 0 || (c >= 0x10000 ? q - pos < need : q - pos != need)) {
    *next = pos + 1;
    return static_cast<unsigned char>(text[pos]);
  }
  *next = q;
  return c;
}

// The tables are 256 bits in 32 bytes: byte 97 sets bit 1 of entry 12.
void SetByte(uint8_t *bits, unsigned b) { bits[b >> 3] |= static_cast<uint8_t>(1u << (b & 7)); }

// The first bytes a character may take in the text (its UTF-8 lead, or itself as a lone byte).
void AddFirstByte(uint8_t *bits, int32_t c) {
  char buf[8];
  uint16_t at = 0;
  if (c >= 0 && Utf8_Encode(c, buf, &at, sizeof buf) == 0 && at > 0) SetByte(bits, static_cast<unsigned char>(buf[0]));
  // DecodeAt also yields these values for stray bytes. The character 0xE9 can therefore start with
  // its lead byte C3 or be the lone byte E9, and both must be in the table or matches would be
  // missed.
  if (c >= 0x80 && c <= 0xFF) SetByte(bits, static_cast<unsigned>(c));
}

// The bytes a node's character may start with; false for nodes that take any
// character (negated, "."), or none (anchors).
bool NodeBytes(const Textnorm_Set *set, const Textnorm_Node &n, uint8_t *bits) {
  memset(bits, 0, 32);
  if (n.flags & TEXTNORM_NEGATED) return false;
  if (n.flags & TEXTNORM_CLASS) {
    const Textnorm_Class &cl = set->classes[n.value];
    // A class without members leaves the table empty and still returns true, since no byte can
    // satisfy it.
    for (int m = 0; m < cl.nmembers; ++m) AddFirstByte(bits, cl.members[m]);
    return true;
  }
  // The markers are not characters, so they say nothing about which bytes the text must hold.
  if (n.value <= 0) return false;
  AddFirstByte(bits, n.value);
  return true;
}

// A node every match passes through (a dominator of accept) whose bytes are
// fewest: a text without any of them cannot match. All bits set when none.
void NeedBytes(const Textnorm_Set *set, const Textnorm_Graph &g, uint8_t *need) {
  // All bits set is the cautious answer: it costs the shortcut but loses no match.
  memset(need, 0xFF, 32);
  const int n = g.nnodes;
  // The sets below take memory with the square of the node count, so larger rules do without the
  // shortcut.
  if (n == 0 || n > 256) return;
  using Bits = std::vector<bool>;
  // The extra entry, index n, is the accept state.
  std::vector<std::vector<int>> preds(n + 1);
  std::vector<bool> isStart(n, false);
  for (int s = 0; s < g.nstart; ++s) isStart[g.start[s]] = true;
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < g.nodes[i].nsucc; ++k) preds[g.nodes[i].succ[k]].push_back(i);
  }
  // Each set starts full and shrinks until nothing changes. For "x(a|b)", a ends with {0, 1}, b
  // with {0, 2} and accept with their common part {0}, so x is what a match needs.
  std::vector<Bits> dom(n + 1, Bits(n, true));
  for (bool changed = true; changed;) {
    changed = false;
    for (int v = 0; v <= n; ++v) {
      Bits d(n, v < n && !isStart[v] && preds[v].empty() ? false : true);
      // A start node can be reached directly, so no other node is certain to come before it.
      if (v < n && isStart[v]) d.assign(n, false);
      for (int p : preds[v]) {
        for (int i = 0; i < n; ++i) d[i] = d[i] && dom[p][i];
      }
      if (v < n) d[v] = true;
      if (d != dom[v]) {
        dom[v] = d;
        changed = true;
      }
    }
  }
  if (preds[n].empty()) return;
  // One above the largest possible count, so the first candidate is taken. Fewer bytes rule out
  // more texts: for "[a-c]x" the single byte of x beats the three of the class.
  int best = 257;
  uint8_t bits[32];
  for (int d = 0; d < n; ++d) {
    if (!dom[n][d] || !NodeBytes(set, g.nodes[d], bits)) continue;
    int count = 0;
    for (uint8_t b : bits) count += __builtin_popcount(b);
    if (count < best) {
      best = count;
      memcpy(need, bits, 32);
    }
  }
}

bool ClassHas(const Textnorm_Runtime *rt, int cls, int32_t c) {
  // The class's slice ends where the next one begins; classSorted has one extra entry so that this
  // holds for the last class too.
  const int32_t *b = rt->sorted + rt->classSorted[cls];
  const int32_t *e = rt->sorted + rt->classSorted[cls + 1];
  return std::binary_search(b, e, c);
}

// Whether the node accepts at pos; *next is past what it consumed.
bool Test(const Textnorm_Runtime *rt, const Textnorm_Node &n, const char *text, uint16_t len, uint16_t pos,
          uint16_t *next) {
  // For a class, value is an index and could be mistaken for a marker, so the flag is tested
  // first.
  if (!(n.flags & TEXTNORM_CLASS)) {
    if (n.value == TEXTNORM_START) {
      *next = pos;
      return pos == 0;
    }
    if (n.value == TEXTNORM_END) {
      *next = pos;
      return pos == len;
    }
  }
  // Placed after the anchors, which consume nothing and have to work at the end of the text as
  // well.
  if (pos >= len) return false;
  int c = DecodeAt(text, pos, len, next);
  bool hit;
  if (n.flags & TEXTNORM_CLASS) {
    hit = ClassHas(rt, n.value, c);
  } else if (n.value == TEXTNORM_ANY) {
    return true;
  } else {
    hit = c == n.value;
  }
  return (n.flags & TEXTNORM_NEGATED) ? !hit : hit;
}

// The bytes the text holds, as bits.
void Present(const std::string &text, uint8_t *bits) {
  memset(bits, 0, 32);
  for (unsigned char c : text) SetByte(bits, c);
}

void GrowPath(Textnorm_Runtime *rt) {
  // Computed in 32 bits so the sum cannot wrap, then capped at what the 16-bit capacity can hold.
  // Both arrays grow together because they share one index.
  uint32_t cap = std::min<uint32_t>(uint32_t{rt->capacity} + 128, 65535);
  rt->pathNode = static_cast<uint16_t *>(XREALLOC(rt->pathNode, cap * sizeof(uint16_t)));
  rt->pathPos = static_cast<uint16_t *>(XREALLOC(rt->pathPos, cap * sizeof(uint16_t)));
  rt->capacity = static_cast<uint16_t>(cap);
}

/// The stretch group k took in the last match.
void Capture(const Textnorm_Runtime *rt, const Textnorm_Graph &g, int k, uint16_t end, uint16_t *b,
             uint16_t *e) {
  // Takes the first unbroken run of path nodes that carry group k, from the position before its
  // first node to the position before the node that follows, or to the match end. A repeated
  // "(a)+" is one such run, so all its letters are captured. A group not on the path yields an
  // empty stretch.
  for (int i = 0; i < rt->length; ++i) {
    if (g.nodes[rt->pathNode[i]].group != k) continue;
    int j = i;
    while (j < rt->length && g.nodes[rt->pathNode[j]].group == k) ++j;
    *b = rt->pathPos[i];
    *e = j < rt->length ? rt->pathPos[j] : end;
    return;
  }
  *b = *e = 0;
}

// The expanded template of the last match of g.
void Expand(const Textnorm_Runtime *rt, const Textnorm_Graph &g, const char *tpl, const char *text,
            uint16_t end, std::string *out) {
  out->clear();
  // Past the text limit the replacement is refused anyway: stop growing it.
  for (const char *t = tpl; *t && out->size() <= TEXTNORM_MAX_TEXT;) {
    // A backslash at the very end is copied as it is.
    if (*t != '\\' || !t[1]) {
      out->push_back(*t++);
      continue;
    }
    // Expands to nothing and serves as a separator: with "a" captured, "\0-32\.5" gives "A5",
    // because the digits of the shift stop at 32.
    if (t[1] == '.') {
      t += 2;
      continue;
    }
    if (t[1] < '0' || t[1] > '9') {
      out->push_back(*t++);
      out->push_back(*t++);
      continue;
    }
    ++t;
    int k = 0;
    while (*t >= '0' && *t <= '9') k = std::min(k * 10 + (*t++ - '0'), 100000);
    int shift = 0;
    // A sign counts as a shift only when a digit follows; otherwise it remains in the template as
    // ordinary text.
    if ((*t == '+' || *t == '-') && t[1] >= '0' && t[1] <= '9') {
      int sign = *t == '-' ? -1 : 1;
      ++t;
      while (*t >= '0' && *t <= '9') shift = std::min(shift * 10 + (*t++ - '0'), 100000);
      shift *= sign;
    }
    uint16_t b = 0, e = 0;
    if (k < 255) Capture(rt, g, k, end, &b, &e);
    for (uint16_t i = b; i < e; ++i) {
      // The shift works on single bytes, not on characters. The unsigned cast keeps bytes from
      // 0x80 up from turning negative.
      int v = static_cast<unsigned char>(text[i]) + shift;
      // A shift that would leave 1..255 keeps the byte: no NUL, no wrap.
      out->push_back(static_cast<char>(v >= 1 && v <= 255 ? v : static_cast<unsigned char>(text[i])));
    }
  }
}

}  // namespace

extern "C" {

Textnorm_Set *Textnorm_NewSet(void) {
  auto *s = static_cast<Textnorm_Set *>(XMALLOC(sizeof(Textnorm_Set)));
  // Zero counts and null arrays form a valid empty set, which Textnorm_AddRule extends.
  memset(s, 0, sizeof *s);
  return s;
}

void Textnorm_FreeSet(Textnorm_Set *set) {
  if (!set) return;
  // The pointer tests let a partly filled set be freed. Inner arrays go before the arrays that
  // hold their pointers.
  for (int r = 0; set->rules && r < set->nrules; ++r) {
    Textnorm_Graph &g = set->rules[r];
    for (int i = 0; g.nodes && i < g.nnodes; ++i) xfree(g.nodes[i].succ, __FILE__);
    xfree(g.nodes, __FILE__);
    xfree(g.start, __FILE__);
  }
  for (int c = 0; set->classes && c < set->nclasses; ++c) xfree(set->classes[c].members, __FILE__);
  xfree(set->rules, __FILE__);
  xfree(set->classes, __FILE__);
  xfree(set->reserved, __FILE__);
  xfree(set->pool, __FILE__);
  xfree(set, __FILE__);
}

int Textnorm_AddRule(Textnorm_Set *set, const char *name, const char *from, const char *to) {
  // Returns 0 on success, 1 for malformed UTF-8, 2 for a bad range, 3 for misplaced or unclosed
  // brackets, 4 for a reference to a group the pattern lacks, and 5 when a size limit is exceeded.
  size_t flen = strlen(from);
  if (flen > TEXTNORM_MAX_TEXT || strlen(name) > TEXTNORM_MAX_TEXT) return 5;
  for (uint16_t q = 0; q < strlen(name);) {
    if (Utf8_Decode(name, &q, static_cast<uint16_t>(strlen(name))) < 0) return 1;
  }
  Compiler c{from, static_cast<uint16_t>(flen), 0, {}, 0, 0};
  Frag all;
  if (!c.Alternatives(TEXTNORM_NOGROUP, false, &all)) return c.error ? c.error : 3;
  // The accept state takes the index after the last position, and Textnorm_Check refuses a node
  // count of 65535.
  if (c.pos.size() > 65534) return 5;
  if (set->nrules == 65535) return 5;
  int maxGroup = TemplateMaxGroup(to);
  if (maxGroup == -2) return 1;
  if (maxGroup == -3) return 5;
  // Groups count from 0, so a pattern with one group allows "\0" but not "\1".
  if (maxGroup >= c.groups) return 4;

  int n = static_cast<int>(c.pos.size());
  // Accept is n, the largest index, so it is tried last and "a+" takes all of "aaa" before
  // stopping. Whether the whole pattern may be empty is ignored here: "a*" still has to take at
  // least one a.
  for (int l : all.last) c.pos[l].succ.insert(n);

  // Pool and classes are grown on copies, so a failure leaves the set as it was.
  std::string pool(set->pool ? set->pool : "", set->poolsize);
  // Names and templates share one pool, so rules of equal name get the same offset.
  long nameAt = PoolOffset(pool, name);
  long tplAt = nameAt < 0 ? -1 : PoolOffset(pool, to);
  if (nameAt < 0 || tplAt < 0) return 5;
  std::vector<std::vector<int32_t>> newClasses;
  std::vector<int32_t> classOf(n, -1);
  for (int i = 0; i < n; ++i) {
    if (!c.pos[i].isClass) continue;
    const auto &m = c.pos[i].members;
    int found = -1;
    for (int k = 0; k < set->nclasses && found < 0; ++k) {
      const Textnorm_Class &cl = set->classes[k];
      // Members are compared in written order, so "[ab]" and "[ba]" stay separate. Negation is a
      // flag of the node, which lets "[ab]" and "[^ab]" share a class.
      if (cl.nmembers == m.size() && std::equal(m.begin(), m.end(), cl.members)) found = k;
    }
    for (size_t k = 0; k < newClasses.size() && found < 0; ++k) {
      // The index the class will have once the new ones are appended to the set.
      if (newClasses[k] == m) found = set->nclasses + static_cast<int>(k);
    }
    if (found < 0) {
      if (set->nclasses + newClasses.size() >= 65535) return 5;
      newClasses.push_back(m);
      found = set->nclasses + static_cast<int>(newClasses.size()) - 1;
    }
    classOf[i] = found;
  }

  // No error code is returned from here on, so the changes to the set below need no undoing.
  Textnorm_Graph g{};
  g.name = static_cast<uint16_t>(nameAt);
  g.templ = static_cast<int32_t>(tplAt);
  g.nnodes = static_cast<uint16_t>(n);
  g.nodes = static_cast<Textnorm_Node *>(XMALLOC(n ? n * sizeof(Textnorm_Node) : 1));
  for (int i = 0; i < n; ++i) {
    Textnorm_Node &d = g.nodes[i];
    const Pos &s = c.pos[i];
    memset(&d, 0, sizeof d);
    d.flags = s.flags | (s.isClass ? TEXTNORM_CLASS : 0);
    d.group = s.group;
    d.value = s.isClass ? classOf[i] : s.value;
    std::vector<uint16_t> succ(s.succ.begin(), s.succ.end());
    d.nsucc = static_cast<uint16_t>(succ.size());
    d.succ = Copy(succ.data(), succ.size());
  }
  // An empty pattern has no position to start at and never matches.
  std::vector<uint16_t> start(all.first.begin(), all.first.end());
  g.nstart = static_cast<uint16_t>(start.size());
  g.start = Copy(start.data(), start.size());

  if (!newClasses.empty()) {
    size_t total = set->nclasses + newClasses.size();
    set->classes = static_cast<Textnorm_Class *>(XREALLOC(set->classes, total * sizeof(Textnorm_Class)));
    for (size_t k = 0; k < newClasses.size(); ++k) {
      Textnorm_Class &cl = set->classes[set->nclasses + k];
      cl.nmembers = static_cast<uint16_t>(newClasses[k].size());
      cl.members = Copy(newClasses[k].data(), newClasses[k].size());
    }
    set->nclasses = static_cast<uint16_t>(total);
  }
  // Rules hold offsets and the pool has only been appended to, so replacing the block leaves
  // earlier rules valid. Pointers into the old block do not survive.
  if (pool.size() != set->poolsize) {
    xfree(set->pool, __FILE__);
    set->pool = Copy(pool.data(), pool.size());
    set->poolsize = static_cast<uint16_t>(pool.size());
  }
  set->rules = static_cast<Textnorm_Graph *>(XREALLOC(set->rules, (set->nrules + 1) * sizeof(Textnorm_Graph)));
  set->rules[set->nrules++] = g;
  return 0;
}

const char *Textnorm_Check(const Textnorm_Set *set) {
  // Together with the offset test below, this guarantees that each name and template ends inside
  // the pool.
  if (set->poolsize && (!set->pool || set->pool[set->poolsize - 1] != '\0')) return "pool is not terminated";
  if (set->nrules && !set->rules) return "rules missing";
  if (set->nclasses && !set->classes) return "classes missing";
  for (int c = 0; c < set->nclasses; ++c) {
    if (set->classes[c].nmembers && !set->classes[c].members) return "class members missing";
  }
  for (int r = 0; r < set->nrules; ++r) {
    const Textnorm_Graph &g = set->rules[r];
    if (g.name >= set->poolsize || g.templ < 0 || g.templ >= set->poolsize) return "pool offset out of range";
    if ((g.nnodes && !g.nodes) || (g.nstart && !g.start)) return "rule nodes missing";
    if (g.nnodes == 65535) return "too many nodes";
    for (int s = 0; s < g.nstart; ++s) {
      if (g.start[s] >= g.nnodes) return "start index out of range";
    }
    for (int i = 0; i < g.nnodes; ++i) {
      const Textnorm_Node &n = g.nodes[i];
      if (n.nsucc && !n.succ) return "successors missing";
      // Other nodes keep a character or a marker here, which has no such range.
      if ((n.flags & TEXTNORM_CLASS) && (n.value < 0 || n.value >= set->nclasses)) return "class index out of range";
      for (int s = 0; s < n.nsucc; ++s) {
        // An index equal to the node count is allowed: it is the accept state.
        if (n.succ[s] > g.nnodes) return "successor index out of range";
      }
    }
  }
  return nullptr;
}

Textnorm_Runtime *Textnorm_NewRuntime(const Textnorm_Set *set) {
  auto *rt = static_cast<Textnorm_Runtime *>(XMALLOC(sizeof(Textnorm_Runtime)));
  // Capacity has to be zero and the path pointers null before GrowPath makes the first allocation.
  memset(rt, 0, sizeof *rt);
  // The set is borrowed and must outlive the runtime. The tables below are sized for the rules and
  // classes present now, so a rule added later needs a new runtime. Indices are used unchecked, so
  // outside data should pass Textnorm_Check first.
  rt->set = set;
  GrowPath(rt);
  // Sorted members for the membership test; the class keeps its written order.
  size_t total = 0;
  for (int c = 0; c < set->nclasses; ++c) total += set->classes[c].nmembers;
  rt->classSorted = static_cast<uint32_t *>(XMALLOC((set->nclasses + 1) * sizeof(uint32_t)));
  rt->sorted = static_cast<int32_t *>(XMALLOC(total ? total * sizeof(int32_t) : 1));
  size_t at = 0;
  for (int c = 0; c < set->nclasses; ++c) {
    rt->classSorted[c] = static_cast<uint32_t>(at);
    const Textnorm_Class &cl = set->classes[c];
    if (cl.nmembers) memcpy(rt->sorted + at, cl.members, cl.nmembers * sizeof(int32_t));
    std::sort(rt->sorted + at, rt->sorted + at + cl.nmembers);
    at += cl.nmembers;
  }
  rt->classSorted[set->nclasses] = static_cast<uint32_t>(at);
  rt->needBytes = static_cast<uint8_t *>(XMALLOC(32 * (set->nrules ? set->nrules : 1)));
  for (int r = 0; r < set->nrules; ++r) NeedBytes(set, set->rules[r], rt->needBytes + 32 * r);
  // Positions after the first are tried only where the text's byte may start a match.
  rt->firstBytes = static_cast<uint8_t *>(XMALLOC(32 * (set->nrules ? set->nrules : 1)));
  memset(rt->firstBytes, 0, 32 * (set->nrules ? set->nrules : 1));
  for (int r = 0; r < set->nrules; ++r) {
    const Textnorm_Graph &g = set->rules[r];
    uint8_t *bits = rt->firstBytes + 32 * r;
    // The table is the union over all start nodes. For "(^| ) +" the blank sets its bit and the
    // anchor adds none; for "^a" the table stays empty, and Textnorm_Normalize stops after the
    // first position.
    for (int s = 0; s < g.nstart; ++s) {
      const Textnorm_Node &n = g.nodes[g.start[s]];
      if (n.flags & TEXTNORM_CLASS && !(n.flags & TEXTNORM_NEGATED)) {
        const Textnorm_Class &cl = set->classes[n.value];
        for (int m = 0; m < cl.nmembers; ++m) AddFirstByte(bits, cl.members[m]);
      } else if (!(n.flags & TEXTNORM_CLASS) && !(n.flags & TEXTNORM_NEGATED) && n.value > 0) {
        AddFirstByte(bits, n.value);
      } else if (n.flags & TEXTNORM_NEGATED || n.value == TEXTNORM_ANY || n.value == TEXTNORM_END) {
        // Such a start may stand before any byte, so no position is filtered out.
        memset(bits, 0xFF, 32);
      }
      // A start anchor matches at the first position only, which is always tried.
    }
  }
  return rt;
}

void Textnorm_ReleaseRuntime(Textnorm_Runtime *rt) {
  // Releases what the runtime points to but not the struct itself, which the caller still has to
  // free.
  if (!rt) return;
  xfree(rt->pathNode, __FILE__);
  xfree(rt->pathPos, __FILE__);
  xfree(rt->classSorted, __FILE__);
  xfree(rt->sorted, __FILE__);
  xfree(rt->firstBytes, __FILE__);
  xfree(rt->needBytes, __FILE__);
  rt->firstBytes = rt->needBytes = nullptr;
  rt->pathNode = rt->pathPos = nullptr;
  rt->classSorted = nullptr;
  rt->sorted = nullptr;
  rt->set = nullptr;
}

int Textnorm_MatchFrom(Textnorm_Runtime *rt, int rule, const char *text, uint16_t len, uint16_t pos,
                       uint16_t *end) {
  // Depth-first search with backtracking: the first path to reach accept wins, even if another
  // would be longer. On success the path stays in rt for Expand, and must be used before the next
  // match overwrites it.
  const Textnorm_Graph &g = rt->set->rules[rule];
  const uint16_t accept = g.nnodes;
  // The path is the stack: entry d holds the node of depth d and the position
  // before it; next[d] the index of the successor tried next; the root (d = -1)
  // tries the start list.
  static thread_local std::vector<uint16_t> next, after;
  // The vectors keep their storage between calls on a thread, so the remains of the last match are
  // cleared here.
  next.clear();
  after.clear();
  rt->length = 0;
  uint32_t visits = 0;
  uint16_t rootNext = 0;
  for (;;) {
    int d = static_cast<int>(rt->length) - 1;
    const uint16_t *succ;
    uint16_t nsucc, here, *cursor;
    if (d < 0) {
      succ = g.start;
      nsucc = g.nstart;
      here = pos;
      cursor = &rootNext;
    } else {
      const Textnorm_Node &n = g.nodes[rt->pathNode[d]];
      succ = n.succ;
      nsucc = n.nsucc;
      here = after[d];
      cursor = &next[d];
    }
    // All ways on from this node have failed, so it is dropped. Its parent's cursor already points
    // at the next choice.
    if (*cursor >= nsucc) {
      if (d < 0) return 0;
      --rt->length;
      next.pop_back();
      after.pop_back();
      continue;
    }
    // The cursor moves on before the candidate is tested, so coming back here continues with the
    // following one. It may point into next, which push_back can move, and is therefore fetched
    // again on each turn.
    uint16_t cand = succ[(*cursor)++];
    if (cand == accept) {
      *end = here;
      return 1;
    }
    // Counts tested nodes, including those tried again after backtracking. Running out is reported
    // as no match. Anchors consume nothing, so a loop such as "^*" can circle in place; this
    // budget or the path limit ends it.
    if (++visits > TEXTNORM_VISIT_BUDGET) {
      rt->length = 0;
      return 0;
    }
    uint16_t q;
    if (!Test(rt, g.nodes[cand], text, len, here, &q)) continue;
    if (rt->length == 65535) continue;  // deeper than the 16-bit path: this way fails
    // Has to precede the two writes below, which would otherwise run past the arrays.
    if (rt->length >= rt->capacity) GrowPath(rt);
    rt->pathNode[rt->length] = cand;
    rt->pathPos[rt->length] = here;
    ++rt->length;
    next.push_back(0);
    after.push_back(q);
  }
}

char *Textnorm_Normalize(Textnorm_Runtime *rt, const char *text, size_t len, int rule, uint16_t **history,
                         size_t *outLen) {
  // Set first, so the caller finds null and not a stale pointer when the text is refused.
  if (history) *history = nullptr;
  if (len > TEXTNORM_MAX_TEXT) return nullptr;
  const Textnorm_Set *set = rt->set;
  std::string cur(text, len), rep;
  std::vector<uint16_t> hist;
  int first = rule < 0 ? 0 : rule, last = rule < 0 ? set->nrules : rule + 1;
  uint8_t present[32];
  Present(cur, present);
  for (int r = first; r < last; ++r) {
    const Textnorm_Graph &g = set->rules[r];
    const char *tpl = set->pool + g.templ;
    const uint8_t *first = rt->firstBytes + 32 * r, *need = rt->needBytes + 32 * r;
    bool changed = false;
    // A rule whose every match holds one of some bytes is passed over for a text without them.
    bool possible = false;
    // An empty text has no bits at all, so each rule is passed over and the text comes back empty.
    for (int k = 0; k < 32 && !possible; ++k) possible = (need[k] & present[k]) != 0;
    if (!possible) continue;
    size_t at = 0;
    int repeats = 0;
    bool anchoredOnly = std::all_of(first, first + 32, [](uint8_t v) { return v == 0; });
    auto advance = [&](size_t a) {
      if (static_cast<unsigned char>(cur[a]) < 0x80) return a + 1;
      uint16_t q;
      DecodeAt(cur.data(), static_cast<uint16_t>(a), static_cast<uint16_t>(cur.size()), &q);
      return size_t{q};
    };
    while (at < cur.size()) {
      // The first position skips the filter because a start anchor leaves no bit in the table.
      // After a replacement the same position is tried again without it.
      if (at > 0 && repeats == 0) {
        // Only positions whose byte may start a match are tried.
        if (anchoredOnly) break;
        while (at < cur.size() && !((first[static_cast<unsigned char>(cur[at]) >> 3] >> (cur[at] & 7)) & 1))
          at = advance(at);
        if (at >= cur.size()) break;
      }
      // Read anew on each turn because replacements change the length; the size limit keeps it
      // within 16 bits.
      uint16_t len16 = static_cast<uint16_t>(cur.size()), end;
      if (repeats < TEXTNORM_MAX_REPEAT &&
          Textnorm_MatchFrom(rt, r, cur.data(), len16, static_cast<uint16_t>(at), &end)) {
        Expand(rt, g, tpl, cur.data(), end, &rep);
        size_t matched = end - at;
        bool same = rep.size() == matched && memcmp(rep.data(), cur.data() + at, matched) == 0;
        // When the result would be too long, the text is kept and the scan moves on as if nothing
        // had matched.
        if (!same && cur.size() - matched + rep.size() <= TEXTNORM_MAX_TEXT) {
          // The position stays put, so the rule sees its own output: "aa" to "a" turns "aaaa" into
          // "aaa", "aa" and then "a".
          cur.replace(at, matched, rep);
          changed = true;
          // Counts replacements beyond the first at one position.
          if (repeats++ > 0) ++rt->again;
          continue;
        }
      }
      at = advance(at);
      repeats = 0;
    }
    if (changed) {
      hist.push_back(static_cast<uint16_t>(r));
      // Later rules are filtered by the bytes of the changed text, which may contain some the
      // input lacked.
      Present(cur, present);
    }
  }
  if (history) {
    hist.push_back(TEXTNORM_HISTORY_END);
    *history = Copy(hist.data(), hist.size());
  }
  // The extra byte is a terminator that outLen leaves out. The caller frees the text, and the
  // history if it asked for one, with xfree.
  char *out = static_cast<char *>(XMALLOC(cur.size() + 1));
  memcpy(out, cur.data(), cur.size());
  out[cur.size()] = '\0';
  if (outLen) *outLen = cur.size();
  return out;
}

char *Textnorm_RuleName(const Textnorm_Set *set, int index) {
  const char *name = set->pool + set->rules[index].name;
  int count = 0;
  // The suffix is the number of earlier rules with the same name: rules r, r and q are called
  // "r-0", "r-1" and "q-0".
  for (int i = 0; i < index; ++i) count += strcmp(set->pool + set->rules[i].name, name) == 0;
  std::string s = std::string(name) + "-" + std::to_string(count);
  return Copy(s.c_str(), s.size() + 1);
}

int Textnorm_FindRule(const Textnorm_Set *set, const char *nameWithCount) {
  // Splits at the last dash, so a name may contain dashes: "a-b-0" means the first rule called
  // "a-b".
  const char *dash = strrchr(nameWithCount, '-');
  if (!dash || !dash[1]) return -1;
  long want = 0;
  for (const char *d = dash + 1; *d; ++d) {
    if (*d < '0' || *d > '9') return -1;
    // The cap prevents overflow and exceeds the 65,535 rules a set can hold, so an oversized
    // number finds nothing.
    want = std::min(want * 10 + (*d - '0'), 100000L);
  }
  size_t n = static_cast<size_t>(dash - nameWithCount);
  long count = 0;
  for (int i = 0; i < set->nrules; ++i) {
    const char *name = set->pool + set->rules[i].name;
    // The name inside the argument ends at the dash and not at a NUL, so lengths are compared
    // before the bytes.
    if (strlen(name) != n || memcmp(name, nameWithCount, n) != 0) continue;
    if (count++ == want) return i;
  }
  return -1;
}

}  // extern "C"
