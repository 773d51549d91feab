/*
 * svec.h --
 *
 *	The Mfccdd package (version 1.0): the "imfccdd" and "mfccdd" front-end
 *	ensembles and "svec" over arrayS2D, the signed 16-bit matrix in which
 *	feature rows and fixed-point net outputs travel between commands.
 */
#pragma once

#include <stdint.h>
#include <tcl.h>

#include "cntr_decl.h"

#ifdef __cplusplus
extern "C" {
#endif

/// A named matrix of signed 16-bit values, row after row (type "arrayS2D").
typedef struct ArrayS2D {
  int32_t dims[2];  ///< rows, cols
  int32_t count;    ///< rows * cols
  int16_t *data;
  int16_t **rowIndex;  ///< row r at data + r * cols
} ArrayS2D;

extern const Cntr_Decl kArrayS2DDecl;
extern const Cntr_Decl kIconstant5Decl;
extern const Cntr_Decl kIvariable2Decl;
extern const Cntr_Decl kMfccddConstantDecl;
extern const Cntr_Decl kMfccddVariableDecl;

int Mfccdd_Init(Tcl_Interp *interp);
int Mfccdd_SafeInit(Tcl_Interp *interp);

/*
 * With existing NULL: a zeroed rows x cols matrix, registered (the result is
 * its name). With an existing record of another shape: resized in place
 * (values not cleared); of the same shape: returned unchanged. NULL with the
 * message when the shape is empty or too large.
 */
ArrayS2D *ArrayS2D_Make(Tcl_Interp *interp, ArrayS2D *existing, int64_t rows, int64_t cols);

#ifdef __cplusplus
}
#endif
