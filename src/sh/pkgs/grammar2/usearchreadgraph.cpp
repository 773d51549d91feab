// usearch readgraph: a binary graph file's descriptor and graphs as objects.
#include <errno.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "cmds.h"
#include "grfile.h"
#include "grgraph.h"
#include "nn.h"
#include "nncmd.h"
#include "obj.h"
#include "usearchcmds.h"
#include "xmalloc.h"

namespace usearch {

/*
 * usearch readgraph --
 *	Results: {names {{graphname graph} ...}}, the graphs read whole in file order.
 */
int ReadGraphCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *path;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "file %s", &path) != TCL_OK) return TCL_ERROR;
  FILE *f = fopen(path, "rb");
  if (!f) return nnpkg::Error(interp, std::string("open failed: ") + Tcl_ErrnoMsg(errno));
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  const bool failed = ferror(f);
  const int saved = errno;
  fclose(f);
  if (failed) return nnpkg::Error(interp, std::string("read error: ") + Tcl_ErrnoMsg(saved));
  GrFile file;
  std::string why;
  if (!Gr_ReadGraphFile(bytes.data(), bytes.size(), &file, &why)) return nnpkg::Error(interp, "read error: " + why);
  if (const char *bad = NnDescript2_Check(file.names)) {
    Gr_FreeGraphFile(&file);
    return nnpkg::Malformed(interp, "names object", bad);
  }
  // Objects are made only once everything is read; a failure deletes those made.
  std::vector<std::string> made;
  auto fail = [&] {
    Tcl_Obj *msg = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(msg);
    for (const std::string &m : made) Obj_Delete(interp, m.c_str());
    Tcl_SetObjResult(interp, msg);
    Tcl_DecrRefCount(msg);
    return TCL_ERROR;
  };
  Tcl_ResetResult(interp);
  NnDescript2 *names = file.names;
  file.names = nullptr;
  if (Obj_Create(interp, "nn/descript2", names) != TCL_OK) {
    NnDescript2_Free(names);
    Gr_FreeGraphFile(&file);
    return TCL_ERROR;
  }
  made.push_back(Tcl_GetStringResult(interp));
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(list);
  for (size_t k = 0; k < file.graphs.size(); ++k) {
    GrGraph *g = file.graphs[k].second;
    file.graphs[k].second = nullptr;
    // The kept graph's record is the file's record itself.
    auto *kept = static_cast<UsearchGraph *>(XMALLOC(sizeof(UsearchGraph)));
    kept->graph = *g;
    XFREE(g);
    Tcl_ResetResult(interp);
    if (Obj_Create(interp, "usearch/graph", kept) != TCL_OK) {
      Gr_Free(&kept->graph);
      for (auto &[name, rest] : file.graphs) Gr_Free(rest);
      file.graphs.clear();
      Tcl_DecrRefCount(list);
      return fail();
    }
    made.push_back(Tcl_GetStringResult(interp));
    Tcl_Obj *pair[2] = {Tcl_NewStringObj(file.graphs[k].first.c_str(), -1), Tcl_NewStringObj(made.back().c_str(), -1)};
    Tcl_ListObjAppendElement(interp, list, Tcl_NewListObj(2, pair));
  }
  Tcl_Obj *out[2] = {Tcl_NewStringObj(made[0].c_str(), -1), list};
  Tcl_SetObjResult(interp, Tcl_NewListObj(2, out));
  Tcl_DecrRefCount(list);
  return TCL_OK;
}

}  // namespace usearch
