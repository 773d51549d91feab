// The language normalisers and the dispatch by language.
#include "normalise.h"

#include <string.h>

#include <string>
#include <vector>

#include "pronun3.h"
#include "sable.h"

namespace {

const char kWeb[] = "([a-zA-Z]+:)?(//)?[a-zA-Z][^ \\.]+\\.[^ ]+";
const char kEmail[] = "[^ @]+@[^. ]+\\.[^ @,;:\"\\)}\\]'?!]*";

// Positions of words in the model's text data, texts[5]; the list's order must agree with them.
// Runs are reached by adding to their first slot: units 8 to 16, ten to nineteen 17 to 26, the
// tens 27 to 34, six irregular ordinals 35 to 40, months 43 to 54.
enum Slot {
  W_MINUS = 0, W_POINT = 1, W_HUNDRED = 2, W_THOUSAND = 3, W_MILLION = 4, W_ZERO = 7, W_ONE = 8, W_TEN = 17,
  W_TWENTY = 27, W_FIRST = 35, W_ELEVENTH = 41, W_JANUARY = 43, W_COLON = 55, W_AT = 56, W_DASH = 57,
  W_UNDERSCORE = 58, W_SLASH = 59, W_QUESTION = 60, W_EXCLAIM = 61, W_OH = 62, W_DOLLAR = 63, W_DOLLARS = 64,
  W_AND = 65, W_CENT = 66, W_CENTS = 67, W_PLUS = 68, W_STAR = 69, W_EXTENSION = 70
};

// A slot the list does not have reads as an empty string, which Words::Add drops, so a short list
// loses words but does not stop the reading.
std::string Word(const Pronun3_Constant *m, int slot) {
  const char *w = Text_ListItem(m->texts[5], m->textSize[5], slot);
  return w ? w : "";
}

// Words joined by single blanks; empty words are left out.
struct Words {
  std::string text;
  void Add(const std::string &w) {
    if (w.empty()) return;
    if (!text.empty()) text += ' ';
    text += w;
  }
};

std::string Digit(const Pronun3_Constant *m, int d) { return Word(m, d == 0 ? W_ZERO : W_ONE + d - 1); }

/// What a normaliser of the shared design does differently by language.
struct Design {
  bool us;
  const char *endOfToken;  // null: standard expression 6
};

const char *Standard(const Pronun3_Constant *m, int i) {
  const char *e = Text_ListItem(m->texts[4], m->textSize[4], i);
  return e && *e ? e : nullptr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Numbers in a token, each with its digits' span, separated by runs of other characters.
struct Found {
  long value;
  int start, end;
};

std::vector<Found> Numbers(const std::string &t, int most) {
  std::vector<Found> out;
  size_t i = 0;
  while (i < t.size() && static_cast<int>(out.size()) < most) {
    while (i < t.size() && !IsDigit(t[i])) ++i;
    if (i == t.size()) break;
    size_t s = i;
    long v = 0;
    while (i < t.size() && IsDigit(t[i])) {
      // A value of nine digits is read exactly; a tenth digit sets 1000000000 and further ones
      // keep it, so a long run cannot overflow and still fails the bounds of DateWords.
      if (v < 100000000) v = v * 10 + (t[i] - '0');
      else v = 1000000000;
      ++i;
    }
    out.push_back({v, static_cast<int>(s), static_cast<int>(i)});
  }
  return out;
}

bool Cardinal(const Pronun3_Constant *m, long v, std::string *out) {
  Norm_Number n;
  n.value = v < 0 ? -v : v;
  n.negative = v < 0;
  return EnUs_NumberWords(m, n, false, out);
}

// Reads a year in two halves, 1984 as nineteen and eighty four, 1905 as nineteen, oh, five. Years
// below 100, and those less than ten past a full thousand such as 2007, are read as plain
// cardinals.
bool Year(const Pronun3_Constant *m, long y, bool widen, std::string *out) {
  if (widen) y += y < 50 ? 2000 : 1900;
  if (y < 100 || y % 1000 < 10) return Cardinal(m, y, out);
  std::string hundreds, rest;
  Cardinal(m, y / 100, &hundreds);
  Words w;
  w.Add(hundreds);
  if (y % 100 == 0) {
    w.Add(Word(m, W_HUNDRED));  // nineteen hundred
  } else if (y % 100 < 10) {
    w.Add(Word(m, W_OH));
    w.Add(Digit(m, static_cast<int>(y % 10)));
  } else {
    Cardinal(m, y % 100, &rest);
    w.Add(rest);
  }
  *out = w.text;
  return true;
}

// Three numbers are month, day and year, in that order: "3/4/85" gives March, the ordinal of 4 and
// the year 1985. With fewer, the first number alone is read, as a year. False leaves the token's
// text as it is.
bool DateWords(const Pronun3_Constant *m, const std::string &t, std::string *out) {
  std::vector<Found> n = Numbers(t, 3);
  if (n.empty()) return false;
  if (n.size() == 3) {
    long month = n[0].value, day = n[1].value, year = n[2].value;
    if (month < 1 || month > 12 || day < 1 || day > 31 || year > 3000) return false;
    Norm_Number d;
    d.value = day;
    std::string dayWords, yearWords;
    EnUs_NumberWords(m, d, true, &dayWords);
    // The width of the digits counts here, not the value: "05" and "85" are widened to 2005 and
    // 1985, a year written "1985" is not.
    bool twoDigits = n[2].end - n[2].start == 2;
    Year(m, year, twoDigits || year < 10, &yearWords);
    Words w;
    w.Add(Word(m, W_JANUARY + static_cast<int>(month) - 1));
    w.Add(dayWords);
    w.Add(yearWords);
    *out = w.text;
    return true;
  }
  if (n[0].value > 3000) return false;
  return Year(m, n[0].value, n[0].value < 10, out);
}

// Minutes or seconds: above 9 a number, else "oh" and the number, "oh oh" for 0.
void Sixty(const Pronun3_Constant *m, long v, Words *w) {
  std::string s;
  if (v > 9) {
    Cardinal(m, v, &s);
    w->Add(s);
    return;
  }
  w->Add(Word(m, W_OH));
  if (v == 0) {
    w->Add(Word(m, W_OH));
  } else {
    Cardinal(m, v, &s);
    w->Add(s);
  }
}

// Takes up to three numbers, hours, minutes and seconds, and stops at the first "am" or "pm". Two
// are needed at least, so "5 pm" is refused; "10:05 pm" gives ten, oh, five, "p m".
bool TimeWords(const Pronun3_Constant *m, const std::string &t, std::string *out) {
  std::vector<long> parts;
  char half = 0;
  size_t i = 0;
  while (parts.size() < 3 && !half) {
    while (i < t.size() && !IsDigit(t[i])) ++i;
    if (i == t.size()) break;
    long v = 0;
    while (i < t.size() && IsDigit(t[i])) v = v < 100000 ? v * 10 + (t[i++] - '0') : (++i, v);
    parts.push_back(v);
    int k = Text_Match(m, t.c_str() + i, " *(a|A|p|P)(m|M)");
    if (k > 0) {
      // The match ends in the m, so the letter before it is the a or p: for " PM" k is 3 and index
      // 1 of the match holds P. Setting bit 0x20 makes it lowercase.
      half = static_cast<char>(t[i + k - 2] | 0x20);
      i += k;
    }
  }
  if (parts.size() < 2 || parts[0] > 24 || parts[1] > 60) return false;
  Words w;
  std::string s;
  Cardinal(m, parts[0], &s);
  w.Add(s);
  Sixty(m, parts[1], &w);
  if (parts.size() == 3) Sixty(m, parts[2], &w);
  if (half) w.Add(std::string(1, half) + " m");
  *out = w.text;
  return true;
}

// Only a leading dollar sign is understood; other money tokens are refused and keep their text.
// "$3.5" gives three dollars and fifty cents.
bool MoneyWords(const Pronun3_Constant *m, const std::string &t, std::string *out) {
  int k = Text_Match(m, t.c_str(), "\\$ *");
  if (k <= 0) return false;
  Norm_Number n;
  if (!EnUs_ParseNumber(m, t.c_str() + k, static_cast<int>(t.size()) - k, &n)) return false;
  std::string amount;
  Norm_Number whole = n;
  whole.decimals.clear();
  whole.point = false;
  if (!EnUs_NumberWords(m, whole, false, &amount)) return false;
  Words w;
  w.Add(amount);
  w.Add(Word(m, n.value == 1 && !n.negative ? W_DOLLAR : W_DOLLARS));
  // One digit after the point is tens of cents; digits past the second are not read.
  std::string c = n.decimals.substr(0, 2);
  if (c.size() == 1) c += '0';
  if (!c.empty() && c != "00") {
    long cents = (c[0] - '0') * 10 + (c[1] - '0');
    std::string cw;
    Cardinal(m, cents, &cw);
    w.Add(Word(m, W_AND));
    w.Add(cw);
    w.Add(Word(m, cents == 1 ? W_CENT : W_CENTS));
  }
  *out = w.text;
  return true;
}

int SymbolSlot(char c) {
  switch (c) {
    case '!': return W_EXCLAIM;
    case '*': return W_STAR;
    case '-': return W_DASH;
    case '/': return W_SLASH;
    case ':': return W_COLON;
    case '?': return W_QUESTION;
    case '@': return W_AT;
    case '_': return W_UNDERSCORE;
    default: return -1;
  }
}

bool IsBlank(const Pronun3_Constant *m, const char *p) {
  int32_t c;
  return Utf8_DecodeChar(p, &c) && Text_InList(c, m->white, m->nwhite);
}

// Letters stay joined, while digits and symbols become words set off by blanks: "a_b.c" gives "a
// underscore b dot c". A dot before a blank stays a dot.
std::string AddressWords(const Pronun3_Constant *m, const std::string &t) {
  std::string o;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    std::string w;
    bool blankAfter = i + 1 < t.size() && IsBlank(m, t.c_str() + i + 1);
    if (IsDigit(c)) w = Digit(m, c - '0');
    else if (int s = SymbolSlot(c); s >= 0) w = Word(m, s);
    else if (c == '.' && !blankAfter) w = "dot";
    if (w.empty()) {
      o += c;
      continue;
    }
    if (!o.empty() && o.back() != ' ') o += ' ';
    o += w;
    if (i + 1 < t.size() && !blankAfter) o += ' ';
  }
  return o;
}

// Digits are read one by one and "x" as the word for extension; blanks, dashes and brackets are
// dropped, so "+49 x7" gives plus, four, nine, extension, seven.
std::string PhoneWords(const Pronun3_Constant *m, const std::string &t) {
  Words w;
  for (char c : t) {
    if (c == '+') w.Add(Word(m, W_PLUS));
    else if (IsDigit(c)) w.Add(Digit(m, c - '0'));
    else if (c == 'x' || c == 'X') w.Add(Word(m, W_EXTENSION));
  }
  return w.text;
}

// Roman numerals: a letter worth less than the next one is taken away.
long Roman(const std::string &t) {
  auto worth = [](char c) {
    switch (c) {
      case 'I': return 1;
      case 'V': return 5;
      case 'X': return 10;
      case 'L': return 50;
      case 'C': return 100;
      case 'D': return 500;
      case 'M': return 1000;
      default: return 0;
    }
  };
  long sum = 0;
  // Stops at the first character that is no capital numeral; what follows the last numeral is
  // worth 0, so the last one is added. "MCMXCIV" sums 1000 - 100 + 1000 - 10 + 100 - 1 + 5 = 1994.
  for (size_t i = 0; i < t.size() && worth(t[i]); ++i) {
    int v = worth(t[i]), next = i + 1 < t.size() ? worth(t[i + 1]) : 0;
    sum += next > v ? -v : v;
  }
  return sum;
}

bool NumberWords(const Pronun3_Constant *m, const std::string &token, bool ordinal, bool japanese, std::string *out) {
  std::string t = token;
  if (!t.empty() && IsBlank(m, t.c_str())) t.erase(0, 1);
  // A match at the beginning is enough, since Roman goes through the token itself: of "MCM" the
  // pattern covers just "MC", yet 1900 is read.
  if (!japanese && Text_Match(m, t.c_str(), "D*M*C*D*L*C*X*L*V*X*I*V*I*") > 0) return Cardinal(m, Roman(t), out);
  // An ordinal ending after digits; with a decimal part the number is read as a cardinal.
  if (!japanese && t.size() >= 3 && IsDigit(t[t.size() - 3])) {
    std::string end = t.substr(t.size() - 2);
    for (const char *e : {"st", "th", "rd", "nd", "ST", "TH", "RD", "ND"})
      if (end == e) {
        t.resize(t.size() - 2);
        ordinal = true;
        break;
      }
  }
  Norm_Number n;
  if (!EnUs_ParseNumber(m, t.c_str(), static_cast<int>(t.size()), &n)) return false;
  if (japanese) return JaRomaji_NumberWords(m, n, out);
  return EnUs_NumberWords(m, n, ordinal && n.decimals.empty(), out);
}

std::string SpellWords(const Pronun3_Constant *m, const std::string &t, bool mapped, bool capitals, bool japanese) {
  std::string o;
  if (japanese) {
    for (char c : t) o += IsDigit(c) ? Word(m, 2 + (c - '0')) + " " : std::string(1, c);
    return o;
  }
  for (const char *p = t.c_str(); *p;) {
    int32_t c;
    int n = Utf8_DecodeChar(p, &c);
    if (!n) break;
    if (mapped) c = Text_MapChar(m, c);
    std::string w;
    char buf[8];
    if (c >= '0' && c <= '9') {
      w = Digit(m, c - '0');
    } else if ((c >= 'a' && c <= 'z') || (capitals && c >= 'A' && c <= 'Z')) {
      w.assign(buf, Utf8_EncodeChar(c, buf));
    } else {
      // The bound comes before the narrowing to char, else a code point such as 0x121 would be
      // taken for "!".
      int s = c < 128 ? SymbolSlot(static_cast<char>(c)) : -1;
      if (c == '\\') s = W_SLASH;
      if (c == '$') s = W_DOLLAR;
      if (c == '+') s = W_PLUS;
      if (c == '.') s = W_POINT;
      w = s >= 0 ? Word(m, s) : std::string(buf, Utf8_EncodeChar(c, buf));
    }
    p += n;
    o += w;
    if (*p) o += ' ';
  }
  return o;
}

// Rewrites [at, at + len) to r unless the text would pass its limit; the new length.
int Rewrite(Text_State *s, int at, int len, const std::string &r) {
  // The change may be negative. When the text has no room the old words stay and the old length is
  // returned, so callers step over the token as it stands.
  int change = static_cast<int>(r.size()) - len;
  if (s->length + change > TEXT_MAX) return len;
  Text_Replace(s, at, at + len, r.data(), static_cast<int>(r.size()));
  // Sable_TypeAt is asked by text position, so Sable_Shift has to learn of a change in length
  // before the next question.
  Sable_Shift(s, at, change);
  return len + change;
}

bool Letter(char c, bool capitals) { return (c >= 'a' && c <= 'z') || c == '\'' || (capitals && c >= 'A' && c <= 'Z'); }

// An ordinary word at pos and the character that ends it; the position after them.
int Ordinary(Text_State *s, int pos, bool us, bool japanese) {
  // In US text a capital ends the run of letters: in "aB" the a is passed, B is mapped to b and a
  // blank goes in before it, which gives "a b". In the same way "end," becomes "end ,".
  const Pronun3_Constant *m = s->model;
  int p = pos;
  while (p < s->length && Letter(s->text[p], japanese)) {
    if (!japanese) {
      int32_t to = Text_MapChar(m, s->text[p]);
      if (to > 0 && to < 128) s->text[p] = static_cast<char>(to);
    }
    ++p;
  }
  if (p >= s->length) return p;
  int32_t c;
  int n = Utf8_DecodeChar(s->text + p, &c);
  if (!n) return s->length;
  if (Text_InList(c, m->white, m->nwhite)) return p + n;
  if (!japanese) {
    int32_t to = Text_MapChar(m, c);
    char buf[8];
    // The mapped form must take as many bytes as the character did, since nothing after it is
    // moved.
    if (to != c && Utf8_EncodeChar(to, buf) == n) memcpy(s->text + p, buf, n);
  }
  if (us && p > pos && s->length < TEXT_MAX) {
    Text_Replace(s, p, p, " ", 1);
    Sable_Shift(s, p, 1);
    ++p;
  }
  return p + n;
}

bool EndsToken(const Pronun3_Constant *m, const char *at, const Text_Pattern &pattern) {
  return *at == 0 || pattern.Match(m, at) > 0;
}

// Walks the text once from left to right. Markup from Sable decides a token's type first, then the
// patterns; a recognised token is replaced by its words and recorded, anything else goes through
// Ordinary. pos moves past what was written, so words put in are not normalised again.
void Shared(Text_State *s, const char *text, const Design &d) {
  Text_Set(s, text);
  const Pronun3_Constant *m = s->model;
  if (!m) return;
  // The patterns stay the same for the whole text: read once, tried at every token.
  const Text_Pattern endPattern(d.endOfToken ? d.endOfToken : Standard(m, 6));
  struct Try {
    Text_Pattern pattern;
    int type;
  } order[] = {{Text_Pattern(Standard(m, 0)), TOKEN_DATE},  {Text_Pattern(Standard(m, 1)), TOKEN_TIME},
               {Text_Pattern(Standard(m, 2)), TOKEN_MONEY}, {Text_Pattern(kEmail), TOKEN_EMAIL},
               {Text_Pattern(kWeb), TOKEN_WEB},             {Text_Pattern(Standard(m, 3)), TOKEN_PHONE},
               {Text_Pattern(Standard(m, 4)), TOKEN_NUMBER}, {Text_Pattern(d.us ? Standard(m, 5) : nullptr), TOKEN_SPELL}};
  int pos = Text_SkipBlanks(m, s->text);
  while (pos < s->length) {
    int len = 0;
    int type = Sable_TypeAt(s, pos, &len);
    if (type == TOKEN_WORD && len > 0) {  // an explicit pronunciation is left as it stands
      pos += len;
      continue;
    }
    if (type < 0) {
      for (const Try &t : order) {
        int k = t.pattern.Match(m, s->text + pos);
        if (k > 0) {
          type = t.type, len = k;
          break;
        }
      }
      // A match that runs into more of the same token is dropped, and no later pattern is tried.
      // US numbers are exempt, so the 5 of "5km" can be read with "km" right behind it.
      if (type > 0 && !(d.us && type == TOKEN_NUMBER) && !EndsToken(m, s->text + pos + len, endPattern)) type = -1;
    }
    if (type <= 0) {
      pos = Ordinary(s, pos, d.us, false);
      continue;
    }
    std::string token(s->text + pos, len), words;
    bool read = true;
    switch (type) {
      case TOKEN_DATE: read = DateWords(m, token, &words); break;
      case TOKEN_TIME: read = TimeWords(m, token, &words); break;
      case TOKEN_MONEY: read = MoneyWords(m, token, &words); break;
      case TOKEN_WEB: case TOKEN_EMAIL: words = AddressWords(m, token); break;
      case TOKEN_PHONE: words = PhoneWords(m, token); break;
      case TOKEN_NUMBER: case TOKEN_ORDINAL:
        read = NumberWords(m, token, type == TOKEN_ORDINAL, false, &words);
        // The blank keeps a number apart from letters written right behind it: "5km" gives "five
        // km".
        if (read && d.us) words += ' ';
        break;
      case TOKEN_SPELL: words = SpellWords(m, token, d.us, !d.us, false); break;
      default: read = false;
    }
    // A token that its reader refuses, or whose type has no reader, keeps its text and length; it
    // is recorded all the same.
    int newLength = read ? Rewrite(s, pos, len, words) : len;
    // A token read as nothing is gone: no unit of no length for the word iterator.
    if (newLength > 0) Text_AddToken(s, type, pos, newLength);
    pos += newLength;
  }
}

}  // namespace

// Commas and blanks are skipped wherever they stand, while a second point or another character
// refuses the text: "1,234.50" gives value 1234 and decimals "50".
bool EnUs_ParseNumber(const Pronun3_Constant *m, const char *text, int length, Norm_Number *out) {
  *out = Norm_Number();
  // Counts the digits before the point, leading zeros included. The limit of nine keeps value
  // within a 32-bit long.
  int i = 0, digits = 0;
  if (i < length && text[i] == '-') out->negative = true, ++i;
  for (; i < length; ++i) {
    char c = text[i];
    if (IsDigit(c)) {
      if (out->point) {
        out->decimals += c;
      } else {
        // More than nine integer digits are no number read here.
        if (++digits > 9) return false;
        out->value = out->value * 10 + (c - '0');
      }
    } else if (c == '.' && !out->point) {
      out->point = true;
    } else if (c == ',' || IsBlank(m, text + i)) {
    } else {
      return false;
    }
  }
  return digits > 0 || !out->decimals.empty();
}

bool EnUs_NumberWords(const Pronun3_Constant *m, const Norm_Number &n, bool ordinal, std::string *out) {
  if (n.value > 999999999) return false;
  Words w;
  if (n.negative) w.Add(Word(m, W_MINUS));
  // The last word's kind decides its ordinal form.
  enum { OTHER, UNITS, TEEN, TENS } last = OTHER;
  int lastDigit = 0;
  if (n.value == 0) {
    w.Add(Word(m, W_ZERO));
  } else {
    long groups[3] = {n.value / 1000000, n.value / 1000 % 1000, n.value % 1000};
    const int names[3] = {W_MILLION, W_THOUSAND, -1};
    for (int g = 0; g < 3; ++g) {
      long v = groups[g];
      // An empty group is passed over together with its name: 1000005 is one million five.
      if (v == 0) continue;
      if (v >= 100) {
        w.Add(Digit(m, static_cast<int>(v / 100)));
        w.Add(Word(m, W_HUNDRED));
        last = OTHER;
      }
      int t = static_cast<int>(v % 100);
      if (t >= 10 && t < 20) {
        w.Add(Word(m, W_TEN + t - 10));
        last = TEEN, lastDigit = t - 10;
      } else {
        if (t >= 20) w.Add(Word(m, W_TWENTY + t / 10 - 2)), last = TENS;
        if (t % 10) w.Add(Digit(m, t % 10)), last = UNITS, lastDigit = t % 10;
      }
      // The group's name is now the last word, so an ordinal is built on it: 2000 gives "two
      // thousandth".
      if (names[g] >= 0) w.Add(Word(m, names[g])), last = OTHER;
    }
  }
  // Only the last word changes: of 21 "twenty" is kept and "one" becomes first. Units without a
  // slot take "th", so four gives fourth; the tens lose their last letter, so twenty gives
  // twentieth.
  if (ordinal && n.decimals.empty()) {
    std::string &t = w.text;
    size_t cut = t.rfind(' ');
    std::string head = cut == std::string::npos ? "" : t.substr(0, cut + 1);
    std::string tail = cut == std::string::npos ? t : t.substr(cut + 1);
    static const int kUnits[10] = {-1, 0, 1, 2, -1, 3, -1, -1, 4, 5};
    if (last == UNITS && kUnits[lastDigit] >= 0) tail = Word(m, W_FIRST + kUnits[lastDigit]);
    else if (last == TEEN && (lastDigit == 1 || lastDigit == 2)) tail = Word(m, W_ELEVENTH + lastDigit - 1);
    else if (last == TENS && !tail.empty()) tail = tail.substr(0, tail.size() - 1) + "ieth";
    else tail += "th";
    t = head + tail;
  }
  if (!n.decimals.empty()) {
    w.Add(Word(m, W_POINT));
    for (char c : n.decimals) w.Add(Digit(m, c - '0'));
  }
  *out = w.text;
  return true;
}

// Groups by ten thousands, not thousands. The list has slot 12 for ten, 13 to 21 for the hundreds,
// 22 to 30 for the thousands, 31 for ten thousand and 32 for a hundred million.
bool JaRomaji_NumberWords(const Pronun3_Constant *m, const Norm_Number &n, std::string *out) {
  if (n.value > 999999999) return false;
  Words w;
  auto digit = [&](int d) { return Word(m, 2 + d); };
  if (n.negative) w.Add(Word(m, 0));
  if (n.value == 0) {
    w.Add(digit(0));
  } else {
    long v = n.value;
    int d[9];
    for (int i = 0; i < 9; ++i, v /= 10) d[i] = static_cast<int>(v % 10);
    // Tells whether the word for ten thousand is due, also when the digit just before it is 0:
    // 100000 gives ten and slot 31. For 120003 the words are ten, two, slot 31, three.
    const bool manGroup = d[4] || d[5] || d[6] || d[7];
    if (d[8]) w.Add(digit(d[8])), w.Add(Word(m, 32));
    for (int p = 7; p >= 0; --p) {
      int x = d[p];
      switch (p) {
        case 7: case 3: if (x) w.Add(Word(m, 21 + x)); break;
        case 6: case 2: if (x) w.Add(Word(m, 12 + x)); break;
        case 5: case 1:
          if (x) {
            if (x != 1) w.Add(digit(x));
            w.Add(Word(m, 12));
          }
          break;
        case 4:
          if (x) w.Add(digit(x));
          if (manGroup) w.Add(Word(m, 31));
          break;
        case 0: if (x) w.Add(digit(x)); break;
      }
    }
  }
  if (!n.decimals.empty()) {
    w.Add(Word(m, 1));
    for (char c : n.decimals) w.Add(digit(c - '0'));
  }
  *out = w.text;
  return true;
}

extern "C" {

void EnUs_Normalise(Text_State *s, const char *text) { Shared(s, text, {true, "[^a-zA-Z0-9']"}); }
void De_Normalise(Text_State *s, const char *text) { Shared(s, text, {false, nullptr}); }
void EsMx_Normalise(Text_State *s, const char *text) { Shared(s, text, {false, nullptr}); }

void JaRomaji_Normalise(Text_State *s, const char *text) {
  Text_Set(s, text);
  const Pronun3_Constant *m = s->model;
  if (!m) return;
  // Here the first two standard expressions are for numbers and stretches to spell, unlike in
  // Shared, where they are for dates and times.
  const Text_Pattern end("[^a-zA-Z0-9]"), standard[2] = {Text_Pattern(Standard(m, 0)), Text_Pattern(Standard(m, 1))};
  int pos = Text_SkipBlanks(m, s->text);
  while (pos < s->length) {
    int len = 0;
    int type = Sable_TypeAt(s, pos, &len);
    if (type < 0) {
      const int types[2] = {TOKEN_NUMBER, TOKEN_SPELL};
      for (int i = 0; i < 2 && type < 0; ++i) {
        int k = standard[i].Match(m, s->text + pos);
        // A match without a token end is passed over and the next expression gets its turn, where
        // Shared would give up.
        if (k > 0 && EndsToken(m, s->text + pos + k, end)) type = types[i], len = k;
      }
    }
    if (type < 0 || (type == TOKEN_WORD && len == 0)) {
      pos = Ordinary(s, pos, false, true);
      continue;
    }
    std::string token(s->text + pos, len), words;
    bool read = false;
    // An ordinal is read as a plain number. Marked types other than these are recorded with their
    // text unchanged.
    if (type == TOKEN_NUMBER || type == TOKEN_ORDINAL) read = NumberWords(m, token, false, true, &words);
    else if (type == TOKEN_SPELL) read = true, words = SpellWords(m, token, false, false, true);
    int newLength = read ? Rewrite(s, pos, len, words) : len;
    if (type != TOKEN_WORD && newLength > 0) Text_AddToken(s, type, pos, newLength);
    pos += newLength;
  }
}

void Text_Process(Text_State *s, const char *text) {
  switch (s->model ? s->model->language : 255) {
    case 0: case 12: EnUs_Normalise(s, text); break;
    case 2: JaRomaji_Normalise(s, text); break;
    case 5: De_Normalise(s, text); break;
    case 6: EsMx_Normalise(s, text); break;
    default: Text_Set(s, text);
  }
}

// Differs from Text_Process in languages 6 and 12, whose text is set without being normalised.
void Text_ProcessForNorm(Text_State *s, const char *text) {
  switch (s->model ? s->model->language : 255) {
    case 0: EnUs_Normalise(s, text); break;
    case 2: JaRomaji_Normalise(s, text); break;
    case 5: De_Normalise(s, text); break;
    default: Text_Set(s, text);
  }
}

}  // extern "C"
