// stdio-like file access on Tcl channels, so compiled code reads through Tcl's
// file system and so also inside the archive mounted at start-up.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <tcl.h>

/// An open file: one Tcl channel.
struct Z_File;

/// Opens `path` with a stdio mode ("r", "wb", "a+t", ...); null with errno set on failure.
Z_File* Z_fopen(const char* path, const char* mode);
int Z_fclose(Z_File* f);
/// One line without its line end; null at the end of the data, or when the line
/// does not fit (errno ERANGE, the message in Z_LastError()). A byte with the high
/// bit set ends the text.
char* Z_fgets(Z_File* f, char* buffer, int size);
int Z_fprintf(Z_File* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
int Z_putc(Z_File* f, int c);
/// The byte as a signed value (0xFF reads as -1, like the end): for text.
int Z_getc(Z_File* f);

// Binary access. Reads and writes move the position; a short read at the end
// of the data sets the end state, a failed one the error state (errno set).

/// The next byte as 0..255, or -1 at the end of the data or on an error.
int Z_getbyte(Z_File* f);
/// Reads up to n items of size bytes; returns the whole items read.
size_t Z_fread(void* buffer, size_t size, size_t n, Z_File* f);
/// Writes n items of size bytes; returns the whole items written.
size_t Z_fwrite(const void* buffer, size_t size, size_t n, Z_File* f);
/// SEEK_SET, SEEK_CUR or SEEK_END; 0, or -1 with errno set. Clears the end state.
int Z_fseek(Z_File* f, int64_t offset, int whence);
/// The position, or -1 with errno set.
int64_t Z_ftell(Z_File* f);
/// 0, or -1 with errno set.
int Z_fflush(Z_File* f);
int Z_feof(Z_File* f);
int Z_ferror(Z_File* f);
void Z_clearerr(Z_File* f);
/// The channel under the handle.
Tcl_Channel Z_Channel(Z_File* f);
/// The standard error channel of the process, for diagnostics.
Z_File* Z_Stderr();
/// Message of the last Z_fgets that failed on a long line.
const char* Z_LastError();

/// Opens the debug log for appending (fatal when it cannot be opened); null closes it.
void Z_DebugOpen(const char* file);
/// One time-stamped line to the debug log, or to standard error when none is open.
void Z_Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
