// The compiler-error reporter every usearch sub-command shares.
#include "usearchreport.h"

#include <stdio.h>

int Usearch_ReportError(Tcl_Interp *interp, const GrError &err) {
  const char *msg = err.message.c_str();
  auto append = [&](const char *a, const char *b = nullptr, const char *c = nullptr) {
    Tcl_AppendResult(interp, a, b, c, static_cast<char *>(nullptr));
    return TCL_ERROR;
  };
  switch (err.code) {
    case 0: return append("no error");
    case 1: return append("Code parameter error");
    case 2: return append("UTF-8 decoding error ", msg);
    case 3: return append("expression syntax error: ", msg);
    case 4: return append("undefined variable \"", msg, "\" in grammar.");
    case 5: return append("undefined token: \"", msg, "\"");
    case 7: return append("size overflow when creating flat search ", msg);
    case 8: return append("required model missing in names descriptor: ", msg);
    case 9: return append("syntax error, mismatched: ", msg);
    case 10: return append("internal decoding error 1: ", msg);
    case 11: return append("internal decoding error 2: ", msg);
    case 12: return append("internal decoding error 3: ", msg);
    case 13: return append("internal decoding error 4: ", msg);
    case 14: return append("search capacity exceeded");
    case 15: return append(msg);
    default: {
      char hex[16];
      snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(err.code));
      return append("Unknown syntax error: ", hex);
    }
  }
}
