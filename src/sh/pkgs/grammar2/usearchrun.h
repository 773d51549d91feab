/*
 * usearchrun.h --
 *
 *	The runtime search commands of the usearch ensemble: init, reset,
 *	configure, getbest, getwords, garbagequery, profile, changecrossmodel,
 *	and the feeding commands update, updatefromfeats, updatefromifeats and
 *	updatephoneprob. A runtime search holds its constant and output-names
 *	descriptor (Obj_Hold), so deleting either first leaves it working.
 */
#pragma once

#include <tcl.h>

#include "cntr_decl.h"
#include "subprocl.h"

#ifdef __cplusplus
extern "C" {
#endif

/// A speech window from a detector ("sdet4").
typedef struct UsSdet4 {
  int32_t start;  ///< samples
  int32_t end;
  int32_t rate;
} UsSdet4;

/// One segment of a segment list ("segment"): times in the list's scale, the score written back.
typedef struct UsSegment {
  float start;
  float end;
  float score;
} UsSegment;

/// A segment list ("seglist").
typedef struct UsSegList {
  int32_t count;
  UsSegment *segments;
  float scale;  ///< times x scale are in the frame size's unit
} UsSegList;

extern const Cntr_Decl kUsSearchFV3Decl;
extern const Cntr_Decl kUsSearchVDecl;
extern const Cntr_Decl kUsCSearchVDecl;
extern const Cntr_Decl kUsCSearchFV3Decl;
extern const Cntr_Decl kUsASearchDecl;
extern const Cntr_Decl kUsSdet4Decl;
extern const Cntr_Decl kUsSegmentDecl;
extern const Cntr_Decl kUsSegListDecl;

/// The runtime commands, for the ensemble's table.
int Usearch_InitCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Usearch_ResetCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Usearch_ConfigureCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Usearch_GetBestCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Usearch_GetWordsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Usearch_GarbageQueryCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Usearch_ProfileCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Usearch_ChangeCrossModelCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Usearch_UpdateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Usearch_UpdateFromFeatsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Usearch_UpdateFromIfeatsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Usearch_UpdatePhoneProbCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

/// Finds the runtime records' types and attaches the destructors of the runtime and of the flat
/// constant it holds (once per interpreter).
int Usearch_RuntimeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif
