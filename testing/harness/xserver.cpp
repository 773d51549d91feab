#include "xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "harness.h"

namespace th {

bool XServer::Start(int base) {
  Stop();
  if (dir_.empty()) {
    char templ[] = "/tmp/chiptools-x-XXXXXX";
    if (!mkdtemp(templ)) {
      ADD_FAILURE() << "no folder for the X cookie";
      return false;
    }
    dir_ = templ;
    auth_ = dir_ + "/Xauthority";
  }
  // Threads of one process (a test that runs two programs at once) start from
  // numbers of their own, so that they do not race for the same display.
  static std::atomic<int> servers{0};
  int slot = servers++;
  for (int attempt = 0; attempt < 20; ++attempt) {
    int number = base + (static_cast<int>(getpid()) * 7 + slot * 101 + attempt * 1013) % 5000;
    if (TryStart(number)) return true;
  }
  ADD_FAILURE() << "no virtual X server could be started";
  return false;
}

bool XServer::TryStart(int number) {
  std::random_device random;
  char cookie[33];
  snprintf(cookie, sizeof cookie, "%08x%08x%08x%08x", random(), random(), random(), random());
  std::string display = ":" + std::to_string(number);
  RunResult a = Run(RequireTool("xauth", "xauth"), {"-q", "-f", auth_, "add", display, ".", cookie}, dir_);
  if (a.status != 0) return false;
  std::string server = RequireTool("Xvfb", "xvfb");
  if (server.empty()) return false;
  // Close-on-exec from the start: a program another thread starts meanwhile
  // must not hold the write end, or a server that cannot have the number
  // would not end the wait until that program has ended.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    fcntl(ready[1], F_SETFD, 0);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::string fd = std::to_string(ready[1]);
    execl(server.c_str(), "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-auth", auth_.c_str(), "-nolisten",
          "tcp", "-screen", "0", "1024x768x24", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  // The server writes its number when it takes clients; one that cannot have
  // the number ends, and the pipe with it.
  std::string said;
  pollfd p{ready[0], POLLIN, 0};
  while (said.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
    char buf[16];
    ssize_t n = read(ready[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
  }
  close(ready[0]);
  if (said == std::to_string(number) + "\n") {
    display_ = display;
    return true;
  }
  Stop();
  return false;
}

void XServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  display_.clear();
}

XServer::~XServer() {
  Stop();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

}  // namespace th
