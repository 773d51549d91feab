// The nn ensemble: runtime nets, forward passes over feature matrices,
// conversions, descriptions, the binary export, phone probabilities and the
// duration model. A runtime holds its constant (Obj_Hold), so deleting the
// constant first leaves the runtime working. Records read from files are
// checked when a command first uses them; the passes then trust them.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmds.h"
#include "mxparse.h"
#include "nncmd.h"
#include "nnpkg.h"
#include "obj.h"
#include "subprocl.h"
#include "svec.h"
#include "xmalloc.h"

namespace nnpkg {

// Registers the nn command in a Tcl interpreter and carries out its sub-commands on objects looked
// up by name. Nn_Init and Nn_SafeInit build the ensemble and attach destructors to the object
// types. The initialize command checks a constant net and builds a runtime net that holds it, and
// later commands find that runtime by name. GetRuntime and Describe sort out the float, short or
// char format once, and the rest branches on which pointer was set. The matrix commands compute
// into local buffers before they make the output. A failing command leaves its message as the
// interpreter's result.
int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  return TCL_ERROR;
}

// The list must not be empty, because its last element is read to produce the error text. Its
// order matters for the same reason: InitializeCmd ends with nn/nnC, so that is the type asked for
// when the name fits none of the three.
ObjEntry *GetOneOf(Tcl_Interp *interp, const char *name, std::initializer_list<const char *> types) {
  Tcl_ResetResult(interp);
  ObjEntry *e = Obj_Find(interp, name);
  if (!e) {
    Tcl_ResetResult(interp);
    Obj_Get(interp, *(types.end() - 1), name);
    return nullptr;
  }
  for (const char *t : types)
    if (strcmp(Cntr_Name(e->type), t) == 0) return e;
  // The message of the last type tried.
  Tcl_ResetResult(interp);
  Obj_Get(interp, *(types.end() - 1), name);
  return nullptr;
}

bool IsType(const ObjEntry *e, const char *type) { return strcmp(Cntr_Name(e->type), type) == 0; }

int Malformed(Tcl_Interp *interp, const char *what, const char *why) {
  return Error(interp, std::string("Malformed ") + what + ": " + why);
}

// Anything that is neither nn/nnC nor nn/innC is cast to a CnnC here. Callers therefore have to
// filter the entry through GetOneOf with constant types first; a runtime net passed in would be
// read as the wrong structure.
int CheckNet(Tcl_Interp *interp, ObjEntry *e) {
  const char *why = IsType(e, "nn/nnC")    ? NnC_Check(static_cast<NnC *>(e->data))
                    : IsType(e, "nn/innC") ? InnC_Check(static_cast<InnC *>(e->data))
                                           : CnnC_Check(static_cast<CnnC *>(e->data));
  return why ? Malformed(interp, "net object", why) : TCL_OK;
}

// The pointer still belongs to the named object, so callers read it during their command and do
// not free it.
const NnDescript2 *GetNames(Tcl_Interp *interp, const char *name) {
  Tcl_ResetResult(interp);
  auto *d = static_cast<const NnDescript2 *>(Obj_GetData(interp, "nn/descript2", name));
  if (!d) return nullptr;
  if (const char *why = NnDescript2_Check(d)) {
    Malformed(interp, "names object", why);
    return nullptr;
  }
  return d;
}

}  // namespace nnpkg

namespace {

using nnpkg::Error;
using nnpkg::GetOneOf;
using nnpkg::IsType;

/* ---- destructors: a held constant is taken over and freed by its last holder ---- */

void FreeNnC(void *c) { NnC_Free(static_cast<NnC *>(c)); }
void FreeInnC(void *c) { InnC_Free(static_cast<InnC *>(c)); }
void FreeCnnC(void *c) { CnnC_Free(static_cast<CnnC *>(c)); }
// Searches hold the descriptor they were compiled for.
void FreeNames(void *d) { NnDescript2_Free(static_cast<NnDescript2 *>(d)); }

// If something still holds the constant, Obj_Disown hands it over together with Free, and the
// entry must not touch it again. Otherwise it is freed here and the entry's pointer is cleared. An
// entry without data is left alone.
template <Obj_FreeProc *Free>
void ConstantDestructor(ObjEntry *e) {
  if (!e->data || Obj_Disown(e, Free)) return;
  Free(e->data);
  e->data = nullptr;
}

// The constant's address is read before the runtime is freed, since it is stored inside the
// runtime. The release comes last because it may free the constant, which therefore outlives the
// runtime that points into it.
template <typename R, void (*Free)(R *)>
void RuntimeDestructor(ObjEntry *e) {
  auto *n = static_cast<R *>(e->data);
  if (!n) return;
  const void *k = n->constant;
  Free(n);
  e->data = nullptr;
  Obj_Release(const_cast<void *>(k));
}

// A duration model is freed outright, without the Obj_Disown step that net constants and
// descriptors go through.
void DurDestructor(ObjEntry *e) {
  DurModel_Free(static_cast<NnDurModel *>(e->data));
  e->data = nullptr;
}

/* ---- initialize, conversions ---- */

template <typename R, typename C>
int MakeRuntime(Tcl_Interp *interp, const char *type, C *c, R *(*make)(const C *), void (*destroy)(R *)) {
  R *n = make(c);
  Tcl_ResetResult(interp);
  if (Obj_CreateOrFree(interp, type, n, destroy) != TCL_OK) return TCL_ERROR;
  // The hold is taken only once the object exists, because RuntimeDestructor is what gives it
  // back. A hold taken before a failed creation would have no object to release it, and the
  // constant would never be freed.
  Obj_Hold(c);
  return TCL_OK;
}

int InitializeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "[i]nnCob %s", &name) != TCL_OK) return TCL_ERROR;
  ObjEntry *e = GetOneOf(interp, name, {"nn/cnnC", "nn/innC", "nn/nnC"});
  // This is where a constant is checked on its way to becoming a runtime. GetRuntime does not
  // repeat the check, so a new way of making runtimes has to check as well.
  if (!e || nnpkg::CheckNet(interp, e) != TCL_OK) return TCL_ERROR;
  if (IsType(e, "nn/cnnC")) return MakeRuntime(interp, "nn/cnn", static_cast<CnnC *>(e->data), Cnn_New, Cnn_Free);
  if (IsType(e, "nn/innC")) return MakeRuntime(interp, "nn/inn", static_cast<InnC *>(e->data), Inn_New, Inn_Free);
  return MakeRuntime(interp, "nn/nn", static_cast<NnC *>(e->data), Nn_New, Nn_Free);
}

template <typename C>
int NewConstant(Tcl_Interp *interp, const char *type, C *c, void (*destroy)(C *)) {
  // A null pointer is how a failed conversion arrives here, and it is turned into a message before
  // any object is created.
  if (!c) return Error(interp, "Could not convert net");
  Tcl_ResetResult(interp);
  return Obj_CreateOrFree(interp, type, c, destroy);
}

int ToShortCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "nncob %s", &name) != TCL_OK) return TCL_ERROR;
  ObjEntry *e = GetOneOf(interp, name, {"nn/nnC"});
  if (!e || nnpkg::CheckNet(interp, e) != TCL_OK) return TCL_ERROR;
  return NewConstant(interp, "nn/innC", NnC_ToShort(static_cast<NnC *>(e->data)), InnC_Free);
}

int ToCharCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "nncob %s", &name) != TCL_OK) return TCL_ERROR;
  // A char net can be made from the float or the short form, whereas ToShortCmd takes the float
  // form alone.
  ObjEntry *e = GetOneOf(interp, name, {"nn/nnC", "nn/innC"});
  if (!e || nnpkg::CheckNet(interp, e) != TCL_OK) return TCL_ERROR;
  CnnC *c = IsType(e, "nn/nnC") ? NnC_ToChar(static_cast<NnC *>(e->data)) : InnC_ToChar(static_cast<InnC *>(e->data));
  return NewConstant(interp, "nn/cnnC", c, CnnC_Free);
}

/* ---- forward passes over matrices ---- */

/// A runtime net of any format, found by name.
struct AnyNet {
  // After GetRuntime succeeds, exactly one of f, s and c is set, and callers choose the forward
  // pass by testing them. The sizes pointer leads into the net's constant, which the runtime keeps
  // alive, so nothing here is owned or freed.
  Nn *f = nullptr;
  Inn *s = nullptr;
  Cnn *c = nullptr;
  const uint16_t *sizes = nullptr;
};

// The caller's type list decides which pointers can come back set. A command that passes only
// nn/inn may use s without testing it, as QuantizeCmd does.
bool GetRuntime(Tcl_Interp *interp, const char *name, std::initializer_list<const char *> types, AnyNet *n) {
  ObjEntry *e = GetOneOf(interp, name, types);
  if (!e) return false;
  if (IsType(e, "nn/cnn")) n->c = static_cast<Cnn *>(e->data), n->sizes = n->c->constant->sizes;
  if (IsType(e, "nn/inn")) n->s = static_cast<Inn *>(e->data), n->sizes = n->s->constant->sizes;
  if (IsType(e, "nn/nn")) n->f = static_cast<Nn *>(e->data), n->sizes = n->f->constant->sizes;
  return true;
}

// A named arrayS2D whose storage holds its shape, or NULL (the result says why when it was one).
ArrayS2D *GetShortMatrix(Tcl_Interp *interp, const char *name, bool *bad) {
  *bad = false;
  // An unknown name or another type returns NULL with bad still false and an empty result. XCmd
  // takes that as a sign to read the word as a real matrix instead of failing.
  ObjEntry *e = Obj_Find(interp, name);
  Tcl_ResetResult(interp);
  if (!e || !IsType(e, "arrayS2D")) return nullptr;
  auto *a = static_cast<ArrayS2D *>(e->data);
  // The product is taken in 64 bits so that large dimensions cannot wrap: 65536 by 65536 is
  // 4294967296, which would be 0 in 32 bits and pass the test. Storage larger than the shape is
  // accepted, and a null data pointer is accepted only when count is 0.
  if (a->dims[0] < 0 || a->dims[1] < 0 || int64_t(a->dims[0]) * a->dims[1] > a->count || (a->count && !a->data)) {
    *bad = true;
    Error(interp, "invalid matrix size");
    return nullptr;
  }
  return a;
}

int Incompatible(Tcl_Interp *interp) { return Error(interp, "Incompatible net and input object\n"); }

// Takes either a named arrayS2D of shorts or a matrix of reals, and writes floats in both cases.
// Each input row gives one output row of sizes[2] values. Every exit after the two MxpArg are
// allocated goes through done, so that both are freed; a plain return added there would leak them.
int XCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *input, *output = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "[i]nnob %s invecob %s outvecob ?s", &name, &input, &output) != TCL_OK)
    return TCL_ERROR;
  AnyNet n;
  if (!GetRuntime(interp, name, {"nn/cnn", "nn/inn", "nn/nn"}, &n)) return TCL_ERROR;
  int ni = n.sizes[0], no = n.sizes[2];
  bool bad;
  ArrayS2D *shorts = GetShortMatrix(interp, input, &bad);
  if (bad) return TCL_ERROR;
  MxpArg *in = Mxp_ArgNew(), *out = Mxp_ArgNew();
  int rc = TCL_ERROR;
  std::vector<float> result;
  std::vector<float> frow(ni);
  std::vector<int16_t> srow(no);
  int rows = 0;
  if (shorts) {
    rows = shorts->dims[0];
    // The net's first size counts one input more than the matrix has columns, so a net with
    // sizes[0] of 10 takes rows of 9 values.
    if (shorts->dims[1] + 1 != ni) goto incompatible;
    result.resize(size_t(rows) * no);
    for (int r = 0; r < rows; ++r) {
      const int16_t *x = shorts->data + size_t(r) * shorts->dims[1];
      float *y = result.data() + size_t(r) * no;
      if (n.f) {
        // The shorts carry 12 fractional bits, so 4096 stands for 1.0 and 2048 becomes 0.5. Only
        // the first ni - 1 elements of frow are filled from the row.
        for (int j = 0; j < ni - 1; ++j) frow[j] = float(x[j]) / 4096.0f;
        Nn_Forward(n.f, frow.data(), y, nullptr);
        continue;
      }
      if (n.s) Inn_Forward(n.s, x, srow.data(), nullptr);
      else Cnn_Forward(n.c, x, srow.data(), nullptr);
      // The fixed-point passes give natural logarithms in steps of 1/1024, and this turns them
      // back into plain values: 0 becomes 1.0 and -1024 becomes about 0.368.
      for (int o = 0; o < no; ++o) y[o] = float(std::exp(double(srow[o]) / 1024.0));
    }
  } else {
    if (Mxp_ExpectReal(interp, input, in)) goto done;
    rows = in->rows;
    if (in->cols + 1 != ni) goto incompatible;
    result.resize(size_t(rows) * no);
    for (int r = 0; r < rows; ++r) {
      float *y = result.data() + size_t(r) * no;
      if (n.f) Nn_Forward(n.f, in->re[r], y, nullptr);
      else if (n.s) Inn_ForwardFloat(n.s, in->re[r], y, nullptr);
      else Cnn_ForwardFloat(n.c, in->re[r], y, nullptr);
    }
  }
  // The output is made only after the last row has been read, so an output that names the input
  // cannot disturb the pass. The rows are then copied over from result.
  if (Mxp_Output(interp, output, rows, no, out)) goto done;
  Mxp_Protect(out, in);
  for (int r = 0; r < rows; ++r) memcpy(out->re[r], result.data() + size_t(r) * no, sizeof(float) * no);
  rc = TCL_OK;
  goto done;
incompatible:
  rc = Incompatible(interp);
done:
  Mxp_ArgFree(in);
  Mxp_ArgFree(out);
  return rc;
}

// The fixed-point pass of one format over every row into an arrayS2D.
int FixedX(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], bool eight) {
  const char *name, *input, *output = nullptr;
  const char *format = eight ? "cnnob %s insvecob %s outsvecob ?s" : "innob %s insvecob %s outsvecob ?s";
  if (Cmds_ParseArgs(interp, 2, objc, objv, format, &name, &input, &output) != TCL_OK) return TCL_ERROR;
  AnyNet n;
  if (!GetRuntime(interp, name, {eight ? "nn/cnn" : "nn/inn"}, &n)) return TCL_ERROR;
  Tcl_ResetResult(interp);
  // Fetched through Obj_GetData first because that reports a missing or wrongly typed object.
  // GetShortMatrix stays silent in those cases and is called afterwards for its shape check alone.
  auto *a = static_cast<ArrayS2D *>(Obj_GetData(interp, "arrayS2D", input));
  if (!a) return TCL_ERROR;
  bool bad;
  if (!GetShortMatrix(interp, input, &bad)) return TCL_ERROR;
  if (a->dims[1] + 1 != n.sizes[0]) return Incompatible(interp);
  ArrayS2D *reuse = nullptr;
  // An output name given here must already be an arrayS2D, and its storage is used again. Without
  // a name, ArrayS2D_Make gets a null pointer and makes a fresh one.
  if (output) {
    Tcl_ResetResult(interp);
    reuse = static_cast<ArrayS2D *>(Obj_GetData(interp, "arrayS2D", output));
    if (!reuse) return TCL_ERROR;
  }
  int rows = a->dims[0], no = n.sizes[2];
  // Computed aside first: the output may be the input.
  std::vector<int16_t> y(size_t(rows) * no);
  for (int r = 0; r < rows; ++r) {
    const int16_t *x = a->data + size_t(r) * a->dims[1];
    if (eight) Cnn_Forward(n.c, x, y.data() + size_t(r) * no, nullptr);
    else Inn_Forward(n.s, x, y.data() + size_t(r) * no, nullptr);
  }
  // When input and output are the same object, a now describes the output. Rows and columns were
  // copied out beforehand, and nothing after this call may read a as the input.
  ArrayS2D *out = ArrayS2D_Make(interp, reuse, rows, no);
  if (!out) return TCL_ERROR;
  memcpy(out->data, y.data(), y.size() * sizeof(int16_t));
  if (reuse) Tcl_SetObjResult(interp, Tcl_NewStringObj(output, -1));
  return TCL_OK;
}

int IxCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) { return FixedX(interp, objc, objv, false); }
int CxCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) { return FixedX(interp, objc, objv, true); }

/* ---- descriptions ---- */

/// The net behind a constant or runtime name, with what the descriptions need.
struct NetInfo {
  const uint16_t *sizes = nullptr;
  const char *type = nullptr;  ///< float, short, char
  bool runtime = false;
  int64_t rom = 0, ram = 0;
};

// Fills d from whichever form the name has; a runtime is described through its constant and marked
// as runtime. Exactly one of f, s and c ends up set, because GetOneOf lets only these six types
// through. The type tests can therefore stand side by side, and the last branch may use c
// unchecked.
bool Describe(Tcl_Interp *interp, const char *name, NetInfo *d) {
  ObjEntry *e = GetOneOf(interp, name, {"nn/cnn", "nn/inn", "nn/nn", "nn/cnnC", "nn/innC", "nn/nnC"});
  if (!e) return false;
  const NnC *f = nullptr;
  const InnC *s = nullptr;
  const CnnC *c = nullptr;
  if (IsType(e, "nn/nn")) f = static_cast<Nn *>(e->data)->constant, d->runtime = true;
  if (IsType(e, "nn/inn")) s = static_cast<Inn *>(e->data)->constant, d->runtime = true;
  if (IsType(e, "nn/cnn")) c = static_cast<Cnn *>(e->data)->constant, d->runtime = true;
  if (IsType(e, "nn/nnC")) f = static_cast<NnC *>(e->data);
  if (IsType(e, "nn/innC")) s = static_cast<InnC *>(e->data);
  if (IsType(e, "nn/cnnC")) c = static_cast<CnnC *>(e->data);
  d->sizes = f ? f->sizes : s ? s->sizes : c->sizes;
  int64_t i = d->sizes[0], h = d->sizes[1], o = d->sizes[2];
  if (f) {
    d->type = "float";
    d->rom = int64_t(f->nweights) * 4 + 4;
    // With sizes 10, 20 and 5 this gives (5 + 40 + 10) * 4 + 4 = 224 bytes.
    d->ram = (o + 2 * h + std::max(i, o)) * 4 + 4;
  } else {
    d->type = s ? "short" : "char";
    // Counted in 16-bit words and then doubled: sizes 10, 20 and 5 give (10 + 10 + 60 + 2) * 2 =
    // 164 bytes, for the short and the char format alike.
    d->ram = (std::max(i, o) + 2 * o + 3 * h + 2) * 2;
    // The two formats differ in weight size. With 300 weights, tables of 100 entries and 25
    // scales, the short net takes (300 + 200 + 25 + 2) * 2 = 1054 bytes and the char net 300 + 400
    // + 50 + 4 = 754.
    d->rom = s ? (int64_t(s->nweights) + 2 * s->tableLength + s->nscales + 2) * 2
               : int64_t(c->nweights) + 4 * c->tableLength + 2 * c->nscales + 4;
  }
  return true;
}

int ConfigureCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "[i]nn[c]ob %s", &name) != TCL_OK) return TCL_ERROR;
  NetInfo d;
  if (!Describe(interp, name, &d)) return TCL_ERROR;
  // The three sizes form a nested list at the front, followed by option and value pairs, as in {10
  // 20 5} -type short -optimized no -architecture unknown. The last two values are fixed words and
  // do not depend on the net.
  Tcl_Obj *sizes = Tcl_NewListObj(0, nullptr);
  for (int k = 0; k < 3; ++k) Tcl_ListObjAppendElement(nullptr, sizes, Tcl_NewIntObj(d.sizes[k]));
  Tcl_Obj *r = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, r, sizes);
  for (const char *w : {"-type", d.type, "-optimized", "no", "-architecture", "unknown"})
    Tcl_ListObjAppendElement(nullptr, r, Tcl_NewStringObj(w, -1));
  Tcl_SetObjResult(interp, r);
  return TCL_OK;
}

int InfoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "[i]nn[c]ob %s", &name) != TCL_OK) return TCL_ERROR;
  NetInfo d;
  if (!Describe(interp, name, &d)) return TCL_ERROR;
  Tcl_Obj *r = Tcl_NewListObj(0, nullptr);
  // RAM is reported for a runtime only, so a constant gives a two-element list such as ROM 1054,
  // and a runtime puts its RAM pair in front.
  if (d.runtime) {
    Tcl_ListObjAppendElement(nullptr, r, Tcl_NewStringObj("RAM", -1));
    Tcl_ListObjAppendElement(nullptr, r, Tcl_NewWideIntObj(d.ram));
  }
  Tcl_ListObjAppendElement(nullptr, r, Tcl_NewStringObj("ROM", -1));
  Tcl_ListObjAppendElement(nullptr, r, Tcl_NewWideIntObj(d.rom));
  Tcl_SetObjResult(interp, r);
  return TCL_OK;
}

int QuantizeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  int bits = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "innob %s nbits %i", &name, &bits) != TCL_OK) return TCL_ERROR;
  AnyNet n;
  if (!GetRuntime(interp, name, {"nn/inn"}, &n)) return TCL_ERROR;
  fflush(stdout);
  // Any nonzero return is reported as a bad bit count, whatever the reason behind it.
  if (Inn_Quantize(n.s, bits)) return Error(interp, "nbits must lie between 2 and 16");
  fflush(stdout);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/* ---- javadump ---- */

void Put16(std::string *b, int v) {
  // Low byte first, whatever the host's byte order: 258 is written as 02 01. Negative values keep
  // their two's complement pattern, so -2 is written as FE FF.
  b->push_back(static_cast<char>(v & 0xFF));
  b->push_back(static_cast<char>((v >> 8) & 0xFF));
}

int JavadumpCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *file;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "innob %s filename %s", &name, &file) != TCL_OK) return TCL_ERROR;
  ObjEntry *e = GetOneOf(interp, name, {"nn/inn", "nn/innC"});
  if (!e) return TCL_ERROR;
  // The dump reads weight rows and scales split by unit, which a runtime has ready. For a
  // constant, a temporary runtime is built, and made remembers that it has to be freed here.
  Inn *made = nullptr, *n = nullptr;
  if (IsType(e, "nn/innC")) {
    if (nnpkg::CheckNet(interp, e) != TCL_OK) return TCL_ERROR;
    n = made = Inn_New(static_cast<InnC *>(e->data));
  } else {
    n = static_cast<Inn *>(e->data);
  }
  const InnC *c = n->constant;
  int ni = c->sizes[0], nh = c->sizes[1], no = c->sizes[2];
  // The bytes are nothing but 16-bit words, with no header and no padding, so a reader has to
  // derive each block's length from the leading sizes and table length. Sizes 3, 4 and 2 with
  // tables of 5 entries give 4 + 10 + 12 + 4 + 8 + 2 = 40 words, or 80 bytes. Changing the order
  // of the loops changes the format.
  std::string b;
  for (int k = 0; k < 3; ++k) Put16(&b, c->sizes[k]);
  Put16(&b, c->tableLength);
  for (int k = 0; k < c->tableLength; ++k) Put16(&b, c->hiddenTable[k]);
  for (int k = 0; k < c->tableLength; ++k) Put16(&b, c->outputTable[k]);
  for (int h = 0; h < nh; ++h)
    for (int j = 0; j < ni; ++j) Put16(&b, n->hiddenRows[h][j]);
  for (int h = 0; h < nh; ++h) Put16(&b, n->hiddenScales[h]);
  for (int o = 0; o < no; ++o)
    for (int j = 0; j < nh; ++j) Put16(&b, n->outputRows[o][j]);
  for (int o = 0; o < no; ++o) Put16(&b, n->outputScales[o]);
  // Freed before the file is written, so that the error return below has nothing left to clean up.
  // A runtime found by name stays with its object.
  if (made) Inn_Free(made);
  std::string err;
  if (!nnpkg::WriteWhole(file, b, &err)) return Error(interp, err);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/* ---- phone probabilities ---- */

int PhoneprobsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *names, *probs, *extrasWord, *output = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "namesob %s probvec %s extras %s outvec ?s", &names, &probs, &extrasWord,
                     &output) != TCL_OK)
    return TCL_ERROR;
  const NnDescript2 *d = nnpkg::GetNames(interp, names);
  if (!d) return TCL_ERROR;
  MxpArg *in = Mxp_ArgNew(), *out = Mxp_ArgNew();
  int rc = TCL_ERROR;
  int ne = 0;
  Tcl_Obj **ev = nullptr;
  std::vector<double> extras;
  // About -11.51, the natural logarithm of 0.00001. It is the lowest score a phone can get and
  // also the scale for the extras.
  const double floor = std::log(0.00001);
  int b = d->firstCopy, e = d->nextras, c = d->ncopies, p = d->nphones;
  // The list elements in ev belong to this object, so it keeps a reference until done, where each
  // later exit passes.
  Tcl_Obj *ew = Tcl_NewStringObj(extrasWord, -1);
  Tcl_IncrRefCount(ew);
  if (Mxp_ExpectReal(interp, probs, in)) goto done;
  // The matrix must have one column for each unit below firstCopy. Copies and extras have no
  // column of their own; they are worked out from the descriptor and the extras argument.
  if (in->cols != b) {
    Error(interp, "Probabilities have wrong dimensions");
    goto done;
  }
  if (Tcl_ListObjGetElements(interp, ew, &ne, &ev) != TCL_OK) goto done;
  if (ne != e) {
    Error(interp, "Wrong number of extras");
    goto done;
  }
  for (int k = 0; k < ne; ++k) {
    double x;
    if (Tcl_GetDoubleFromObj(interp, ev[k], &x) != TCL_OK) goto done;
    // An extra is given as a percentage of the floor: 0 becomes 0, 50 becomes about -5.76 and 100
    // becomes the floor itself. Larger numbers therefore mean less likely.
    extras.push_back(floor * x * 0.01);
  }
  {
    int rows = in->rows;
    std::vector<float> result(size_t(rows) * std::max(p, 1));
    for (int r = 0; r < rows; ++r) {
      const float *row = in->re[r];
      // The expansion's layout: copies from B (their sources are net outputs), extras after them.
      auto value = [&](int u, double *best) {
        // With b = 50, c = 3 and e = 2, unit 51 is replaced by copies[1] and read from that
        // column, and unit 53 takes extras[0]. Unit 55 lies past the layout and leaves best as it
        // was. A copy is followed once only, so a copy of a copy would not be resolved.
        if (u >= b && u < b + c) u = d->copies[u - b];
        if (u < b) *best = std::max(*best, double(row[u]));
        else if (u >= b + c && u < b + c + e) *best = std::max(*best, extras[u - b - c]);
      };
      for (int ph = 0; ph < p; ++ph) {
        const NnPhone &q = d->phones[ph];
        // A phone scores the best of its own unit and its left and right units. Starting from the
        // floor means that a phone whose units all score lower still gets about -11.51.
        double best = floor;
        value(q.unit, &best);
        for (int j = 0; j < q.nleft; ++j) value(q.left[j], &best);
        for (int j = 0; j < q.nright; ++j) value(q.right[j], &best);
        result[size_t(r) * p + ph] = float(best);
      }
    }
    if (Mxp_Output(interp, output, rows, p, out)) goto done;
    Mxp_Protect(out, in);
    for (int r = 0; r < rows; ++r) memcpy(out->re[r], result.data() + size_t(r) * p, sizeof(float) * p);
    rc = TCL_OK;
  }
done:
  Tcl_DecrRefCount(ew);
  Mxp_ArgFree(in);
  Mxp_ArgFree(out);
  return rc;
}

/* ---- duration model ---- */

int DurationCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *cmd, *names, *durob = nullptr, *states = nullptr;
  // Negative means not given, which the add commands refuse further down.
  int mind = -1, maxd = -1;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "create|add|get|dump|check %s namesob %s durob ?s states ?s mind ?i maxd ?i",
                     &cmd, &names, &durob, &states, &mind, &maxd) != TCL_OK)
    return TCL_ERROR;
  const NnDescript2 *d = nnpkg::GetNames(interp, names);
  if (!d) return TCL_ERROR;
  NnDurModel *m = nullptr;
  if (durob) {
    Tcl_ResetResult(interp);
    m = static_cast<NnDurModel *>(Obj_GetData(interp, "nn/durmodel", durob));
    if (!m) return TCL_ERROR;
    if (const char *why = NnDurModel_Check(m)) return nnpkg::Malformed(interp, "duration model", why);
  }
  std::string word = cmd;
  if (word == "create") {
    NnDurModel *fresh = DurModel_New(d);
    Tcl_ResetResult(interp);
    return Obj_CreateOrFree(interp, "nn/durmodel", fresh, DurModel_Free);
  }
  // The model's nodes are tied to unit numbers, so a model built for other names would give
  // durations for the wrong units. The checksum and the unit count must both match, and the null
  // test has to come first because the others read the model.
  if (!m || m->crc != NnNames_Crc(d) || m->nunits != d->nunits) return Error(interp, "No duration model provided");
  int u = d->nunits;
  if (word == "check") {
    // Nodes that still have an unset limit after the fill get one from the descriptor in the loop
    // below.
    DurModel_Fill(m);
    for (uint32_t i = 0; i < m->nnodes; ++i) {
      NnDurNode &node = m->nodes[i];
      if (node.mindur != 0xFFFF && node.maxdur != 0xFFFF) continue;
      // The first u nodes stand for units 0 to u - 1, and the nodes after them start again at unit
      // 0. With 40 units, node 3 and node 43 both lead to unit 3.
      int unit = int(i) < u ? int(i) : int(i) - u;
      const NnPhone *found = nullptr;
      // The first phone that uses the unit, as its own or in its left or right list, supplies the
      // limits, so the descriptor's phone order decides when several phones share a unit.
      for (int p = 0; p < d->nphones && !found; ++p) {
        const NnPhone &q = d->phones[p];
        bool has = q.unit == unit;
        for (int j = 0; j < q.nleft && !has; ++j) has = q.left[j] == unit;
        for (int j = 0; j < q.nright && !has; ++j) has = q.right[j] == unit;
        if (has) found = &q;
      }
      if (!found) return Error(interp, "Uninitizlized duration model");
      // Only the unset limit is replaced, with half the phone's value rounded down, so 7 gives 3.
      // A limit that was set already is kept.
      if (node.mindur == 0xFFFF) node.mindur = found->mindur / 2;
      if (node.maxdur == 0xFFFF) node.maxdur = found->maxdur / 2;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (word == "dump") return Error(interp, "Dump command not yet implemented");
  if (word != "addforward" && word != "addbackward" && word != "getforward" && word != "getbackward")
    return Error(interp, "Unknown duration cmd");
  // Both add and get have three letters, so the rest of the word is the direction: getbackward
  // leaves backward.
  bool add = word.compare(0, 3, "add") == 0, forward = word.substr(3) == "forward";
  // 0xFFFF marks an unset duration: a value that does not fit below it is no duration.
  if (add && (mind < 0 || maxd < 0 || mind > 0xFFFE || maxd > 0xFFFE)) return Error(interp, "No duration provided");
  if (!states) return Error(interp, "No state sequence provided");
  Tcl_Obj *sw = Tcl_NewStringObj(states, -1);
  Tcl_IncrRefCount(sw);
  int n = 0;
  Tcl_Obj **sv = nullptr;
  if (Tcl_ListObjGetElements(interp, sw, &n, &sv) != TCL_OK) {
    Tcl_DecrRefCount(sw);
    return TCL_ERROR;
  }
  if (n == 0) {
    Tcl_DecrRefCount(sw);
    return Error(interp, "No state sequence provided");
  }
  std::vector<uint16_t> seq;
  for (int k = 0; k < n; ++k) {
    const char *s = Tcl_GetString(sv[k]);
    int found = -1;
    // State names become unit numbers by a search through the name pool. The first match wins if a
    // name occurs twice.
    for (int i = 0; i < u && found < 0; ++i)
      if (strcmp(d->unitPool + d->unitNames[i], s) == 0) found = i;
    if (found < 0) {
      std::string msg = std::string("No such state as \"") + s + "\"";
      Tcl_DecrRefCount(sw);
      return Error(interp, msg);
    }
    seq.push_back(static_cast<uint16_t>(found));
  }
  // The strings in sv belong to this list, so it can go only now that each has been turned into a
  // number.
  Tcl_DecrRefCount(sw);
  int len = static_cast<int>(seq.size());
  if (add && DurModel_Add(m, seq.data(), len, forward, uint16_t(mind), uint16_t(maxd)))
    return Error(interp, "Error adding duration to model");
  // Adding and getting share this lookup, so add reads back what the model now holds. It fails if
  // the stored pair differs from the one requested, and on success both return the minimum and the
  // maximum.
  int64_t node = DurModel_Find(m, seq.data(), len, forward);
  if (node < 0) return Error(interp, "No duration found");
  const NnDurNode &r = m->nodes[node];
  if (add && (r.mindur != mind || r.maxdur != maxd)) return Error(interp, "Error adding duration");
  Tcl_Obj *res = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, res, Tcl_NewIntObj(r.mindur));
  Tcl_ListObjAppendElement(nullptr, res, Tcl_NewIntObj(r.maxdur));
  Tcl_SetObjResult(interp, res);
  return TCL_OK;
}

// Sub-commands that open files come last: safe interpreters stop before them.
const Subproc_TableEntry kNnCommands[] = {
    {"initialize", InitializeCmd}, {"x", XCmd},
    {"ix", IxCmd},                 {"cx", CxCmd},
    {"toshort", ToShortCmd},       {"tochar", ToCharCmd},
    {"configure", ConfigureCmd},   {"info", InfoCmd},
    {"phoneprobs", PhoneprobsCmd}, {"quantize", QuantizeCmd},
    {"duration", DurationCmd},     {nullptr, nullptr},
};
const Subproc_TableEntry kNnFileCommands[] = {
    {"dump", nnpkg::DumpCmd},
    {"javadump", JavadumpCmd},
    {nullptr, nullptr},
};

int Init(Tcl_Interp *interp, bool safe) {
  if (Tcl_PkgProvide(interp, "Nn", "1.0") != TCL_OK) return TCL_ERROR;
  // The ensemble has to exist before tables are added to it. The commands that write files are
  // added only for an ordinary interpreter.
  if (!Subproc_Create(interp, "nn", nullptr, nullptr)) return TCL_ERROR;
  if (Subproc_AddTable(interp, "nn", kNnCommands) != TCL_OK) return TCL_ERROR;
  if (!safe && Subproc_AddTable(interp, "nn", kNnFileCommands) != TCL_OK) return TCL_ERROR;
  if (Obj_Init(interp) != TCL_OK) return TCL_ERROR;
  struct {
    const Cntr_Decl *decl;
    Cntr_DestructorProc *destructor;
  } types[] = {
      {&kNnDecl, RuntimeDestructor<Nn, Nn_Free>},
      {&kInnDecl, RuntimeDestructor<Inn, Inn_Free>},
      {&kCnnDecl, RuntimeDestructor<Cnn, Cnn_Free>},
      {&kNnDurModelDecl, DurDestructor},
      {&kNnCDecl, ConstantDestructor<FreeNnC>},
      {&kInnCDecl, ConstantDestructor<FreeInnC>},
      {&kCnnCDecl, ConstantDestructor<FreeCnnC>},
      {&kNnDescript2Decl, ConstantDestructor<FreeNames>},
      {&kArrayS2DDecl, nullptr},
  };
  for (const auto &t : types) {
    GS_Result *r = Obj_Result(interp);
    Cntr *type = nullptr;
    if (Cntr_FindDecl(r, t.decl, &type)) return Error(interp, GS_GetResult(r));
    // The arrayS2D entry carries no destructor, so that type is found or declared here and
    // otherwise left as it is.
    if (t.destructor) {
      Cntr_SetDestructor(r, type, t.destructor);
      Obj_AttachDestructor(interp, type, t.destructor);
    }
  }
  return TCL_OK;
}

}  // namespace

// Tcl's load command derives these two names from the package name, and calls the SafeInit form
// when the target interpreter is a safe one.
extern "C" int Nn_Init(Tcl_Interp *interp) { return Init(interp, false); }
extern "C" int Nn_SafeInit(Tcl_Interp *interp) { return Init(interp, true); }
