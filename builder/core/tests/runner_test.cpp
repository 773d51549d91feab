/*
 * Runs real child processes and inspects real temporary folders to check exit statuses, log
 * contents, tool lookup and path handling. The fixture tests fill a private bin folder with small
 * shell scripts and run them from a sibling work folder, so what a tool did shows in its status,
 * its log or the files it left. The application folder is state outside the fixture, so it is set
 * before each fixture test and cleared after it. The plain tests need no such setup: they feed
 * path and string functions from tables or from files they create themselves.
 */
#include "core/runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "harness.h"

namespace fs = std::filesystem;

namespace builder {
namespace {

// An installation folder of its own with tools in its bin folder.
class RunCommandTest : public ::testing::Test {
 protected:
  // The work folder has to exist before a command runs, because a command whose folder is missing
  // does not start at all (see ToolsThatCannotStart). SetAppFolder makes bare tool names resolve
  // to app/bin.
  void SetUp() override {
    fs::create_directories(dir / "app/bin");
    fs::create_directories(dir / "work");
    SetAppFolder((dir / "app").string());
    // Writes each argument between brackets: shows exactly what arrived.
    Tool("echoargs", "printf '[%s]' \"$@\"; echo");
    // A tool of the same name as a system program: the one beside the builder runs.
    Tool("true", "exit 9");
  }
  // The empty string drops the override, and the folder is then found from the executable again,
  // as the end of Folders checks. Without this the setting would carry over into later tests.
  void TearDown() override { SetAppFolder(""); }
  // May be called in the middle of a test to add a tool: names are looked up at the time of the
  // run.
  void Tool(const std::string& name, const std::string& body) {
    fs::path p = dir / "app/bin" / name;
    th::WriteFile(p, "#!/bin/sh\n" + body + "\n");
    // The script is started as a program of its own, so it needs execute permission. chmod sets
    // the bits exactly, whatever the umask is.
    chmod(p.c_str(), 0755);
  }
  // A relative log name is taken from the command's folder, so "_tmp.log" ends up in work, where
  // Work() reads it back.
  Command In(std::vector<std::string> args, std::string log = "") {
    return Command{std::move(args), (dir / "work").string(), std::move(log)};
  }
  std::string Work(const std::string& name) { return th::ReadFile(dir / "work" / name); }

  th::TempDir dir;
  // A callback that does nothing, as distinct from a null one, which PumpRunsWhileTheToolRuns
  // tries separately.
  std::function<void()> noPump = [] {};
};

// The value 7 is passed beside the three named modes and must report the same statuses as they do.
TEST_F(RunCommandTest, ExitStatusInEveryMode) {
  for (int16_t mode : {int16_t(kRunLogged), int16_t(kRunHidden), int16_t(kRunShown), int16_t(7)}) {
    std::string err;
    EXPECT_EQ(RunCommand(In({"sh", "-c", "exit 3"}), mode, noPump, &err), 3) << mode << err;
    EXPECT_EQ(RunCommand(In({"sh", "-c", "exit 0"}), mode, noPump), 0) << mode;
    // A process ended by a signal has no exit code of its own. The status is then 128 plus the
    // signal number, as shells report it: 128 + 9 = 137 for KILL.
    EXPECT_EQ(RunCommand(In({"sh", "-c", "kill -KILL $$"}), mode, noPump), 128 + 9) << mode;
  }
  EXPECT_EQ(RunCommand(In({"true"}), kRunHidden, noPump), 9);  // from the bin folder, not PATH
  // A name with a slash skips the lookup in the bin folder, so this reaches the system program,
  // which returns 0 and not the script's 9.
  EXPECT_EQ(RunCommand(In({"/bin/true"}), kRunHidden, noPump), 0);
}

TEST_F(RunCommandTest, LogIsAppendedAndNamesPassLiterally) {
  // Text already in the log has to survive both runs; opening the log with truncation would lose
  // this line.
  th::WriteFile(dir / "work/_tmp.log", "before\n");
  // Each name would change its meaning if a shell parsed it: the semicolon would end the command,
  // the substitutions would create pwned or tick, the redirection would create b, and *.wav would
  // be open to expansion.
  const std::vector<std::string> args = {"echoargs", "my sound; rm -rf x.wav", "$(touch pwned)",
                                         "`touch tick`", "a > b", "*.wav", "it's \"quoted\""};
  ASSERT_EQ(RunCommand(In(args, "_tmp.log"), kRunLogged, noPump), 0);
  ASSERT_EQ(RunCommand(In({"echoargs", "second run"}, "_tmp.log"), kRunLogged, noPump), 0);
  EXPECT_EQ(Work("_tmp.log"),
            "before\n"
            "[my sound; rm -rf x.wav][$(touch pwned)][`touch tick`][a > b][*.wav][it's \"quoted\"]\n"
            "[second run]\n");
  // Nothing but the log: no shell ran any part of the names.
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir / "work")) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"_tmp.log"});

  // An absolute log name, a hidden run, standard error kept out of the log.
  std::string log = (dir / "abs.log").string();
  EXPECT_EQ(RunCommand(In({"sh", "-c", "echo out; echo err >&2; exit 4"}, log), kRunHidden, noPump),
            4);
  EXPECT_EQ(th::ReadFile(log), "out\n");
}

// In these cases a logged run gives 127, the shell's status for a command not found, while hidden
// and shown runs give -1. The tool itself need not be at fault: echoargs exists, but a log in a
// missing folder or a missing current folder also stops the start. An empty argument list is
// reported in the same way.
TEST_F(RunCommandTest, ToolsThatCannotStart) {
  struct Case {
    Command cmd;
    int16_t mode;
    int32_t status;
  } cases[] = {
      {In({"no-such-tool"}), kRunLogged, 127},
      {In({"no-such-tool"}), kRunHidden, -1},
      {In({"no-such-tool"}), kRunShown, -1},
      {In({(dir / "app/bin/missing").string()}), kRunHidden, -1},
      {In({"echoargs"}, (dir / "no/folder.log").string()), kRunLogged, 127},
      {Command{{"echoargs"}, (dir / "no/folder").string(), ""}, kRunHidden, -1},
      {In({}), kRunHidden, -1},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(RunCommand(c.cmd, c.mode, noPump, &err), c.status);
    // rfind with position 0 can match only at the very start, so a result of 0 means the message
    // has this prefix.
    EXPECT_EQ(err.rfind("File not found", 0), 0u) << err;
  }
}

TEST_F(RunCommandTest, PumpRunsWhileTheToolRuns) {
  int calls = 0;
  bool sawLog = false;
  // The echo comes before the sleep, so the log has content while the tool is still running, and
  // 0.3 seconds leave room for several pumps.
  Tool("slow", "echo started; sleep 0.3");
  std::string log = (dir / "work/slow.log").string();
  EXPECT_EQ(RunCommand(In({"slow"}, log), kRunLogged,
                       [&] {
                         ++calls;
                         // Once the text has been seen the flag stays true, so early calls that
                         // find the log still empty do no harm.
                         sawLog = sawLog || th::ReadFile(log) == "started\n";
                       }),
            0);
  // Three calls in 0.3 seconds ask for a pump about every 100 ms or faster. The upper bound of
  // 5000 calls asks for an average pause above 0.06 ms.
  EXPECT_GE(calls, 3);
  EXPECT_LT(calls, 5000);  // it sleeps between two pumps instead of spinning
  EXPECT_TRUE(sawLog);     // the events ran while the tool was still going

  calls = 0;
  EXPECT_EQ(RunCommand(In({"sh", "-c", "exit 2"}), kRunHidden, [&] { ++calls; }), 2);
  // Even a tool that ends at once gets at least one pump.
  EXPECT_GE(calls, 1);
  // A missing callback is allowed: the run still waits for the tool and returns its status.
  EXPECT_EQ(RunCommand(In({"sh", "-c", "exit 2"}), kRunHidden, nullptr), 2);

  // Once: a single call after the start, and the wait lasts to the tool's end.
  Tool("slowdone", "sleep 0.3; : > done");
  Command once = In({"slowdone"});
  once.PumpOnce = true;
  calls = 0;
  // Starts as true, so the check below also fails if the callback never sets it.
  bool ended = true;
  EXPECT_EQ(RunCommand(once, kRunLogged,
                       [&] {
                         ++calls;
                         // The tool creates this file as its last step, so its absence shows that
                         // the call came before the end. Its presence after RunCommand returns
                         // shows that the wait was complete.
                         ended = fs::exists(dir / "work/done");
                       }),
            0);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(ended);
  EXPECT_TRUE(fs::exists(dir / "work/done"));
  once.Args = {"sh", "-c", "exit 3"};
  EXPECT_EQ(RunCommand(once, kRunHidden, [&] { ++calls; }), 3);
  // The counter was not reset: one call from the run before and one from this one.
  EXPECT_EQ(calls, 2);
}

TEST_F(RunCommandTest, Folders) {
  EXPECT_EQ(AppFolder(), (dir / "app").string());
  EXPECT_EQ(BinFolder(), (dir / "app/bin").string());
  EXPECT_EQ(ToolPath("echoargs"), (dir / "app/bin/echoargs").string());
  // No sh lies in the bin folder, so the name comes back unchanged and is left to the PATH. A name
  // with a slash also stays as it is, even though echoargs exists in the bin folder.
  EXPECT_EQ(ToolPath("sh"), "sh");
  EXPECT_EQ(ToolPath("./echoargs"), "./echoargs");
  EXPECT_EQ(WorkFolder(), BinFolder());

  // Without a bin folder to write in, temporaries go to the per-user cache.
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  // This folder was never created, so it has no bin folder. The trailing slash has to be gone from
  // AppFolder().
  SetAppFolder((dir / "elsewhere/").string());
  EXPECT_EQ(AppFolder(), (dir / "elsewhere").string());
  EXPECT_EQ(WorkFolder(), (dir / "cache/Sonaplex5").string());
  // The test does not create this folder itself, so WorkFolder() must have done it.
  EXPECT_TRUE(FolderExists(WorkFolder()));
  unsetenv("XDG_CACHE_HOME");

  // Found from the executable: the tests run from the build's bin folder.
  SetAppFolder("");
  EXPECT_EQ(BinFolder(), fs::path(th::BinPath("x")).parent_path().string());
  EXPECT_EQ(AppFolder(), fs::path(th::BinPath("x")).parent_path().parent_path().string());
}

// The three flags select folder, name and extension, in that order. The last dot separates the
// extension, so hello.world.wav splits into hello.world and wav. The slash after the folder is
// dropped when the folder stands alone, which leaves "" for /hello.wav. Combinations without a
// meaning, such as 101, 000 or a flag string of the wrong length, succeed with an empty part.
TEST(GetPathPart, Modes) {
  struct Case {
    const char* path;
    const char* mode;
    const char* part;
  } cases[] = {
      {"/Sounds/hello.world.wav", "001", "wav"},
      {"/Sounds/hello.world.wav", "010", "hello.world"},
      {"/Sounds/hello.world.wav", "011", "hello.world.wav"},
      {"/Sounds/hello.world.wav", "100", "/Sounds"},
      {"/Sounds/hello.world.wav", "110", "/Sounds/hello.world"},
      {"/Sounds/hello.world.wav", "111", "/Sounds/hello.world.wav"},
      {"/Sounds/hello.world.wav", "101", ""},
      {"/Sounds/hello.world.wav", "000", ""},
      {"/Sounds/hello.world.wav", "1", ""},
      {"/hello.wav", "100", ""},
      {"/hello.wav", "110", "/hello"},
      {"./hello.wav", "100", "."},
      {"/Sounds/.wav", "010", ""},
      {"/Sounds/.wav", "001", "wav"},
      {"/Sounds/hello.", "001", ""},
      {"/Sounds/hello.", "011", "hello."},
      {"/My Sounds/a b.c d", "010", "a b"},
  };
  for (const Case& c : cases) {
    // The marker tells a part that was set to empty from one that was not written.
    std::string part = "unset", err;
    ASSERT_TRUE(GetPathPart(c.path, c.mode, &part, &err)) << c.path << " " << c.mode;
    EXPECT_EQ(part, c.part) << c.path << " " << c.mode;
  }
}

// A path needs a slash and a dot after the last slash. In /a.b/c the only dot belongs to the
// folder, and the backslashes of a Windows path do not count as separators. The path is checked
// whatever the mode, so even 000 fails, and the output keeps its old value.
TEST(GetPathPart, PathsThatCannotBeTakenApart) {
  for (const char* path : {"hello.wav", "/Sounds/hello", "/Sounds/", "", "/a.b/c", "C:\\Sounds\\a.wav"}) {
    for (const char* mode : {"100", "010", "001", "111", "000"}) {
      std::string part = "unset", err;
      EXPECT_FALSE(GetPathPart(path, mode, &part, &err)) << path << " " << mode;
      EXPECT_EQ(err, kInvalidArgument);
      EXPECT_EQ(part, "unset");
    }
  }
}

// The last argument asks for the short form first, which requires the file to exist. For an
// existing file that form is the path itself, so the name comes back in full, blank included.
TEST(GetPathPart, ShortFlag) {
  th::TempDir dir;
  th::WriteFile(dir / "take one.wav", "");
  std::string part, err;
  ASSERT_TRUE(GetPathPart((dir / "take one.wav").string(), "011", &part, &err, true));
  EXPECT_EQ(part, "take one.wav");
  // A missing file has no short form, so there is nothing to take apart.
  EXPECT_FALSE(GetPathPart((dir / "gone.wav").string(), "011", &part, &err, true));
  EXPECT_EQ(err, kInvalidArgument);
}

// With a limit, the last piece is the unsplit rest, and it is dropped if it still contains the
// delimiter. "a b c" with limit 2 gives "a" and "b c", and only "a" stays. That test is
// case-sensitive even in Text mode, so "bXc" stays for the delimiter "x". Limit 1 leaves the whole
// of "a b" as the rest, which is dropped. An empty delimiter returns the text as one piece.
TEST(SplitNonEmpty, Cases) {
  using V = std::vector<std::string>;
  struct Case {
    // These are strings with a length because one case holds NUL characters. Its 19 characters are
    // 18 of text and separators plus the literal's own terminator, and the empty piece after that
    // is dropped too.
    std::string text, delim;
    int limit;
    CompareMode mode;
    V pieces;
  } cases[] = {
      {"a  b", " ", -1, CompareMode::Binary, {"a", "b"}},
      {"", " ", -1, CompareMode::Binary, {}},
      {"   ", " ", -1, CompareMode::Binary, {}},
      {"one", " ", -1, CompareMode::Binary, {"one"}},
      {std::string("a.wav\0b.wav\0\0c.wav", 19), std::string("\0", 1), -1, CompareMode::Binary,
       {"a.wav", "b.wav", "c.wav"}},
      {" hello  sil100 world ", " ", -1, CompareMode::Binary, {"hello", "sil100", "world"}},
      {"a, , b", ", ", -1, CompareMode::Binary, {"a", "b"}},
      {"aXbxc", "x", -1, CompareMode::Text, {"a", "b", "c"}},
      {"aXbxc", "x", -1, CompareMode::Binary, {"aXb", "c"}},
      {"a b", " ", 2, CompareMode::Binary, {"a", "b"}},
      {"a b c", " ", 2, CompareMode::Binary, {"a"}},  // the rest still holds a blank
      {"aXbXc", "x", 2, CompareMode::Text, {"a", "bXc"}},  // the rest is tested exactly
      {"a b", " ", 1, CompareMode::Binary, {}},
      {"a b", " ", 0, CompareMode::Binary, {}},
      {"a b", "", -1, CompareMode::Binary, {"a b"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitNonEmpty(c.text, c.delim, c.limit, c.mode), c.pieces) << c.text << "|" << c.limit;
}

// Links count as what they point to, so a dangling one is neither file nor folder. A device such
// as /dev/null is not a regular file and is neither as well.
TEST(FileAndFolderExists, Kinds) {
  th::TempDir dir;
  th::WriteFile(dir / "file.wav", "x");
  th::WriteFile(dir / ".hidden", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file.wav", dir / "link.wav");
  fs::create_symlink(dir / "folder", dir / "linkdir");
  fs::create_symlink(dir / "gone", dir / "dangling");
  struct Case {
    std::string path;
    bool file, folder;
  } cases[] = {
      {(dir / "file.wav").string(), true, false},
      {(dir / ".hidden").string(), true, false},
      {(dir / "folder").string(), false, true},
      {(dir / "folder/").string(), false, true},
      {(dir / "link.wav").string(), true, false},
      {(dir / "linkdir").string(), false, true},
      {(dir / "dangling").string(), false, false},
      {(dir / "missing").string(), false, false},
      {(dir / "file.wav/x").string(), false, false},
      {"/dev/null", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileExists(c.path), c.file) << c.path;
    EXPECT_EQ(FolderExists(c.path), c.folder) << c.path;
  }
}

TEST(SystemPaths, ShortAndWindowsFolder) {
  th::TempDir dir;
  th::WriteFile(dir / "a b.wav", "");
  // The short form of an existing path is the path unchanged, blanks included; a missing path
  // gives an empty string.
  EXPECT_EQ(GetShortPath((dir / "a b.wav").string()), (dir / "a b.wav").string());
  EXPECT_EQ(GetShortPath(dir.path().string()), dir.path().string());
  EXPECT_EQ(GetShortPath((dir / "missing.wav").string()), "");
  EXPECT_EQ(GetShortPath(""), "");
  EXPECT_TRUE(FolderExists(GetWindowsDir()));
}

// Each component is matched without regard to case and replaced by its spelling on disk. A
// trailing slash, "." and ".." vanish from the result, and one component without a match makes the
// whole result empty.
TEST(GetLongPath, StoredSpelling) {
  th::TempDir dir;
  fs::create_directories(dir / "Long Folder Name/Sub");
  th::WriteFile(dir / "Long Folder Name/Sub/Hello World.WAV", "");
  const std::string root = dir.path().string();
  const std::string stored = root + "/Long Folder Name/Sub/Hello World.WAV";
  struct Case {
    std::string in, out;
  } cases[] = {
      {root + "/long folder name/SUB/hello world.wav", stored},
      {stored, stored},
      {root + "/LONG FOLDER NAME/sub/", root + "/Long Folder Name/Sub"},
      {root + "/long folder name/../Long Folder Name/./sub/hello world.wav", stored},
      {root + "/long folder name/missing/hello world.wav", ""},
      {root + "/long folder name/sub/other.wav", ""},
      {"", ""},
      {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetLongPath(c.in), c.out) << c.in;

  // Two names that differ only in case: an exact match wins.
  th::WriteFile(dir / "Long Folder Name/Sub/hello world.wav", "");
  // The capitalised name sorts first, so the search may not stop at the first name that matches
  // without case; it has to prefer the exact one.
  EXPECT_EQ(GetLongPath(root + "/long folder name/sub/hello world.wav"),
            root + "/Long Folder Name/Sub/hello world.wav");
  EXPECT_EQ(GetLongPath(root + "/long folder name/sub/HELLO WORLD.wav"),
            root + "/Long Folder Name/Sub/Hello World.WAV");  // first in sorted order
}

}  // namespace
}  // namespace builder
