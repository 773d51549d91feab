/*
 * xmalloc.h --
 *
 *	Tracked allocation: blocks straight from malloc that are never NULL.
 *	A failed or zero-sized request ends the process through DBPanic with
 *	the caller's source file and line.
 */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *xmalloc(size_t size, const char *file, int line);
/* Cleared; large blocks come as fresh pages, touched only where they are written. */
void *xcalloc(size_t size, const char *file, int line);
void *xrealloc(void *block, size_t size, const char *file, int line);
void xfree(void *block, const char *file);

#ifdef __cplusplus
}
#endif

/* Call sites pass their own location. */
#define XMALLOC(size) xmalloc((size), __FILE__, __LINE__)
#define XCALLOC(size) xcalloc((size), __FILE__, __LINE__)
#define XREALLOC(block, size) xrealloc((block), (size), __FILE__, __LINE__)
#define XFREE(block) xfree((block), __FILE__)
