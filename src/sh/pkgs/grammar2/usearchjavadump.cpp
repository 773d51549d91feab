// usearch javadump: a fast search constant as a little-endian binary file for an outside runtime.
#include <math.h>

#include <string>

#include "cmds.h"
#include "nncmd.h"
#include "usearchcmds.h"
#include "usearchf.h"

namespace usearch {

namespace {

// Writes a fast search constant and its run-time settings as one flat run of bytes, low byte
// first. The command resolves and checks the search, settles the two penalties, appends field
// after field to a Bytes buffer and writes that buffer in one go at the end. The fields carry no
// tags, so their order and widths are the format: a reader has to take them in this same sequence.
struct Bytes {
  std::string s;
  void U8(uint32_t v) { s.push_back(static_cast<char>(v & 0xFF)); }
  void U16(uint32_t v) { U8(v), U8(v >> 8); }
  void U32(uint32_t v) { U16(v & 0xFFFF), U16(v >> 16); }
};

// An extra as the 16-bit rule of the feeding commands gives it; negative: impossible.
int16_t Extra(double v) {
  // The option defaults of -1 land here, so an extra that was not given is written as -30000. For
  // v = 50 the formula below gives floor(-184.2 + 0.5) = -184.
  if (v < 0) return -30000;
  return static_cast<int16_t>(std::fmax(-32768.0, std::floor(std::log(0.00001) * v * 32 * 0.01 + 0.5)));
}

}  // namespace

int JavaDumpCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *file;
  float garbage = -1, any = -1, nota = -1, shortpen = 0, longpen = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s filename %s -garbage %f -any %f -nota %f -shortpen %f -longpen %f",
                     &name, &file, &garbage, &any, &nota, &shortpen, &longpen) != TCL_OK)
    return TCL_ERROR;
  Search s;
  if (!Resolve(interp, name, kRuntimes | kConstants, &s)) return TCL_ERROR;
  if (!s.flat || s.a) return nnpkg::Error(interp, "This search does not support a language model");
  const UsSearchFC3 *c = s.flat;
  // Has to come before the loops below, which index the arrays by the constant's own counts.
  if (const char *why = UsearchF_CheckConstant(c)) return nnpkg::Malformed(interp, "search object", why);
  int32_t sp, lp;
  // Natural logarithm in steps of 1/32, rounded: 0.5 gives floor(-22.18 + 0.5) = -22.
  auto stored = [](double p) { return static_cast<int32_t>(std::floor(std::log(p) * 32 + 0.5)); };
  // Zero means the option was not given. Only a runtime has stored penalties to fall back on, so
  // this check also keeps the fallbacks below from reading a null s.rt.
  if (!s.rt && (shortpen == 0 || longpen == 0))
    return nnpkg::Error(interp, "For an uninitialized search you have to provide values for shortpen and longpen");
  // A runtime's stored settings stand in for the ones not given.
  if (!(shortpen > 0 || shortpen == 0) || !(longpen > 0 || longpen == 0) || !std::isfinite(shortpen) || !std::isfinite(longpen))
    return nnpkg::Error(interp, "shortpen and longpen must be above 0");
  sp = shortpen != 0 ? stored(shortpen) : s.rt->shortPen;
  lp = longpen != 0 ? stored(longpen) : s.rt->longPen;
  if (sp < -32768 || sp > 32767 || lp < -32768 || lp > 32767) return nnpkg::Error(interp, "shortpen and longpen must be above 0");
  Bytes b;
  // Fixed point, with the divisor written right after it: a framesize of 10 goes out as 10240,
  // then 1024.
  b.U16(static_cast<uint32_t>(std::floor(double(c->framesize) * 1024 + 0.5)));
  b.U16(1024);
  b.U16(c->nmodels);
  b.U16(c->inputLength);
  for (uint32_t m = 0; m < c->nmodels; ++m) {
    b.U8(c->models[m].minframes);
    b.U16(c->models[m].maxframes);
    b.U16(c->models[m].unit);
    b.U16(static_cast<uint16_t>(c->models[m].score));
  }
  b.U16(c->nsymbols);
  b.U16(c->nwords);
  for (uint32_t k = 0; k < c->nsymbols; ++k) b.U32(c->symbolOffsets[k]);
  b.U32(c->symbolPoolLength);
  // Appended by length, so the zero bytes that end the names inside the pool are kept.
  b.s.append(c->symbolPool ? c->symbolPool : "", c->symbolPool ? c->symbolPoolLength : 0);
  b.U32(c->nstates);
  b.U32(c->nback);
  // The four per-state arrays share the one nstates written above and carry no counts of their
  // own.
  for (uint32_t j = 0; j < c->nstates; ++j) b.U16(c->modelOfState[j]);
  for (uint32_t j = 0; j < c->nstates; ++j) b.U16(static_cast<uint16_t>(c->nsucc[j]));
  for (uint32_t j = 0; j < c->nstates; ++j) b.U16(static_cast<uint16_t>(c->npred[j]));
  for (uint32_t j = 0; j < c->nstates; ++j) b.U32(c->arcStart[j]);
  b.U32(c->narcs);
  for (uint32_t k = 0; k < c->narcs; ++k) b.U32(c->arcs[k]);
  b.U16(c->nstarts);
  for (uint32_t k = 0; k < c->nstarts; ++k) b.U32(c->starts[k]);
  b.U16(c->nends);
  for (uint32_t k = 0; k < c->nends; ++k) b.U32(c->ends[k]);
  // Without a language model the length is 0 and no cells follow.
  b.U32(c->lmLength);
  for (uint32_t k = 0; k < c->lmLength; ++k) b.U16(c->lm[k]);
  for (float v : {garbage, any, nota}) b.U16(static_cast<uint16_t>(Extra(v)));
  b.U16(static_cast<uint16_t>(sp));
  b.U16(static_cast<uint16_t>(lp));
  std::string err;
  if (!nnpkg::WriteWhole(file, b.s, &err)) return nnpkg::Error(interp, err);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace usearch
