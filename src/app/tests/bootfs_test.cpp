// The boot scripts' read-only file system over a zip archive, mounted in a
// plain interpreter: what Tcl commands and the Z_ layer see through it.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "zfile.h"
#include "zipchan.h"

extern "C" int Vfs_Init(Tcl_Interp* interp);

namespace glossaly {
extern const char* const kBootScripts[];
extern const int kBootScriptCount;
}  // namespace glossaly

namespace {

// Gives each test a fresh interpreter and a small zip archive mounted as a folder under the
// archive's own path. The tests reach it through Eval for Tcl commands, or through the Z_
// functions with the same path.
class BootFs : public ::testing::Test {
 protected:
  void SetUp() override {
    Tcl_FindExecutable(nullptr);
    // Both packages are registered before the boot scripts are evaluated, so that those scripts
    // can load them by name.
    Tcl_StaticPackage(nullptr, "Vfs", Vfs_Init, nullptr);
    Tcl_StaticPackage(nullptr, "Zipchan", Zipchan_Init, Zipchan_SafeInit);
    interp_ = Tcl_CreateInterp();
    // All but the last script: that one mounts the executable, which has no archive here.
    for (int i = 0; i + 1 < glossaly::kBootScriptCount; ++i)
      ASSERT_EQ(Tcl_Eval(interp_, glossaly::kBootScripts[i]), TCL_OK) << Tcl_GetStringResult(interp_);

    std::filesystem::create_directories(dir_ / "src/Docs");
    std::filesystem::create_directories(dir_ / "src/a/b");
    // The CR LF line ends are deliberate: the reading test expects Tcl's text mode and Z_fgets to
    // hide them.
    dir_.Write("src/Docs/Read Me.txt", "first\r\nsecond\r\n");
    dir_.Write("src/a/b/c.txt", "deep\n");
    dir_.Write("src/top.tcl", "set ::sourced [info script]\n");
    // zip runs inside src, so members are stored as "a/b/c.txt" without a leading "src/", and the
    // archive itself lands one level up, beside that folder.
    th::RunResult r = th::Run(th::RequireTool("zip", "zip"),
                              {"-q", "-r", "-X", "../arc.zip", "Docs", "a", "top.tcl"}, dir_ / "src");
    ASSERT_EQ(r.status, 0) << r.err;
    mount_ = (dir_ / "arc.zip").string();
    // The handle carries a number that starts at 0 in a new interpreter. The error test relies on
    // this when it names ::zip::0 and looks for ::zip::1.
    ASSERT_EQ(Eval("::vfs::zip::mount {" + mount_ + "}"), "ok: ::zip::0");
  }
  void TearDown() override { Tcl_DeleteInterp(interp_); }

  // Puts the return code in front of the result, so one string comparison checks both. A script
  // that fails with the expected text still cannot pass for a success.
  std::string Eval(const std::string& script) {
    int rc = Tcl_Eval(interp_, script.c_str());
    return (rc == TCL_OK ? "ok: " : "error: ") + std::string(Tcl_GetStringResult(interp_));
  }
  // The braces keep the path one Tcl word, which "docs/Read Me.txt" needs because of its blank.
  std::string In(const std::string& path) { return "{" + mount_ + "/" + path + "}"; }

  Tcl_Interp* interp_ = nullptr;
  th::TempDir dir_;
  std::string mount_;
};

TEST_F(BootFs, ListsAndStatsLikeAFolder) {
  EXPECT_EQ(Eval("lsort [glob -tails -directory {" + mount_ + "} *]"), "ok: Docs a top.tcl");
  EXPECT_EQ(Eval("glob -tails -types d -directory {" + mount_ + "} *"), "ok: Docs a");
  EXPECT_EQ(Eval("glob -tails -types f -directory {" + mount_ + "} *"), "ok: top.tcl");
  EXPECT_EQ(Eval("glob -tails -directory {" + mount_ + "} */*/*.txt"), "ok: a/b/c.txt");
  EXPECT_EQ(Eval("glob -tails -directory {" + mount_ + "} -join * b c.txt"), "ok: a/b/c.txt");
  // The size 5 is "deep" plus its newline, so the stat reports the unpacked length.
  EXPECT_EQ(Eval("list [file isdirectory " + In("a/b") + "] [file isfile " + In("a/b/c.txt") + "] [file size " +
                 In("a/b/c.txt") + "] [file exists " + In("a/none") + "]"),
            "ok: 1 1 5 0");
  // Names compare without regard to case; the stored spelling is listed.
  EXPECT_EQ(Eval("list [file exists " + In("docs/read me.txt") + "] [glob -tails -directory " + In("docs") + " *]"),
            "ok: 1 {{Read Me.txt}}");
  // Without arguments the command lists the mount points, here the single archive.
  EXPECT_EQ(Eval("::vfs::zip::mount"), "ok: " + mount_);
}

TEST_F(BootFs, OpensSourcesAndServesTheZLayer) {
  EXPECT_EQ(Eval("set f [open " + In("docs/Read Me.txt") + "]; set d [read $f]; close $f; set d"),
            "ok: first\nsecond\n");
  // A sourced file must see its full mounted path in "info script", since scripts find their
  // neighbours from it.
  EXPECT_EQ(Eval("source " + In("top.tcl") + "; set ::sourced"), "ok: " + mount_ + "/top.tcl");
  Z_File* f = Z_fopen((mount_ + "/Docs/Read Me.txt").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char line[32];
  EXPECT_STREQ(Z_fgets(f, line, sizeof line), "first");
  EXPECT_STREQ(Z_fgets(f, line, sizeof line), "second");
  // After the second line the file is at its end, which is told by a null pointer and not by an
  // empty line.
  EXPECT_EQ(Z_fgets(f, line, sizeof line), nullptr);
  Z_fclose(f);
  EXPECT_EQ(Z_fopen((mount_ + "/a/none.txt").c_str(), "r"), nullptr);
}

TEST_F(BootFs, IsReadOnlyAndReportsItsErrors) {
  std::string r = Eval("open " + In("top.tcl") + " w");
  EXPECT_NE(r.find("illegal access mode \"w\""), std::string::npos) << r;
  r = Eval("open " + In("none.tcl"));
  EXPECT_NE(r.find("no such file or directory"), std::string::npos) << r;
  EXPECT_EQ(Eval("file writable " + In("top.tcl")), "ok: 0");
  EXPECT_EQ(Eval("catch {file delete " + In("top.tcl") + "}"), "ok: 1");
  EXPECT_EQ(Eval("catch {file mkdir " + In("new") + "}"), "ok: 1");
  // This command takes the archive handle and a name relative to the archive root, not the mounted
  // path.
  EXPECT_EQ(Eval("::zip::stat ::zip::0 a/none sb"), "error: could not read \"a/none\": no such file or directory");
  dir_.Write("bad.zip", "not an archive");
  EXPECT_EQ(Eval("::zip::open {" + (dir_ / "bad.zip").string() + "}"),
            "error: invalid ZIP archive \"" + (dir_ / "bad.zip").string() + "\"");
  // The failed open above must leave no state under the next handle number.
  EXPECT_EQ(Eval("info exists ::zip::1"), "ok: 0");
  // Unmounting has to drop the archive's table of contents as well as the mount, or the array
  // ::zip::0.toc would remain.
  EXPECT_EQ(Eval("::vfs::unmount {" + mount_ + "}; list [file exists " + In("top.tcl") + "] [info exists ::zip::0.toc]"),
            "ok: 0 0");
}

}  // namespace
