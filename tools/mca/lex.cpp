/*
 * Turns a source line into tokens and number text into values. Two 256-entry tables built at
 * compile time classify bytes, so Tokenize picks its branch from a token's first character and
 * then runs to the token's end. Tokens are views into the line, which must outlive their use.
 * Number tokens are cut by shape alone; ParseNumber later decides whether the digits suit the
 * base.
 */
#include "lex.h"

#include <array>
#include <cstring>

namespace mca {

namespace {

enum CharClass : uint8_t { kOther, kBlank, kIdentStart, kDigit, kPunctChar, kOpChar, kQuote, kSemicolon };

constexpr std::array<uint8_t, 256> MakeClasses() {
  // Zero fill makes unlisted bytes kOther, which Tokenize reports as BadCharacter outside quotes.
  std::array<uint8_t, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kIdentStart;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kIdentStart;
  t['_'] = t['?'] = kIdentStart;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  t[' '] = t['\t'] = kBlank;
  for (char c : std::string_view(".:(),")) t[uint8_t(c)] = kPunctChar;
  for (char c : std::string_view("~`@#$%^&*-+=|<>/")) t[uint8_t(c)] = kOpChar;
  t['\''] = kQuote;
  t[';'] = kSemicolon;
  return t;
}

constexpr std::array<uint8_t, 256> kClass = MakeClasses();

constexpr std::array<bool, 256> MakeIdentChars() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = kClass[c] == kIdentStart || kClass[c] == kDigit;
  return t;
}

constexpr std::array<bool, 256> kIdentChar = MakeIdentChars();

// The unsigned parameter keeps bytes above 127 from becoming negative table indexes.
inline bool IsIdentChar(unsigned char c) { return kIdentChar[c]; }
inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

LexError Tokenize(std::string_view line, TokenList* out) {
  out->clear();
  const size_t n = line.size();
  const char* p = line.data();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    const size_t start = i;
    Tok kind;
    switch (kClass[c]) {
      case kBlank: ++i; continue;
      case kSemicolon: return LexError::None;
      case kQuote: {
        // There is no escape: 'it''s' gives the two strings it and s. An unclosed quote takes the
        // rest of the line, and a semicolon inside quotes is plain text.
        size_t end = line.find('\'', i + 1);
        size_t stop = end == std::string_view::npos ? n : end;
        std::string_view text = line.substr(i + 1, stop - i - 1);
        if (text.size() > kMaxToken) return LexError::TokenTooLong;
        out->push_back({Tok::String, text});
        i = end == std::string_view::npos ? n : end + 1;
        continue;
      }
      case kIdentStart:
      case kDigit:
        ++i;
        while (i < n && IsIdentChar(p[i])) ++i;
        kind = kClass[c] == kDigit ? Tok::Number : Tok::Ident;
        break;
      case kPunctChar:
        ++i;
        kind = Tok::Punct;
        // ".ORG" becomes one directive token, while in ".5" or before a blank the dot stays
        // punctuation.
        if (c == '.' && i < n && kClass[uint8_t(line[i])] == kIdentStart) {
          while (i < n && IsIdentChar(line[i])) ++i;
          kind = Tok::Directive;
        }
        break;
      case kOpChar: ++i; kind = Tok::Op; break;
      default: return LexError::BadCharacter;
    }
    if (i - start > kMaxToken) return LexError::TokenTooLong;
    out->push_back({kind, std::string_view(line.data() + start, i - start)});
  }
  return LexError::None;
}

bool ParseNumber(std::string_view text, uint32_t* value) {
  if (text.empty()) return false;
  // Plain decimal digits are nearly every number of a data row.
  uint32_t d = 0;
  size_t k = 0;
  while (k < text.size() && text[k] >= '0' && text[k] <= '9') d = d * 10 + uint32_t(text[k++] - '0');
  if (k == text.size()) {
    *value = d;
    return true;
  }
  // The last letter is taken as a suffix before digits are read, so "1B" is binary 1 and "1FH" is
  // 31; "1F" fails because F is not below base 10.
  unsigned base = 10;
  switch (Upper(text.back())) {
    case 'H': base = 16; text.remove_suffix(1); break;
    case 'B': base = 2; text.remove_suffix(1); break;
    case 'D': base = 10; text.remove_suffix(1); break;
    default: break;
  }
  // A suffix on its own, such as "H", leaves no digits.
  if (text.empty()) return false;
  uint32_t v = 0;
  for (char ch : text) {
    unsigned d;
    char u = Upper(ch);
    if (u >= '0' && u <= '9') d = unsigned(u - '0');
    else if (u >= 'A' && u <= 'F') d = unsigned(u - 'A' + 10);
    else return false;
    if (d >= base) return false;
    v = v * base + d;
  }
  *value = v;
  return true;
}

}  // namespace mca
