#include "lex.h"

#include <cstring>

namespace mca {

namespace {

bool IsIdentStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '?'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(unsigned char c) { return IsIdentStart(c) || IsDigit(c); }
bool IsOpChar(unsigned char c) { return c != 0 && std::strchr("~`@#$%^&*-+=|<>/", c) != nullptr; }
bool IsPunct(unsigned char c) { return c == '.' || c == ':' || c == '(' || c == ')' || c == ','; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

LexError Tokenize(std::string_view line, std::vector<Token>* out) {
  out->clear();
  size_t i = 0, n = line.size();
  while (i < n) {
    unsigned char c = line[i];
    size_t start = i;
    Tok kind;
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    if (c == ';') break;
    if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      size_t stop = end == std::string_view::npos ? n : end;
      std::string_view text = line.substr(i + 1, stop - i - 1);
      if (text.size() > kMaxToken) return LexError::TokenTooLong;
      out->push_back({Tok::String, text});
      i = end == std::string_view::npos ? n : end + 1;
      continue;
    }
    if (IsIdentStart(c)) {
      while (i < n && IsIdentChar(line[i])) ++i;
      kind = Tok::Ident;
    } else if (IsDigit(c)) {
      while (i < n && IsIdentChar(line[i])) ++i;
      kind = Tok::Number;
    } else if (c == '.' && i + 1 < n && IsIdentStart(line[i + 1])) {
      ++i;
      while (i < n && IsIdentChar(line[i])) ++i;
      kind = Tok::Directive;
    } else if (IsPunct(c)) {
      ++i;
      kind = Tok::Punct;
    } else if (IsOpChar(c)) {
      ++i;
      kind = Tok::Op;
    } else {
      return LexError::BadCharacter;
    }
    if (i - start > kMaxToken) return LexError::TokenTooLong;
    out->push_back({kind, line.substr(start, i - start)});
  }
  return LexError::None;
}

bool ParseNumber(std::string_view text, uint32_t* value) {
  if (text.empty()) return false;
  unsigned base = 10;
  switch (Upper(text.back())) {
    case 'H': base = 16; text.remove_suffix(1); break;
    case 'B': base = 2; text.remove_suffix(1); break;
    case 'D': base = 10; text.remove_suffix(1); break;
    default: break;
  }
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
