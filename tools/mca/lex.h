// Lines and tokens of a chip assembler source, and its number syntax.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace mca {

/// Longest line a source may hold, and longest token text.
constexpr size_t kMaxLine = 1023;
constexpr size_t kMaxToken = 255;

enum class Tok : uint8_t {
  Ident,      ///< letter, "_" or "?" first
  Number,     ///< digit first
  String,     ///< between single quotes, quotes not included
  Directive,  ///< "." immediately followed by an identifier; text includes the dot
  Punct,      ///< one of . : ( ) ,
  Op,         ///< one of ~`@#$%^&*-+=|<>/
};

/// One token; `text` points into the line it was read from.
struct Token {
  Tok kind;
  std::string_view text;
  bool Is(Tok k, char c) const { return kind == k && text.size() == 1 && text[0] == c; }
};

/// The tokens of one line; reused from line to line without allocating.
class TokenList {
 public:
  TokenList() : items_(kMaxLine + 1) {}
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const Token& operator[](size_t i) const { return items_[i]; }
  const Token& back() const { return items_[n_ - 1]; }
  const Token* begin() const { return items_.data(); }
  const Token* end() const { return items_.data() + n_; }
  void clear() { n_ = 0; }
  void push_back(const Token& t) {
    if (n_ == items_.size()) items_.resize(2 * n_);
    items_[n_++] = t;
  }

 private:
  std::vector<Token> items_;
  size_t n_ = 0;
};

/// Why a line could not be tokenized.
enum class LexError { None, BadCharacter, TokenTooLong };

/// Splits one line (without its line end) into tokens; blanks and the comment
/// after ";" are dropped. Fills `out` (cleared first).
LexError Tokenize(std::string_view line, TokenList* out);

/// Reads a number token: digits with an optional H, B or D suffix (either case).
/// Values are 32-bit and wrap. False for any other character.
bool ParseNumber(std::string_view text, uint32_t* value);

/// Compares ASCII text without regard to case.
bool EqualNoCase(std::string_view a, std::string_view b);

}  // namespace mca
