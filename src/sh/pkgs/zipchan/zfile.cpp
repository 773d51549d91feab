// The Z_ file layer and the debug log.
#include "zfile.h"

#include <tcl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "dbpanic.h"
#include "xmalloc.h"

// The end and error states are kept here, not read from the channel, so they change only where
// this layer sets or clears them, as with stdio.
struct Z_File {
  Tcl_Channel chan;
  bool eof;
  bool error;
};

namespace {

constexpr int kPrintfBuffer = 16384;
constexpr int kLogBuffer = 4096;
// Tcl's channel calls count in int: large blocks go through in pieces.
constexpr size_t kChunk = size_t{1} << 30;

// Owned here once Z_DebugOpen has opened it; null means that debug lines go to standard error.
Z_File* debug_log = nullptr;
std::string last_error;

}  // namespace

// Splits the stdio mode: `b` and `t` are taken out and the rest goes to Tcl, so "a+t" opens with
// "a+". If both are given, `b` wins; with neither, the channel keeps its default translation.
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
  // Tcl's file system calls need an object with a reference held, as they may take and release
  // references of their own.
  Tcl_IncrRefCount(path_obj);
  // Cleared first so that an old error is not reported for this open; if the failure sets none,
  // ENOENT is used.
  Tcl_SetErrno(0);
  Tcl_Channel chan = Tcl_FSOpenFileChannel(nullptr, path_obj, tcl_mode.c_str(), 0644);
  Tcl_DecrRefCount(path_obj);
  if (!chan) {
    errno = Tcl_GetErrno() ? Tcl_GetErrno() : ENOENT;
    return nullptr;
  }
  Tcl_SetChannelOption(nullptr, chan, "-blocking", "1");
  // Set for every mode, because "auto" translation changes only line ends. Z_fgets depends on each
  // character being one byte.
  Tcl_SetChannelOption(nullptr, chan, "-encoding", "binary");
  if (binary) {
    Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
  } else if (text) {
    Tcl_SetChannelOption(nullptr, chan, "-translation", "auto");
  }
  auto* f = static_cast<Z_File*>(XMALLOC(sizeof(Z_File)));
  f->chan = chan;
  f->eof = false;
  f->error = false;
  return f;
}

int Z_fclose(Z_File* f) {
  if (!f) return 0;
  // Closing the log through its own handle must also clear the pointer, or the next Z_Debug would
  // use freed memory.
  if (f == debug_log) debug_log = nullptr;
  Tcl_Close(nullptr, f->chan);
  XFREE(f);
  return 0;
}

char* Z_fgets(Z_File* f, char* buffer, int size) {
  Tcl_Obj* line = Tcl_NewObj();
  Tcl_IncrRefCount(line);
  // A last line without a newline still counts as a line; a negative result means no data is left
  // or the read failed.
  if (Tcl_GetsObj(f->chan, line) < 0) {
    if (Tcl_Eof(f->chan)) {
      f->eof = true;
    } else {
      f->error = true;
      errno = Tcl_GetErrno();
    }
    Tcl_DecrRefCount(line);
    return nullptr;
  }
  int len = 0;
  const unsigned char* bytes = Tcl_GetByteArrayFromObj(line, &len);
  if (len > 0 && bytes[len - 1] == '\r') --len;
  // Two bytes of the buffer stay unused beyond the text: with size 10 at most 7 characters are
  // accepted. The line is already consumed, so the next call returns the following one.
  if (len >= size - 2) {
    char head[128];
    snprintf(head, sizeof head, "Z_fgets: target buffer too small read %d bytes but we need at least %d\n[",
             len, size);
    last_error = head;
    // The bytes belong to `line`, so they are copied into the message before the reference is
    // released.
    last_error.append(reinterpret_cast<const char*>(bytes), len);
    last_error += "]\n";
    Tcl_DecrRefCount(line);
    errno = ERANGE;
    return nullptr;
  }
  // A high-bit byte becomes a NUL. The bytes after it are still copied, but a caller reading a C
  // string stops there.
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
  // vsnprintf returns the length the full text needs, so a result equal to the buffer size already
  // means that the terminator took the last character's place.
  if (n >= kPrintfBuffer) DBPanic("static buffer overrun in Z_fprintf", nullptr, 0);
  return Tcl_Write(f->chan, buffer, n);
}

int Z_putc(Z_File* f, int c) {
  char byte = static_cast<char>(c);
  return Z_fwrite(&byte, 1, 1, f) == 1 ? (c & 0xFF) : -1;
}

int Z_getc(Z_File* f) {
  int c = Z_getbyte(f);
  // The sign extension maps 0xFF to -1 and 0x80 to -128; callers that must tell data from the end
  // use Z_getbyte.
  return c < 0 ? -1 : static_cast<signed char>(c);
}

int Z_getbyte(Z_File* f) {
  unsigned char byte;
  return Z_fread(&byte, 1, 1, f) == 1 ? byte : -1;
}

size_t Z_fread(void* buffer, size_t size, size_t n, Z_File* f) {
  if (size == 0 || n == 0) return 0;
  // The division tests for overflow before `size * n` is computed, since the product itself would
  // wrap unnoticed.
  if (n > SIZE_MAX / size) {
    errno = EOVERFLOW;
    f->error = true;
    return 0;
  }
  size_t want = size * n, got = 0;
  char* p = static_cast<char*>(buffer);
  while (got < want) {
    size_t step = want - got;
    if (step > kChunk) step = kChunk;
    int r = Tcl_Read(f->chan, p + got, static_cast<int>(step));
    if (r < 0) {
      errno = Tcl_GetErrno();
      f->error = true;
      break;
    }
    got += static_cast<size_t>(r);
    if (r == 0 || Tcl_Eof(f->chan)) {
      // The end state is set only when the request was cut short: reading exactly the last byte
      // leaves it clear, and the next read sets it.
      if (got < want) f->eof = true;
      break;
    }
  }
  // A partial last item is not counted, though its bytes are in the buffer and the position has
  // moved past them.
  return got / size;
}

size_t Z_fwrite(const void* buffer, size_t size, size_t n, Z_File* f) {
  if (size == 0 || n == 0) return 0;
  if (n > SIZE_MAX / size) {
    errno = EOVERFLOW;
    f->error = true;
    return 0;
  }
  size_t want = size * n, put = 0;
  const char* p = static_cast<const char*>(buffer);
  while (put < want) {
    size_t step = want - put;
    if (step > kChunk) step = kChunk;
    int r = Tcl_Write(f->chan, p + put, static_cast<int>(step));
    if (r < 0) {
      errno = Tcl_GetErrno();
      f->error = true;
      break;
    }
    put += static_cast<size_t>(r);
  }
  return put / size;
}

int Z_fseek(Z_File* f, int64_t offset, int whence) {
  // A `whence` other than the current position or the end is taken as the start.
  int mode = whence == SEEK_CUR ? SEEK_CUR : whence == SEEK_END ? SEEK_END : SEEK_SET;
  if (Tcl_Seek(f->chan, static_cast<Tcl_WideInt>(offset), mode) < 0) {
    errno = Tcl_GetErrno() ? Tcl_GetErrno() : EINVAL;
    return -1;
  }
  // The error state stays set; only Z_clearerr resets it.
  f->eof = false;
  return 0;
}

int64_t Z_ftell(Z_File* f) {
  Tcl_WideInt at = Tcl_Tell(f->chan);
  if (at < 0) errno = Tcl_GetErrno() ? Tcl_GetErrno() : ESPIPE;
  return static_cast<int64_t>(at);
}

int Z_fflush(Z_File* f) {
  if (Tcl_Flush(f->chan) != TCL_OK) {
    errno = Tcl_GetErrno();
    f->error = true;
    return -1;
  }
  return 0;
}

int Z_feof(Z_File* f) { return f->eof ? 1 : 0; }
int Z_ferror(Z_File* f) { return f->error ? 1 : 0; }
void Z_clearerr(Z_File* f) { f->eof = f->error = false; }
Tcl_Channel Z_Channel(Z_File* f) { return f->chan; }

// Returns one static handle, refreshed on every call because the standard channel can be replaced.
// It was not allocated, so it must not be passed to Z_fclose, which frees its argument.
Z_File* Z_Stderr() {
  static Z_File err_file;
  err_file.chan = Tcl_GetStdChannel(TCL_STDERR);
  err_file.eof = err_file.error = false;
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
  // One byte is held back for the newline. With the 18-character stamp, 4077 bytes are offered:
  // 4076 characters and the terminator, which the newline then overwrites.
  int m = vsnprintf(line + n, sizeof line - n - 1, format, ap);
  va_end(ap);
  // A long line is cut to the buffer; the newline always follows.
  size_t len = n + (m < 0 ? 0 : static_cast<size_t>(m) < sizeof line - n - 1 ? m : sizeof line - n - 2);
  line[len++] = '\n';
  Tcl_Channel chan = debug_log ? debug_log->chan : Tcl_GetStdChannel(TCL_STDERR);
  if (chan) {
    Tcl_Write(chan, line, static_cast<int>(len));
    // Flushed line by line, so that what was logged is not left in the buffer if the process ends
    // abruptly.
    Tcl_Flush(chan);
  }
}
