// Tracked allocation.
#include "xmalloc.h"

#include <cstdlib>

#include "dbpanic.h"

// Wraps the C heap calls so that callers need no null check: an allocation that fails goes to
// DBPanic with the caller's place in the source.
void *xmalloc(size_t size, const char *file, int line) {
  if (size == 0) DBPanic("Trying to allocate 0 bytes", file, line);
  void *block = malloc(size);
  if (block == nullptr) DBPanic("Unable to malloc %zu bytes\n", file, line, size);
  return block;
}

void *xcalloc(size_t size, const char *file, int line) {
  if (size == 0) DBPanic("Trying to allocate 0 bytes", file, line);
  void *block = calloc(1, size);
  if (block == nullptr) DBPanic("Unable to malloc %zu bytes\n", file, line, size);
  return block;
}

void *xrealloc(void *block, size_t size, const char *file, int line) {
  // Lets a growing buffer start out as null.
  if (block == nullptr) return xmalloc(size, file, line);
  void *grown = realloc(block, size);
  if (grown == nullptr) DBPanic("Unable to realloc %zu bytes\n", file, line, size);
  return grown;
}

void xfree(void *block, const char *) {
  // free ignores null, so no test is needed.
  free(block);
}
