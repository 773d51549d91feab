// Matrix words: inputs, outputs, modifiers and range specifiers.
#include "mxparse.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "obj.h"
#include "xmalloc.h"

namespace {

/// A temporary (kind 0: owns data and table) or a view (kind -1: owns its table only).
struct Mat {
  // Tells FreeMat whether the data block is its own to free.
  int32_t kind;
  int32_t rows, cols;
  // Null in a view, whose elements can be reached through the table only.
  float *data;
  // One pointer per row. The rows of a view keep the spacing of their parent, so elements must be
  // read as table[i][j] and not by counting on from the first row.
  float **table;
};

/// One part of an argument: its rows and the storage they lie in.
struct Span {
  // Half-open, hi being one past the end. A null lo stands for a part that does not exist and
  // overlaps nothing.
  const float *lo = nullptr, *hi = nullptr;
};

}  // namespace

// Holds what must last as long as the argument and the work put off until Mxp_ArgFree: freeing
// matrices, copying protected results back and deleting replaced objects.
struct MxpPrivate {
  // Set when a word is read, because Mxp_ArgFree gets no interpreter but needs one to delete the
  // stale objects.
  Tcl_Interp *interp = nullptr;
  std::vector<Mat *> owned;
  // Real part first, then imaginary. These cover the whole source storage even where a range picks
  // out a few elements.
  Span span[2];
  std::vector<std::string> stale;  // objects replaced by this output
  float **dest[2] = {nullptr, nullptr};  // when protected: where the temporaries go
  int32_t destCols = 0;
};

namespace {

// The matrix starts out as zeros and belongs to p from here on, so callers can return early on an
// error without freeing it.
Mat *NewTemp(MxpPrivate *p, int rows, int cols) {
  Mat *m = static_cast<Mat *>(XMALLOC(sizeof(Mat)));
  m->kind = 0;
  m->rows = rows;
  m->cols = cols;
  // Widened before multiplying, so a large product does not overflow an int. An empty matrix still
  // asks for one byte below.
  size_t n = size_t(rows) * size_t(cols);
  m->data = static_cast<float *>(XMALLOC(n ? n * sizeof(float) : 1));
  memset(m->data, 0, n * sizeof(float));
  m->table = static_cast<float **>(XMALLOC(rows ? rows * sizeof(float *) : 1));
  for (int i = 0; i < rows; ++i) m->table[i] = m->data + size_t(i) * cols;
  p->owned.push_back(m);
  return m;
}

// Shares the elements of the parent, so writes go through to it. With r0=1 and c0=2, table[0]
// points at parent[1][2]. Nothing is checked here: the caller must have tested the range, and the
// parent's storage must outlive the view.
Mat *NewView(MxpPrivate *p, float **parent, int r0, int c0, int rows, int cols) {
  Mat *m = static_cast<Mat *>(XMALLOC(sizeof(Mat)));
  m->kind = -1;
  m->rows = rows;
  m->cols = cols;
  m->data = nullptr;
  m->table = static_cast<float **>(XMALLOC(rows ? rows * sizeof(float *) : 1));
  for (int i = 0; i < rows; ++i) m->table[i] = parent[r0 + i] + c0;
  p->owned.push_back(m);
  return m;
}

// Reads no element and no other matrix, so a view and its parent can be freed in either order.
void FreeMat(Mat *m) {
  if (m->kind == 0) XFREE(m->data);
  XFREE(m->table);
  XFREE(m);
}

// Returns the value the functions here use for failure, so a caller can set the message and leave
// in one statement.
int Fail(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  return 1;
}

std::string Quote(const std::string &s) { return "\"" + s + "\""; }

/// A Tcl list split for the length of a call.
class ListWords {
 public:
  // The reference keeps the list and its elements alive; pointers from At or elems must not
  // outlive this object.
  explicit ListWords(const char *text) : obj_(Tcl_NewStringObj(text, -1)) { Tcl_IncrRefCount(obj_); }
  ~ListWords() { Tcl_DecrRefCount(obj_); }
  ListWords(const ListWords &) = delete;
  ListWords &operator=(const ListWords &) = delete;
  // Has to succeed before At is used; on a malformed list Tcl leaves its message in the
  // interpreter.
  bool Split(Tcl_Interp *interp) { return Tcl_ListObjGetElements(interp, obj_, &n, &elems) == TCL_OK; }
  const char *At(int i) const { return Tcl_GetString(elems[i]); }
  int n = 0;
  Tcl_Obj **elems = nullptr;

 private:
  Tcl_Obj *obj_;
};

// The storage of an array record.
Span ArraySpan(const ArrayF *a) { return Span{a->data, a->data + (a->count > 0 ? a->count : 0)}; }
Span MatSpan(const Mat *m) { return Span{m->data, m->data + size_t(m->rows) * m->cols}; }

// A usable matrix object: 1-D, or 2-D with rows.
bool MatrixShaped(const ArrayF *a) {
  // A 1-D array may be empty, whereas a 2-D one needs at least one row but may have no columns.
  if (a->ndims == 1) return a->dims && a->dims[0] >= 0;
  return a->ndims == 2 && a->dims && a->dims[0] > 0 && a->dims[1] >= 0;
}

/* ---- range specifiers ---- */

// One part "a", "a:b" or "a:b:c" over size elements; kind names it in messages.
int ReadPart(Tcl_Interp *interp, const std::string &text, int size, const char *kind, MxpRange *r) {
  // Starts from the whole range, so an omitted field keeps its default: over 6 elements ":3" gives
  // 0 to 3 and "2:" gives 2 to 5. The fields are only read, not compared with size, so callers
  // must check the bounds themselves.
  r->first = 0;
  r->step = 1;
  r->last = size - 1;
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    // Empty fields are kept, because their position decides which default stays.
    size_t colon = text.find(':', start);
    fields.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (fields.size() > 3) return Fail(interp, std::string("bad character ':' in ") + kind + " specifier");
  long v[3] = {0, 0, 0};
  // Tells an omitted field from one that is explicitly 0.
  bool have[3] = {false, false, false};
  for (size_t k = 0; k < fields.size(); ++k) {
    const std::string &f = fields[k];
    if (f.empty()) continue;
    const char *s = f.c_str();
    const char *p = s;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    // strtol would itself accept leading blanks and a second sign, so a digit is demanded first
    // and "+-3" is refused. After a lone sign there is no character left to name, and the message
    // shows the sign instead.
    if (!isdigit(static_cast<unsigned char>(*p)))
      return Fail(interp, std::string("bad character '") + (*p ? *p : s[0]) + "' in " + kind + " specifier");
    char *end = nullptr;
    errno = 0;
    // Base 0 follows the C prefixes: "0x10" is 16 and "010" is 8.
    long x = strtol(p, &end, 0);
    if (*end) return Fail(interp, std::string("bad character '") + *end + "' in " + kind + " specifier");
    // Clamped so that the casts to int below hold for both signs; a huge index then fails the
    // caller's bounds check instead of wrapping round.
    if (errno == ERANGE || x > INT_MAX) x = INT_MAX;
    v[k] = neg ? -x : x;
    have[k] = true;
  }
  if (fields.size() == 1) {
    // A single number selects one element: "4" is the range 4 to 4.
    if (have[0]) r->first = r->last = int(v[0]);
  } else if (fields.size() == 2) {
    if (have[0]) r->first = int(v[0]);
    if (have[1]) r->last = int(v[1]);
  } else {
    // With three fields the middle one is the step, so "8:-2:0" runs from 8 down to 0, whereas in
    // "a:b" the second field is the last index.
    if (have[0]) r->first = int(v[0]);
    if (have[1]) r->step = int(v[1]);
    if (have[2]) r->last = int(v[2]);
  }
  return 0;
}

int BadSpec(Tcl_Interp *interp, const char *spec) {
  return Fail(interp, std::string("bad range specifier ") + spec + " should be of the form a:b:c,d:e:f");
}

/* ---- modifiers ---- */

/// The parts of an argument while modifiers are applied.
struct Parts {
  // Size and row tables as they stand after the modifiers applied so far; im is null for a real
  // argument.
  int rows, cols;
  float **re, **im;
};

// Applies the modifiers from left to right, each to the outcome of the one before: "'(1,:)"
// transposes first and then takes row 1, which was column 1 of the source. Returns 0, 1 with a
// message set, or -1 without one for a transposed output, which the caller words itself.
int ApplyModifiers(Tcl_Interp *interp, MxpPrivate *p, const char *mods, bool output, Parts *m) {
  for (const char *c = mods; *c;) {
    if (*c == '.') {
      ++c;
    } else if (*c == '\'') {
      // A transpose is a copy, so values written into it would not reach the object.
      if (output) return -1;
      Mat *t = NewTemp(p, m->cols, m->rows);
      for (int i = 0; i < m->rows; ++i)
        for (int j = 0; j < m->cols; ++j) t->table[j][i] = m->re[i][j];
      Mat *u = nullptr;
      if (m->im) {
        // The imaginary part changes sign as well, which makes this the conjugate transpose for
        // complex input.
        u = NewTemp(p, m->cols, m->rows);
        for (int i = 0; i < m->rows; ++i)
          for (int j = 0; j < m->cols; ++j) u->table[j][i] = -m->im[i][j];
      }
      // Must come after both copies, which still loop over the old size.
      std::swap(m->rows, m->cols);
      m->re = t->table;
      m->im = u ? u->table : nullptr;
      ++c;
    } else if (*c == '(') {
      const char *close = strchr(c, ')');
      if (!close)
        return Fail(interp, std::string("no closing \")\" bracket for range specifier \"") + c +
                                "\" should be of the form (a:b:c) or (a:b:c,d:e:f)");
      std::string spec(c + 1, close);
      MxpRange r, k;
      // Reads the range against the current size, so a range after a transpose or another range
      // counts from there.
      if (Mxp_ReadRanges(interp, spec.c_str(), m->rows, m->cols, &r, &k)) return 1;
      // A view needs neighbouring columns in rising order, hence step 1 only. An empty matrix is
      // refused here too: its default range is 0 to -1.
      if (r.step != 1 || k.step != 1 || r.first > r.last || k.first > k.last)
        return Fail(interp, std::string("for negative steps or reverse indicing \"") + c + "\" use the \"cut\" command");
      // As first is not above last by now, testing the low end of one and the high end of the
      // other covers both.
      if (r.first < 0 || r.last > m->rows - 1)
        return Fail(interp, "mx cut: out of range row index " + std::to_string(r.first) + ":1:" + std::to_string(r.last) +
                                " for vector -- should be in range (0:" + std::to_string(m->rows - 1) + ")");
      if (k.first < 0 || k.last > m->cols - 1)
        return Fail(interp, "mx cut: out of range column index " + std::to_string(k.first) + ":1:" +
                                std::to_string(k.last) + " for vector -- should be in range (0:" +
                                std::to_string(m->cols - 1) + ")");
      // Both ends are included, so 2 to 5 makes 4.
      int rows = r.last - r.first + 1, cols = k.last - k.first + 1;
      // Builds on the current table, so ranges can be stacked without copying, and for an output
      // the writes still land in the object.
      m->re = NewView(p, m->re, r.first, k.first, rows, cols)->table;
      if (m->im) m->im = NewView(p, m->im, r.first, k.first, rows, cols)->table;
      m->rows = rows;
      m->cols = cols;
      c = close + 1;
    } else {
      return Fail(interp, std::string("don't know what to do with \"") + *c + "\"");
    }
  }
  return 0;
}

// Dots alone change nothing. For an output this decides between filling part of an existing object
// and replacing one of the wrong size.
bool HasModifiers(const char *mods) {
  for (; *mods; ++mods)
    if (*mods != '.') return true;
  return false;
}

/* ---- inputs ---- */

/// One element of an input word, before modifiers.
struct Element {
  int rows = 0, cols = 0;
  float **table = nullptr;
  // Either an ArrayF or, for a literal, a Mat; the object flag tells which.
  void *record = nullptr;
  Span span;
  std::string mods;
  bool object = false;
};

// Splits at the first dot: "a1.(0:3)" is the object "a1" with the modifiers ".(0:3)". Without a
// dot the whole word is the name, brackets included.
int ReadObject(Tcl_Interp *interp, const char *text, Element *e) {
  const char *dot = strchr(text, '.');
  std::string name = dot ? std::string(text, dot) : std::string(text);
  e->mods = dot ? dot : "";
  e->object = true;
  Tcl_ResetResult(interp);
  ArrayF *a = static_cast<ArrayF *>(Obj_GetData(interp, "arrayF", name.c_str()));
  if (!a) {
    // Appends, so anything Obj_GetData has left in the result stays in front of this text.
    Tcl_AppendResult(interp, "expecting a list or 1-D or 2-D arrayf object, not this: ", Quote(name).c_str(),
                     static_cast<char *>(nullptr));
    return 1;
  }
  if (!MatrixShaped(a)) return Fail(interp, "expecting a 1-D or 2-D arrayf object, not this: " + Quote(name));
  e->table = Mxp_ArrayRows(a, &e->rows, &e->cols);
  e->record = a;
  e->span = ArraySpan(a);
  return 0;
}

// The first row sets the number of columns and the others must match it. In a flat list each
// number is a row by itself, so "1 2 3" becomes a 3 by 1 column, while "{1 2 3}" is a single row.
int ReadLiteral(Tcl_Interp *interp, MxpPrivate *p, Tcl_Obj *list, Element *e) {
  int n = 0;
  Tcl_Obj **rows = nullptr;
  if (Tcl_ListObjGetElements(interp, list, &n, &rows) != TCL_OK) return 1;
  int cols = 0;
  Tcl_Obj **first = nullptr;
  if (n > 0 && Tcl_ListObjGetElements(interp, rows[0], &cols, &first) != TCL_OK) return 1;
  if (n == 0 || cols == 0) return Fail(interp, "empty matrix");
  Mat *m = NewTemp(p, n, cols);
  for (int i = 0; i < n; ++i) {
    int k = 0;
    Tcl_Obj **items = nullptr;
    if (Tcl_ListObjGetElements(interp, rows[i], &k, &items) != TCL_OK) return 1;
    if (k != cols) return Fail(interp, "row " + std::to_string(i) + " not a valid length");
    for (int j = 0; j < k; ++j) {
      double v;
      if (Tcl_GetDoubleFromObj(interp, items[j], &v) != TCL_OK) return 1;
      m->table[i][j] = float(v);
    }
  }
  e->rows = n;
  e->cols = cols;
  e->table = m->table;
  e->record = m;
  e->span = MatSpan(m);
  return 0;
}

// Keeps a private copy and frees an earlier one, so word must not be the argument's own name.
void SetName(MxpArg *arg, const char *word) {
  if (arg->name) XFREE(const_cast<char *>(arg->name));
  size_t n = strlen(word) + 1;
  char *copy = static_cast<char *>(XMALLOC(n));
  memcpy(copy, word, n);
  arg->name = copy;
}

/* ---- outputs ---- */

// The 2-D arrayF a name or the variable of that name refers to; sets objName.
ArrayF *Resolve(Tcl_Interp *interp, const std::string &name, std::string *objName) {
  // An object of this name wins over a variable. If the variable out holds "a3", the target
  // becomes "a3".
  ObjEntry *e = Obj_Get(interp, nullptr, name.c_str());
  // A failed look-up is no error here, since the caller then creates the object, so its message is
  // cleared.
  Tcl_ResetResult(interp);
  std::string target = name;
  if (!e) {
    const char *v = Tcl_GetVar(interp, name.c_str(), 0);
    if (!v) return nullptr;
    target = v;
    e = Obj_Get(interp, nullptr, target.c_str());
    Tcl_ResetResult(interp);
    if (!e) return nullptr;
  }
  if (strcmp(Cntr_Name(e->type), "arrayF") != 0) return nullptr;
  ArrayF *a = static_cast<ArrayF *>(e->data);
  // One-dimensional and empty arrays do not count as outputs; the caller makes a new object
  // instead.
  if (!a || a->ndims != 2 || !a->dims || a->dims[0] <= 0 || a->dims[1] <= 0) return nullptr;
  *objName = target;
  return a;
}

/// One part of an output while it is resolved.
struct OutPart {
  std::string name;     // the word's name part
  std::string objName;  // the object written into
  // Null means that the object still has to be created.
  ArrayF *array = nullptr;
  int rows = 0, cols = 0;
  float **table = nullptr;
};

int Create(Tcl_Interp *interp, MxpPrivate *p, int rows, int cols, const std::string *varName, OutPart *o) {
  if (rows <= 0 || cols <= 0) return Fail(interp, "result has no elements");
  ArrayF *a = nullptr;
  if (Mxp_NewArray(interp, rows, cols, &a)) return 1;
  // Mxp_NewArray is expected to leave the new object's name as the result, so it must be copied
  // before another call can change that.
  o->objName = Tcl_GetStringResult(interp);
  // The name part of the word becomes the variable that holds the new object's name. Without a
  // word there is no variable and the name is only returned.
  if (varName && !Tcl_SetVar(interp, varName->c_str(), o->objName.c_str(), TCL_LEAVE_ERR_MSG)) {
    // The object stays for the command's end; the variable could not take it.
    p->stale.push_back(o->objName);
    return 1;
  }
  o->array = a;
  o->table = Mxp_ArrayRows(a, &o->rows, &o->cols);
  return 0;
}

void Finish(MxpArg *arg, OutPart *parts, int n) {
  MxpPrivate *p = arg->priv;
  arg->re = parts[0].table;
  arg->reRecord = parts[0].array;
  // The span covers the whole array even if the table shows a range of it, so Mxp_Protect may copy
  // without need but does not miss an overlap.
  p->span[0] = ArraySpan(parts[0].array);
  if (n == 2) {
    arg->im = parts[1].table;
    arg->imRecord = parts[1].array;
    p->span[1] = ArraySpan(parts[1].array);
  }
}

// Resolves and checks both parts first and creates objects last, so a bad list, size or range
// leaves no new object or variable behind. With a null word it goes straight to creating.
int OutputParts(Tcl_Interp *interp, const char *word, int nparts, int rows, int cols, MxpArg *arg) {
  MxpPrivate *p = arg->priv;
  p->interp = interp;
  OutPart parts[2];
  std::string mods;
  bool named = word != nullptr;
  if (named) {
    SetName(arg, word);
    ListWords words(word);
    if (!words.Split(interp)) return 1;
    if (words.n != nparts) {
      if (nparts == 1)
        return Fail(interp, "output must be a 1 element object (real) but " + std::to_string(words.n) +
                                " `thing(s)' given " + word);
      return Fail(interp, "output must be a 2 element object list (real and imaginary) but " +
                              std::to_string(words.n) + " `thing(s)' given " + word);
    }
    for (int k = 0; k < nparts; ++k) {
      const char *text = words.At(k);
      const char *dot = strchr(text, '.');
      parts[k].name = dot ? std::string(text, dot) : std::string(text);
      // The modifiers of the last word hold for both parts.
      if (k == nparts - 1) mods = dot ? dot : "";
    }
    for (int k = 0; k < nparts; ++k) {
      parts[k].array = Resolve(interp, parts[k].name, &parts[k].objName);
      if (parts[k].array) parts[k].table = Mxp_ArrayRows(parts[k].array, &parts[k].rows, &parts[k].cols);
    }
    if (nparts == 2 && parts[0].array && parts[1].array &&
        (parts[0].rows != parts[1].rows || parts[0].cols != parts[1].cols))
      return Fail(interp, std::string("real and imaginary parts must have the same size for object ") + word);
    // With one object for both, the imaginary values would overwrite the real ones.
    if (parts[0].array && nparts == 2 && parts[0].array == parts[1].array)
      return Fail(interp, std::string("real and imaginary parts must be different objects for object ") + word);
  }
  bool ranged = HasModifiers(mods.c_str());
  for (int k = 0; k < nparts; ++k) {
    OutPart &o = parts[k];
    if (o.array && ranged) {
      Parts m{o.rows, o.cols, o.table, nullptr};
      int rc = ApplyModifiers(interp, p, mods.c_str(), true, &m);
      if (rc < 0) return Fail(interp, std::string("cannot write into a transposed output ") + word);
      if (rc) return 1;
      // A range must have exactly the size of the result, because the object around it is kept and
      // cannot be resized.
      if (m.rows != rows || m.cols != cols)
        return Fail(interp, std::string("range specification inconsistent with operator result for object ") + word);
      o.table = m.re;
      o.rows = m.rows;
      o.cols = m.cols;
    } else if (o.array && (o.rows != rows || o.cols != cols)) {
      // Deleted once the command has read its inputs, which may include it.
      p->stale.push_back(o.objName);
      // Makes the loop below treat the part as missing and create it in the right size.
      o.array = nullptr;
    }
  }
  for (int k = 0; k < nparts; ++k) {
    OutPart &o = parts[k];
    if (!o.array && Create(interp, p, rows, cols, named ? &o.name : nullptr, &o)) return 1;
  }
  Finish(arg, parts, nparts);
  arg->rows = rows;
  arg->cols = cols;
  if (nparts == 1) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(parts[0].objName.c_str(), -1));
  } else {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int k = 0; k < 2; ++k)
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(parts[k].objName.c_str(), -1));
    Tcl_SetObjResult(interp, list);
  }
  return 0;
}

// With half-open ends, blocks that merely touch do not overlap: [0,4) and [4,8) share nothing.
bool Overlap(const Span &a, const Span &b) { return a.lo && b.lo && a.lo < b.hi && b.lo < a.hi; }

}  // namespace

extern "C" {

// The struct is plain zeroed memory, so an argument not yet filled has null parts. The private
// half has C++ members and therefore needs new and delete.
MxpArg *Mxp_ArgNew(void) {
  MxpArg *a = static_cast<MxpArg *>(XMALLOC(sizeof(MxpArg)));
  memset(a, 0, sizeof *a);
  a->priv = new MxpPrivate;
  return a;
}

// The order matters. Protected results are copied back first, because the temporaries and perhaps
// the views they go to are freed next. Replaced objects are deleted last. An operator must have
// finished reading its inputs by then, since an input may lie in such an object.
void Mxp_ArgFree(MxpArg *arg) {
  if (!arg) return;
  MxpPrivate *p = arg->priv;
  float **parts[2] = {arg->re, arg->im};
  for (int k = 0; k < 2; ++k) {
    if (!p->dest[k]) continue;
    // Goes row by row, since the target may be a range whose rows do not adjoin.
    for (int i = 0; i < arg->rows; ++i) memcpy(p->dest[k][i], parts[k][i], size_t(arg->cols) * sizeof(float));
  }
  for (Mat *m : p->owned) FreeMat(m);
  if (!p->stale.empty()) {
    Tcl_Interp *interp = p->interp;
    // Deleting objects may change the interpreter's result, which by now holds the output names
    // the command returns.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    for (const std::string &name : p->stale) Obj_Delete(interp, name.c_str());
    Tcl_RestoreInterpState(interp, state);
  }
  if (arg->name) XFREE(const_cast<char *>(arg->name));
  delete p;
  XFREE(arg);
}

float **Mxp_ArrayRows(ArrayF *a, int *rows, int *cols) {
  if (a->ndims == 1) {
    *rows = 1;
    *cols = a->dims[0];
    // Uses the record's own data pointer as a table with one row. Nothing is allocated, and the
    // table is valid only as long as the record.
    return &a->data;
  }
  *rows = a->dims[0];
  *cols = a->dims[1];
  return a->rows;
}

int Mxp_NewArray(Tcl_Interp *interp, int rows, int cols, ArrayF **array) {
  // The product is tested in 64 bits, so the int product below cannot overflow: 50000 by 50000 is
  // refused.
  if (rows <= 0 || cols <= 0 || int64_t(rows) * cols > INT32_MAX) return Fail(interp, "invalid matrix size");
  ArrayF *a = static_cast<ArrayF *>(XMALLOC(sizeof(ArrayF)));
  a->ndims = 2;
  a->dims = static_cast<int32_t *>(XMALLOC(2 * sizeof(int32_t)));
  a->dims[0] = rows;
  a->dims[1] = cols;
  a->count = rows * cols;
  a->data = static_cast<float *>(XMALLOC(size_t(a->count) * sizeof(float)));
  memset(a->data, 0, size_t(a->count) * sizeof(float));
  a->rows = static_cast<float **>(XMALLOC(size_t(rows) * sizeof(float *)));
  for (int i = 0; i < rows; ++i) a->rows[i] = a->data + size_t(i) * cols;
  // If no object is made, the record still belongs to this function, and all four blocks are freed
  // here.
  if (Obj_Create(interp, "arrayF", a) != TCL_OK) {
    XFREE(a->rows);
    XFREE(a->data);
    XFREE(a->dims);
    XFREE(a);
    return 1;
  }
  *array = a;
  return 0;
}

// Without a comma the range applies to the dimension that is longer than one: "1:3" means columns
// of a 1 by 5 matrix and rows of a 5 by 1. Both results start as the full range, so the other
// dimension stays whole.
int Mxp_ReadRanges(Tcl_Interp *interp, const char *spec, int rows, int cols, MxpRange *r, MxpRange *c) {
  *r = MxpRange{0, 1, rows - 1};
  *c = MxpRange{0, 1, cols - 1};
  const char *comma = strchr(spec, ',');
  if (comma) {
    // Nothing after the comma is an error, but nothing before it means all rows: ",3" is column 3.
    if (comma[1] == '\0' || isspace(static_cast<unsigned char>(comma[1]))) return BadSpec(interp, spec);
    if (ReadPart(interp, std::string(spec, comma), rows, "row range", r)) return 1;
    return ReadPart(interp, comma + 1, cols, "column range", c);
  }
  if (rows == 1) return ReadPart(interp, spec, cols, "range", c);
  if (cols == 1) return ReadPart(interp, spec, rows, "range", r);
  // With several rows and columns a single range would be ambiguous, so only ":" for everything is
  // accepted.
  if (strcmp(spec, ":") != 0) return BadSpec(interp, spec);
  return 0;
}

int Mxp_Input(Tcl_Interp *interp, const char *word, MxpArg *arg) {
  MxpPrivate *p = arg->priv;
  p->interp = interp;
  SetName(arg, word);
  ListWords words(word);
  if (!words.Split(interp)) return 1;
  int n = words.n;
  // Only the first letter tells an object from a literal; no number begins with "a".
  auto isObject = [&](int k) { return k < n && words.At(k)[0] == 'a'; };
  if (n == 0 || (n > 2 && isObject(0)))
    return Fail(interp, "input must be an object or a 2 element object list (real and imaginary) but " +
                            std::to_string(n) + " `thing(s)' given " + word);
  Element e[2];
  int parts = 1;
  // Two elements that are both literals are not a complex pair but two rows: "{1 2} {3 4}" is one
  // real 2 by 2 matrix. A pair needs at least one object.
  if (!isObject(0) && !(n == 2 && isObject(1))) {
    // The whole word is one literal: a list of rows.
    Tcl_Obj *list = Tcl_NewStringObj(word, -1);
    Tcl_IncrRefCount(list);
    int rc = ReadLiteral(interp, p, list, &e[0]);
    Tcl_DecrRefCount(list);
    if (rc) return 1;
  } else {
    parts = n;
    for (int k = 0; k < n; ++k) {
      if (isObject(k)) {
        if (ReadObject(interp, words.At(k), &e[k])) return 1;
      } else if (ReadLiteral(interp, p, words.elems[k], &e[k])) {
        return 1;
      }
    }
    // Sizes are compared before the modifiers, which then act on both parts alike.
    if (n == 2 && (e[0].rows != e[1].rows || e[0].cols != e[1].cols))
      return Fail(interp,
                  std::string("inconsistent size for real and imaginary components of 2 element object input list ") +
                      word);
  }
  // For a pair the second part's modifiers count if it is an object; otherwise those of the first
  // are used.
  const std::string &mods = (parts == 2 && e[1].object) ? e[1].mods : e[0].mods;
  Parts m{e[0].rows, e[0].cols, e[0].table, parts == 2 ? e[1].table : nullptr};
  if (ApplyModifiers(interp, p, mods.c_str(), false, &m)) return 1;
  arg->rows = m.rows;
  arg->cols = m.cols;
  arg->re = m.re;
  arg->im = m.im;
  // The record is the source as it was read, even when the table now shows a range or a transposed
  // copy of it.
  arg->reRecord = e[0].record;
  arg->imRecord = parts == 2 ? e[1].record : nullptr;
  p->span[0] = e[0].span;
  if (parts == 2) p->span[1] = e[1].span;
  Tcl_ResetResult(interp);
  return 0;
}

int Mxp_ExpectReal(Tcl_Interp *interp, const char *word, MxpArg *arg) {
  if (Mxp_Input(interp, word, arg)) return 1;
  // The argument is already filled at this point, so the caller has to free it after this error as
  // after success.
  if (arg->im) return Fail(interp, std::string("expecting ") + word + " to be real");
  return 0;
}

// A null word makes a new object whose name is only left as the result.
int Mxp_Output(Tcl_Interp *interp, const char *word, int rows, int cols, MxpArg *arg) {
  return OutputParts(interp, word, 1, rows, cols, arg);
}

int Mxp_OutputComplex(Tcl_Interp *interp, const char *word, int rows, int cols, MxpArg *arg) {
  return OutputParts(interp, word, 2, rows, cols, arg);
}

// Lets an operator write its output while still reading an input in the same storage. Call it once
// per input, after the output is set up and before taking its row tables, because an overlap swaps
// them for temporaries that Mxp_ArgFree copies back. One swap covers all inputs, so later calls
// return at once.
void Mxp_Protect(MxpArg *out, const MxpArg *in) {
  MxpPrivate *p = out->priv;
  if (!in || p->dest[0] || !out->re) return;
  bool hit = false;
  // Compares all four pairs, since a real output may also overlap an imaginary input; missing
  // parts have null spans.
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j) hit = hit || Overlap(p->span[k], in->priv->span[j]);
  if (!hit) return;
  float **parts[2] = {out->re, out->im};
  // Both parts are moved even if only one overlaps, so dest[0] alone can show that the swap is
  // done.
  for (int k = 0; k < 2; ++k) {
    if (!parts[k]) continue;
    Mat *t = NewTemp(p, out->rows, out->cols);
    // Operators that write only part of the output see its old contents.
    for (int i = 0; i < out->rows; ++i) memcpy(t->table[i], parts[k][i], size_t(out->cols) * sizeof(float));
    // Has to be saved before the argument's pointer is changed below, as it is the only way back
    // to the object's rows.
    p->dest[k] = parts[k];
    p->span[k] = MatSpan(t);
    if (k == 0) out->re = t->table; else out->im = t->table;
  }
}

}  // extern "C"
