// The togl widget under a virtual X server: its scripts, sub-commands and
// the callbacks that destroy or replace what is running.
#include <gtest/gtest.h>
#include <tcl.h>
#include <tk.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "harness.h"
#include "openglpkg.h"
#include "rasterthreads.h"
#include "tkenginetest.h"

namespace {

class ToglTest : public th::TkEngineTest {
 protected:
  void SetUp() override {
    TkEngineTest::SetUp();
    ASSERT_EQ(OpenGL_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    Eval("set ::n 0; proc draw {} {incr ::n}");
  }
  // A mapped 64 x 48 widget .t, every pending redraw done.
  void MakeWidget(const std::string &options = "-double 1 -rgba 1 -depth 1") {
    ASSERT_EQ(Eval("togl .t -width 64 -height 48 " + options + "; pack .t; update"), "");
  }
};

TEST_F(ToglTest, CallbackStoresQueriesAndLists) {
  MakeWidget();
  EXPECT_EQ(Eval(".t callback"), "-display {} -reshape {} -destroy {}");
  EXPECT_EQ(Eval("list [.t cget -double] [.t cget -rgba] [.t cget -depth]"), "1 1 1");
  EXPECT_EQ(Eval(".t callback -display draw -reshape {puts r}"), "");
  EXPECT_EQ(Eval(".t callback -display"), "draw");
  EXPECT_EQ(Eval(".t callback -reshape"), "puts r");
  EXPECT_EQ(Eval(".t callback -display -reshape"), "puts r");  // the last query answers
  EXPECT_EQ(Eval(".t callback"), "-display draw -reshape {puts r} -destroy {}");
  EXPECT_EQ(Eval(".t callback -reshape {}; .t callback"), "-display draw -reshape {} -destroy {}");
  EXPECT_EQ(Eval(".t callback -colour x"),
            "ERR wrong # args: should be \".t callback ?-display ?string?? ?-reshape ?string?? ?-destroy "
            "?string??\"");
  EXPECT_EQ(Eval(".t vendor x"), "ERR wrong # args: should be \".t vendor\"");
  // Togl's own callback options are the package's: given ones are dropped.
  EXPECT_EQ(Eval("togl .u -displaycommand {set ::bad 1} -width 8 -height 8; pack .u; update; info exists ::bad"), "0");
}

TEST_F(ToglTest, DisplayScriptRunsOnRedrawAndGoesWhenEmptied) {
  MakeWidget();
  Eval(".t callback -display draw; .t postredisplay; update");
  EXPECT_EQ(Eval("set ::n"), "1");
  Eval(".t callback -display {}; .t postredisplay; update");
  EXPECT_EQ(Eval("set ::n"), "1");
  // An error is one background error a redraw, and the widget draws the next time.
  Eval(".t callback -display {incr ::n; error boom}");
  Eval(".t postredisplay; update; .t postredisplay; update");
  EXPECT_EQ(Eval("set ::n"), "3");
  EXPECT_EQ(Eval("set ::bgerrors"), "boom boom");
  Eval(".t callback -display draw; .t postredisplay; update");
  EXPECT_EQ(Eval("set ::n"), "4");
  // Other words reach Togl.
  EXPECT_EQ(Eval(".t cget -width"), "64");
}

TEST_F(ToglTest, ScriptsThatDestroyOrReplaceThemselves) {
  MakeWidget();
  Eval("set ::gone 0; .t callback -display {destroy .t} -destroy {incr ::gone}");
  Eval(".t postredisplay; update");
  EXPECT_EQ(Eval("list [winfo exists .t] [info commands .t] $::gone"), "0 {} 1");
  MakeWidget();
  Eval(".t callback -reshape {.t callback -reshape {incr ::n}; incr ::n 10}");
  Eval(".t configure -width 80; update; .t configure -width 90; update");
  EXPECT_EQ(Eval("set ::n"), "11");
  // The wrapper renamed keeps working, and destroy removes it.
  Eval("rename .t .w.togl; .w.togl callback -destroy {incr ::n 100}");
  EXPECT_EQ(Eval(".w.togl callback -reshape"), "incr ::n");
  Eval("destroy .t; update");
  EXPECT_EQ(Eval("list $::n [info commands .w.togl]"), "111 {}");
  EXPECT_EQ(Eval("set ::bgerrors"), "");
}

TEST_F(ToglTest, DestroyScriptNotRunWhileTheInterpreterGoes) {
  MakeWidget();
  // The script would write a file; the interpreter's deletion must not run it.
  std::string mark = (dir_ / "ran").string();
  Eval(".t callback -destroy {close [open {" + mark + "} w]}");
  Tcl_DeleteInterp(interp_);
  interp_ = Tcl_CreateInterp();
  EXPECT_FALSE(dir_.Exists("ran"));
}

TEST_F(ToglTest, VendorIsTheContextsAndBitmapTheNullAddress) {
  std::string glxinfo = th::RequireTool("glxinfo", "mesa-utils");
  ASSERT_FALSE(glxinfo.empty());
  MakeWidget();
  th::RunResult info = th::Run(glxinfo, {"-B"}, dir_.path());
  std::string renderer;
  std::istringstream lines(info.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("OpenGL renderer string: ", 0) == 0) renderer = line.substr(24);
  ASSERT_FALSE(renderer.empty()) << info.out;
  EXPECT_EQ(Eval("llength [.t vendor]"), "3");
  EXPECT_EQ(Eval("lindex [.t vendor] 1"), renderer);
  EXPECT_NE(Eval("lindex [.t vendor] 0"), "");
  EXPECT_EQ(Eval(".t bitmap"), "0x00000000 64 48");
}

}  // namespace

namespace {

// The package as glossaly loads it from its archive, on the same server.
TEST_F(ToglTest, GlossalyLoadsThePackage) {
  dir_.Write("t.tcl", R"tcl(
puts [package require OpenGL]
togl .t -width 32 -height 24 -double 1
pack .t; update
puts [.t callback]
puts [.t bitmap]
puts [llength [.t vendor]]
exit 0
)tcl");
  // glossaly exits with the GL driver's context alive and the driver unloaded, so the
  // driver's blocks have no frames a suppression could name: leaks are not counted in
  // this child (the package's own leaks are, in the tests above).
  th::RunResult r = th::Run(th::BinPath("glossaly"), {"t.tcl"}, dir_.path(), "",
                            {{"ASAN_OPTIONS", "detect_leaks=0"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OPENGL1\nOPENGL2\nOPENGL3\nOPENGL4\n2.0\n-display {} -reshape {} -destroy {}\n0x00000000 32 24\n3\n");
}

}  // namespace

namespace {

// Without Tk a safe interpreter gets the package's name and no togl; a trusted one loads Tk.
TEST(OpenGLPackage, WithoutTk) {
  Tcl_FindExecutable(nullptr);
  Tcl_Interp *safe = Tcl_CreateInterp();
  Tcl_MakeSafe(safe);
  EXPECT_EQ(OpenGL_SafeInit(safe), TCL_OK);
  EXPECT_STREQ(Tcl_PkgPresent(safe, "OpenGL", "2.0", 1), "2.0");
  EXPECT_EQ(Tcl_FindCommand(safe, "togl", nullptr, TCL_GLOBAL_ONLY), nullptr);
  Tcl_DeleteInterp(safe);
}

}  // namespace
