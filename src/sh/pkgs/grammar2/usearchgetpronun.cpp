// usearch getpronun: one word's pronunciations in a byte-coded network, walked back from its label.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cmds.h"
#include "nncmd.h"
#include "usearchcmds.h"
#include "usearchv.h"

namespace usearch {

int GetPronunCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *word;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "ifsearchob %s word %s", &name, &word) != TCL_OK) return TCL_ERROR;
  Search s;
  if (!Resolve(interp, name, kRuntimes | kConstants, &s)) return TCL_ERROR;
  if (s.flat || s.cflat) return nnpkg::Error(interp, "Dusselo has been too lazy to implement getPronun for fast search objects.");
  UsvNet net;
  const char *why = s.coded ? Usv_ReadCoded(s.coded, nullptr, &net) : Usv_ReadCCoded(s.ccoded, nullptr, &net);
  if (why) return nnpkg::Malformed(interp, "search object", why);
  const uint32_t S = net.S;
  // The successors of state i lie from succStart[i] up to, but not including, succStart[i + 1];
  // the labels use symStart in the same way.
  auto listsState = [&](uint32_t i, uint32_t t) {
    return std::find(net.succ.begin() + net.succStart[i], net.succ.begin() + net.succStart[i + 1], t) !=
           net.succ.begin() + net.succStart[i + 1];
  };
  auto listsLabel = [&](uint32_t i, uint32_t label) {
    return std::find(net.syms.begin() + net.symStart[i], net.syms.begin() + net.symStart[i + 1], label) !=
           net.syms.begin() + net.symStart[i + 1];
  };
  auto hasWord = [&](uint32_t i) {
    for (uint32_t k = net.symStart[i]; k < net.symStart[i + 1]; ++k)
      if (net.isWord[net.syms[k]]) return true;
    return false;
  };
  // If a state carries several phone labels the last one counts; an empty text means it has none.
  auto lastPhone = [&](uint32_t i) -> std::string {
    std::string p;
    for (uint32_t k = net.symStart[i]; k < net.symStart[i + 1]; ++k)
      if (!net.isWord[net.syms[k]]) p = net.names[net.syms[k]];
    return p;
  };
  std::vector<std::string> found;
  // Marks the states of the current route only; collect clears the mark on the way back, so other
  // routes may use the state again.
  std::vector<bool> onPath(S, false);
  // Targets are states (t < S) or the word's label (t = S + label).
  std::function<void(uint32_t, const std::string &)> collect = [&](uint32_t t, const std::string &suffix) {
    // The lookup goes by successor lists, so each step back scans all states for those that lead
    // to t.
    for (uint32_t i = 0; i < S; ++i) {
      if (onPath[i] || !(t < S ? listsState(i, t) : listsLabel(i, t - S))) continue;
      // A predecessor with a word label ends an earlier word, so the suffix is complete. The test
      // is left out for the first step, where t is the label itself and i is the word's own last
      // state.
      if (t < S && hasWord(i)) {
        if (!suffix.empty() && std::find(found.begin(), found.end(), suffix) == found.end()) found.push_back(suffix);
        continue;
      }
      const std::string p = lastPhone(i);
      onPath[i] = true;
      // Walking backwards puts each phone in front: t, then ae t, then k ae t.
      collect(i, p.empty() ? suffix : suffix.empty() ? p : p + " " + suffix);
      onPath[i] = false;
    }
  };
  // Labels with the same name are tried in turn until one yields a pronunciation.
  for (uint32_t l = 0; l < net.names.size() && found.empty(); ++l)
    if (net.isWord[l] && net.names[l] == word) collect(S + l, "");
  if (found.empty()) return nnpkg::Error(interp, std::string("Could not find \"") + word + "\"");
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  for (const std::string &p : found) Tcl_ListObjAppendElement(interp, out, Tcl_NewStringObj(p.c_str(), -1));
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

}  // namespace usearch
