// The real glossaly under a virtual X server: start-up from its own archive,
// the package table, the splash, the command line and the settings.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <random>

#include <string>
#include <vector>

#include "glossaly_run.h"
#include "harness.h"

namespace {

using gt::Glossaly;
using gt::Launch;

// The script prints one labelled line per check and the whole output is compared at once, so a
// failure shows which part of the start-up differs.
TEST(Glossaly, StartsFromItsOwnArchive) {
  th::TempDir dir;
  dir.Write("boot.tcl", R"tcl(
set root [info nameofexecutable]
puts "mounted [file isdirectory $root] [file isfile $root/bootrc.tcl]"
puts "top [lsort [glob -tails -directory $root *]]"
puts "tk [expr {[llength [glob -directory $root/lib/tk8.6 *.tcl]] > 20}]"
puts "library [expr {$tcl_library eq "$root/lib/tcl8.6"}] wrapped $tcl_platform(isWrapped)"
set f [open $root/lib/tcl8.6/init.tcl]
set lines [split [string trim [read $f]] \n]
close $f
puts "init [lindex $lines end]"
set c [zopen lib/tcl8.6/envsetup.tcl]
puts "zopen [string match "# The engine's settings*" [gets $c]]"
close $c
set dir $root/pkg/zipchan_2.0
source $dir/pkgIndex.tcl
puts "source [package ifneeded Zipchan 2.0]"
puts "stat [file size $root/start.tcl] [file type $root/lib] [file exists $root/none.tcl]"
puts "env [expr {$env(MARVISH_PREFIX) eq $root && $env(MARVISH_EXEC_PREFIX) eq $root}] $env(MARVISH_VERSION) $env(MARVISH_PATCHLEVEL)"
puts "paths [expr {$env(MARVISH_CONTAINER_PATH) eq "$root/containers"}] [expr {[lrange $auto_path 0 1] eq [list $root/script $root/pkg]}]"
puts "readonly [catch {open $root/new.txt w} m] [catch {file delete $root/start.tcl}]"
puts "missing [catch {open $root/none.tcl} m] $m"
source [file join $env(MARVISH_PREFIX) apps tracks.tcl]
puts "tracks [package require Coart] [exaggerateTrack {{0 0} {10 40} {20 60} {30 80} {40 0}}]"
exit 0
)tcl");
  // A copy far from the build tree, in a folder whose name holds a blank.
  std::filesystem::create_directories(dir / "some place");
  std::string exe = (dir / "some place" / "glossaly").string();
  std::filesystem::copy_file(th::BinPath("glossaly"), exe);
  Launch how;
  how.program = exe;
  th::RunResult r = Glossaly(dir, {(dir / "boot.tcl").string()}, how);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "mounted 1 1\n"
            "top apps bootrc.tcl containers data lib pkg start.tcl\n"
            "tk 1\n"
            "library 1 wrapped 1\n"
            "init source [file join [file dirname [info script]] envsetup.tcl]\n"
            "zopen 1\n"
            "source load {" + exe + "/pkg/zipchan_2.0/libzipchan2.0.so} Zipchan\n"
            "stat 196 directory 0\n"
            "env 1 1.0 a0\n"
            "paths 1 1\n"
            "readonly 1 1\n"
            "missing 1 couldn't open \"" + exe + "/none.tcl\": no such file or directory\n"
            "tracks 1.0 {0 0} {10 36.0} {20 60.0} {30 84.0} {40 0}\n");
}

TEST(Glossaly, MountsItsArchiveFromAFolderOutsideASCIIUnderTheCLocale) {
  // As cron and service managers start it: no locale, so Tcl's system encoding
  // is a single-byte one, and the path's UTF-8 bytes must reach the system unchanged.
  th::TempDir dir;
  dir.Write("where.tcl", "set root [info nameofexecutable]\n"
                         "puts \"[encoding system] [file isfile $root/bootrc.tcl] [info exists tcl_platform(isWrapped)] "
                         "[expr {$tcl_library eq \"$root/lib/tcl8.6\"}]\"\n"
                         "set c [zopen lib/tcl8.6/envsetup.tcl]; puts [string match #* [gets $c]]; close $c\n"
                         "exit 0\n");
  // The name mixes two-byte and three-byte UTF-8 characters with a blank. Read as a single-byte
  // encoding these are several characters, so a conversion on the way to the system would name a
  // different folder.
  std::string folder = "d\xc3\xa9j\xc3\xa0 vu \xe2\x82\xac";
  std::filesystem::create_directories(dir / folder);
  std::string exe = (dir / folder / "glossaly").string();
  std::filesystem::copy_file(th::BinPath("glossaly"), exe);
  Launch how;
  how.program = exe;
  how.env = {"LANG=C", "LC_ALL=C"};
  th::RunResult r = Glossaly(dir, {"where.tcl"}, how);
  ASSERT_EQ(r.status, 0) << r.err;
  // The first word proves that the run really had the single-byte encoding; without it the other
  // checks would say little about the path handling.
  EXPECT_EQ(r.out, "iso8859-1 1 1 1\n1\n");
}

TEST(Glossaly, AnArchiveThatCannotBeMountedEndsTheStart) {
  th::TempDir dir;
  // If the archive were mounted after all, this file would print "booted", and the check for empty
  // output would fail.
  dir.Write("bootrc.tcl", "puts booted\n");
  th::RunResult z = th::Run(th::RequireTool("zip", "zip"), {"-q", "boot.zip", "bootrc.tcl"}, dir.path());
  ASSERT_EQ(z.status, 0) << z.err;
  // The end record is there, the central directory it points at is not readable.
  std::string zip = dir.Read("boot.zip");
  // These four bytes are the signature that opens a central directory entry in a zip file. The end
  // record has another signature and stays intact, so the archive is still found.
  size_t central = zip.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  zip[central + 2] = 'X';
  dir.Write("damaged", th::ReadFile(GLOSSALY_BARE) + zip);
  // The file was written as plain data, so it needs its execute permission before it can be
  // started.
  chmod((dir / "damaged").c_str(), 0755);
  dir.Write("s.tcl", "puts never\n");
  Launch how;
  how.program = (dir / "damaged").string();
  how.display = false;  // the start ends before Tk looks for a display
  th::RunResult r = Glossaly(dir, {"s.tcl"}, how);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // With no display the message goes to standard error as one line, the title first. The path
  // appears twice because the outer message wraps the zip reader's own.
  EXPECT_EQ(r.err, "Error in Wish: the archive appended to \"" + how.program + "\" cannot be mounted: invalid ZIP archive \"" +
                       how.program + "\"\n");
}

TEST(Glossaly, RegistersThePackageTableInOrder) {
  th::TempDir dir;
  // A package index as the archive's indexes are written: it names a shared
  // library that does not exist, and the static package is loaded instead.
  std::filesystem::create_directories(dir / "pkgs/misc_1.0");
  dir.Write("pkgs/misc_1.0/pkgIndex.tcl",
            "package ifneeded Misc 1.0 [list load [file join $dir libmisc1.0.so] Misc]\n");
  dir.Write("pkgs.tcl", R"tcl(
puts [join [lmap e [lreverse [info loaded]] {lindex $e 1}]]
puts "zipchan [package require Zipchan]"
puts "subproc [package require Subproc]"
subproc create foo
subproc option foo bar *
proc foo:bar {args} {return "bar $args"}
proc foo:* {args} {return "any $args"}
puts "[foo bar 1 2] / [foo qux 3]"
lappend auto_path [file join [pwd] pkgs]
puts "misc [package require Misc] [lsearch -exact [info loaded {}] {{} Misc}]"
load {} Pronun
puts "pronun [package present Pronun]"
exit 0
)tcl");
  // The script reverses "info loaded" because Tcl lists the newest package first.
  th::RunResult r = Glossaly(dir, {"pkgs.tcl"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The order is Vfs, Zipchan and Tk from the application's init, then the rows of
  // kEnginePackages. In the subproc line "foo bar 1 2" reaches foo:bar without the word bar, while
  // "foo qux 3" falls to foo:* with qux kept. Misc is found at index 0 because it is the package
  // loaded last in that interpreter.
  EXPECT_EQ(r.out,
            "Vfs Zipchan Tk Coart OpenGL Morph Rtcl Subproc Thing Wave Windows_Audio Fsdet Usearch Lyre Misc "
            "Mfccdd Prep Mx Feature Nn Pronun Textnorm\n"
            "zipchan 2.0\n"
            "subproc 1.0\n"
            "bar 1 2 / any qux 3\n"
            "misc 1.0 0\n"
            "pronun 4.0\n");
}

// The splashdown command deletes itself, and its delete procedure destroys the window. A second
// call therefore fails as an unknown command instead of touching a window that is gone.
TEST(Glossaly, SplashComesDownOnce) {
  th::RequireTool("xwininfo", "x11-utils");
  th::TempDir dir;
  dir.Write("splash.tcl", R"tcl(
regexp {Width: (\d+).*Height: (\d+)} [exec xwininfo -name splash] -> w h
regexp {Absolute upper-left X: +(\d+).*Absolute upper-left Y: +(\d+)} [exec xwininfo -name splash] -> x y
puts "splash ${w}x$h+$x+$y"
puts "down [splashdown]."
puts "gone [catch {exec xwininfo -name splash}]"
puts "again [catch splashdown m] $m"
exit 0
)tcl");
  th::RunResult r = Glossaly(dir, {"splash.tcl"});
  ASSERT_EQ(r.status, 0) << r.err;
  // "gone 1" is the error xwininfo gives once no window of that name exists.
  EXPECT_EQ(r.out,
            "splash 465x281+279+243\n"
            "down .\n"
            "gone 1\n"
            "again 1 invalid command name \"splashdown\"\n");
}

// The program joins its arguments into one command line and splits that again, so quotes, trailing
// blanks and empty words are where a mistake in either half would show.
TEST(Glossaly, CommandLine) {
  th::TempDir dir;
  dir.Write("args.tcl", "puts \"argv0 [file tail $argv0] argc $argc\"\n"
                        "foreach a $argv {puts <$a>}\n"
                        "puts \"rc [file tail $tcl_rcFileName] interactive $tcl_interactive\"\n"
                        "exit 0\n");
  // Every argument arrives as it was given, quotes and backslashes included.
  th::RunResult r = Glossaly(dir, {"-file", "args.tcl", "a b", "it\"s", "next", "c\\\"d", "e\\\\\\\"f", "", "-x"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Tk takes "-file args.tcl" for itself and makes the script argv0, which leaves seven words. The
  // "-x" after the script belongs to the script and is passed on untouched.
  EXPECT_EQ(r.out, "argv0 args.tcl argc 7\n<a b>\n<it\"s>\n<next>\n<c\\\"d>\n<e\\\\\\\"f>\n<>\n<-x>\n"
                   "rc start.tcl interactive 0\n");

  // Without a script the rc file of the archive runs the application, which reads the words.
  r = Glossaly(dir, {"-batch", "list.txt"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "ARGS: " + th::BinPath("glossaly") + " -batch list.txt\n");
  EXPECT_NE(r.err.find("Specified batch file does not exist: list.txt\n"), std::string::npos) << r.err;
}

TEST(Glossaly, StartsWithoutAnArchiveFromTheInstalledLibrary) {
  th::TempDir dir;
  dir.Write("bare.tcl", "puts \"[info exists tcl_platform(isWrapped)] [::vfs::zip::mount] "
                        "[file isdirectory [info nameofexecutable]] [file exists $tcl_library/init.tcl]\"\n"
                        "exit 0\n");
  Launch how;
  how.program = GLOSSALY_BARE;
  th::RunResult r = Glossaly(dir, {"bare.tcl"}, how);
  ASSERT_EQ(r.status, 0) << r.err;
  // The two blanks after the first 0 surround an empty list of mount points. The last 1 shows that
  // the library was found outside an archive.
  EXPECT_EQ(r.out, "0  0 1\n");
}

// Tk_Init is the step that fails here. FailInit reports its message and leaves with status 1
// before the script is read.
TEST(Glossaly, WithoutADisplayTheErrorGoesToStandardError) {
  th::TempDir dir;
  dir.Write("none.tcl", "puts never\n");
  Launch how;
  how.display = false;
  th::RunResult r = Glossaly(dir, {"none.tcl"}, how);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error in Wish: no display name and no $DISPLAY environment variable\n");
}

// Two programs share one display: the broken one waits in its message box, and a complete glossaly
// runs the pressing script that reads the box and answers it.
TEST(Glossaly, AStartUpErrorShowsItsBoxAndEnds) {
  th::TempDir dir;
  // A program whose archive's boot file fails.
  dir.Write("bootrc.tcl", "error \"broken boot file\"\n");
  th::RunResult z = th::Run(th::RequireTool("zip", "zip"), {"-q", "boot.zip", "bootrc.tcl"}, dir.path());
  ASSERT_EQ(z.status, 0) << z.err;
  dir.Write("broken", th::ReadFile(GLOSSALY_BARE) + dir.Read("boot.zip"));
  chmod((dir / "broken").c_str(), 0755);
  dir.Write("s.tcl", "puts never\n");
  dir.Write("press.tcl", gt::kPressBox);
  Launch how;
  how.program = "sh";
  // The broken program runs in the background so that the presser can start. "wait" then hands
  // back the broken program's own exit status, which echo adds to the output.
  th::RunResult r = Glossaly(dir, {"-c", "\"$1\" s.tcl & pid=$!; \"$2\" press.tcl; wait $pid; echo \"status $?\"", "sh",
                                   (dir / "broken").string(), th::BinPath("glossaly")},
                             how);
  EXPECT_EQ(r.out, "title Error in Wish\ntext broken boot file\nstatus 1\n");
  // The message is expected on standard error as well as in the box, so a log of the run keeps it.
  EXPECT_EQ(r.err, "Error in Wish: broken boot file\n");
}

TEST(Glossaly, DirectoryPasswordsStayInTheProcess) {
  th::TempDir dir;
  std::filesystem::create_directories(dir / "config/glossaly");
  std::string conf = (dir / "config/glossaly/directory.conf").string();
  dir.Write("config/glossaly/directory.conf", "# directory service\nhost dir.example\nport1 7001\npassword1 s3cret one\n"
                                              "password2 two\n");
  dir.Write("dir.tcl", "puts $MARVISH_DIR_DEFAULT\n"
                       "puts [info exists env(MARVISH_DIR_DEFAULT)]\n"
                       "puts [string match *s3cret* [exec env]]\n"
                       "exit 0\n");
  Launch how;
  // The inherited value must lose against the file and must also vanish from the environment, so
  // that child processes see neither it nor the passwords.
  how.env = {"XDG_CONFIG_HOME=" + (dir / "config").string(), "MARVISH_DIR_DEFAULT=inherited"};
  // The owner-only mode is required for the file to be read, so it is set explicitly and does not
  // depend on the umask.
  chmod(conf.c_str(), 0600);
  th::RunResult r = Glossaly(dir, {"dir.tcl"}, how);
  ASSERT_EQ(r.status, 0) << r.err;
  // The value of password1 runs to the end of its line, blank included, and so comes back as a
  // braced list element. The file names no second port, so 7778 is the default.
  EXPECT_EQ(r.out, "dir.example 7001 {s3cret one} 7778 two\n0\n0\n");
  EXPECT_EQ(r.err, "");

  // A file others may read is not used.
  chmod(conf.c_str(), 0644);
  r = Glossaly(dir, {"dir.tcl"}, how);
  ASSERT_EQ(r.status, 0) << r.err;
  // With the file refused, host, ports and passwords all fall back to the defaults, and the
  // inherited variable is still not let through.
  EXPECT_EQ(r.out, "localhost 7777 {} 7778 {}\n0\n0\n");
  // (Tk's console interpreter reads its settings too.)
  EXPECT_NE(r.err.find("glossaly: " + conf + " is not used: only its owner may read it (chmod 600)\n"), std::string::npos)
      << r.err;
}

}  // namespace
