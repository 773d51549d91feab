/*
 * obfile.h --
 *
 *	Object files: named objects ("fields") of any container type kept as a
 *	chain of slots in one random-access file. Deleted slots become gaps that
 *	are merged and reused best-fit; an end-of-data record marks where
 *	appending continues. Every 32-bit number in the file is big-endian.
 */
#pragma once

#include "cntr.h"
#include "gs_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/// An open object file: the data of an "objfile" named object.
typedef struct ObFile ObFile;

/* mode 1: for update (created when it does not exist); else read-only. */
ObFile *ObFile_Open(GS_Result *r, const char *path, int mode);
/* Merges the gaps of a writable file, closes it and frees the record. */
int ObFile_Close(GS_Result *r, ObFile *f);
/* Stores the object under the name, replacing a field of that name. */
int ObFile_Write(GS_Result *r, ObFile *f, const char *field, ObjEntry *entry);
/* Turns the field's slot into a gap; an unknown name does nothing. */
int ObFile_Delete(GS_Result *r, ObFile *f, const char *field);
/* Delete, then merge the gaps. */
int ObFile_DeleteMerge(GS_Result *r, ObFile *f, const char *field);
/* A new entry (not named) rebuilt from the field, or NULL. */
ObjEntry *ObFile_Read(GS_Result *r, ObFile *f, const char *field);
/* Appends the field names as a Tcl list to the collector. */
int ObFile_Fields(GS_Result *r, ObFile *f);
/* "offset %d length %d container %s" of the field. */
int ObFile_Info(GS_Result *r, ObFile *f, const char *field);
/* One line per slot. */
int ObFile_Stat(GS_Result *r, ObFile *f);
const char *ObFile_Path(const ObFile *f);
int ObFile_Writable(const ObFile *f);

#ifdef __cplusplus
}
#endif
