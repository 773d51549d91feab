/*
 * cntr_block.h --
 *
 *	The block-type registry: how each field of a record is initialised,
 *	released, written, read back, measured and addressed. Block types 0 to
 *	13 are registered by the machine set-up; the operations reach other
 *	fields of the same record (count fields, dimensions) through the
 *	dispatch below, whose per-call flags visit every field once.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cntr.h"

#ifdef __cplusplus
extern "C" {
#endif

/// State of one field-wise operation on one record.
typedef struct Cntr_Op {
  GS_Result *r;
  Cntr *type;
  uint8_t *flags;    ///< one per field: 1 initialised, 2 written or read, 4 sized
  uint64_t *budget;  ///< bytes a read back may still allocate
  int depth;         ///< sub-record nesting
} Cntr_Op;

typedef int Cntr_InitOp(Cntr_Op *op, int field, void *record, int mode);
typedef int Cntr_ReleaseOp(Cntr_Op *op, int field, void *record);
typedef int Cntr_WriteOp(Cntr_Op *op, int field, const void *record, unsigned char *buffer, size_t *position);
typedef int Cntr_ReadOp(Cntr_Op *op, int field, void *record, const unsigned char *buffer, size_t *position,
                        size_t end);
typedef int Cntr_SizeOp(Cntr_Op *op, int field, const void *record, uint64_t *size);
typedef void *Cntr_AddressOp(Cntr_Op *op, int field, void *record);

/*
 * Registers one block type (fatal when the number is out of range or taken).
 * Inline types have no initialise or release operation (NULL).
 */
void Cntr_Block(int number, Cntr_InitOp *init, Cntr_ReleaseOp *release, Cntr_WriteOp *write,
                Cntr_ReadOp *read, Cntr_SizeOp *size, Cntr_AddressOp *address);

/* Dispatch to a field of the operation's record, once per field and step. */
int Cntr_OpInit(Cntr_Op *op, int field, void *record, int mode);
int Cntr_OpRelease(Cntr_Op *op, int field, void *record);
int Cntr_OpWrite(Cntr_Op *op, int field, const void *record, unsigned char *buffer, size_t *position);
int Cntr_OpRead(Cntr_Op *op, int field, void *record, const unsigned char *buffer, size_t *position,
                size_t end);
int Cntr_OpSize(Cntr_Op *op, int field, const void *record, uint64_t *size);
void *Cntr_OpAddress(Cntr_Op *op, int field, void *record);

/* The value of a count field (block type 0, 2 or 4), read signed with its width. */
int64_t Cntr_CountValue(Cntr_Op *op, int countField, const void *record, int referrer);
/* Stores n in a count field; 1 with the message when it does not fit. */
int Cntr_SetCountValue(Cntr_Op *op, int countField, void *record, int64_t n);
/* Number of elements of a field (inline: fixed; pointer: its count). 1 when negative. */
int Cntr_FieldCount(Cntr_Op *op, int field, const void *record, int64_t *n);
/* A cleared block charged to the operation's budget; NULL with the message. */
void *Cntr_Alloc(Cntr_Op *op, uint64_t bytes);
/* The same, not cleared: for a block the caller fills whole at once. */
void *Cntr_AllocFilled(Cntr_Op *op, uint64_t bytes);
/* The field's sub-record type (11, 12), found on first use. */
Cntr *Cntr_SubType(Cntr_Op *op, int field);

/* Whole-record operations on a sub-record, with fresh flags. */
int Cntr_RecordInit(Cntr_Op *parent, Cntr *type, void *record, int mode);
int Cntr_RecordRelease(Cntr_Op *parent, Cntr *type, void *record);
int Cntr_RecordWrite(Cntr_Op *parent, Cntr *type, const void *record, unsigned char *buffer, size_t *position);
int Cntr_RecordRead(Cntr_Op *parent, Cntr *type, void *record, const unsigned char *buffer, size_t *position,
                    size_t end);
int Cntr_RecordSize(Cntr_Op *parent, Cntr *type, const void *record, uint64_t *size);

/// Bytes of one element of a scalar block type (0 to 9).
int Cntr_ElementSize(int blockType);

/* Registers block types 0 to 13 (the machine set-up calls it). */
void Cntr_RegisterBlocks(void);

#ifdef __cplusplus
}
#endif
