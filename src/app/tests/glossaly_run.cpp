// glossaly under a virtual X server started for the run.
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

namespace gt {

namespace {


/// A virtual X server of one run. The test starts it itself: the server tells
/// on a pipe when it takes clients (xvfb-run's signal handshake can miss a
/// server that comes up fast on a loaded machine, and then waits for ever).
class XServer {
 public:
  ~XServer() { Stop(); }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Gone before the next run looks for a free number.
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }
  /// Starts the server as display `number` with a cookie in `auth`; false when
  /// the number is taken or the server does not come up.
  bool Start(int number, const std::string& auth) {
    std::random_device random;
    char cookie[33];
    snprintf(cookie, sizeof cookie, "%08x%08x%08x%08x", random(), random(), random(), random());
    std::string display = ":" + std::to_string(number);
    th::RunResult a = th::Run(th::RequireTool("xauth", "xauth"), {"-q", "-f", auth, "add", display, ".", cookie}, {});
    if (a.status != 0) return false;
    std::string server = th::RequireTool("Xvfb", "xvfb");
    int ready[2];
    if (pipe(ready) != 0) return false;
    fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::string fd = std::to_string(ready[1]);
      execl(server.c_str(), "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-auth", auth.c_str(), "-nolisten",
            "tcp", "-screen", "0", "1024x768x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    std::string said;
    pollfd p{ready[0], POLLIN, 0};
    // A server that cannot take the number ends, and the pipe with it.
    while (pid_ > 0 && said.find('\n') == std::string::npos && poll(&p, 1, 60000) > 0) {
      char buf[16];
      ssize_t n = read(ready[0], buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, static_cast<size_t>(n));
    }
    close(ready[0]);
    if (said == std::to_string(number) + "\n") return true;
    Stop();
    return false;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace

th::RunResult Glossaly(const th::TempDir& dir, const std::vector<std::string>& args, const Launch& how) {
  // Each run a server number of its own: tests run side by side, and one test
  // may start several runs.
  static int runs = 0;
  ++runs;
  th::TempDir auth_dir;
  std::string auth = (auth_dir / "Xauthority").string();
  XServer x;
  std::vector<std::string> cmd = {"60", "env"};
  if (how.display) {
    int number = -1;
    for (int attempt = 0; attempt < 20 && number < 0; ++attempt) {
      int candidate = 200 + (getpid() * 7 + runs * 131 + attempt * 1009) % 20000;
      if (x.Start(candidate, auth)) number = candidate;
    }
    if (number < 0) {
      ADD_FAILURE() << "no virtual X server could be started";
      return {};
    }
    cmd.insert(cmd.end(), {"DISPLAY=:" + std::to_string(number), "XAUTHORITY=" + auth});
  } else {
    cmd.insert(cmd.end(), {"-u", "DISPLAY"});
  }
  cmd.insert(cmd.end(), how.env.begin(), how.env.end());
  cmd.push_back(how.program.empty() ? th::BinPath("glossaly") : how.program);
  cmd.insert(cmd.end(), args.begin(), args.end());
  return th::Run("timeout", cmd, dir.path(), how.input);
}


}  // namespace gt
