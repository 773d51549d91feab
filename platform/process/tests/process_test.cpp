/*
 * Starts real shells and small tools through Process and compares what comes back: exit status,
 * pipe bytes, log contents and files left in a temporary folder. The usual order is Start, then
 * reading a Pipe stream to its end, then Wait, since a child blocked on a full pipe would not end.
 * Where a status cannot prove a point, side effects do: a marker file shows that a command ran,
 * and probing the pid shows whether a child was reaped.
 */
#include "process/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>

#include "harness.h"

namespace {

using plat::proc::Output;
using plat::proc::Process;
using plat::proc::StartOptions;

// Runs argv to its end and returns everything it wrote to a pipe.
std::string Capture(Process& p) {
  // ReadOutput replaces chunk, so the pieces are gathered here. With no time limit the loop goes
  // on until the write end of the pipe is closed, also by background children that inherited it.
  std::string all, chunk;
  while (p.ReadOutput(&chunk, -1) != Process::ReadResult::End) all += chunk;
  return all;
}

// $$ is the shell's own pid, so kill -TERM ends the shell itself and the expected status is 128 +
// 15 = 143, beside plain exit codes up to 255.
TEST(Process, ExitStatuses) {
  struct Case {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{"sh", "-c", "exit 3"}, 3},
      {{"sh", "-c", "exit 0"}, 0},
      {{"sh", "-c", "exit 255"}, 255},
      {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
      {{"/bin/sh", "-c", "exit 7"}, 7},
  };
  for (const Case& c : cases) {
    Process p;
    std::string err;
    ASSERT_TRUE(p.Start(c.argv, {}, &err)) << err;
    EXPECT_EQ(p.Wait(), c.status) << c.argv.back();
    // Wait has already reaped the child, so Poll must answer from a kept status; the -1 shows
    // whether it is filled in.
    int again = -1;
    EXPECT_TRUE(p.Poll(&again));
    EXPECT_EQ(again, c.status);
  }
}

TEST(Process, LogIsAppendedNotReplaced) {
  th::TempDir dir;
  th::WriteFile(dir / "run.log", "earlier\n");
  StartOptions o;
  o.stdoutTo = Output::AppendFile;
  o.logPath = (dir / "run.log").string();
  for (const char* word : {"one", "two"}) {
    Process p;
    std::string err;
    ASSERT_TRUE(p.Start({"sh", "-c", std::string("echo ") + word + "; echo hidden >&2; exit 2"}, o,
                        &err))
        << err;
    EXPECT_EQ(p.Wait(), 2);
  }
  // Standard error of a hidden child is not part of the log.
  EXPECT_EQ(dir.Read("run.log"), "earlier\none\ntwo\n");

  o.stderrTo = Output::SameAsStdout;
  o.logPath = (dir / "new.log").string();  // created when missing
  Process p;
  ASSERT_TRUE(p.Start({"sh", "-c", "echo out; echo err >&2"}, o, nullptr));
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(dir.Read("new.log"), "out\nerr\n");
}

TEST(Process, ArgumentsReachTheProgramLiterally) {
  th::TempDir dir;
  const std::vector<std::string> nasty = {
      "a b; touch semi",  "$(touch dollar)", "`touch tick`", "> redirected", "*",
      "'quoted' \"twice\"", "",                "tab\there",    "new\nline",
  };
  // printf repeats its format until the arguments run out, so each one prints in its own brackets:
  // an empty argument gives [], and a split "a b" would give [a][b].
  std::vector<std::string> argv = {"printf", "[%s]"};
  argv.insert(argv.end(), nasty.begin(), nasty.end());
  StartOptions o;
  o.workDir = dir.path().string();
  o.stdoutTo = Output::Pipe;
  Process p;
  std::string err;
  ASSERT_TRUE(p.Start(argv, o, &err)) << err;
  std::string expected;
  for (const std::string& a : nasty) expected += "[" + a + "]";
  EXPECT_EQ(Capture(p), expected);
  EXPECT_EQ(p.Wait(), 0);
  // The child ran in this folder, which began empty. The message is built only on failure, which
  // keeps front() off an empty list.
  EXPECT_TRUE(dir.List().empty()) << "a shell ran: " << dir.List().front();
}

TEST(Process, WorkingFolderAndEmptyInput) {
  th::TempDir dir;
  StartOptions o;
  o.workDir = dir.path().string();
  o.stdoutTo = Output::Pipe;
  Process p;
  ASSERT_TRUE(p.Start({"pwd", "-P"}, o, nullptr));
  EXPECT_EQ(Capture(p), std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(p.Wait(), 0);

  // A tool that reads its input gets an empty one instead of waiting forever.
  Process cat;
  ASSERT_TRUE(cat.Start({"cat"}, o, nullptr));
  EXPECT_EQ(Capture(cat), "");
  EXPECT_EQ(cat.Wait(), 0);
}

TEST(Process, OutputAndErrorPipes) {
  StartOptions o;
  o.stdoutTo = Output::Pipe;
  o.stderrTo = Output::Pipe;
  Process p;
  ASSERT_TRUE(p.Start({"sh", "-c", "printf 'a\\nb'; printf oops >&2"}, o, nullptr));
  // Standard output is drained before standard error is touched. That works as "oops" fits in the
  // pipe; a child that filled the error pipe first would block without closing its output.
  EXPECT_EQ(Capture(p), "a\nb");
  std::string err, chunk;
  while (p.ReadErrors(&chunk, 1000) == Process::ReadResult::Data) err += chunk;
  EXPECT_EQ(err, "oops");
  EXPECT_EQ(p.Wait(), 0);

  // Both streams through one pipe, in the order they were written.
  StartOptions merged;
  merged.stdoutTo = Output::Pipe;
  merged.stderrTo = Output::SameAsStdout;
  Process both;
  ASSERT_TRUE(both.Start({"sh", "-c", "echo 1; echo 2 >&2; echo 3"}, merged, nullptr));
  EXPECT_EQ(Capture(both), "1\n2\n3\n");
  // Standard error has no pipe of its own here, so even a zero timeout must give End, not Timeout.
  EXPECT_EQ(both.ReadErrors(&chunk, 0), Process::ReadResult::End);
  EXPECT_EQ(both.Wait(), 0);

  Process slow;
  ASSERT_TRUE(slow.Start({"sleep", "5"}, o, nullptr));
  EXPECT_EQ(slow.ReadOutput(&chunk, 20), Process::ReadResult::Timeout);
  EXPECT_TRUE(slow.Terminate());
  EXPECT_EQ(slow.ReadOutput(&chunk, -1), Process::ReadResult::End);
  EXPECT_EQ(slow.Wait(), 128 + SIGKILL);
}

TEST(Process, StartFailuresRunNothing) {
  th::TempDir dir;
  auto in = [](std::string folder, std::string log = "") {
    StartOptions o;
    o.workDir = std::move(folder);
    if (!log.empty()) {
      o.stdoutTo = Output::AppendFile;
      o.logPath = std::move(log);
    }
    return o;
  };
  struct Case {
    std::vector<std::string> argv;
    StartOptions opts;
    std::string inMessage;
  } cases[] = {
      {{"no-such-program-here"}, {}, "cannot start no-such-program-here"},
      {{(dir / "missing").string()}, {}, "No such file"},
      {{}, {}, "empty command"},
      {{"sh", "-c", "touch ran"}, in((dir / "nofolder").string()), "nofolder"},
      {{"sh", "-c", "touch ran"}, in(dir.path().string(), (dir / "no/such/folder.log").string()),
       "cannot open"},
  };
  for (const Case& c : cases) {
    Process p;
    std::string err;
    EXPECT_FALSE(p.Start(c.argv, c.opts, &err));
    EXPECT_NE(err.find(c.inMessage), std::string::npos) << err;
    EXPECT_FALSE(p.Started());
    EXPECT_EQ(p.Wait(), -1);
  }
  EXPECT_FALSE(dir.Exists("ran"));
}

TEST(Process, PumpRunsWhileWaitingWithoutSpinning) {
  Process p;
  ASSERT_TRUE(p.Start({"sleep", "0.2"}, {}, nullptr));
  int calls = 0;
  EXPECT_EQ(p.Wait([&] { ++calls; }, 10), 0);
  // 200 ms in slices of 10 ms make about 20 calls; the floor of 3 leaves room for a slow machine.
  EXPECT_GE(calls, 3);
  EXPECT_LT(calls, 2000);  // a busy loop would call it hundreds of thousands of times

  // A pump that cancels: the wait ends with the kill.
  Process q;
  ASSERT_TRUE(q.Start({"sleep", "30"}, {}, nullptr));
  int seen = 0;
  EXPECT_EQ(q.Wait([&] { if (++seen == 2) q.Terminate(); }, 10), 128 + SIGKILL);

  // A child that has ended already still gets one pump call.
  Process r;
  ASSERT_TRUE(r.Start({"true"}, {}, nullptr));
  // Poll does not block, so this turns until the child is reaped. Wait then has nothing left to
  // wait for and must still run the pump.
  while (!r.Poll()) {
  }
  int once = 0;
  EXPECT_EQ(r.Wait([&] { ++once; }), 0);
  EXPECT_EQ(once, 1);
}

TEST(Process, DestroyingKillsUnlessDetached) {
  pid_t pid;
  {
    Process p;
    ASSERT_TRUE(p.Start({"sleep", "30"}, {}, nullptr));
    pid = p.Pid();
    // Signal 0 delivers nothing and just tests whether the pid exists. A zombie still counts as
    // existing, so ESRCH below proves reaping too.
    EXPECT_EQ(kill(pid, 0), 0);
  }
  EXPECT_EQ(kill(pid, 0), -1);  // killed and reaped: no zombie left behind
  EXPECT_EQ(errno, ESRCH);

  th::TempDir dir;
  {
    Process p;
    StartOptions o;
    o.workDir = dir.path().string();
    // The 0.1 s sleep makes the child outlive p, so "done" appears only if the destructor left it
    // running.
    ASSERT_TRUE(p.Start({"sh", "-c", "sleep 0.1; touch done"}, o, nullptr));
    p.Detach();
    EXPECT_FALSE(p.Started());
  }
  for (int i = 0; i < 100 && !dir.Exists("done"); ++i) usleep(20000);
  EXPECT_TRUE(dir.Exists("done"));
}

// Without a pidfd the status still comes from the wait, and a child left
// running is still killed and reaped.
TEST(Process, WaitOnlyChildHasNoExitDescriptor) {
  StartOptions o;
  o.waitOnly = true;
  for (const char* sh : {"/bin/sh", "sh"}) {  // by vfork, and looked up on PATH
    Process p;
    ASSERT_TRUE(p.Start({sh, "-c", "exit 3"}, o, nullptr));
    EXPECT_EQ(p.ExitFd(), -1);
    EXPECT_EQ(p.Wait(), 3);
  }
  pid_t pid;
  {
    Process p;
    ASSERT_TRUE(p.Start({"/bin/sleep", "30"}, o, nullptr));
    pid = p.Pid();
  }
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(Process, MovedProcessKeepsTheChild) {
  Process a;
  ASSERT_TRUE(a.Start({"sh", "-c", "exit 5"}, {}, nullptr));
  Process b = std::move(a);
  EXPECT_FALSE(a.Started());
  EXPECT_EQ(b.Wait(), 5);
}

// Gone, or a zombie waiting for a reaper that is not ours.
bool Ended(pid_t pid) {
  // For "123 (sh) Z 1" the last ")" is at index 7 and the state letter at 9. The last one is
  // sought because the name may itself contain a ")".
  std::string stat = th::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

TEST(Process, OwnGroupIsEndedWholeEvenAfterItsLeaderExited) {
  for (bool leaderExits : {false, true}) {
    th::TempDir dir;
    Process p;
    StartOptions o;
    o.ownGroup = true;
    o.workDir = dir.path().string();
    o.stdoutTo = Output::Pipe;
    // The shell stores the pid of its background sleep in the file "child" before it prints go, so
    // once go is read the file is ready. sleep inherits the pipe, so reading on to End would wait
    // for it. Without "; wait" the leader exits and sleep stays in its group.
    std::string script = "sleep 30 & echo $! > child; echo go";
    if (!leaderExits) script += "; wait";
    ASSERT_TRUE(p.Start({"sh", "-c", script}, o, nullptr));
    std::string chunk;
    ASSERT_EQ(p.ReadOutput(&chunk, 5000), Process::ReadResult::Data);
    EXPECT_EQ(getpgid(p.Pid()), p.Pid());
    pid_t child = std::stoi(dir.Read("child"));
    EXPECT_EQ(getpgid(child), p.Pid());
    // Waits up to 200 x 10 ms = 2 s for the leader to end, so that Terminate meets a group without
    // a running leader.
    if (leaderExits)
      for (int i = 0; i < 200 && !Ended(p.Pid()); ++i) usleep(10000);
    EXPECT_TRUE(p.Terminate());
    int status = p.Wait();
    if (!leaderExits) {
      EXPECT_EQ(status, 128 + SIGKILL);
    }
    bool gone = false;
    for (int i = 0; i < 200 && !(gone = Ended(child)); ++i) usleep(10000);
    EXPECT_TRUE(gone) << "the leader's child still runs";
    EXPECT_FALSE(p.Terminate());  // reaped: the group is not ours any more
  }
}

}  // namespace

// A program named by its path starts another way than one looked up on PATH;
// both must give the child the same streams, folder, group and signals.
TEST(Process, ByPathAndByNameTheChildStartsAlike) {
  // Ignored and blocked here; the child must have them back at default.
  struct sigaction ignore {}, oldInt {};
  ignore.sa_handler = SIG_IGN;
  // Ignored signals and the blocked mask both survive exec, so without a reset the child would
  // inherit them. The old settings are kept because other tests share this process.
  sigaction(SIGINT, &ignore, &oldInt);
  sigset_t term, oldMask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &oldMask);
  for (const std::string sh : {"sh", "/bin/sh"}) {
    SCOPED_TRACE(sh);
    th::TempDir dir;
    StartOptions o;
    o.workDir = dir.path().string();
    o.stdoutTo = Output::Pipe;
    o.stderrTo = Output::SameAsStdout;
    o.ownGroup = true;
    Process p;
    std::string err;
    // Field 5 of /proc/$$/stat is the process group. With ownGroup it equals the shell's pid,
    // hence the same number twice in the expected text; cat adds nothing, as its input is empty.
    ASSERT_TRUE(p.Start({sh, "-c", "pwd -P; cat; echo to-err >&2; cut -d' ' -f5 /proc/$$/stat; echo $$"}, o, &err))
        << err;
    const std::string out = Capture(p);
    EXPECT_EQ(p.Wait(), 0);
    const std::string here = std::filesystem::canonical(dir.path()).string();
    EXPECT_EQ(out, here + "\nto-err\n" + std::to_string(p.Pid()) + "\n" + std::to_string(p.Pid()) + "\n");

    for (const char* sig : {"INT", "TERM"}) {
      Process k;
      // A signal still ignored or blocked would let the shell reach exit 9; at default it dies
      // with 128 + 2 = 130 or 128 + 15 = 143.
      ASSERT_TRUE(k.Start({sh, "-c", std::string("kill -") + sig + " $$; exit 9"}, {}, nullptr));
      EXPECT_EQ(k.Wait(), 128 + (sig[0] == 'I' ? SIGINT : SIGTERM)) << sig;
    }

    StartOptions logged;
    logged.stdoutTo = Output::AppendFile;
    logged.logPath = (dir / "run.log").string();
    for (const char* word : {"one", "two"}) {
      Process l;
      ASSERT_TRUE(l.Start({sh, "-c", std::string("echo ") + word + "; echo hidden >&2"}, logged, nullptr));
      EXPECT_EQ(l.Wait(), 0);
    }
    EXPECT_EQ(dir.Read("run.log"), "one\ntwo\n");

    // Nothing runs in a folder that is not there.
    StartOptions nowhere;
    nowhere.workDir = (dir / "nofolder").string();
    Process n;
    EXPECT_FALSE(n.Start({sh, "-c", "touch " + (dir / "ran").string()}, nowhere, &err));
    EXPECT_NE(err.find("nofolder"), std::string::npos) << err;
    EXPECT_EQ(n.StartError(), ENOENT);
    EXPECT_FALSE(dir.Exists("ran"));
  }
  // A file that is there but cannot be run.
  th::TempDir dir;
  th::WriteFile(dir / "plain.txt", "not a program\n");
  Process x;
  std::string err;
  EXPECT_FALSE(x.Start({(dir / "plain.txt").string()}, {}, &err));
  EXPECT_EQ(x.StartError(), EACCES) << err;
  EXPECT_FALSE(x.Started());
  // SIG_SETMASK puts the whole old mask back; plain unblocking would lose a SIGTERM block that was
  // there before the test.
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
}
