/*
 * cmds.h --
 *
 *	The argument parser of every engine command. The format string names
 *	the flags and positional parameters, each with a specifier of a prefix
 *	and a type letter, and is also the usage text:
 *
 *	    "-full %n filename %s"            zlist ?-full? filename
 *	    "-seed %i -int %n from ?d to ?d"  random ?-seed int? ?-int? ?from? ?to?
 *
 *	Prefixes: "%" required, "^" required with a given-indicator, "?" optional,
 *	"!" optional with a given-indicator. Types: s (const char *, pointing into
 *	the word, not copied), i (int), f (float), d (double), n (flag only: int
 *	set to 1 when present), l (positional only: int count of the remaining
 *	words).
 *
 *	After the format come the destinations, in format order: one value
 *	pointer per specifier, then an int * indicator for "^" and "!", then for
 *	type l a Tcl_Obj *const ** that receives the address of the first
 *	remaining word. Every n value, indicator and list address is cleared
 *	before the words are read; other values keep what the caller put there,
 *	which is how defaults are given.
 */
#pragma once

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Parses objv[first..objc-1] by format. Words before first (the command and,
 * for an ensemble, its sub-command) are only echoed in the usage message.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with a format error, a bad flag, a conversion error
 *	or "wrong # args: should be ..." in the interpreter result.
 *
 * Side effects:
 *	Stores through the destinations; values stored before a failure stay.
 */
int Cmds_ParseArgs(Tcl_Interp *interp, int first, int objc, Tcl_Obj *const objv[],
                   const char *format, ...);

#ifdef __cplusplus
}
#endif
