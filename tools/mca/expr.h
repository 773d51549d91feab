// Expressions of the dialect: read strictly from left to right, no precedence.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lex.h"

namespace mca {

/// Error codes of expressions and statements; each has its message.
enum ExprError : int {
  kExprOk = 0,
  kMissingExpression = 1,
  kMissingParen = 2,
  kBadNumber = 3,
  kSyntaxError = 4,
  kUndefinedExpression = 5,
  kOperatorNotValid = 6,
};

/// Message of an expression error code, with the line number filled in.
std::string ExprErrorMessage(int code, int line);

/// How a value relates to the final image.
enum Reloc : uint8_t { kAbsolute = 0, kSegmentRel = 1, kExternalRel = 2 };

/// A value with its relocation and an optional byte selection, applied once the
/// final value is known (`sel_index` is the highest selected byte, `sel_count` 1 or 2).
struct Value {
  uint32_t v = 0;
  Reloc reloc = kAbsolute;
  uint16_t number = 0;  ///< segment or external number
  uint8_t sel_index = 0;
  uint8_t sel_count = 0;
};

/// What the evaluator asks of the assembler.
class ExprContext {
 public:
  virtual ~ExprContext() = default;
  /// The symbol's value; false when it has none yet. Marks the symbol used.
  virtual bool Symbol(std::string_view name, Value* out) = 0;
  /// For .DEFINED: whether the symbol is defined at this point of the source.
  virtual bool Defined(std::string_view name) = 0;
  /// "$"; false when no segment is open.
  virtual bool Location(Value* out) = 0;
  /// Whether a symbol without a value counts 0 (first pass) or is an error.
  bool undefined_is_zero = false;
};

/// Evaluates the expression that starts at `*pos`, stopping before a "," or ")"
/// outside parentheses or at the end. Returns an ExprError code.
int Evaluate(const TokenList& toks, size_t* pos, ExprContext& ctx, Value* out);

/// The selected part of a final value: (value >> 8*(index-count+1)) masked to count bytes.
uint32_t ApplySelection(uint32_t value, int index, int count);

}  // namespace mca
