/*
 * cntr.h --
 *
 *	Container types: the layout of one native record of the engine (its
 *	size and, field by field, a block type, an offset and count words), so
 *	that records can be made, copied, released and serialised generically.
 *	Types are loaded on first use from definition files found along the
 *	container search path and kept for the life of the process.
 *
 *	How a package declares a record type (see also cntr_decl.h):
 *
 *	  1. Declare the record as a plain struct and, in a source file of its
 *	     own, a Cntr_Decl with one Cntr_FieldDecl per field (block type,
 *	     offsetof, count words) and CNTR_REGISTER_DECL(decl). List that file
 *	     with cntr_declare(<file>) in the package's CMakeLists.txt; the
 *	     host tool mkcontainers, built first, then writes the definition
 *	     file into the archive's containers/ folder.
 *	  2. In the package init: Obj_Init, then Cntr_FindDecl with the same
 *	     Cntr_Decl (it refuses a loaded type whose size or offsets differ
 *	     from the compiled struct), Cntr_SetDestructor, and attach the
 *	     destructor to objects of the type that already exist.
 *	  3. Commands make objects with Obj_Create(interp, name, record) and
 *	     find them with Obj_GetData (obj.h).
 *
 *	The serial form (object files, object pack, remote Tcl) is big-endian
 *	field by field and does not depend on the record layout.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gs_result.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Cntr Cntr;
typedef struct ObjEntry ObjEntry;

/*
 * Called when a named object is deleted. The data pointer is the entry's
 * first member, so (void **)entry is also the address of the data pointer:
 * a destructor that takes the record over (or frees it) clears it, and the
 * generic release then frees only what is still attached.
 */
typedef void Cntr_DestructorProc(ObjEntry *entry);
typedef void Cntr_CreateHook(ObjEntry *entry);

/// One named object's record and how it is released.
struct ObjEntry {
  void *data;  ///< the record; must stay the first member
  void *user;  ///< user word (cleanup record, package data)
  Cntr_DestructorProc *destructor;
  Cntr *type;
};

/* Block types. */
enum {
  CNTR_CHAR = 0,
  CNTR_CHARP = 1,
  CNTR_SHORT = 2,
  CNTR_SHORTP = 3,
  CNTR_INT = 4,
  CNTR_INTP = 5,
  CNTR_FLOAT = 6,
  CNTR_FLOATP = 7,
  CNTR_DOUBLE = 8,
  CNTR_DOUBLEP = 9,
  CNTR_NDIM = 10,
  CNTR_STRUCT = 11,
  CNTR_STRUCTP = 12,
  CNTR_NNET = 13,
  CNTR_BLOCK_TYPES = 14
};

/* Type flags. */
enum {
  /*
   * The record holds native handles (open files, devices): it is never
   * serialised, cloned or rebuilt from bytes. A type without fields is
   * always treated so.
   */
  CNTR_NOSERIAL = 1
};

/// One field descriptor as loaded.
typedef struct Cntr_Field {
  int32_t type;
  int32_t offset;
  int32_t w2;  ///< inline: elements; pointer: count field; 10, 13: dims field
  int32_t w3;  ///< 11: elements; 12: count field; 10, 13: data field
  int32_t w4;  ///< 11, 12: stride; 10, 13: element size
  char *subName;  ///< 11, 12: the sub-record's type
  Cntr *sub;      ///< 11, 12: resolved on first use
} Cntr_Field;

struct Cntr {
  int32_t size;
  int32_t nfields;
  Cntr_Field *fields;
  char *name;
  Cntr_CreateHook *createHook;
  Cntr_DestructorProc *destructor;
  void *user;
  unsigned flags;
};

/// The machine name of this system's definition files.
const char *Cntr_MachineName(void);

/*
 * Once per process: the machine name, the valid machines (with
 * MARVISH_EQUIV_MACHINE), the search path from MARVISH_CONTAINER_PATH and
 * MARVISH_EXEC_PREFIX, the block types. 0, or 1 with the message.
 */
int Cntr_MachineSetup(GS_Result *r);

/* mode 0 replaces the list, 1 inserts in front, 2 appends; ";" separates. */
void Cntr_SetPath(const char *path, int mode);
/// The directories joined with ";"; an xmalloc block the caller frees.
char *Cntr_GetPath(void);

/// True when the name may name a container: [A-Za-z0-9_]+(/[A-Za-z0-9_]+)*.
int Cntr_ValidName(const char *name);

/* Reads "<dir>/<name>" outside the cache (checks, tools); free with Cntr_FreeType. */
int Cntr_LoadFile(GS_Result *r, const char *dir, const char *name, Cntr **type);
void Cntr_FreeType(Cntr *type);

/* Finds (loading on first use) the type. 0, or 1 with the message. */
int Cntr_Find(GS_Result *r, const char *name, Cntr **type);
/* Writes the type's definition file into the first directory of the path. */
int Cntr_Save(GS_Result *r, Cntr *type, const char *header);
Cntr_DestructorProc *Cntr_SetDestructor(GS_Result *r, Cntr *type, Cntr_DestructorProc *proc);
Cntr_CreateHook *Cntr_SetCreateHook(Cntr *type, Cntr_CreateHook *hook);
const char *Cntr_Name(const Cntr *type);
/// True when objects of the type may be serialised.
int Cntr_Serialisable(const Cntr *type);

/* Initialises every field; allocates a cleared record when record is NULL. */
void *Cntr_InitObject(GS_Result *r, Cntr *type, void *record, int mode);
/* An entry holding the record (fields initialised in mode 1). */
ObjEntry *Cntr_NewObject(GS_Result *r, Cntr *type, void *record);
/* A deep copy with the entry's user word and destructor. */
ObjEntry *Cntr_CloneObject(GS_Result *r, ObjEntry *entry);
/* Destructor, then the fields and the record, then the entry. 0 or 1. */
int Cntr_FreeObject(GS_Result *r, ObjEntry *entry);
/* Releases the fields and the record only (no destructor). */
int Cntr_FreeRecord(GS_Result *r, Cntr *type, void *record);

/* Bytes of the serial form, length word included. */
int Cntr_SerialSize(GS_Result *r, ObjEntry *entry, uint64_t *size);
/* Writes the serial form at buffer + *position, which advances. */
int Cntr_Serialize(GS_Result *r, ObjEntry *entry, unsigned char *buffer, size_t *position);
/*
 * Reads one serial form whose length word starts at buffer + *position and
 * which must end at or before end; every count is checked against the bytes
 * left. Fills the given entry or makes a new one; NULL with the message.
 */
ObjEntry *Cntr_Deserialize(GS_Result *r, ObjEntry *entry, const unsigned char *buffer, size_t *position,
                           size_t end);
/* The same for a form whose length word was already read: body holds length bytes. */
ObjEntry *Cntr_DeserializeBody(GS_Result *r, ObjEntry *entry, const unsigned char *body, size_t length);

/*
 * The largest serial form read from outside data, and the most memory one
 * object may make while it is rebuilt (default 256 MiB).
 */
void Cntr_SetMaxObjectSize(uint64_t bytes);
uint64_t Cntr_MaxObjectSize(void);

/// Built-in type of one inline int (the length words).
Cntr *Cntr_OneInt(void);

/* Block-type registry; see cntr_block.h. */

/// Big-endian 32-bit helpers for the serial and file forms.
static inline void Cntr_PutU32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}
static inline uint32_t Cntr_GetU32(const unsigned char *p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

#ifdef __cplusplus
}
#endif
