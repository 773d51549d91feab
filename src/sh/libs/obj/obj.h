/*
 * obj.h --
 *
 *	Named objects: per interpreter (associated data "Obj"), a table from
 *	names "<type>:<counter>" to the entries of the container layer. One
 *	process-wide 64-bit counter names every create and clone; names are
 *	never reused. Objects are deleted through their type's destructor and
 *	read and written over channels in the container serial form.
 *
 *	A package that owns a record type (see cntr.h and cntr_decl.h):
 *
 *	    if (Obj_Init(interp) != TCL_OK) return TCL_ERROR;
 *	    Cntr *type;
 *	    if (Cntr_FindDecl(Obj_Result(interp), &kWaveDecl, &type)) { ...error... }
 *	    Cntr_SetDestructor(Obj_Result(interp), type, WaveDestructor);
 *	    Obj_AttachDestructor(interp, type, WaveDestructor);
 *
 *	and its commands call Obj_Create(interp, "wave", record), which leaves
 *	the new name as the interpreter result, and Obj_GetData(interp, "wave",
 *	name) to find one.
 */
#pragma once

#include <tcl.h>

#include "cntr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Once per interpreter; the container machine set-up on the first call. */
int Obj_Init(Tcl_Interp *interp);
/* The interpreter's collector for container-layer messages (reset first). */
GS_Result *Obj_Result(Tcl_Interp *interp);

/* Registers the record as a new object of the type; its name is the result. */
int Obj_Create(Tcl_Interp *interp, const char *type, void *record);
/* Names an entry the container layer made (a read or an unpacked form). */
int Obj_CreateEntry(Tcl_Interp *interp, ObjEntry *entry);
/* A deep copy under a new name, which is the result. */
int Obj_Clone(Tcl_Interp *interp, const char *name);
/* Moves the entry under the same name from source to target. */
int Obj_Transfer(Tcl_Interp *interp, Tcl_Interp *source, const char *name, Tcl_Interp *target);

/* The entry, or NULL with "object \"<name>\" does not exist" appended to the result. */
ObjEntry *Obj_Find(Tcl_Interp *interp, const char *name);
/* The entry checked against the type (NULL: any type), or NULL with the message. */
ObjEntry *Obj_Get(Tcl_Interp *interp, const char *type, const char *name);
void *Obj_GetData(Tcl_Interp *interp, const char *type, const char *name);
/* Appends every object name to the result as list elements. */
int Obj_List(Tcl_Interp *interp);
/* Removes the name, then frees the object. */
int Obj_Delete(Tcl_Interp *interp, const char *name);
/* Sets the destructor of every object of the type that has none. */
void Obj_AttachDestructor(Tcl_Interp *interp, Cntr *type, Cntr_DestructorProc *proc);

/* One serialised object to or from a channel. Obj_Read leaves the new name. */
int Obj_Write(Tcl_Interp *interp, Tcl_Channel chan, ObjEntry *entry);
int Obj_Read(Tcl_Interp *interp, Tcl_Channel chan);

/*
 * Entries whose destructor is proc hold a user word that a copy may not
 * share: Obj_Clone gives the copy copy(user, new name) instead.
 */
typedef void *Obj_CopyUserProc(void *user, const char *newName);
void Obj_SetUserCopier(Cntr_DestructorProc *proc, Obj_CopyUserProc *copy);

/*
 * Hold counts by record address, for runtimes that point into a constant
 * they do not own. A runtime holds its constant while it lives; the
 * constant's destructor calls Obj_Disown, which, while the record is held,
 * takes it from the entry (the name goes, the record stays) and leaves
 * free(record) to the last Obj_Release.
 */
typedef void Obj_FreeProc(void *record);
void Obj_Hold(void *record);
void Obj_Release(void *record);
int Obj_HoldCount(const void *record);
/* 1 when the entry's record was held and is now taken over, else 0. */
int Obj_Disown(ObjEntry *entry, Obj_FreeProc *free);

/* True while the process exit handler frees objects: no scripts run then. */
int Obj_InExit(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* Obj_Create for a record the caller just made: freed by release when it cannot be named. */
template <typename T>
inline int Obj_CreateOrFree(Tcl_Interp *interp, const char *type, T *record, void (*release)(T *)) {
  if (Obj_Create(interp, type, record) == TCL_OK) return TCL_OK;
  release(record);
  return TCL_ERROR;
}
#endif
