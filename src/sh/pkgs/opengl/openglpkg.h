/*
 * openglpkg.h --
 *
 *	Package OpenGL 2.0: every widget made by the `togl` command gets display,
 *	reshape and destroy scripts (`callback`) and the sub-commands `vendor`
 *	and `bitmap`, over Debian's Togl 2.0.
 */
#pragma once

#include <tcl.h>

extern "C" {
int OpenGL_Init(Tcl_Interp *interp);
int OpenGL_SafeInit(Tcl_Interp *interp);
}
