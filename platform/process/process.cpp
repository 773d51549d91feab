#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace plat::proc {
namespace {

// The descriptor is close-on-exec from the start.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return int(fd);
#endif
  (void)pid;
  return -1;
}

// Through the pidfd where there is one, so a signal can never reach another
// process that was given the number after ours was reaped elsewhere.
// A group is signalled only while its leader is not reaped: until then its
// number cannot be given to another group.
int KillChild(pid_t pid, int pidfd, bool group) {
  if (group) return kill(-pid, SIGKILL);
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0) return int(syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
#endif
  (void)pidfd;
  return kill(pid, SIGKILL);
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Closes every descriptor in the list when the scope ends (the parent's
// copies of what the child inherits).
struct FdList {
  std::vector<int> fds;
  ~FdList() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
};

// Through posix_spawnp, which looks the name up on PATH.
int SpawnSearched(char* const* args, const StartOptions& opts, Output out, Output errTo, int outPipe, int errPipe,
                  int logFd, pid_t* pid) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  auto route = [&](int target, Output how, int pipeEnd) {
    switch (how) {
      case Output::Discard: posix_spawn_file_actions_addopen(&fa, target, "/dev/null", O_WRONLY, 0); break;
      case Output::Pipe: posix_spawn_file_actions_adddup2(&fa, pipeEnd, target); break;
      case Output::AppendFile: posix_spawn_file_actions_adddup2(&fa, logFd, target); break;
      case Output::SameAsStdout: posix_spawn_file_actions_adddup2(&fa, 1, target); break;
      default: break;  // inherited
    }
  };
  route(1, out, outPipe);
  route(2, errTo, errPipe);
  if (!opts.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.workDir.c_str());

  // The child starts with default signal handling and nothing blocked, whatever
  // a GUI toolkit did to ours.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opts.ownGroup) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
  const int rc = posix_spawnp(pid, args[0], &fa, &attr, args, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// Opens /dev/null as `target` in the child (by plain system calls: the
// library's open and close are cancellation points, which would write to the
// thread state the child borrows).
bool NullAs(int target, int mode) {
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/dev/null", mode | O_CLOEXEC));
  if (fd < 0) return false;
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  const bool ok = dup2(fd, target) == target;
  syscall(SYS_close, fd);
  return ok;
}

// `from` as `target` in the child, kept across the exec.
bool DupAs(int from, int target) {
  if (from == target) return fcntl(from, F_SETFD, 0) == 0;
  return dup2(from, target) == target;
}

struct ChildPlan {
  char* const* args;
  const char* dir;  ///< null: ours
  bool group;
  int outFrom, errFrom;  ///< descriptors to take as 1 and 2; -1: inherited
  bool outNull, errNull;
};

// A program given by its path, started by vfork: the child borrows our
// memory until its exec. posix_spawn maps a stack for each child and unmaps
// it afterwards, which with other threads in the process made every start
// slower (by 0.1 to 0.4 ms here). The child does what posix_spawnp's file
// actions and attributes do above, by system calls only, and writes nothing
// of ours but the word that says why it failed.
int SpawnDirect(const ChildPlan& plan, pid_t* pid) {
  sigset_t all, old, none;
  sigfillset(&all);
  sigemptyset(&none);
  // No handler of ours may run in the child while it borrows our memory.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  volatile int childError = 0;
  const pid_t child = vfork();
  if (child == 0) {
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    bool ok = NullAs(0, O_RDONLY);
    ok = ok && (plan.outNull ? NullAs(1, O_WRONLY) : plan.outFrom < 0 || DupAs(plan.outFrom, 1));
    ok = ok && (plan.errNull ? NullAs(2, O_WRONLY) : plan.errFrom < 0 || DupAs(plan.errFrom, 2));
    ok = ok && (!plan.group || setpgid(0, 0) == 0);
    ok = ok && (!plan.dir || chdir(plan.dir) == 0);
    if (ok) {
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execve(plan.args[0], plan.args, environ);
    }
    childError = errno ? errno : ENOEXEC;
    _exit(127);
  }
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (child < 0) return forkError;
  if (childError != 0) {
    int st;
    while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
    return childError;
  }
  *pid = child;
  return 0;
}

}  // namespace

int StatusCode(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

Process::~Process() { Release(); }

Process::Process(Process&& o) noexcept { *this = std::move(o); }

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    Release();
    pid_ = o.pid_;
    pidfd_ = o.pidfd_;
    outFd_ = o.outFd_;
    errFd_ = o.errFd_;
    ended_ = o.ended_;
    group_ = o.group_;
    status_ = o.status_;
    o.Reset();
  }
  return *this;
}

void Process::Reset() {
  pid_ = -1;
  pidfd_ = outFd_ = errFd_ = -1;
  ended_ = false;
  group_ = false;
  status_ = -1;
}

void Process::Release() {
  if (pid_ > 0 && !ended_) {
    KillChild(pid_, pidfd_, group_);
    int st;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  CloseFd(&pidfd_);
  CloseFd(&outFd_);
  CloseFd(&errFd_);
  Reset();
}

bool Process::Start(const std::vector<std::string>& argv, const StartOptions& opts,
                    std::string* err) {
  Release();
  startError_ = 0;
  auto fail = [&](const std::string& what, int code) {
    startError_ = code;
    if (err) *err = what + ": " + std::strerror(code);
    return false;
  };
  if (argv.empty() || argv[0].empty()) return fail("cannot start an empty command", EINVAL);

  Output out = opts.stdoutTo, errTo = opts.stderrTo;
  if (out == Output::Default) out = opts.hidden ? Output::Discard : Output::Inherit;
  if (errTo == Output::Default) errTo = opts.hidden ? Output::Discard : Output::Inherit;
  if (out == Output::SameAsStdout) out = Output::Discard;

  FdList childEnds;  // closed in the parent once the child has them
  int logFd = -1;
  if (out == Output::AppendFile || errTo == Output::AppendFile) {
    logFd = open(opts.logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (logFd < 0) return fail("cannot open " + opts.logPath, errno);
    childEnds.fds.push_back(logFd);
  }
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (out == Output::Pipe) {
    if (pipe2(outPipe, O_CLOEXEC) != 0) return fail("cannot make a pipe", errno);
    childEnds.fds.push_back(outPipe[1]);
  }
  if (errTo == Output::Pipe) {
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
      CloseFd(&outPipe[0]);
      return fail("cannot make a pipe", errno);
    }
    childEnds.fds.push_back(errPipe[1]);
  }

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const bool search = argv[0].find('/') == std::string::npos;
  int rc;
  if (search) {
    rc = SpawnSearched(args.data(), opts, out, errTo, outPipe[1], errPipe[1], logFd, &pid);
  } else {
    auto from = [&](Output how, int pipeEnd) {
      return how == Output::Pipe ? pipeEnd : how == Output::AppendFile ? logFd : how == Output::SameAsStdout ? 1 : -1;
    };
    const ChildPlan plan{args.data(), opts.workDir.empty() ? nullptr : opts.workDir.c_str(), opts.ownGroup,
                         from(out, outPipe[1]), from(errTo, errPipe[1]), out == Output::Discard,
                         errTo == Output::Discard};
    rc = SpawnDirect(plan, &pid);
  }
  if (rc != 0) {
    CloseFd(&outPipe[0]);
    CloseFd(&errPipe[0]);
    if (!opts.workDir.empty() && access(opts.workDir.c_str(), X_OK) != 0)
      return fail("cannot start " + argv[0] + " in " + opts.workDir, rc);
    return fail("cannot start " + argv[0], rc);
  }
  pid_ = pid;
  group_ = opts.ownGroup;
  pidfd_ = opts.waitOnly ? -1 : OpenPidFd(pid);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  return true;
}

bool Process::Poll(int* status) {
  if (pid_ <= 0) return false;
  if (!ended_) {
    int st;
    pid_t r;
    do r = waitpid(pid_, &st, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == pid_) {
      ended_ = true;
      status_ = StatusCode(st);
    } else if (r < 0) {
      ended_ = true;  // reaped elsewhere: nothing more to learn
    }
  }
  if (ended_ && status) *status = status_;
  return ended_;
}

int Process::Wait(const std::function<void()>& pump, int sliceMs) {
  if (pid_ <= 0) return -1;
  if (!pump) {
    while (!ended_) {
      int st;
      pid_t r = waitpid(pid_, &st, 0);
      if (r == pid_) {
        ended_ = true;
        status_ = StatusCode(st);
      } else if (r < 0 && errno != EINTR) {
        ended_ = true;
      }
    }
    return status_;
  }
  if (sliceMs < 1) sliceMs = 1;
  for (;;) {
    bool done = Poll();
    pump();
    if (done) break;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      poll(&p, 1, sliceMs);
    } else {
      timespec ts{sliceMs / 1000, long(sliceMs % 1000) * 1000000L};
      nanosleep(&ts, nullptr);
    }
  }
  return status_;
}

bool Process::Terminate() {
  if (pid_ <= 0 || ended_) return false;
  // A group outlives its leader's exit until the leader is reaped, so it is
  // ended without polling (which would reap) first.
  if (!group_ && Poll()) return false;
  return KillChild(pid_, pidfd_, group_) == 0;
}

void Process::Detach() {
  if (pid_ > 0 && !Poll()) {
    pid_t pid = pid_;
    std::thread([pid] {
      int st;
      while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    ended_ = true;  // not ours to kill any more
  }
  Release();
}

Process::ReadResult Process::ReadFd(int* fd, std::string* chunk, int timeoutMs) {
  chunk->clear();
  if (*fd < 0) return ReadResult::End;
  pollfd p{*fd, POLLIN, 0};
  int r;
  do r = poll(&p, 1, timeoutMs);
  while (r < 0 && errno == EINTR);
  if (r == 0) return ReadResult::Timeout;
  char buf[4096];
  ssize_t n;
  do n = read(*fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    CloseFd(fd);
    return ReadResult::End;
  }
  chunk->assign(buf, size_t(n));
  return ReadResult::Data;
}

Process::ReadResult Process::ReadOutput(std::string* chunk, int timeoutMs) {
  return ReadFd(&outFd_, chunk, timeoutMs);
}

Process::ReadResult Process::ReadErrors(std::string* chunk, int timeoutMs) {
  return ReadFd(&errFd_, chunk, timeoutMs);
}

}  // namespace plat::proc
