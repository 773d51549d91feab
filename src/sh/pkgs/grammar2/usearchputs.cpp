// usearch puts: the states of a byte-coded constant as lists.
#include <algorithm>
#include <string>

#include "cmds.h"
#include "nn.h"
#include "nncmd.h"
#include "usearchcmds.h"
#include "usearchv.h"

namespace usearch {

// Decodes a byte-coded constant and lists one row of key and value pairs per state. Usv_ReadCoded
// expands the constant into flat arrays, where the entries of state j run from its start index up
// to that of state j + 1. Each row joins the state's model data with its successors and symbols.
int PutsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchC %s", &name) != TCL_OK) return TCL_ERROR;
  Search s;
  if (!Resolve(interp, name, kRuntimes | kConstants, &s)) return TCL_ERROR;
  // A search with s.v set passes only when its kind is USV_CODED.
  if (!s.coded || (s.v && s.v->kind != USV_CODED) || s.rt || s.a)
    return nnpkg::Error(interp, "Dusselo has been too lazy to implement a dump for this type of search objects.");
  // A bare constant has no descriptor, so its model names stay empty.
  const NnDescript2 *d = s.v ? s.v->d : nullptr;
  UsvNet net;
  if (const char *why = Usv_ReadCoded(s.coded, nullptr, &net)) return nnpkg::Malformed(interp, "search object", why);
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  for (uint32_t j = 0; j < net.S; ++j) {
    const UsAModel &m = net.models[net.modelOf[j]];
    std::string unit;
    // Each index is checked before it is used; a unit that fails a check is shown with an empty
    // name.
    if (d && m.unit < d->nunits && d->unitNames && d->unitNames[m.unit] < d->unitPoolLength) unit = d->unitPool + d->unitNames[m.unit];
    Tcl_Obj *next = Tcl_NewListObj(0, nullptr);
    for (uint32_t k = net.succStart[j]; k < net.succStart[j + 1]; ++k)
      Tcl_ListObjAppendElement(interp, next, Tcl_NewStringObj(std::to_string(net.succ[k]).c_str(), -1));
    // Symbols go into the same list after the successor numbers, so a state may show 3 4 {Word
    // yes}.
    for (uint32_t k = net.symStart[j]; k < net.symStart[j + 1]; ++k) {
      const uint16_t sym = net.syms[k];
      Tcl_Obj *pair[2] = {Tcl_NewStringObj(net.isWord[sym] ? "Word" : "Markup", -1), Tcl_NewStringObj(net.names[sym].c_str(), -1)};
      Tcl_ListObjAppendElement(interp, next, Tcl_NewListObj(2, pair));
    }
    const bool initial = std::find(net.starts.begin(), net.starts.end(), j) != net.starts.end();
    const bool final = std::find(net.ends.begin(), net.ends.end(), j) != net.ends.end();
    Tcl_Obj *row[] = {Tcl_NewStringObj("i", -1),           Tcl_NewWideIntObj(j),
                      Tcl_NewStringObj("model", -1),       Tcl_NewStringObj(unit.c_str(), -1),
                      Tcl_NewStringObj("min-duration", -1), Tcl_NewIntObj(m.minframes),
                      Tcl_NewStringObj("max-duration", -1), Tcl_NewIntObj(m.maxframes),
                      Tcl_NewStringObj("transition-penalty", -1), Tcl_NewIntObj(m.score),
                      Tcl_NewStringObj("initial", -1),     Tcl_NewIntObj(initial),
                      Tcl_NewStringObj("final", -1),       Tcl_NewIntObj(final),
                      Tcl_NewStringObj("next", -1),        next};
    // 16 is the number of elements in row, eight keys with their values; a new pair has to raise
    // it.
    Tcl_ListObjAppendElement(interp, out, Tcl_NewListObj(16, row));
  }
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

}  // namespace usearch
