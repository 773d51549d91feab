/*
 * mx.h --
 *
 *	The Mx package (version 1.0): the ensemble "mx" of matrix arithmetic on
 *	arrayF objects and literal lists (operators, reductions and the named
 *	commands of mxbasic.cpp), and a SIGFPE handler that makes a delivered
 *	floating-point signal fail the running command. Safe interpreters get
 *	no file commands.
 */
#pragma once

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

int Mx_Init(Tcl_Interp *interp);
int Mx_SafeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>

#include "mxparse.h"

namespace mx {

/// Frees the argument records of one command however it ends.
struct Args {
  MxpArg *a[6] = {};
  MxpArg *New(int k) { return a[k] = Mxp_ArgNew(); }
  ~Args() {
    for (MxpArg *p : a)
      if (p) Mxp_ArgFree(p);
  }
};

int Error(Tcl_Interp *interp, const std::string &msg);
/// "%d" and friends into a std::string.
std::string Fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Adds the named commands (safe: without the file commands). */
int AddNamedCommands(Tcl_Interp *interp, bool safe);

}  // namespace mx
#endif
