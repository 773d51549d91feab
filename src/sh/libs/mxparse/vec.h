/*
 * vec.h --
 *
 *	The array records (container types "arrayF", "arrayD", "arrayI"):
 *	1-D or 2-D, elements row after row. dims[0] is the row count (for 1-D
 *	the length), dims[1] the column count. A 2-D record's row table holds
 *	one pointer per row into data; a 1-D record has none and is used as a
 *	matrix of one row whose row table is &data.
 */
#pragma once

#include <stdint.h>

#include "cntr_decl.h"

#ifdef __cplusplus
extern "C" {
#endif

/// float32 matrix: the engine's matrix object.
typedef struct ArrayF {
  int32_t ndims;
  int32_t *dims;
  int32_t count;
  float *data;
  float **rows;
} ArrayF;

/// float64 array of the same layout (no engine command makes one).
typedef struct ArrayD {
  int32_t ndims;
  int32_t *dims;
  int32_t count;
  double *data;
  double **rows;
} ArrayD;

/// int32 array of the same layout (no engine command makes one).
typedef struct ArrayI {
  int32_t ndims;
  int32_t *dims;
  int32_t count;
  int32_t *data;
  int32_t **rows;
} ArrayI;

extern const Cntr_Decl kArrayFDecl;
extern const Cntr_Decl kArrayDDecl;
extern const Cntr_Decl kArrayIDecl;

#ifdef __cplusplus
}
#endif
