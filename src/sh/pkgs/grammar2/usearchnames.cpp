// usearch marrynames and checksymbols: binding a constant to a descriptor, and giving a descriptor
// the phonemes a rule set names.
#include <string.h>

#include <string>

#include "cmds.h"
#include "nn.h"
#include "nncmd.h"
#include "obj.h"
#include "phonrules.h"
#include "usearchcmds.h"
#include "xmalloc.h"

namespace usearch {

int MarryNamesCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *names;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "searchob %s namesob %s", &name, &names) != TCL_OK) return TCL_ERROR;
  Search s;
  if (!Resolve(interp, name, kConstants, &s)) return TCL_ERROR;
  const NnDescript2 *d = nnpkg::GetNames(interp, names);
  if (!d) return TCL_ERROR;
  const uint32_t crc = NnNames_Crc(d);
  if (s.coded) s.coded->crc = crc;
  else if (s.ccoded) s.ccoded->crc = crc;
  else if (s.flat) s.flat->crc = crc;
  else if (s.cflat) s.cflat->crc = crc;
  else return nnpkg::Error(interp, "Unknown search type");
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/*
 * usearch checksymbols --
 *	Results: the names added, each followed by a space.
 *	Side effects: each phoneme of the rule set that the descriptor lacks becomes a mapped phone of it.
 */
int CheckSymbolsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *names, *rulesName;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "namesob %s phonologyob %s", &names, &rulesName) != TCL_OK) return TCL_ERROR;
  if (!nnpkg::GetNames(interp, names)) return TCL_ERROR;
  auto *d = static_cast<NnDescript2 *>(Obj_GetData(interp, "nn/descript2", names));
  auto *rules = static_cast<PhonRules *>(Obj_GetData(interp, "pronun4/phonrules", rulesName));
  if (!d || !rules) return TCL_ERROR;
  if (rules->nsymbols && (!rules->symbols || !rules->pool)) return nnpkg::Malformed(interp, "phonology object", "symbols missing");
  std::string added;
  for (uint32_t k = 0; k < rules->nsymbols; ++k) {
    const uint32_t at = rules->symbols[k];
    if (at >= rules->poolLength || !memchr(rules->pool + at, 0, rules->poolLength - at))
      return nnpkg::Malformed(interp, "phonology object", "symbol name outside the pool");
    const char *sym = rules->pool + at;
    if (strcmp(sym, "#") == 0) continue;
    bool known = false;
    for (uint32_t p = 0; p < d->nphones && !known; ++p) known = strcmp(d->phonePool + d->phones[p].name, sym) == 0;
    for (uint32_t m = 0; m < d->nmaps && !known; ++m) known = strcmp(d->phonePool + d->maps[m].name, sym) == 0;
    if (known) continue;
    if (d->nmaps == 0xFFFF) return nnpkg::Error(interp, "Too many mapped phones");
    const size_t len = strlen(sym) + 1;
    // The descriptor's arrays are the container layer's xmalloc blocks.
    d->phonePool = static_cast<char *>(XREALLOC(d->phonePool, d->phonePoolLength + len));
    memcpy(d->phonePool + d->phonePoolLength, sym, len);
    d->maps = static_cast<NnMap *>(XREALLOC(d->maps, (d->nmaps + 1u) * sizeof(NnMap)));
    d->maps[d->nmaps] = NnMap{d->phonePoolLength, 0, 0, 0};
    d->phonePoolLength += static_cast<uint32_t>(len);
    ++d->nmaps;
    added += std::string(sym) + " ";
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(added.c_str(), -1));
  return TCL_OK;
}

}  // namespace usearch
