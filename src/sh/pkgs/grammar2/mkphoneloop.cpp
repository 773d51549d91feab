// mkphoneloop [-crossmodel W] [-durmodel DUR.ob] NET.ob PHONOLOGY.ob OUT.ob: the phone-loop search of
// the aligner, field "search" of an object file, compiled by usearch create from the net file's
// descriptor and a phonology rule set, with the cross-model weight W (else the net file's) and the
// unit durations of a duration model (else the descriptor's).
// mkphoneloop --grammar NET.ob prints the grammar and the word list (two Tcl list elements) instead.
// The container definitions are found along the engine's search path (MARVISH_CONTAINER_PATH).
#include <stdio.h>
#include <stdlib.h>
#include <tcl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

#include "nn.h"
#include "nncmd.h"
#include "nnpkg.h"
#include "obj.h"
#include "rtcl.h"
#include "usearchpkg.h"

namespace {

int Fail(const std::string &msg, const char *out) {
  printf("\nError: %s\n", msg.c_str());
  if (out) unlink(out);
  return 1;
}

// One command from its words; its result, or false with the message in err.
bool Run(Tcl_Interp *interp, std::initializer_list<std::string> words, std::string *result, std::string *err) {
  Tcl_Obj *v[16] = {};
  int n = 0;
  for (const std::string &w : words) v[n++] = Tcl_NewStringObj(w.c_str(), static_cast<int>(w.size()));
  for (int k = 0; k < n; ++k) Tcl_IncrRefCount(v[k]);
  int rc = Tcl_EvalObjv(interp, n, v, TCL_EVAL_GLOBAL);
  for (int k = 0; k < n; ++k) Tcl_DecrRefCount(v[k]);
  (rc == TCL_OK ? *result : *err) = Tcl_GetStringResult(interp);
  return rc == TCL_OK;
}

// A field of an object file as a new object's name.
bool ReadField(Tcl_Interp *interp, const std::string &path, const std::string &field, std::string *name,
               std::string *err) {
  std::string h, ignored;
  if (!Run(interp, {"obfile", "open", path}, &h, err)) return false;
  bool ok = Run(interp, {"obfile", "read", h, field}, name, err);
  Run(interp, {"obfile", "close", h}, &ignored, &ignored);
  return ok;
}

bool RawText(Tcl_Interp *interp, const std::string &path, const std::string &field, std::string *text,
             std::string *err) {
  std::string raw, ignored;
  if (!ReadField(interp, path, field, &raw, err)) return false;
  bool ok = Run(interp, {"raw", "string", raw, "0"}, text, err);
  Run(interp, {"nuke", raw}, &ignored, &ignored);
  return ok;
}

// Characters with a meaning in the grammar where a word begins.
bool Syntax(char c) { return strchr("()[]<>{}|;%,*\\=", c) != nullptr; }

// One word per speech phone (every phone with units whose name does not begin with "."), its
// pronunciation the phone alone between boundaries; names that begin with grammar syntax get a
// leading backslash.
bool LoopGrammar(const NnDescript2 *d, std::string *grammar, std::string *words, std::string *err) {
  std::string alts;
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(list);
  for (uint16_t p = 0; p < d->nphones; ++p) {
    const NnPhone &ph = d->phones[p];
    const std::string name = d->phonePool + ph.name;
    if (name.empty() || name[0] == '.' || (ph.unit == NN_NO_UNIT && !ph.nleft && !ph.nright)) continue;
    for (size_t k = 1; k < name.size(); ++k)
      if (strchr("|;>)]} \t", name[k])) {
        Tcl_DecrRefCount(list);
        return *err = "phone name \"" + name + "\" cannot be a grammar word", false;
      }
    // The word is named as the grammar writes it.
    const std::string word = std::string(Syntax(name[0]) ? "\\" : "") + name, pron = ". " + name + " .";
    alts += (alts.empty() ? "" : "|") + word;
    Tcl_Obj *pair[2] = {Tcl_NewStringObj(word.c_str(), -1), Tcl_NewStringObj(pron.c_str(), -1)};
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
  }
  Tcl_Obj *sil[2] = {Tcl_NewStringObj("*sil", -1), Tcl_NewStringObj(". .pau .", -1)};
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, sil));
  *grammar = "loop=*sil%% <(" + alts + ") [*sil%%]> *sil%%;";
  *words = Tcl_GetString(list);
  Tcl_DecrRefCount(list);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const bool show = argc == 3 && strcmp(argv[1], "--grammar") == 0;
  std::string cross, dur;
  int a = 1;
  bool crossGiven = false;
  for (; !show && a + 1 < argc && argv[a][0] == '-'; a += 2) {
    if (strcmp(argv[a], "-crossmodel") == 0) {
      char *end = nullptr;
      const double w = strtod(argv[a + 1], &end);
      if (end == argv[a + 1] || *end || !std::isfinite(w)) return Fail("-crossmodel wants a number", nullptr);
      cross = argv[a + 1];
      crossGiven = true;
    } else if (strcmp(argv[a], "-durmodel") == 0) {
      dur = argv[a + 1];
    } else {
      break;
    }
  }
  if (!show && argc - a != 3) {
    printf("usage: mkphoneloop [-crossmodel W] [-durmodel DUR.ob] NET.ob PHONOLOGY.ob OUT.ob\n"
           "       mkphoneloop --grammar NET.ob\n");
    return 2;
  }
  const char *net = show ? argv[2] : argv[a], *out = show ? nullptr : argv[a + 2];
  Tcl_FindExecutable(argv[0]);
  std::string self = argv[0];
  setenv("MARVISH_EXEC_PREFIX", self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/')).c_str(), 0);
  Tcl_Interp *interp = Tcl_CreateInterp();
  if (Obj_Init(interp) != TCL_OK || Rtcl_Init(interp) != TCL_OK || Nn_Init(interp) != TCL_OK ||
      Usearch_Init(interp) != TCL_OK)
    return Fail(Tcl_GetStringResult(interp), nullptr);
  std::string names, err, grammar, words;
  if (!ReadField(interp, net, "__names__", &names, &err)) return Fail(err, nullptr);
  const NnDescript2 *d = nnpkg::GetNames(interp, names.c_str());
  if (!d) return Fail(Tcl_GetStringResult(interp), nullptr);
  if (!LoopGrammar(d, &grammar, &words, &err)) return Fail(err, nullptr);
  if (show) {
    Tcl_Obj *both = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, both, Tcl_NewStringObj(grammar.c_str(), -1));
    Tcl_ListObjAppendElement(nullptr, both, Tcl_NewStringObj(words.c_str(), -1));
    printf("%s\n", Tcl_GetString(both));
    return 0;
  }
  std::string framesize, phon, durobj, search, h, ignored;
  if (!RawText(interp, net, "__framesize__", &framesize, &err) ||
      (!crossGiven && !RawText(interp, net, "__crossmodel__", &cross, &err)) ||
      !ReadField(interp, argv[a + 1], "phonology", &phon, &err) ||
      (!dur.empty() && !ReadField(interp, dur, "durmodel", &durobj, &err)))
    return Fail(err, nullptr);
  Tcl_Obj *g = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(g);
  Tcl_ListObjAppendElement(nullptr, g, Tcl_NewStringObj(grammar.c_str(), -1));
  const std::string glist = Tcl_GetString(g);
  Tcl_DecrRefCount(g);
  bool made = durobj.empty() ? Run(interp, {"usearch", "create", glist, words, names, phon, framesize, "-crossmodel", cross,
                                            "-bestknownphonology", "-fastsearch"},
                                   &search, &err)
                             : Run(interp, {"usearch", "create", glist, words, names, phon, framesize, "-crossmodel", cross,
                                            "-bestknownphonology", "-fastsearch", "-durmodel", durobj},
                                   &search, &err);
  if (!made) return Fail(err, nullptr);
  // A fresh file each time: the archive's bytes depend only on the inputs.
  unlink(out);
  if (!Run(interp, {"obfile", "open", out, "w"}, &h, &err) || !Run(interp, {"obfile", "write", h, "search", search}, &ignored, &err) ||
      !Run(interp, {"obfile", "close", h}, &ignored, &err))
    return Fail(err, out);
  return 0;
}
