// The Z_ file layer and the debug log.
#include "zfile.h"

#include <tcl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "dbpanic.h"
#include "xmalloc.h"

struct Z_File {
  Tcl_Channel chan;
};

namespace {

constexpr int kPrintfBuffer = 16384;
constexpr int kLogBuffer = 4096;

Z_File* debug_log = nullptr;
std::string last_error;

}  // namespace

Z_File* Z_fopen(const char* path, const char* mode) {
  std::string tcl_mode;
  bool text = false, binary = false;
  for (const char* p = mode; *p; ++p) {
    if (*p == 'b') {
      binary = true;
    } else if (*p == 't') {
      text = true;
    } else {
      tcl_mode += *p;
    }
  }
  Tcl_Obj* path_obj = Tcl_NewStringObj(path, -1);
  Tcl_IncrRefCount(path_obj);
  Tcl_SetErrno(0);
  Tcl_Channel chan = Tcl_FSOpenFileChannel(nullptr, path_obj, tcl_mode.c_str(), 0644);
  Tcl_DecrRefCount(path_obj);
  if (!chan) {
    errno = Tcl_GetErrno() ? Tcl_GetErrno() : ENOENT;
    return nullptr;
  }
  Tcl_SetChannelOption(nullptr, chan, "-blocking", "1");
  Tcl_SetChannelOption(nullptr, chan, "-encoding", "binary");
  if (binary) {
    Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
  } else if (text) {
    Tcl_SetChannelOption(nullptr, chan, "-translation", "auto");
  }
  auto* f = static_cast<Z_File*>(XMALLOC(sizeof(Z_File)));
  f->chan = chan;
  return f;
}

int Z_fclose(Z_File* f) {
  if (!f) return 0;
  if (f == debug_log) debug_log = nullptr;
  Tcl_Close(nullptr, f->chan);
  XFREE(f);
  return 0;
}

char* Z_fgets(Z_File* f, char* buffer, int size) {
  Tcl_Obj* line = Tcl_NewObj();
  Tcl_IncrRefCount(line);
  if (Tcl_GetsObj(f->chan, line) < 0) {
    Tcl_DecrRefCount(line);
    return nullptr;
  }
  int len = 0;
  const unsigned char* bytes = Tcl_GetByteArrayFromObj(line, &len);
  if (len > 0 && bytes[len - 1] == '\r') --len;
  if (len >= size - 2) {
    char head[128];
    snprintf(head, sizeof head, "Z_fgets: target buffer too small read %d bytes but we need at least %d\n[",
             len, size);
    last_error = head;
    last_error.append(reinterpret_cast<const char*>(bytes), len);
    last_error += "]\n";
    Tcl_DecrRefCount(line);
    errno = ERANGE;
    return nullptr;
  }
  for (int i = 0; i < len; ++i) buffer[i] = (bytes[i] & 0x80) ? '\0' : static_cast<char>(bytes[i]);
  buffer[len] = '\0';
  Tcl_DecrRefCount(line);
  return buffer;
}

int Z_fprintf(Z_File* f, const char* format, ...) {
  static char buffer[kPrintfBuffer];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  if (n < 0) return -1;
  if (n >= kPrintfBuffer) DBPanic("static buffer overrun in Z_fprintf", nullptr, 0);
  return Tcl_Write(f->chan, buffer, n);
}

int Z_putc(Z_File* f, int c) {
  char byte = static_cast<char>(c);
  return Tcl_Write(f->chan, &byte, 1) == 1 ? (c & 0xFF) : -1;
}

int Z_getc(Z_File* f) {
  char byte;
  return Tcl_Read(f->chan, &byte, 1) == 1 ? static_cast<signed char>(byte) : -1;
}

Z_File* Z_Stderr() {
  static Z_File err_file;
  err_file.chan = Tcl_GetStdChannel(TCL_STDERR);
  return err_file.chan ? &err_file : nullptr;
}

const char* Z_LastError() { return last_error.c_str(); }

void Z_DebugOpen(const char* file) {
  if (debug_log) Z_fclose(debug_log);
  debug_log = nullptr;
  if (!file) return;
  debug_log = Z_fopen(file, "a");
  if (!debug_log) DBPanic("could not open debug log file %s: %s\n", nullptr, 0, file, strerror(errno));
}

void Z_Debug(const char* format, ...) {
  char line[kLogBuffer];
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  size_t n = strftime(line, sizeof line, "%Y%m%d %H:%M:%S ", &tmv);
  va_list ap;
  va_start(ap, format);
  int m = vsnprintf(line + n, sizeof line - n - 1, format, ap);
  va_end(ap);
  // A long line is cut to the buffer; the newline always follows.
  size_t len = n + (m < 0 ? 0 : static_cast<size_t>(m) < sizeof line - n - 1 ? m : sizeof line - n - 2);
  line[len++] = '\n';
  Tcl_Channel chan = debug_log ? debug_log->chan : Tcl_GetStdChannel(TCL_STDERR);
  if (chan) {
    Tcl_Write(chan, line, static_cast<int>(len));
    Tcl_Flush(chan);
  }
}
