// stdio-like file access on Tcl channels, so compiled code reads through Tcl's
// file system and so also inside the archive mounted at start-up.
#pragma once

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
int Z_getc(Z_File* f);
/// The standard error channel of the process, for diagnostics.
Z_File* Z_Stderr();
/// Message of the last Z_fgets that failed on a long line.
const char* Z_LastError();

/// Opens the debug log for appending (fatal when it cannot be opened); null closes it.
void Z_DebugOpen(const char* file);
/// One time-stamped line to the debug log, or to standard error when none is open.
void Z_Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
