/*
 * rtclnet.h --
 *
 *	Remote Tcl: the records that carry calls between two engines (container
 *	types "rtcl", "rtcl_alias" and "rtcl_result") and the "context" command
 *	that opens servers and links.
 *
 *	Every string field has a length field that counts its bytes with the
 *	terminating NUL (0 when the string is absent).
 */
#pragma once

#include <stdint.h>
#include <tcl.h>

#include <string>

#include "cntr_decl.h"

/// A request: a script to evaluate (mode 0) or an alias call (mode 1).
struct RtclRequest {
  char *script;
  char *name;
  int32_t scriptLength;
  int32_t nameLength;
  int32_t mode;
  int32_t id;
};

/// Alias management: get (0), define or remove (1), list (2).
struct RtclAlias {
  char *name;
  char *target;
  int32_t opcode;
  int32_t nameLength;
  int32_t targetLength;
  int32_t id;
};

/// The reply to a request, carrying the request's id.
struct RtclResult {
  char *result;
  char *errorInfo;
  char *errorCode;
  int32_t code;
  int32_t resultLength;
  int32_t errorInfoLength;
  int32_t errorCodeLength;
  int32_t id;
};

extern "C" const Cntr_Decl kRtclDecl;
extern "C" const Cntr_Decl kRtclAliasDecl;
extern "C" const Cntr_Decl kRtclResultDecl;

/* The "context" ensemble and the reaping timer of an interpreter. */
int Context_Init(Tcl_Interp *interp);
