// The text layer: characters, patterns, the text state and its iterators.
#include "text.h"

#include <string.h>

#include "pronun3.h"

#include "sable.h"
#include "xmalloc.h"

extern "C" {

// Byte 0 decodes as a one-byte character, so loops over text must test for the terminator
// themselves. On failure *code is left untouched.
int Utf8_DecodeChar(const char *text, int32_t *code) {
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  unsigned c = s[0];
  int n;
  int32_t v;
  if (c < 0x80) {
    *code = static_cast<int32_t>(c);
    return 1;
  }
  // 0x80 to 0xBF are continuation bytes and can't open a character, so a pointer into the middle
  // of one gives 0.
  if (c < 0xC0) return 0;
  if (c < 0xE0) n = 2, v = c & 0x1F;
  else if (c < 0xF0) n = 3, v = c & 0x0F;
  else if (c < 0xF8) n = 4, v = c & 0x07;
  else if (c < 0xFC) n = 5, v = c & 0x03;
  else if (c < 0xFE) n = 6, v = c & 0x01;
  else return 0;
  for (int i = 1; i < n; ++i) {
    // The terminator fails this test too, so a sequence cut short by the end of the text is
    // refused without reading past it.
    if ((s[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i] & 0x3F);
  }
  // A longer form than needed would let one letter hide behind another's bytes.
  static const int32_t least[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
  // The table is indexed by byte count. Bytes C1 81 give v = 0x41 with n = 2, which is below 0x80,
  // so they are refused.
  if (v < least[n]) return 0;
  *code = v;
  return n;
}

// Writes no terminator and leaves out untouched when it returns 0. For 0xE9 the two-byte branch
// gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
int Utf8_EncodeChar(int32_t c, char *out) {
  auto *o = reinterpret_cast<unsigned char *>(out);
  if (c < 0) return 0;
  if (c < 0x80) {
    o[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    o[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    o[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    o[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  if (c <= 0x1FFFFF) {
    o[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    o[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
  }
  return 0;
}

int Text_InList(int32_t code, const int32_t *list, int count) {
  for (int i = 0; i < count; ++i)
    if (list[i] == code) return 1;
  return 0;
}

// upper and lower are parallel arrays: the first entry of upper equal to code picks the result.
// Without a model, without either array or without an entry, the code comes back unchanged.
int32_t Text_MapChar(const Pronun3_Constant *m, int32_t code) {
  if (m && m->upper && m->lower)
    for (int i = 0; i < m->ncase; ++i)
      if (m->upper[i] == code) return m->lower[i];
  return code;
}

namespace {

int AlphabetIndex(const Pronun3_Constant *m, int32_t code) {
  for (int i = 0; i < m->nalphabet; ++i)
    if (m->alphabet[i] == code) return i;
  return -1;
}

}  // namespace

// Fed one character at a time, with the returned position passed back as pos. For "ma2", 'm' and
// 'a' fill positions 0 and 1, then '2' turns the index of 'a' into that of 0xE1, sets *start to 2
// and returns 2, since a digit takes no position of its own.
int Text_PinyinTone(const Pronun3_Constant *m, int32_t code, uint8_t *symbols, int *start, int pos, int *error) {
  // Rows a e i o u ü, columns tone 1 to 5 (Latin-1 code points).
  static const int32_t kVowels[6] = {'a', 'e', 'i', 'o', 'u', 0xFC};
  static const int32_t kTones[6][5] = {
      {'a', 0xE1, 0xE0, 0xE4, 0xE2}, {'e', 0xE9, 0xE8, 0xEB, 0xEA}, {'i', 0xED, 0xEC, 0xEF, 0xEE},
      {'o', 0xF3, 0xF2, 0xF6, 0xF4}, {'u', 0xFA, 0xF9, 0xFC, 0xFB}, {'U', 0xDA, 0xD9, 0xDC, 0xDB},
  };
  if (pos == 0) *start = 0;
  if (code >= '1' && code <= '5') {
    int tone = code - '1';
    for (int p = *start; p < pos; ++p)
      for (int v = 0; v < 6; ++v) {
        // symbols holds alphabet indices, not codes, so both the vowel and its toned form must be
        // looked up. A vowel the alphabet lacks is passed over.
        int vi = AlphabetIndex(m, kVowels[v]);
        if (vi < 0 || symbols[p] != vi) continue;
        // If the alphabet lacks the toned form, the plain vowel stays. Leaving the row loop after
        // a hit matters: digit '4' turns 'u' into 0xFC, which is itself the last entry of kVowels
        // and would otherwise be rewritten again.
        int ti = AlphabetIndex(m, kTones[v][tone]);
        if (ti >= 0) symbols[p] = static_cast<uint8_t>(ti);
        break;
      }
    *start = pos;
    // With *start moved here, a later digit changes only the symbols added after this one.
    return pos;
  }
  int i = AlphabetIndex(m, code);
  if (i < 0) {
    *error = 1;
    // The unknown character is dropped and conversion can go on. *error is only ever set here, so
    // the caller must clear it before the first character.
    return pos;
  }
  symbols[pos] = static_cast<uint8_t>(i);
  return pos + 1;
}

namespace {

/// One anchored match: the pattern is interpreted as it stands, its items' and groups' ends taken
/// from the pattern's table where it has one.
struct Matcher {
  const Pronun3_Constant *model;
  // Where the match began. '^' holds only here, so it means the start of this match and not of the
  // whole text.
  const char *anchor;
  bool fold;
  const Text_Pattern *table = nullptr;
  const Text_Fold *folds = nullptr;  ///< the model's map read once, where the caller has it
  // Set when the text has a byte that does not decode. It makes the whole match give up, where a
  // plain mismatch would go on to the next alternative.
  bool bad = false;

  bool Blank(int32_t c) const { return model && Text_InList(c, model->white, model->nwhite); }
  int32_t Map(int32_t c) const { return folds ? folds->Map(c) : Text_MapChar(model, c); }
  // The direct comparison comes first, so the map is consulted only for differing characters in a
  // folded match.
  bool Same(int32_t member, int32_t c) const { return member == c || (fold && Map(member) == Map(c)); }

  // End of the item at p (class, escape or one character), or null when the pattern is broken.
  // The table holds the end within the whole pattern: the same within any end it does not pass.
  const char *ItemEnd(const char *p, const char *end) {
    if (table)
      if (const char *e = table->ItemEnd(p); e && e <= end) return e;
    return ScanItem(p, end);
  }

  // A backslash takes the next character with it, so "\]" does not close a class. A class without
  // its "]" gives null.
  const char *ScanItem(const char *p, const char *end) {
    int32_t c;
    if (*p == '[') {
      const char *q = p + 1;
      if (q < end && *q == '^') ++q;
      while (q < end && *q != ']') {
        if (*q == '\\') ++q;
        if (q >= end) return nullptr;
        int n = Utf8_DecodeChar(q, &c);
        if (!n) return nullptr;
        q += n;
      }
      return q < end ? q + 1 : nullptr;
    }
    if (*p == '\\') ++p;
    if (p >= end) return nullptr;
    int n = Utf8_DecodeChar(p, &c);
    return n ? p + n : nullptr;
  }

  // The ")" that closes the group opened at p, or null.
  const char *GroupEnd(const char *p, const char *end) {
    // The table gives the position of the ")" itself, which must lie before end, whereas an item's
    // end may equal end.
    if (table)
      if (const char *e = table->GroupEnd(p); e && e < end) return e;
    return ScanGroup(p, end);
  }

  const char *ScanGroup(const char *p, const char *end) {
    int depth = 0;
    while (p < end) {
      if (*p == '(') {
        ++depth, ++p;
      } else if (*p == ')') {
        if (--depth == 0) return p;
        ++p;
      } else {
        // Going item by item keeps a parenthesis that is escaped or inside a class, as in "\)" or
        // "[)]", from counting towards the depth.
        p = ItemEnd(p, end);
        if (!p) return nullptr;
      }
    }
    return nullptr;
  }

  // p stands just after the "[" and end on the closing "]". Members are tried in order until one
  // takes c, and a leading '^' turns the result round.
  bool InClass(const char *p, const char *end, int32_t c) {
    bool negate = *p == '^';
    if (negate) ++p;
    bool in = false, afterRange = false, first = true;
    while (p < end && !in) {
      int32_t a;
      bool escaped = *p == '\\';
      if (escaped) ++p;
      p += Utf8_DecodeChar(p, &a);
      bool plainDash = a == '-' && !escaped && (first || afterRange);
      first = false;
      // An unescaped character followed by '-' and a further member opens a range. In "[a-]"
      // nothing follows the dash, so 'a' and '-' are single members. Ranges compare the codes as
      // they are; folding applies to single members only.
      if (!escaped && !plainDash && a != '-' && p + 1 < end && *p == '-' && p[1] != ']') {
        int32_t b;
        const char *q = p + 1;
        bool esc2 = *q == '\\';
        if (esc2) ++q;
        q += Utf8_DecodeChar(q, &b);
        in = c >= a && c <= b;
        p = q;
        afterRange = true;
        continue;
      }
      afterRange = false;
      in = (a == ' ' && !escaped) ? Blank(c) : Same(a, c);
    }
    return in != negate;
  }

  // Length of the character at t when the one-character item [p, e) takes it, else 0.
  int Take(const char *p, const char *e, const char *t) {
    // The end of the text is never taken, not even by a negated class, so repeating loops stop
    // there.
    if (*t == 0) return 0;
    int32_t c;
    int n = Utf8_DecodeChar(t, &c);
    if (!n) {
      bad = true;
      return 0;
    }
    if (*p == '[') return InClass(p + 1, e - 1, c) ? n : 0;
    if (*p == '.') return n;
    int32_t m;
    Utf8_DecodeChar(*p == '\\' ? p + 1 : p, &m);
    return Same(m, c) ? n : 0;
  }

  // New text position after the alternatives of [p, end), or null.
  const char *Alts(const char *p, const char *end, const char *t) {
    // The first alternative that matches wins, even if a later one is longer: "a|ab" on "ab" gives
    // 1. An empty alternative matches too, as Seq then returns t itself, which is not null.
    while (true) {
      const char *bar = AltEnd(p, end);
      if (const char *r = Seq(p, bar, t)) return r;
      if (bad || bar == end) return nullptr;
      p = bar + 1;
    }
  }

  // Skips whole groups and items, so only a '|' at this level splits. The ends are used without a
  // null test, which relies on the pattern having been found well formed.
  const char *AltEnd(const char *p, const char *end) {
    while (p < end && *p != '|') {
      if (*p == '(') p = GroupEnd(p, end) + 1;
      else p = ItemEnd(p, end);
    }
    return p;
  }

  // Each repeat takes as much as it can and gives nothing back: "a*a" on "aaa" fails, because the
  // star leaves no 'a' for the last item.
  const char *Seq(const char *p, const char *end, const char *t) {
    while (p < end) {
      if (*p == '(') {
        const char *close = GroupEnd(p, end);
        const char *next = close + 1;
        char q = next < end && (*next == '*' || *next == '+' || *next == '?') ? *next : 0;
        if (q) ++next;
        const char *r = Alts(p + 1, close, t);
        if (bad) return nullptr;
        if (!r) {
          // A group that did not match is passed over under '*' or '?'. The text position is
          // unchanged, since t moves only on success.
          if (q == 0 || q == '+') return nullptr;
        } else {
          t = r;
          if (q == '*' || q == '+')
            while (true) {
              const char *again = Alts(p + 1, close, t);
              if (bad) return nullptr;
              // A pass that matches without moving on would repeat for ever, so it ends the loop.
              if (!again || again == t) break;
              t = again;
            }
        }
        p = next;
        continue;
      }
      const char *e = ItemEnd(p, end);
      char q = e < end && (*e == '*' || *e == '+' || *e == '?') ? *e : 0;
      const char *next = q ? e + 1 : e;
      // The anchors take no text. Followed by '*' or '?', they hold everywhere.
      if (*p == '$' || *p == '^') {
        bool ok = *p == '$' ? *t == 0 : t == anchor;
        if (!ok && (q == 0 || q == '+')) return nullptr;
        p = next;
        continue;
      }
      if (q == 0) {
        int n = Take(p, e, t);
        if (bad) return nullptr;
        // A plain '.' is also satisfied by the end of the text, taking nothing: "a." on "a" gives
        // 1. With '+' it needs a real character.
        if (!n && !(*p == '.' && *t == 0)) return nullptr;
        t += n;
      } else {
        int n, taken = 0;
        while ((n = Take(p, e, t)) > 0) {
          t += n;
          ++taken;
          if (q == '?') break;
        }
        if (bad || (q == '+' && taken == 0)) return nullptr;
      }
      p = next;
    }
    return t;
  }
};

// A pattern whose groups and classes close and whose bytes decode.
bool WellFormed(const char *pattern, const char *end) {
  Matcher m{nullptr, nullptr, false};
  int depth = 0;
  for (const char *p = pattern; p < end;) {
    if (*p == '(') {
      ++depth, ++p;
    } else if (*p == ')') {
      if (--depth < 0) return false;
      ++p;
    } else {
      p = m.ItemEnd(p, end);
      if (!p) return false;
    }
  }
  return depth == 0;
}

// Match of a pattern already found well formed, ending at end.
int MatchWith(Matcher m, const char *pattern, const char *end, const char *pos) {
  const char *r = m.Alts(pattern, end, pos);
  if (m.bad) return -1;
  return r ? static_cast<int>(r - pos) : 0;
}

int MatchFormed(const Pronun3_Constant *model, const char *pos, const char *pattern, const char *end, bool fold) {
  return MatchWith(Matcher{model, pos, fold}, pattern, end, pos);
}

int Match(const Pronun3_Constant *model, const char *pos, const char *pattern, bool fold) {
  if (!pos || !pattern) return 0;
  const char *end = pattern + strlen(pattern);
  if (!WellFormed(pattern, end)) return -1;
  return MatchFormed(model, pos, pattern, end, fold);
}

}  // namespace

}  // extern "C"

// One walk over the items as WellFormed takes them: the matcher only ever asks at those places,
// and a group's end is the ")" that brings the walk back to the depth of its "(".
Text_Pattern::Text_Pattern(const char *pattern) : pattern_(pattern) {
  if (!pattern) return;
  end_ = pattern + strlen(pattern);
  const ptrdiff_t n = end_ - pattern;
  // The first n entries are for items, the next n for groups. Shorter patterns have offsets of at
  // most 127, which fit the byte table.
  if (n >= kShort) long_.assign(2 * n, 0);
  // The groups still open are a chain through their entries: each holds the one before it, plus 1.
  int32_t open = -1;
  Matcher m{nullptr, nullptr, false};
  bool closed = true;
  for (const char *p = pattern; p < end_ && closed;) {
    const int32_t at = static_cast<int32_t>(p - pattern);
    if (*p == '(') {
      // In "(a(b))" the inner "(" at 2 first stores 0 + 1 for the outer one. The ")" at 4 reads it
      // back, reopens offset 0 and overwrites the entry with 4. The outer "(" stored 0, which
      // gives -1, none open.
      SetEnd(n + at, open + 1), open = at, ++p;
    } else if (*p == ')') {
      closed = open >= 0;
      if (!closed) break;
      const int32_t outer = End(n + open) - 1;
      SetEnd(n + open, at), open = outer, ++p;
    } else {
      const char *e = m.ScanItem(p, end_);
      closed = e != nullptr;
      // An end is always at least 1, so 0 in the table can mean that nothing begins at that
      // offset.
      if (closed) SetEnd(at, static_cast<int32_t>(e - pattern)), p = e;
    }
  }
  formed_ = closed && open < 0;
}

int Text_Pattern::Match(const Pronun3_Constant *model, const char *pos, bool fold) const {
  // Null arguments are tested before the form, so they give 0 even when the pattern is broken,
  // just as Match does.
  if (!pos || !pattern_) return 0;
  if (!formed_) return -1;
  return MatchWith(Matcher{model, pos, fold, this}, pattern_, end_, pos);
}

int Text_Pattern::MatchFold(const Text_Fold &fold, const char *pos) const {
  if (!pos || !pattern_) return 0;
  if (!formed_) return -1;
  return MatchWith(Matcher{fold.Model(), pos, true, this, &fold}, pattern_, end_, pos);
}

extern "C" {

int Text_Match(const Pronun3_Constant *model, const char *pos, const char *pattern) {
  return Match(model, pos, pattern, false);
}

int Text_MatchFold(const Pronun3_Constant *model, const char *pos, const char *pattern) {
  return Match(model, pos, pattern, true);
}

// Returns bytes, not characters. It stops at a byte that does not decode, and without a model
// nothing counts as blank.
int Text_SkipBlanks(const Pronun3_Constant *m, const char *pos) {
  const char *p = pos;
  int32_t c;
  int n;
  while (*p && (n = Utf8_DecodeChar(p, &c)) > 0 && m && Text_InList(c, m->white, m->nwhite)) p += n;
  return static_cast<int>(p - pos);
}

// Overwrites the pointers without freeing them, so a state that already holds text must go through
// Text_Clear instead.
void Text_Init(Text_State *s, const Pronun3_Constant *model) {
  memset(s, 0, sizeof *s);
  s->model = model;
  // 0 is a valid offset, so -1 marks an iterator that is not running.
  s->sentenceCursor = -1;
  s->phraseCursor = -1;
  s->markupLimit = 65535;
}

void Text_Clear(Text_State *s) {
  if (s->text) xfree(s->text, __FILE__);
  if (s->tokens) xfree(s->tokens, __FILE__);
  // Must come before Text_Init, which zeroes the state's fields.
  Sable_Clear(s);
  const Pronun3_Constant *m = s->model;
  // Only the model survives; cursors and markupLimit return to their starting values, so a limit
  // has to be set again after Text_Set.
  Text_Init(s, m);
}

void Text_Set(Text_State *s, const char *input) {
  // Frees the old text before input is read, so input must not point into this state's own text.
  Text_Clear(s);
  size_t n = strlen(input);
  // The cut is by bytes and may split a character; the last loop of this method then ends the text
  // before the broken one.
  if (n > TEXT_MAX) n = TEXT_MAX;
  s->capacity = static_cast<int32_t>(n) + 1;
  s->text = static_cast<char *>(XMALLOC(s->capacity));
  memcpy(s->text, input, n);
  s->text[n] = 0;
  s->length = static_cast<int32_t>(n);
  Sable_Extract(s);
  // The leading blanks and the first other character go through the map (a capital opening the text).
  char *p = s->text;
  int32_t c;
  int k;
  while (*p && (k = Utf8_DecodeChar(p, &c)) > 0) {
    int32_t to = Text_MapChar(s->model, c);
    char buf[8];
    // Replaced in place only if the mapped character has the same byte length, so nothing after it
    // has to move.
    if (to != c && Utf8_EncodeChar(to, buf) == k) memcpy(p, buf, k);
    p += k;
    if (!s->model || !Text_InList(c, s->model->white, s->model->nwhite)) break;
  }
  for (p = s->text; *p; p += k)
    if ((k = Utf8_DecodeChar(p, &c)) == 0) break;
  *p = 0;
  s->length = static_cast<int32_t>(p - s->text);
}

namespace {

// The iterators take 0 for sentence ends, 1 for phrase ends and 2 for words. An absent or empty
// expression gives null, and each caller has its own fallback.
const char *Expression(const Pronun3_Constant *m, int i) {
  if (!m || !m->texts[i] || m->textSize[i] == 0 || m->texts[i][0] == 0) return nullptr;
  return m->texts[i];
}

// Next character position, or the end on a byte that does not decode.
const char *NextChar(const char *p) {
  int32_t c;
  int n = Utf8_DecodeChar(p, &c);
  return n ? p + n : p + strlen(p);
}

// The first position from p where pat matches (its length in *d), or the end of the text.
const char *FindMatch(const Pronun3_Constant *m, const char *p, const char *pat, int *d) {
  const Text_Pattern pattern(pat);
  for (; *p; p = NextChar(p)) {
    int r = pattern.Match(m, p);
    // A broken pattern or undecodable text counts as no match, so the caller gets the rest of the
    // text as one piece.
    if (r < 0) break;
    if (r > 0) {
      *d = r;
      return p;
    }
  }
  *d = 0;
  return p + strlen(p);
}

}  // namespace

// Each sentence is ended by a 0 written over the next byte, which the following call puts back.
// With "[.] " on "Hi. Yo", the first call stops at 4 and saves 'Y'; the second restores it and
// runs to 6; the third finds nothing left and returns null. A call after that starts again at 0.
const char *Text_NextSentence(Text_State *s) {
  if (!s->text) return nullptr;
  int32_t start = 0;
  if (s->sentenceCursor >= 0) {
    start = s->sentenceCursor;
    s->text[start] = s->sentenceSaved;
  }
  const char *exp = Expression(s->model, 0);
  char *p = s->text + start;
  char *endp;
  if (!exp) {
    endp = p + strlen(p);
  } else {
    p += Text_SkipBlanks(s->model, p);
    int d;
    const char *at = FindMatch(s->model, p, exp, &d);
    endp = const_cast<char *>(at) + d;
  }
  if (endp == p) {
    s->sentenceCursor = -1;
    s->sentenceSaved = 0;
    return nullptr;
  }
  s->sentenceCursor = static_cast<int32_t>(endp - s->text);
  s->sentenceSaved = *endp;
  *endp = 0;
  // Text_NextWord and Text_NextSpan count their offsets from this base, which lies after the
  // skipped blanks.
  s->sentenceBase = static_cast<uint16_t>(p - s->text);
  return p;
}

int Text_NextPhrase(Text_State *s, char *text, int *start, int *cursor) {
  if (text) {
    // text must point into the state's own text. Passing it starts a new run; null goes on with
    // the current one. A run left before -1 keeps its last cut byte as 0.
    s->phraseOrigin = static_cast<int32_t>(text - s->text);
    s->phraseCursor = s->phraseOrigin;
  } else if (s->phraseCursor >= 0) {
    s->text[s->phraseCursor] = s->phraseSaved;
  } else {
    return -1;
  }
  char *p = s->text + s->phraseCursor;
  p += Text_SkipBlanks(s->model, p);
  if (*p == 0) {
    s->phraseCursor = -1;
    s->phraseSaved = 0;
    return -1;
  }
  *start = static_cast<int>(p - s->text - s->phraseOrigin);
  const char *exp = Expression(s->model, 1);
  // 7 stands for a phrase whose end fits none of the seven listed classes, or that simply ran to
  // the end of the text.
  int cls = 7, d = 0;
  char *endp;
  if (!exp) {
    endp = p + strlen(p);
  } else {
    char *at = const_cast<char *>(FindMatch(s->model, p, exp, &d));
    endp = at + d;
    if (d > 0) {
      const char *list = s->model->texts[3];
      for (int i = 0; i < 7; ++i) {
        const char *pe = Text_ListItem(list, s->model->textSize[3], i);
        if (!pe) break;
        // An empty entry is skipped but still counts, so later classes keep their numbers.
        if (!*pe) continue;
        int r = Text_Match(s->model, at, pe);
        // A class pattern may not match further than the phrase end itself did. The first that
        // fits decides, so the order of the list matters.
        if (r >= 1 && r <= d) {
          cls = i;
          break;
        }
      }
    }
  }
  s->phraseCursor = static_cast<int32_t>(endp - s->text);
  s->phraseSaved = *endp;
  *endp = 0;
  *cursor = static_cast<int>(endp - s->text - s->phraseOrigin);
  return cls;
}

// *start goes in as the place to search from and comes out as the word's start, both relative to
// sentenceBase. To go on, the caller passes the previous end as the new start.
int Text_NextWord(Text_State *s, int *start, int *end) {
  if (!s->text) return -1;
  int32_t pos = s->sentenceBase + *start;
  if (pos < 0 || pos > s->length) return -1;
  char *p = s->text + pos;
  p += Text_SkipBlanks(s->model, p);
  if (*p == 0) return -1;
  int32_t off = static_cast<int32_t>(p - s->text);
  *start = off - s->sentenceBase;
  // Searched from the last entry, so the newest token at an offset wins. With sentenceBase 8 and
  // *start 2, a token at 10 of length 5 gives *end = 7, and the word expression is not used.
  for (int i = s->ntokens - 1; i >= 0; --i)
    if (s->tokens[i].start == off) {
      int32_t e = off + s->tokens[i].length;
      *end = (e > s->length ? s->length : e) - s->sentenceBase;
      return s->tokens[i].type;
    }
  const char *exp = Expression(s->model, 2);
  const char *e;
  if (!exp) {
    e = p + strlen(p);
  } else {
    int d;
    // The matched bytes belong to the word, so a match right at p makes a word of just those
    // bytes.
    e = FindMatch(s->model, p, exp, &d) + d;
  }
  *end = static_cast<int>(e - s->text) - s->sentenceBase;
  return 0;
}

// Unlike Text_NextWord, it first moves on to a place where the expression matches, then runs
// through the end of the next match, or to the end of the text. Tokens are not consulted, and
// nothing is written into the text.
const char *Text_NextSpan(Text_State *s, int *start, int *end) {
  const char *exp = Expression(s->model, 2);
  if (!s->text || !exp) return nullptr;
  int32_t pos = s->sentenceBase + *start;
  if (pos < 0 || pos > s->length) return nullptr;
  // The last character is tried with a blank after it, so a word can end with the text. A byte
  // that does not decode (a rewrite can leave one) fails the match wherever it stands, and the
  // rest of the text behind it would not fit the copy.
  const Text_Pattern pattern(exp);
  auto at = [&](const char *p) {
    const char *n = NextChar(p);
    int32_t c;
    if (*n || !Utf8_DecodeChar(p, &c)) return pattern.Match(s->model, p);
    // Room for the longest character of 6 bytes, the blank and the terminator.
    char last[8] = {0};
    memcpy(last, p, n - p);
    last[n - p] = ' ';
    int r = pattern.Match(s->model, last);
    // The added blank is not in the text, so a match that took it is cut back to the character's
    // own length.
    return r > n - p ? static_cast<int>(n - p) : r;
  };
  const char *p = s->text + pos;
  while (*p && at(p) <= 0) p = NextChar(p);
  if (!*p) return nullptr;
  const char *q = NextChar(p);
  int d = 0;
  while (*q && (d = at(q)) <= 0) q = NextChar(q);
  const char *e = *q ? q + d : q;
  *start = static_cast<int>(p - s->text) - s->sentenceBase;
  *end = static_cast<int>(e - s->text) - s->sentenceBase;
  return p;
}

int Text_AddToken(Text_State *s, int type, int start, int length) {
  if (s->ntokens == 65535) return 0;
  if (s->ntokens == s->tokenCapacity) {
    int cap = s->tokenCapacity ? s->tokenCapacity * 2 : 16;
    // Doubling from 16 reaches 65536, which would become 0 in the 16-bit capacity.
    if (cap > 65535) cap = 65535;
    s->tokens = static_cast<Text_Token *>(XREALLOC(s->tokens, cap * sizeof(Text_Token)));
    s->tokenCapacity = static_cast<uint16_t>(cap);
  }
  s->tokens[s->ntokens++] = {static_cast<int16_t>(type), static_cast<int16_t>(start), static_cast<int16_t>(length)};
  return 1;
}

// Replacing 3 bytes by 1 gives change = -2. Token offsets and iterator cursors are not shifted
// here, so a caller holding any past from must adjust them. str must not point into the state's
// text, which may move.
int Text_Replace(Text_State *s, int from, int to, const char *str, int n) {
  int change = n - (to - from);
  int32_t need = s->length + change + 1;
  if (need > s->capacity) {
    s->capacity = need + 1024;
    s->text = static_cast<char *>(XREALLOC(s->text, s->capacity));
  }
  // The tail moves before str is written, or a longer replacement would overwrite it. The extra
  // byte carries the terminator along.
  memmove(s->text + from + n, s->text + to, s->length - to + 1);
  memcpy(s->text + from, str, n);
  s->length += change;
  return change;
}

// A null buffer must come with capacity 0, so that the test below is sure to allocate. The caller
// has to keep the returned capacity for its next call.
int Text_Append(char **buf, int capacity, const char *str) {
  size_t have = *buf ? strlen(*buf) : 0, add = strlen(str);
  if (have + add + 1 > static_cast<size_t>(capacity)) {
    capacity = static_cast<int>(have + add + 1 + 1024);
    bool fresh = !*buf;
    *buf = static_cast<char *>(XREALLOC(*buf, capacity));
    // A new block has undefined contents; this makes it a valid empty string.
    if (fresh) (*buf)[0] = 0;
  }
  memcpy(*buf + have, str, add + 1);
  return capacity;
}

const char *Text_ListItem(const char *list, int size, int i) {
  if (!list) return nullptr;
  int at = 0;
  for (; i > 0 && at < size; --i) {
    const void *z = memchr(list + at, 0, size - at);
    if (!z) return nullptr;
    at = static_cast<int>(static_cast<const char *>(z) - list) + 1;
  }
  // The string must end within size. For "a", "b" in 4 bytes, i = 1 gives offset 2, while i = 2
  // reaches 4 and returns null.
  if (at >= size || !memchr(list + at, 0, size - at)) return nullptr;
  return list + at;
}

}  // extern "C"
