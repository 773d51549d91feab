// Result collector and bounded format buffers.
#include "gs_result.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "dbpanic.h"
#include "xmalloc.h"

namespace {

char spfBuffers[GS_SPF_BUFFERS][GS_SPF_SIZE];
char spfResultBuffer[GS_SPF_RESULT_SIZE];
char apfResultBuffer[GS_SPF_RESULT_SIZE];

// Modes 0, 1 and 2 are markers, not callable addresses, so they are sorted out before mode is
// called as a procedure. Inline text is held under GS_STATIC and is left alone here.
void Release(char *text, GS_FreeProc *mode) {
  if (mode == GS_STATIC || mode == GS_VOLATILE) return;
  if (mode == GS_DYNAMIC) {
    XFREE(text);
  } else {
    mode(text);
  }
}

// The text pointer leads into the struct itself, so a GS_Result copied by value would still point
// into the original.
void EmptyInline(GS_Result *r) {
  r->inlineText[0] = '\0';
  r->text = r->inlineText;
  r->freeProc = GS_STATIC;
}

// Bounded format; a text that does not fit is fatal with the given message.
void BoundedFormat(char *buf, size_t size, const char *overrun, const char *format, va_list ap) {
  buf[size - 1] = '\0';
  // The count excludes the terminator, so n equal to size already means a lost character: with
  // size 256, 255 characters fit and 256 are fatal. A negative count is a formatting error and
  // leaves an empty text.
  int n = vsnprintf(buf, size, format, ap);
  if (n < 0) {
    buf[0] = '\0';
  } else if ((size_t)n >= size) {
    DBPanic("%s", nullptr, 0, overrun);
  }
}

}  // namespace

GS_Result *GS_NewResult(void) {
  GS_Result *r = static_cast<GS_Result *>(XMALLOC(sizeof(GS_Result)));
  r->status = 0;
  EmptyInline(r);
  return r;
}

void GS_FreeResult(GS_Result *r) {
  if (r == nullptr) return;
  // The text goes first, because its pointer and mode are read from the block freed next.
  Release(r->text, r->freeProc);
  XFREE(r);
}

void GS_SetResult(GS_Result *r, const char *text, GS_FreeProc *mode) {
  if (r == nullptr) return;
  char *oldText = r->text;
  GS_FreeProc *oldMode = r->freeProc;
  // The old text may be the one being set: copy first, release last.
  if (text == nullptr) {
    if (oldMode == GS_STATIC && oldText == r->inlineText) {
      r->inlineText[0] = '\0';
      return;
    }
    EmptyInline(r);
  } else if (mode == GS_VOLATILE) {
    size_t len = strlen(text);
    if (len < GS_RESULT_INLINE) {
      // The text may be a tail of inlineText itself, so the ranges can overlap, which memcpy does
      // not allow.
      memmove(r->inlineText, text, len + 1);
      r->text = r->inlineText;
      r->freeProc = GS_STATIC;
    } else {
      char *copy = static_cast<char *>(XMALLOC(len + 1));
      memcpy(copy, text, len + 1);
      r->text = copy;
      r->freeProc = GS_DYNAMIC;
    }
  } else {
    r->text = const_cast<char *>(text);
    r->freeProc = mode;
  }
  // Passing the current pointer again under a kept mode only changes the mode; releasing it here
  // would leave the collector with a freed text.
  if (oldText != r->text) Release(oldText, oldMode);
}

void GS_AppendResult(GS_Result *r, ...) {
  if (r == nullptr) return;
  // Built apart first: an appended text may lie inside the current one.
  std::string joined(r->text);
  va_list ap;
  va_start(ap, r);
  for (const char *s = va_arg(ap, const char *); s != nullptr; s = va_arg(ap, const char *)) {
    joined += s;
  }
  va_end(ap);

  char *oldText = r->text;
  GS_FreeProc *oldMode = r->freeProc;
  // The terminator needs a byte too: 199 characters fill the 200 inline bytes, and 200 go to the
  // heap.
  if (joined.size() < GS_RESULT_INLINE) {
    memcpy(r->inlineText, joined.c_str(), joined.size() + 1);
    r->text = r->inlineText;
    r->freeProc = GS_STATIC;
  } else {
    char *block = static_cast<char *>(XMALLOC(joined.size() + 1));
    memcpy(block, joined.c_str(), joined.size() + 1);
    r->text = block;
    r->freeProc = GS_DYNAMIC;
  }
  if (oldText != r->text) Release(oldText, oldMode);
}

void GS_ResetResult(GS_Result *r) {
  if (r == nullptr) return;
  // Must precede EmptyInline, which overwrites the pointer and mode needed for the release.
  Release(r->text, r->freeProc);
  r->status = 0;
  EmptyInline(r);
}

// The pointer is borrowed: the next set, append, reset or free may overwrite or release what it
// leads to.
const char *GS_GetResult(const GS_Result *r) {
  return r == nullptr ? "" : r->text;
}

const char *GS_ErrnoText(void) {
  return strerror(errno);
}

// The returned text lasts until the next call with the same n, which overwrites it.
char *GS_Spf(int n, const char *format, ...) {
  if (n < 0 || n >= GS_SPF_BUFFERS) DBPanic("illegal buffer number %d in GS_Spf", nullptr, 0, n);
  va_list ap;
  va_start(ap, format);
  BoundedFormat(spfBuffers[n], GS_SPF_SIZE, "static buffer overrun in GS_Spf", format, ap);
  va_end(ap);
  return spfBuffers[n];
}

void GS_SpfResult(GS_Result *r, const char *format, ...) {
  if (r == nullptr) return;
  va_list ap;
  va_start(ap, format);
  BoundedFormat(spfResultBuffer, sizeof spfResultBuffer, "static buffer overrun in GS_SpfResult",
                format, ap);
  va_end(ap);
  GS_SetResult(r, spfResultBuffer, GS_VOLATILE);
}

void GS_ApfResult(GS_Result *r, const char *format, ...) {
  if (r == nullptr) return;
  va_list ap;
  va_start(ap, format);
  BoundedFormat(apfResultBuffer, sizeof apfResultBuffer, "static buffer overrun in GS_ApfResult",
                format, ap);
  va_end(ap);
  GS_AppendResult(r, apfResultBuffer, static_cast<const char *>(nullptr));
}
