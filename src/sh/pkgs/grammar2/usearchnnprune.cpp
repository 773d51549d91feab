// usearch nnprune: a net and its output-names descriptor cut to the outputs a set of searches uses.
#include <string>

#include "cmds.h"
#include "nn.h"
#include "nncmd.h"
#include "obj.h"
#include "unnprune.h"
#include "usearchcmds.h"
#include "usearchf.h"
#include "usearchv.h"
#include "asearch.h"

namespace usearch {

namespace {

// Cuts a net and its descriptor down to the units that a list of searches needs. The searches are
// resolved and must share one descriptor checksum; they are then sorted by constant type, the
// descriptor is pruned from them, and the net is pruned against the old and new descriptors. Both
// results are registered as Tcl objects only once both exist, and each failure after that point
// undoes what was already made.
uint32_t CrcOf(const Search &s) {
  return s.coded ? s.coded->crc : s.ccoded ? s.ccoded->crc : s.flat ? s.flat->crc : s.cflat->crc;
}

// Null for a bare constant, which holds only the checksum of its descriptor and no pointer to it.
const NnDescript2 *NamesOf(const Search &s) {
  return s.rt ? s.rt->d : s.v ? s.v->d : s.a ? s.a->d : nullptr;
}

}  // namespace

/*
 * usearch nnprune --
 *	Results: the pruned descriptor's and the pruned net's names. Nothing is made when a search
 *	comes from another descriptor or a pruning fails.
 */
int NnPruneCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *list, *netName;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchVobs %s innCob %s", &list, &netName) != TCL_OK) return TCL_ERROR;
  int n;
  const char **names;
  if (Tcl_SplitList(interp, list, &n, &names) != TCL_OK) return TCL_ERROR;
  std::vector<Search> searches(n);
  bool ok = true;
  for (int k = 0; k < n && ok; ++k) ok = Resolve(interp, names[k], kRuntimes | kConstants, &searches[k]);
  // Freed before ok is tested, so the failing path releases the list as well.
  Tcl_Free(reinterpret_cast<char *>(names));
  if (!ok) return TCL_ERROR;
  // Also protects the uses of searches[0] below.
  if (n == 0) return nnpkg::Error(interp, "Search object does not contain a names object. It was probably never initialized.");
  for (const Search &s : searches)
    if (CrcOf(s) != CrcOf(searches[0])) return nnpkg::Error(interp, "Searches created from incompatible acoustic models");
  // Equal checksums let the first search's descriptor stand for all of them, so it is the first
  // one in the list that must be initialized.
  const NnDescript2 *d = NamesOf(searches[0]);
  if (!d) return nnpkg::Error(interp, "Search object does not contain a names object. It was probably never initialized.");
  ObjEntry *net = nnpkg::GetOneOf(interp, netName, {"nn/innC", "nn/cnnC"});
  if (!net || nnpkg::CheckNet(interp, net) != TCL_OK) return TCL_ERROR;
  UnnSearches used;
  for (const Search &s : searches) {
    if (s.coded) used.coded.push_back(s.coded);
    else if (s.ccoded) used.ccoded.push_back(s.ccoded);
    else if (s.flat) used.flat.push_back(s.flat);
    else used.cflat.push_back(s.cflat);
  }
  std::string why;
  // The new descriptor belongs to this function until Obj_Create succeeds, so the error paths up
  // to there free it by hand.
  NnDescript2 *pruned = Unn_UsedUnits(d, used, &why);
  if (!pruned) return nnpkg::Error(interp, "Could not prune names");
  void *newNet = nullptr;
  const bool eight = nnpkg::IsType(net, "nn/cnnC");
  if (eight) newNet = Unn_PruneCnet(static_cast<const CnnC *>(net->data), d, pruned, &why);
  else newNet = Unn_PruneNet(static_cast<const InnC *>(net->data), d, pruned, &why);
  if (!newNet) {
    if (why == "Category not found\n")
      if (Tcl_Channel ch = Tcl_GetStdChannel(TCL_STDERR)) Tcl_WriteChars(ch, why.c_str(), -1);
    NnDescript2_Free(pruned);
    return nnpkg::Error(interp, "Could not prune net");
  }
  Tcl_ResetResult(interp);
  if (Obj_Create(interp, "nn/descript2", pruned) != TCL_OK) {
    NnDescript2_Free(pruned);
    eight ? CnnC_Free(static_cast<CnnC *>(newNet)) : InnC_Free(static_cast<InnC *>(newNet));
    return TCL_ERROR;
  }
  // Obj_Create leaves the new object's name in the interpreter result, so it is copied before the
  // reset and the second create replace it.
  const std::string dname = Tcl_GetStringResult(interp);
  Tcl_ResetResult(interp);
  if (Obj_Create(interp, eight ? "nn/cnnC" : "nn/innC", newNet) != TCL_OK) {
    eight ? CnnC_Free(static_cast<CnnC *>(newNet)) : InnC_Free(static_cast<InnC *>(newNet));
    // Deleting the descriptor may change the result, so the error message is held with a reference
    // and put back afterwards.
    Tcl_Obj *msg = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(msg);
    // By now the interpreter owns the descriptor, so it is removed by name and not with
    // NnDescript2_Free.
    Obj_Delete(interp, dname.c_str());
    Tcl_SetObjResult(interp, msg);
    Tcl_DecrRefCount(msg);
    return TCL_ERROR;
  }
  Tcl_Obj *out[2] = {Tcl_NewStringObj(dname.c_str(), -1), Tcl_NewStringObj(Tcl_GetStringResult(interp), -1)};
  Tcl_SetObjResult(interp, Tcl_NewListObj(2, out));
  return TCL_OK;
}

}  // namespace usearch
