// usearch listtransitions: the unit pairs a flat network steps between.
#include <string>
#include <vector>

#include "cmds.h"
#include "nn.h"
#include "nncmd.h"
#include "usearchcmds.h"
#include "usearchf.h"

namespace usearch {

int ListTransitionsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *names = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s namesob ?s", &name, &names) != TCL_OK) return TCL_ERROR;
  Search s;
  if (!Resolve(interp, name, kRuntimes | kConstants, &s)) return TCL_ERROR;
  if (!s.flat || s.a) return nnpkg::Error(interp, "This highly experimental has not been implemented for this type of search objec");
  // A descriptor named on the command line wins over the one a runtime holds. A bare constant has
  // none of its own, so without the argument it ends in the error below.
  const NnDescript2 *d = names ? nnpkg::GetNames(interp, names) : s.rt ? s.rt->d : nullptr;
  if (names && !d) return TCL_ERROR;
  if (!d) return nnpkg::Error(interp, "No acoustic model description object supplied");
  const UsSearchFC3 *c = s.flat;
  // Runs before the loops, which index the constant's arrays without checks of their own.
  if (const char *why = UsearchF_CheckConstant(c)) return nnpkg::Malformed(interp, "search object", why);
  const uint32_t N = c->inputLength;
  // An N by N table, row for the unit left and column for the unit entered, so a pair reached from
  // many states is listed once. With N = 40, unit 3 to unit 5 is cell 3 * 40 + 5 = 125.
  std::vector<uint8_t> marked(static_cast<size_t>(N) * N, 0);
  auto unit = [&](uint32_t j) { return c->models[c->modelOfState[j]].unit; };
  for (uint32_t j = 0; j < c->nstates; ++j) {
    // A count of -1 is a marker, not a number: the sole successor is the state just before, j - 1,
    // and no list is read.
    if (c->nsucc[j] == -1) marked[size_t(unit(j)) * N + unit(j - 1)] = 1;
    else usf::ForEachStoredSucc(c, j, [&](uint32_t k) {
      // Successor values from nstates up are not states and would index past modelOfState, so they
      // add no pair.
      if (k < c->nstates) marked[size_t(unit(j)) * N + unit(k)] = 1;
    });
  }
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  for (uint32_t a = 0; a < N; ++a)
    for (uint32_t b = 0; b < N; ++b)
      if (marked[size_t(a) * N + b]) {
        Tcl_Obj *pair[2] = {Tcl_NewStringObj(UsearchF_UnitName(d, static_cast<uint16_t>(a)).c_str(), -1),
                            Tcl_NewStringObj(UsearchF_UnitName(d, static_cast<uint16_t>(b)).c_str(), -1)};
        Tcl_ListObjAppendElement(interp, out, Tcl_NewListObj(2, pair));
      }
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

}  // namespace usearch
