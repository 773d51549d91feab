// Child processes started from an argument vector, never through a shell:
// a file or label name reaches the program as one argument, whatever it holds.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace plat::proc {

/// Where one output stream of the child goes.
enum class Output {
  Default,       ///< Discard for a hidden child, Inherit otherwise
  Inherit,       ///< our own stream
  Discard,       ///< /dev/null
  Pipe,          ///< a pipe we read (ReadOutput, ReadErrors)
  AppendFile,    ///< appended to `logPath`, which we open ourselves
  SameAsStdout,  ///< standard error only: wherever standard output goes
};

/// How to start a child.
struct StartOptions {
  std::string workDir;  ///< folder the child starts in; empty: ours
  /// A hidden child's output is not shown anywhere unless routed; a shown one
  /// writes to our streams. Its standard input is always empty, so a console
  /// tool never waits for typing that cannot come.
  bool hidden = true;
  Output stdoutTo = Output::Default;
  Output stderrTo = Output::Default;
  std::string logPath;  ///< for AppendFile; created when missing
  /// The child leads a process group of its own, so that Terminate ends what
  /// it started too.
  bool ownGroup = false;
  /// The caller only blocks in Wait() without a pump until the child ends
  /// (no Poll, Terminate or ExitFd): no pidfd is opened for it, which saves
  /// a tool chain three system calls a start.
  bool waitOnly = false;
};

/// Exit status as shells report it: the child's exit code, or 128 plus the
/// number of the signal that ended it.
int StatusCode(int waitStatus);

/// One child process. Destroying a Process whose child still runs kills the
/// child and reaps it, unless it was detached.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  /// Starts argv[0] with the arguments argv[1..]. A name without "/" is looked
  /// up on PATH. False with `err` set when the log cannot be opened, the
  /// folder or the program cannot be used; nothing runs then.
  bool Start(const std::vector<std::string>& argv, const StartOptions& opts, std::string* err);

  bool Started() const { return pid_ > 0; }
  /// The errno of the last Start that failed (0 after one that succeeded).
  int StartError() const { return startError_; }
  pid_t Pid() const { return pid_; }

  /// True once the child has ended (then `status`, if given, holds StatusCode).
  /// Never blocks.
  bool Poll(int* status = nullptr);
  /// Waits until the child ends and returns its StatusCode. With a pump, calls
  /// it at least once and again at least every `sliceMs` while waiting; the
  /// wait between calls sleeps on the child, it does not spin. The pump may
  /// call Terminate or read the pipes. -1 when nothing was started.
  int Wait(const std::function<void()>& pump = {}, int sliceMs = 20);
  /// Ends the child at once (SIGKILL), with its whole process group when it
  /// was started in its own; Wait or Poll then report 128 + 9.
  bool Terminate();
  /// Lets the child run on after this object is gone; it is reaped in the background.
  void Detach();

  /// A descriptor that becomes readable when the child ends (for event loops
  /// that watch descriptors), or -1 where the system offers none.
  int ExitFd() const { return pidfd_; }

  enum class ReadResult { Data, Timeout, End };
  /// Reads what the child wrote to a Pipe stream, waiting at most `timeoutMs`
  /// (negative: no limit). End once the child closed the stream; `chunk`
  /// gets the bytes read (replaced, not appended).
  ReadResult ReadOutput(std::string* chunk, int timeoutMs);
  ReadResult ReadErrors(std::string* chunk, int timeoutMs);
  int OutputFd() const { return outFd_; }
  int ErrorFd() const { return errFd_; }

 private:
  void Reset();
  void Release();
  ReadResult ReadFd(int* fd, std::string* chunk, int timeoutMs);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool ended_ = false;
  bool group_ = false;
  int status_ = -1;
  int startError_ = 0;
};

}  // namespace plat::proc
