// The named mx commands: cutting, printing, files, generators, joins and
// the numerical routines of the matrix library.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmds.h"
#include "mu.h"
#include "mx.h"
#include "subprocl.h"
#include "zfile.h"

namespace {

using mx::Args;
using mx::Error;
using mx::Fmt;

/// Client data of a named command: its name and whether the interpreter is safe.
struct Named {
  const char *name;
  int index;
  bool safe;
};

const char *CmdName(ClientData cd) { return static_cast<const Named *>(cd)->name; }
bool Safe(ClientData cd) { return static_cast<const Named *>(cd)->safe; }

// The truncated value as an int, without undefined conversions.
int Trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return int(v);
}

int Output(Tcl_Interp *interp, const char *word, int rows, int cols, MxpArg *x, bool complex) {
  return complex ? Mxp_OutputComplex(interp, word, rows, cols, x) : Mxp_Output(interp, word, rows, cols, x);
}

void CopyParts(const MxpArg *a, MxpArg *x) {
  for (int i = 0; i < a->rows; ++i) {
    memcpy(x->re[i], a->re[i], size_t(a->cols) * sizeof(float));
    if (a->im) memcpy(x->im[i], a->im[i], size_t(a->cols) * sizeof(float));
  }
}

/* ---- cut, set ---- */

int CheckCut(Tcl_Interp *interp, const char *what, const MxpRange &r, int size, const char *word, int64_t *count) {
  *count = r.step ? int64_t(std::floor(double(int64_t(r.last) - r.first) / r.step + 1)) : -1;
  if (r.first < 0 || r.first >= size || r.last < 0 || r.last >= size || *count < 0)
    return Error(interp, Fmt("mx cut: out of range %s index %d:%d:%d for vector %s -- should be in range 0:%d", what,
                             r.first, r.step, r.last, word, size - 1));
  return TCL_OK;
}

/*
 * mx cut indataobj range ?outdataobj? --
 *	Results: the output's name. Side effects: the output receives the
 *	selected rows and columns, steps and reversed order allowed.
 */
int CutCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *in = nullptr, *spec = nullptr, *out = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "indataobj %s range %s outdataobj ?s", &in, &spec, &out) != TCL_OK)
    return TCL_ERROR;
  Args args;
  MxpArg *a = args.New(0), *x = args.New(1);
  if (Mxp_Input(interp, in, a)) return TCL_ERROR;
  MxpRange r, c;
  if (Mxp_ReadRanges(interp, spec, a->rows, a->cols, &r, &c)) return TCL_ERROR;
  // A step of 0 would divide by zero.
  if (r.step == 0 || c.step == 0) return Error(interp, Fmt("mx cut: step 0 in range specifier %s", spec));
  int64_t nr, nc;
  if (CheckCut(interp, "row", r, a->rows, in, &nr) != TCL_OK || CheckCut(interp, "column", c, a->cols, in, &nc) != TCL_OK)
    return TCL_ERROR;
  if (Output(interp, out, int(nr), int(nc), x, a->im != nullptr)) return TCL_ERROR;
  Mxp_Protect(x, a);
  int oi = 0;
  for (int i = r.first; r.step > 0 ? i <= r.last : i >= r.last; i += r.step, ++oi) {
    int oj = 0;
    for (int j = c.first; c.step > 0 ? j <= c.last : j >= c.last; j += c.step, ++oj) {
      x->re[oi][oj] = a->re[i][j];
      if (a->im) x->im[oi][oj] = a->im[i][j];
    }
  }
  return TCL_OK;
}

/*
 * mx set indata ?outdataobj? --
 *	Results: the output's name. Side effects: copies the input into it.
 */
int SetCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *in = nullptr, *out = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "indata %s outdataobj ?s", &in, &out) != TCL_OK) return TCL_ERROR;
  Args args;
  MxpArg *a = args.New(0), *x = args.New(1);
  if (Mxp_Input(interp, in, a) || Output(interp, out, a->rows, a->cols, x, a->im != nullptr)) return TCL_ERROR;
  Mxp_Protect(x, a);
  CopyParts(a, x);
  return TCL_OK;
}

/* ---- puts, value ---- */

// Precisions beyond this give no more digits of a float.
constexpr int kMaxPrecision = 100;

/*
 * mx puts indata ?-raw? ?-text? ?-nonewline? ?-int? ?-precision p? --
 *	Results: the matrix as text (a list of rows, or tab-separated lines with
 *	-raw). Side effects: none.
 */
int PutsCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *in = nullptr;
  int raw = 0, text = 0, nonl = 0, integer = 0, prec = 6;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "indata %s -raw %n -text %n -nonewline %n -int %n -precision %i", &in,
                     &raw, &text, &nonl, &integer, &prec) != TCL_OK)
    return TCL_ERROR;
  if (prec < 0) return Error(interp, Fmt("mx %s: cannot use negative precision", CmdName(cd)));
  if (prec > kMaxPrecision) prec = kMaxPrecision;
  Args args;
  MxpArg *a = args.New(0);
  if (Mxp_Input(interp, in, a)) return TCL_ERROR;
  float **parts[2] = {a->re, a->im};
  int nparts = a->im ? 2 : 1;
  std::string out;
  if (raw) {
    std::string format = Fmt("%%-#%d.%dg\t", prec + 3, prec);
    if (text) out = "\"\n";
    for (int k = 0; k < nparts; ++k) {
      if (k == 1 && !nonl) out += "\n";
      for (int i = 0; i < a->rows; ++i) {
        for (int j = 0; j < a->cols; ++j) {
          double v = parts[k][i][j];
          out += integer ? Fmt("%-10i\t", Trunc(v)) : Fmt(format.c_str(), v);
        }
        if (!nonl) out += "\n";
      }
    }
    if (text) out += "\"";
    Tcl_SetObjResult(interp, Tcl_NewStringObj(out.c_str(), int(out.size())));
    return TCL_OK;
  }
  Tcl_Obj *all = Tcl_NewListObj(0, nullptr);
  for (int k = 0; k < nparts; ++k) {
    Tcl_Obj *rows = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < a->rows; ++i) {
      Tcl_Obj *row = Tcl_NewListObj(0, nullptr);
      for (int j = 0; j < a->cols; ++j) {
        double v = parts[k][i][j];
        Tcl_ListObjAppendElement(nullptr, row, integer ? Tcl_NewIntObj(Trunc(v)) : Tcl_NewDoubleObj(v));
      }
      Tcl_ListObjAppendElement(nullptr, rows, row);
    }
    if (nparts == 1) {
      Tcl_DecrRefCount(all);
      all = rows;
    } else {
      Tcl_ListObjAppendElement(nullptr, all, rows);
    }
  }
  if (text) {
    std::string s = std::string("\" ") + Tcl_GetString(all) + " \"";
    Tcl_DecrRefCount(all);
    all = Tcl_NewStringObj(s.c_str(), -1);
  }
  Tcl_SetObjResult(interp, all);
  return TCL_OK;
}

/*
 * mx value inob row ?col? ?-int? ?-precision p? --
 *	Results: one element as text. Side effects: none.
 */
int ValueCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *in = nullptr;
  int row = 0, col = INT_MIN, integer = 0, prec = 6;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "inob %s row %i col ?i -int %n -precision %i", &in, &row, &col, &integer,
                     &prec) != TCL_OK)
    return TCL_ERROR;
  const char *name = CmdName(cd);
  if (prec < 0) return Error(interp, Fmt("mx %s: cannot use negative precision", name));
  if (prec > kMaxPrecision) prec = kMaxPrecision;
  Args args;
  MxpArg *a = args.New(0);
  if (Mxp_ExpectReal(interp, in, a)) return TCL_ERROR;
  if (col == INT_MIN) {
    if (a->rows == 1) {
      col = row;
      row = 0;
    } else if (a->cols == 1) {
      col = 0;
    } else {
      return Error(interp, Fmt("mx %s: specify row and col indices in range 0:%d 0:%d for vector %s", name, a->rows - 1,
                               a->cols - 1, in));
    }
  }
  if (row < 0 || row >= a->rows)
    return Error(interp, Fmt("mx %s: out of range row index %d for vector %s -- should be in range 0:%d", name, row, in,
                             a->rows - 1));
  if (col < 0 || col >= a->cols)
    return Error(interp, Fmt("mx %s: out of range column index %d for vector %s -- should be in range 0:%d", name, col,
                             in, a->cols - 1));
  double v = a->re[row][col];
  std::string s = integer ? Fmt("%i", Trunc(v)) : Fmt(Fmt("%%#.%dg", prec).c_str(), v);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(s.c_str(), -1));
  return TCL_OK;
}

/* ---- files ---- */

// One floating conversion ("%[-+ #0]*[0-9]*(.[0-9]*)?[eEfFgGaA]") and "%%"; nothing else.
bool SafeFormat(const char *f) {
  int conversions = 0;
  for (const char *p = f; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    ++p;
    while (*p && strchr("-+ #0", *p)) ++p;
    int width = 0, digits = 0;
    while (isdigit(static_cast<unsigned char>(*p)) && digits < 4) width = width * 10 + (*p++ - '0'), ++digits;
    if (isdigit(static_cast<unsigned char>(*p)) || width > kMaxPrecision) return false;
    if (*p == '.') {
      ++p;
      int prec = 0;
      digits = 0;
      while (isdigit(static_cast<unsigned char>(*p)) && digits < 4) prec = prec * 10 + (*p++ - '0'), ++digits;
      if (isdigit(static_cast<unsigned char>(*p)) || prec > kMaxPrecision) return false;
    }
    if (!*p || !strchr("eEfFgGaA", *p)) return false;
    ++conversions;
  }
  return conversions == 1;
}

/// Where a text command writes: a file, or a standard channel of the interpreter.
struct TextSink {
  Z_File *file = nullptr;
  Tcl_Channel chan = nullptr;
  bool Write(const std::string &s) {
    if (s.empty()) return true;
    if (file) return Z_fwrite(s.data(), 1, s.size(), file) == s.size();
    return Tcl_Write(chan, s.data(), int(s.size())) == int(s.size());
  }
};

/*
 * mx fprintf filename inobA ?-format f? ?-header? ?-append? ?-pre t? ?-post t?
 *	?-preline t? ?-postline t? --
 *	Results: "rows cols". Side effects: writes the matrix as text to the file
 *	(or to stdout or stderr).
 */
int FprintfCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *file = nullptr, *in = nullptr, *format = "%f ", *pre = nullptr, *post = nullptr, *preline = nullptr,
             *postline = nullptr;
  int header = 0, append = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv,
                     "filename %s inobA %s -format %s -header %n -append %n -pre %s -post %s -preline %s -postline %s",
                     &file, &in, &format, &header, &append, &pre, &post, &preline, &postline) != TCL_OK)
    return TCL_ERROR;
  if (!SafeFormat(format))
    return Error(interp, Fmt("mx fprintf: format \"%s\" must hold exactly one floating-point conversion", format));
  bool standard = strcmp(file, "stdout") == 0 || strcmp(file, "stderr") == 0;
  if (!standard && Safe(cd)) return Error(interp, Fmt("mx fprintf: cannot open %s for writing", file));
  Args args;
  MxpArg *a = args.New(0);
  if (Mxp_ExpectReal(interp, in, a)) return TCL_ERROR;
  TextSink sink;
  if (standard) {
    sink.chan = Tcl_GetStdChannel(strcmp(file, "stdout") == 0 ? TCL_STDOUT : TCL_STDERR);
    if (!sink.chan) return Error(interp, Fmt("mx fprintf: cannot open %s for writing", file));
  } else if (!(sink.file = Z_fopen(file, append ? "ab" : "wb"))) {
    return Error(interp, Fmt("mx fprintf: cannot open %s for writing", file));
  }
  auto fail = [&](const std::string &msg) {
    if (sink.file) Z_fclose(sink.file);
    return Error(interp, msg);
  };
  if (header && !sink.Write(Fmt("<%ld> <%ld>\n", long(a->rows), long(a->cols))))
    return fail(Fmt("mx fprintf: error writing header to %s", file));
  if (pre && !sink.Write(pre)) return fail(Fmt("mx fprintf: error writing 'pre' to %s", file));
  for (int i = 0; i < a->rows; ++i) {
    if (preline && !sink.Write(preline)) return fail(Fmt("mx fprintf: error writing 'preline' to %s", file));
    std::string line;
    for (int j = 0; j < a->cols; ++j) line += Fmt(format, double(a->re[i][j]));
    if (!sink.Write(line)) return fail(Fmt("mx fprintf: error writing %s to %s", in, file));
    if (postline && !sink.Write(postline)) return fail(Fmt("mx fprintf: error writing 'postline' to %s", file));
    if (!sink.Write("\n")) return fail(Fmt("mx fprintf: error writing 'postline' to %s", file));
  }
  if (post && !sink.Write(post)) return fail(Fmt("mx fprintf: error writing 'post' to %s", file));
  if (sink.file ? Z_fclose(sink.file) != 0 : Tcl_Flush(sink.chan) != TCL_OK)
    return Error(interp, Fmt("mx fprintf: cannot close %s", file));
  Tcl_SetObjResult(interp, Tcl_NewStringObj(Fmt("%d %d", a->rows, a->cols).c_str(), -1));
  return TCL_OK;
}

// A first line "<r> <c>" with both >= 1.
bool Header(const char *line, int *r, int *c) {
  int x = 0, y = 0;
  if (sscanf(line, "<%d> <%d>", &x, &y) != 2 || x < 1 || y < 1) return false;
  *r = x;
  *c = y;
  return true;
}

// The shape of n values by -r and -c (0 when not given); false when it does not fit.
bool ShapeOf(int64_t n, int r, int c, int *rows, int *cols) {
  if (r < 0 || c < 0) return false;
  if (!r && !c) {
    if (n > INT_MAX) return false;
    *rows = 1;
    *cols = int(n);
  } else if (!r) {
    if (n <= c) return false;
    *rows = int(n / c);
    *cols = c;
  } else if (!c) {
    if (n <= r) return false;
    *rows = r;
    *cols = int(n / r);
  } else {
    if (n != int64_t(r) * c) return false;
    *rows = r;
    *cols = c;
  }
  return true;
}

/*
 * mx fwrite filename inobA ?-header? ?-append? --
 *	Results: the number of values written. Side effects: writes the matrix as
 *	little-endian float32, after a "<rows> <cols>" line with -header.
 */
int FwriteCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *file = nullptr, *in = nullptr;
  int header = 0, append = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "filename %s inobA %s -header %n -append %n", &file, &in, &header,
                     &append) != TCL_OK)
    return TCL_ERROR;
  Args args;
  MxpArg *a = args.New(0);
  if (Mxp_ExpectReal(interp, in, a)) return TCL_ERROR;
  Z_File *f = Z_fopen(file, append ? "ab" : "wb");
  if (!f) return Error(interp, Fmt("mx fwrite: cannot open %s for binary writing.", file));
  if (header) {
    std::string h = Fmt("<%ld> <%ld>\n", long(a->rows), long(a->cols));
    if (Z_fwrite(h.data(), 1, h.size(), f) != h.size()) {
      Z_fclose(f);
      return Error(interp, Fmt("mx fwrite: error writing header to %s", file));
    }
  }
  std::vector<unsigned char> buf(size_t(a->cols) * 4);
  for (int i = 0; i < a->rows; ++i) {
    for (int j = 0; j < a->cols; ++j) {
      uint32_t u;
      memcpy(&u, &a->re[i][j], 4);
      for (int b = 0; b < 4; ++b) buf[size_t(j) * 4 + b] = static_cast<unsigned char>(u >> (8 * b));
    }
    if (Z_fwrite(buf.data(), 1, buf.size(), f) != buf.size()) {
      Z_fclose(f);
      return Error(interp, Fmt("mx fwrite: error writing data to %s", file));
    }
  }
  if (Z_fclose(f) != 0) return Error(interp, Fmt("mx fwrite: cannot close %s", file));
  Tcl_SetObjResult(interp, Tcl_NewStringObj(Fmt("%d", a->rows * a->cols).c_str(), -1));
  return TCL_OK;
}

/*
 * mx fread infile ?outobX? ?-r rows? ?-c cols? --
 *	Results: the output's name. Side effects: reads little-endian float32
 *	values (after a "<rows> <cols>" line when there is one).
 */
int FreadCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *file = nullptr, *out = nullptr;
  int r = 0, c = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "infile %s outobX ?s -r %i -c %i", &file, &out, &r, &c) != TCL_OK)
    return TCL_ERROR;
  Z_File *f = Z_fopen(file, "rb");
  if (!f) return Error(interp, Fmt("mx fread: cannot open %s for reading.", file));
  auto fail = [&](const std::string &msg) {
    Z_fclose(f);
    return Error(interp, msg);
  };
  char line[82] = {0};
  size_t got = Z_fread(line, 1, 81, f);
  line[got] = '\0';
  int64_t offset = 0;
  if (char *nl = strchr(line, '\n')) {
    *nl = '\0';
    int hr, hc;
    if (Header(line, &hr, &hc)) {
      r = hr;
      c = hc;
      offset = nl - line + 1;
    }
  }
  if (Z_fseek(f, 0, SEEK_END) != 0) return fail(Fmt("mx fread: error %d reading from %s", errno, file));
  int64_t size = Z_ftell(f);
  int64_t n = (size - offset) / 4;
  if (n <= 0) return fail(Fmt("mx fread: empty file %s.", file));
  int rows, cols;
  if (!ShapeOf(n, r, c, &rows, &cols)) return fail(Fmt("mx fread: invalid size for file %s", file));
  if (Z_fseek(f, offset, SEEK_SET) != 0) return fail(Fmt("mx fread: error %d reading from %s", errno, file));
  Args args;
  MxpArg *x = args.New(0);
  if (Mxp_Output(interp, out, rows, cols, x)) {
    Z_fclose(f);
    return TCL_ERROR;
  }
  std::vector<unsigned char> buf(size_t(cols) * 4);
  for (int i = 0; i < rows; ++i) {
    if (Z_fread(buf.data(), 1, buf.size(), f) != buf.size())
      return fail(Fmt("mx fread: insufficient data in file %s.", file));
    for (int j = 0; j < cols; ++j) {
      uint32_t u = 0;
      for (int b = 0; b < 4; ++b) u |= uint32_t(buf[size_t(j) * 4 + b]) << (8 * b);
      memcpy(&x->re[i][j], &u, 4);
    }
  }
  Tcl_Obj *name = Tcl_GetObjResult(interp);
  Tcl_IncrRefCount(name);
  int rc = Z_fclose(f) != 0 ? Error(interp, Fmt("mx fread: cannot close file %s.", file)) : TCL_OK;
  if (rc == TCL_OK) Tcl_SetObjResult(interp, name);
  Tcl_DecrRefCount(name);
  return rc;
}

// Reads every byte of a channel.
bool ReadAll(Tcl_Channel chan, std::string *out) {
  char buf[65536];
  for (;;) {
    int n = Tcl_Read(chan, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, size_t(n));
  }
}

/*
 * mx fscanf filename ?outobX? ?-r rows? ?-c cols? --
 *	Results: the output's name. Side effects: reads white-space separated
 *	numbers (after a "<rows> <cols>" line when there is one).
 */
int FscanfCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *file = nullptr, *out = nullptr;
  int r = 0, c = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "filename %s outobX ?s -r %i -c %i", &file, &out, &r, &c) != TCL_OK)
    return TCL_ERROR;
  std::string text;
  if (strcmp(file, "stdin") == 0) {
    Tcl_Channel in = Tcl_GetStdChannel(TCL_STDIN);
    if (!in || !ReadAll(in, &text)) return Error(interp, Fmt("mx fscanf: cannot open %s for reading", file));
  } else {
    Z_File *f = Z_fopen(file, "rb");
    if (!f) return Error(interp, Fmt("mx fscanf: cannot open %s for reading", file));
    bool ok = ReadAll(Z_Channel(f), &text);
    if (Z_fclose(f) != 0 || !ok) return Error(interp, Fmt("mx fread: cannot close %s", file));
  }
  size_t pos = 0;
  size_t nl = text.find('\n');
  int hr, hc;
  if (Header(text.substr(0, nl).c_str(), &hr, &hc)) {
    r = hr;
    c = hc;
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  // Tokens of any length between runs of white space.
  std::vector<std::string> tokens;
  for (size_t p = pos; p < text.size();) {
    while (p < text.size() && isspace(static_cast<unsigned char>(text[p]))) ++p;
    size_t s = p;
    while (p < text.size() && !isspace(static_cast<unsigned char>(text[p]))) ++p;
    if (p > s) tokens.push_back(text.substr(s, p - s));
  }
  auto number = [](const std::string &t, float *v) {
    char *end = nullptr;
    double d = strtod(t.c_str(), &end);
    if (end == t.c_str()) return false;
    *v = float(d);
    return true;
  };
  int rows, cols;
  if (r > 0 && c > 0) {
    rows = r;
    cols = c;
  } else {
    int64_t n = 0;
    float v;
    while (size_t(n) < tokens.size() && number(tokens[size_t(n)], &v)) ++n;
    if (n == 0) return Error(interp, Fmt("mx fscanf: file %s should contain float numbers.", file));
    if (!ShapeOf(n, r, c, &rows, &cols)) return Error(interp, Fmt("mx fscanf: invalid size for file %s", file));
  }
  if (int64_t(rows) * cols > int64_t(tokens.size()))
    return Error(interp, Fmt("mx fscanf: insufficient data in file %s.", file));
  Args args;
  MxpArg *x = args.New(0);
  if (Mxp_Output(interp, out, rows, cols, x)) return TCL_ERROR;
  size_t k = 0;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      float v = 0;
      if (!number(tokens[k++], &v)) return Error(interp, Fmt("mx fscanf: insufficient data in file %s.", file));
      x->re[i][j] = v;
    }
  return TCL_OK;
}

/* ---- generators ---- */

/*
 * mx ones|zeros|eye|random dim1 dim2 ?outdataobj? ... --
 *	Results: the output's name. Side effects: fills the output (zeros
 *	writes nothing: a new output is 0.0).
 */
int FillCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const Named &n = *static_cast<const Named *>(cd);
  int d1 = 0, d2 = 0, seed = 0, integer = 0;
  float lo = 0, hi = 0;
  const char *out = nullptr;
  bool random = strcmp(n.name, "random") == 0;
  int rc = random ? Cmds_ParseArgs(interp, 2, objc, objv, "dim1 %i dim2 %i outdataobj ?s -seed %i -int %n -range %f %f",
                                   &d1, &d2, &out, &seed, &integer, &lo, &hi)
                  : Cmds_ParseArgs(interp, 2, objc, objv, "dim1 %i dim2 %i outdataobj ?s", &d1, &d2, &out);
  if (rc != TCL_OK) return TCL_ERROR;
  if (d1 <= 0 || d2 <= 0) return Error(interp, Fmt("mx %s: matrix cannot have negative or zero sizes", n.name));
  Args args;
  MxpArg *x = args.New(0);
  if (Mxp_Output(interp, out, d1, d2, x)) return TCL_ERROR;
  if (random) {
    Mu_RandomFill(x->re, d1, d2, seed, integer, lo, hi);
  } else if (strcmp(n.name, "ones") == 0) {
    for (int i = 0; i < d1; ++i)
      for (int j = 0; j < d2; ++j) x->re[i][j] = 1.0f;
  } else if (strcmp(n.name, "eye") == 0) {
    for (int i = 0; i < d1 && i < d2; ++i) x->re[i][i] = 1.0f;
  }
  return TCL_OK;
}

/*
 * mx dim inobjA ?outobjX? ?-row? ?-col? ?-last? --
 *	Results: "rows cols", or one of them. Side effects: with an output
 *	word, the same numbers in a 1 x 2 or 1 x 1 output.
 */
int DimCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *in = nullptr, *out = nullptr;
  int row = 0, col = 0, last = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "inobjA %s outobjX ?s -row ?n -col ?n -last %n", &in, &out, &row, &col,
                     &last) != TCL_OK)
    return TCL_ERROR;
  Args args;
  MxpArg *a = args.New(0), *x = args.New(1);
  if (Mxp_Input(interp, in, a)) return TCL_ERROR;
  std::vector<int> v;
  if (row == col) {
    v = {a->rows - last, a->cols - last};
  } else {
    v = {row ? a->rows - last : a->cols - last};
  }
  if (out) {
    if (Mxp_Output(interp, out, 1, int(v.size()), x)) return TCL_ERROR;
    for (size_t k = 0; k < v.size(); ++k) x->re[0][k] = float(v[k]);
  }
  std::string s = v.size() == 2 ? Fmt("%d %d", v[0], v[1]) : Fmt("%d", v[0]);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(s.c_str(), -1));
  return TCL_OK;
}

/*
 * mx load|unload constants --
 *	Results: empty. Side effects: defines (removes) the objects and
 *	variables mxpi, mxpi2 (2 pi), mxpi_2 (pi / 2) and mxsqrt2.
 */
int LoadCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *utility = nullptr;
  const char *name = CmdName(cd);
  if (Cmds_ParseArgs(interp, 2, objc, objv, "utility %s", &utility) != TCL_OK) return TCL_ERROR;
  if (strcmp(utility, "constants") != 0)
    return Error(interp, Fmt("mx %s: must specify utility (one of \"constants\")", name));
  static const char *const kLoad[] = {
      "mx set 3.1415926535897932385 mxpi; puts mxpi", "mx set 6.2831853071795864769 mxpi2; puts mxpi2",
      "mx set 1.5707963267948966192 mxpi_2; puts mxpi_2", "mx set 1.4142135623730950488 mxsqrt2; puts mxsqrt2"};
  static const char *const kUnload[] = {
      "catch {nuke $mxpi}; catch {unset mxpi}", "catch {nuke $mxpi2}; catch {unset mxpi2}",
      "catch {nuke $mxpi_2}; catch {unset mxpi_2}", "catch {nuke $mxsqrt2}; catch {unset mxsqrt2}"};
  bool load = strcmp(name, "load") == 0;
  for (const char *script : load ? kLoad : kUnload) Tcl_EvalEx(interp, script, -1, 0);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/* ---- join, scale, weigh ---- */

/*
 * mx join row|col inobjlistA ?outobj? --
 *	Results: the output's name. Side effects: the inputs stacked top to
 *	bottom (row) or side by side (col).
 */
int JoinCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *kw = objc > 2 ? Tcl_GetString(objv[2]) : "";
  bool byRow = strcmp(kw, "row") == 0;
  if (!byRow && strcmp(kw, "col") != 0) return Error(interp, "mx join: specify join row or join col");
  const char *list = nullptr, *out = nullptr;
  if (Cmds_ParseArgs(interp, 3, objc, objv, "inobjlistA %s outobj ?s", &list, &out) != TCL_OK) return TCL_ERROR;
  Tcl_Obj *lo = Tcl_NewStringObj(list, -1);
  Tcl_IncrRefCount(lo);
  int n = 0;
  Tcl_Obj **elems = nullptr;
  std::vector<std::string> words;
  if (Tcl_ListObjGetElements(interp, lo, &n, &elems) == TCL_OK)
    for (int k = 0; k < n; ++k) words.push_back(Tcl_GetString(elems[k]));
  Tcl_DecrRefCount(lo);
  if (n == 0 && words.empty() && *list) return TCL_ERROR;
  if (words.empty()) return Error(interp, "mx join: cannot join 0 `things'");
  std::vector<MxpArg *> in;
  struct Free {
    std::vector<MxpArg *> *v;
    ~Free() {
      for (MxpArg *a : *v) Mxp_ArgFree(a);
    }
  } freeIn{&in};
  int rows = 0, cols = 0;
  for (const std::string &w : words) {
    in.push_back(Mxp_ArgNew());
    MxpArg *a = in.back();
    if (Mxp_ExpectReal(interp, w.c_str(), a)) return TCL_ERROR;
    if (in.size() == 1) {
      rows = a->rows;
      cols = a->cols;
      continue;
    }
    if (byRow) {
      if (a->cols != in[0]->cols) return Error(interp, "mx join: input vectors must have same column dimension");
      rows += a->rows;
    } else {
      if (a->rows != in[0]->rows) return Error(interp, "mx join: input vectors must have same row dimension");
      cols += a->cols;
    }
  }
  Args args;
  MxpArg *x = args.New(0);
  if (Mxp_Output(interp, out, rows, cols, x)) return TCL_ERROR;
  for (MxpArg *a : in) Mxp_Protect(x, a);
  int at = 0;
  for (MxpArg *a : in) {
    Mu_Place(a->re, a->rows, a->cols, x->re, byRow ? at : 0, byRow ? 0 : at);
    at += byRow ? a->rows : a->cols;
  }
  return TCL_OK;
}

/*
 * mx scale row|col inobjA inobjB ?outobjX? --
 *	Results: the output's name. Side effects: rows (columns) of A times the
 *	elements of the vector B.
 */
int ScaleCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *kw = objc > 2 ? Tcl_GetString(objv[2]) : "";
  bool byRow = strcmp(kw, "row") == 0;
  if (!byRow && strcmp(kw, "col") != 0) return Error(interp, "mx scale: specify \"row\" or \"col\"");
  const char *wa = nullptr, *wb = nullptr, *out = nullptr;
  if (Cmds_ParseArgs(interp, 3, objc, objv, "inobjA %s inobjB %s outobjX ?s", &wa, &wb, &out) != TCL_OK)
    return TCL_ERROR;
  Args args;
  MxpArg *a = args.New(0), *b = args.New(1), *x = args.New(2);
  if (Mxp_ExpectReal(interp, wa, a) || Mxp_ExpectReal(interp, wb, b)) return TCL_ERROR;
  if (b->rows != 1 && b->cols != 1)
    return Error(interp, Fmt("mx scale: scaling vector %s (%d x %d) must be 1-dimensional", wb, b->rows, b->cols));
  int len = b->rows * b->cols;
  if (byRow && len != a->rows)
    return Error(interp, Fmt("mx scale: scaling vector %s (%d) must be same length as number of rows of input %s (%d)",
                             wb, len, wa, a->rows));
  if (!byRow && len != a->cols)
    return Error(interp, Fmt("mx scale: scaling vector %s (%d) must be same length as number of columns of input %s "
                             "(%d)",
                             wb, len, wa, a->cols));
  std::vector<float> v;
  for (int i = 0; i < b->rows; ++i)
    for (int j = 0; j < b->cols; ++j) v.push_back(b->re[i][j]);
  if (Mxp_Output(interp, out, a->rows, a->cols, x)) return TCL_ERROR;
  Mxp_Protect(x, a);
  Mu_Scale(a->re, v.data(), x->re, a->rows, a->cols, byRow);
  return TCL_OK;
}

/*
 * mx weigh inobjA ?outobjX? ?-exp e? --
 *	Results: the output's name. Side effects: column j times (j + 1)^e.
 */
int WeighCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *wa = nullptr, *out = nullptr;
  float e = 1.0f;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "inobjA %s outobjX ?s -exp %f", &wa, &out, &e) != TCL_OK) return TCL_ERROR;
  Args args;
  MxpArg *a = args.New(0), *x = args.New(1);
  if (Mxp_ExpectReal(interp, wa, a) || Mxp_Output(interp, out, a->rows, a->cols, x)) return TCL_ERROR;
  Mxp_Protect(x, a);
  Mu_Weigh(a->re, x->re, a->rows, a->cols, e);
  return TCL_OK;
}

/* ---- Cholesky ---- */

/*
 * mx chol|cholinv inobjA ?outobjX? --
 *	Results: the output's name. Side effects: the output receives the lower
 *	Cholesky factor of A (elements above the diagonal are not written), or
 *	with cholinv the inverse of A.
 */
int CholCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *wa = nullptr, *out = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "inobjA %s outobjX ?s", &wa, &out) != TCL_OK) return TCL_ERROR;
  Args args;
  MxpArg *a = args.New(0), *x = args.New(1);
  if (Mxp_ExpectReal(interp, wa, a)) return TCL_ERROR;
  if (a->rows != a->cols) return Error(interp, Fmt("mx chol: %s (%d x %d) must be square", wa, a->rows, a->cols));
  if (Mxp_Output(interp, out, a->rows, a->cols, x)) return TCL_ERROR;
  Mxp_Protect(x, a);
  if (!Mu_Chol(a->re, x->re, a->rows)) return Error(interp, Fmt("mx chol: %s must be positive definite", wa));
  if (strcmp(CmdName(cd), "cholinv") == 0 && !Mu_CholInverse(x->re, a->rows))
    return Error(interp, Fmt("mx cholinv: %s cannot take inverse", wa));
  return TCL_OK;
}

/*
 * mx cholsolve inobjA inobjB ?outobjX? --
 *	Results: the output's name. Side effects: the output receives X with
 *	A X = B.
 */
int CholSolveCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *wa = nullptr, *wb = nullptr, *out = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "inobjA %s inobjB %s outobjX ?s", &wa, &wb, &out) != TCL_OK)
    return TCL_ERROR;
  Args args;
  MxpArg *a = args.New(0), *b = args.New(1), *x = args.New(2);
  if (Mxp_ExpectReal(interp, wa, a) || Mxp_ExpectReal(interp, wb, b)) return TCL_ERROR;
  if (b->rows != a->rows)
    return Error(interp, Fmt("mx cholsolve: %s (%d) and %s (%d) must have the same row dimension", wa, a->rows, wb,
                             b->rows));
  if (a->rows != a->cols) return Error(interp, Fmt("mx cholsolve: %s (%d x %d) must be square", wa, a->rows, a->cols));
  int n = a->rows;
  std::vector<float> l(size_t(n) * n, 0.0f);
  std::vector<float *> lr(n);
  for (int i = 0; i < n; ++i) lr[i] = l.data() + size_t(i) * n;
  if (!Mu_Chol(a->re, lr.data(), n)) return Error(interp, Fmt("mx cholsolve: %s must be positive definite", wa));
  if (Mxp_Output(interp, out, n, b->cols, x)) return TCL_ERROR;
  Mxp_Protect(x, b);
  Mu_CholSolve(lr.data(), b->re, x->re, n, b->cols);
  return TCL_OK;
}

/* ---- transforms, searches, norms, sorting, moments ---- */

/*
 * mx fft|ifft inobj ?outobj? --
 *	Results: the names of the two parts of the output. Side effects: each
 *	row zero-padded to a power of two and transformed.
 */
int FftCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *in = nullptr, *out = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "inobj %s outobj ?s", &in, &out) != TCL_OK) return TCL_ERROR;
  Args args;
  MxpArg *a = args.New(0), *x = args.New(1);
  if (Mxp_Input(interp, in, a)) return TCL_ERROR;
  if (a->cols > (1 << 30)) return Error(interp, Fmt("mx %s: %s has too many columns", CmdName(cd), in));
  int n = Mu_PowerOfTwo(a->cols);
  if (Mxp_OutputComplex(interp, out, a->rows, n, x)) return TCL_ERROR;
  Mxp_Protect(x, a);
  Mu_FftRows(a->re, a->im, a->rows, a->cols, x->re, x->im, n, strcmp(CmdName(cd), "ifft") == 0);
  return TCL_OK;
}

/*
 * mx find min|max inobjA ?outobjX? --
 *	Results: "row col value" of the first extreme element. Side effects:
 *	with an output word, the same three numbers in a 1 x 3 output.
 */
int FindCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *kw = objc > 2 ? Tcl_GetString(objv[2]) : "";
  bool max = strcmp(kw, "max") == 0;
  if (!max && strcmp(kw, "min") != 0) return Error(interp, "mx find: specify \"max\" or \"min\"");
  const char *wa = nullptr, *out = nullptr;
  if (Cmds_ParseArgs(interp, 3, objc, objv, "inobjA %s outobjX ?s", &wa, &out) != TCL_OK) return TCL_ERROR;
  Args args;
  MxpArg *a = args.New(0), *x = args.New(1);
  if (Mxp_ExpectReal(interp, wa, a)) return TCL_ERROR;
  int r, c;
  float v;
  Mu_FindExtreme(a->re, a->rows, a->cols, max, &r, &c, &v);
  if (out) {
    if (Mxp_Output(interp, out, 1, 3, x)) return TCL_ERROR;
    x->re[0][0] = float(r);
    x->re[0][1] = float(c);
    x->re[0][2] = v;
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(Fmt("%d %d %f", r, c, double(v)).c_str(), -1));
  return TCL_OK;
}

// The -l option: absent 2, "inf" and "mininf", else a number > 0.
bool NormOption(const char *text, double *l) {
  if (!text) {
    *l = 2;
  } else if (strcmp(text, "inf") == 0) {
    *l = MU_FLT_MAX;
  } else if (strcmp(text, "mininf") == 0) {
    *l = -MU_FLT_MAX;
  } else {
    *l = atof(text);
    if (!(*l > 0)) return false;
  }
  return true;
}

/*
 * mx norm inobjA ?inobjB? ?-l l? --
 *	Results: "%f" of the mean row norm of A (or of A - B). Side effects: none.
 */
int NormCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *wa = nullptr, *wb = nullptr, *lt = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "inobjA %s inobjB ?s -l %s", &wa, &wb, &lt) != TCL_OK) return TCL_ERROR;
  double l;
  if (!NormOption(lt, &l)) return Error(interp, "mx norm: use l>0");
  Args args;
  MxpArg *a = args.New(0), *b = args.New(1);
  if (Mxp_ExpectReal(interp, wa, a)) return TCL_ERROR;
  if (wb) {
    if (Mxp_ExpectReal(interp, wb, b)) return TCL_ERROR;
    if (b->rows != a->rows || b->cols != a->cols) return Error(interp, "mx norm: incompatible dimensions.");
  }
  double v = Mu_Norm(a->re, wb ? b->re : nullptr, a->rows, a->cols, l);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(Fmt("%f", v).c_str(), -1));
  return TCL_OK;
}

/*
 * mx normalize inobjA ?outobjX? ?-l l? --
 *	Results: the output's name. Side effects: each row divided by its norm.
 */
int NormalizeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *wa = nullptr, *out = nullptr, *lt = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "inobjA %s outobjX ?s -l %s", &wa, &out, &lt) != TCL_OK) return TCL_ERROR;
  double l;
  if (!NormOption(lt, &l)) return Error(interp, "mx normalize: use l>0");
  Args args;
  MxpArg *a = args.New(0), *x = args.New(1);
  if (Mxp_ExpectReal(interp, wa, a) || Mxp_Output(interp, out, a->rows, a->cols, x)) return TCL_ERROR;
  Mxp_Protect(x, a);
  Mu_Normalize(a->re, x->re, a->rows, a->cols, l);
  return TCL_OK;
}

/*
 * mx qsort inobjA ?outobjX? ?-increasing? ?-decreasing? --
 *	Results: the output's name. Side effects: each row sorted.
 */
int QsortCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *wa = nullptr, *out = nullptr;
  int inc = 0, dec = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "inobjA %s outobjX ?s -increasing %n -decreasing %n", &wa, &out, &inc,
                     &dec) != TCL_OK)
    return TCL_ERROR;
  if (inc && dec) return Error(interp, "mx qsort: conflicting sorting options");
  Args args;
  MxpArg *a = args.New(0), *x = args.New(1);
  if (Mxp_ExpectReal(interp, wa, a) || Mxp_Output(interp, out, a->rows, a->cols, x)) return TCL_ERROR;
  Mxp_Protect(x, a);
  CopyParts(a, x);
  Mu_SortRows(x->re, x->rows, x->cols, dec);
  return TCL_OK;
}

/*
 * mx cov|corr inobjA ?outobjX? --
 *	Results: the output's name. Side effects: the sample covariance (cov;
 *	a single row gives its variance) or the second moments (corr) of the
 *	columns.
 */
int MomentCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *wa = nullptr, *out = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "inobjA %s outobjX ?s", &wa, &out) != TCL_OK) return TCL_ERROR;
  Args args;
  MxpArg *a = args.New(0), *x = args.New(1);
  if (Mxp_ExpectReal(interp, wa, a)) return TCL_ERROR;
  bool cov = strcmp(CmdName(cd), "cov") == 0;
  int n = cov && a->rows == 1 ? 1 : a->cols;
  if (Mxp_Output(interp, out, n, n, x)) return TCL_ERROR;
  Mxp_Protect(x, a);
  if (cov) {
    Mu_Cov(a->re, x->re, a->rows, a->cols);
  } else {
    Mu_Corr(a->re, x->re, a->rows, a->cols);
  }
  return TCL_OK;
}

struct NamedRow {
  const char *name;
  Tcl_ObjCmdProc *proc;
  bool file;  // left out of safe interpreters
};

const NamedRow kNamed[] = {
    {"cut", CutCmd, false},          {"set", SetCmd, false},        {"puts", PutsCmd, false},
    {"value", ValueCmd, false},      {"fprintf", FprintfCmd, false}, {"fscanf", FscanfCmd, true},
    {"fwrite", FwriteCmd, true},     {"fread", FreadCmd, true},     {"ones", FillCmd, false},
    {"zeros", FillCmd, false},       {"eye", FillCmd, false},       {"random", FillCmd, false},
    {"dim", DimCmd, false},          {"load", LoadCmd, false},      {"unload", LoadCmd, false},
    {"join", JoinCmd, false},        {"scale", ScaleCmd, false},    {"weigh", WeighCmd, false},
    {"chol", CholCmd, false},        {"cholinv", CholCmd, false},   {"cholsolve", CholSolveCmd, false},
    {"fft", FftCmd, false},          {"ifft", FftCmd, false},       {"find", FindCmd, false},
    {"norm", NormCmd, false},        {"normalize", NormalizeCmd, false}, {"qsort", QsortCmd, false},
    {"cov", MomentCmd, false},       {"corr", MomentCmd, false},
};
constexpr int kNamedCount = sizeof kNamed / sizeof kNamed[0];

Named normalRows[kNamedCount], safeRows[kNamedCount];

}  // namespace

namespace mx {

int AddNamedCommands(Tcl_Interp *interp, bool safe) {
  Named *rows = safe ? safeRows : normalRows;
  for (int k = 0; k < kNamedCount; ++k) {
    rows[k] = Named{kNamed[k].name, k, safe};
    if (safe && kNamed[k].file) continue;
    if (Subproc_AddOption(interp, "mx", kNamed[k].name, kNamed[k].proc, &rows[k], nullptr) != TCL_OK) return TCL_ERROR;
  }
  return TCL_OK;
}

}  // namespace mx
