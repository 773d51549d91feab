// Ensembles from tables: dispatch, catch-all, messages and delete procedures.
#include <gtest/gtest.h>
#include <tcl.h>

#include <functional>
#include <string>
#include <vector>

#include "cmds.h"
#include "subprocl.h"

namespace {

// Log of the delete procedures in the order they ran. It is global because such a procedure
// receives nothing but its client data.
std::vector<std::string> events;

// The client data must be a NUL-terminated string; the tests pass literals.
void Record(ClientData clientData) { events.push_back(static_cast<const char *>(clientData)); }

// Echoes which handler ran and the words it got.
int Echo(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // Options from a table carry no client data, so "table" in a result marks a handler that was
  // added by Subproc_AddTable.
  std::string s = clientData ? static_cast<const char *>(clientData) : "table";
  // Starts at index 0 to show that the handler gets the whole word list: "obfile open a b" comes
  // back as "table obfile open a b".
  for (int i = 0; i < objc; i++) s += std::string(" ") + Tcl_GetString(objv[i]);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(s.c_str(), -1));
  return TCL_OK;
}

// A handler that parses its own words from index 2.
int Read(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *handle = nullptr, *field = nullptr;
  // Index 2 skips the command and the sub-command, and puts both at the head of the usage text:
  // "obfile read handle field".
  if (Cmds_ParseArgs(interp, 2, objc, objv, "handle %s field %s", &handle, &field) != TCL_OK) {
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s/%s", handle, field));
  return TCL_OK;
}

// The messages list these names as "read, close, or open", not in the order written here, so the
// expected texts depend on how the ensemble stores its options.
const Subproc_TableEntry kTable[] = {
    {"open", Echo}, {"read", Read}, {"close", Echo}, {nullptr, nullptr}};

class Ensembles : public testing::Test {
 protected:
  void SetUp() override {
    interp_ = Tcl_CreateInterp();
    // The log outlives the fixture, so entries of an earlier test have to be dropped here.
    events.clear();
  }
  void TearDown() override {
    // A test that deletes the interpreter itself sets the pointer to null, which prevents a second
    // deletion.
    if (interp_ != nullptr) Tcl_DeleteInterp(interp_);
  }
  std::string Eval(const std::string &script) {
    int code = Tcl_Eval(interp_, script.c_str());
    return (code == TCL_OK ? "" : "ERR ") + std::string(Tcl_GetStringResult(interp_));
  }
  Tcl_Interp *interp_;
};

TEST_F(Ensembles, DispatchAndMessages) {
  Subproc_Create(interp_, "obfile", nullptr, nullptr);
  // An ensemble without options has a message of its own instead of an empty list of choices.
  EXPECT_EQ(Eval("obfile x"), "ERR no subcommands registered for \"obfile\"");
  ASSERT_EQ(Subproc_AddTable(interp_, "obfile", kTable), TCL_OK);
  // Names must match in full and in case: "op" is refused although only "open" begins with it.
  const std::pair<const char *, const char *> cases[] = {
      {"obfile open a b", "table obfile open a b"},
      {"obfile read h f", "h/f"},
      {"obfile read h", "ERR wrong # args: should be \"obfile read handle field\""},
      {"obfile", "ERR wrong # args: should be \"obfile option arg ?arg ...?\""},
      {"obfile ?", "ERR bad option \"?\": should be read, close, or open"},
      {"obfile Open", "ERR bad option \"Open\": should be read, close, or open"},
      {"obfile op", "ERR bad option \"op\": should be read, close, or open"},
  };
  for (const auto &c : cases) EXPECT_EQ(Eval(c.first), c.second) << c.first;

  // Two names are joined by "or" alone; a catch-all takes unknown words but not "?".
  ASSERT_EQ(Subproc_DeleteOption(interp_, "obfile", "close"), TCL_OK);
  EXPECT_EQ(Eval("obfile ?"), "ERR bad option \"?\": should be read or open");
  ASSERT_EQ(Subproc_AddOption(interp_, "obfile", "*", Echo, (ClientData) "any", nullptr), TCL_OK);
  EXPECT_EQ(Eval("obfile Open 1"), "any obfile Open 1");
  EXPECT_EQ(Eval("obfile ?"), "ERR bad option \"?\": should be read or open");
  // With "open" gone and the catch-all still present, the message names "read" alone: "*" is not
  // listed as a choice.
  ASSERT_EQ(Subproc_DeleteOption(interp_, "obfile", "open"), TCL_OK);
  EXPECT_EQ(Eval("obfile ?"), "ERR bad option \"?\": should be read");
}

// A lone catch-all takes any other word, but "?" still reports the choices. There are none to
// name, so the message ends right after "should be ".
TEST_F(Ensembles, OnlyACatchAll) {
  Subproc_Create(interp_, "e", nullptr, nullptr);
  Subproc_AddOption(interp_, "e", "*", Echo, (ClientData) "any", nullptr);
  EXPECT_EQ(Eval("e anything"), "any e anything");
  EXPECT_EQ(Eval("e ?"), "ERR bad option \"?\": should be ");
}

TEST_F(Ensembles, OperationsOnMissingOrForeignCommands) {
  Subproc_Create(interp_, "e", nullptr, nullptr);
  Subproc_AddOption(interp_, "e", "a", Echo, nullptr, nullptr);
  Subproc_AddOption(interp_, "e", "b", Echo, nullptr, nullptr);
  Tcl_Interp *in = interp_;
  // The calls are wrapped so that each runs inside the loop and its message is read before the
  // next call replaces it. "set" is a built-in Tcl command, so it exists but is refused as no
  // ensemble, and a rename to an empty name reports a failed delete.
  const std::pair<std::function<int()>, const char *> cases[] = {
      {[in] { return Subproc_AddOption(in, "nosuch", "a", Echo, nullptr, nullptr); },
       "command \"nosuch\" does not exist"},
      {[in] { return Subproc_AddTable(in, "set", kTable); }, "command \"set\" is not a subproc"},
      {[in] { return Subproc_DeleteOption(in, "e", "zz"); },
       "cannot delete: \"e zz\" does not exist"},
      {[in] { return Subproc_RenameOption(in, "e", "zz", "y"); },
       "cannot rename: option \"zz\" does not exist"},
      {[in] { return Subproc_RenameOption(in, "e", "a", "b"); },
       "cannot rename: option \"b\" exists"},
      {[in] { return Subproc_RenameOption(in, "e", "zz", ""); },
       "cannot delete: \"e zz\" does not exist"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.first(), TCL_ERROR);
    EXPECT_EQ(std::string(Tcl_GetStringResult(interp_)), c.second);
  }
  // Also shows that the refused renames changed nothing: "a" can still be renamed, and "b" is
  // still listed afterwards.
  ASSERT_EQ(Subproc_RenameOption(interp_, "e", "a", "c"), TCL_OK);
  EXPECT_EQ(Eval("e c 1"), "table e c 1");
  EXPECT_EQ(Eval("e a"), "ERR bad option \"a\": should be b or c");
}

// Replacing an option takes the old entry out and puts a new one in, so the order flips from "e or
// a" to "a or e".
TEST_F(Ensembles, AReplacedOptionIsListedAsANewOne) {
  // "a" and "e" share a bucket of the table: the newer name is listed first.
  Subproc_Create(interp_, "e", nullptr, nullptr);
  Subproc_AddOption(interp_, "e", "a", Echo, nullptr, nullptr);
  Subproc_AddOption(interp_, "e", "e", Echo, nullptr, nullptr);
  EXPECT_EQ(Eval("e ?"), "ERR bad option \"?\": should be e or a");
  Subproc_AddOption(interp_, "e", "a", Echo, (ClientData) "new", nullptr);
  EXPECT_EQ(Eval("e ?"), "ERR bad option \"?\": should be a or e");
  EXPECT_EQ(Eval("e a"), "new e a");
}

TEST_F(Ensembles, DeleteProceduresRunOnReplaceRemoveAndCommandDeletion) {
  Subproc_Create(interp_, "e", (ClientData) "ensemble", Record);
  Subproc_AddOption(interp_, "e", "a", Echo, (ClientData) "a1", Record);
  Subproc_AddOption(interp_, "e", "a", Echo, (ClientData) "a2", Record);
  // Replacing "a" runs the procedure of the old entry with the old data; "a2" stays unlogged until
  // the command goes.
  EXPECT_EQ(events, std::vector<std::string>{"a1"});
  EXPECT_EQ(Eval("e a"), "a2 e a");
  Subproc_AddOption(interp_, "e", "b", Echo, (ClientData) "b", Record);
  Subproc_AddOption(interp_, "e", "c", Echo, (ClientData) "c", Record);
  Subproc_RenameOption(interp_, "e", "c", "");
  EXPECT_EQ(events, (std::vector<std::string>{"a1", "c"}));
  Subproc_RenameOption(interp_, "e", "b", "d");  // moves, deletes nothing
  EXPECT_EQ(events.size(), 2u);
  // Renaming to an empty name is Tcl's way to delete a command. It adds three events to the two
  // already logged: the ensemble, "a2" and "b", the last now under the name "d". The order of the
  // two options is left unchecked.
  Eval("rename e {}");
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[2], "ensemble");  // the ensemble's own first, then its options
  EXPECT_EQ(Eval("e a"), "ERR invalid command name \"e\"");
}

TEST_F(Ensembles, InterpreterDeletionFreesEnsembles) {
  Subproc_Create(interp_, "e", (ClientData) "ensemble", Record);
  Subproc_AddOption(interp_, "e", "a", Echo, (ClientData) "a", Record);
  Tcl_DeleteInterp(interp_);
  // Keeps TearDown from deleting the interpreter again.
  interp_ = nullptr;
  EXPECT_EQ(events, (std::vector<std::string>{"ensemble", "a"}));
}

// At process exit an ensemble still alive is deleted with its options.
void ExitWithLiveEnsemble() {
  Tcl_Interp *interp = Tcl_CreateInterp();
  // Writes to stderr because this runs in the child process of a death test, whose events vector
  // the parent cannot see.
  Subproc_Create(interp, "e", (ClientData) "ensemble", [](ClientData) {
    fputs("ensemble freed\n", stderr);
  });
  Subproc_AddOption(interp, "e", "a", Echo, nullptr, [](ClientData) {
    fputs("option freed\n", stderr);
  });
  // Tcl_Exit runs Tcl's exit handlers before the process ends. The interpreter is left undeleted
  // on purpose, so the two lines can only come from the exit.
  Tcl_Exit(0);
}

TEST(EnsemblesDeath, ProcessExitDeletesLiveEnsembles) {
  EXPECT_EXIT(ExitWithLiveEnsemble(), testing::ExitedWithCode(0),
              "ensemble freed\noption freed\n");
}

}  // namespace
