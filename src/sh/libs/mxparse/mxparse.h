/*
 * mxparse.h --
 *
 *	Matrix words of the engine's commands. Every command that takes or makes
 *	a float matrix goes through here, so the syntax is the same everywhere:
 *
 *	  input word   an arrayF object name ("arrayF:3"), a literal Tcl list of
 *	               rows ("{1 2} {3 4}" is 2 x 2, "1 2 3" is 3 x 1), or a
 *	               two-element list of objects (real, imaginary) forming a
 *	               complex matrix. An object name may carry modifiers after
 *	               a ".": "'" transposes (conjugate transpose for a pair),
 *	               "(a:b,c:d)" selects a block, "(a:b)" a part of a vector;
 *	               modifiers apply left to right.
 *	  output word  absent (a new object is made), an arrayF object, or a
 *	               variable that holds or receives an object name; an object
 *	               name may carry a range to write into a block of it. A
 *	               transposed output is refused.
 *
 *	Use from a command:
 *
 *	    MxpArg *a = Mxp_ArgNew(), *x = Mxp_ArgNew();
 *	    if (Mxp_ExpectReal(interp, inWord, a) ||
 *	        Mxp_Output(interp, outWord, a->rows, a->cols, x)) goto done;
 *	    Mxp_Protect(x, a);            // before writing: an aliased input
 *	    ... write x->re[i][j] from a->re[i][j] ...
 *	    rc = TCL_OK;                  // the result is the output's name
 *	  done:
 *	    Mxp_ArgFree(a); Mxp_ArgFree(x);
 *
 *	New outputs are cleared to 0.0, and a row table always addresses exactly
 *	rows x cols elements. An output that replaces an object of another shape
 *	gets a new object first; the old one is deleted when the output record is
 *	freed, after the command has read its inputs. An output whose storage
 *	overlaps an input named to Mxp_Protect is written through a temporary
 *	that Mxp_ArgFree copies into it.
 */
#pragma once

#include <stdint.h>
#include <tcl.h>

#include "vec.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MxpPrivate MxpPrivate;

/// One matrix argument of a command, for the length of the command.
typedef struct MxpArg {
  const char *name;       ///< the word as given (owned by the record)
  int32_t rows, cols;     ///< the shape after every modifier
  float **re;             ///< row table of the real part (or magnitude)
  float **im;             ///< row table of the imaginary part (or angle); NULL when real
  void *reRecord;         ///< the matrix records behind the parts
  void *imRecord;
  MxpPrivate *priv;
} MxpArg;

/// One range of a range specifier: first, step, last.
typedef struct MxpRange {
  int first, step, last;
} MxpRange;

MxpArg *Mxp_ArgNew(void);
/* Frees the record with its temporaries and views; see the header comment. */
void Mxp_ArgFree(MxpArg *arg);

/* An input word, real or complex. 0, or 1 with the message in the result. */
int Mxp_Input(Tcl_Interp *interp, const char *word, MxpArg *arg);
/* As Mxp_Input; a complex input gives "expecting <word> to be real". */
int Mxp_ExpectReal(Tcl_Interp *interp, const char *word, MxpArg *arg);

/*
 * Resolves or makes the output of rows x cols; word may be NULL. On success
 * the result is the output's name (Mxp_OutputComplex: the list of both).
 */
int Mxp_Output(Tcl_Interp *interp, const char *word, int rows, int cols, MxpArg *arg);
int Mxp_OutputComplex(Tcl_Interp *interp, const char *word, int rows, int cols, MxpArg *arg);

/* When the output's storage overlaps the input's, the output is written through a temporary. */
void Mxp_Protect(MxpArg *out, const MxpArg *in);

/*
 * Reads a range specifier ("a", "a:b", "a:b:c", each part optional, "rows,cols"
 * or one part). Rows and columns start as 0:1:size-1. Steps and order are not
 * checked here. 0, or 1 with the message in the result.
 */
int Mxp_ReadRanges(Tcl_Interp *interp, const char *spec, int rows, int cols, MxpRange *r, MxpRange *c);

/* A new zeroed 2-D arrayF object (rows, cols >= 1); its name is the result. */
int Mxp_NewArray(Tcl_Interp *interp, int rows, int cols, ArrayF **array);

/* The row table of an arrayF record and its shape as a matrix (1-D: one row). */
float **Mxp_ArrayRows(ArrayF *a, int *rows, int *cols);

#ifdef __cplusplus
}
#endif
