// Misc in an interpreter of this process (no display: the window commands
// give their failure messages).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <tcl.h>

#include <cstdio>
#include <string>

#include "enginetest.h"
#include "misc.h"

namespace {

// Gives each test an interpreter that already has the package's commands. If Misc_Init fails, the
// set-up stops and shows the interpreter's message.
class Misc : public th::EngineTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because Misc_Init works on interp_.
    EngineTest::SetUp();
    ASSERT_EQ(Misc_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  }
};

TEST_F(Misc, RandomTimestampSpecRecurlimit) {
  // The runtime generator after seeding with 1: 41, 18467, 6334.
  EXPECT_EQ(Eval("random -seed 1 -int 0 32767"), "41");
  // No new seed here: getting the second value of the sequence shows that the generator's state
  // lasts from one command to the next, so this line must follow the one above.
  EXPECT_EQ(Eval("random -int 0 32767"), "18467");
  EXPECT_EQ(Eval("random -seed 5"), Eval("random -seed 5"));
  // Both ends belong to the range: 1 and 6 are allowed, and one value outside them in 10000 draws
  // sets ok to 0.
  EXPECT_EQ(Eval("set ok 1; for {set i 0} {$i < 10000} {incr i} {set v [random -int 1 6];"
                 " if {$v < 1 || $v > 6} {set ok 0}}; set ok"),
            "1");
  EXPECT_EQ(Eval("set v [random 2 3]; expr {$v >= 2 && $v <= 3}"), "1");
  // The result is the first stamp minus the second in milliseconds: 10500 - 9900 = 600.
  EXPECT_EQ(Eval("timestamp diff {10 500} {9 900}"), "600");
  // A stamp is a list of seconds and milliseconds. The tolerance of a second leaves room for the
  // time between the calls.
  EXPECT_EQ(Eval("expr {abs([lindex [timestamp] 0] * 1000 + [lindex [timestamp] 1] - [clock milliseconds]) < 1000}"), "1");
  EXPECT_EQ(Eval("timestamp diff {1} {2 3}"), "ERR wrong # args: should be \"timestamp ?diff {s ms} {s ms}?\"");
  EXPECT_EQ(Eval("lindex [spec [list a b]] 0"), "list");
  EXPECT_EQ(Eval("spec"), "ERR wrong # args: should be \"spec thing\"");
  std::string limit = Eval("recurlimit");
  // An argument of 0 leaves the limit as it was, so the second call gives the value read before.
  EXPECT_EQ(Eval("recurlimit 0; recurlimit"), limit);
  EXPECT_EQ(Eval("recurlimit 500"), "500");
  // Tcl's own command must report the new value too, which shows that the setting reached the
  // interpreter itself.
  EXPECT_EQ(Eval("interp recursionlimit {}"), "500");
  EXPECT_EQ(Eval("topmost 1 1"), "ERR Could not change the window topmost setting.");
  EXPECT_EQ(Eval("taskbar set 1"), "ERR Could not set taskbar icon.");
  EXPECT_EQ(Eval("taskbar remove 1 0"), "ERR Could not remove taskbar icon.");
}

TEST_F(Misc, UdpOnTheLoopback) {
  // Nothing is open yet, and a name such as udp0 gets the same message as an arbitrary word.
  EXPECT_EQ(Eval("udp close udp0"), "ERR No such udp socket found");
  EXPECT_EQ(Eval("udp close foo"), "ERR No such udp socket found");
  EXPECT_EQ(Eval("udp send x 1 not.an.address"), "ERR Could not resolve address \"not.an.address\"");
  // Find a free port, then open ours on it.
  int probe = socket(AF_INET, SOCK_DGRAM, 0);
  // sin_port stays 0 from the initialiser, so bind lets the system choose a free port. getsockname
  // then writes that port into at, which is also the destination for sendto below.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t len = sizeof at;
  getsockname(probe, reinterpret_cast<sockaddr*>(&at), &len);
  close(probe);
  int port = ntohs(at.sin_port);
  ASSERT_EQ(Eval("set ::got {}; proc got {text} {lappend ::got $text}; udp open " + std::to_string(port) + " got"), "udp1");
  // A datagram from an independent sender: brackets stay text.
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  // If the text were evaluated as a script, exit would end the test process. The length passed
  // below leaves out the closing zero byte.
  const char msg[] = "[exit] $x";
  sendto(s, msg, sizeof msg - 1, 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
  close(s);
  EXPECT_EQ(Eval("udp send {second one} " + std::to_string(port) + " 127.0.0.1"), "");
  // Datagrams arrive through the event loop, so vwait has to run. A write to got wakes it, and the
  // loop goes on until both texts are there.
  EXPECT_EQ(Eval("after 5000 {set ::got timeout}; while {[llength $::got] < 2} {vwait ::got}; set ::got"),
            "{[exit] $x} {second one}");
  EXPECT_EQ(Eval("udp close udp1"), "");
  EXPECT_EQ(Eval("udp close udp1"), "ERR No such udp socket found");
}

TEST_F(Misc, TraceWritesTopLevelCommands) {
  char path[] = "/tmp/misc-trace-XXXXXX";
  // mkstemp replaces the XXXXXX in place and creates the file. The descriptor is closed at once
  // because Tcl opens the path itself.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  Tcl_SetVar(interp_, "path", path, TCL_GLOBAL_ONLY);
  EXPECT_EQ(Eval("set ch [open $path w]; cmd trace t -file $ch -level 1 -pcmd 1 -procs n"), "t");
  EXPECT_EQ(Eval("t configure"), "-pcmd yes -peval yes -file " + Eval("set ch") +
                                     " -cmds yes -procs no -indent 1 -level 1 -call {}");
  EXPECT_EQ(Eval("t configure -level"), "1");
  EXPECT_EQ(Eval("t configure -pcmd maybe"), "ERR bad boolean value \"maybe\": must be 0, 1, no or yes");
  EXPECT_EQ(Eval("t configure -x 1"),
            "ERR bad option \"-x\": should be -pcmd, -peval, -cmds, -procs, -file, -indent, -call or -level");
  EXPECT_EQ(Eval("cmd trace"), "ERR wrong # args: should be \"cmd trace name ?options?\"");
  Eval("proc p {a} {set b [expr {$a + 1}]}");
  Eval("set x 2");
  Eval("p $x");
  // Renaming t to nothing ends the trace: the rename is still written, the close after it is not.
  // Closing the channel flushes the text before it is read below.
  Eval("rename t {}; close $ch");
  FILE* f = fopen(path, "r");
  std::string text;
  char buf[256];
  while (fgets(buf, sizeof buf, f)) text += buf;
  fclose(f);
  unlink(path);
  // Commands of level 1 only; the procedure p itself is not traced (-procs no).
  EXPECT_EQ(text,
            "_set ch\n set ch\n_t configure\n t configure\n_t configure -level\n t configure -level\n"
            "_t configure -pcmd maybe\n t configure -pcmd maybe\n_t configure -x 1\n t configure -x 1\n"
            "_cmd trace\n cmd trace\n"
            "_proc p {a} {set b [expr {$a + 1}]}\n proc p a {set b [expr {$a + 1}]}\n_set x 2\n set x 2\n"
            "_rename t {}\n rename t {}\n");
}

// The nested loop on the standard channels: prompts, continuation lines,
// results and errors, and the end after the watched variable is written.
TEST_F(Misc, LoopReadsCommandsUntilTheVariableIsWritten) {
  char in[] = "/tmp/misc-in-XXXXXX", out[] = "/tmp/misc-out-XXXXXX", err[] = "/tmp/misc-err-XXXXXX";
  close(mkstemp(in));
  close(mkstemp(out));
  close(mkstemp(err));
  FILE* f = fopen(in, "w");
  // The second command spans two lines, the third fails, and the command after the write to done
  // must not run.
  fputs("set a 1\nset b [expr {\n2 + 3}]\nerror oops\nset done yes\nset never 1\n", f);
  fclose(f);
  Tcl_Channel cin = Tcl_OpenFileChannel(nullptr, in, "r", 0);
  Tcl_Channel cout = Tcl_OpenFileChannel(nullptr, out, "w", 0644);
  Tcl_Channel cerr = Tcl_OpenFileChannel(nullptr, err, "w", 0644);
  ASSERT_TRUE(cin && cout && cerr);
  // The loop uses the standard channels, so they point at the files for this call. They are set
  // back to null afterwards so that later tests do not meet closed channels.
  Tcl_SetStdChannel(cin, TCL_STDIN);
  Tcl_SetStdChannel(cout, TCL_STDOUT);
  Tcl_SetStdChannel(cerr, TCL_STDERR);
  EXPECT_EQ(Eval("cmd loop done"), "");
  EXPECT_EQ(Eval("list $a $b [info exists never]"), "1 5 0");
  // Closing writes out buffered text, so it has to come before the files are read.
  Tcl_Close(nullptr, cin);
  Tcl_Close(nullptr, cout);
  Tcl_Close(nullptr, cerr);
  Tcl_SetStdChannel(nullptr, TCL_STDIN);
  Tcl_SetStdChannel(nullptr, TCL_STDOUT);
  Tcl_SetStdChannel(nullptr, TCL_STDERR);
  auto read = [](const char* path) {
    std::string s;
    FILE* g = fopen(path, "r");
    for (int c; (c = fgetc(g)) != EOF;) s += static_cast<char>(c);
    fclose(g);
    unlink(path);
    return s;
  };
  unlink(in);
  EXPECT_EQ(read(out), "% 1\n% 5\n% % yes\n");  // no prompt on the continuation line
  EXPECT_EQ(read(err), "oops\n");
}

TEST_F(Misc, SafeInterpretersGetNoNetworkStackOrConsole) {
  // The last argument, 1, makes the new interpreter a safe one.
  Tcl_Interp* safe = Tcl_CreateSlave(interp_, "s", 1);
  ASSERT_EQ(Misc_SafeInit(safe), TCL_OK);
  EXPECT_EQ(Eval("s eval {lsort [info commands {[a-z]*}]}").find("udp"), std::string::npos);
  EXPECT_EQ(Eval("s eval {info commands recurlimit}"), "");
  // rfind with position 0 matches at the very start or not at all, so the rest of the message may
  // change.
  EXPECT_EQ(Eval("s eval {catch {cmd loop} m; set m}").rfind("bad option \"loop\"", 0), 0u);
  EXPECT_EQ(Eval("s eval {random -seed 1 -int 0 32767}"), "41");
}

}  // namespace
