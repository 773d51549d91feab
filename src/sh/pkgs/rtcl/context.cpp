// The context command: remote-Tcl servers and links, their handshake, the
// object stream between them and the calls it carries.
#include <netdb.h>
#include <tcl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "cmds.h"
#include "obj.h"
#include "rtclnet.h"
#include "rtclauth.h"
#include "rtclwire.h"
#include "subprocl.h"
#include "xmalloc.h"

namespace {

// Handshake limits: the password line, the lines a client reads, how many
// connections may be logging in at once, and how long each side waits.
constexpr size_t kPasswordLineMax = 64;
// Applies to the banner, the token and the answer alike. The answer can also be a refusal made of
// the connect callback's own text, so that text has to fit this length to reach the client's
// script whole.
constexpr size_t kGreetingLineMax = 1024;
// Counted for each server in Server::unauthenticated. Accept closes a further connection without a
// greeting while eight others are still logging in.
constexpr int kUnauthenticatedMax = 8;
constexpr int kPasswordTimeoutMs = 5000;
// One budget for all the lines LinkCmd reads, counted from after the TCP connect: if the banner
// takes 7 seconds, 3 seconds are left for the token and the answer together.
constexpr int kLinkHandshakeTimeoutMs = 10000;
// Calls served while waiting for a reply, one inside the other.
constexpr int kNestingMax = 32;
// Output queued beyond this stops a connection's requests being read until
// its peer takes the replies.
constexpr size_t kBackpressure = 1u << 20;
// Bytes read per readable event, so one busy peer does not starve the rest.
constexpr size_t kReadChunk = 4u << 20;
// Period of the timer that Reap starts anew after each run.
constexpr int kReapIntervalMs = 10000;

// Number of WaitReply calls now on the stack, over all endpoints and interpreters of the process.
// ServeRequest and ServeLinkRequest refuse a new call once it reaches kNestingMax, which bounds
// the recursion of two ends calling each other back.
int nesting = 0;

/// A container handler: built in (the protocol's own) or a script callback.
struct Handler {
  // When set, DispatchPreserved picks a C++ routine by the object's type name and the script is
  // not used.
  bool builtin = false;
  std::string script;
};

struct Server;

/// Either end of the object stream: a server's connection or a client's link.
struct Endpoint {
  // Endpoint has no virtual methods, so isLink decides which downcast is valid. It also has to
  // remain the first base of Conn and Link: Preserve receives an Endpoint pointer while
  // Tcl_EventuallyFree receives the derived one, and Tcl matches the two by address.
  Tcl_Interp *interp = nullptr;
  // Owns the descriptor that the wire reads and writes. After the channel options are set it is
  // used just to query socket names and to close, and CloseEndpoint resets it to null.
  Tcl_Channel chan = nullptr;
  RtclWire wire;
  int mask = 0;  ///< file events being watched
  // Goes from false to true once, in CloseEndpoint, and is not reset. The object may outlive this
  // for as long as someone holds a Preserve on it, so code that ran a script has to test it again.
  bool closed = false;
  // True while an idle callback, which holds its own Preserve, is waiting to run.
  bool drainScheduled = false;
  bool isLink = false;
};

/// An alias command a connection has at its server.
struct AliasCmd {
  // The Tcl command owns this record: AliasDeleted frees it and takes it out of the connection's
  // list, however the command came to be deleted.
  struct Conn *conn;
  std::string name;    ///< as the peer named it
  std::string target;  ///< the target words joined as a list
  Tcl_Command cmd;
};

/// One accepted connection of a server.
struct Conn : Endpoint {
  Server *srv = nullptr;
  int id = 0;
  std::string peer;
  int peerPort = 0;
  // Numbers the alias calls sent to the client. The client numbers its requests separately with
  // Link::nextId, so the same id can be in use in both directions; the object type tells a request
  // from a reply.
  int nextAliasId = 0;
  Tcl_TimerToken timer = nullptr;
  // While true, the bytes received are a text line and not objects, and the connection is counted
  // in Server::unauthenticated. The flag and the counter have to change together.
  bool authenticating = true;
  // The challenge sent in the greeting, needed until the client's answer has been checked and then
  // cleared.
  std::string token;
  std::vector<AliasCmd *> aliases;  ///< newest first
};

/// A listening server and its connections.
struct Server {
  Tcl_Interp *interp = nullptr;
  std::string hostname;
  int port = 0;
  std::string password;
  std::vector<Tcl_Channel> listeners;
  std::vector<Conn *> conns;
  // Ids count up and are not reused when a connection closes, so a script holding an old id gets
  // an error and not another client.
  int nextId = 0;
  // The connection whose script is being evaluated. ServeRequest saves and restores it together
  // with inRequest, because requests can nest.
  Conn *current = nullptr;
  bool inRequest = false;
  std::map<std::string, Handler> handlers;
  std::map<std::string, std::string> events;
  Tcl_Command cmd = nullptr;
  std::string name;          ///< the server command's name, as given
  std::string qualified;     ///< and fully qualified
  std::string evalPath;      ///< child interpreter of remote scripts; "" = own
  bool ownsEvalInterp = false;
  // Raised in Accept, lowered either when the login succeeds or in CloseEndpoint when it did not.
  int unauthenticated = 0;
  bool dead = false;
};

/// A client's link to a server.
struct Link : Endpoint {
  Tcl_Command cmd = nullptr;
  std::string name;
  std::map<std::string, Handler> handlers;
  std::map<std::string, std::string> events;
  // The list ServeLinkRequest checks an incoming call against. LnkAliasCmd changes an entry only
  // after the server has accepted the change.
  std::map<std::string, std::string> aliases;  ///< registered here: name to target
  int nextId = 0;
};

/* ---- small helpers ---- */

int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  return TCL_ERROR;
}

// The list takes a reference to each word, so words made just for this call are freed with it
// while words held elsewhere survive. Quoting is that of a Tcl list: the words a and "b c" give "a
// {b c}", and no words give the empty string.
std::string Merge(int n, Tcl_Obj *const *words) {
  Tcl_Obj *l = Tcl_NewListObj(n, words);
  Tcl_IncrRefCount(l);
  std::string s = Tcl_GetString(l);
  Tcl_DecrRefCount(l);
  return s;
}

// Used for the code word handed to an rtcl_result callback; a code without a name of its own is
// written in decimal, so 7 gives "7".
std::string CodeWord(int code) {
  switch (code) {
    case TCL_OK: return "ok";
    case TCL_ERROR: return "error";
    case TCL_RETURN: return "return";
    case TCL_BREAK: return "break";
    case TCL_CONTINUE: return "continue";
    default: return std::to_string(code);
  }
}

// A received string field: absent, or bytes ending in their NUL.
bool FieldText(const char *p, int32_t length, std::string *out) {
  // Length 0 means the field is absent and gives an empty string with success, while a null
  // pointer with any other length is refused. The length counts the NUL, so "abc" arrives as 4
  // bytes. The text ends at the first NUL, whatever the length says beyond it.
  if (length == 0 || !p) {
    out->clear();
    return length == 0;
  }
  if (length < 0 || p[length - 1] != '\0') return false;
  out->assign(p);
  return true;
}

// Sets a string field and its length (with the NUL).
void SetField(char **p, int32_t *length, const std::string &s) {
  *length = static_cast<int32_t>(s.size() + 1);
  *p = static_cast<char *>(XMALLOC(s.size() + 1));
  // Copies the terminator as well, since FieldText at the other end refuses a field whose last
  // counted byte is not NUL.
  memcpy(*p, s.c_str(), s.size() + 1);
}

// Tcl_Preserve counts holders by address, and Tcl_EventuallyFree waits until the last of them
// releases. Code here takes a hold before running anything that can evaluate a script, because a
// script may close the connection or delete the command it is working for.
void Preserve(void *p) { Tcl_Preserve(static_cast<ClientData>(p)); }
void Release(void *p) { Tcl_Release(static_cast<ClientData>(p)); }

// The cast back to the derived type is needed: Endpoint has no virtual destructor, so deleting
// through the base would be undefined.
void FreeConn(char *p) { delete reinterpret_cast<Conn *>(p); }
void FreeLink(char *p) { delete reinterpret_cast<Link *>(p); }
void FreeServer(char *p) { delete reinterpret_cast<Server *>(p); }


/* ---- record types ---- */

/// The remote-Tcl container types, found once per process.
struct Types {
  // Filled in by FindTypes during Context_Init. The New... functions below depend on it having
  // run.
  Cntr *request = nullptr;
  Cntr *alias = nullptr;
  Cntr *result = nullptr;
} types;

// Mode 0 asks the peer to evaluate the script, and mode 1 is an alias call that also carries the
// alias name. The caller owns the entry and releases it with FreeEntry, also after a successful
// Send.
ObjEntry *NewRequest(const std::string &script, const std::string *name, int mode, int id) {
  RtclRequest *q = static_cast<RtclRequest *>(XMALLOC(sizeof(RtclRequest)));
  // Zeroing leaves an unset optional field as a null pointer with length 0, which FieldText reads
  // as absent.
  memset(q, 0, sizeof *q);
  SetField(&q->script, &q->scriptLength, script);
  if (name) SetField(&q->name, &q->nameLength, *name);
  q->mode = mode;
  q->id = id;
  GS_Result *r = GS_NewResult();
  ObjEntry *e = Cntr_NewObject(r, types.request, q);
  GS_FreeResult(r);
  return e;
}

// ServeAlias understands opcode 0 as a query for one target, 1 as set, or remove when the target
// is empty, and 2 as a list of names.
ObjEntry *NewAliasRequest(const std::string &name, const std::string *target, int opcode, int id) {
  RtclAlias *a = static_cast<RtclAlias *>(XMALLOC(sizeof(RtclAlias)));
  memset(a, 0, sizeof *a);
  SetField(&a->name, &a->nameLength, name);
  if (target) SetField(&a->target, &a->targetLength, *target);
  a->opcode = opcode;
  a->id = id;
  GS_Result *r = GS_NewResult();
  ObjEntry *e = Cntr_NewObject(r, types.alias, a);
  GS_FreeResult(r);
  return e;
}

// The id repeats that of the request being answered, since WaitReply matches on it. Error info and
// error code are left absent when null is passed.
ObjEntry *NewResult(int code, const std::string &result, const std::string *errorInfo, const std::string *errorCode,
                    int id) {
  RtclResult *x = static_cast<RtclResult *>(XMALLOC(sizeof(RtclResult)));
  memset(x, 0, sizeof *x);
  x->code = code;
  SetField(&x->result, &x->resultLength, result);
  if (errorInfo) SetField(&x->errorInfo, &x->errorInfoLength, *errorInfo);
  if (errorCode) SetField(&x->errorCode, &x->errorCodeLength, *errorCode);
  x->id = id;
  GS_Result *r = GS_NewResult();
  ObjEntry *e = Cntr_NewObject(r, types.result, x);
  GS_FreeResult(r);
  return e;
}

// For entries that were not given a name in an interpreter, and null is accepted. Named objects
// are deleted through DropObject instead.
void FreeEntry(ObjEntry *e) {
  if (!e) return;
  GS_Result *r = GS_NewResult();
  Cntr_FreeObject(r, e);
  GS_FreeResult(r);
}

/// What a reply carried, read out of its record.
struct Reply {
  int id = 0;
  int code = 0;
  std::string result, errorInfo, errorCode;
  bool wellFormed = true;
};

// A reply with a broken string is turned into an error under its original id, so the caller
// waiting for that id still gets an answer. The strings checked before the broken one may already
// be filled in, which is why the error fields are cleared.
Reply ReadReply(const ObjEntry *e) {
  const RtclResult *x = static_cast<const RtclResult *>(e->data);
  Reply rep;
  rep.id = x->id;
  rep.code = x->code;
  rep.wellFormed = FieldText(x->result, x->resultLength, &rep.result) &&
                   FieldText(x->errorInfo, x->errorInfoLength, &rep.errorInfo) &&
                   FieldText(x->errorCode, x->errorCodeLength, &rep.errorCode);
  if (!rep.wellFormed) {
    rep.code = TCL_ERROR;
    rep.result = "malformed reply: a string does not end with its NUL";
    rep.errorInfo.clear();
    rep.errorCode.clear();
  }
  return rep;
}

/* ---- the event loop side of an endpoint ---- */

void CloseEndpoint(Endpoint *ep, bool background);
void Drain(Endpoint *ep);
void DispatchObject(Endpoint *ep, const std::string &name, bool eventPath);

void WatchProc(ClientData cd, int mask);

// Watches for what the endpoint can use now: input unless too much output
// waits, output while some is queued.
void UpdateWatch(Endpoint *ep) {
  // With nothing queued only input is watched, with 1 to 1048575 bytes queued both directions are,
  // and from 1048576 bytes only output is. A closed endpoint wants nothing. The handler is touched
  // only when this set differs from the one recorded in mask.
  int want = 0;
  if (!ep->closed) {
    size_t pending = RtclWire_Pending(&ep->wire);
    if (pending < kBackpressure) want |= TCL_READABLE;
    if (pending) want |= TCL_WRITABLE;
  }
  if (want == ep->mask) return;
  if (want)
    Tcl_CreateFileHandler(ep->wire.fd, want, WatchProc, ep);
  else
    Tcl_DeleteFileHandler(ep->wire.fd);
  ep->mask = want;
}

void DrainIdle(ClientData cd) {
  Endpoint *ep = static_cast<Endpoint *>(cd);
  // Cleared before draining, so that a handler run by Drain can schedule another round.
  ep->drainScheduled = false;
  Drain(ep);
  Release(ep);
}

// Objects left in the buffer by a wait are served from the event loop.
void ScheduleDrain(Endpoint *ep) {
  // Bytes already moved into the wire's buffer do not make the socket readable again, so without
  // this callback they would lie there until the peer sent more. One pending callback is enough,
  // as Drain takes all whole objects.
  if (ep->drainScheduled || ep->closed) return;
  ep->drainScheduled = true;
  // Matched by the Release in DrainIdle; the endpoint may be closed before the callback runs.
  Preserve(ep);
  Tcl_DoWhenIdle(DrainIdle, ep);
}

// Queues an entry and writes what the socket takes now.
bool Send(Endpoint *ep, ObjEntry *entry, std::string *err) {
  // True means queued, not necessarily delivered: what the socket did not take is written later by
  // WatchProc. On failure the endpoint is left open and the caller decides. An empty wire.error on
  // an open endpoint then means that the entry itself was refused, not that the connection broke.
  if (ep->closed) {
    *err = "connection is closed";
    return false;
  }
  GS_Result *r = GS_NewResult();
  bool ok = RtclWire_QueueObject(&ep->wire, r, entry);
  if (!ok) *err = GS_GetResult(r);
  GS_FreeResult(r);
  if (!ok) return false;
  if (!RtclWire_Flush(&ep->wire)) {
    *err = "write failed: " + ep->wire.error;
    return false;
  }
  UpdateWatch(ep);
  return true;
}

// Writes everything queued before returning, reading meanwhile so that two
// ends sending at once do not wait on each other.
bool FlushAll(Endpoint *ep, std::string *err) {
  while (!ep->closed && RtclWire_Pending(&ep->wire)) {
    // Input is accepted only while less than one largest object plus 8 bytes is buffered. This
    // bounds the memory used while the peer sends and this end does nothing but write.
    bool read = RtclWire_Buffered(&ep->wire) < (Cntr_MaxObjectSize() + 8);
    if (!RtclWire_Wait(&ep->wire, -1, read)) break;
  }
  // The loop also ends when the wait fails, so success is judged here by the wire's error and the
  // closed flag, not by how the loop was left.
  if (!ep->wire.error.empty() || ep->closed) {
    *err = "write failed: " + (ep->wire.error.empty() ? std::string("connection is closed") : ep->wire.error);
    return false;
  }
  UpdateWatch(ep);
  // Objects read during the loop have not been served yet.
  if (RtclWire_Buffered(&ep->wire)) ScheduleDrain(ep);
  return true;
}

/*
 * The next whole object in the buffer, made a named object. 1: its name in
 * *name; 0: none yet; -1: bad data (message in *err).
 */
int TakeObject(Endpoint *ep, std::string *name, std::string *err) {
  const unsigned char *body = nullptr;
  size_t length = 0;
  int got = RtclWire_PeekObject(&ep->wire, &body, &length);
  if (got < 0) {
    *err = ep->wire.error;
    return -1;
  }
  if (got == 0) return 0;
  GS_Result *r = GS_NewResult();
  ObjEntry *e = Cntr_DeserializeBody(r, nullptr, body, length);
  if (!e) *err = GS_GetResult(r);
  GS_FreeResult(r);
  // Done after deserialising has read the bytes and before the failure return, so an object that
  // cannot be built is dropped from the buffer as well.
  RtclWire_Consume(&ep->wire, length);
  if (!e) return -1;
  Tcl_Interp *interp = ep->interp;
  // Obj_CreateEntry hands back the new name through the interpreter's result. The previous result
  // is put aside under a reference of its own and restored on both paths, because this can run in
  // the middle of a command that is waiting for a reply.
  Tcl_Obj *saved = Tcl_GetObjResult(interp);
  Tcl_IncrRefCount(saved);
  if (Obj_CreateEntry(interp, e) != TCL_OK) {
    *err = Tcl_GetString(Tcl_GetObjResult(interp));
    Tcl_SetObjResult(interp, saved);
    Tcl_DecrRefCount(saved);
    // The entry did not become a named object, so it is still ours to release.
    FreeEntry(e);
    return -1;
  }
  *name = Tcl_GetString(Tcl_GetObjResult(interp));
  Tcl_SetObjResult(interp, saved);
  Tcl_DecrRefCount(saved);
  return 1;
}

// Serves every whole object the buffer holds, on the event loop's behalf.
void Drain(Endpoint *ep) {
  // A handler's script may close this endpoint, so it is held for the whole loop and closed is
  // tested before each object. The loop also stops at the output limit, otherwise a peer that
  // sends requests without taking the replies could grow the queue without end.
  Preserve(ep);
  while (!ep->closed && RtclWire_Pending(&ep->wire) < kBackpressure) {
    // Until the login is complete the buffer holds text and not objects.
    if (!ep->isLink && static_cast<Conn *>(ep)->authenticating) break;
    std::string name, err;
    int got = TakeObject(ep, &name, &err);
    if (got == 0) break;
    if (got < 0) {
      // A bad object ends the connection, as nothing after it in the stream is tried.
      CloseEndpoint(ep, true);
      break;
    }
    DispatchObject(ep, name, true);
  }
  Release(ep);
}

void HandshakeInput(Conn *c);

void WatchProc(ClientData cd, int mask) {
  Endpoint *ep = static_cast<Endpoint *>(cd);
  Preserve(ep);
  // Output goes first. If it succeeds and the socket is readable too, the same call goes on to
  // read.
  if ((mask & TCL_WRITABLE) && !RtclWire_Flush(&ep->wire)) {
    CloseEndpoint(ep, true);
  } else if (mask & TCL_READABLE) {
    // During the handshake only a password line is read, in small pieces.
    bool handshake = !ep->isLink && static_cast<Conn *>(ep)->authenticating;
    // The small read during the login matches the short line expected then. HandshakeInput looks
    // at the wire's end-of-file and error state itself, so the returned count matters only on the
    // object path.
    long got = RtclWire_Fill(&ep->wire, handshake ? 128 : kReadChunk);
    if (handshake) {
      HandshakeInput(static_cast<Conn *>(ep));
    } else {
      // Whole objects already received are served before a failed read closes the endpoint, so the
      // last requests of a peer are not lost with its connection.
      Drain(ep);
      if (got < 0 && !ep->closed) CloseEndpoint(ep, true);
    }
  }
  if (!ep->closed) UpdateWatch(ep);
  Release(ep);
}

/* ---- script callbacks ---- */

// The callback of a name, else the one registered as "unknown".
const std::string *Callback(const std::map<std::string, std::string> &table, const std::string &name) {
  // Returns null when neither entry exists. The pointer goes into the table, so it holds only
  // until a script changes that entry.
  auto it = table.find(name);
  if (it == table.end()) it = table.find("unknown");
  return it == table.end() ? nullptr : &it->second;
}

// Evaluates "<callback> <words as list elements>" at global level.
int RunCallback(Tcl_Interp *interp, const std::string &callback, const std::vector<std::string> &words) {
  // The words become single list elements, so text from the peer cannot turn into further words or
  // commands; the callback is prefixed as plain script text. For example "log x" with srv, 3 and
  // close runs "log x srv 3 close".
  std::vector<Tcl_Obj *> objs;
  for (const std::string &w : words) objs.push_back(Tcl_NewStringObj(w.c_str(), static_cast<int>(w.size())));
  // The script is complete before it is evaluated. The callback refers into an event table that
  // the script itself may change, and it is not read again afterwards.
  std::string script = callback + " " + Merge(static_cast<int>(objs.size()), objs.data());
  return Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
}

// Fires a server event; connection -1 for the server itself.
int FireServerEvent(Server *s, int conn, const char *event) {
  const std::string *cb = Callback(s->events, event);
  // A missing callback counts as success, so a server with neither a connect nor an unknown
  // callback admits each client that knows the password. The callback's result stays in the
  // interpreter for the caller, which saves and restores the state around the call.
  if (!cb || Tcl_InterpDeleted(s->interp)) return TCL_OK;
  return RunCallback(s->interp, *cb, {s->name, std::to_string(conn), event});
}

void FireLinkEvent(Link *l, const char *event) {
  const std::string *cb = Callback(l->events, event);
  if (!cb || Tcl_InterpDeleted(l->interp)) return;
  Tcl_Preserve(l->interp);
  Tcl_InterpState state = Tcl_SaveInterpState(l->interp, TCL_OK);
  // Reported before the state is restored, while the interpreter still holds this callback's
  // error.
  if (RunCallback(l->interp, *cb, {l->name, event}) != TCL_OK) Tcl_BackgroundError(l->interp);
  Tcl_RestoreInterpState(l->interp, state);
  Tcl_Release(l->interp);
}

/* ---- replies and requests ---- */

// Sends a reply; a failed write closes the connection.
void SendReply(Endpoint *ep, ObjEntry *reply) {
  // A null endpoint means that an object is being processed locally and nobody is waiting for the
  // answer. The reply stays the caller's to free.
  if (!ep || ep->closed) return;
  std::string err;
  if (!Send(ep, reply, &err)) {
    // The connection is still good and only the entry was refused, so a short error with the same
    // id goes out in its place. Without it the other end would go on waiting for this id.
    if (ep->wire.error.empty() && !ep->closed) {
      // Too large or not serialisable: the caller hears why.
      const RtclResult *x = static_cast<const RtclResult *>(reply->data);
      ObjEntry *e = NewResult(TCL_ERROR, "reply not sent: " + err, nullptr, nullptr, x->id);
      if (!Send(ep, e, &err)) CloseEndpoint(ep, true);
      FreeEntry(e);
    } else {
      CloseEndpoint(ep, true);
    }
  }
}

ObjEntry *ErrorReply(int id, const std::string &msg) { return NewResult(TCL_ERROR, msg, nullptr, nullptr, id); }

// The reply of an evaluation just done in interp.
ObjEntry *ReplyOf(Tcl_Interp *interp, int code, int id) {
  // Has to run before anything else touches the interpreter: it reads the result and, for an
  // error, the global errorInfo and errorCode variables. A variable that is not set is sent as an
  // empty string.
  std::string result = Tcl_GetString(Tcl_GetObjResult(interp));
  if (code != TCL_ERROR) return NewResult(code, result, nullptr, nullptr, id);
  const char *ei = Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
  const char *ec = Tcl_GetVar2(interp, "errorCode", nullptr, TCL_GLOBAL_ONLY);
  std::string info = ei ? ei : "", ecode = ec ? ec : "";
  return NewResult(code, result, &info, &ecode, id);
}

// Deletes a named object if it is still there.
void DropObject(Tcl_Interp *interp, const std::string &name) {
  // Callers use this between an evaluation and the use of its result, or on an object its handler
  // may already have deleted. So existence is checked first, and the result is put back whatever
  // the two calls left in it.
  Tcl_Obj *saved = Tcl_GetObjResult(interp);
  Tcl_IncrRefCount(saved);
  if (Obj_Find(interp, name.c_str())) Obj_Delete(interp, name.c_str());
  Tcl_SetObjResult(interp, saved);
  Tcl_DecrRefCount(saved);
}

// Looked up by path for each request and not kept as a pointer, because a script can delete the
// child at any time. The result is then null, and ServeRequest answers with an error.
Tcl_Interp *EvalInterp(Server *s) {
  if (s->evalPath.empty()) return s->interp;
  return Tcl_GetSlave(s->interp, s->evalPath.c_str());
}

// A request at a server: its script runs in the server's evaluating
// interpreter with the connection recorded as the current one.
int ServeRequest(Server *s, Conn *c, const std::string &name) {
  ObjEntry *e = Obj_Get(s->interp, "rtcl", name.c_str());
  if (!e) return TCL_ERROR;
  const RtclRequest *q = static_cast<const RtclRequest *>(e->data);
  // The id and the script are copied out before the object is dropped, since the record goes with
  // it.
  int id = q->id;
  std::string script;
  bool ok = FieldText(q->script, q->scriptLength, &script);
  DropObject(s->interp, name);
  ObjEntry *reply;
  Tcl_Interp *target = EvalInterp(s);
  if (!ok) {
    reply = ErrorReply(id, "malformed request: the script does not end with its NUL");
  } else if (nesting >= kNestingMax) {
    reply = ErrorReply(id, "too many nested remote calls");
  } else if (!target || Tcl_InterpDeleted(target)) {
    reply = ErrorReply(id, "the interpreter for remote scripts does not exist");
  } else {
    // Requests nest: the script below may call an alias and wait, and another request can be
    // served during that wait. Restoring the previous pair lets the outer script find its own
    // connection again.
    Conn *prev = s->current;
    bool prevIn = s->inRequest;
    s->current = c;
    // Without a connection the script does not count as being in a request, so the client
    // sub-command refuses.
    s->inRequest = c != nullptr;
    // The script may delete its own interpreter, and the result is still read from it afterwards.
    Tcl_Preserve(target);
    int code = Tcl_EvalEx(target, script.c_str(), -1, TCL_EVAL_GLOBAL);
    // The outcome is taken before the result is reset. Codes other than error travel unchanged, so
    // a break in the script is a break at the caller.
    reply = ReplyOf(target, code, id);
    Tcl_ResetResult(target);
    Tcl_Release(target);
    s->current = prev;
    s->inRequest = prevIn;
  }
  // Outside a request (process of a local object) nobody waits for it.
  SendReply(c, reply);
  FreeEntry(reply);
  return TCL_OK;
}

// The name is appended to the connection's namespace, and Tcl reads two or more colons as a
// separator. So "a:b" passes, while "::puts", ":x" and "x:" are refused, as they could name a
// command elsewhere. Only names sent by the peer are checked here.
bool ValidAliasName(const std::string &n) {
  return !n.empty() && n.find("::") == std::string::npos && n.front() != ':' && n.back() != ':';
}

int AliasCallCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
void AliasDeleted(ClientData cd);

// Defines an alias command of a connection, replacing one of the same name.
std::string DefineAlias(Conn *c, const std::string &name, const std::string &target, const std::string &cmdName) {
  for (AliasCmd *a : c->aliases)
    if (a->name == name) {
      // Deleting the command runs AliasDeleted, which erases the entry from the vector being
      // iterated; the loop has to be left at once.
      Tcl_DeleteCommandFromToken(c->srv->interp, a->cmd);
      break;
    }
  AliasCmd *a = new AliasCmd{c, name, target, nullptr};
  a->cmd = Tcl_CreateObjCommand(c->srv->interp, cmdName.c_str(), AliasCallCmd, a, AliasDeleted);
  c->aliases.insert(c->aliases.begin(), a);
  return name;
}

// Where a connection's peer-defined aliases live: its own namespace.
std::string ConnNamespace(Conn *c) { return c->srv->qualified + "::" + std::to_string(c->id); }

bool RemoveAlias(Conn *c, const std::string &name) {
  for (AliasCmd *a : c->aliases)
    if (a->name == name) {
      // This changes the list too, so the function returns without going on with the loop.
      Tcl_DeleteCommandFromToken(c->srv->interp, a->cmd);
      return true;
    }
  return false;
}

// Copies the fields, drops the object, then answers according to the opcode. The peer works on the
// same list as the server's own alias sub-command, so it can query, replace or remove aliases that
// a server script defined for this connection.
int ServeAlias(Server *s, Conn *c, const std::string &name) {
  ObjEntry *e = Obj_Get(s->interp, "rtcl_alias", name.c_str());
  if (!e) return TCL_ERROR;
  const RtclAlias *a = static_cast<const RtclAlias *>(e->data);
  int id = a->id, opcode = a->opcode;
  std::string alias, target;
  bool ok = FieldText(a->name, a->nameLength, &alias) && FieldText(a->target, a->targetLength, &target);
  DropObject(s->interp, name);
  ObjEntry *reply = nullptr;
  if (!ok) {
    reply = ErrorReply(id, "malformed request: a string does not end with its NUL");
  } else if (!c) {
    reply = ErrorReply(id, "alias requests need a connection");
  } else if (opcode == 0) {
    // An unknown alias gives an empty target and success, not an error.
    std::string t;
    for (AliasCmd *x : c->aliases)
      if (x->name == alias) t = x->target;
    reply = NewResult(TCL_OK, t, nullptr, nullptr, id);
  } else if (opcode == 1 && !target.empty()) {
    // The command is created inside the connection's namespace: alias foo of connection 4 at ::srv
    // becomes ::srv::4::foo, so clients choosing the same name do not collide.
    if (!ValidAliasName(alias))
      reply = ErrorReply(id, "bad alias name \"" + alias + "\"");
    else
      reply = NewResult(TCL_OK, DefineAlias(c, alias, target, ConnNamespace(c) + "::" + alias), nullptr, nullptr, id);
  } else if (opcode == 1) {
    if (RemoveAlias(c, alias))
      reply = NewResult(TCL_OK, "", nullptr, nullptr, id);
    else
      reply = ErrorReply(id, "alias \"" + alias + "\" not found");
  } else if (opcode == 2) {
    std::vector<Tcl_Obj *> names;
    for (AliasCmd *x : c->aliases) names.push_back(Tcl_NewStringObj(x->name.c_str(), -1));
    reply = NewResult(TCL_OK, Merge(static_cast<int>(names.size()), names.data()), nullptr, nullptr, id);
  } else {
    reply = ErrorReply(id, "bad opcode");
  }
  SendReply(c, reply);
  FreeEntry(reply);
  return TCL_OK;
}

// A request at a link. Scripts from the server are never evaluated; an
// alias call reaches only a target this link registered under that name.
int ServeLinkRequest(Link *l, const std::string &name) {
  Tcl_Interp *interp = l->interp;
  ObjEntry *e = Obj_Get(interp, "rtcl", name.c_str());
  if (!e) return TCL_ERROR;
  const RtclRequest *q = static_cast<const RtclRequest *>(e->data);
  int id = q->id, mode = q->mode;
  std::string script, alias;
  bool ok = FieldText(q->script, q->scriptLength, &script) && FieldText(q->name, q->nameLength, &alias);
  DropObject(interp, name);
  ObjEntry *reply = nullptr;
  // Found by the alias name alone; the command words in the request are then compared with the
  // target stored here.
  auto registered = l->aliases.find(alias);
  Tcl_Obj *words = nullptr, *target = nullptr;
  int nw = 0, nt = 0;
  Tcl_Obj **w = nullptr, **t = nullptr;
  if (!ok) {
    reply = ErrorReply(id, "malformed request: a string does not end with its NUL");
  } else if (mode != 1) {
    reply = ErrorReply(id, "remote scripts are not evaluated by this client");
  } else if (nesting >= kNestingMax) {
    reply = ErrorReply(id, "too many nested remote calls");
  } else if (registered == l->aliases.end()) {
    reply = ErrorReply(id, "alias \"" + alias + "\" is not registered by this client");
  } else {
    words = Tcl_NewStringObj(script.c_str(), -1);
    target = Tcl_NewStringObj(registered->second.c_str(), -1);
    Tcl_IncrRefCount(words);
    Tcl_IncrRefCount(target);
    // The registered target must be a prefix of the call, word by word. With the target "puts hi",
    // the call "puts hi there" matches and "puts ho there" does not. Text that is not a valid
    // list, or a call shorter than the target, fails as well.
    bool match = Tcl_ListObjGetElements(nullptr, words, &nw, &w) == TCL_OK &&
                 Tcl_ListObjGetElements(nullptr, target, &nt, &t) == TCL_OK && nt > 0 && nw >= nt;
    for (int i = 0; match && i < nt; ++i) match = strcmp(Tcl_GetString(w[i]), Tcl_GetString(t[i])) == 0;
    Tcl_CmdInfo info;
    if (!match) {
      reply = ErrorReply(id, "alias call \"" + alias + "\" does not match its target");
    } else if (!Tcl_GetCommandInfo(interp, Tcl_GetString(t[0]), &info) || !info.objProc) {
      reply = ErrorReply(id, std::string("alias target \"") + Tcl_GetString(t[0]) + "\" for \"" + alias +
                                 "\" not found");
    } else {
      // The target runs under the alias's name, as the peer called it.
      std::vector<Tcl_Obj *> argv;
      // Continuing that example under the alias p, the target's procedure receives the words p, hi
      // and there.
      argv.push_back(Tcl_NewStringObj(alias.c_str(), -1));
      for (int i = 1; i < nw; ++i) argv.push_back(w[i]);
      // References of our own keep the arguments alive for the call, and free the newly made first
      // word afterwards.
      for (Tcl_Obj *o : argv) Tcl_IncrRefCount(o);
      Tcl_Preserve(interp);
      Tcl_ResetResult(interp);
      // The command's procedure is called directly, without evaluating a script, so nothing in the
      // peer's words undergoes substitution.
      int code = info.objProc(info.objClientData, interp, static_cast<int>(argv.size()), argv.data());
      reply = ReplyOf(interp, code, id);
      Tcl_ResetResult(interp);
      Tcl_Release(interp);
      for (Tcl_Obj *o : argv) Tcl_DecrRefCount(o);
    }
    Tcl_DecrRefCount(words);
    Tcl_DecrRefCount(target);
  }
  SendReply(l, reply);
  FreeEntry(reply);
  return TCL_OK;
}

// Runs the handler of an object's type: built in, a script, or none (the
// object is deleted). A failing handler's object is deleted too.
int DispatchPreserved(Server *s, Conn *c, Link *l, const std::string &name, bool eventPath);

// A handler may delete the server (its script may): it stays readable until then.
int Dispatch(Server *s, Conn *c, Link *l, const std::string &name, bool eventPath) {
  // Only the server is held here. The connection or link is held by the callers: Drain, WaitReply
  // and the process sub-commands.
  if (s) Preserve(s);
  int code = DispatchPreserved(s, c, l, name, eventPath);
  if (s) Release(s);
  return code;
}

// Exactly one of s and l is set, and c may be null when a server processes a local object. The
// handler is chosen by type name, then "unknown"; with neither, the object is deleted and that
// counts as success.
int DispatchPreserved(Server *s, Conn *c, Link *l, const std::string &name, bool eventPath) {
  Tcl_Interp *interp = l ? l->interp : s->interp;
  ObjEntry *e = Obj_Find(interp, name.c_str());
  if (!e) return TCL_ERROR;
  // Copied, as the object may be gone by the time the name is needed.
  std::string type = e->type->name;
  std::map<std::string, Handler> &handlers = l ? l->handlers : s->handlers;
  auto it = handlers.find(type);
  if (it == handlers.end()) it = handlers.find("unknown");
  if (it == handlers.end()) {
    DropObject(interp, name);
    return TCL_OK;
  }
  // A copy, because the handler's script may replace its own entry or delete the server, which
  // clears the table.
  Handler h = it->second;
  int code;
  if (h.builtin) {
    if (l)
      code = type == "rtcl" ? ServeLinkRequest(l, name) : TCL_OK;
    else if (type == "rtcl")
      code = ServeRequest(s, c, name);
    else if (type == "rtcl_alias")
      code = ServeAlias(s, c, name);
    else
      code = TCL_OK;
  } else {
    std::vector<std::string> words;
    if (l) {
      words.push_back(l->name);
    } else {
      words.push_back(s->name);
      words.push_back(std::to_string(c ? c->id : -1));
    }
    words.push_back(type);
    if (type == "rtcl_result") {
      // A result is handed over as values and not as an object. For a link lk, a reply to request
      // 5 adds the words "lk rtcl_result 5 ok 42 {} {}" to the callback.
      Reply rep = ReadReply(e);
      DropObject(interp, name);
      words.insert(words.end(), {std::to_string(rep.id), CodeWord(rep.code), rep.result, rep.errorInfo, rep.errorCode});
    } else {
      // The script gets the object's name and, if it succeeds, the object stays until a script
      // deletes it.
      words.push_back(name);
    }
    code = RunCallback(interp, h.script, words);
  }
  // A return from the callback counts as success; break, continue and other codes are failures
  // like an error. The drop keeps the interpreter's result, so the message is still there for the
  // background report.
  if (code != TCL_OK && code != TCL_RETURN) {
    DropObject(interp, name);
    if (eventPath) Tcl_BackgroundError(interp);
  }
  return code;
}

void DispatchObject(Endpoint *ep, const std::string &name, bool eventPath) {
  Tcl_Interp *interp = ep->interp;
  Tcl_Preserve(interp);
  // Objects are also served while a command waits for its reply. Saving the state keeps a
  // handler's result and error details from leaking into that command.
  Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
  if (ep->isLink)
    Dispatch(nullptr, nullptr, static_cast<Link *>(ep), name, eventPath);
  else
    Dispatch(static_cast<Conn *>(ep)->srv, static_cast<Conn *>(ep), nullptr, name, eventPath);
  Tcl_RestoreInterpState(interp, state);
  Tcl_Release(interp);
}

/* ---- waiting for replies and objects ---- */

bool exiting = false;
// From then on, closing skips the die and close callbacks. The handler is registered with each
// server and link created, and setting the flag again has no effect.
void MarkExiting(ClientData) { exiting = true; }

/*
 * Waits for the reply of id, serving every other object meanwhile, so calls
 * in the other direction go on. False with the message when the connection
 * fails or closes first (it is closed then).
 */
bool WaitReply(Endpoint *ep, int id, Reply *out, std::string *err) {
  Preserve(ep);
  // Raised for the whole wait, as any object served below may evaluate a script that starts
  // another call.
  ++nesting;
  bool done = false;
  while (!done) {
    if (ep->closed) {
      *err = "connection closed";
      break;
    }
    std::string name;
    // The buffer is emptied before the socket is waited on: the reply may already be in it, and
    // the peer might send nothing more to wake us.
    int got = TakeObject(ep, &name, err);
    if (got < 0) {
      CloseEndpoint(ep, false);
      break;
    }
    if (got > 0) {
      ObjEntry *e = Obj_Find(ep->interp, name.c_str());
      // Only a result with the awaited id ends the wait. Replies to async requests have other ids
      // and go to the handler table like any other object.
      if (e && strcmp(e->type->name, "rtcl_result") == 0 &&
          static_cast<const RtclResult *>(e->data)->id == id) {
        *out = ReadReply(e);
        DropObject(ep->interp, name);
        done = true;
      } else {
        Tcl_ResetResult(ep->interp);
        DispatchObject(ep, name, false);
      }
      continue;
    }
    if (!RtclWire_Wait(&ep->wire, -1, true)) {
      *err = ep->wire.error.empty() ? "unexpected eof" : "read failed: " + ep->wire.error;
      CloseEndpoint(ep, false);
      break;
    }
  }
  --nesting;
  // The wait read the socket outside the event loop, so the watched events may be out of date and
  // whole objects may be left in the buffer.
  if (!ep->closed) {
    UpdateWatch(ep);
    if (RtclWire_Buffered(&ep->wire)) ScheduleDrain(ep);
  }
  Release(ep);
  return done;
}

// Reads the next object whatever it is (recv). 1 with its name, else the message.
bool WaitObject(Endpoint *ep, std::string *name, std::string *err) {
  // Unlike WaitReply this takes whatever comes first and dispatches nothing, so a request received
  // this way is not answered unless a script processes it.
  Preserve(ep);
  bool done = false;
  while (!ep->closed) {
    int got = TakeObject(ep, name, err);
    if (got < 0) {
      CloseEndpoint(ep, false);
      break;
    }
    if (got > 0) {
      done = true;
      break;
    }
    if (!RtclWire_Wait(&ep->wire, -1, true)) {
      *err = ep->wire.error.empty() ? "unexpected eof" : "read failed: " + ep->wire.error;
      CloseEndpoint(ep, false);
      break;
    }
  }
  // Covers an endpoint that was already closed when the loop began, where nothing has set a
  // message.
  if (!done && err->empty()) *err = "connection closed";
  if (!ep->closed) {
    UpdateWatch(ep);
    if (RtclWire_Buffered(&ep->wire)) ScheduleDrain(ep);
  }
  Release(ep);
  return done;
}

// Takes a reply over as the command's own outcome.
int Outcome(Tcl_Interp *interp, const Reply &rep, bool withErrorInfo) {
  // Codes other than error are returned as they came, so a remote break or continue acts on the
  // caller's loop. For an error the remote details are installed through the return options.
  Tcl_SetObjResult(interp, Tcl_NewStringObj(rep.result.c_str(), -1));
  if (rep.code != TCL_ERROR || !withErrorInfo) return rep.code;
  Tcl_Obj *opts = Tcl_NewDictObj();
  Tcl_IncrRefCount(opts);
  Tcl_DictObjPut(nullptr, opts, Tcl_NewStringObj("-code", -1), Tcl_NewIntObj(TCL_ERROR));
  // Level 0 makes the code apply to this very command and not to the procedure calling it, so
  // Tcl_SetReturnOptions returns TCL_ERROR here.
  Tcl_DictObjPut(nullptr, opts, Tcl_NewStringObj("-level", -1), Tcl_NewIntObj(0));
  Tcl_DictObjPut(nullptr, opts, Tcl_NewStringObj("-errorcode", -1),
                 Tcl_NewStringObj(rep.errorCode.empty() ? "NONE" : rep.errorCode.c_str(), -1));
  if (!rep.errorInfo.empty())
    Tcl_DictObjPut(nullptr, opts, Tcl_NewStringObj("-errorinfo", -1), Tcl_NewStringObj(rep.errorInfo.c_str(), -1));
  int code = Tcl_SetReturnOptions(interp, opts);
  Tcl_DecrRefCount(opts);
  return code;
}

// An alias command at a server: the call goes to the client as a mode-1
// request and the reply is the command's outcome.
int AliasCallCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  AliasCmd *a = static_cast<AliasCmd *>(cd);
  Conn *c = a->conn;
  std::string script = a->target;
  // Arguments are quoted as list elements behind the target: "puts hi" called with "a b" and c
  // sends "puts hi {a b} c".
  if (objc > 1) script += " " + Merge(objc - 1, objv + 1);
  int id = c->nextAliasId++;
  ObjEntry *q = NewRequest(script, &a->name, 1, id);
  std::string err;
  // The wait below can serve a request that removes this alias and frees its record. Everything
  // needed from it has been read by now, and the rest uses only the connection, which is held
  // here.
  Preserve(c);
  bool sent = Send(c, q, &err);
  FreeEntry(q);
  Reply rep;
  int code;
  if (!sent) {
    CloseEndpoint(c, false);
    code = Error(interp, err);
  } else if (!WaitReply(c, id, &rep, &err)) {
    code = Error(interp, err);
  } else {
    code = Outcome(interp, rep, true);
  }
  Release(c);
  return code;
}

// Runs for each way a command can go: removal, replacement, renaming to nothing or deletion of the
// interpreter. Loops that delete until the list is empty rely on the erase here. The connection
// has to be alive, so CloseEndpoint deletes the aliases before letting it go.
void AliasDeleted(ClientData cd) {
  AliasCmd *a = static_cast<AliasCmd *>(cd);
  auto &list = a->conn->aliases;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (*it == a) {
      list.erase(it);
      break;
    }
  delete a;
}

/* ---- closing ---- */

void CloseEndpoint(Endpoint *ep, bool background) {
  (void)background;
  if (ep->closed) return;
  // Set before anything else, since the steps below run scripts and delete commands that can come
  // back here; LinkDeleted does so directly. The second call then returns at once.
  ep->closed = true;
  Preserve(ep);
  // The handler goes before the channel is closed, while the descriptor number is still ours.
  // Afterwards the number could belong to another file.
  if (ep->mask) Tcl_DeleteFileHandler(ep->wire.fd);
  ep->mask = 0;
  if (ep->isLink) {
    Link *l = static_cast<Link *>(ep);
    Tcl_Close(nullptr, l->chan);
    l->chan = nullptr;
    // Fired while the link command still exists, so the callback can use it. Sending, receiving
    // and evaluating report a closed connection by then, while info still answers.
    if (!exiting) FireLinkEvent(l, "die");
    if (l->cmd) {
      // The token is cleared first, and it is tested after the callback because that script may
      // have deleted the command already.
      Tcl_Command cmd = l->cmd;
      l->cmd = nullptr;
      Tcl_DeleteCommandFromToken(l->interp, cmd);
    }
    // Frees at once or, if others such as Drain or WaitReply still hold the endpoint, when the
    // last of them releases it.
    Tcl_EventuallyFree(l, FreeLink);
  } else {
    Conn *c = static_cast<Conn *>(ep);
    Server *s = c->srv;
    if (c->timer) Tcl_DeleteTimerHandler(c->timer);
    c->timer = nullptr;
    // A completed login has already taken this connection out of the count.
    if (c->authenticating) --s->unauthenticated;
    Tcl_Close(nullptr, c->chan);
    c->chan = nullptr;
    // Removed before the close callback runs, so a script listing the connections there does not
    // see this one.
    for (auto it = s->conns.begin(); it != s->conns.end(); ++it)
      if (*it == c) {
        s->conns.erase(it);
        break;
      }
    while (!c->aliases.empty()) Tcl_DeleteCommandFromToken(s->interp, c->aliases.front()->cmd);
    if (!Tcl_InterpDeleted(s->interp)) {
      // The aliases are gone by now; this also removes whatever else was defined in the
      // connection's namespace. The namespace exists only if something was created in it.
      Tcl_Namespace *ns = Tcl_FindNamespace(s->interp, ConnNamespace(c).c_str(), nullptr, 0);
      if (ns) Tcl_DeleteNamespace(ns);
    }
    if (!exiting && !Tcl_InterpDeleted(s->interp)) {
      Tcl_Preserve(s->interp);
      Tcl_InterpState state = Tcl_SaveInterpState(s->interp, TCL_OK);
      if (FireServerEvent(s, c->id, "close") != TCL_OK) Tcl_BackgroundError(s->interp);
      Tcl_RestoreInterpState(s->interp, state);
      Tcl_Release(s->interp);
    }
    Tcl_EventuallyFree(c, FreeConn);
  }
  Release(ep);
}

/* ---- the server's handshake ---- */

void ApplyChannelSettings(Tcl_Channel chan) {
  Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
  Tcl_SetChannelOption(nullptr, chan, "-buffering", "full");
  Tcl_SetChannelOption(nullptr, chan, "-buffersize", "1000000");
}

// Returns -1 when the channel has no descriptor to read from. The channel keeps ownership, so the
// descriptor is released through Tcl_Close and not by closing it directly.
int ChannelFd(Tcl_Channel chan) {
  ClientData h = nullptr;
  if (Tcl_GetChannelHandle(chan, TCL_READABLE, &h) != TCL_OK) return -1;
  return static_cast<int>(reinterpret_cast<intptr_t>(h));
}

void PasswordTimeout(ClientData cd) {
  Conn *c = static_cast<Conn *>(cd);
  // The timer has fired, so the token is stale and CloseEndpoint must not try to delete it.
  c->timer = nullptr;
  Preserve(c);
  RtclWire_QueueText(&c->wire, "timeout waiting for password from " + c->peer + "\n");
  RtclWire_Flush(&c->wire);
  CloseEndpoint(c, true);
  Release(c);
}

// Compares without stopping at the first difference.
bool SameText(const std::string &a, const std::string &b) {
  // A difference in length alone makes the result false. Each pair of bytes in the common part
  // adds its differing bits: "abc" against "abd" ends with 7, the exclusive or of c and d.
  unsigned diff = a.size() != b.size();
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The line takes the place of the "OK" the client expects, and LinkCmd passes it on as the error
// message. It gets one attempt at writing, and the connection closes whether or not the text went
// out.
void Deny(Conn *c, const std::string &line) {
  RtclWire_QueueText(&c->wire, line + "\n");
  RtclWire_Flush(&c->wire);
  CloseEndpoint(c, true);
}

// Called for each readable event until a whole line is there. It then checks the line, asks the
// connect callback and switches the connection to objects. A line over the limit is answered like
// a wrong password.
void HandshakeInput(Conn *c) {
  std::string line;
  int got = RtclWire_TakeLine(&c->wire, kPasswordLineMax, &line);
  if (got < 0) {
    Deny(c, "access denied");
    return;
  }
  if (got == 0) {
    if (c->wire.eof || !c->wire.error.empty()) CloseEndpoint(c, true);
    return;
  }
  Server *s = c->srv;
  std::string expected, err;
  // The client does not send the password but a response worked out from it and the token; the
  // same function computes the expected value here.
  if (!RtclAuth_Response(c->token, s->password, &expected, &err) || !SameText(line, expected)) {
    Deny(c, "access denied");
    return;
  }
  Tcl_Interp *interp = s->interp;
  Tcl_Preserve(interp);
  Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
  // The callback decides on admission: with any code but ok the client is refused, and the
  // callback's result is the line it is sent. That result is read before the interpreter's state
  // is restored.
  int code = FireServerEvent(s, c->id, "connect");
  std::string refusal = Tcl_GetString(Tcl_GetObjResult(interp));
  Tcl_RestoreInterpState(interp, state);
  Tcl_Release(interp);
  // The callback may have closed this connection or deleted the server, or the password timer may
  // have fired while it ran the event loop.
  if (c->closed) return;
  if (code != TCL_OK) {
    Deny(c, refusal);
    return;
  }
  RtclWire_QueueText(&c->wire, "OK\n");
  // If this fails, CloseEndpoint still sees a connection that is logging in and lowers the count
  // itself; that is why the flag and the counter change only afterwards.
  if (!RtclWire_Flush(&c->wire)) {
    CloseEndpoint(c, true);
    return;
  }
  if (c->timer) Tcl_DeleteTimerHandler(c->timer);
  c->timer = nullptr;
  c->authenticating = false;
  --s->unauthenticated;
  c->token.clear();
  UpdateWatch(c);
  // A client may send objects right behind its response line, and they can already be in the
  // buffer.
  if (RtclWire_Buffered(&c->wire)) ScheduleDrain(c);
}

std::string LocalTime() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tm);
  return buf;
}

std::string HostName() {
  char buf[256];
  if (gethostname(buf, sizeof buf) != 0) return "localhost";
  // A name cut to fit the buffer may come back without its terminator.
  buf[sizeof buf - 1] = '\0';
  return buf;
}

void Accept(ClientData cd, Tcl_Channel chan, char *host, int port) {
  Server *s = static_cast<Server *>(cd);
  int fd = ChannelFd(chan);
  std::string token, err;
  // The token is generated last, only for a connection that passed the other tests.
  if (s->dead || s->unauthenticated >= kUnauthenticatedMax || fd < 0 || !RtclAuth_Token(&token, &err)) {
    Tcl_Close(nullptr, chan);
    return;
  }
  Conn *c = new Conn;
  c->interp = s->interp;
  c->chan = chan;
  c->srv = s;
  c->id = s->nextId++;
  c->peer = host;
  c->peerPort = port;
  c->token = token;
  ApplyChannelSettings(chan);
  RtclWire_Attach(&c->wire, fd);
  s->conns.push_back(c);
  // Pairs with authenticating, which is true in a new Conn. From here on, CloseEndpoint keeps the
  // count right on each failure.
  ++s->unauthenticated;
  char pid[32];
  snprintf(pid, sizeof pid, "(%lu)", static_cast<unsigned long>(getpid()));
  // The client reads exactly two lines before it answers: the banner, which it ignores, and the
  // token.
  RtclWire_QueueText(&c->wire, HostName() + pid + " Rtcl-1.0 ready at " + LocalTime() + "\n" + token + "\n");
  if (!RtclWire_Flush(&c->wire)) {
    CloseEndpoint(c, true);
    return;
  }
  c->timer = Tcl_CreateTimerHandler(kPasswordTimeoutMs, PasswordTimeout, c);
  UpdateWatch(c);
}

/* ---- shared sub-commands of servers and links ---- */

// event and container: list, query, set, or remove with one empty word.
int TableCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], std::map<std::string, std::string> *events,
             std::map<std::string, Handler> *handlers) {
  // Exactly one of events and handlers is non-null, and it selects both the table and the usage
  // text.
  const char *name = nullptr;
  int given = 0, n = 0;
  Tcl_Obj *const *words = nullptr;
  const char *format = events ? "event !s callbackproc... ?l" : "container !s callbackproc... ?l";
  if (Cmds_ParseArgs(interp, 2, objc, objv, format, &name, &given, &n, &words) != TCL_OK) return TCL_ERROR;
  if (!given) {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    if (events)
      for (auto &e : *events) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(e.first.c_str(), -1));
    else
      for (auto &h : *handlers)
        if (!h.second.builtin) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(h.first.c_str(), -1));
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
  }
  if (n > 0) {
    // One empty word removes the entry. Otherwise the words are stored as a list: log and x become
    // "log x", while a single word with a space in it is kept in braces and later runs as one
    // command name.
    bool remove = n == 1 && Tcl_GetString(words[0])[0] == '\0';
    if (events) {
      if (remove)
        events->erase(name);
      else
        (*events)[name] = Merge(n, words);
    } else {
      // The built-in entries are not protected here. Removing "rtcl" sends requests to the
      // "unknown" handler or, without one, has them deleted unanswered.
      if (remove)
        handlers->erase(name);
      else
        (*handlers)[name] = Handler{false, Merge(n, words)};
    }
  }
  // Setting falls through to the query, so the command returns the value now in force, which is
  // empty after a removal.
  if (events) {
    auto it = events->find(name);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(it == events->end() ? "" : it->second.c_str(), -1));
  } else {
    auto it = handlers->find(name);
    const char *text = it == handlers->end() ? "" : it->second.builtin ? "callback is an internal C function"
                                                                        : it->second.script.c_str();
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
  }
  return TCL_OK;
}

// Sends named objects, the whole queue written before the command returns.
int SendObjects(Tcl_Interp *interp, Endpoint *ep, int n, Tcl_Obj *const *words) {
  Preserve(ep);
  int code = TCL_OK;
  std::string err;
  for (int i = 0; i < n && code == TCL_OK; ++i) {
    ObjEntry *e = Obj_Find(interp, Tcl_GetString(words[i]));
    if (!e) {
      code = TCL_ERROR;
      break;
    }
    GS_Result *r = GS_NewResult();
    // All objects are queued first and written together below. They stay in the interpreter under
    // their names.
    bool ok = RtclWire_QueueObject(&ep->wire, r, e);
    if (!ok) code = Error(interp, GS_GetResult(r));
    GS_FreeResult(r);
  }
  if (code == TCL_OK && !FlushAll(ep, &err)) {
    CloseEndpoint(ep, false);
    code = Error(interp, err);
  }
  if (code == TCL_OK) Tcl_ResetResult(interp);
  Release(ep);
  return code;
}

int RecvObject(Tcl_Interp *interp, Endpoint *ep) {
  std::string name, err;
  // The object is not dispatched; it stays under the returned name until a script processes or
  // deletes it.
  if (!WaitObject(ep, &name, &err)) return Error(interp, err);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name.c_str(), -1));
  return TCL_OK;
}

/* ---- server sub-commands ---- */

Conn *FindConn(Tcl_Interp *interp, Server *s, int id) {
  for (Conn *c : s->conns)
    if (c->id == id) return c;
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("connection %d does not exist", id));
  return nullptr;
}

// A connection that is past its handshake.
Conn *ReadyConn(Tcl_Interp *interp, Server *s, int id) {
  Conn *c = FindConn(interp, s, id);
  // Objects sent or awaited during the login would be mixed with its text lines.
  if (c && c->authenticating) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("connection %d is not authenticated yet", id));
    return nullptr;
  }
  return c;
}

int SrvListCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Server *s = static_cast<Server *>(cd);
  if (Cmds_ParseArgs(interp, 2, objc, objv, "") != TCL_OK) return TCL_ERROR;
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  for (Conn *c : s->conns) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(c->id));
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

int SrvNukeCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Server *s = static_cast<Server *>(cd);
  int n = 0;
  Tcl_Obj *const *words = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "connection... %l", &n, &words) != TCL_OK) return TCL_ERROR;
  Preserve(s);
  for (int i = 0; i < n; ++i) {
    int id;
    // Words that are not integers are skipped, and ids that match no connection do nothing.
    if (Tcl_GetIntFromObj(nullptr, words[i], &id) != TCL_OK) continue;
    for (Conn *c : s->conns)
      if (c->id == id) {
        // Closing erases the connection from the vector being iterated, so the inner loop has to
        // stop here. The close callback may delete the server too, which the Preserve above allows
        // for.
        CloseEndpoint(c, false);
        break;
      }
  }
  Release(s);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int SrvAliasCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Server *s = static_cast<Server *>(cd);
  int id = 0, given = 0, n = 0;
  const char *src = nullptr;
  Tcl_Obj *const *words = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "connection %i srcCmd !s targetCmd... ?l", &id, &src, &given, &n,
                     &words) != TCL_OK)
    return TCL_ERROR;
  // FindConn and not ReadyConn: a connect callback runs while the login is still in progress and
  // can define the client's aliases at that point.
  Conn *c = FindConn(interp, s, id);
  if (!c) return TCL_ERROR;
  if (!given) {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (AliasCmd *a : c->aliases) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(a->name.c_str(), -1));
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
  }
  if (n == 0) {
    std::string t;
    for (AliasCmd *a : c->aliases)
      if (a->name == src) t = a->target;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(t.c_str(), -1));
    return TCL_OK;
  }
  if (n == 1 && Tcl_GetString(words[0])[0] == '\0') {
    if (!RemoveAlias(c, src)) return Error(interp, std::string("alias \"") + src + "\" not found");
  } else {
    // The command is created under the name as given, unlike an alias the peer defines, which goes
    // into the connection's namespace.
    DefineAlias(c, src, Merge(n, words), src);
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int SrvSendCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Server *s = static_cast<Server *>(cd);
  int id = 0, n = 0;
  Tcl_Obj *const *words = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "connection %i object... %l", &id, &n, &words) != TCL_OK)
    return TCL_ERROR;
  Conn *c = ReadyConn(interp, s, id);
  if (!c) return TCL_ERROR;
  return SendObjects(interp, c, n, words);
}

int SrvRecvCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Server *s = static_cast<Server *>(cd);
  int id = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "connection %i", &id) != TCL_OK) return TCL_ERROR;
  Conn *c = ReadyConn(interp, s, id);
  if (!c) return TCL_ERROR;
  return RecvObject(interp, c);
}

void AppendPair(Tcl_Obj *list, const char *key, const std::string &value) {
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(key, -1));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(value.c_str(), -1));
}

int SrvInfoCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Server *s = static_cast<Server *>(cd);
  int id = 0, given = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "connection !i", &id, &given) != TCL_OK) return TCL_ERROR;
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  if (!given) {
    AppendPair(list, "hostname", s->hostname);
    AppendPair(list, "port", std::to_string(s->port));
    // TcpCmd returns only the port, so this is where a script learns a password that was generated
    // for it.
    AppendPair(list, "password", s->password);
    AppendPair(list, "fork", "0");
  } else {
    Conn *c = FindConn(interp, s, id);
    if (!c) {
      // The list has not been handed to the interpreter yet, so dropping the reference frees it.
      Tcl_DecrRefCount(list);
      return TCL_ERROR;
    }
    AppendPair(list, "peername", c->peer);
    AppendPair(list, "peerport", std::to_string(c->peerPort));
    AppendPair(list, "sequence", std::to_string(c->nextAliasId));
    AppendPair(list, "authentication", c->authenticating ? "in progress" : "successful");
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

int SrvClientCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Server *s = static_cast<Server *>(cd);
  if (Cmds_ParseArgs(interp, 2, objc, objv, "") != TCL_OK) return TCL_ERROR;
  // Valid only while ServeRequest evaluates a client's script; elsewhere there is no current
  // client to name.
  if (!s->inRequest || !s->current)
    return Error(interp, std::string("invoked \"") + Tcl_GetString(objv[0]) + " " + Tcl_GetString(objv[1]) +
                             "\" in parent interpreter");
  Tcl_SetObjResult(interp, Tcl_NewIntObj(s->current->id));
  return TCL_OK;
}

int SrvEventCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  return TableCmd(interp, objc, objv, &static_cast<Server *>(cd)->events, nullptr);
}

int SrvEventListCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (Cmds_ParseArgs(interp, 2, objc, objv, "") != TCL_OK) return TCL_ERROR;
  Tcl_SetObjResult(interp, Tcl_NewStringObj("connect close die child parent", -1));
  return TCL_OK;
}

int SrvContainerCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  return TableCmd(interp, objc, objv, nullptr, &static_cast<Server *>(cd)->handlers);
}

int SrvProcessCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Server *s = static_cast<Server *>(cd);
  const char *name = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "object %s", &name) != TCL_OK) return TCL_ERROR;
  if (!Obj_Find(interp, name)) return TCL_ERROR;
  // Inside a request the reply goes to the client being served. Elsewhere there is no connection,
  // and SendReply discards the reply.
  Conn *c = s->inRequest ? s->current : nullptr;
  Preserve(s);
  if (c) Preserve(c);
  int code = Dispatch(s, c, nullptr, name, false);
  if (c) Release(c);
  Release(s);
  // Dispatch treats a return from the handler as success, and passing the code on would make the
  // calling procedure return.
  if (code == TCL_RETURN) code = TCL_OK;
  return code;
}

/* ---- the server itself ---- */

void ServerDeleted(ClientData cd) {
  Server *s = static_cast<Server *>(cd);
  s->cmd = nullptr;
  s->dead = true;
  Preserve(s);
  // The order matters: no new clients first, then the die callback while the existing connections
  // are still open, then each connection with its close callback, and the callback tables last
  // because those callbacks are looked up in them.
  for (Tcl_Channel l : s->listeners) Tcl_Close(nullptr, l);
  s->listeners.clear();
  if (!exiting && !Tcl_InterpDeleted(s->interp)) {
    Tcl_Preserve(s->interp);
    Tcl_InterpState state = Tcl_SaveInterpState(s->interp, TCL_OK);
    if (FireServerEvent(s, -1, "die") != TCL_OK) Tcl_BackgroundError(s->interp);
    Tcl_RestoreInterpState(s->interp, state);
    Tcl_Release(s->interp);
  }
  while (!s->conns.empty()) CloseEndpoint(s->conns.front(), true);
  // Only a child interpreter made by TcpCmd is deleted; one named with -interp belongs to the
  // script that made it.
  if (s->ownsEvalInterp && !Tcl_InterpDeleted(s->interp)) {
    Tcl_Interp *child = Tcl_GetSlave(s->interp, s->evalPath.c_str());
    if (child) Tcl_DeleteInterp(child);
  }
  s->handlers.clear();
  s->events.clear();
  Release(s);
  // If a request is being served by a script that deleted this server, Dispatch still holds it and
  // the memory goes when that returns.
  Tcl_EventuallyFree(s, FreeServer);
}

bool PortNumber(Tcl_Interp *interp, const char *text, int *port) {
  // Numbers outside 0 to 65535 are tried as a service name like any other text, so 70000 ends in
  // the error below while "http" is looked up among the TCP services. The caller's value may have
  // been overwritten even when this fails.
  if (Tcl_GetInt(nullptr, text, port) == TCL_OK && *port >= 0 && *port <= 65535) return true;
  struct servent *se = getservbyname(text, "tcp");
  if (se) {
    *port = ntohs(static_cast<uint16_t>(se->s_port));
    return true;
  }
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("expected integer but got \"%s\"", text));
  return false;
}

// Host name and port of a socket channel's -sockname or -peername.
bool SocketName(Tcl_Channel chan, const char *option, std::string *host, int *port) {
  // Tcl reports a socket as address, host name and port, and the second and third are used. The
  // host may be set even when false is returned for a bad port.
  Tcl_DString ds;
  Tcl_DStringInit(&ds);
  bool ok = false;
  if (Tcl_GetChannelOption(nullptr, chan, option, &ds) == TCL_OK) {
    int n = 0;
    const char **parts = nullptr;
    if (Tcl_SplitList(nullptr, Tcl_DStringValue(&ds), &n, &parts) == TCL_OK) {
      if (n >= 3) {
        *host = parts[1];
        ok = Tcl_GetInt(nullptr, parts[2], port) == TCL_OK;
      }
      // Tcl_SplitList returns the array and its strings in one block, so this single call frees
      // them all.
      Tcl_Free(reinterpret_cast<char *>(parts));
    }
  }
  Tcl_DStringFree(&ds);
  return ok;
}

// In namespace ::app the name srv gives ::app::srv, in the global one ::srv. A name that starts
// with :: is kept as it is.
std::string QualifiedName(Tcl_Interp *interp, const char *name) {
  if (name[0] == ':' && name[1] == ':') return name;
  Tcl_Namespace *ns = Tcl_GetCurrentNamespace(interp);
  std::string full = ns->fullName;
  if (full != "::") full += "::";
  return full + name;
}

/*
 * context tcp --
 *
 *	Opens a listening server, on the loopback unless -myaddr names another
 *	address, and creates its command. Remote scripts run in a safe child
 *	interpreter of its own unless -interp names one ("" for this one).
 *
 * Results:
 *	The port listened on.
 */
int TcpCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int LinkCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

const Subproc_TableEntry kServerTable[] = {
    {"list", SrvListCmd},           {"nuke", SrvNukeCmd},     {"alias", SrvAliasCmd},
    {"send", SrvSendCmd},           {"recv", SrvRecvCmd},     {"info", SrvInfoCmd},
    {"client", SrvClientCmd},       {"event", SrvEventCmd},   {"eventlist", SrvEventListCmd},
    {"container", SrvContainerCmd}, {"process", SrvProcessCmd}, {nullptr, nullptr}};

int TcpCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name = nullptr, *portText = nullptr, *password = nullptr, *myaddr = nullptr, *evalPath = nullptr;
  int hasPort = 0, hasPassword = 0, hasAddr = 0, hasInterp = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "name %s -port %s %n -password %s %n -myaddr %s %n -interp %s %n",
                     &name, &portText, &hasPort, &password, &hasPassword, &myaddr, &hasAddr, &evalPath,
                     &hasInterp) != TCL_OK)
    return TCL_ERROR;
  int port = 0;
  if (hasPort && !PortNumber(interp, portText, &port)) return TCL_ERROR;
  if (hasPassword && password[0] == '\0') return Error(interp, "the password must not be empty");
  std::string full = QualifiedName(interp, name);
  Tcl_CmdInfo existing;
  if (Tcl_GetCommandInfo(interp, full.c_str(), &existing))
    return Error(interp, "command \"" + std::string(name) + "\" already exists");
  Server *s = new Server;
  s->interp = interp;
  s->name = name;
  s->qualified = full;
  if (hasPassword) {
    // Only the first eight characters count: "longpassword" becomes "longpass". LinkCmd cuts its
    // password the same way, and the two have to stay equal or the responses differ.
    s->password = std::string(password).substr(0, 8);
  } else {
    std::string err;
    if (!RtclAuth_Token(&s->password, &err)) {
      delete s;
      return Error(interp, err);
    }
  }
  // The loopback of both families unless an address is named; the second
  // listens on the port the first was given.
  std::vector<std::string> addrs;
  if (hasAddr)
    addrs.push_back(myaddr);
  else
    addrs = {"127.0.0.1", "::1"};
  for (size_t i = 0; i < addrs.size(); ++i) {
    // The first listener takes the requested port, where 0 lets the system choose, and SocketName
    // then reads the real one. If that is 40213, the second address listens on 40213 as well.
    Tcl_Channel l = Tcl_OpenTcpServer(interp, s->listeners.empty() ? port : s->port, addrs[i].c_str(), Accept, s);
    if (!l) {
      if (i > 0 && !hasAddr) {
        Tcl_ResetResult(interp);
        continue;  // no IPv6 loopback here
      }
      // The listeners carry s as their callback data, so they are closed before it is freed.
      for (Tcl_Channel c : s->listeners) Tcl_Close(nullptr, c);
      delete s;
      return TCL_ERROR;
    }
    s->listeners.push_back(l);
    if (s->listeners.size() == 1) SocketName(l, "-sockname", &s->hostname, &s->port);
  }
  s->handlers["rtcl"] = Handler{true, ""};
  s->handlers["rtcl_alias"] = Handler{true, ""};
  if (hasInterp) {
    s->evalPath = evalPath;
    if (!s->evalPath.empty() && !Tcl_GetSlave(interp, evalPath)) {
      for (Tcl_Channel c : s->listeners) Tcl_Close(nullptr, c);
      delete s;
      return Error(interp, "interpreter \"" + std::string(evalPath) + "\" not found");
    }
  } else {
    // Takes the last part of the qualified name: for ::app::srv the last separator is at 5, the
    // rest from 7 is srv, and the child is srv.eval.
    s->evalPath = full.substr(full.rfind("::") + 2) + ".eval";
    // An existing interpreter of that name is refused and not shared, since this server deletes
    // its child when it goes. The final 1 asks Tcl for a safe interpreter.
    if (Tcl_GetSlave(interp, s->evalPath.c_str()) || !Tcl_CreateSlave(interp, s->evalPath.c_str(), 1)) {
      std::string path = s->evalPath;
      for (Tcl_Channel c : s->listeners) Tcl_Close(nullptr, c);
      delete s;
      return Error(interp, "cannot create the interpreter \"" + path + "\" for remote scripts");
    }
    s->ownsEvalInterp = true;
  }
  // From here on the command owns the server, and ServerDeleted takes care of closing and freeing.
  s->cmd = Subproc_Create(interp, full.c_str(), s, ServerDeleted);
  if (!s->cmd) return TCL_ERROR;
  for (const Subproc_TableEntry *e = kServerTable; e->name; ++e)
    Subproc_AddOption(interp, full.c_str(), e->name, e->proc, s, nullptr);
  Tcl_CreateExitHandler(MarkExiting, nullptr);
  Tcl_SetObjResult(interp, Tcl_NewIntObj(s->port));
  return TCL_OK;
}

/* ---- links ---- */

int LnkAliasCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Link *l = static_cast<Link *>(cd);
  const char *src = nullptr;
  int given = 0, n = 0;
  Tcl_Obj *const *words = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "srcCmd !s target... ?l", &src, &given, &n, &words) != TCL_OK)
    return TCL_ERROR;
  if (l->closed) return Error(interp, "connection is closed");
  std::string name = given ? src : "";
  std::string target;
  // No name lists the aliases, a name alone asks for its target, and further words set it; a
  // single empty word still goes out as opcode 1, with an empty target that the server takes as a
  // removal.
  int opcode = !given ? 2 : n == 0 ? 0 : 1;
  bool removing = opcode == 1 && n == 1 && Tcl_GetString(words[0])[0] == '\0';
  // A single word is used as it stands, so "puts hi" remains a target of two words; passing it
  // through Merge would brace it into one.
  if (opcode == 1 && !removing) target = n == 1 ? Tcl_GetString(words[0]) : Merge(n, words);
  int id = l->nextId++;
  ObjEntry *q = NewAliasRequest(name, opcode == 1 ? &target : nullptr, opcode, id);
  std::string err;
  Preserve(l);
  bool sent = Send(l, q, &err);
  FreeEntry(q);
  Reply rep;
  int code;
  if (!sent) {
    CloseEndpoint(l, false);
    code = Error(interp, err);
  } else if (!WaitReply(l, id, &rep, &err)) {
    code = Error(interp, err);
  } else {
    // Only what the server took is called back.
    if (opcode == 1 && rep.code == TCL_OK) {
      if (removing)
        l->aliases.erase(name);
      else
        l->aliases[name] = target;
    }
    // The false leaves out the remote error trace, as no remote script ran and the message is
    // enough.
    code = Outcome(interp, rep, false);
  }
  Release(l);
  return code;
}

int LnkSendCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Link *l = static_cast<Link *>(cd);
  int n = 0;
  Tcl_Obj *const *words = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "object... %l", &n, &words) != TCL_OK) return TCL_ERROR;
  if (l->closed) return Error(interp, "connection is closed");
  return SendObjects(interp, l, n, words);
}

int LnkRecvCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Link *l = static_cast<Link *>(cd);
  if (Cmds_ParseArgs(interp, 2, objc, objv, "") != TCL_OK) return TCL_ERROR;
  if (l->closed) return Error(interp, "connection is closed");
  return RecvObject(interp, l);
}

// eval and async: the words joined like concat, as a mode-0 request.
int Request(Link *l, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], bool wait) {
  int n = 0;
  Tcl_Obj *const *words = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "commands... %l", &n, &words) != TCL_OK) return TCL_ERROR;
  if (l->closed) return Error(interp, "connection is closed");
  // The result comes without a reference, so one is taken for the time it is needed.
  Tcl_Obj *script = Tcl_ConcatObj(n, words);
  Tcl_IncrRefCount(script);
  int id = l->nextId++;
  ObjEntry *q = NewRequest(Tcl_GetString(script), nullptr, 0, id);
  Tcl_DecrRefCount(script);
  std::string err;
  Preserve(l);
  bool sent = Send(l, q, &err);
  FreeEntry(q);
  int code;
  Reply rep;
  if (!sent) {
    CloseEndpoint(l, false);
    code = Error(interp, err);
  } else if (!wait) {
    // The id is what an async caller can recognise the answer by: the reply arrives later and
    // reaches an rtcl_result handler with this number, or is deleted if no handler takes it.
    Tcl_SetObjResult(interp, Tcl_NewIntObj(id));
    code = TCL_OK;
  } else if (!WaitReply(l, id, &rep, &err)) {
    code = Error(interp, err);
  } else {
    code = Outcome(interp, rep, true);
  }
  Release(l);
  return code;
}

int LnkEvalCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  return Request(static_cast<Link *>(cd), interp, objc, objv, true);
}

int LnkAsyncCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  return Request(static_cast<Link *>(cd), interp, objc, objv, false);
}

int LnkInfoCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Link *l = static_cast<Link *>(cd);
  if (Cmds_ParseArgs(interp, 2, objc, objv, "") != TCL_OK) return TCL_ERROR;
  std::string host, peer;
  int hostPort = 0, peerPort = 0;
  // The channel is null once the link is closed, which a die callback can observe; names are then
  // empty and ports 0.
  if (l->chan) {
    SocketName(l->chan, "-sockname", &host, &hostPort);
    SocketName(l->chan, "-peername", &peer, &peerPort);
  }
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  AppendPair(list, "hostname", host);
  AppendPair(list, "hostport", std::to_string(hostPort));
  AppendPair(list, "peername", peer);
  AppendPair(list, "peerport", std::to_string(peerPort));
  // The id the next eval, async or alias request will carry.
  AppendPair(list, "sequence", std::to_string(l->nextId));
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

int LnkEventCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  return TableCmd(interp, objc, objv, &static_cast<Link *>(cd)->events, nullptr);
}

int LnkEventListCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (Cmds_ParseArgs(interp, 2, objc, objv, "") != TCL_OK) return TCL_ERROR;
  Tcl_SetObjResult(interp, Tcl_NewStringObj("die", -1));
  return TCL_OK;
}

int LnkContainerCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  return TableCmd(interp, objc, objv, nullptr, &static_cast<Link *>(cd)->handlers);
}

int LnkProcessCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Link *l = static_cast<Link *>(cd);
  const char *name = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "object %s", &name) != TCL_OK) return TCL_ERROR;
  if (!Obj_Find(interp, name)) return TCL_ERROR;
  // The handler's script may delete this link's command, and with it the link.
  Preserve(l);
  int code = Dispatch(nullptr, nullptr, l, name, false);
  Release(l);
  if (code == TCL_RETURN) code = TCL_OK;
  return code;
}

int LnkBufferedCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  Link *l = static_cast<Link *>(cd);
  if (Cmds_ParseArgs(interp, 2, objc, objv, "") != TCL_OK) return TCL_ERROR;
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%d", static_cast<int>(RtclWire_Buffered(&l->wire))));
  return TCL_OK;
}

const Subproc_TableEntry kLinkTable[] = {
    {"alias", LnkAliasCmd},         {"send", LnkSendCmd},       {"recv", LnkRecvCmd},
    {"eval", LnkEvalCmd},           {"async", LnkAsyncCmd},     {"info", LnkInfoCmd},
    {"event", LnkEventCmd},         {"eventlist", LnkEventListCmd}, {"container", LnkContainerCmd},
    {"process", LnkProcessCmd},     {"buffered", LnkBufferedCmd}, {nullptr, nullptr}};

void LinkDeleted(ClientData cd) {
  Link *l = static_cast<Link *>(cd);
  // Cleared first so that CloseEndpoint does not delete the command a second time. When the
  // deletion came from CloseEndpoint itself, the link is already marked closed and the call
  // returns at once.
  l->cmd = nullptr;
  CloseEndpoint(l, false);
}

// Reads one handshake line before the deadline. False with the message.
bool HandshakeLine(RtclWire *w, size_t max, std::chrono::steady_clock::time_point deadline, std::string *line,
                   std::string *err) {
  // Lines already buffered are taken before the clock is looked at. A wait that ends without
  // end-of-file or an error just goes round again, and the deadline test stops it in the end.
  for (;;) {
    int got = RtclWire_TakeLine(w, max, line);
    if (got > 0) return true;
    if (got < 0) {
      *err = "bad greeting from the server: line too long";
      return false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remaining time is cut to whole milliseconds, so less than one counts as run out and only
    // positive limits reach the wait.
    if (left.count() <= 0) {
      *err = "timeout waiting for the server";
      return false;
    }
    if (!RtclWire_Wait(w, static_cast<int>(left.count()), true)) {
      if (w->eof) {
        *err = "unexpected eof";
        return false;
      }
      if (!w->error.empty()) {
        *err = w->error;
        return false;
      }
    }
  }
}

/*
 * context link --
 *
 *	Connects to a server, logs in with the password and creates the link
 *	command.
 *
 * Results:
 *	Empty; or the handshake's failure ("access denied", a time-out).
 */
int LinkCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name = nullptr, *host = nullptr, *portText = nullptr, *password = nullptr, *myport = nullptr,
             *myaddr = nullptr;
  int hasMyport = 0, hasMyaddr = 0;
  if (Cmds_ParseArgs(interp, 2, objc, objv, "name %s host %s port %s password %s -myport %s %n -myaddr %s %n",
                     &name, &host, &portText, &password, &myport, &hasMyport, &myaddr, &hasMyaddr) != TCL_OK)
    return TCL_ERROR;
  int port = 0, localPort = 0;
  if (!PortNumber(interp, portText, &port)) return TCL_ERROR;
  if (hasMyport && !PortNumber(interp, myport, &localPort)) return TCL_ERROR;
  std::string full = QualifiedName(interp, name);
  Tcl_CmdInfo existing;
  if (Tcl_GetCommandInfo(interp, full.c_str(), &existing))
    return Error(interp, "command \"" + std::string(name) + "\" already exists");
  Tcl_Channel chan = Tcl_OpenTcpClient(interp, port, host, hasMyaddr ? myaddr : nullptr, localPort, 0);
  if (!chan) return TCL_ERROR;
  int fd = ChannelFd(chan);
  if (fd < 0) {
    Tcl_Close(nullptr, chan);
    return Error(interp, "cannot use the connection's socket");
  }
  ApplyChannelSettings(chan);
  Link *l = new Link;
  // Has to be set before the endpoint is watched or closed, as it decides which downcast the
  // shared code makes.
  l->isLink = true;
  l->interp = interp;
  l->chan = chan;
  l->name = name;
  RtclWire_Attach(&l->wire, fd);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLinkHandshakeTimeoutMs);
  std::string banner, token, answer, response, err;
  bool ok = HandshakeLine(&l->wire, kGreetingLineMax, deadline, &banner, &err) &&
            HandshakeLine(&l->wire, kGreetingLineMax, deadline, &token, &err);
  if (ok && token.empty()) {
    err = "bad greeting from the server: empty token";
    ok = false;
  }
  if (ok) ok = RtclAuth_Response(token, std::string(password).substr(0, 8), &response, &err);
  if (ok) {
    RtclWire_QueueText(&l->wire, response + "\n");
    // The link is not on the event loop yet, so the response is pushed out here, waiting up to 100
    // ms at a time for the socket to take more.
    while (ok && RtclWire_Pending(&l->wire)) {
      if (!RtclWire_Flush(&l->wire)) {
        err = l->wire.error;
        ok = false;
      } else if (RtclWire_Pending(&l->wire)) {
        RtclWire_Wait(&l->wire, 100, false);
      }
    }
  }
  if (ok) ok = HandshakeLine(&l->wire, kGreetingLineMax, deadline, &answer, &err);
  if (ok && answer != "OK") {
    // Whatever the server said in place of "OK", such as a refusal from its connect callback,
    // becomes this command's error.
    err = answer;
    ok = false;
  }
  if (!ok) {
    // Nothing else refers to the link yet, neither a command nor a file handler, so it is deleted
    // directly and no die event is fired.
    Tcl_Close(nullptr, chan);
    delete l;
    return Error(interp, err);
  }
  // Alias calls from the server arrive as this type. Results have no entry of their own, so one
  // that no call waits for is deleted unless a script has registered a handler.
  l->handlers["rtcl"] = Handler{true, ""};
  l->cmd = Subproc_Create(interp, full.c_str(), l, LinkDeleted);
  if (!l->cmd) {
    Tcl_Close(nullptr, chan);
    delete l;
    return TCL_ERROR;
  }
  for (const Subproc_TableEntry *e = kLinkTable; e->name; ++e)
    Subproc_AddOption(interp, full.c_str(), e->name, e->proc, l, nullptr);
  Tcl_CreateExitHandler(MarkExiting, nullptr);
  // Watching starts only now that the login lines are out of the stream. Objects that came in
  // together with the "OK" are picked up by the idle callback.
  UpdateWatch(l);
  if (RtclWire_Buffered(&l->wire)) ScheduleDrain(l);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

/* ---- the context command ---- */

const Subproc_TableEntry kContextTable[] = {{"tcp", TcpCmd}, {"link", LinkCmd}, {nullptr, nullptr}};

/// Per interpreter: the timer that reaps finished detached processes.
struct Reaper {
  Tcl_TimerToken timer = nullptr;
};

void Reap(ClientData cd) {
  Reaper *r = static_cast<Reaper *>(cd);
  Tcl_ReapDetachedProcs();
  // Tcl timers fire once, so each run has to start the next.
  r->timer = Tcl_CreateTimerHandler(kReapIntervalMs, Reap, r);
}

void DeleteReaper(ClientData cd, Tcl_Interp *) {
  Reaper *r = static_cast<Reaper *>(cd);
  // Runs when the interpreter is deleted. The timer holds a pointer to the record and has to go
  // first.
  if (r->timer) Tcl_DeleteTimerHandler(r->timer);
  delete r;
}

int FindTypes(Tcl_Interp *interp) {
  // A nonzero return from any of the three lookups stops the chain, with the message in the shared
  // result. The pointers belong to the process, so initialising another interpreter stores them
  // again.
  GS_Result *r = Obj_Result(interp);
  if (Cntr_FindDecl(r, &kRtclDecl, &types.request) || Cntr_FindDecl(r, &kRtclAliasDecl, &types.alias) ||
      Cntr_FindDecl(r, &kRtclResultDecl, &types.result))
    return Error(interp, GS_GetResult(r));
  return TCL_OK;
}

}  // namespace

int Context_Init(Tcl_Interp *interp) {
  // Done before the commands exist, because servers and links build their records from these
  // types.
  if (FindTypes(interp) != TCL_OK) return TCL_ERROR;
  if (!Subproc_Create(interp, "context", nullptr, nullptr)) return TCL_ERROR;
  if (Subproc_AddTable(interp, "context", kContextTable) != TCL_OK) return TCL_ERROR;
  // A second initialisation of the same interpreter keeps the running timer and does not start
  // another.
  if (!Tcl_GetAssocData(interp, "RtclReaper", nullptr)) {
    Reaper *r = new Reaper;
    r->timer = Tcl_CreateTimerHandler(kReapIntervalMs, Reap, r);
    Tcl_SetAssocData(interp, "RtclReaper", DeleteReaper, r);
  }
  return TCL_OK;
}
