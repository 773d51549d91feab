/*
 * gs_result.h --
 *
 *	Result collector of the libraries that work without an interpreter:
 *	they leave their error or result text here and the command layer copies
 *	it into the interpreter result. Also bounded printf into numbered
 *	static buffers.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Releases a text the collector was given; called with the text.
typedef void GS_FreeProc(char *text);

/* Free modes: how the collector releases its current text. */
#define GS_STATIC ((GS_FreeProc *)0)    /* nothing to release */
#define GS_DYNAMIC ((GS_FreeProc *)1)   /* an xmalloc block it now owns */
#define GS_VOLATILE ((GS_FreeProc *)2)  /* copy it; the caller keeps its text */

enum { GS_RESULT_INLINE = 200, GS_SPF_BUFFERS = 10, GS_SPF_SIZE = 256, GS_SPF_RESULT_SIZE = 16348 };

/// One collector: a text and how to release it, short texts held inline.
typedef struct GS_Result {
  char *text;
  int32_t status;
  GS_FreeProc *freeProc;
  char inlineText[GS_RESULT_INLINE];
} GS_Result;

GS_Result *GS_NewResult(void);
void GS_FreeResult(GS_Result *result);

/* text NULL empties it. A NULL collector is ignored. */
void GS_SetResult(GS_Result *result, const char *text, GS_FreeProc *freeProc);

/* Appends every text up to the terminating NULL. */
void GS_AppendResult(GS_Result *result, ...) __attribute__((sentinel));

void GS_ResetResult(GS_Result *result);

/* The current text ("" for a NULL collector). */
const char *GS_GetResult(const GS_Result *result);

/// strerror of the current errno.
const char *GS_ErrnoText(void);

/*
 * printf into static buffer n (0..9, apart from TmpSpf's). A bad number or a
 * text longer than 255 characters is fatal (DBPanic); nothing is written
 * outside the buffer.
 */
char *GS_Spf(int n, const char *format, ...) __attribute__((format(printf, 2, 3)));

/*
 * printf into a 16348-byte static buffer, then set (copied) or append the
 * text. A NULL collector does nothing; a text longer than 16347 characters is
 * fatal.
 */
void GS_SpfResult(GS_Result *result, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void GS_ApfResult(GS_Result *result, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif
