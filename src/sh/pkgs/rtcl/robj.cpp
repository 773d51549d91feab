// The commands nuke, object and obfile, and the Rtcl package init.
#include <tcl.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmds.h"
#include "obfile.h"
#include "obj.h"
#include "raw.h"
#include "rawcmd.h"
#include "rtcl.h"
#include "rtclnet.h"
#include "subprocl.h"
#include "xmalloc.h"

// Makes packed and live container objects reachable from Tcl: scripts can delete, copy, inspect,
// pack and store them in object files, and can hang a cleanup command on each one. Commands parse
// their words with Cmds_ParseArgs, find an entry or file handle by name, call the Cntr, Obj or
// ObFile layer, and turn its GS_Result text into the interpreter's result. A cleanup command lives
// in the entry's user word with RunCleanup as destructor, so those two fields have to change
// together. Init sets up the object layer and the types first, then the commands, leaving some out
// for safe interpreters.
extern "C" const Cntr_Decl kObjfileDecl;

namespace {

/// A cleanup command: the user word of an entry whose destructor is RunCleanup.
struct Cleanup {
  // The interpreter in which the cleanup was set, and where it will run.
  Tcl_Interp *interp;
  // Goes to the script as its last word, so a copy of the object needs its own.
  std::string name;
  // The command words, already quoted into one string by Tcl_Merge.
  std::string text;
};

// Runs the stored command with the object's name added: text "puts bye" on object raw0 evaluates
// "puts bye raw0". The Cleanup is freed even when the script is not run.
void RunCleanup(ObjEntry *e) {
  Cleanup *c = static_cast<Cleanup *>(e->user);
  // Taken out of the entry before the script runs, so a second call during the script finds null
  // and returns, and the Cleanup is deleted once.
  e->user = nullptr;
  if (!c) return;
  // Never from the exit handler, never in an interpreter on its way out.
  if (!Obj_InExit() && !Tcl_InterpDeleted(c->interp)) {
    Tcl_Interp *interp = c->interp;
    // The script may delete its own interpreter; this keeps the structure allocated until
    // Tcl_Release.
    Tcl_Preserve(interp);
    // Deletion can happen in the middle of another command, whose result and error state must
    // survive whatever the script leaves behind.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    std::string script = c->text + " " + c->name;
    // A failing script does not stop the deletion. The error is handed on before the state is
    // restored, because the restore overwrites the message and the error information.
    if (Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK) Tcl_BackgroundError(interp);
    Tcl_RestoreInterpState(interp, state);
    Tcl_Release(interp);
  }
  delete c;
}

// Used for an entry copied along with its cleanup: same interpreter and text, but the new object's
// name, so the copy's script does not act on the original. The user word must not be null here.
void *CopyCleanup(void *user, const char *newName) {
  const Cleanup *c = static_cast<const Cleanup *>(user);
  return new Cleanup{c->interp, newName, c->text};
}

// Destructor of "objfile" entries, and so the way a handle's file gets closed. Clearing data first
// makes a second call harmless; a message from the close is dropped with the temporary result.
void CloseObjfile(ObjEntry *e) {
  ObFile *f = static_cast<ObFile *>(e->data);
  e->data = nullptr;
  if (!f) return;
  GS_Result *r = GS_NewResult();
  ObFile_Close(r, f);
  GS_FreeResult(r);
}

// Returns TCL_ERROR so that callers can set the message and leave in one statement.
int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  return TCL_ERROR;
}

// Copies the collector's message into the interpreter, where Tcl callers look for it.
int CollectorError(Tcl_Interp *interp, GS_Result *r) { return Error(interp, GS_GetResult(r)); }

/* ---- nuke ---- */

int NukeWord(Tcl_Interp *interp, Tcl_Obj *word) {
  // The whole word is tried as a name before it is read as a list, so an object whose name
  // contains blanks can still be deleted.
  const char *name = Tcl_GetString(word);
  Tcl_ResetResult(interp);
  if (Obj_Find(interp, name)) return Obj_Delete(interp, name) == TCL_OK ? TCL_OK : TCL_ERROR;
  Tcl_ResetResult(interp);
  int n = 0;
  Tcl_Obj **elems = nullptr;
  if (Tcl_ListObjGetElements(interp, word, &n, &elems) != TCL_OK) return TCL_ERROR;
  // A single unknown name ends here and is ignored. This also ends the recursion: "{a b} c" splits
  // into "a b" and "c", then "a b" into a and b, and none of those splits further.
  if (n <= 1) return TCL_OK;
  // The elements stay alive while the list is used: hold it.
  Tcl_IncrRefCount(word);
  // elems points into the list's internal form, which goes away if the word is converted to
  // another type, and deleting an object can run arbitrary cleanup scripts. Hence the separate
  // array with its own references.
  std::vector<Tcl_Obj *> items(elems, elems + n);
  for (Tcl_Obj *o : items) Tcl_IncrRefCount(o);
  int rc = TCL_OK;
  // After the first failure the remaining elements are left alone, but control still reaches the
  // releases below.
  for (Tcl_Obj *o : items)
    if (rc == TCL_OK) rc = NukeWord(interp, o);
  for (Tcl_Obj *o : items) Tcl_DecrRefCount(o);
  Tcl_DecrRefCount(word);
  return rc;
}

/*
 * nuke object... --
 *	Results: empty. Side effects: deletes the named objects; words that are
 *	lists of names are taken apart; unknown names are ignored.
 */
int NukeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int n = 0;
  Tcl_Obj *const *words = nullptr;
  if (Cmds_ParseArgs(interp, 1, objc, objv, "object... %l", &n, &words) != TCL_OK) return TCL_ERROR;
  // Not all or nothing: objects deleted before a failing word stay deleted.
  for (int i = 0; i < n; ++i)
    if (NukeWord(interp, words[i]) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/* ---- object ---- */

int CloneCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "object %s", &name) != TCL_OK) return TCL_ERROR;
  return Obj_Clone(interp, name);
}

// Both interpreters are looked up from the calling one, so source and target are paths relative to
// it, and neither has to be the caller.
int TransferCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *source = nullptr, *name = nullptr, *target = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "source %s object %s target %s", &source, &name, &target) != TCL_OK)
    return TCL_ERROR;
  Tcl_Interp *from = Tcl_GetSlave(interp, source);
  if (!from) return Error(interp, std::string("interpreter \"") + source + "\" not found");
  Tcl_Interp *to = Tcl_GetSlave(interp, target);
  if (!to) return Error(interp, std::string("interpreter \"") + target + "\" not found");
  Tcl_ResetResult(interp);
  return Obj_Transfer(interp, from, name, to);
}

int ListCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (Cmds_ParseArgs(interp, 2, objc, objv, "") != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  return Obj_List(interp);
}

int ContainerCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "object %s", &name) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  ObjEntry *e = Obj_Find(interp, name);
  if (!e) return TCL_ERROR;
  Tcl_SetObjResult(interp, Tcl_NewStringObj(e->type->name, -1));
  return TCL_OK;
}

// The cleanup as scripts see it: the command text for a script cleanup, a fixed phrase for a
// destructor in C, otherwise nothing. The user word is a Cleanup only when the destructor is
// RunCleanup, so that test has to come before the cast.
std::string CleanupText(const ObjEntry *e) {
  if (e->destructor == RunCleanup) return e->user ? static_cast<Cleanup *>(e->user)->text : "";
  return e->destructor ? "internal C function" : "";
}

// Gives a flat list of keys and values: container, length, nuke. The length is the size of the
// serial form, not the memory the object takes.
int InfoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "object %s", &name) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  ObjEntry *e = Obj_Find(interp, name);
  if (!e) return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  uint64_t size = 0;
  if (Cntr_SerialSize(r, e, &size)) return CollectorError(interp, r);
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("container", -1));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(e->type->name, -1));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("length", -1));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(size)));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("nuke", -1));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(CleanupText(e).c_str(), -1));
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

int ReadCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "channel %s", &name) != TCL_OK) return TCL_ERROR;
  Tcl_Channel chan = Raw_Channel(interp, name, TCL_READABLE);
  if (!chan) return TCL_ERROR;
  return Obj_Read(interp, chan);
}

// Objects go out one at a time, so when a later name is unknown the earlier ones have already been
// written to the channel.
int WriteCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name = nullptr;
  int n = 0;
  Tcl_Obj *const *words = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "channel %s object... %l", &name, &n, &words) != TCL_OK)
    return TCL_ERROR;
  Tcl_Channel chan = Raw_Channel(interp, name, TCL_WRITABLE);
  if (!chan) return TCL_ERROR;
  for (int i = 0; i < n; ++i) {
    Tcl_ResetResult(interp);
    ObjEntry *e = Obj_Find(interp, Tcl_GetString(words[i]));
    if (!e || Obj_Write(interp, chan, e) != TCL_OK) return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// Works in two passes: the first checks and measures every object, the second writes them into one
// buffer of exactly that total. Nothing is allocated until all names and types have passed. An
// object named twice is packed twice.
int PackCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int n = 0;
  Tcl_Obj *const *words = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "object... %l", &n, &words) != TCL_OK) return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  std::vector<ObjEntry *> entries;
  uint64_t total = 0;
  Tcl_ResetResult(interp);
  for (int i = 0; i < n; ++i) {
    ObjEntry *e = Obj_Find(interp, Tcl_GetString(words[i]));
    if (!e) return TCL_ERROR;
    uint64_t size = 0;
    if (Cntr_SerialSize(r, e, &size)) return CollectorError(interp, r);
    if (!Cntr_Serialisable(e->type)) {
      GS_SpfResult(r, "objects of container \"%s\" hold native handles and cannot be copied or serialised",
                   e->type->name);
      return CollectorError(interp, r);
    }
    total += size;
    entries.push_back(e);
  }
  // Raw keeps its length in an int32_t, so 2147483647 is the largest total that fits.
  if (total > 0x7FFFFFFF) return Error(interp, "packed objects exceed 2 GB");
  Raw *raw = static_cast<Raw *>(XMALLOC(sizeof(Raw)));
  raw->length = static_cast<int32_t>(total);
  // One byte more than the length, for a NUL that is not counted: sizes 24 and 40 give length 64,
  // 65 bytes allocated and the NUL at index 64.
  raw->data = static_cast<char *>(XMALLOC(total + 1));
  raw->data[total] = '\0';
  size_t pos = 0;
  for (ObjEntry *e : entries) {
    // Each call writes at pos and moves it on, which places the objects back to back in argument
    // order.
    if (Cntr_Serialize(r, e, reinterpret_cast<unsigned char *>(raw->data), &pos)) {
      XFREE(raw->data);
      XFREE(raw);
      return CollectorError(interp, r);
    }
  }
  return Obj_Create(interp, "raw", raw);
}

// Rebuilds all objects before registering the first, so bad data in the middle leaves no new names
// in the interpreter.
int UnpackCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "raw %s", &name) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  Raw *raw = static_cast<Raw *>(Obj_GetData(interp, "raw", name));
  if (!raw) return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  std::vector<ObjEntry *> made;
  size_t pos = 0, end = raw->length > 0 ? static_cast<size_t>(raw->length) : 0;
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(raw->data);
  // A rest of four bytes or fewer ends the loop without an error. The subtraction is unsigned and
  // relies on pos never passing end.
  while (end - pos > 4) {
    ObjEntry *e = Cntr_Deserialize(r, nullptr, bytes, &pos, end);
    if (!e) {
      // Freeing reports into a separate result, so the deserialiser's message in r is still there
      // for CollectorError.
      GS_Result *scratch = GS_NewResult();
      for (ObjEntry *m : made) Cntr_FreeObject(scratch, m);
      GS_FreeResult(scratch);
      return CollectorError(interp, r);
    }
    made.push_back(e);
  }
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(list);
  for (ObjEntry *e : made) {
    // Registering leaves the new name as the interpreter's result; it has to be collected before
    // the next registration replaces it.
    Obj_CreateEntry(interp, e);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_GetObjResult(interp));
  }
  Tcl_SetObjResult(interp, list);
  Tcl_DecrRefCount(list);
  return TCL_OK;
}

// The path string belongs to the caller and is freed with XFREE once copied. Entries are separated
// by ";" inside and by blanks for Tcl: "/a;/b" becomes "/a /b".
std::string PathAsWords() {
  char *p = Cntr_GetPath();
  std::string s = p;
  XFREE(p);
  for (char &c : s)
    if (c == ';') c = ' ';
  return s;
}

// Takes a Tcl list and stores it joined with ";", so "/a /b" is set as "/a;/b". The result is read
// back from the container layer, with or without a new value.
int PathCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *value = nullptr;
  int given = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "path !s", &value, &given) != TCL_OK) return TCL_ERROR;
  if (given) {
    int n = 0;
    const char **elems = nullptr;
    if (Tcl_SplitList(interp, value, &n, &elems) != TCL_OK) return TCL_ERROR;
    std::string joined;
    for (int i = 0; i < n; ++i) {
      if (i) joined += ';';
      joined += elems[i];
    }
    // Tcl_SplitList puts the array and its strings in one block, so this one call frees both, and
    // only after the strings have been joined.
    Tcl_Free(reinterpret_cast<char *>(elems));
    Cntr_SetPath(joined.c_str(), 0);
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(PathAsWords().c_str(), -1));
  return TCL_OK;
}

// Without proc words it reports the cleanup, with them it replaces it, and one empty word removes
// it. A destructor in C can be neither replaced nor removed from here.
int ObjectNukeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name = nullptr;
  int n = 0;
  Tcl_Obj *const *words = nullptr;
  // "object nuke raw0" is three words: a query, which leaves n at 0.
  if (objc <= 3) {
    if (Cmds_ParseArgs(interp, 2, objc, objv, "object %s", &name) != TCL_OK) return TCL_ERROR;
  } else if (Cmds_ParseArgs(interp, 2, objc, objv, "object %s proc... %l", &name, &n, &words) != TCL_OK) {
    return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  ObjEntry *e = Obj_Find(interp, name);
  if (!e) return TCL_ERROR;
  if (n == 0) {
    std::string text = CleanupText(e);
    if (e->destructor && e->destructor != RunCleanup) text = "nuke procedure is an internal C function";
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
    return TCL_OK;
  }
  if (e->destructor && e->destructor != RunCleanup) return Error(interp, "nuke procedure is an internal C function");
  // The check above leaves only RunCleanup or no destructor, so a user word here is taken as a
  // Cleanup. Both fields are cleared together, which is already the finished state when the
  // cleanup is being removed.
  delete static_cast<Cleanup *>(e->user);
  e->user = nullptr;
  e->destructor = nullptr;
  if (n == 1 && Tcl_GetCharLength(words[0]) == 0) return TCL_OK;
  std::vector<const char *> argv;
  for (int i = 0; i < n; ++i) argv.push_back(Tcl_GetString(words[i]));
  // Quotes each word so that evaluation sees the same words again: puts and "a b" become "puts {a
  // b}", and RunCleanup later adds the object's name.
  char *merged = Tcl_Merge(n, argv.data());
  e->user = new Cleanup{interp, name, merged};
  Tcl_Free(merged);
  e->destructor = RunCleanup;
  return TCL_OK;
}

const Subproc_TableEntry kObjectTable[] = {
    {"clone", CloneCmd},     {"transfer", TransferCmd}, {"list", ListCmd}, {"container", ContainerCmd},
    {"info", InfoCmd},       {"read", ReadCmd},         {"write", WriteCmd}, {"pack", PackCmd},
    {"unpack", UnpackCmd},   {"path", PathCmd},         {"nuke", ObjectNukeCmd}, {nullptr, nullptr}};

// Lacks path, so a safe interpreter cannot see or change the container path through this ensemble.
const Subproc_TableEntry kSafeObjectTable[] = {
    {"clone", CloneCmd},   {"transfer", TransferCmd}, {"list", ListCmd},     {"container", ContainerCmd},
    {"info", InfoCmd},     {"read", ReadCmd},         {"write", WriteCmd},   {"pack", PackCmd},
    {"unpack", UnpackCmd}, {"nuke", ObjectNukeCmd},   {nullptr, nullptr}};

/* ---- obfile ---- */

ObFile *Handle(Tcl_Interp *interp, const char *name) {
  Tcl_ResetResult(interp);
  return static_cast<ObFile *>(Obj_GetData(interp, "objfile", name));
}

int OpenCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *file = nullptr, *mode = "r";
  int given = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "filename %s mode !s", &file, &mode, &given) != TCL_OK) return TCL_ERROR;
  int m = 0;
  // Only the first letter counts: "w" and "write" both open for writing, anything starting with
  // "r" for reading.
  if (mode[0] == 'w') {
    m = 1;
  } else if (mode[0] != 'r') {
    return Error(interp, std::string("unknown file mode \"") + mode + "\"");
  }
  Tcl_DString ds;
  const char *path = Tcl_TranslateFileName(interp, file, &ds);
  if (!path) return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  ObFile *f = ObFile_Open(r, path, m);
  // path may point into ds, so the string is released only after the open has used it.
  Tcl_DStringFree(&ds);
  if (!f) return CollectorError(interp, r);
  if (Obj_Create(interp, "objfile", f) != TCL_OK) {
    // Without an entry no destructor will ever close the file, so it is closed here.
    ObFile_Close(r, f);
    return TCL_ERROR;
  }
  return TCL_OK;
}

int CloseCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *h = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "filehandle %s", &h) != TCL_OK) return TCL_ERROR;
  // Checks the type first; otherwise this command would delete an object of any container. The
  // file itself is closed by CloseObjfile when the entry is deleted.
  if (!Handle(interp, h)) return TCL_ERROR;
  if (Obj_Delete(interp, h) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int FileWriteCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *h = nullptr, *field = nullptr, *name = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "filehandle %s field %s object %s", &h, &field, &name) != TCL_OK)
    return TCL_ERROR;
  ObFile *f = Handle(interp, h);
  if (!f) return TCL_ERROR;
  ObjEntry *e = Obj_Find(interp, name);
  if (!e) return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  if (ObFile_Write(r, f, field, e)) return CollectorError(interp, r);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// The object read from the file becomes a new entry of this interpreter, separate from the stored
// field.
int FileReadCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *h = nullptr, *field = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "filehandle %s field %s", &h, &field) != TCL_OK) return TCL_ERROR;
  ObFile *f = Handle(interp, h);
  if (!f) return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  ObjEntry *e = ObFile_Read(r, f, field);
  if (!e) return CollectorError(interp, r);
  return Obj_CreateEntry(interp, e);
}

int FieldsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *h = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "filehandle %s", &h) != TCL_OK) return TCL_ERROR;
  ObFile *f = Handle(interp, h);
  if (!f) return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  ObFile_Fields(r, f);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(GS_GetResult(r), -1));
  return TCL_OK;
}

int FileInfoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *h = nullptr, *field = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "filehandle %s field %s", &h, &field) != TCL_OK) return TCL_ERROR;
  ObFile *f = Handle(interp, h);
  if (!f) return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  int rc = ObFile_Info(r, f, field);
  // Copied before rc is looked at, because r holds either the information or the error message,
  // and both belong in the result.
  Tcl_SetObjResult(interp, Tcl_NewStringObj(GS_GetResult(r), -1));
  return rc ? TCL_ERROR : TCL_OK;
}

int StatCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *h = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "filehandle %s", &h) != TCL_OK) return TCL_ERROR;
  ObFile *f = Handle(interp, h);
  if (!f) return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  int rc = ObFile_Stat(r, f);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(GS_GetResult(r), -1));
  return rc ? TCL_ERROR : TCL_OK;
}

// Removes a field from the file; objects already read from it stay in the interpreter.
int FileNukeCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *h = nullptr, *field = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "filehandle %s field %s", &h, &field) != TCL_OK) return TCL_ERROR;
  ObFile *f = Handle(interp, h);
  if (!f) return TCL_ERROR;
  GS_Result *r = Obj_Result(interp);
  if (ObFile_DeleteMerge(r, f, field)) return CollectorError(interp, r);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

const Subproc_TableEntry kObfileTable[] = {
    {"open", OpenCmd},     {"close", CloseCmd}, {"write", FileWriteCmd}, {"read", FileReadCmd},
    {"fields", FieldsCmd}, {"info", FileInfoCmd}, {"stat", StatCmd},     {"nuke", FileNukeCmd},
    {nullptr, nullptr}};

// The types this package owns, checked against their structs.
int FindTypes(Tcl_Interp *interp) {
  GS_Result *r = Obj_Result(interp);
  Cntr *raw = nullptr, *objfile = nullptr;
  // A nonzero return is a failure. The raw type is only looked up for the check, while objfile is
  // needed below.
  if (Cntr_FindDecl(r, &kRawDecl, &raw) || Cntr_FindDecl(r, &kObjfileDecl, &objfile))
    return CollectorError(interp, r);
  Cntr_SetDestructor(r, objfile, CloseObjfile);
  Obj_AttachDestructor(interp, objfile, CloseObjfile);
  // Pairs the copier with the destructor: an entry copied with a script cleanup gets its own
  // Cleanup, which its own RunCleanup then deletes.
  Obj_SetUserCopier(RunCleanup, CopyCleanup);
  return TCL_OK;
}

// Each ensemble must exist before its table is added. A failure returns at once and leaves the
// commands made so far in place.
int Init(Tcl_Interp *interp, bool safe) {
  if (Tcl_PkgProvide(interp, "Rtcl", "1.0") != TCL_OK) return TCL_ERROR;
  if (Obj_Init(interp) != TCL_OK) return TCL_ERROR;
  if (FindTypes(interp) != TCL_OK) return TCL_ERROR;
  Tcl_CreateObjCommand(interp, "nuke", NukeCmd, nullptr, nullptr);
  if (Raw_Init(interp, safe) != TCL_OK) return TCL_ERROR;
  if (!Subproc_Create(interp, "object", nullptr, nullptr)) return TCL_ERROR;
  if (Subproc_AddTable(interp, "object", safe ? kSafeObjectTable : kObjectTable) != TCL_OK) return TCL_ERROR;
  // File access by path and sockets are kept from safe interpreters by not creating the commands
  // at all.
  if (!safe) {
    if (!Subproc_Create(interp, "obfile", nullptr, nullptr)) return TCL_ERROR;
    if (Subproc_AddTable(interp, "obfile", kObfileTable) != TCL_OK) return TCL_ERROR;
    // Sockets are for trusted interpreters only.
    if (Context_Init(interp) != TCL_OK) return TCL_ERROR;
  }
  // The raw and context commands of this package are created here too.
  return TCL_OK;
}

}  // namespace

extern "C" {

// Tcl's load command finds these two entry points by name and calls the second for a safe
// interpreter.
int Rtcl_Init(Tcl_Interp *interp) { return Init(interp, false); }
int Rtcl_SafeInit(Tcl_Interp *interp) { return Init(interp, true); }

}  // extern "C"
