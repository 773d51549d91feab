/*
 * Starts child programs with a chosen environment and working folder and collects their output and
 * exit status. Run does it in one call, feeding input and draining both output streams in a single
 * poll loop before it reaps the child. Background leaves the child running: ReadLine takes lines
 * from a buffer filled from the pipe, and Stop or Wait reaps it. Both kinds of child exit with 126
 * when the folder cannot be entered and 127 when the program cannot be executed.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace th {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/chiptools-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
    return;
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Setting KEEP_TEST_DIRS, even to nothing, keeps the folder. The error_code overload stops a
  // failed removal from throwing out of the destructor.
  if (!path_.empty() && !std::getenv("KEEP_TEST_DIRS")) fs::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  WriteFile(path_ / name, bytes);
}

std::string TempDir::Read(const std::string& name) const {
  if (!Exists(name)) {
    ADD_FAILURE() << "expected file missing: " << name;
    return {};
  }
  return ReadFile(path_ / name);
}

bool TempDir::Exists(const std::string& name) const { return fs::exists(path_ / name); }

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
  // Directory iteration has no specified order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string BinPath(const std::string& program) { return std::string(CHIPTOOLS_BIN_DIR) + "/" + program; }

namespace {

// A child's argument vector and environment (ours, with `env` applied),
// made before the fork.
struct ExecArgs {
  ExecArgs(const std::string& program, const std::vector<std::string>& args, const Env& env) {
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      std::string key = entry.substr(0, entry.find('='));
      // An inherited variable that `env` names is dropped here, and added again below only with a
      // non-empty value, so {"TZ", ""} removes TZ.
      bool replaced = std::any_of(env.begin(), env.end(), [&](const auto& kv) { return kv.first == key; });
      if (!replaced) vars.push_back(entry);
    }
    for (const auto& [key, value] : env)
      if (!value.empty()) vars.push_back(key + "=" + value);
    // The pointers lead into `words` and `vars`, so they are taken last: growing either vector
    // afterwards could leave them dangling.
    for (auto& a : words) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : vars) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> words, vars;
  std::vector<char*> argv, envp;
};

}  // namespace

Background::~Background() {
  if (pid_ > 0) Stop(SIGKILL);
  if (out_ >= 0) close(out_);
}

bool Background::Start(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                       const Env& env) {
  int out_pipe[2];
  // Close-on-exec keeps the pipe's own descriptors out of the program; the copy that dup2 makes on
  // descriptor 1 does not inherit the flag.
  if (pipe2(out_pipe, O_CLOEXEC)) return false;
  ExecArgs exec(program, args, env);
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    dup2(out_pipe[1], 1);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execvpe(program.c_str(), exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  // While the parent held this write end, reading would never reach end of file.
  close(out_pipe[1]);
  out_ = out_pipe[0];
  return true;
}

// Serves a line already buffered before touching the pipe, so one read that brings several lines
// feeds several calls. The deadline covers the whole call, however many reads it takes.
bool Background::ReadLine(std::string* line, int ms) {
  line->clear();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      *line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (out_ < 0 || left <= 0) return false;
    pollfd fd = {out_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the remaining time decides whether
    // to give up.
    if (poll(&fd, 1, left) <= 0) continue;
    char buf[4096];
    ssize_t got = read(out_, buf, sizeof buf);
    if (got <= 0) {
      close(out_);
      out_ = -1;
    } else {
      buffer_.append(buf, static_cast<size_t>(got));
    }
  }
}

namespace {
// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 137.
int Status(int wstatus) {
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : -1;
}
}  // namespace

int Background::Stop(int sig) {
  // Once the child is reaped its pid may belong to another process, so no signal is sent and the
  // stored status is returned.
  if (pid_ <= 0) return status_;
  kill(pid_, sig);
  int wstatus = 0;
  while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status_ = Status(wstatus);
}

int Background::Wait(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (pid_ > 0) {
    int wstatus = 0;
    // WNOHANG makes this a check rather than a wait; it is repeated every 20 ms until the child
    // ends or the time is up.
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      pid_ = -1;
      return status_ = Status(wstatus);
    }
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
              const std::string& input, const Env& env) {
  RunResult r;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    ADD_FAILURE() << "pipe failed";
    return r;
  }
  ExecArgs exec(program, args, env);

  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return r;
  }
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execvpe(program.c_str(), exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  // Without this, writing to a child that has already exited would kill the test process. The
  // write now fails instead, and the loop closes the input. The setting stays in force for the
  // whole process.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  int in_fd = in_pipe[1];
  // With nothing to feed, closing at once gives the child end of file on its standard input.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  char buf[65536];
  // Both outputs are drained while input is fed, since a child blocked on a full pipe would
  // otherwise never finish. The loop ends when both streams have closed.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // poll also reports hang-ups and errors that were not asked for; the read below then returns
      // zero or less and closes the stream.
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      if (fd == in_fd) {
        ssize_t w = write(fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        (fd == out_fd ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else {
        close(fd);
        (fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus))
    r.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    r.status = 128 + WTERMSIG(wstatus);
  // A silent 127 is taken as a failed exec; a program that printed something keeps its 127 as an
  // ordinary status.
  if (r.status == 127 && r.out.empty() && r.err.empty())
    ADD_FAILURE() << "could not start " << program;
  return r;
}

RunResult RunTool(const std::string& program, const std::vector<std::string>& args, const TempDir& dir,
                  const std::string& input, const Env& env) {
  return Run(BinPath(program), args, dir.path(), input, env);
}

RunResult RunWithArgFile(const std::string& program, const std::string& name, const std::string& contents,
                         const TempDir& dir) {
  dir.Write(name, contents);
  return RunTool(program, {"@" + name}, dir);
}

std::string RequireTool(const std::string& tool, const std::string& package) {
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "/usr/bin:/bin");
  std::string d;
  while (std::getline(ss, d, ':')) {
    // An empty PATH element means the current folder, as in "/usr/bin::/bin".
    fs::path p = fs::path(d.empty() ? "." : d) / tool;
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  ADD_FAILURE() << "'" << tool << "' is not installed: install the Debian package '" << package
                << "' (scripts/install-deps does)";
  return {};
}

}  // namespace th
