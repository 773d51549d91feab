/*
 * dbpanic.h --
 *
 *	Process-fatal error report for broken invariants and exhausted
 *	memory. The report always goes to standard error; a program with a
 *	display may add a box through the hook.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/// Shows a fatal report to the user; installed by the program when it can.
typedef void DBPanic_BoxProc(const char *title, const char *text);

/*
 * Builds "<local time> <message>" (and, when file is not NULL, the last 128
 * characters of file and the line), cut to 255 characters, writes it to
 * standard error, shows it through the box hook titled "DBPanic!" and ends
 * the process with abort().
 */
void DBPanic(const char *format, const char *file, int line, ...)
    __attribute__((noreturn, format(printf, 1, 4)));

/// Installs the box hook (NULL for none); returns the previous one.
DBPanic_BoxProc *DBPanic_SetBoxProc(DBPanic_BoxProc *proc);

#ifdef __cplusplus
}
#endif
