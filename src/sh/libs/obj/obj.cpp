// Named objects of an interpreter.
#include "obj.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "dbpanic.h"
#include "xmalloc.h"

namespace {

// Keeps a table of named container entries in each interpreter and takes them from creation to
// deletion. Obj_Init has to run first, since calls that work on names find the table through the
// interpreter's associated data. New entries, whether made, cloned or read, pass through Enter,
// which names them from one process-wide counter. Deletion takes the name out of the table before
// the object is freed. Hold counts live apart from the tables, keyed by record address, and let a
// record outlast its entry.
struct ObjTable {
  Tcl_HashTable names;
  GS_Result *r;
  Tcl_Interp *interp;
};

const char *const kKey = "Obj";
int64_t counter = 0;
bool inExit = false;
Cntr_DestructorProc *copierFor = nullptr;
Obj_CopyUserProc *copier = nullptr;

/// A held record: its holders and, once its entry is gone, how to free it.
struct Hold {
  int count = 0;
  // Null until Obj_Disown sets it; while null, the last release only drops the count and the entry
  // still owns the record.
  Obj_FreeProc *free = nullptr;
};
// Allocated once and never deleted, so a release that comes late in process exit, after static
// destructors, still finds a live map.
std::unordered_map<const void *, Hold> &Holds() {
  static auto *holds = new std::unordered_map<const void *, Hold>;
  return *holds;
}

ObjTable *Table(Tcl_Interp *interp) {
  return static_cast<ObjTable *>(Tcl_GetAssocData(interp, kKey, nullptr));
}

void FreeAll(ObjTable *t) {
  // Deleting one object may delete others (destructors, cleanup scripts):
  // take one name at a time.
  for (;;) {
    Tcl_HashSearch s;
    Tcl_HashEntry *h = Tcl_FirstHashEntry(&t->names, &s);
    if (!h) break;
    ObjEntry *e = static_cast<ObjEntry *>(Tcl_GetHashValue(h));
    // The name goes before its object is freed, so a nested delete of it fails the lookup instead
    // of freeing twice. Each pass starts a new search because the old one may point at removed
    // entries.
    Tcl_DeleteHashEntry(h);
    Cntr_FreeObject(t->r, e);
  }
}

void ExitHandler(ClientData cd) {
  ObjTable *t = static_cast<ObjTable *>(cd);
  bool was = inExit;
  inExit = true;
  FreeAll(t);
  inExit = was;
}

void DeleteTable(ClientData cd, Tcl_Interp *) {
  ObjTable *t = static_cast<ObjTable *>(cd);
  // The exit handler goes first, as it would otherwise run later on freed memory; the collector
  // stays until FreeAll, which uses it, is done.
  Tcl_DeleteExitHandler(ExitHandler, t);
  FreeAll(t);
  Tcl_DeleteHashTable(&t->names);
  GS_FreeResult(t->r);
  XFREE(t);
}

// With counter at 7 an arrayF gets "arrayF:7". The counter is not advanced here, so repeated calls
// give the same name until Enter registers one.
std::string NewName(const Cntr *type) {
  char num[32];
  snprintf(num, sizeof num, ":%" PRId64, counter);
  return std::string(type->name) + num;
}

int Enter(Tcl_Interp *interp, ObjTable *t, ObjEntry *e, const char *what) {
  std::string name = NewName(e->type);
  int fresh = 0;
  Tcl_HashEntry *h = Tcl_CreateHashEntry(&t->names, name.c_str(), &fresh);
  // Names stay unique across interpreters, even after Obj_Transfer, so a taken name is a broken
  // invariant and not an error for the caller.
  if (!fresh) DBPanic("duplicate object name in %s %s", nullptr, 0, what, name.c_str());
  Tcl_SetHashValue(h, e);
  ++counter;
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name.c_str(), -1));
  return TCL_OK;
}

int NoTable(Tcl_Interp *interp) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj("object subsystem not initialised", -1));
  return TCL_ERROR;
}

int Fail(Tcl_Interp *interp, ObjTable *t) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(GS_GetResult(t->r), -1));
  return TCL_ERROR;
}

// Exactly n bytes from the channel, with the reasons a read stops.
bool ReadExactly(Tcl_Interp *interp, Tcl_Channel chan, char *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    size_t step = n - got;
    // Tcl_Read takes an int count, so a large request goes in steps of at most 1 GiB: 2.5 GiB
    // needs at least three calls.
    if (step > (size_t{1} << 30)) step = size_t{1} << 30;
    int r = Tcl_Read(chan, buf + got, static_cast<int>(step));
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    // Zero bytes can mean end of file or a non-blocking channel with nothing ready; bytes already
    // read are not put back.
    if (r == 0 && Tcl_Eof(chan)) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("unexpected eof", -1));
    } else if (r == 0 && Tcl_InputBlocked(chan)) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("data not available", -1));
    } else {
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("read failed: %s", Tcl_PosixError(interp)));
    }
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

int Obj_Init(Tcl_Interp *interp) {
  if (Table(interp)) return TCL_OK;
  ObjTable *t = static_cast<ObjTable *>(XMALLOC(sizeof(ObjTable)));
  Tcl_InitHashTable(&t->names, TCL_STRING_KEYS);
  t->r = GS_NewResult();
  t->interp = interp;
  // The table is attached only after set-up succeeds, so a failure leaves none behind and Obj_Init
  // can be called again.
  if (Cntr_MachineSetup(t->r)) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(GS_GetResult(t->r), -1));
    Tcl_DeleteHashTable(&t->names);
    GS_FreeResult(t->r);
    XFREE(t);
    return TCL_ERROR;
  }
  Tcl_SetAssocData(interp, kKey, DeleteTable, t);
  Tcl_CreateExitHandler(ExitHandler, t);
  return TCL_OK;
}

GS_Result *Obj_Result(Tcl_Interp *interp) {
  ObjTable *t = Table(interp);
  if (!t) return nullptr;
  GS_ResetResult(t->r);
  return t->r;
}

// Nothing here frees the record on failure; Obj_CreateOrFree relies on that to release it itself.
int Obj_Create(Tcl_Interp *interp, const char *type, void *record) {
  ObjTable *t = Table(interp);
  if (!t) return NoTable(interp);
  GS_ResetResult(t->r);
  Cntr *c = nullptr;
  if (Cntr_Find(t->r, type, &c)) return Fail(interp, t);
  ObjEntry *e = Cntr_NewObject(t->r, c, record);
  if (!e) return Fail(interp, t);
  return Enter(interp, t, e, "Obj_Create");
}

int Obj_CreateEntry(Tcl_Interp *interp, ObjEntry *entry) {
  ObjTable *t = Table(interp);
  if (!t) return NoTable(interp);
  return Enter(interp, t, entry, "Obj_Create");
}

int Obj_Clone(Tcl_Interp *interp, const char *name) {
  ObjTable *t = Table(interp);
  if (!t) return NoTable(interp);
  Tcl_ResetResult(interp);
  ObjEntry *e = Obj_Find(interp, name);
  if (!e) return TCL_ERROR;
  GS_ResetResult(t->r);
  ObjEntry *c = Cntr_CloneObject(t->r, e);
  if (!c) return Fail(interp, t);
  // NewName yields the name Enter is about to register, provided the copier creates no object
  // itself, because the counter moves only in Enter.
  if (copier && c->destructor == copierFor && c->user) c->user = copier(c->user, NewName(c->type).c_str());
  return Enter(interp, t, c, "Obj_Clone");
}

int Obj_Transfer(Tcl_Interp *interp, Tcl_Interp *source, const char *name, Tcl_Interp *target) {
  ObjTable *s = Table(source), *d = Table(target);
  if (!s) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("object subsystem not found in source interpreter", -1));
    return TCL_ERROR;
  }
  if (!d) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("object subsystem not found in target interpreter", -1));
    return TCL_ERROR;
  }
  Tcl_HashEntry *h = Tcl_FindHashEntry(&s->names, name);
  if (!h) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("object \"%s\" does not exist", name));
    return TCL_ERROR;
  }
  // Checked after the lookup, so a missing name is still an error, and before the insert, which
  // would find the name taken and panic.
  if (s == d) return TCL_OK;
  ObjEntry *e = static_cast<ObjEntry *>(Tcl_GetHashValue(h));
  int fresh = 0;
  Tcl_HashEntry *n = Tcl_CreateHashEntry(&d->names, name, &fresh);
  if (!fresh) DBPanic("duplicate object name in Obj_Transfer %s", nullptr, 0, name);
  // Only the entry pointer moves between tables, so the record keeps its address and holds on it
  // stay valid.
  Tcl_DeleteHashEntry(h);
  Tcl_SetHashValue(n, e);
  return TCL_OK;
}

ObjEntry *Obj_Find(Tcl_Interp *interp, const char *name) {
  ObjTable *t = Table(interp);
  Tcl_HashEntry *h = t ? Tcl_FindHashEntry(&t->names, name) : nullptr;
  if (!h) {
    Tcl_AppendResult(interp, "object \"", name, "\" does not exist", static_cast<char *>(nullptr));
    return nullptr;
  }
  return static_cast<ObjEntry *>(Tcl_GetHashValue(h));
}

ObjEntry *Obj_Get(Tcl_Interp *interp, const char *type, const char *name) {
  ObjTable *t = Table(interp);
  Tcl_HashEntry *h = t ? Tcl_FindHashEntry(&t->names, name) : nullptr;
  if (!h) {
    if (type) {
      Tcl_ResetResult(interp);
      Tcl_AppendResult(interp, "\"", type, "\" object \"", name, "\" does not exist", static_cast<char *>(nullptr));
    } else {
      Tcl_AppendResult(interp, "object \"", name, "\" does not exist", static_cast<char *>(nullptr));
    }
    return nullptr;
  }
  ObjEntry *e = static_cast<ObjEntry *>(Tcl_GetHashValue(h));
  if (type && strcmp(e->type->name, type) != 0) {
    Tcl_AppendResult(interp, "\"", name, "\" is not a \"", type, "\" object", static_cast<char *>(nullptr));
    return nullptr;
  }
  return e;
}

void *Obj_GetData(Tcl_Interp *interp, const char *type, const char *name) {
  ObjEntry *e = Obj_Get(interp, type, name);
  return e ? e->data : nullptr;
}

int Obj_List(Tcl_Interp *interp) {
  ObjTable *t = Table(interp);
  if (!t) return TCL_OK;
  Tcl_HashSearch s;
  for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&t->names, &s); h; h = Tcl_NextHashEntry(&s))
    Tcl_AppendElement(interp, static_cast<const char *>(Tcl_GetHashKey(&t->names, h)));
  return TCL_OK;
}

int Obj_Delete(Tcl_Interp *interp, const char *name) {
  ObjTable *t = Table(interp);
  Tcl_HashEntry *h = t ? Tcl_FindHashEntry(&t->names, name) : nullptr;
  if (!h) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("object \"%s\" does not exist", name));
    return TCL_ERROR;
  }
  ObjEntry *e = static_cast<ObjEntry *>(Tcl_GetHashValue(h));
  Tcl_DeleteHashEntry(h);
  // A separate collector keeps the message apart from t->r, which calls made by a destructor may
  // reset. The name is gone even when the free reports an error.
  GS_Result *r = GS_NewResult();
  int rc = Cntr_FreeObject(r, e);
  if (rc) Tcl_SetObjResult(interp, Tcl_NewStringObj(GS_GetResult(r), -1));
  GS_FreeResult(r);
  return rc ? TCL_ERROR : TCL_OK;
}

void Obj_AttachDestructor(Tcl_Interp *interp, Cntr *type, Cntr_DestructorProc *proc) {
  ObjTable *t = Table(interp);
  if (!t) return;
  Tcl_HashSearch s;
  for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&t->names, &s); h; h = Tcl_NextHashEntry(&s)) {
    ObjEntry *e = static_cast<ObjEntry *>(Tcl_GetHashValue(h));
    // Entries that already have a destructor keep it, so repeating the call changes nothing for
    // them.
    if (e->type == type && !e->destructor) e->destructor = proc;
  }
}

int Obj_Write(Tcl_Interp *interp, Tcl_Channel chan, ObjEntry *entry) {
  ObjTable *t = Table(interp);
  if (!t) return NoTable(interp);
  GS_ResetResult(t->r);
  uint64_t size = 0;
  // The whole object is serialised in memory first, so an error there leaves no partial object on
  // the channel.
  if (Cntr_SerialSize(t->r, entry, &size)) return Fail(interp, t);
  std::vector<unsigned char> buf(size);
  size_t pos = 0;
  if (Cntr_Serialize(t->r, entry, buf.data(), &pos)) return Fail(interp, t);
  size_t put = 0;
  while (put < pos) {
    size_t step = pos - put;
    if (step > (size_t{1} << 30)) step = size_t{1} << 30;
    int w = Tcl_Write(chan, reinterpret_cast<const char *>(buf.data()) + put, static_cast<int>(step));
    if (w < 0) {
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("write failed: %s", Tcl_PosixError(interp)));
      return TCL_ERROR;
    }
    put += static_cast<size_t>(w);
  }
  // Tcl buffers output, so flushing can bring a device error out here, while it can still be
  // reported for this object.
  if (Tcl_Flush(chan) != TCL_OK) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("write failed: %s", Tcl_PosixError(interp)));
    return TCL_ERROR;
  }
  return TCL_OK;
}

int Obj_Read(Tcl_Interp *interp, Tcl_Channel chan) {
  ObjTable *t = Table(interp);
  if (!t) return NoTable(interp);
  unsigned char word[4];
  if (!ReadExactly(interp, chan, reinterpret_cast<char *>(word), 4)) return TCL_ERROR;
  uint64_t n = Cntr_GetU32(word);
  // The length is bounded before it sizes a buffer. It counts only the body: a value of 20 means
  // 24 bytes read in all.
  if (n > Cntr_MaxObjectSize()) {
    char msg[128];
    snprintf(msg, sizeof msg, "object of %llu bytes exceeds the limit of %llu bytes", static_cast<unsigned long long>(n),
             static_cast<unsigned long long>(Cntr_MaxObjectSize()));
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg, -1));
    return TCL_ERROR;
  }
  // At least one byte is allocated, so data() points at storage even for an empty body.
  std::vector<unsigned char> body(n ? n : 1);
  if (!ReadExactly(interp, chan, reinterpret_cast<char *>(body.data()), n)) return TCL_ERROR;
  GS_ResetResult(t->r);
  ObjEntry *e = Cntr_DeserializeBody(t->r, nullptr, body.data(), n);
  if (!e) return Fail(interp, t);
  return Enter(interp, t, e, "Obj_Create");
}

void Obj_SetUserCopier(Cntr_DestructorProc *proc, Obj_CopyUserProc *copy) {
  copierFor = proc;
  copier = copy;
}

int Obj_InExit(void) { return inExit ? 1 : 0; }

void Obj_Hold(void *record) {
  if (record) ++Holds()[record].count;
}

// With two holds and an Obj_Disown, the first release leaves 1, the second reaches 0 and frees. A
// record without holds is ignored.
void Obj_Release(void *record) {
  auto it = Holds().find(record);
  if (it == Holds().end()) return;
  if (--it->second.count > 0) return;
  Obj_FreeProc *free = it->second.free;
  // Erased before the callback runs, so the callback sees a count of 0 and may change the map; the
  // function pointer is copied out first because erasing ends the iterator.
  Holds().erase(it);
  if (free) free(record);
}

int Obj_HoldCount(const void *record) {
  auto it = Holds().find(record);
  return it == Holds().end() ? 0 : it->second.count;
}

int Obj_Disown(ObjEntry *entry, Obj_FreeProc *free) {
  auto it = Holds().find(entry->data);
  // Without a hold the entry keeps its record and freeing stays with the calling destructor;
  // otherwise clearing data leaves the record to the last release.
  if (it == Holds().end()) return 0;
  it->second.free = free;
  entry->data = nullptr;
  return 1;
}

}  // extern "C"
