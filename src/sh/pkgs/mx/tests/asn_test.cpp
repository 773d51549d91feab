// Signals to scripts through async handlers.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "asn.h"
#include "mx_fixture.h"
#include "xmalloc.h"

namespace {

using MxSignals = MxTest;

int RaiseCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  int sig = SIGFPE;
  if (objc > 1 && Tcl_GetIntFromObj(interp, objv[1], &sig) != TCL_OK) return TCL_ERROR;
  raise(sig);
  return TCL_OK;
}

TEST_F(MxSignals, DeliveredSignalFailsTheCommand) {
  Tcl_CreateObjCommand(interp_, "raisesig", RaiseCmd, nullptr, nullptr);
  // The Mx init installed SIGFPE: the command running when it arrives fails
  // with an error, at the top level and inside a procedure alike.
  const std::string want = std::string("1 {") + Tcl_SignalMsg(SIGFPE) + "} SIGFPE 0";
  const char* const probe = "list [catch {raisesig; set after 1} m opts] $m [dict get $opts -errorcode] "
                            "[info exists after]";
  EXPECT_EQ(Eval(probe), want);
  EXPECT_EQ(Eval(std::string("proc p {} {") + probe + "}; p"), want);
  EXPECT_EQ(Eval("proc q {} {raisesig; return 1}; list [catch q m opts] [dict get $opts -errorcode]"), "1 SIGFPE");
  // A handler's script that returns with a level above 1 ends the procedure it interrupted.
  ASSERT_EQ(Asn_Create(interp_, "sigint", "return -level 2 -code ok {from %k}"), TCL_OK);
  EXPECT_EQ(Eval(std::string("proc r {} {raisesig ") + std::to_string(SIGINT) + "; return late}; list [r] [r]"),
            "{from SIGINT} {from SIGINT}");
  ASSERT_EQ(Asn_Delete(interp_, "SIGINT"), TCL_OK);
  // The same command runs on afterwards.
  EXPECT_EQ(Eval("mx add 2 3"), "5.0");
  // A handler whose script succeeds leaves the interrupted command's result alone.
  ASSERT_EQ(Asn_Create(interp_, "sigusr", "set ::seen {%k %s}"), TCL_OK);
  ASSERT_EQ(Asn_Create(interp_, "sigterm", "lappend ::got %k"), TCL_OK);
  EXPECT_EQ(Eval(std::string("raisesig ") + std::to_string(SIGTERM) + "; set ok 1"), "1");
  EXPECT_EQ(Eval("set got"), "SIGTERM");
  EXPECT_EQ(Asn_Mark(interp_, "sigusr"), TCL_OK);
  EXPECT_EQ(Eval("set x 2; set seen"), "sigusr user mark");
  ASSERT_EQ(Asn_Delete(interp_, "SIGTERM"), TCL_OK);
}

// An integer division by zero under the handler of Mx: without the check the
// instruction would fault again each time the handler returned.
__attribute__((no_sanitize("integer-divide-by-zero"), noinline)) int Divide(int a, int b) {
  volatile int n = a, d = b;
  return n / d;
}

TEST_F(MxSignals, FaultingDivisionEndsTheProcessInsteadOfSpinning) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);  // a spinning child ends here, with SIGALRM
    _exit(Divide(1, 0) == 7 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGFPE);
}

TEST_F(MxSignals, FailingScriptOfAnotherInterpreterIsABackgroundError) {
  Tcl_Interp* other = Tcl_CreateInterp();
  ASSERT_EQ(Tcl_Eval(other, "proc bgerror {m} {set ::got [list $m $::errorInfo]}"), TCL_OK);
  ASSERT_EQ(Asn_Create(other, "mark", "error {trap %k}"), TCL_OK);
  ASSERT_EQ(Asn_Mark(interp_, "mark"), TCL_OK);
  // The command running here is not the handler's: it goes on unharmed.
  EXPECT_EQ(Eval("set x 5"), "5");
  ASSERT_EQ(Tcl_Eval(other, "update; set got"), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(other), "{trap mark} {trap mark\n    while executing async trap code for mark}");
  Tcl_DeleteInterp(other);
}

TEST_F(MxSignals, TableNamesAndTemplates) {
  char* e = Asn_Expand("a%%b%xc %k %s%", "N", "D");
  EXPECT_STREQ(e, "a%b%xc N D%");
  XFREE(e);
  ASSERT_EQ(Asn_Create(interp_, "sigfpe", "script 2"), TCL_OK);
  Tcl_ResetResult(interp_);
  ASSERT_EQ(Asn_List(interp_, interp_), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(interp_), "SIGFPE");
  ASSERT_EQ(Asn_Script(interp_, "SIGFPE"), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(interp_), "script 2");
  // Installed again from a second interpreter: one handler, owned by it.
  Tcl_Interp* other = Tcl_CreateInterp();
  ASSERT_EQ(Asn_Create(other, "SIGFPE", "script 3"), TCL_OK);
  Tcl_ResetResult(interp_);
  Asn_List(interp_, interp_);
  EXPECT_STREQ(Tcl_GetStringResult(interp_), "");
  Tcl_ResetResult(interp_);
  Asn_List(interp_, nullptr);
  EXPECT_STREQ(Tcl_GetStringResult(interp_), "SIGFPE");
  Tcl_DeleteInterp(other);
  Tcl_ResetResult(interp_);
  Asn_List(interp_, nullptr);
  EXPECT_STREQ(Tcl_GetStringResult(interp_), "");
  EXPECT_EQ(Asn_Delete(interp_, "X"), TCL_ERROR);
  EXPECT_STREQ(Tcl_GetStringResult(interp_), "async handler for \"X\" does not exists");
  EXPECT_EQ(Asn_Mark(interp_, "X"), TCL_ERROR);
  EXPECT_STREQ(Tcl_GetStringResult(interp_), "no async handler exists for \"X\"");
  Tcl_ResetResult(interp_);
  Asn_Signals(interp_);
  EXPECT_STREQ(Tcl_GetStringResult(interp_), "SIGABRT SIGFPE SIGILL SIGINT SIGSEGV SIGTERM");
}

}  // namespace
