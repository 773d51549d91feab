/*
 * morphpkg.h --
 *
 *	Package Morph 1.0: the Thing class Morph (on base OpenGL, or Thing where
 *	there is no Tk) whose methods make and inspect the face's scenes, lights
 *	and objects, animate their targets, build, prepare, reduce and export
 *	them, and draw them (draw.cpp) into whatever GL context is current. The
 *	widget around the class is the archive's script pkg/Morph_1.0/morph.
 */
#pragma once

#include <tcl.h>

#include <string>

#include "morph.h"

extern "C" {
int Morph_Init(Tcl_Interp *interp);
int Morph_SafeInit(Tcl_Interp *interp);
}

namespace morphpkg {

/// Error result; always TCL_ERROR.
int Error(Tcl_Interp *interp, const std::string &message);
MorphObject *GetObject(Tcl_Interp *interp, const char *name);
MorphScene *GetScene(Tcl_Interp *interp, const char *name);
/// Preparation as add, objcheck and objcombine run it: messages as the error result.
bool Prepare(Tcl_Interp *interp, MorphObject *o);
/// Writes progress lines to the interpreter's standard error channel.
void Progress(Tcl_Interp *interp, const std::string &text);

/*
 * Reads a JPEG file through the engine's file layer into RGBA pixels
 * (alpha 255). False with the message appended to *error.
 */
bool ReadJpegTexture(const char *path, MorphTexture *texture, std::string *error);
/* Decodes JPEG bytes (the reader's core, a plain function of bytes). */
bool DecodeJpeg(const unsigned char *data, size_t size, MorphTexture *texture, std::string *error);
/* Writes RGB pixels as a baseline JPEG of the given quality; false with the message. */
bool WriteJpeg(const char *path, const unsigned char *rgb, int width, int height, int quality, std::string *error);

/* Method procedures of the other source files. */
int ObjCreateMethod(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int ObjCombineMethod(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int ReplaceMethod(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int VCodebookMethod(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int ObjReduceMethod(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int ObjRemoveMethod(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int ObjCombineTexturesMethod(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int ObjJavaMethod(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int BgImageMethod(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int GetBgImageMethod(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int GetTextureMethod(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
/* The GL state methods (draw.cpp). */
int SetupMethod(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int ShowMethod(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int ViewpointMethod(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int PerspectiveMethod(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int ShapeMethod(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);
int VendorMethod(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]);

}  // namespace morphpkg
