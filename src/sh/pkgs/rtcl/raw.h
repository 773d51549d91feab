/*
 * raw.h --
 *
 *	The raw byte buffer record (container type "raw"): plain bytes, NULs
 *	allowed, nothing terminating them.
 */
#pragma once

#include <stdint.h>

#include "cntr_decl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Raw {
  char *data;      ///< length bytes
  int32_t length;
} Raw;

extern const Cntr_Decl kRawDecl;

#ifdef __cplusplus
}
#endif
