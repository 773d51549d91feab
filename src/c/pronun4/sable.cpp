// Markup: extraction into records and the queries on them.
#include "sable.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "pronun3.h"
#include "symbols.h"
#include "xmalloc.h"

namespace {

// The index of a name here becomes the record's kind, and Sable_Extract reads kNames[kind] back,
// so the order must agree with the SABLE_ constants.
const char *const kNames[] = {"break", "audio",  "marker", "sable",    "pron",    "sayas", "emph",
                              "pitch", "rate",   "volume", "engine",   "language", "speaker", "div"};
const int kNamed = 14;

// Attribute reports a matching word by its index, and the K_ constants below are such indexes:
// strong is 1, literal 32, paragraph 56. A word put in the middle shifts the later ones, so the
// enum has to move with it.
const char *const kKeywords[] = {
    "mark",     "strong",   "moderate", "none",    "reduced", "largest", "large",    "medium",   "small",
    "smallest", "default",  "?",        "!",       ".",       ",",       "highest",  "high",     "low",
    "lowest",   "fastest",  "fast",     "slow",    "slowest", "loudest", "loud",     "quiet",    "ipa",
    "sub",      "origin",   "x-wb",     "x-dur",   "x-pitch", "literal", "date",     "time",     "phone",
    "net",      "postal",   "currency", "math",    "fraction", "measure", "ordinal", "cardinal", "name",
    "dmy",      "mdy",      "ymd",      "ym",      "my",      "md",      "hm",       "hms",      "email",
    "url",      "sentence", "paragraph"};
enum {
  K_STRONG = 1, K_MODERATE, K_NONE, K_REDUCED, K_LARGE = 6, K_MEDIUM, K_SMALL, K_Q = 11, K_EXCL, K_DOT, K_COMMA,
  K_FASTEST = 19, K_FAST, K_SLOW, K_SLOWEST, K_LITERAL = 32, K_DATE, K_TIME, K_PHONE, K_NET, K_POSTAL, K_CURRENCY,
  K_MATH, K_FRACTION, K_MEASURE, K_ORDINAL, K_CARDINAL, K_NAME, K_SENTENCE = 55, K_PARAGRAPH
};

/// An attribute value: a keyword, a number, a percentage, or nothing usable.
struct Value {
  // Set once the closing quote is found, even when the value is neither a keyword nor a number.
  bool present = false;
  int keyword = -1;
  // A percentage sets percent and leaves number false, so a caller testing number does not take
  // 50% for 50.
  bool number = false, percent = false;
  double v = 0;
};

// Bytes of the character at p. A byte that does not decode counts as 1, so the scanning loops
// still move forward.
int CharLen(const char *p) {
  int32_t c;
  int n = Utf8_DecodeChar(p, &c);
  return n ? n : 1;
}

// Compares character by character with case folded. Both strings must end together, so "fast" does
// not equal "fastest"; a character that cannot be decoded makes them unequal.
bool FoldEqual(const Text_Fold &f, const std::string &a, const char *b) {
  const char *p = a.c_str(), *q = b;
  while (*p && *q) {
    int32_t x, y;
    int n = Utf8_DecodeChar(p, &x), k = Utf8_DecodeChar(q, &y);
    if (!n || !k || f.Map(x) != f.Map(y)) return false;
    p += n, q += k;
  }
  return !*p && !*q;
}

// Finds name="value" in the tag's text and classifies the value. The first match decides; without
// a closing quote the attribute counts as absent. raw receives the unparsed value and is left
// alone when nothing is found.
Value Attribute(const Text_Fold &f, const std::string &tag, const char *name, std::string *raw = nullptr) {
  const Pronun3_Constant *m = f.Model();
  Value out;
  std::string pat = std::string(name) + "=\"";
  const Text_Pattern pattern(pat.c_str());
  // A name is tried only at the start or after a blank, so "level" is not found inside a longer
  // word that ends in it.
  bool atWord = true;
  for (size_t i = 0; i < tag.size();) {
    int32_t c;
    int n = Utf8_DecodeChar(tag.c_str() + i, &c);
    if (!n) break;
    bool blank = Text_InList(c, m->white, m->nwhite) || c == ' ';
    if (atWord && !blank && pattern.MatchFold(f, tag.c_str() + i) > 0) {
      size_t from = i + pat.size();
      size_t to = tag.find('"', from);
      if (to == std::string::npos) return out;
      std::string v = tag.substr(from, to - from);
      out.present = true;
      if (raw) *raw = v;
      // Keywords go first because "." is one of them and would also pass the character test for
      // numbers below.
      for (int k = 0; k < static_cast<int>(sizeof kKeywords / sizeof kKeywords[0]); ++k)
        if (FoldEqual(f, v, kKeywords[k])) {
          out.keyword = k;
          return out;
        }
      std::string num = v;
      if (!num.empty() && num.back() == '%') out.percent = true, num.pop_back();
      if (num.empty() || num.find_first_not_of("+-0123456789.") != std::string::npos) return out;
      // The leading signs are multiplied together and strtod gets the rest: "+-5" gives -5 and
      // "--5" gives 5. With signs alone it gets an empty string, which yields 0.
      size_t sign = num.find_first_not_of("+-");
      double sgn = 1;
      for (size_t k = 0; k < sign && k < num.size(); ++k) sgn = num[k] == '-' ? -sgn : sgn;
      out.v = sgn * strtod(num.c_str() + (sign == std::string::npos ? num.size() : sign), nullptr);
      out.number = !out.percent;
      return out;
    }
    atWord = blank;
    i += n;
  }
  return out;
}

// Removing [at, at + n) moves every record position after it back.
void Removed(Text_State *s, int at, int n) {
  // A position inside the removed bytes falls back to at. Removing [10, 13) turns 12 into 10 and
  // 20 into 17, while 10 itself stays.
  auto move = [&](uint16_t &p) {
    if (p > at) p = static_cast<uint16_t>(p - n < at ? at : p - n);
  };
  for (int i = 0; i < s->ntags; ++i) move(s->tags[i].start), move(s->tags[i].end);
  // The extra byte carries the terminating zero along.
  memmove(s->text + at, s->text + at + n, s->length - at - n + 1);
  s->length -= n;
}

// The copy belongs to the record it is stored in and is released by Sable_Clear.
char *Copy(const std::string &v) {
  char *c = static_cast<char *>(XMALLOC(v.size() + 1));
  memcpy(c, v.c_str(), v.size() + 1);
  return c;
}

// Fills the fields of a fresh record from its start tag. The record comes in zeroed, so an absent
// attribute or an unlisted keyword leaves 0 or null.
void Interpret(const Text_Fold &f, Sable_Tag *t, const std::string &tag) {
  const Pronun3_Constant *m = f.Model();
  Value v;
  switch (t->kind) {
    case SABLE_BREAK:
      // A numeric msec takes precedence; level is looked at only without one, and both end up in
      // first.
      v = Attribute(f, tag, "msec");
      if (v.number) {
        t->first = static_cast<float>(v.v);
      } else {
        v = Attribute(f, tag, "level");
        static const int levels[][2] = {{K_NONE, 0}, {K_SMALL, 1}, {K_MEDIUM, 2}, {K_LARGE, 3}};
        for (auto &l : levels)
          if (v.keyword == l[0]) t->first = static_cast<float>(l[1]);
        if (v.number) t->first = static_cast<float>(v.v);
      }
      v = Attribute(f, tag, "type");
      t->second = v.keyword == K_Q ? 1 : v.keyword == K_EXCL ? 2 : v.keyword == K_DOT ? 3 : v.keyword == K_COMMA ? 4 : 0;
      break;
    case SABLE_PRON: {
      std::string raw;
      if (Attribute(f, tag, "x-wb", &raw).present) {
        uint8_t sym[128];
        int n;
        // If the phonemes do not parse, pron stays null and Sable_Pronunciation passes the record
        // over, though its durations and pitch targets still apply.
        if (Pronun_ParsePhonemeText(m, raw.c_str(), sym, 127, &n) == PRONUN_OK)
          t->pron = Copy(std::string(reinterpret_cast<char *>(sym), n));
      }
      if (Attribute(f, tag, "x-dur", &raw).present) t->duration = Copy(raw);
      if (Attribute(f, tag, "x-pitch", &raw).present) t->pitch = Copy(raw);
      break;
    }
    case SABLE_SAYAS: {
      v = Attribute(f, tag, "mode");
      // Code 12 is held back by Sable_TypeAt, so those modes are recorded but not reported as a
      // type there.
      static const int modes[][2] = {{K_DATE, 1},     {K_TIME, 2},     {K_CURRENCY, 3}, {K_PHONE, 5},
                                     {K_CARDINAL, 6}, {K_ORDINAL, 7},  {K_LITERAL, 8},  {K_NET, 10},
                                     {K_POSTAL, 12},  {K_MATH, 12},    {K_FRACTION, 12}, {K_MEASURE, 12},
                                     {K_NAME, 12}};
      for (auto &x : modes)
        if (v.keyword == x[0]) t->first = static_cast<float>(x[1]);
      break;
    }
    case SABLE_EMPH:
      v = Attribute(f, tag, "level");
      t->first = v.keyword == K_STRONG ? 2.0f : v.keyword == K_MODERATE ? 1.0f : v.keyword == K_NONE ? 0.5f : 0.0f;
      if (v.number) t->first = static_cast<float>(v.v);
      break;
    case SABLE_RATE: {
      // Kept as factors on durations: a speed keyword v lengthens by 1/v.
      v = Attribute(f, tag, "speed");
      // Speeds in tenths: fast gives 10/12, about 0.83, and slowest gives 10/5 = 2.
      static const int speeds[][2] = {{K_MEDIUM, 10}, {K_FAST, 12}, {K_FASTEST, 15}, {K_SLOW, 7}, {K_SLOWEST, 5}};
      for (auto &x : speeds)
        if (v.keyword == x[0]) t->first = 10.0f / static_cast<float>(x[1]);
      // A plain number is an absolute rate and goes to second; Sable_Rate uses it only while first
      // is 0.
      if (v.number) t->second = static_cast<float>(v.v);
      // "+25%" gives 100/125 = 0.8 and "-50%" gives 2. At -100 or below the divisor would be zero
      // or negative, so the value is ignored.
      if (v.percent && v.v > -100) t->first = static_cast<float>(100.0 / (v.v + 100.0));
      break;
    }
    case SABLE_DIV:
      v = Attribute(f, tag, "type");
      t->first = v.keyword == K_SENTENCE ? 1.0f : v.keyword == K_PARAGRAPH ? 2.0f : 0.0f;
      break;
    default:
      break;
  }
}

// Kinds that leave a record behind; tags of other kinds are still cut out of the text.
bool Records(int kind) { return kind == SABLE_BREAK || kind == SABLE_MARKER || (kind >= SABLE_PRON && kind <= SABLE_VOLUME) || kind == SABLE_DIV; }

// First record of the kind that encloses the whole range, given relative to the sentence. Records
// are appended in the order their tags open, so of two nested elements the outer one is found.
// With what 1 the record must have durations, with 2 pitch targets.
const Sable_Tag *Covering(const Text_State *s, int kind, int start, int end, int what) {
  start += s->sentenceBase, end += s->sentenceBase;
  for (int i = 0; i < s->ntags; ++i) {
    const Sable_Tag &t = s->tags[i];
    if (t.kind != kind || t.start > start || t.end < end) continue;
    if ((what == 1 && !t.duration) || (what == 2 && !t.pitch)) continue;
    return &t;
  }
  return nullptr;
}

// Whether only "<" itself matches a "<" of a pattern compared with case folded (the case table
// maps nothing onto it and it onto nothing).
bool OnlyItselfFolds(const Pronun3_Constant *m, int32_t c) {
  if (m->upper && m->lower)
    for (int i = 0; i < m->ncase; ++i)
      if (m->upper[i] == c || m->lower[i] == c) return false;
  return true;
}

// Whether a folded match takes c for the pattern's character member.
bool Alike(const Text_Fold &f, int32_t member, int32_t c) { return member == c || f.Map(member) == f.Map(c); }

/// The tag patterns, read once: the same for every text and model.
struct TagPatterns {
  // The pattern sources are members so that they live as long as the patterns built from them.
  std::string openText[kNamed], shutText[kNamed];
  Text_Pattern tag{"<[a-zA-Z](\"[^\"]*\"|[^\">])+>"}, x{"</?x\\-(\"[^\"]*\"|[^>])+>"}, open[kNamed], shut[kNamed];
  TagPatterns() {
    for (int k = 0; k < kNamed; ++k) {
      // The blank or ">" after the name keeps a longer name with the same beginning from matching.
      openText[k] = std::string("<") + kNames[k] + "( +|>)";
      shutText[k] = std::string("</") + kNames[k] + ">";
      open[k] = Text_Pattern(openText[k].c_str());
      shut[k] = Text_Pattern(shutText[k].c_str());
    }
  }
  TagPatterns(const TagPatterns &) = delete;
};

}  // namespace

extern "C" {

// Strips the tags from the text in place and appends records whose positions refer to the stripped
// text. After a removal pos stays put, because the next character, perhaps another tag, has moved
// there. Nested tags are thus handled in later rounds, and Removed pulls the enclosing records'
// ends back. Without a model the text is left as it is.
void Sable_Extract(Text_State *s) {
  const Pronun3_Constant *m = s->model;
  s->markupLimit = 65535;
  if (!m) return;
  // Every tag pattern begins with "<": where the text cannot match it, the matcher is not run (the
  // search for an element's end tag would run it at every character to the text's end, per tag).
  const bool plainLt = OnlyItselfFolds(m, '<');
  static const TagPatterns patterns;
  const Text_Fold folds(m);
  int pos = 0;
  // Starting from the number in use makes the first append reallocate, whatever room the array
  // really has.
  int capacity = s->ntags;
  while (pos < s->length) {
    char *t = s->text + pos;
    int n = *t == '<' ? patterns.tag.Match(m, t) : 0;
    if (n <= 0) {
      pos += CharLen(t);
      continue;
    }
    // An element's pattern goes on from "<" with its name's first letter: a name whose first letter
    // the character after "<" does not fold to cannot match here.
    int32_t second = 0;
    Utf8_DecodeChar(t + 1, &second);  // a letter: the tag pattern matched
    int kind = -1;
    for (int k = 0; k < kNamed && kind < 0; ++k)
      if (Alike(folds, kNames[k][0], second) && patterns.open[k].MatchFold(folds, t) > 0) kind = k;
    if (kind < 0) kind = patterns.x.Match(m, t) > 0 ? SABLE_X : SABLE_OTHER;
    // From markupLimit on, tags other than sable are left in the text as ordinary characters.
    if (kind != SABLE_SABLE && pos >= s->markupLimit) {
      pos += CharLen(t);
      continue;
    }
    // Copied because the removals below overwrite these bytes before Interpret reads them.
    std::string tag(t, n);
    int close = -1, closeLen = 0;
    bool element = kind >= SABLE_SABLE && kind <= SABLE_DIV;
    if (element) {
      const Text_Pattern &open = patterns.open[kind], &shut = patterns.shut[kind];
      // Counts open nested elements of the same name. In "<emph>a<emph>b</emph>c</emph>" the inner
      // start raises it to 1, the first end tag lowers it to 0 and the second closes. For kinds
      // below SABLE_EMPH nested starts are not counted and the first end tag closes.
      int depth = 0;
      for (int q = pos + n; q < s->length; q += CharLen(s->text + q)) {
        const char *at = s->text + q;
        if (plainLt && *at != '<') continue;
        // After the "<" the end tag needs "/", a nested start the name's first letter.
        int32_t c;
        if (plainLt && (!at[1] || !Utf8_DecodeChar(at + 1, &c) ||
                        !(Alike(folds, '/', c) || (kind >= SABLE_EMPH && Alike(folds, kNames[kind][0], c)))))
          continue;
        if (kind >= SABLE_EMPH && open.MatchFold(folds, at) > 0) {
          ++depth;
        } else if (int k = shut.MatchFold(folds, at); k > 0) {
          if (depth-- == 0) {
            close = q, closeLen = k;
            break;
          }
        }
      }
    }
    // The end tag goes first: cutting the start tag would move it and make close stale.
    if (close >= 0) Removed(s, close, closeLen);
    Removed(s, pos, n);
    // The start tag's n bytes are gone by now: "<emph>hi</emph>" has n 6 and close 8, so the range
    // is [0, 2). An element without an end tag reaches to the end of the text; other tags get an
    // empty range at pos.
    int end = close >= 0 ? close - n : element ? s->length : pos;
    if (kind == SABLE_SABLE) s->markupLimit = static_cast<uint16_t>(end);
    if (Records(kind)) {
      if (s->ntags == capacity) {
        capacity = capacity ? capacity * 2 : 8;
        s->tags = static_cast<Sable_Tag *>(XREALLOC(s->tags, capacity * sizeof(Sable_Tag)));
      }
      Sable_Tag *r = &s->tags[s->ntags++];
      *r = {static_cast<uint8_t>(kind), static_cast<uint16_t>(pos), static_cast<uint16_t>(end), 0, 0,
            nullptr, nullptr, nullptr};
      Interpret(folds, r, tag);
    }
  }
}

// Type of the record starting exactly at offset, which is taken as a position in the whole text,
// without sentenceBase. Gives 0 for a pronunciation or a sayas without a known mode, and -1, with
// length untouched, when none fits.
int Sable_TypeAt(const Text_State *s, int offset, int *length) {
  for (int i = 0; i < s->ntags; ++i) {
    const Sable_Tag &t = s->tags[i];
    if (t.start != offset) continue;
    if ((t.kind == SABLE_SAYAS && t.first < 12) || t.kind == SABLE_PRON) {
      *length = t.end - t.start;
      return t.kind == SABLE_PRON ? 0 : static_cast<int>(t.first);
    }
  }
  return -1;
}

// Adjusts the records after the text at offset grew or shrank by change. Positions equal to offset
// stay: with offset 10 and change 3, [10, 14) becomes [10, 17), and a record ending at 10 is
// unchanged.
void Sable_Shift(Text_State *s, int offset, int change) {
  for (int i = 0; i < s->ntags; ++i) {
    Sable_Tag &t = s->tags[i];
    if (t.start > offset) t.start = static_cast<uint16_t>(t.start + change);
    if (t.end > offset) t.end = static_cast<uint16_t>(t.end + change);
  }
}

// Unlike the duration and pitch queries, the range must equal the record's exactly. If out cannot
// hold the symbols and the terminating zero, the result is 0 and nothing is written.
int Sable_Pronunciation(const Text_State *s, int start, int end, char *out, int size) {
  start += s->sentenceBase, end += s->sentenceBase;
  for (int i = 0; i < s->ntags; ++i) {
    const Sable_Tag &t = s->tags[i];
    if (t.kind != SABLE_PRON || !t.pron || t.start != start || t.end != end) continue;
    size_t n = strlen(t.pron);
    if (static_cast<int>(n) >= size) return 0;
    memcpy(out, t.pron, n + 1);
    return 1;
  }
  return 0;
}

// Reads the entry numbered phone, from 0, of a blank-separated list and rounds it: phone 1 of "80
// 92.5 70" gives 93. A missing or malformed entry gives -1.
int Sable_Duration(const Text_State *s, int start, int end, int phone) {
  const Sable_Tag *t = Covering(s, SABLE_PRON, start, end, 1);
  if (!t) return -1;
  const char *p = t->duration;
  for (int i = 0; i < phone; ++i) {
    while (*p == ' ') ++p;
    if (!*p) return -1;
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  double sign = 1;
  if (*p == '-' || *p == '+') sign = *p++ == '-' ? -1 : 1;
  const char *digits = p;
  double v = 0, scale = 1;
  bool point = false;
  for (; *p && *p != ' '; ++p) {
    if (*p == '.' && !point) {
      point = true;
    } else if (*p >= '0' && *p <= '9') {
      if (point) scale /= 10, v += (*p - '0') * scale;
      else v = v * 10 + (*p - '0');
    } else {
      return -1;
    }
  }
  // Rejects an entry without digits, and values too large for the conversion to int.
  if (p == digits || v > 1e9) return -1;
  return static_cast<int>(floor(sign * v + 0.5));
}

// Commas separate the phones and blanks the a:b pairs of one phone: in "10:120 50:140,0:110" phone
// 0 has two targets and phone 1 has one. out needs room for 2 * max floats. An empty group gives
// 0, a missing or malformed one -1.
int Sable_PitchTargets(const Text_State *s, int start, int end, int phone, float *out, int max) {
  const Sable_Tag *t = Covering(s, SABLE_PRON, start, end, 2);
  if (!t) return -1;
  const char *p = t->pitch;
  for (int i = 0; i < phone; ++i) {
    p = strchr(p, ',');
    if (!p) return -1;
    ++p;
  }
  auto number = [&](float *v) {
    char *e;
    // Checked first because strtof would also accept signs, leading blanks and words such as
    // "inf".
    if (!((*p >= '0' && *p <= '9') || *p == '.')) return false;
    *v = strtof(p, &e);
    p = e;
    return true;
  };
  int n = 0;
  while (true) {
    while (*p == ' ') ++p;
    if (!*p || *p == ',') break;
    float a, b;
    if (!number(&a) || *p++ != ':' || !number(&b)) return -1;
    // Pairs beyond max are still parsed, so an error among them also gives -1.
    if (n < max) out[2 * n] = a, out[2 * n + 1] = b;
    ++n;
  }
  return n < max ? n : max;
}

// Returns 0 when no rate element encloses the range, so a caller can tell that nothing was set.
float Sable_Rate(const Text_State *s, int start, int end, float speakingRate) {
  const Sable_Tag *t = Covering(s, SABLE_RATE, start, end, 0);
  if (!t) return 0;
  return t->first != 0 ? t->first * speakingRate : t->second;
}

// Frees the strings the records own before the array itself, then resets the fields so that a new
// extraction starts without records.
void Sable_Clear(Text_State *s) {
  for (int i = 0; i < s->ntags; ++i) {
    xfree(s->tags[i].pron, __FILE__);
    xfree(s->tags[i].duration, __FILE__);
    xfree(s->tags[i].pitch, __FILE__);
  }
  if (s->tags) xfree(s->tags, __FILE__);
  s->tags = nullptr;
  s->ntags = 0;
  s->markupLimit = 65535;
}

}  // extern "C"
