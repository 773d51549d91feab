// The Misc package: random, recurlimit, cmd trace and loop, topmost,
// timestamp, spec, taskbar and udp.
#include "misc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cmds.h"
#include "crand.h"
#include "subprocl.h"
#include "xdesk.h"

namespace {

// Returns TCL_ERROR itself, so that a caller can set the message and leave in one return
// statement.
int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  return TCL_ERROR;
}

/* ---- random, recurlimit ---- */

/*
 * random ?-seed n? ?-int? ?from? ?to? --
 *	Results: from + r * (to - from) with r = value / 32767 of the shared
 *	generator: an integer with -int, else a real. Side effects: a non-zero
 *	seed reseeds the generator.
 */
int RandomCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // Zero doubles as "not given", so -seed 0 leaves the generator's sequence as it is.
  int seed = 0, integer = 0;
  // Optional values keep what is stored here when absent.
  const double unset = -1.0e308;
  double from = unset, to = unset;
  if (Cmds_ParseArgs(interp, 1, objc, objv, "-seed %i -int %n from ?d to ?d", &seed, &integer, &from, &to) != TCL_OK)
    return TCL_ERROR;
  // Reseeding comes before the draw, so the same seed gives the same value in this very call.
  if (seed != 0) CRand_Seed(static_cast<uint32_t>(seed));
  double r = CRand_Next() / 32767.0;
  if (from == unset) from = 0;
  if (integer) {
    if (to == unset) to = 2147483647.0;
    double v = from + r * (to - from);
    // The cast cuts toward zero. With from 10, to 20 and a draw of 16384, v is about 15.0002 and
    // the result 15; the upper bound itself comes out only when r is exactly 1.
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v)));
  } else {
    if (to == unset) to = 1;
    char buf[TCL_DOUBLE_SPACE];
    // Tcl_PrintDouble keeps the text recognisable as a real, so a whole value such as 1 is written
    // 1.0.
    Tcl_PrintDouble(interp, from + r * (to - from), buf);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(buf, -1));
  }
  return TCL_OK;
}

int RecurlimitCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int depth = 0;
  if (Cmds_ParseArgs(interp, 1, objc, objv, "depth ?i", &depth) != TCL_OK) return TCL_ERROR;
  // A limit of 0 makes Tcl report the current limit without changing it. A depth that is absent,
  // zero or negative therefore only queries.
  int current = Tcl_SetRecursionLimit(interp, 0);
  if (depth > 0) {
    Tcl_SetRecursionLimit(interp, depth);
    current = depth;
  }
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%i", current));
  return TCL_OK;
}

/* ---- cmd trace ---- */

struct Trace {
  // Needed for channel lookups and to remove the trace when the command is deleted.
  Tcl_Interp *interp;
  std::string channel;  ///< empty: standard error
  // pcmd prints the command as written, peval its words after substitution; cmds and procs choose
  // whether built-in commands and script procedures are printed.
  bool pcmd = false, peval = true, cmds = true, procs = true;
  // Pad characters per nesting level: indent 2 at level 3 gives 6.
  int indent = 1;
  // Deepest level handled; the default is the largest int, in effect no limit.
  int level = 2147483647;
  // Command to run for each traced command; empty means none.
  std::string call;
  // False while the -call command runs, so that the commands it executes are not traced in turn,
  // which would recurse without end.
  bool active = true;
  // Stays null until TraceCmd has installed the trace; DeleteTrace tests it.
  Tcl_Trace token = nullptr;
};

// The C procedure behind script procedures, found once by Init and shared by all interpreters of
// the process. While it is null, TraceProc counts everything as a plain command.
Tcl_ObjCmdProc *procObjProc = nullptr;

// The channel is looked up by name for each traced command rather than kept as a pointer. If the
// script has closed it meanwhile, the lookup gives null and Line drops the output.
Tcl_Channel TraceChannel(Trace *t) {
  if (t->channel.empty()) return Tcl_GetStdChannel(TCL_STDERR);
  return Tcl_GetChannel(t->interp, t->channel.c_str(), nullptr);
}

// Builds the padded line in one string and flushes it at once, so trace output appears before the
// command it announces has run. A negative len means that text ends at its NUL; a count of zero or
// less gives no padding.
void Line(Tcl_Channel chan, char pad, int count, const char *text, int len) {
  if (!chan) return;
  std::string s(count > 0 ? static_cast<size_t>(count) : 0, pad);
  s.append(text, len < 0 ? strlen(text) : static_cast<size_t>(len));
  s += '\n';
  Tcl_WriteChars(chan, s.data(), static_cast<int>(s.size()));
  Tcl_Flush(chan);
}

// Tcl calls this before each command it executes. It always returns TCL_OK, because any other code
// would stop the traced command from running.
int TraceProc(ClientData cd, Tcl_Interp *interp, int level, const char *command, Tcl_Command token, int objc,
              Tcl_Obj *const objv[]) {
  Trace *t = static_cast<Trace *>(cd);
  if (!t->active || level > t->level) return TCL_OK;
  Tcl_CmdInfo info;
  // A command is a script procedure when its C procedure is the one recorded by Init.
  bool isProc = Tcl_GetCommandInfoFromToken(token, &info) && procObjProc && info.objProc == procObjProc;
  if (isProc ? t->procs : t->cmds) {
    Tcl_Channel chan = TraceChannel(t);
    if (t->pcmd) Line(chan, '_', level * t->indent, command, -1);
    if (t->peval) {
      // The new list starts with no references, so it is held while its string is in use and
      // released afterwards, which frees it.
      Tcl_Obj *list = Tcl_NewListObj(objc, objv);
      Tcl_IncrRefCount(list);
      int len = 0;
      const char *s = Tcl_GetStringFromObj(list, &len);
      Line(chan, ' ', level * t->indent, s, len);
      Tcl_DecrRefCount(list);
    }
  }
  // This block stands outside the cmds/procs test: -call runs for each command within the level
  // limit, even one whose printing is switched off.
  if (!t->call.empty()) {
    Tcl_Obj *words = Tcl_NewListObj(objc, objv);
    // The -call text becomes a single list element and hence a single command name: "my log" would
    // call a command of that name, not "my" with an argument. It receives the level, the command
    // text and the word list.
    Tcl_Obj *elems[4] = {Tcl_NewStringObj(t->call.c_str(), -1), Tcl_NewIntObj(level), Tcl_NewStringObj(command, -1),
                         words};
    Tcl_Obj *script = Tcl_NewListObj(4, elems);
    Tcl_IncrRefCount(script);
    t->active = false;
    // Saving and restoring the interpreter state keeps the result or error of the callback from
    // leaking into the command being traced.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_EvalObjEx(interp, script, TCL_EVAL_GLOBAL);
    Tcl_RestoreInterpState(interp, state);
    t->active = true;
    Tcl_DecrRefCount(script);
  }
  return TCL_OK;
}

// Sets the order in which configure lists the options and also the names KnownOption accepts. A
// name added here needs a branch in OptionValue as well, since its return value goes straight into
// a list or result.
const char *const kOptionOrder[] = {"-pcmd", "-peval", "-file", "-cmds", "-procs", "-indent", "-level", "-call"};

// Gives a fresh object that the caller must hand on to a list or result. Null comes back only for
// a name outside kOptionOrder, which callers rule out beforehand.
Tcl_Obj *OptionValue(Trace *t, const std::string &o) {
  auto yes = [](bool b) { return Tcl_NewStringObj(b ? "yes" : "no", -1); };
  if (o == "-pcmd") return yes(t->pcmd);
  if (o == "-peval") return yes(t->peval);
  if (o == "-cmds") return yes(t->cmds);
  if (o == "-procs") return yes(t->procs);
  if (o == "-indent") return Tcl_ObjPrintf("%i", t->indent);
  if (o == "-level") return Tcl_ObjPrintf("%i", t->level);
  if (o == "-call") return Tcl_NewStringObj(t->call.c_str(), -1);
  if (o == "-file") {
    if (!t->channel.empty()) return Tcl_NewStringObj(t->channel.c_str(), -1);
    // With no channel set, the actual name of the standard error channel is reported, with
    // "stderr" as the fallback if there is none.
    Tcl_Channel err = Tcl_GetStdChannel(TCL_STDERR);
    return Tcl_NewStringObj(err ? Tcl_GetChannelName(err) : "stderr", -1);
  }
  return nullptr;
}

bool KnownOption(const std::string &o) {
  for (const char *k : kOptionOrder)
    if (o == k) return true;
  return false;
}

// Only the first character decides: "yes", "y" and "100" are true, "no" and "0" false, while
// "true" and the empty string are errors. On an error *out is left alone.
int Boolean(Tcl_Interp *interp, const char *v, bool *out) {
  switch (v[0]) {
    case '0': case 'N': case 'n':
      *out = false;
      return TCL_OK;
    case '1': case 'J': case 'Y': case 'j': case 'y':
      *out = true;
      return TCL_OK;
    default:
      return Error(interp, std::string("bad boolean value \"") + v + "\": must be 0, 1, no or yes");
  }
}

// Applies name/value pairs from left to right, each at once, so an error leaves the earlier pairs
// in force. A last option without a value is a query: "-indent 2 -level" sets the indent and
// returns the level.
int Configure(Tcl_Interp *interp, Trace *t, int objc, Tcl_Obj *const objv[]) {
  for (int i = 0; i < objc; i += 2) {
    std::string o = Tcl_GetString(objv[i]);
    if (!KnownOption(o))
      return Error(interp, "bad option \"" + o + "\": should be -pcmd, -peval, -cmds, -procs, -file, -indent, -call or -level");
    if (i + 1 >= objc) {
      Tcl_SetObjResult(interp, OptionValue(t, o));
      return TCL_OK;
    }
    const char *v = Tcl_GetString(objv[i + 1]);
    if (o == "-pcmd" || o == "-peval" || o == "-cmds" || o == "-procs") {
      bool b = false;
      if (Boolean(interp, v, &b) != TCL_OK) return TCL_ERROR;
      (o == "-pcmd" ? t->pcmd : o == "-peval" ? t->peval : o == "-cmds" ? t->cmds : t->procs) = b;
    } else if (o == "-indent" || o == "-level") {
      int n = 0;
      if (Tcl_GetIntFromObj(interp, objv[i + 1], &n) != TCL_OK) return TCL_ERROR;
      (o == "-indent" ? t->indent : t->level) = n;
    } else if (o == "-call") {
      t->call = v;
    } else {
      int mode = 0;
      // The channel must exist and be writable now, but only its name is stored; TraceChannel
      // looks it up again for use.
      if (!Tcl_GetChannel(interp, v, &mode)) {
        return Error(interp, std::string("can not find channel named \"") + v + "\"");
      }
      if (!(mode & TCL_WRITABLE)) return Error(interp, std::string("channel \"") + v + "\" isn't open for writing");
      t->channel = v;
    }
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int ConfigureCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Trace *t = static_cast<Trace *>(cd);
  // Just the trace name and "configure": list all options with their values. Otherwise those two
  // words are skipped and the rest goes to Configure.
  if (objc == 2) {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const char *o : kOptionOrder) {
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(o, -1));
      Tcl_ListObjAppendElement(nullptr, list, OptionValue(t, o));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
  }
  return Configure(interp, t, objc - 2, objv + 2);
}

void DeleteTrace(ClientData cd) {
  Trace *t = static_cast<Trace *>(cd);
  // The trace has to go before the record is freed, since TraceProc receives that record as its
  // client data.
  if (t->token) Tcl_DeleteTrace(t->interp, t->token);
  delete t;
}

int TraceCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 3) {
    return Error(interp, std::string("wrong # args: should be \"") + Tcl_GetString(objv[0]) + " " +
                             Tcl_GetString(objv[1]) + " name ?options?\"");
  }
  Trace *t = new Trace;
  t->interp = interp;
  // Options are checked before anything is registered, so a bad one leaves neither a command nor a
  // trace. A lone trailing option is harmless here, as its value is replaced by the name at the
  // end.
  if (Configure(interp, t, objc - 3, objv + 3) != TCL_OK) {
    delete t;
    return TCL_ERROR;
  }
  const char *name = Tcl_GetString(objv[2]);
  // Ownership changes here: on failure the record is still freed by this function, after success
  // DeleteTrace frees it when the command goes.
  if (!Subproc_Create(interp, name, t, DeleteTrace)) {
    delete t;
    return TCL_ERROR;
  }
  Subproc_AddOption(interp, name, "configure", ConfigureCmd, t, nullptr);
  // Level 0 asks for commands at any depth; the -level limit is applied in TraceProc so that
  // configure can change it later. Flags 0 forbids inline compilation, so built-ins such as set
  // are reported too, at the price of slower scripts while the trace exists.
  t->token = Tcl_CreateObjTrace(interp, 0, 0, TraceProc, t, nullptr);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
  return TCL_OK;
}

/* ---- cmd loop ---- */

char *WatchTrace(ClientData cd, Tcl_Interp *, const char *, const char *, int) {
  *static_cast<bool *>(cd) = true;
  // A null return tells Tcl that the write or unset may proceed; LoopCmd looks at the flag later.
  return nullptr;
}

// The variable holds a script that prints the prompt itself. If it is missing or fails, a first
// line gets "% " and a continuation line gets nothing. The final flush matters because a prompt
// has no newline to push it out.
void Prompt(Tcl_Interp *interp, bool first) {
  const char *var = first ? "cmd_prompt1" : "cmd_prompt2";
  Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT);
  Tcl_Obj *script = Tcl_GetVar2Ex(interp, var, nullptr, TCL_GLOBAL_ONLY);
  bool shown = false;
  if (script) {
    if (Tcl_EvalObjEx(interp, script, TCL_EVAL_GLOBAL) == TCL_OK) {
      shown = true;
    } else {
      Tcl_Channel err = Tcl_GetStdChannel(TCL_STDERR);
      if (err) {
        Tcl_WriteObj(err, Tcl_GetObjResult(interp));
        Tcl_WriteChars(err, "\n", 1);
      }
      Tcl_AddErrorInfo(interp, "\n    (script that generates prompt)");
    }
  }
  if (!shown && first && out) Tcl_WriteChars(out, "% ", 2);
  if (out) Tcl_Flush(out);
}

int LoopCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *var = nullptr;
  int given = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "name !s", &var, &given) != TCL_OK) return TCL_ERROR;
  bool touched = false;
  // Copied because the name is needed again to remove the trace, after any number of user commands
  // have run.
  std::string watched = given ? var : "";
  if (given)
    Tcl_TraceVar2(interp, watched.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS,
                  WatchTrace, &touched);
  Tcl_Channel in = Tcl_GetStdChannel(TCL_STDIN);
  Tcl_Obj *command = Tcl_NewObj();
  Tcl_IncrRefCount(command);
  bool first = true;
  while (in) {
    Prompt(interp, first);
    // Lines of any length are read whole.
    Tcl_Obj *line = Tcl_NewObj();
    Tcl_IncrRefCount(line);
    int n = Tcl_GetsObj(in, line);
    // End of input or a read error ends the loop, and a partly typed command is dropped.
    if (n < 0) {
      Tcl_DecrRefCount(line);
      break;
    }
    Tcl_AppendObjToObj(command, line);
    // Reading strips the newline, so it is put back: it separates commands and belongs to any
    // braced text that spans lines.
    Tcl_AppendToObj(command, "\n", 1);
    Tcl_DecrRefCount(line);
    const char *text = Tcl_GetString(command);
    // An incomplete command keeps collecting lines, but an empty line forces evaluation. After
    // "puts {" a blank line therefore gives Tcl's missing brace error instead of waiting on.
    if (n > 0 && !Tcl_CommandComplete(text)) {
      first = false;
      continue;
    }
    // Adds the text to the history and evaluates it. Without the global flag it runs in the
    // caller's scope, so a loop started inside a procedure sees that procedure's locals, whereas
    // the watched variable is a global one.
    int rc = Tcl_RecordAndEval(interp, text, 0);
    Tcl_SetObjLength(command, 0);
    first = true;
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    if (rc != TCL_OK) {
      if (Tcl_Channel err = Tcl_GetStdChannel(TCL_STDERR)) {
        Tcl_WriteObj(err, result);
        Tcl_WriteChars(err, "\n", 1);
        Tcl_Flush(err);
      }
    } else if (Tcl_GetCharLength(result) > 0) {
      if (Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT)) {
        Tcl_WriteObj(out, result);
        Tcl_WriteChars(out, "\n", 1);
        Tcl_Flush(out);
      }
    }
    // Tested only after the result is printed: with "cmd loop done", typing "set done 1" still
    // shows 1 and then ends the loop.
    if (touched) break;
  }
  Tcl_DecrRefCount(command);
  // The trace holds the address of the local flag, so it must be gone before this function
  // returns. Tcl finds it by the same flags, procedure and client data as at creation.
  if (given)
    Tcl_UntraceVar2(interp, watched.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS,
                    WatchTrace, &touched);
  // Keeps the result of the last typed command from becoming the result of the loop.
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/* ---- topmost, timestamp, spec ---- */

int TopmostCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "hwnd boolean");
    return TCL_ERROR;
  }
  int window = 0, on = 0;
  if (Tcl_GetIntFromObj(interp, objv[1], &window) != TCL_OK || Tcl_GetBooleanFromObj(interp, objv[2], &on) != TCL_OK)
    return TCL_ERROR;
  // Going through unsigned int avoids sign extension: a window id of 0x80000001 sits in a negative
  // int and would otherwise widen to 0xffffffff80000001.
  if (!XDesk_SetAbove(interp, static_cast<unsigned long>(static_cast<unsigned int>(window)), on != 0))
    return Error(interp, "Could not change the window topmost setting.");
  Tcl_SetObjResult(interp, Tcl_NewStringObj(on ? "1" : "0", -1));
  return TCL_OK;
}

// Reads the first two list elements and ignores further ones. A list that is too short fails
// without a message, which is enough because the caller puts its usage text there.
bool StampPair(Tcl_Interp *interp, Tcl_Obj *o, Tcl_WideInt *s, Tcl_WideInt *ms) {
  int n = 0;
  Tcl_Obj **e = nullptr;
  if (Tcl_ListObjGetElements(interp, o, &n, &e) != TCL_OK || n < 2) return false;
  return Tcl_GetWideIntFromObj(interp, e[0], s) == TCL_OK && Tcl_GetWideIntFromObj(interp, e[1], ms) == TCL_OK;
}

int TimestampCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc == 1) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Nanoseconds are cut, not rounded, to milliseconds: 1999999 ns gives 1.
    Tcl_Obj *e[2] = {Tcl_NewWideIntObj(ts.tv_sec), Tcl_NewIntObj(static_cast<int>(ts.tv_nsec / 1000000))};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, e));
    return TCL_OK;
  }
  Tcl_WideInt as = 0, ams = 0, bs = 0, bms = 0;
  if (objc == 4 && strcmp(Tcl_GetString(objv[1]), "diff") == 0 && StampPair(interp, objv[2], &as, &ams) &&
      StampPair(interp, objv[3], &bs, &bms)) {
    // First minus second, in milliseconds: {10 250} against {9 900} is 1000 + 250 - 900 = 350. The
    // result is negative when the first stamp is the earlier one.
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj((as - bs) * 1000 + ams - bms));
    return TCL_OK;
  }
  // Removes any number or list error left by StampPair, so that only the usage message is seen.
  Tcl_ResetResult(interp);
  Tcl_WrongNumArgs(interp, 1, objv, "?diff {s ms} {s ms}?");
  return TCL_ERROR;
}

int SpecCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "thing");
    return TCL_ERROR;
  }
  const Tcl_ObjType *type = objv[1]->typePtr;
  // Looks at the value as it is, without converting it. The count includes the references held by
  // the call itself.
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s %d", type ? type->name : "typeless", objv[1]->refCount));
  return TCL_OK;
}

/* ---- taskbar ---- */

int TaskbarSetCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int window = 0, id = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "hwnd %i -id %i", &window, &id) != TCL_OK) return TCL_ERROR;
  if (!XDesk_TrayAdd(interp, static_cast<unsigned int>(window), id)) return Error(interp, "Could not set taskbar icon.");
  // The id comes back in hexadecimal: 26 gives 0x1a, and a missing -id gives 0x0.
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("0x%x", static_cast<unsigned int>(id)));
  return TCL_OK;
}

int TaskbarTipCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int window = 0, id = 0;
  const char *text = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "hwnd %i id %i text %s", &window, &id, &text) != TCL_OK) return TCL_ERROR;
  std::string tip(text);
  // The tip is limited to 63 bytes of text, without the closing NUL.
  if (tip.size() > 63) tip.resize(63);
  if (!XDesk_TrayTip(interp, static_cast<unsigned int>(window), id, tip.c_str()))
    return Error(interp, "Could not modify taskbar icon.");
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int TaskbarRemoveCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int window = 0, id = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "hwnd %i id %i", &window, &id) != TCL_OK) return TCL_ERROR;
  if (!XDesk_TrayRemove(interp, static_cast<unsigned int>(window), id))
    return Error(interp, "Could not remove taskbar icon.");
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/* ---- udp ---- */

struct UdpEntry {
  // Start of the script to run for a datagram; it may contain arguments of its own.
  std::string proc;
  // A negative descriptor marks a free slot.
  int fd = -1;
  // The interpreter that opened the socket, the only one allowed to close it by name.
  Tcl_Interp *interp = nullptr;
};

// Shared by all interpreters of the process. The slot index is the handler's client data, and
// index + 1 is the number in "udpN", so slots are emptied and reused but never erased.
std::vector<UdpEntry> udpTable;
// One receive buffer for all sockets; it grows to the largest datagram met and does not shrink.
std::vector<char> udpBuffer(128);

void UdpReadable(ClientData cd, int) {
  // The client data is an index and not a pointer, because the table may move its entries when it
  // grows.
  size_t index = reinterpret_cast<size_t>(cd);
  if (index >= udpTable.size() || udpTable[index].fd < 0) return;
  UdpEntry &e = udpTable[index];
  // Peeking with MSG_TRUNC and no buffer returns the full length of the waiting datagram and
  // leaves it queued, so the buffer can be enlarged before the real read.
  ssize_t len = recv(e.fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
  if (len < 0) return;
  // One byte is kept for the closing NUL: a datagram of 200 bytes needs 201.
  if (static_cast<size_t>(len) + 1 > udpBuffer.size()) udpBuffer.resize(static_cast<size_t>(len) + 1);
  ssize_t got = recv(e.fd, udpBuffer.data(), udpBuffer.size() - 1, 0);
  if (got < 0) return;
  udpBuffer[static_cast<size_t>(got)] = '\0';
  // Taken out of the entry before the script runs, since the script may open or close sockets and
  // so move or clear the entry.
  Tcl_Interp *interp = e.interp;
  std::string proc = e.proc;
  // The text is the datagram's bytes in the system encoding, up to a NUL.
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(nullptr, udpBuffer.data(), static_cast<int>(strlen(udpBuffer.data())), &ds);
  Tcl_Obj *arg = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  Tcl_Obj *script = Tcl_NewStringObj(proc.c_str(), -1);
  Tcl_AppendToObj(script, " ", 1);
  // The one-element list quotes the text so that it arrives as a single word whatever it contains:
  // proc "handler a" and datagram "x y" give "handler a {x y}".
  Tcl_Obj *one = Tcl_NewListObj(1, &arg);
  Tcl_AppendObjToObj(script, one);
  Tcl_DecrRefCount(one);
  Tcl_IncrRefCount(script);
  // The script may delete its own interpreter; this keeps the structure valid until the state has
  // been restored.
  Tcl_Preserve(interp);
  // Restoring this state afterwards discards the script's result and any error, so an interrupted
  // computation does not notice the event.
  Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
  Tcl_EvalObjEx(interp, script, TCL_EVAL_GLOBAL);
  Tcl_RestoreInterpState(interp, state);
  Tcl_Release(interp);
  Tcl_DecrRefCount(script);
}

// Reads errno, so nothing that may change it can come between the failed call and this one.
int UdpError(Tcl_Interp *interp) { return Error(interp, strerror(errno)); }

int UdpSendCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *what = nullptr, *addr = nullptr;
  int port = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "what %s port %i addr ?s", &what, &port, &addr) != TCL_OK)
    return TCL_ERROR;
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  // Only a numeric IPv4 address is accepted, as inet_pton resolves no host names. Without an
  // address the datagram is broadcast on the local network.
  if (addr) {
    if (inet_pton(AF_INET, addr, &to.sin_addr) != 1)
      return Error(interp, std::string("Could not resolve address \"") + addr + "\"");
  } else {
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return UdpError(interp);
  int one = 1;
  // The system refuses to send to the broadcast address unless the socket has this option.
  if (!addr) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  Tcl_DString ds;
  // The system encoding is the one UdpReadable decodes with, so text survives the trip between
  // processes that share it.
  Tcl_UtfToExternalDString(nullptr, what, -1, &ds);
  ssize_t sent = sendto(fd, Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)), 0,
                        reinterpret_cast<struct sockaddr *>(&to), sizeof to);
  // Freeing the string and closing the socket may overwrite errno before the error is reported.
  int saved = errno;
  Tcl_DStringFree(&ds);
  close(fd);
  if (sent < 0) {
    errno = saved;
    return UdpError(interp);
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int UdpOpenCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int port = 0;
  const char *proc = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "port %i proc %s", &port, &proc) != TCL_OK) return TCL_ERROR;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return UdpError(interp);
  struct sockaddr_in at;
  memset(&at, 0, sizeof at);
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  // As in sending, errno is carried across close so that the message names the bind failure.
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&at), sizeof at) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return UdpError(interp);
  }
  // The first free slot is taken, so names come back: with udp1 and udp2 open, closing udp1 and
  // opening another socket gives udp1 again.
  size_t index = 0;
  while (index < udpTable.size() && udpTable[index].fd >= 0) ++index;
  if (index == udpTable.size()) udpTable.emplace_back();
  udpTable[index] = UdpEntry{proc, fd, interp};
  // Datagrams reach the script only while the event loop is running.
  Tcl_CreateFileHandler(fd, TCL_READABLE, UdpReadable, reinterpret_cast<ClientData>(index));
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("udp%d", static_cast<int>(index + 1)));
  return TCL_OK;
}

// The handler is removed before the descriptor is closed; otherwise the notifier would watch a
// number that the system may already have given to another file. The empty entry that follows
// marks the slot as free.
void CloseEntry(UdpEntry &e) {
  if (e.fd >= 0) {
    Tcl_DeleteFileHandler(e.fd);
    close(e.fd);
  }
  e = UdpEntry{};
}

int UdpCloseCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "udp %s", &name) != TCL_OK) return TCL_ERROR;
  int n = 0;
  char tail = 0;
  // The extra %c detects trailing characters: "udp3" converts one item and passes, "udp3x"
  // converts two and is refused. The range is checked before the table is indexed, and a socket of
  // another interpreter counts as not found.
  if (sscanf(name, "udp%d%c", &n, &tail) != 1 || n < 1 || static_cast<size_t>(n) > udpTable.size() ||
      udpTable[n - 1].fd < 0 || udpTable[n - 1].interp != interp)
    return Error(interp, "No such udp socket found");
  CloseEntry(udpTable[n - 1]);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// Runs when the udp command goes away, with the interpreter as client data, and closes that
// interpreter's sockets so that no handler later evaluates a script in it.
void UdpDeleted(ClientData cd) {
  Tcl_Interp *interp = static_cast<Tcl_Interp *>(cd);
  for (UdpEntry &e : udpTable)
    if (e.interp == interp) CloseEntry(e);
}

// Each table ends with a null entry. The variant for safe interpreters has no loop.
const Subproc_TableEntry kCmdTable[] = {{"trace", TraceCmd}, {"loop", LoopCmd}, {nullptr, nullptr}};
const Subproc_TableEntry kSafeCmdTable[] = {{"trace", TraceCmd}, {nullptr, nullptr}};
const Subproc_TableEntry kTaskbarTable[] = {
    {"set", TaskbarSetCmd}, {"tip", TaskbarTipCmd}, {"remove", TaskbarRemoveCmd}, {nullptr, nullptr}};
const Subproc_TableEntry kUdpTable[] = {
    {"send", UdpSendCmd}, {"open", UdpOpenCmd}, {"close", UdpCloseCmd}, {nullptr, nullptr}};

// Registers the commands. A safe interpreter gets no recurlimit, no udp and the shorter cmd table.
// Each ensemble must be created before its table is added.
int Init(Tcl_Interp *interp, bool safe) {
  if (Tcl_PkgProvide(interp, "Misc", "1.0") != TCL_OK) return TCL_ERROR;
  // Needed once per process. An empty procedure is defined, its C procedure noted for TraceProc,
  // and the probe deleted again by renaming it to an empty name.
  if (!procObjProc) {
    // The command procedure of script procedures, to tell them from commands.
    if (Tcl_Eval(interp, "proc ::tcl::MiscProbe {} {}") == TCL_OK) {
      Tcl_CmdInfo info;
      if (Tcl_GetCommandInfo(interp, "::tcl::MiscProbe", &info)) procObjProc = info.objProc;
      Tcl_Eval(interp, "rename ::tcl::MiscProbe {}");
    }
    Tcl_ResetResult(interp);
  }
  Tcl_CreateObjCommand(interp, "random", RandomCmd, nullptr, nullptr);
  if (!safe) Tcl_CreateObjCommand(interp, "recurlimit", RecurlimitCmd, nullptr, nullptr);
  if (!Subproc_Create(interp, "cmd", nullptr, nullptr)) return TCL_ERROR;
  if (Subproc_AddTable(interp, "cmd", safe ? kSafeCmdTable : kCmdTable) != TCL_OK) return TCL_ERROR;
  Tcl_CreateObjCommand(interp, "topmost", TopmostCmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "timestamp", TimestampCmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "spec", SpecCmd, nullptr, nullptr);
  if (!Subproc_Create(interp, "taskbar", nullptr, nullptr)) return TCL_ERROR;
  if (Subproc_AddTable(interp, "taskbar", kTaskbarTable) != TCL_OK) return TCL_ERROR;
  if (!safe) {
    if (!Subproc_Create(interp, "udp", interp, UdpDeleted)) return TCL_ERROR;
    if (Subproc_AddTable(interp, "udp", kUdpTable) != TCL_OK) return TCL_ERROR;
  }
  return TCL_OK;
}

}  // namespace

extern "C" {

// Tcl's load command derives these two entry names from the package name and calls the second one
// for a safe interpreter.
int Misc_Init(Tcl_Interp *interp) { return Init(interp, false); }
int Misc_SafeInit(Tcl_Interp *interp) { return Init(interp, true); }

}  // extern "C"
