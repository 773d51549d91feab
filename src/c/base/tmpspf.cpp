// Numbered static format buffers.
#include "tmpspf.h"

#include <cstdarg>
#include <cstdio>

#include "dbpanic.h"

namespace {
char buffers[TMPSPF_BUFFERS][TMPSPF_SIZE];
}

char *TmpSpf(int n, const char *format, ...) {
  if (n < 0 || n >= TMPSPF_BUFFERS) DBPanic("illegal buffer number %d in TmpSpf", nullptr, 0, n);
  va_list ap;
  va_start(ap, format);
  // Bounded: an overlong text is cut at 255 characters.
  if (vsnprintf(buffers[n], TMPSPF_SIZE, format, ap) < 0) buffers[n][0] = '\0';
  va_end(ap);
  return buffers[n];
}
