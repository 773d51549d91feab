// Process signals and user marks run as Tcl scripts at safe points.
#include "asn.h"

#include <signal.h>

#include <cctype>
#include <cstring>
#include <string>

#include "xmalloc.h"

namespace {

/// One handler: its async token, owner, signal (-1: user mark), name and script.
struct Handler {
  Tcl_AsyncHandler token;
  Tcl_Interp *interp;
  int signal;
  char *name;
  char *script;
};

const struct {
  const char *name;
  int number;
} kSignals[] = {{"SIGABRT", SIGABRT}, {"SIGFPE", SIGFPE}, {"SIGILL", SIGILL},
                {"SIGINT", SIGINT},   {"SIGSEGV", SIGSEGV}, {"SIGTERM", SIGTERM}};

// One table for all interpreters, keyed by handler name. It exists only while interpCount is above
// zero, which is why Find and Asn_List test the count first.
Tcl_HashTable table;
int interpCount = 0;
// Indexed by signal number and read inside OnSignal, hence the volatile pointers. Null means no
// handler is bound.
Handler *volatile slots[NSIG];

char *Copy(const char *s) {
  size_t n = strlen(s) + 1;
  char *c = static_cast<char *>(XMALLOC(n));
  memcpy(c, s, n);
  return c;
}

// A fault raised by an instruction (a division by zero, a bad address) comes
// back as soon as the handler returns: it gets the default action instead of
// a mark that would never be served.
bool Fault(int sig, const siginfo_t *info) {
  // On Linux a positive si_code means the kernel raised the signal; kill and raise give zero or
  // less.
  return info && info->si_code > 0 && (sig == SIGFPE || sig == SIGSEGV || sig == SIGILL || sig == SIGBUS);
}

void OnSignal(int sig, siginfo_t *info, void *) {
  if (Fault(sig, info)) {
    // Returning runs the faulting instruction again, and this time the default action takes the
    // signal.
    signal(sig, SIG_DFL);
    return;
  }
  if (sig > 0 && sig < NSIG) {
    // Read once, so the test and the use see the same pointer.
    Handler *h = slots[sig];
    if (h) Tcl_AsyncMark(h->token);
  }
}

void Install(int sig) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = OnSignal;
  sigemptyset(&sa.sa_mask);
  // SA_SIGINFO selects the three-argument handler, whose info Fault needs. SA_RESTART lets
  // interrupted system calls that support it resume.
  sa.sa_flags = SA_RESTART | SA_SIGINFO;
  sigaction(sig, &sa, nullptr);
}

void Restore(int sig) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// The signal a name stands for, or -1.
int SignalOf(const char *name) {
  char up[16];
  size_t i = 0;
  // Cutting at 15 characters cannot create a false match, since the longest known name, SIGSEGV,
  // has 7.
  for (; name[i] && i < 15; ++i) up[i] = char(toupper(static_cast<unsigned char>(name[i])));
  up[i] = '\0';
  if (strncmp(up, "SIG", 3) != 0) return -1;
  for (const auto &s : kSignals)
    if (strcmp(up, s.name) == 0) return s.number;
  return -1;
}

// The code a procedure whose body returned gives its caller: one level of
// the return options is used up; at level 0 the -code value applies.
int ReturnAsProcBody(Tcl_Interp *interp) {
  // Lowers -level by one and lets Tcl_SetReturnOptions work out the code. "return -code error" has
  // level 1, which becomes 0, so the result is TCL_ERROR; "return -level 2" becomes level 1 and
  // still yields TCL_RETURN.
  Tcl_Obj *opts = Tcl_GetReturnOptions(interp, TCL_RETURN);
  Tcl_IncrRefCount(opts);
  Tcl_Obj *key = Tcl_NewStringObj("-level", -1), *value = nullptr;
  Tcl_IncrRefCount(key);
  int level = 1;
  if (Tcl_DictObjGet(nullptr, opts, key, &value) == TCL_OK && value) Tcl_GetIntFromObj(nullptr, value, &level);
  // Tcl_DictObjPut panics on a shared object, so a shared dictionary is copied before the change.
  if (Tcl_IsShared(opts)) {
    Tcl_DecrRefCount(opts);
    opts = Tcl_DuplicateObj(opts);
    Tcl_IncrRefCount(opts);
  }
  Tcl_DictObjPut(nullptr, opts, key, Tcl_NewIntObj(level > 1 ? level - 1 : 0));
  int rc = Tcl_SetReturnOptions(interp, opts);
  Tcl_DecrRefCount(key);
  Tcl_DecrRefCount(opts);
  return rc;
}

// Called by Tcl at a safe point after a mark. It evaluates the expanded script in the owner's
// global scope; on success the owner's result and error variables are put back and the interrupted
// command's code is passed through, so the command does not notice the interruption.
int AsyncProc(ClientData cd, Tcl_Interp *interrupted, int code) {
  Handler *h = static_cast<Handler *>(cd);
  Tcl_Interp *interp = h->interp;
  // The script may delete its own interpreter; this keeps the structure valid until the release
  // below.
  Tcl_Preserve(interp);
  const char *ei = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
  const char *ec = Tcl_GetVar(interp, "errorCode", TCL_GLOBAL_ONLY);
  std::string savedInfo = ei ? ei : "", savedCode = ec ? ec : "";
  Tcl_Obj *savedResult = Tcl_GetObjResult(interp);
  Tcl_IncrRefCount(savedResult);
  // Copied because the script may delete or replace its own handler, which frees h. Nothing after
  // the evaluation reads h.
  std::string name = h->name;
  char *script = Asn_Expand(h->script, h->name, h->signal >= 0 ? Tcl_SignalMsg(h->signal) : "user mark");
  int rc = Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL);
  XFREE(script);
  // A `return` in the script ends it as it would end a procedure body, so that
  // "return -code error" is an error of the interrupted command at any level.
  if (rc == TCL_RETURN) rc = ReturnAsProcBody(interp);
  if (rc == TCL_OK) {
    Tcl_SetVar(interp, "errorInfo", savedInfo.c_str(), TCL_GLOBAL_ONLY);
    Tcl_SetVar(interp, "errorCode", savedCode.c_str(), TCL_GLOBAL_ONLY);
    Tcl_SetObjResult(interp, savedResult);
  } else if (interrupted == interp) {
    // The script's result stays in the interpreter and goes with its code to the interrupted
    // command.
    code = rc;
  } else {
    // A fresh error state: the report holds the message and where it came from.
    Tcl_Obj *msg = Tcl_GetObjResult(interp);
    // This reference keeps the message alive while the reset drops the interpreter's own.
    Tcl_IncrRefCount(msg);
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, msg);
    Tcl_DecrRefCount(msg);
    std::string trail = "\n    while executing async trap code for " + name;
    Tcl_AddErrorInfo(interp, trail.c_str());
    Tcl_BackgroundError(interp);
  }
  Tcl_DecrRefCount(savedResult);
  Tcl_Release(interp);
  return code;
}

void FreeHandler(Tcl_HashEntry *entry) {
  Handler *h = static_cast<Handler *>(Tcl_GetHashValue(entry));
  // The signal goes back to its default action and the slot is cleared before the token is
  // deleted, so OnSignal cannot mark a dead token.
  if (h->signal > 0 && h->signal < NSIG && slots[h->signal] == h) {
    Restore(h->signal);
    slots[h->signal] = nullptr;
  }
  Tcl_AsyncDelete(h->token);
  XFREE(h->name);
  XFREE(h->script);
  XFREE(h);
  Tcl_DeleteHashEntry(entry);
}

void DeleteInterp(ClientData, Tcl_Interp *interp) {
  Tcl_HashSearch s;
  for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&table, &s); e;) {
    // Fetched first, because FreeHandler deletes the current entry.
    Tcl_HashEntry *next = Tcl_NextHashEntry(&s);
    if (static_cast<Handler *>(Tcl_GetHashValue(e))->interp == interp) FreeHandler(e);
    e = next;
  }
  // Asn_Init counted this interpreter once; the last one to go takes the table with it, and a
  // later Asn_Init builds a new one.
  if (--interpCount == 0) Tcl_DeleteHashTable(&table);
}

Tcl_HashEntry *Find(Tcl_Interp *interp, const char *name) {
  if (interpCount == 0) return nullptr;
  int sig = SignalOf(name);
  // Signal names are looked up in Tcl's own spelling, the one Asn_Create stores, so "sigint" finds
  // "SIGINT". A null interp means a failed search leaves no message.
  Tcl_HashEntry *e = Tcl_FindHashEntry(&table, sig > 0 ? Tcl_SignalId(sig) : name);
  if (!e && interp) {
    std::string msg = std::string("no async handler exists for \"") + name + "\"";
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  }
  return e;
}

}  // namespace

extern "C" {

// Replaces the % sequences in one pass, so inserted text is not expanded again. An unknown
// sequence or a final lone % stays as written: "%k: %s 5%% %x" for the mark "tick" gives "tick:
// user mark 5% %x". The caller frees the result with XFREE.
char *Asn_Expand(const char *script, const char *name, const char *description) {
  std::string out;
  for (const char *c = script; *c; ++c) {
    if (*c != '%' || !c[1]) {
      out += *c;
      continue;
    }
    ++c;
    if (*c == '%') {
      out += '%';
    } else if (*c == 'k') {
      out += name;
    } else if (*c == 's') {
      out += description;
    } else {
      out += '%';
      out += *c;
    }
  }
  return Copy(out.c_str());
}

int Asn_Init(Tcl_Interp *interp) {
  if (Tcl_GetAssocData(interp, "Asn", nullptr)) return TCL_OK;
  // The data must be non-null, since the test above takes null to mean not yet initialised.
  // DeleteInterp ignores the value.
  Tcl_SetAssocData(interp, "Asn", DeleteInterp, reinterpret_cast<ClientData>(42));
  if (interpCount++ == 0) {
    for (auto &s : slots) s = nullptr;
    Tcl_InitHashTable(&table, TCL_STRING_KEYS);
  }
  return TCL_OK;
}

int Asn_Create(Tcl_Interp *interp, const char *name, const char *script) {
  Asn_Init(interp);
  // Removing the old handler first also frees its slot and token, so the entry created below is
  // new.
  if (Tcl_HashEntry *old = Find(nullptr, name)) FreeHandler(old);
  int sig = SignalOf(name);
  Handler *h = static_cast<Handler *>(XMALLOC(sizeof(Handler)));
  h->interp = interp;
  h->signal = sig;
  h->name = Copy(sig > 0 ? Tcl_SignalId(sig) : name);
  h->script = Copy(script);
  h->token = Tcl_AsyncCreate(AsyncProc, h);
  int isNew = 0;
  Tcl_HashEntry *e = Tcl_CreateHashEntry(&table, h->name, &isNew);
  Tcl_SetHashValue(e, h);
  if (sig > 0) {
    // The slot is filled once the handler is complete and before the signal is caught, so the
    // first signal already finds it.
    slots[sig] = h;
    Install(sig);
  }
  return TCL_OK;
}

int Asn_Delete(Tcl_Interp *interp, const char *name) {
  // Searches without an interpreter because this function words its own error.
  Tcl_HashEntry *e = Find(nullptr, name);
  if (!e) {
    std::string msg = std::string("async handler for \"") + name + "\" does not exists";
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
    return TCL_ERROR;
  }
  FreeHandler(e);
  return TCL_OK;
}

int Asn_Mark(Tcl_Interp *interp, const char *name) {
  Tcl_HashEntry *e = Find(interp, name);
  if (!e) return TCL_ERROR;
  // This requests a run and returns; AsyncProc evaluates the script later.
  Tcl_AsyncMark(static_cast<Handler *>(Tcl_GetHashValue(e))->token);
  return TCL_OK;
}

int Asn_Script(Tcl_Interp *interp, const char *name) {
  Tcl_HashEntry *e = Find(interp, name);
  if (!e) return TCL_ERROR;
  Tcl_SetObjResult(interp, Tcl_NewStringObj(static_cast<Handler *>(Tcl_GetHashValue(e))->script, -1));
  return TCL_OK;
}

int Asn_List(Tcl_Interp *interp, Tcl_Interp *owner) {
  if (interpCount == 0) return TCL_OK;
  Tcl_HashSearch s;
  for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&table, &s); e; e = Tcl_NextHashEntry(&s)) {
    Handler *h = static_cast<Handler *>(Tcl_GetHashValue(e));
    if (!owner || h->interp == owner) Tcl_AppendElement(interp, h->name);
  }
  return TCL_OK;
}

int Asn_Signals(Tcl_Interp *interp) {
  for (const auto &s : kSignals) Tcl_AppendElement(interp, s.name);
  return TCL_OK;
}

}  // extern "C"
