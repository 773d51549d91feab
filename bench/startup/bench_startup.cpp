// Start-up of glossaly against wish8.6 on the same trivial script, both under
// one virtual X server that this benchmark starts itself: what one start costs
// with the script library read from the archive appended to the executable.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench.h"

namespace fs = std::filesystem;

namespace {

/// Starts Xvfb on a free display number; its pid, or -1.
pid_t StartX(std::string* display) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  fcntl(ready[0], F_SETFD, FD_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::string fd = std::to_string(ready[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  std::string said;
  pollfd p{ready[0], POLLIN, 0};
  while (said.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
    char buf[16];
    ssize_t n = read(ready[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
  }
  close(ready[0]);
  if (said.empty() || said.back() != '\n') {
    if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
    return -1;
  }
  said.pop_back();
  *display = ":" + said;
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path self = fs::absolute(argv[0]).parent_path();
  std::string glossaly = argc > 1 ? argv[1] : (self.parent_path() / "bin" / "glossaly").string();
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(20);
  std::string display;
  pid_t x = StartX(&display);
  if (x < 0) {
    std::fprintf(stderr, "bench: Xvfb is needed (scripts/install-deps)\n");
    return 1;
  }
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("XAUTHORITY");
  std::ofstream(fs::path(dir) / "trivial.tcl") << "set x [expr {6 * 7}]\nexit 0\n";
  int status = 0;
  if (!bench::RunQuiet({glossaly, "trivial.tcl"}, dir) || !bench::RunQuiet({"wish8.6", "trivial.tcl"}, dir)) {
    std::fprintf(stderr, "bench: glossaly or wish8.6 (tk8.6) does not run the script\n");
    status = 1;
  } else {
    // Taken in turns, so that a busy spell of the machine falls on both.
    bench::Timing ours{}, wish{};
    for (int round = 0; round < 2; ++round) {
      bench::Timing o = bench::TimeCommand({glossaly, "trivial.tcl"}, dir, runs / 2 + 1);
      bench::Timing w = bench::TimeCommand({"wish8.6", "trivial.tcl"}, dir, runs / 2 + 1);
      if (round == 0 || o.best < ours.best) ours.best = o.best;
      if (round == 0 || w.best < wish.best) wish.best = w.best;
      ours.median += o.median / 2;
      wish.median += w.median / 2;
      ours.runs += o.runs;
      wish.runs += w.runs;
    }
    bench::Report("glossaly start-up, a trivial script, archive mounted (goal: within 1.5x)", ours, "wish8.6", wish);
    double cpu_ours = bench::CpuSeconds({glossaly, "trivial.tcl"}, dir);
    double cpu_wish = bench::CpuSeconds({"wish8.6", "trivial.tcl"}, dir);
    std::printf("  CPU of one run: ours %.3f s, wish8.6 %.3f s, ratio %.2f\n", cpu_ours, cpu_wish,
                cpu_wish > 0 ? cpu_ours / cpu_wish : 0.0);
  }
  kill(x, SIGTERM);
  waitpid(x, nullptr, 0);
  return status;
}
