/*
 * Evaluates operand expressions by recursive descent over a token list. Expression takes an
 * optional leading unary operator, one operand, then pairs of binary operator and operand; Operand
 * calls back into Expression for parentheses. Both share the cursor `*pos`, which is not rewound
 * on an error. Error codes travel straight up, and the caller's Value is written just on success.
 * A byte selection such as .LOW is recorded in the Value rather than applied; ApplySelection does
 * the extraction later.
 */
#include "expr.h"

#include <cstdio>
#include <string>

#include "keywords.h"

namespace mca {

std::string ExprErrorMessage(int code, int line) {
  static const char* const formats[] = {
      "",
      "\nError: missing expression on line %d\n",
      "\nError: missing close parenthesis on line %d\n",
      "\nError: bad number on line %d\n",
      "\nError: syntax error on line %d\n",
      "\nError: undefined expression on line %d\n",
      "\nError on line %d: operator not valid here.\n",
  };
  // Code 0 also falls back to the syntax error text, and the index stays within the table.
  if (code < 1 || code > 6) code = kSyntaxError;
  char buf[96];
  std::snprintf(buf, sizeof buf, formats[code], line);
  return buf;
}

// With 0x12345678, index 3 and count 2 give a shift of 8*(3-2+1) = 16 and the result 0x1234. A
// shift below 0 or from 32 up yields 0. A count of 4 or more skips the mask, because shifting 1u
// by 32 is undefined; a count of 0 masks everything away.
uint32_t ApplySelection(uint32_t value, int index, int count) {
  int shift = 8 * (index - count + 1);
  uint32_t v = (shift > 0 && shift < 32) ? (value >> shift) : (shift == 0 ? value : 0);
  return count >= 4 ? v : (v & ((1u << (8 * count)) - 1));
}

namespace {

/// Operation of a token in operator position, or 0.
int BinaryOp(const Token& t) {
  if (t.kind == Tok::Op && t.text.size() == 1) {
    switch (t.text[0]) {
      case '+': return kOpAdd;
      case '-': return kOpSub;
      case '*': return kOpMul;
      case '&': return kOpAnd;
      default: return 0;
    }
  }
  if (t.kind == Tok::Directive) {
    const Keyword* k = FindKeyword(t.text);
    if (k && (k->flags & kBinaryOp)) return k->id;
  }
  return 0;
}

/// Operation of a token as a unary operator, or 0.
int UnaryOp(const Token& t) {
  if (t.kind == Tok::Op && t.text.size() == 1) {
    if (t.text[0] == '-') return kOpNeg;
    if (t.text[0] == '~') return kOpInv;
    return 0;
  }
  if (t.kind == Tok::Directive) {
    const Keyword* k = FindKeyword(t.text);
    if (k && (k->flags & kUnaryOp)) return k->id;
  }
  return 0;
}

bool IsOperatorToken(const Token& t) {
  // "$" is lexed as an operator character but stands for the current location, an operand.
  if (t.kind == Tok::Op && !(t.text.size() == 1 && t.text[0] == '$')) return true;
  if (t.kind == Tok::Directive) {
    const Keyword* k = FindKeyword(t.text);
    return k && (k->flags & (kUnaryOp | kBinaryOp));
  }
  return false;
}

bool AtEnd(const TokenList& toks, size_t pos) {
  return pos >= toks.size() || toks[pos].Is(Tok::Punct, ',') || toks[pos].Is(Tok::Punct, ')');
}

int Expression(const TokenList& toks, size_t* pos, ExprContext& ctx, Value* out);

/// One operand, with the unary operator `unary` (0 for none) applied.
int Operand(const TokenList& toks, size_t* pos, ExprContext& ctx, int unary, Value* out) {
  if (AtEnd(toks, *pos)) return kMissingExpression;
  const Token& t = toks[*pos];
  Value v;
  if (unary == kOpDefined) {
    if (t.kind != Tok::Ident) return kSyntaxError;
    ++*pos;
    out->v = ctx.Defined(t.text) ? 0xFFFFFFFFu : 0;
    return kExprOk;
  }
  if (t.Is(Tok::Punct, '(')) {
    ++*pos;
    // A comma ends the inner expression too, so "(1,2)" fails the check below as a missing
    // parenthesis.
    int e = Expression(toks, pos, ctx, &v);
    if (e) return e;
    if (*pos >= toks.size() || !toks[*pos].Is(Tok::Punct, ')')) return kMissingParen;
    ++*pos;
  } else if (t.kind == Tok::Number) {
    if (!ParseNumber(t.text, &v.v)) return kBadNumber;
    ++*pos;
  } else if (t.kind == Tok::Ident) {
    if (!ctx.Symbol(t.text, &v)) {
      if (!ctx.undefined_is_zero) return kUndefinedExpression;
      v = Value{};
    }
    v.sel_index = v.sel_count = 0;
    ++*pos;
  } else if (t.Is(Tok::Op, '$')) {
    if (!ctx.Location(&v)) return kUndefinedExpression;
    ++*pos;
  } else if (t.kind == Tok::Directive) {
    const Keyword* k = FindKeyword(t.text);
    if (k && (k->flags & kConstant)) {
      // .TRUE has type -1, which becomes 0xFFFFFFFF, the same value that .EQ, .NE, .NOT and
      // .DEFINED give for true.
      v.v = uint32_t(k->type);
      ++*pos;
    } else if (IsOperatorToken(t)) {
      return kOperatorNotValid;
    } else {
      return kSyntaxError;
    }
  } else if (IsOperatorToken(t)) {
    return kOperatorNotValid;
  } else {
    return kSyntaxError;
  }
  switch (unary) {
    case 0: break;
    case kOpNeg:
      // A Value can express a base plus an offset but not minus a base, so relocatable operands
      // are refused.
      if (v.reloc != kAbsolute) return kOperatorNotValid;
      v.v = 0u - v.v;
      break;
    case kOpNot: v = Value{v.v == 0 ? 0xFFFFFFFFu : 0, kAbsolute, 0, 0, 0}; break;
    case kOpLow: v.sel_index = 0, v.sel_count = 1; break;
    case kOpHigh: v.sel_index = 1, v.sel_count = 1; break;
    case kOpByte3: v.sel_index = 2, v.sel_count = 1; break;
    case kOpByte4: v.sel_index = 3, v.sel_count = 1; break;
    case kOpLwrd: v.sel_index = 1, v.sel_count = 2; break;
    case kOpHwrd: v.sel_index = 3, v.sel_count = 2; break;
    default: return kSyntaxError;  // "~" and .INV have no defined result
  }
  *out = v;
  return kExprOk;
}

int Expression(const TokenList& toks, size_t* pos, ExprContext& ctx, Value* out) {
  if (AtEnd(toks, *pos)) return kMissingExpression;
  // The unary operator binds to the first operand: "-2+5" is 3. Later operands are read with unary
  // 0, so "5+-2" is an invalid operator while "5+(-2)" works.
  int unary = UnaryOp(toks[*pos]);
  if (unary) ++*pos;
  Value acc;
  if (int e = Operand(toks, pos, ctx, unary, &acc)) return e;
  while (!AtEnd(toks, *pos)) {
    const Token& t = toks[*pos];
    int op = BinaryOp(t);
    if (!op) return IsOperatorToken(t) ? kOperatorNotValid : kSyntaxError;
    ++*pos;
    Value rhs;
    if (int e = Operand(toks, pos, ctx, 0, &rhs)) return e;
    // 2+3*4 runs as 5*4 and gives 20, wrapping at 32 bits. The accumulator keeps its selection, so
    // ".LOW X+1" selects from the sum.
    switch (op) {
      case kOpAdd: acc.v += rhs.v; break;
      case kOpSub: acc.v -= rhs.v; acc.reloc = kAbsolute; acc.number = 0; break;
      case kOpMul: acc.v *= rhs.v; break;
      case kOpAnd: acc.v &= rhs.v; break;
      case kOpEq: acc.v = acc.v == rhs.v ? 0xFFFFFFFFu : 0; break;
      case kOpNe: acc.v = acc.v != rhs.v ? 0xFFFFFFFFu : 0; break;
    }
  }
  *out = acc;
  return kExprOk;
}

}  // namespace

int Evaluate(const TokenList& toks, size_t* pos, ExprContext& ctx, Value* out) {
  return Expression(toks, pos, ctx, out);
}

}  // namespace mca
