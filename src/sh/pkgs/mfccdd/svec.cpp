// arrayS2D matrices and the svec ensemble: print, inspect, cut, join,
// transpose and convert 16-bit matrices.
#include "svec.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "cmds.h"
#include "mfccpkg.h"
#include "mxparse.h"
#include "obj.h"
#include "wavepkg.h"
#include "xmalloc.h"

namespace {

// Script commands on 16-bit matrices, together with ArrayS2D_Make, which also serves the integer
// front end. A matrix is one flat block stored row after row, with count equal to rows times
// columns and a table of row pointers that Link fills. Commands look up their source by name and
// leave either values or the name of a new object in the Tcl result. They pass no matrix for
// reuse, so their sources stay unchanged.
int Error(Tcl_Interp *interp, const char *msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg, -1));
  return TCL_ERROR;
}

// Has to run again whenever data is reallocated or the shape changes, since the row pointers point
// into the block.
void Link(ArrayS2D *a) {
  for (int32_t r = 0; r < a->dims[0]; ++r) a->rowIndex[r] = a->data + (size_t)r * a->dims[1];
}

// The arrayS2D of that name, or NULL with the look-up error.
ArrayS2D *Get(Tcl_Interp *interp, const char *name) {
  Tcl_ResetResult(interp);
  return (ArrayS2D *)Obj_GetData(interp, "arrayS2D", name);
}

// Does no bounds check, so callers must keep r and c inside dims. With 3 columns, row 2 and column
// 1 give element 7.
int16_t At(const ArrayS2D *a, int64_t r, int64_t c) { return a->data[r * a->dims[1] + c]; }

// The list comes back without a reference; the caller takes it over by putting it into another
// list.
Tcl_Obj *RowList(const ArrayS2D *a, int64_t r) {
  Tcl_Obj *row = Tcl_NewListObj(0, nullptr);
  for (int32_t c = 0; c < a->dims[1]; ++c) Tcl_ListObjAppendElement(nullptr, row, Tcl_NewIntObj(At(a, r, c)));
  return row;
}

int PutsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "svecob %s", &name) != TCL_OK) return TCL_ERROR;
  ArrayS2D *a = Get(interp, name);
  if (!a) return TCL_ERROR;
  Tcl_Obj *all = Tcl_NewListObj(0, nullptr);
  for (int32_t r = 0; r < a->dims[0]; ++r) Tcl_ListObjAppendElement(nullptr, all, RowList(a, r));
  Tcl_SetObjResult(interp, all);
  return TCL_OK;
}

int DimCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "svecob %s", &name) != TCL_OK) return TCL_ERROR;
  ArrayS2D *a = Get(interp, name);
  if (!a) return TCL_ERROR;
  Tcl_Obj *dims[2] = {Tcl_NewIntObj(a->dims[0]), Tcl_NewIntObj(a->dims[1])};
  Tcl_SetObjResult(interp, Tcl_NewListObj(2, dims));
  return TCL_OK;
}

int ValueCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  // An x of -1 stands for no column given and selects the whole row.
  int y = 0, x = -1;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "svecob %s y %i x ?i", &name, &y, &x) != TCL_OK) return TCL_ERROR;
  ArrayS2D *a = Get(interp, name);
  if (!a) return TCL_ERROR;
  if (y < 0 || y >= a->dims[0] || x >= a->dims[1]) return Error(interp, "Index out of range");
  if (x < 0) {
    Tcl_Obj *row = RowList(a, y);
    // The row is wrapped in an outer list, giving the same shape puts uses for a matrix with one
    // row.
    Tcl_SetObjResult(interp, Tcl_NewListObj(1, &row));
  } else {
    Tcl_SetObjResult(interp, Tcl_NewIntObj(At(a, y, x)));
  }
  return TCL_OK;
}

int VecCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  float scale = 1.0f;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "svecob %s -scale %f", &name, &scale) != TCL_OK) return TCL_ERROR;
  ArrayS2D *a = Get(interp, name);
  if (!a) return TCL_ERROR;
  ArrayF *f;
  // Leaves the new array's name in the result, so nothing after it may touch the result.
  if (Mxp_NewArray(interp, a->dims[0], a->dims[1], &f)) return TCL_ERROR;
  // Multiplied in double and rounded to float once.
  for (int32_t i = 0; i < a->count; ++i) f->data[i] = (float)(a->data[i] * (double)scale);
  return TCL_OK;
}

int ToArrayFCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "arrays2dob %s", &name) != TCL_OK) return TCL_ERROR;
  ArrayS2D *a = Get(interp, name);
  if (!a) return TCL_ERROR;
  ArrayF *f;
  if (Mxp_NewArray(interp, a->dims[0], a->dims[1], &f)) return TCL_ERROR;
  for (int32_t i = 0; i < a->count; ++i) f->data[i] = a->data[i];
  return TCL_OK;
}

// Rounds to the nearest integer with halves going up, then clamps: 2.5 gives 3, -2.5 gives -2 and
// 40000 gives 32767. The clamp comes before the cast because an out-of-range double has no defined
// int16_t value.
int16_t Saturate(double v) {
  double r = std::floor(v + 0.5);
  return (int16_t)(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
}

int WaveCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  float framesize = 10.0f;
  int transpose = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "svecob %s -framesize %f -transpose %n", &name, &framesize, &transpose) !=
      TCL_OK)
    return TCL_ERROR;
  // Written as a negation so that NaN is refused too; framesize <= 0 would let it through.
  if (!(framesize > 0)) return Error(interp, "-framesize must be positive");
  // A float matrix stands for rows scaled by 1/4096, as the float front end writes them.
  int64_t rows, cols;
  ArrayS2D *a = nullptr;
  MxpArg *m = Mxp_ArgNew();
  ObjEntry *e = Obj_Find(interp, name);
  // A failed look-up is not an error yet, as the name may still be read as a float matrix, so its
  // message is cleared.
  Tcl_ResetResult(interp);
  if (e && std::strcmp(e->type->name, "arrayS2D") == 0) {
    a = (ArrayS2D *)e->data;
    rows = a->dims[0];
    cols = a->dims[1];
  } else {
    if (Mxp_ExpectReal(interp, name, m)) {
      Mxp_ArgFree(m);
      return TCL_ERROR;
    }
    rows = m->rows;
    cols = m->cols;
  }
  // Normally each column becomes a wave: 100 rows by 39 columns give 39 waves of 100 samples. With
  // -transpose they give 100 waves of 39.
  int64_t waves = transpose ? rows : cols, length = transpose ? cols : rows;
  // Each frame becomes one sample, so the default framesize of 10 gives a rate of 100.
  float params[2] = {1000.0f / framesize, 0};
  Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(names);
  int rc = TCL_OK;
  for (int64_t w = 0; w < waves && rc == TCL_OK; ++w) {
    int16_t *s = (int16_t *)XMALLOC((size_t)length * 2);
    for (int64_t i = 0; i < length; ++i) {
      int64_t r = transpose ? w : i, c = transpose ? i : w;
      s[i] = a ? At(a, r, c) : Saturate(m->re[r][c] * 4096.0);
    }
    Wave *out;
    rc = Wave_New(interp, (int32_t)length, 2, params, s, &out);
    // The sample buffer is freed here only when no wave was made; otherwise it belongs to the
    // wave.
    if (rc != TCL_OK)
      XFREE(s);
    else
      Tcl_ListObjAppendElement(nullptr, names, Tcl_GetObjResult(interp));
  }
  Mxp_ArgFree(m);
  // After a failure the result keeps the message from Wave_New.
  if (rc == TCL_OK) Tcl_SetObjResult(interp, names);
  Tcl_DecrRefCount(names);
  return rc;
}

int ExtractCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  // INT_MIN marks -to as not given, because its default depends on the matrix and on -bycol.
  int from = 0, to = INT_MIN, bycol = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "svecob %s -from %i -to %i -bycol %n", &name, &from, &to, &bycol) !=
      TCL_OK)
    return TCL_ERROR;
  ArrayS2D *a = Get(interp, name);
  if (!a) return TCL_ERROR;
  int size = bycol ? a->dims[1] : a->dims[0];
  if (to == INT_MIN) to = size;
  if (from < 0) from = 0;
  // The end is exclusive: -from 2 -to 5 takes rows 2, 3 and 4. A negative start has been raised to
  // 0, but an end past the size is an error.
  if (!(from < to && to <= size)) return Error(interp, "Index out of range");
  int64_t rows = bycol ? a->dims[0] : to - from, cols = bycol ? to - from : a->dims[1];
  ArrayS2D *out = ArrayS2D_Make(interp, nullptr, rows, cols);
  if (!out) return TCL_ERROR;
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) out->data[r * cols + c] = bycol ? At(a, r, c + from) : At(a, r + from, c);
  return TCL_OK;
}

int ConcatCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *n0, *n1;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "svecob0 %s svecob1 %s", &n0, &n1) != TCL_OK) return TCL_ERROR;
  ArrayS2D *a = Get(interp, n0);
  if (!a) return TCL_ERROR;
  ArrayS2D *b = Get(interp, n1);
  if (!b) return TCL_ERROR;
  if (a->dims[1] != b->dims[1]) {
    Tcl_ResetResult(interp);
    return TCL_ERROR;
  }
  // Widened before adding, so two large row counts cannot overflow before ArrayS2D_Make checks the
  // sum.
  ArrayS2D *out = ArrayS2D_Make(interp, nullptr, (int64_t)a->dims[0] + b->dims[0], a->dims[1]);
  if (!out) return TCL_ERROR;
  // With equal widths and row-by-row storage, joining is two block copies, the second starting
  // where the first ended.
  memcpy(out->data, a->data, (size_t)a->count * 2);
  memcpy(out->data + a->count, b->data, (size_t)b->count * 2);
  return TCL_OK;
}

int TrCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "svecob %s", &name) != TCL_OK) return TCL_ERROR;
  ArrayS2D *a = Get(interp, name);
  if (!a) return TCL_ERROR;
  ArrayS2D *out = ArrayS2D_Make(interp, nullptr, a->dims[1], a->dims[0]);
  if (!out) return TCL_ERROR;
  // Element (r, c) moves to c * rows + r: in a 2 by 3 matrix, (0, 2) goes from index 2 to index 4.
  for (int32_t r = 0; r < a->dims[0]; ++r)
    for (int32_t c = 0; c < a->dims[1]; ++c) out->data[(size_t)c * a->dims[0] + r] = At(a, r, c);
  return TCL_OK;
}

const Subproc_TableEntry kSvecCommands[] = {
    {"puts", PutsCmd},     {"dim", DimCmd},         {"value", ValueCmd},
    {"vec", VecCmd},       {"wave", WaveCmd},       {"extract", ExtractCmd},
    {"concat", ConcatCmd}, {"tr", TrCmd},           {"arrays2dtoarrayf", ToArrayFCmd},
    {nullptr, nullptr},
};

}  // namespace

const Subproc_TableEntry *Svec_Commands() { return kSvecCommands; }

// Returns null with an error set if the size or the object creation fails. A matrix passed in for
// reuse is resized in place and its values are not cleared, so the caller must fill it; a new one
// starts as zeros.
extern "C" ArrayS2D *ArrayS2D_Make(Tcl_Interp *interp, ArrayS2D *existing, int64_t rows, int64_t cols) {
  // The bounds on rows and cols come first, so the 64-bit products after them cannot wrap. The
  // last test is needed because count is an int32_t.
  if (rows < 1 || cols < 1 || rows > INT32_MAX || cols > INT32_MAX ||
      (uint64_t)rows * (uint64_t)cols * 2 + (uint64_t)rows * sizeof(int16_t *) > Cntr_MaxObjectSize() ||
      rows * cols > INT32_MAX) {
    Error(interp, "invalid matrix size");
    return nullptr;
  }
  if (existing) {
    if (existing->dims[0] == rows && existing->dims[1] == cols) return existing;
    existing->dims[0] = (int32_t)rows;
    existing->dims[1] = (int32_t)cols;
    existing->count = (int32_t)(rows * cols);
    existing->data = (int16_t *)XREALLOC(existing->data, (size_t)existing->count * 2);
    existing->rowIndex = (int16_t **)XREALLOC(existing->rowIndex, (size_t)rows * sizeof(int16_t *));
    // Both blocks may have moved and the row width may have changed, so the old row pointers are
    // no longer valid.
    Link(existing);
    return existing;
  }
  ArrayS2D *a = (ArrayS2D *)XMALLOC(sizeof(ArrayS2D));
  a->dims[0] = (int32_t)rows;
  a->dims[1] = (int32_t)cols;
  a->count = (int32_t)(rows * cols);
  a->data = (int16_t *)XMALLOC((size_t)a->count * 2);
  memset(a->data, 0, (size_t)a->count * 2);
  a->rowIndex = (int16_t **)XMALLOC((size_t)rows * sizeof(int16_t *));
  Link(a);
  Tcl_ResetResult(interp);
  // Until this succeeds the record belongs to this function, which is why all three blocks are
  // freed on failure.
  if (Obj_Create(interp, "arrayS2D", a) != TCL_OK) {
    XFREE(a->rowIndex);
    XFREE(a->data);
    XFREE(a);
    return nullptr;
  }
  return a;
}
