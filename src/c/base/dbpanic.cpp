// Fatal error report.
#include "dbpanic.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

DBPanic_BoxProc *boxProc = nullptr;

// Appends to a fixed buffer, cutting what does not fit.
void Append(char *buf, size_t size, size_t *len, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

void Append(char *buf, size_t size, size_t *len, const char *format, ...) {
  // Stops when only the terminator's byte is left.
  if (*len + 1 >= size) return;
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf + *len, size - *len, format, ap);
  va_end(ap);
  if (n < 0) return;
  *len += (size_t)n;
  // vsnprintf returns the length the text wanted, not what was stored, so the count is pulled back
  // to the terminator.
  if (*len >= size) *len = size - 1;
}

}  // namespace

DBPanic_BoxProc *DBPanic_SetBoxProc(DBPanic_BoxProc *proc) {
  DBPanic_BoxProc *old = boxProc;
  boxProc = proc;
  return old;
}

void DBPanic(const char *format, const char *file, int line, ...) {
  char buf[256];
  size_t len = 0;
  buf[0] = '\0';

  time_t now = time(nullptr);
  struct tm tmv;
  // If the local time can't be had, len stays 0 and the report begins with the message.
  if (localtime_r(&now, &tmv) != nullptr) {
    len = strftime(buf, sizeof buf, "%Y%m%d %H:%M:%S ", &tmv);
  }

  va_list ap;
  va_start(ap, line);
  int n = vsnprintf(buf + len, sizeof buf - len, format, ap);
  va_end(ap);
  if (n > 0) len += (size_t)n;
  // With 18 characters of time and a message of 400, len would be 418; it becomes 255, the
  // terminator's index.
  if (len >= sizeof buf) len = sizeof buf - 1;

  if (file != nullptr) {
    size_t flen = strlen(file);
    // The end of a path tells more than its start: one of 200 characters is shown from offset 72.
    const char *tail = flen > 128 ? file + (flen - 128) : file;
    Append(buf, sizeof buf, &len, "\n\twhile executing code in file %s on line %d\n", tail, line);
  }

  fputs(buf, stderr);
  // The location part ends in a newline, but a cut text may have lost it.
  if (len == 0 || buf[len - 1] != '\n') fputc('\n', stderr);
  fflush(stderr);
  if (boxProc != nullptr) {
    // The hook may itself fail badly; it runs once.
    DBPanic_BoxProc *proc = boxProc;
    boxProc = nullptr;
    proc("DBPanic!", buf);
  }
  abort();
}
