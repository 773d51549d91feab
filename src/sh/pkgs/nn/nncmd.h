// What the Nn package's command files share.
#pragma once

#include <clocale>
#include <initializer_list>
#include <string>

#include <tcl.h>

#include "nn.h"
#include "obj.h"

namespace nnpkg {

/// Sets msg as the result; TCL_ERROR.
int Error(Tcl_Interp *interp, const std::string &msg);
/// The entry if it is one of the types, else NULL with the message of the last one.
ObjEntry *GetOneOf(Tcl_Interp *interp, const char *name, std::initializer_list<const char *> types);
bool IsType(const ObjEntry *e, const char *type);
/// "Malformed <what>: <why>" as the result; TCL_ERROR.
int Malformed(Tcl_Interp *interp, const char *what, const char *why);
/// A net constant checked before first use ("Malformed net object").
int CheckNet(Tcl_Interp *interp, ObjEntry *e);
/// The descriptor, checked ("Malformed names object"), or NULL with the message.
const NnDescript2 *GetNames(Tcl_Interp *interp, const char *name);

/*
 * Writes the bytes beside path and renames them into place, so a failure
 * leaves no partial file; false with "Error while opening ..." in err.
 */
bool WriteWhole(const std::string &path, const std::string &bytes, std::string *err);

/// C source being written, formatted in the "C" locale whatever the environment's.
struct CText {
  std::string s;
  locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  CText() = default;
  CText(const CText &) = delete;
  CText &operator=(const CText &) = delete;
  ~CText() { freelocale(c); }
  void operator()(const char *format, ...) __attribute__((format(printf, 2, 3)));
};
/// The naming macro, then the types under their guard.
void CGuarded(CText &o, const char *guard, const char *types);
/// One byte of a C string literal: quotes, backslashes and other than printable ASCII escaped.
std::string CEscape(unsigned char ch);
/// The year of the copyright line (SOURCE_DATE_EPOCH's when set).
int CYear();

/// nn dump: the net, descriptor and front end as C tables.
int DumpCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

}  // namespace nnpkg
