// The mx ensemble: binary operators, one-argument operators, row and column
// reductions, and the Mx package init.
#include "mx.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "asn.h"
#include "mu.h"
#include "obj.h"
#include "strfmt.h"
#include "subprocl.h"

namespace mx {

// Returns TCL_ERROR so a command can fail with a single return statement. The message is copied
// into a new Tcl object as far as its first NUL byte.
int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  return TCL_ERROR;
}

std::string Fmt(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out = StrVFormat(format, ap);
  va_end(ap);
  return out;
}

}  // namespace mx

namespace {

using mx::Args;
using mx::Error;
using mx::Fmt;

/* ---- binary operators ---- */

enum BinOp { kProd, kMul, kDiv, kRem, kAdd, kSubtr, kPmul, kPdiv, kPadd, kPsubtr };

/// One binary operator row.
struct BinaryRow {
  const char *name;
  BinOp op;
  bool complex;  // has a complex routine
  // 0 makes BinaryCmd refuse a scalar word paired with a matrix, as for rem. Two scalar words are
  // computed before this field is looked at.
  int scalarClass;
};

// Init registers the address of each row as client data, so the table must keep static storage for
// as long as the commands exist.
const BinaryRow kBinary[] = {
    {"prod", kProd, true, 1},  {"mul", kMul, true, 1},   {"div", kDiv, true, 1},     {"rem", kRem, false, 0},
    {"add", kAdd, true, 1},    {"subtr", kSubtr, true, 1}, {"pmul", kPmul, true, 1}, {"pdiv", kPdiv, true, 1},
    {"padd", kPadd, true, 1},  {"psubtr", kPsubtr, true, 1},
};

// Serves both two scalar words and pairs of real matrix elements. kProd gets here only for two
// scalars, because BinaryCmd sends real matrix products to Mu_Prod.
double Real2(BinOp op, double a, double b) {
  switch (op) {
    case kProd:
    case kMul:
    case kPmul: return a * b;
    case kDiv:
    case kPdiv: return a / b;
    // Floored remainder, so a nonzero result takes the sign of b: for a = -7, b = 3 the floor is
    // -3 and the result is -7 + 9 = 2, while 7 and -3 give 7 - 9 = -2.
    case kRem: return a - std::floor(a / b) * b;
    case kAdd:
    case kPadd: return a + b;
    case kSubtr:
    case kPsubtr: return a - b;
  }
  // Reached only for a value outside the enum, since every enumerator returns above.
  return 0;
}

// Rectangular (x, y) to polar, with the angle 0 where x is exactly 0 as a float.
void ToPolar(double x, double y, float *m, float *a) {
  *m = float(std::sqrt(x * x + y * y));
  *a = float(x) == 0.0f ? 0.0f : float(std::atan2(y, x));
}

// One element of a complex operator; missing imaginary parts (angles) are 0.
void Complex2(BinOp op, double ar, double ai, double br, double bi, float *r, float *i) {
  // The operands arrive by value, so storing *r cannot disturb the computation of *i. kProd and
  // kRem have no case here: BinaryCmd sends the first to ComplexProd and refuses complex input for
  // the second.
  switch (op) {
    case kMul:
      *r = float(ar * br - ai * bi);
      *i = float(ar * bi + ai * br);
      return;
    case kDiv: {
      // Multiplies by the conjugate of b and divides by its squared modulus. For (1+2i)/(3+4i), d
      // is 25 and the result is 11/25 + 2/25 i, that is 0.44 + 0.08i.
      double d = br * br + bi * bi;
      *r = float((ar * br + ai * bi) / d);
      *i = float((ai * br - ar * bi) / d);
      return;
    }
    case kAdd:
      *r = float(ar + br);
      *i = float(ai + bi);
      return;
    case kSubtr:
      *r = float(ar - br);
      *i = float(ai - bi);
      return;
    // From here on the pair is magnitude and angle, not x and y. Magnitudes multiply and angles
    // add, so (2, 0.5) times (3, 0.25) is (6, 0.75). The angle is not wrapped back into one turn.
    case kPmul:
      *r = float(ar * br);
      *i = float(ai + bi);
      return;
    case kPdiv:
      *r = float(ar / br);
      *i = float(ai - bi);
      return;
    case kPadd:
    case kPsubtr: {
      // Polar values cannot be added part by part, so both operands go to rectangular form, are
      // added or subtracted there, and the sum goes back through ToPolar.
      double s = op == kPadd ? 1.0 : -1.0;
      double x = ar * std::cos(ai) + s * br * std::cos(bi);
      double y = ar * std::sin(ai) + s * br * std::sin(bi);
      ToPolar(x, y, r, i);
      return;
    }
    default: return;
  }
}

// A scalar s with an element z = (x, y) of a matrix; first: the matrix is the first operand.
void Scalar2(BinOp op, bool complex, bool first, double s, double x, double y, float *r, float *i) {
  // For a real matrix y is 0 and i points at the caller's scratch float, so some cases write *i
  // regardless and others leave it alone.
  switch (op) {
    // With a scalar operand the matrix product and the elementwise product are the same thing, and
    // the operand order does not matter.
    case kProd:
    case kMul:
      *r = float(s * x);
      *i = float(s * y);
      return;
    case kDiv:
      if (first) {
        double inv = 1.0 / s;
        *r = float(x * inv);
        *i = float(y * inv);
      } else if (!complex) {
        *r = float(s / x);
      } else {
        // s / z is s times the conjugate of z over its squared modulus: s = 10 and z = 3+4i give d
        // = 25 and 1.2 - 1.6i.
        double d = x * x + y * y;
        *r = float(s * x / d);
        *i = float(-s * y / d);
      }
      return;
    // A scalar has no imaginary part, so only the real part moves. In kSubtr below, s - z must
    // also flip the sign of the imaginary part.
    case kAdd:
      *r = float(s + x);
      *i = float(y);
      return;
    case kSubtr:
      *r = float(first ? x - s : s - x);
      *i = float(first ? y : -y);
      return;
    // The scalar counts as a magnitude with angle 0, so the element's angle is kept. In kPdiv a
    // scalar dividend negates it: 6 / (2, 0.5) is (3, -0.5).
    case kPmul:
      *r = float(x * s);
      *i = float(y);
      return;
    case kPdiv:
      *r = float(first ? x / s : s / x);
      *i = float(first ? y : -y);
      return;
    case kPadd:
    case kPsubtr: {
      // A real matrix has no angles to convert, so polar addition and subtraction reduce to plain
      // arithmetic.
      if (!complex) {
        *r = float(op == kPadd ? s + x : (first ? x - s : s - x));
        return;
      }
      double re = x * std::cos(y), im = x * std::sin(y);
      if (op == kPadd) {
        re += s;
      } else if (first) {
        re -= s;
      } else {
        // With the scalar first the whole element is subtracted, so the imaginary part changes
        // sign along with the real part.
        re = s - re;
        im = -im;
      }
      ToPolar(re, im, r, i);
      return;
    }
    default: return;
  }
}

// The word as a number in strtod's syntax ("" is 0); false when it is not one whole.
bool ScalarWord(const char *w, float *v) {
  // An empty word therefore counts as the scalar 0 and is not looked up as a matrix.
  if (!*w) {
    *v = 0;
    return true;
  }
  char *end = nullptr;
  double d = strtod(w, &end);
  // The first test catches a word with no number in it, the second anything left after the number.
  // "2x" and the list "1 2" both fail and go on to Mxp_Input. On failure *v is not written. Since
  // strtod also takes "inf" and "nan", those words are scalars too.
  if (end == w || *end) return false;
  *v = float(d);
  return true;
}

// Needs a->cols equal to b->rows and an x that has both parts; a or b may be real. Elements of x
// are stored while a and b are still being read, so x must not share their storage.
void ComplexProd(const MxpArg *a, const MxpArg *b, MxpArg *x) {
  int K = a->cols;
  for (int i = 0; i < a->rows; ++i)
    for (int j = 0; j < b->cols; ++j) {
      // One accumulator for each part of the result. The four partial products go in separately,
      // and the sums are rounded to float only once, after the last k.
      MuSum sr{0, 0}, si{0, 0};
      for (int k = 0; k < K; ++k) {
        double ar = a->re[i][k], ai = a->im ? a->im[i][k] : 0.0;
        double br = b->re[k][j], bi = b->im ? b->im[k][j] : 0.0;
        Mu_Add(&sr, ar * br);
        Mu_Add(&sr, -(ai * bi));
        Mu_Add(&si, ar * bi);
        Mu_Add(&si, ai * br);
      }
      x->re[i][j] = float(Mu_Total(&sr));
      x->im[i][j] = float(Mu_Total(&si));
    }
}

/*
 * mx <op> inobjA inobjB ?outobj? --
 *	Results: a number for two scalars, else the output's name (a list of two
 *	for a complex result). Side effects: makes or writes the output; with
 *	two scalars and an output word, sets that variable.
 */
int BinaryCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const BinaryRow &row = *static_cast<const BinaryRow *>(cd);
  // objv[0] and objv[1] are "mx" and the operator name, so 4 words mean two operands and 5 add an
  // output word.
  if (objc != 4 && objc != 5)
    return Error(interp, Fmt("wrong # of args: should be \"mx %s inobjA inobjB ?outobj?\"", row.name));
  const char *wa = Tcl_GetString(objv[2]), *wb = Tcl_GetString(objv[3]);
  const char *wx = objc == 5 ? Tcl_GetString(objv[4]) : nullptr;
  float sa = 0, sb = 0;
  bool isa = ScalarWord(wa, &sa), isb = ScalarWord(wb, &sb);
  if (isa && isb) {
    // The operands were already rounded to float by ScalarWord, and only the arithmetic is in
    // double: 0.1 add 0.2 gives about 0.3000000045.
    Tcl_Obj *v = Tcl_NewDoubleObj(Real2(row.op, sa, sb));
    // Holds a reference of our own so that v stays alive while the variable is set, which can run
    // traces, and until it becomes the result.
    Tcl_IncrRefCount(v);
    int rc = TCL_OK;
    if (wx && !Tcl_SetVar2Ex(interp, wx, nullptr, v, TCL_LEAVE_ERR_MSG)) rc = TCL_ERROR;
    // Set only on success, because after a failed variable write the result holds the error
    // message.
    if (rc == TCL_OK) Tcl_SetObjResult(interp, v);
    Tcl_DecrRefCount(v);
    return rc;
  }
  Args args;
  // Records are made for both operands even if one is a scalar; that record just stays unfilled.
  // Args frees them on every return below.
  MxpArg *a = args.New(0), *b = args.New(1), *x = args.New(2);
  if (!isa && Mxp_Input(interp, wa, a)) return TCL_ERROR;
  if (!isb && Mxp_Input(interp, wb, b)) return TCL_ERROR;
  if (isa || isb) {
    if (row.scalarClass == 0) return Error(interp, "not a scalar operator");
    // m is the matrix operand and s the scalar, whichever order they came in. The order is passed
    // on to Scalar2 as !isa, which matters for division and subtraction.
    MxpArg *m = isa ? b : a;
    double s = isa ? sa : sb;
    bool complex = m->im != nullptr;
    if (complex ? Mxp_OutputComplex(interp, wx, m->rows, m->cols, x) : Mxp_Output(interp, wx, m->rows, m->cols, x))
      return TCL_ERROR;
    Mxp_Protect(x, m);
    // Takes the imaginary value that Scalar2 may write when the output has no imaginary part.
    float dummy;
    for (int i = 0; i < m->rows; ++i)
      for (int j = 0; j < m->cols; ++j)
        Scalar2(row.op, complex, !isa, s, m->re[i][j], complex ? m->im[i][j] : 0.0, &x->re[i][j],
                complex ? &x->im[i][j] : &dummy);
    return TCL_OK;
  }
  // A matrix product needs matching inner sizes, so (2 3) prod (3 4) gives 2 x 4. The other
  // operators work element by element and need equal shapes.
  bool fits = row.op == kProd ? a->cols == b->rows : (a->rows == b->rows && a->cols == b->cols);
  if (!fits)
    return Error(interp, Fmt("mx %s: %s (%d %d) and %s (%d %d) has incompatible dimensions", row.name, wa, a->rows,
                             a->cols, wb, b->rows, b->cols));
  int rows = a->rows, cols = row.op == kProd ? b->cols : a->cols;
  // One complex operand is enough to make the result complex; the real one then contributes 0 as
  // its imaginary part or angle.
  bool complex = a->im || b->im;
  if (complex && !row.complex) return Error(interp, Fmt("mx %s: %s must be real", row.name, wa));
  if (complex ? Mxp_OutputComplex(interp, wx, rows, cols, x) : Mxp_Output(interp, wx, rows, cols, x))
    return TCL_ERROR;
  // Both inputs go through Mxp_Protect after the output is obtained and before its first element
  // is written. Keep that order when adding a path.
  Mxp_Protect(x, a);
  Mxp_Protect(x, b);
  // Each product element sums over a whole row and column, so this case cannot use the elementwise
  // loop below.
  if (row.op == kProd) {
    if (complex) {
      ComplexProd(a, b, x);
    } else {
      Mu_Prod(a->re, b->re, x->re, rows, a->cols, cols);
    }
    return TCL_OK;
  }
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      if (!complex) {
        x->re[i][j] = float(Real2(row.op, a->re[i][j], b->re[i][j]));
      } else {
        Complex2(row.op, a->re[i][j], a->im ? a->im[i][j] : 0.0, b->re[i][j], b->im ? b->im[i][j] : 0.0,
                 &x->re[i][j], &x->im[i][j]);
      }
    }
  return TCL_OK;
}

/* ---- one-argument operators ---- */

enum UnOp {
  kCopy, kSize, kTr, kDiag, kTrace, kUnwrap, kFlipud, kFliplr, kZero, kOne, kZerodiag, kOnediag, kZeromean,
  kAbs, kAngle, kReal, kImag, kPabs, kPangle, kPreal, kPimag, kConj, kC2p, kP2c, kSqr, kPsqr, kCeil, kFloor,
  kSign, kMath, kMean, kSum, kMin, kMax, kStd
};

// What a complex input gives: 'c' complex, 'r' real, 0 refused.
struct UnaryRow {
  const char *name;
  UnOp op;
  // A code for Shape, which turns the input's size into the output's size.
  int shape;
  char complexKind;
  // Set only in kMath rows, the only ones for which RealElement calls it. The pointer type also
  // picks the double overload of the std functions in the table.
  double (*fn)(double);
};

// Rows with complexKind 0 make RunUnary refuse complex input. As with kBinary, the row addresses
// serve as client data and must stay valid.
const UnaryRow kUnary[] = {
    {"copy", kCopy, 0, 'c', nullptr},       {"size", kSize, 7, 'r', nullptr},
    {"tr", kTr, 1, 'c', nullptr},           {"diag", kDiag, 2, 'c', nullptr},
    {"trace", kTrace, 6, 'c', nullptr},     {"unwrap", kUnwrap, 3, 'c', nullptr},
    {"flipud", kFlipud, 0, 'c', nullptr},   {"fliplr", kFliplr, 0, 'c', nullptr},
    {"zero", kZero, 0, 'c', nullptr},       {"one", kOne, 0, 'c', nullptr},
    {"zerodiag", kZerodiag, 0, 0, nullptr}, {"onediag", kOnediag, 0, 0, nullptr},
    {"zeromean", kZeromean, 0, 'c', nullptr}, {"abs", kAbs, 0, 'r', nullptr},
    {"angle", kAngle, 0, 'r', nullptr},     {"real", kReal, 0, 'r', nullptr},
    {"imag", kImag, 0, 'r', nullptr},       {"pabs", kPabs, 0, 'r', nullptr},
    {"pangle", kPangle, 0, 'r', nullptr},   {"preal", kPreal, 0, 'r', nullptr},
    {"pimag", kPimag, 0, 'r', nullptr},     {"conj", kConj, 0, 'c', nullptr},
    {"c2p", kC2p, 0, 'c', nullptr},         {"p2c", kP2c, 0, 'c', nullptr},
    {"sqr", kSqr, 0, 'c', nullptr},         {"psqr", kPsqr, 0, 'c', nullptr},
    {"ceil", kCeil, 0, 'c', nullptr},       {"floor", kFloor, 0, 'c', nullptr},
    {"sign", kSign, 0, 'c', nullptr},       {"sqrt", kMath, 0, 0, std::sqrt},
    {"cos", kMath, 0, 0, std::cos},         {"sin", kMath, 0, 0, std::sin},
    {"tan", kMath, 0, 0, std::tan},         {"acos", kMath, 0, 0, std::acos},
    {"asin", kMath, 0, 0, std::asin},       {"atan", kMath, 0, 0, std::atan},
    {"cosh", kMath, 0, 0, std::cosh},       {"sinh", kMath, 0, 0, std::sinh},
    {"tanh", kMath, 0, 0, std::tanh},       {"exp", kMath, 0, 0, std::exp},
    {"log", kMath, 0, 0, std::log},         {"log10", kMath, 0, 0, std::log10},
};

// min and max refuse complex input. qstd and std share one operator and so give the same result.
const UnaryRow kReductions[] = {
    {"mean", kMean, 4, 'c', nullptr}, {"sum", kSum, 4, 'c', nullptr}, {"min", kMin, 4, 0, nullptr},
    {"max", kMax, 4, 0, nullptr},     {"qstd", kStd, 4, 'c', nullptr}, {"std", kStd, 4, 'c', nullptr},
};

// Codes not listed, such as 0, keep the input's shape. Code 4 gives one value per column and code
// 5 one per row.
void Shape(int code, int r, int c, int *rows, int *cols) {
  switch (code) {
    case 1: *rows = c; *cols = r; return;
    case 2:
      // A vector becomes a square matrix and a matrix gives up its diagonal as a row: 1 x 3 gives
      // 3 x 3, while 2 x 5 gives 1 x 2. ShapeOp tests the same condition, and the two must agree
      // or it would index outside the output.
      if (r < 2 || c < 2) {
        *rows = *cols = r * c;
      } else {
        *rows = 1;
        *cols = r < c ? r : c;
      }
      return;
    case 3: *rows = 1; *cols = r * c; return;
    case 4: *rows = 1; *cols = c; return;
    case 5: *rows = r; *cols = 1; return;
    case 6: *rows = *cols = 1; return;
    case 7: *rows = 1; *cols = 2; return;
    default: *rows = r; *cols = c; return;
  }
}

// The shape-only operators on one part (the same for real and imaginary parts).
void ShapeOp(UnOp op, float *const *in, int r, int c, float *const *out, bool imag) {
  // The output must already have the size that Shape gives for the operator. RunUnary calls this
  // once per part, so no case can mix real and imaginary values.
  switch (op) {
    case kCopy:
      for (int i = 0; i < r; ++i) memcpy(out[i], in[i], size_t(c) * sizeof(float));
      return;
    case kTr:
      for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) out[j][i] = imag ? -in[i][j] : in[i][j];
      return;
    case kDiag:
      if (r < 2 || c < 2) {
        // k counts elements in row order, so a row vector and a column vector are handled by the
        // same loops.
        int k = 0;
        for (int i = 0; i < r; ++i)
          for (int j = 0; j < c; ++j, ++k) out[k][k] = in[i][j];
      } else {
        for (int i = 0; i < (r < c ? r : c); ++i) out[0][i] = in[i][i];
      }
      return;
    case kTrace: {
      MuSum s{0, 0};
      // Stops at the shorter side, so a matrix that is not square is accepted.
      for (int i = 0; i < (r < c ? r : c); ++i) Mu_Add(&s, in[i][i]);
      out[0][0] = float(Mu_Total(&s));
      return;
    }
    case kUnwrap:
      // Lays the rows end to end, so element (i, j) lands at i * c + j; in a 3 x 4 input (2, 1)
      // goes to 9. The size_t cast keeps the offset from being computed in int.
      for (int i = 0; i < r; ++i) memcpy(out[0] + size_t(i) * c, in[i], size_t(c) * sizeof(float));
      return;
    case kFlipud:
      for (int i = 0; i < r; ++i) memcpy(out[i], in[r - 1 - i], size_t(c) * sizeof(float));
      return;
    case kFliplr:
      for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) out[i][j] = in[i][c - 1 - j];
      return;
    case kZero:
    case kOne:
      for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) out[i][j] = op == kOne ? 1.0f : 0.0f;
      return;
    case kZerodiag:
    case kOnediag:
      // The copy must come first, since the next loop overwrites the diagonal.
      for (int i = 0; i < r; ++i) memcpy(out[i], in[i], size_t(c) * sizeof(float));
      for (int i = 0; i < (r < c ? r : c); ++i) out[i][i] = op == kOnediag ? 1.0f : 0.0f;
      return;
    case kZeromean:
      for (int j = 0; j < c; ++j) {
        // The mean needs the full column before any element can be shifted, hence two passes. A
        // column 1, 2, 6 has mean 3 and becomes -2, -1, 3.
        MuSum s{0, 0};
        for (int i = 0; i < r; ++i) Mu_Add(&s, in[i][j]);
        double m = Mu_Total(&s) / r;
        for (int i = 0; i < r; ++i) out[i][j] = float(in[i][j] - m);
      }
      return;
    case kCeil:
    case kFloor:
      for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) out[i][j] = float(op == kCeil ? std::ceil(in[i][j]) : std::floor(in[i][j]));
      return;
    default: return;
  }
}

// A reduction over one part; col: over each column's rows.
void Reduce(UnOp op, float *const *in, int r, int c, float *const *out, bool col) {
  // outer counts the results and n the values behind each one. With at and dst below, one body
  // serves both directions.
  int outer = col ? c : r, n = col ? r : c;
  for (int o = 0; o < outer; ++o) {
    auto at = [&](int k) { return col ? in[k][o] : in[o][k]; };
    float &dst = col ? out[0][o] : out[o][0];
    if (op == kMin || op == kMax) {
      // min and max yield the index of the extreme element, not its value. The start is the
      // largest finite float, or its negative for max; if no element beats it, as when all are
      // NaN, the index stays 0.
      float best = op == kMin ? 3.4028235e38f : -3.4028235e38f;
      int where = 0;
      for (int k = 0; k < n; ++k)
        if (op == kMin ? at(k) < best : at(k) > best) {
          best = at(k);
          where = k;
        }
      dst = float(where);
      continue;
    }
    MuSum s{0, 0}, q{0, 0};
    for (int k = 0; k < n; ++k) {
      Mu_Add(&s, at(k));
      // Squares in double, so large floats do not overflow and less is lost before the subtraction
      // in the variance.
      Mu_Add(&q, double(at(k)) * at(k));
    }
    double sum = Mu_Total(&s);
    if (op == kSum) {
      dst = float(sum);
    } else if (op == kMean) {
      dst = float(sum / n);
    } else {
      // Sample variance from the two sums: 1, 2, 3 have squares 14 and sum 6, so (14 - 36/3) / 2 =
      // 1. A single value gives 0 instead of a division by n - 1 = 0.
      double v = n < 2 ? 0.0 : (Mu_Total(&q) - sum * sum / n) / (n - 1);
      // Rounding can leave the variance of nearly equal values slightly below 0, so it is clamped
      // before the root.
      dst = float(n < 2 ? 0.0 : std::sqrt(v > 0 ? v : 0.0));
    }
  }
}

// Element operators of a real input.
float RealElement(const UnaryRow &row, double x) {
  switch (row.op) {
    case kAbs:
    case kPabs: return float(std::fabs(x));
    // Gives 0 for positive x and pi for negative x, the angle of a real number in the complex
    // plane.
    case kAngle: return float(std::atan2(0.0, x));
    case kReal:
    case kPreal:
    case kConj:
    case kC2p:
    // A real input gives a real output here, so the conversions and the conjugate leave the value
    // as it is, sign included.
    case kP2c: return float(x);
    case kImag:
    case kPangle:
    case kPimag: return 0.0f;
    case kSqr:
    case kPsqr: return float(x * x);
    // Zero counts as positive, so the result is 1 or -1 and not 0.
    case kSign: return x >= 0 ? 1.0f : -1.0f;
    case kMath: return float(row.fn(x));
    default: return 0.0f;
  }
}

// Element operators of a complex input: (re, im) to (r, i) or to r alone.
void ComplexElement(UnOp op, double re, double im, float *r, float *i) {
  // The kP operators read (re, im) as magnitude and angle, the others as x and y, except kP2c,
  // which converts polar to rectangular. Operators marked 'r' in kUnary write only *r.
  switch (op) {
    case kAbs: *r = float(std::sqrt(re * re + im * im)); return;
    case kAngle: *r = float(std::atan2(im, re)); return;
    case kReal: *r = float(re); return;
    case kImag: *r = float(im); return;
    // The stored magnitude can be negative, for instance after kPmul with a negative scalar, so
    // its sign is dropped.
    case kPabs: *r = float(std::fabs(re)); return;
    case kPangle: *r = float(im); return;
    case kPreal: *r = float(re * std::cos(im)); return;
    case kPimag: *r = float(re * std::sin(im)); return;
    case kConj: *r = float(re); *i = float(-im); return;
    case kC2p: ToPolar(re, im, r, i); return;
    case kP2c: *r = float(re * std::cos(im)); *i = float(re * std::sin(im)); return;
    case kSqr: *r = float(re * re - im * im); *i = float(2 * re * im); return;
    // Squaring a polar value squares the magnitude and doubles the angle: (3, 0.5) becomes (9, 1).
    case kPsqr: *r = float(re * re); *i = float(2 * im); return;
    case kSign: {
      // Scales the element to modulus 1, the complex counterpart of a sign: 3+4i has a = 5 and
      // gives 0.6+0.8i.
      double a = float(std::sqrt(re * re + im * im));
      *r = float(re / a);
      *i = float(im / a);
      return;
    }
    default: return;
  }
}

// Shared by UnaryCmd and ReductionCmd. The shape is a parameter because a reduction's depends on
// its direction, and col matters only to Reduce. A null wout means no output word was given.
int RunUnary(Tcl_Interp *interp, const UnaryRow &row, int shape, bool col, const char *win, const char *wout) {
  Args args;
  MxpArg *a = args.New(0), *x = args.New(1);
  if (Mxp_Input(interp, win, a)) return TCL_ERROR;
  bool complex = a->im != nullptr;
  // Checked before the output is requested, so a refused input leaves no new output behind.
  if (complex && !row.complexKind) return Error(interp, Fmt("mx %s: %s must be real", row.name, win));
  int rows, cols;
  Shape(shape, a->rows, a->cols, &rows, &cols);
  // A complex input gives a complex output only for 'c' rows; for 'r' rows x has no imaginary part
  // and x->im must not be touched.
  bool cout = complex && row.complexKind == 'c';
  if (cout ? Mxp_OutputComplex(interp, wout, rows, cols, x) : Mxp_Output(interp, wout, rows, cols, x))
    return TCL_ERROR;
  Mxp_Protect(x, a);
  int r = a->rows, c = a->cols;
  switch (row.op) {
    case kSize:
      x->re[0][0] = float(r);
      x->re[0][1] = float(c);
      return TCL_OK;
    case kMean:
    case kSum:
    case kMin:
    case kMax:
    case kStd:
      Reduce(row.op, a->re, r, c, x->re, col);
      // The imaginary part is reduced on its own, so std gives the deviation of each part
      // separately.
      if (cout) Reduce(row.op, a->im, r, c, x->im, col);
      return TCL_OK;
    case kCopy: case kTr: case kDiag: case kTrace: case kUnwrap: case kFlipud: case kFliplr: case kZero:
    case kOne: case kZerodiag: case kOnediag: case kZeromean: case kCeil: case kFloor:
      ShapeOp(row.op, a->re, r, c, x->re, false);
      // The true flag marks the imaginary part, which is what makes kTr conjugate.
      if (cout) ShapeOp(row.op, a->im, r, c, x->im, true);
      return TCL_OK;
    default: break;
  }
  // Gives ComplexElement a valid target for *i when the output is real.
  float dummy;
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) {
      if (!complex) {
        x->re[i][j] = RealElement(row, a->re[i][j]);
      } else {
        ComplexElement(row.op, a->re[i][j], a->im[i][j], &x->re[i][j], cout ? &x->im[i][j] : &dummy);
      }
    }
  return TCL_OK;
}

/*
 * mx <op> inobjA ?outobj? --
 *	Results: the output's name (two for a complex result). Side effects:
 *	makes or writes the output.
 */
int UnaryCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const UnaryRow &row = *static_cast<const UnaryRow *>(cd);
  if (objc != 3 && objc != 4)
    return Error(interp, Fmt("wrong # of args: should be \"mx %s inobjA ?outobj?\"", row.name));
  return RunUnary(interp, row, row.shape, false, Tcl_GetString(objv[2]), objc == 4 ? Tcl_GetString(objv[3]) : nullptr);
}

/*
 * mx <op> row|col inobjA ?outobj? --
 *	Results: the output's name. Side effects: makes or writes the r x 1
 *	(row) or 1 x c (col) output.
 */
int ReductionCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const UnaryRow &row = *static_cast<const UnaryRow *>(cd);
  if (objc != 4 && objc != 5)
    return Error(interp, Fmt("wrong # of args: should be \"mx %s row inobjA ?outobj?\" or  \"mx %s col inobjA "
                             "?outobj?\"",
                             row.name, row.name));
  const char *dir = Tcl_GetString(objv[2]);
  bool col = strcmp(dir, "col") == 0;
  // Any word but row or col is refused here, before the input is read.
  if (!col && strcmp(dir, "row") != 0)
    return Error(interp, Fmt("invalid subcommand %s: should be \"mx %s row\" or \"mx %s col\"", dir, row.name,
                             row.name));
  // Code 4 makes the output 1 x c and code 5 makes it r x 1, matching where Reduce stores its
  // results for the same col flag.
  return RunUnary(interp, row, col ? 4 : 5, col, Tcl_GetString(objv[3]), objc == 5 ? Tcl_GetString(objv[4]) : nullptr);
}

// The steps build on each other: the object system comes up before its result and type lookups,
// and "mx" is created before options are added to it.
int Init(Tcl_Interp *interp, bool safe) {
  if (Tcl_PkgProvide(interp, "Mx", "1.0") != TCL_OK) return TCL_ERROR;
  if (Obj_Init(interp) != TCL_OK) return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  Cntr *type = nullptr;
  // Only the success of the lookups matters, as type is not used afterwards. Loading fails with
  // the object system's own message if one of the three array types is not found.
  if (Cntr_FindDecl(r, &kArrayFDecl, &type) || Cntr_FindDecl(r, &kArrayDDecl, &type) ||
      Cntr_FindDecl(r, &kArrayIDecl, &type))
    return Error(interp, GS_GetResult(r));
  if (!Subproc_Create(interp, "mx", nullptr, nullptr)) return TCL_ERROR;
  // Client data is a plain void pointer, hence the const_cast; the command procedures cast it back
  // to a const row and do not modify it.
  auto add = [&](const char *name, Tcl_ObjCmdProc *proc, const void *row) {
    return Subproc_AddOption(interp, "mx", name, proc, const_cast<void *>(row), nullptr);
  };
  // The loop variable must be a reference, so that &row is the address of the table entry and not
  // of a copy that dies with the iteration.
  for (const UnaryRow &row : kUnary)
    if (add(row.name, UnaryCmd, &row) != TCL_OK) return TCL_ERROR;
  for (const UnaryRow &row : kReductions)
    if (add(row.name, ReductionCmd, &row) != TCL_OK) return TCL_ERROR;
  for (const BinaryRow &row : kBinary)
    if (add(row.name, BinaryCmd, &row) != TCL_OK) return TCL_ERROR;
  // The safe flag has its effect only here; the operators and reductions are registered in both
  // kinds of interpreter.
  if (mx::AddNamedCommands(interp, safe) != TCL_OK) return TCL_ERROR;
  Asn_Init(interp);
  Asn_Create(interp, "SIGFPE", "return -code error -errorcode %k {%s}");
  return TCL_OK;
}

}  // namespace

extern "C" {

// Tcl's load command finds these two by name, the second for a safe interpreter, so they need C
// linkage and exactly these names.
int Mx_Init(Tcl_Interp *interp) { return Init(interp, false); }
int Mx_SafeInit(Tcl_Interp *interp) { return Init(interp, true); }

}  // extern "C"
