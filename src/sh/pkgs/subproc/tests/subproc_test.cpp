// The subproc command from scripts, loaded as a static package.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

#include "subproc.h"

namespace {

// Each test starts with a bare interpreter in which the package is registered but not yet loaded,
// so the script's own load command runs the init function.
class SubprocScripts : public testing::Test {
 protected:
  void SetUp() override {
    interp_ = Tcl_CreateInterp();
    // The null interpreter registers the package for the whole process without marking it as
    // loaded anywhere. load then picks Subproc_Init, or Subproc_SafeInit when the target is a safe
    // interpreter.
    Tcl_StaticPackage(nullptr, "Subproc", Subproc_Init, Subproc_SafeInit);
  }
  void TearDown() override { Tcl_DeleteInterp(interp_); }
  // Returns the result, with "ERR " in front for any code but TCL_OK, so one string comparison
  // checks both the outcome and the text.
  std::string Eval(const std::string &script) {
    int code = Tcl_Eval(interp_, script.c_str());
    return (code == TCL_OK ? "" : "ERR ") + std::string(Tcl_GetStringResult(interp_));
  }
  Tcl_Interp *interp_;
};

TEST_F(SubprocScripts, EnsemblesOfProceduresWithACatchAll) {
  EXPECT_EQ(Eval("load {} Subproc"), "");
  EXPECT_EQ(Eval("package require Subproc"), "1.0");
  ASSERT_EQ(Eval(R"(
    subproc create foo
    subproc option foo bar baz *
    proc foo:bar {args} { return "bar<$args>" }
    proc foo:* {args} { return "star<$args>" }
    proc foo:Deep {a} { error "deep $a" }
  )"),
            "");
  // The rows share one interpreter and run in order, so later ones see earlier changes. Removing
  // bar sends foo bar to the catch-all although the procedure foo:bar still exists: the option
  // table decides, not the commands. Deep is reached only once it is added as an option. The word
  // ? lists the options even when a catch-all is present, and the list leaves * out.
  const std::pair<const char *, const char *> cases[] = {
      {"foo bar 1 2", "bar<1 2>"},
      {"foo bar", "bar<>"},
      {"foo qux 1", "star<qux 1>"},
      {"foo Bar x", "star<Bar x>"},  // case matters
      {"foo ba x", "star<ba x>"},    // and so does every letter: no prefixes
      {"foo baz 1", "ERR command \"foo:baz\" not found"},
      {"foo ?", "ERR bad option \"?\": should be baz or bar"},
      {"foo", "ERR wrong # args: should be \"foo option arg ?arg ...?\""},
      {"subproc option foo Deep; catch {foo Deep 7} m; set m", "deep 7"},
      {"subproc rename foo bar {}; foo bar 3", "star<bar 3>"},
            // The forwarder runs the command named by the word given.
      {"subproc rename foo baz qux; proc foo:baz {} {}; foo qux 4",
       "ERR command \"foo:qux\" not found"},
      {"subproc rename foo zz yy", "ERR cannot rename: option \"zz\" does not exist"},
      {"subproc rename foo qux Deep", "ERR cannot rename: option \"Deep\" exists"},
      {"subproc rename foo zz {}", "ERR cannot delete: \"foo zz\" does not exist"},
  };
  for (const auto &c : cases) EXPECT_EQ(Eval(c.first), c.second) << c.first;
}

TEST_F(SubprocScripts, UsageAndLookupErrors) {
  ASSERT_EQ(Eval("load {} Subproc; package require Subproc"), "1.0");
  // These rows run in order too. Arguments are counted before the ensemble is looked up, so
  // subproc option e gives the usage text although e does not exist yet. With * as its only
  // option, e has an empty list after "should be".
  const std::pair<const char *, const char *> cases[] = {
      {"subproc", "ERR wrong # args: should be \"subproc option arg ?arg ...?\""},
      {"subproc ?", "ERR bad option \"?\": should be rename, create, or option"},
      {"subproc Create x", "ERR bad option \"Create\": should be rename, create, or option"},
      {"subproc create", "ERR wrong # args: should be \"subproc create procname\""},
      {"subproc create a b", "ERR wrong # args: should be \"subproc create procname\""},
      {"subproc option e", "ERR wrong # args: should be \"subproc option procname option\""},
      {"subproc rename e a", "ERR wrong # args: should be \"subproc rename procname opt newopt\""},
      {"subproc option nosuch a", "ERR command \"nosuch\" does not exist"},
      {"subproc option set a", "ERR command \"set\" is not a subproc"},
      {"subproc create e; e x", "ERR no subcommands registered for \"e\""},
      {"subproc option e * ; e x", "ERR command e:* not found"},
      {"e ?", "ERR bad option \"?\": should be "},
      // Option words after the first may look like flags; "--" lets the first.
      {"subproc option e -v", "ERR bad flag \"-v\"."},
      {"subproc option e a -v; proc e:-v {} {return v}; e -v", "v"},
      {"subproc option e -- -w; proc e:-w {} {return w}; e -w", "w"},
  };
  for (const auto &c : cases) EXPECT_EQ(Eval(c.first), c.second) << c.first;
}

TEST_F(SubprocScripts, ReplacingAnEnsembleAndDeletingItsCommand) {
  ASSERT_EQ(Eval("load {} Subproc; package require Subproc"), "1.0");
  EXPECT_EQ(Eval("subproc create e; subproc option e a; proc e:a {} {return 1}; e a"), "1");
  // Creating e again drops its options, so e a fails even though the procedure e:a is still
  // defined.
  EXPECT_EQ(Eval("subproc create e; e a"), "ERR no subcommands registered for \"e\"");
  EXPECT_EQ(Eval("rename e {}; info commands e"), "");
}

TEST_F(SubprocScripts, LoadsIntoSafeInterpreters) {
  // The trailing s makes load act on the safe child, and the commands are then used from inside
  // it. Subproc_SafeInit simply calls Subproc_Init, so ensembles behave there as elsewhere.
  EXPECT_EQ(Eval("interp create -safe s; load {} Subproc s; "
                 "s eval {subproc create e; subproc option e a; proc e:a {x} {return a$x}; e a 1}"),
            "a1");
  EXPECT_EQ(Eval("s eval {package present Subproc}"), "1.0");
  Eval("interp delete s");
}

}  // namespace
