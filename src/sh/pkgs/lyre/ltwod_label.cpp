// ltwod's "label" sub-commands: editing labels of peak ranges, their classes'
// words, activation, and label files.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ltwod.h"
#include "zfile.h"

namespace {

// The command name the script called, used to open messages so that they name the widget
// concerned.
std::string Path(Tcl_Obj *const objv[]) { return Tcl_GetString(objv[0]); }

// Sets the message and returns TCL_ERROR, so a caller can fail in a single return statement.
int Error(Tcl_Interp *interp, const std::string &m) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(m.c_str(), -1));
  return TCL_ERROR;
}

int Usage(LyreFrame *f, Tcl_Obj *const objv[], const char *text) {
  return Error(f->interp, "usage: " + Path(objv) + text);
}

// Reads n words from objv[from] on and stops at the first bad one, leaving earlier entries of out
// already written. It does no bounds check, so callers test objc first in the same || chain.
int Ints(Tcl_Interp *interp, Tcl_Obj *const objv[], int from, int n, int *out) {
  for (int k = 0; k < n; ++k)
    if (Lyre_Column(interp, objv[from + k], &out[k]) != TCL_OK) return TCL_ERROR;
  return TCL_OK;
}

// Leaves the report on the label set as the command's result. The grid is fetched anew, so call
// this after the edit it should describe.
void Report(LTwod *t) {
  lyre::LabelGrid g = Twod_Grid(t);
  Tcl_SetObjResult(t->f.interp, Tcl_NewStringObj(lyre::LabelReport(t->s->labels, g).c_str(), -1));
}

int NoCurrent(LTwod *t, Tcl_Obj *const objv[], const char *word) {
  return Error(t->f.interp, Path(objv) + " label " + word + " - No current label");
}

// The words of a list split at blanks and commas.
std::vector<std::string> ListWords(const char *s) {
  std::vector<std::string> out;
  std::string w;
  for (const char *p = s;; ++p) {
    // The closing NUL counts as a separator too, so the last word is stored before the loop ends.
    // Runs of separators add no empty words: "3, 5" gives "3" and "5".
    if (*p == 0 || *p == ' ' || *p == ',' || *p == '\t' || *p == '\n') {
      if (!w.empty()) out.push_back(w);
      w.clear();
      if (*p == 0) break;
    } else {
      w += *p;
    }
  }
  return out;
}

// Serves both "new" and "edit", which differ only in the usage text; newflag must be 0, 1 or 2.
int NewCmd(LTwod *t, int objc, Tcl_Obj *const objv[], const char *word) {
  LyreFrame *f = &t->f;
  int v[3];
  if (objc != 6 || Ints(f->interp, objv, 3, 3, v) != TCL_OK || v[2] < 0 || v[2] > 2) {
    // Drops any message left by the number conversion, so that the usage text alone is reported.
    Tcl_ResetResult(f->interp);
    return Usage(f, objv, std::strcmp(word, "new") == 0 ? " label new column row newflag"
                                                         : " label edit column row newflag");
  }
  std::string err;
  lyre::LabelGrid g = Twod_Grid(t);
  if (!lyre::LabelNew(&t->s->labels, g, t->labelType, v[0], v[1], v[2], &err)) return Error(f->interp, err);
  Report(t);
  return TCL_OK;
}

int SaveCmd(LTwod *t, int objc, Tcl_Obj *const objv[]) {
  LyreFrame *f = &t->f;
  int flag;
  if (objc != 5 || Tcl_GetIntFromObj(f->interp, objv[3], &flag) != TCL_OK) {
    Tcl_ResetResult(f->interp);
    return Usage(f, objv, " label save labelflag classname");
  }
  TwodState *s = t->s;
  if (!s->labels.hasCurrent) return NoCurrent(t, objv, "save");
  std::string name = Tcl_GetString(objv[4]);
  int cls = -1;
  // Only these flags look up a class. Flag 2 and negative flags pass cls as -1 and never load the
  // class list.
  if (flag == 0 || flag == 1 || flag >= 3) {
    if (Twod_LoadClasses(t) != TCL_OK) {
      // When the classes can't be loaded the label being edited is given up, so a later "save"
      // answers that there is no current label.
      s->labels.hasCurrent = false;
      return TCL_ERROR;
    }
    cls = lyre::FindClass(s->classes, name);
  }
  std::string err;
  lyre::LabelGrid g = Twod_Grid(t);
  bool ok = lyre::LabelSave(&s->labels, g, t->labelType, flag, cls, &err);
  // Redraws before looking at ok, so a refused save refreshes the view as well.
  Lyre_RedrawAll(f);
  // A failure that brings no text of its own is reported as an unknown class name.
  if (!ok) return Error(f->interp, err.empty() ? name + " - Invalid labelclass name" : err);
  Report(t);
  return TCL_OK;
}

// Switches saved labels on or off, by number or by class name. Without words, the by-number form
// changes every saved label and the by-class form changes none; both still redraw.
int ActivateCmd(LTwod *t, int objc, Tcl_Obj *const objv[], bool on, bool byClass) {
  TwodState *s = t->s;
  if (objc < 4) {
    if (!byClass)
      for (lyre::Label &l : s->labels.saved) l.active = on;
  } else {
    std::vector<std::string> words;
    for (int k = 3; k < objc; ++k)
      for (std::string &w : ListWords(Tcl_GetString(objv[k]))) words.push_back(w);
    for (const std::string &w : words) {
      for (lyre::Label &l : s->labels.saved) {
        if (byClass) {
          // The range test keeps a label with no valid class from indexing past the list. The
          // conditional yields a temporary string, which the reference keeps alive for this pass.
          const std::string &name = l.cls >= 0 && l.cls < static_cast<int>(s->classes.size()) ? s->classes[l.cls].name : "";
          // A word matches anywhere in the class name, case included: "ba" selects a class named
          // "abate".
          if (name.find(w) != std::string::npos) l.active = on;
        } else {
          char *end;
          long n = std::strtol(w.c_str(), &end, 10);
          // The whole word must be a positive number: "7" selects label 7, while "7x" stops at the
          // x and selects nothing.
          if (*end == 0 && n > 0 && n == l.number) l.active = on;
        }
      }
    }
  }
  Lyre_RedrawAll(&t->f);
  Tcl_ResetResult(t->f.interp);
  return TCL_OK;
}

// Writes bytes beside path and renames them into place: no half file is left under the name.
bool WriteBeside(const std::string &path, const std::string &bytes) {
  // The process id keeps two processes writing the same label file off each other's partial file.
  // Staying in the target's directory lets rename work within one file system.
  std::string partial = path + ".partial" + std::to_string(getpid());
  Z_File *z = Z_fopen(partial.c_str(), "wb");
  if (!z) return false;
  bool ok = Z_fwrite(bytes.data(), 1, bytes.size(), z) == bytes.size();
  // The close comes first in the && so that it runs even after a short write; a failed close also
  // counts as a failed write.
  ok = Z_fclose(z) == 0 && ok;
  if (ok && std::rename(partial.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) std::remove(partial.c_str());
  return ok;
}

int FileCmd(LTwod *t, int objc, Tcl_Obj *const objv[], bool write) {
  LyreFrame *f = &t->f;
  TwodState *s = t->s;
  if (objc != 5)
    return Usage(f, objv, write ? " label write labelfilename wavefilename" : " label read labelfilename wavefilename");
  std::string name = Tcl_GetString(objv[3]), wave = Tcl_GetString(objv[4]);
  // A restricted Tcl interpreter gets the same message as a failed open, before any class or label
  // file is touched.
  if (Tcl_IsSafe(f->interp))
    return Error(f->interp, "Unable to open label file " + name + (write ? " for write" : " for read"));
  if (Twod_LoadClasses(t) != TCL_OK) return TCL_ERROR;
  if (write) {
    std::string text = lyre::WriteLabelFile(s->labels, s->classes, t->labelType, wave, t->colPerSecond);
    if (!WriteBeside(name, text)) return Error(f->interp, "Unable to open label file " + name + " for write");
    Tcl_ResetResult(f->interp);
    return TCL_OK;
  }
  // The old labels go before the file is opened, so a failed read does not bring them back.
  s->labels.Free();
  Lyre_RedrawAll(f);
  std::string bytes;
  if (!Twod_ReadFile(name.c_str(), &bytes, kMaxLabelFile, true)) return Error(f->interp, "Unable to open label file " + name + " for read");
  std::vector<lyre::Label> got;
  int type = t->labelType;
  std::string err;
  // Hands the reader the row peaks on demand. Twod_Grid builds them only when row labels are in
  // use, so the row bit is set for that one call and then put back.
  auto rows = [t]() -> const lyre::PeakTable * {
    int saved = t->labelType;
    t->labelType |= lyre::kRowLabels;
    lyre::LabelGrid g = Twod_Grid(t);
    t->labelType = saved;
    return g.rowPeaks;
  };
  if (!lyre::ReadLabelFile(bytes, wave, t->colPerSecond, s->classes, s->columns, s->rows, s->colPeaks, rows, &got,
                           &type, &err))
    return Error(f->interp, err);
  // Labels and label type are taken over together, only once the whole file has parsed; until then
  // they sit in got and type.
  s->labels.saved = std::move(got);
  t->labelType = type;
  Tcl_ResetResult(f->interp);
  return TCL_OK;
}

}  // namespace

// Picks the sub-command by exact name. "point", "column", the four edge steps and "save" work on
// the current label, so a "new" or "edit" has to come before them.
int Twod_LabelCmd(LyreFrame *f, int objc, Tcl_Obj *const objv[]) {
  LTwod *t = Tw(f);
  TwodState *s = t->s;
  Tcl_Interp *interp = f->interp;
  if (objc < 3) return Error(interp, "wrong # args: should be \"" + Path(objv) + " label option ?arg ...?\"");
  const char *w = Tcl_GetString(objv[2]);
  auto is = [w](const char *n) { return std::strcmp(w, n) == 0; };
  lyre::LabelSet &ls = s->labels;
  if (is("new") || is("edit")) return NewCmd(t, objc, objv, w);
  if (is("point")) {
    int v[2];
    if (objc != 5 || Ints(interp, objv, 3, 2, v) != TCL_OK) {
      Tcl_ResetResult(interp);
      return Usage(f, objv, " label point x y");
    }
    if (!ls.hasCurrent) return NoCurrent(t, objv, "point");
    // Only collects the point: nothing is redrawn and the result stays empty.
    ls.current.outline.push_back({v[0], v[1]});
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (is("column")) {
    int n;
    if (objc != 4 || Ints(interp, objv, 3, 1, &n) != TCL_OK) {
      Tcl_ResetResult(interp);
      return Usage(f, objv, " label column columnnumber");
    }
    if (!ls.hasCurrent) return NoCurrent(t, objv, "column");
    lyre::LabelColumn(&ls, Twod_Grid(t), n);
    Report(t);
    return TCL_OK;
  }
  // The four edge moves share one signature, so a table replaces four equal branches.
  static const struct {
    const char *name;
    void (*step)(lyre::LabelSet *, const lyre::LabelGrid &);
  } kSteps[] = {{"topplus", lyre::LabelTopPlus},
                {"topminus", lyre::LabelTopMinus},
                {"bottomplus", lyre::LabelBottomPlus},
                {"bottomminus", lyre::LabelBottomMinus}};
  for (const auto &st : kSteps)
    if (is(st.name)) {
      if (!ls.hasCurrent) return NoCurrent(t, objv, st.name);
      st.step(&ls, Twod_Grid(t));
      Report(t);
      return TCL_OK;
    }
  if (is("save")) return SaveCmd(t, objc, objv);
  if (is("delete") || is("free")) {
    // "free" empties the label set, while "delete" only abandons the current label and leaves the
    // saved ones.
    if (is("free"))
      ls.Free();
    else
      ls.hasCurrent = false;
    Lyre_RedrawAll(f);
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (is("verify")) {
    if (objc != 4) return Usage(f, objv, " label verify labelclass");
    // A class list that fails to load is an error, not the answer "0".
    if (Twod_LoadClasses(t) != TCL_OK) return TCL_ERROR;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(lyre::FindClass(s->classes, Tcl_GetString(objv[3])) >= 0 ? "1" : "0", -1));
    return TCL_OK;
  }
  if (is("value")) {
    int v[2], c, e;
    if (objc != 5 || Ints(interp, objv, 3, 2, v) != TCL_OK) {
      Tcl_ResetResult(interp);
      return Usage(f, objv, " label value <x> <y>");
    }
    Tcl_ResetResult(interp);
    // A point outside the data is no error: the script gets an empty result, as it does where no
    // label with a valid class lies.
    if (!Twod_ElementAt(t, v[0], v[1], &c, &e)) return TCL_OK;
    // When both kinds are switched on, column labels win; row labels are searched only if the
    // column bit is clear.
    int type = t->labelType & lyre::kColumnLabels ? lyre::kColumnLabels : t->labelType & lyre::kRowLabels;
    const lyre::Label *l = lyre::LabelAt(ls, Twod_Grid(t), type, c, e);
    if (!l || l->cls < 0 || l->cls >= static_cast<int>(s->classes.size())) return TCL_OK;
    std::string r = "Label " + std::to_string(l->number) + ": " + lyre::ClassDescription(s->classes[l->cls].name);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(r.c_str(), -1));
    return TCL_OK;
  }
  if (is("columnpeaknumber") || is("labelnumber")) {
    int v[2];
    // Both options take an array column and row, unlike "value", which takes window coordinates.
    bool peak = is("columnpeaknumber");
    if (objc != 5 || Ints(interp, objv, 3, 2, v) != TCL_OK) {
      Tcl_ResetResult(interp);
      return Usage(f, objv, peak ? " label columnpeaknumber column row" : " label labelnumber column row");
    }
    lyre::LabelGrid g = Twod_Grid(t);
    int n;
    if (peak) {
      n = g.ColumnPeak(v[0], v[1]);
    } else {
      const lyre::Label *l = lyre::LabelAt(ls, g, t->labelType, v[0], v[1]);
      // 0 stands for no label here, which fits "activate" accepting only numbers above 0.
      n = l ? l->number : 0;
    }
    Lyre_SetInt(interp, n);
    return TCL_OK;
  }
  // The two flags are the new state and whether the words are class names instead of label
  // numbers.
  if (is("activate")) return ActivateCmd(t, objc, objv, true, false);
  if (is("deactivate")) return ActivateCmd(t, objc, objv, false, false);
  if (is("activateclass")) return ActivateCmd(t, objc, objv, true, true);
  if (is("deactivateclass")) return ActivateCmd(t, objc, objv, false, true);
  if (is("read")) return FileCmd(t, objc, objv, false);
  if (is("write")) return FileCmd(t, objc, objv, true);
  return Error(interp, Path(objv) + " Invalid label option " + w);
}
