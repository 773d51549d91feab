// The reporter's text for every code, after a prefix already in the result.
#include <gtest/gtest.h>

#include "enginetest.h"
#include "usearchreport.h"

namespace {

class UsearchReport : public th::EngineTest {};

TEST_F(UsearchReport, EveryCode) {
  // Codes without a wording of their own, here 6, 16 and 0x1ab, fall through to the unknown text,
  // which prints the code in hexadecimal: 16 appears as 10. Codes 0, 1, 14 and 16 also show that
  // the message "m" is left out where the wording has no place for it.
  const std::pair<int32_t, const char *> cases[] = {
      {0, "no error"},
      {1, "Code parameter error"},
      {2, "UTF-8 decoding error m"},
      {3, "expression syntax error: m"},
      {4, "undefined variable \"m\" in grammar."},
      {5, "undefined token: \"m\""},
      {6, "Unknown syntax error: 6"},
      {7, "size overflow when creating flat search m"},
      {8, "required model missing in names descriptor: m"},
      {9, "syntax error, mismatched: m"},
      {10, "internal decoding error 1: m"},
      {11, "internal decoding error 2: m"},
      {12, "internal decoding error 3: m"},
      {13, "internal decoding error 4: m"},
      {14, "search capacity exceeded"},
      {15, "m"},
      {16, "Unknown syntax error: 10"},
      {0x1ab, "Unknown syntax error: 1ab"},
  };
  for (auto [code, text] : cases) {
    GrError err;
    err.code = code;
    err.message = "m";
    // The prefix must survive, because the reporter appends to the result and does not replace it.
    // TCL_STATIC suits a literal, which outlives the interpreter's use of it.
    Tcl_SetResult(interp_, const_cast<char *>("When compiling grammar: "), TCL_STATIC);
    EXPECT_EQ(Usearch_ReportError(interp_, err), TCL_ERROR);
    EXPECT_EQ(std::string(Tcl_GetStringResult(interp_)), std::string("When compiling grammar: ") + text) << code;
  }
}

// A parse failure reaches the user as the reporter words it.
TEST_F(UsearchReport, ParserErrors) {
  const std::pair<const char *, const char *> cases[] = {
      {"b=$a; a=w;", "undefined variable \"$a\" in grammar."},
      {"a=(x y;", "expression syntax error: No matching \")\" in: x y;"},
      {"a=\xFF;", "UTF-8 decoding error \xFF;"},
  };
  for (auto [text, msg] : cases) {
    gr::Graph g;
    GrError err;
    ASSERT_FALSE(Gr_ParseGrammar(text, false, &g, &err));
    // Since the reporter appends, the previous case's message would otherwise stand in front of
    // this one.
    Tcl_ResetResult(interp_);
    Usearch_ReportError(interp_, err);
    EXPECT_EQ(std::string(Tcl_GetStringResult(interp_)), msg) << text;
  }
}

}  // namespace
