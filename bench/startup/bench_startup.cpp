// Start-up of glossaly against wish8.6 on the same trivial script, both under
// one virtual X server that this benchmark starts itself: what one start costs
// with the script library read from the archive appended to the executable.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
  std::string glossaly = argc > 1 ? argv[1] : bench::BuiltProgram("glossaly");
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(30);
  std::string display;
  pid_t x = StartX(&display);
  if (x < 0) {
    std::fprintf(stderr, "bench: Xvfb is needed (scripts/install-deps)\n");
    return 1;
  }
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("XAUTHORITY");
  std::ofstream(fs::path(dir) / "trivial.tcl") << "set x [expr {6 * 7}]\nexit 0\n";
  // What glossaly's start does beyond wish's: Tk's console, a second interpreter
  // with its own Tcl and Tk start and a text window, which the start-up creates.
  std::ofstream(fs::path(dir) / "console.tcl")
      << "interp create c\nload {} Tk c\nc eval {text .t; pack .t; update idletasks}\nexit 0\n";
  const std::vector<std::vector<std::string>> commands = {
      {glossaly, "trivial.tcl"}, {"wish8.6", "trivial.tcl"}, {"wish8.6", "console.tcl"}};
  int status = 0;
  for (const auto& c : commands) {
    if (!bench::RunQuiet(c, dir)) {
      std::fprintf(stderr, "bench: %s does not run %s (scripts/install-deps)\n", c[0].c_str(), c[1].c_str());
      status = 1;
    }
  }
  if (status == 0) {
    // One run of each in turn, so that a busy spell of the shared machine falls on all.
    std::vector<std::vector<double>> times(commands.size());
    for (int round = 0; round < runs; ++round)
      for (size_t i = 0; i < commands.size(); ++i) times[i].push_back(bench::TimeCommand(commands[i], dir, 1).best);
    auto timing = [](std::vector<double> t) {
      std::sort(t.begin(), t.end());
      return bench::Timing{t.front(), t[t.size() / 2], static_cast<int>(t.size())};
    };
    bench::Timing ours = timing(times[0]), wish = timing(times[1]), wish_console = timing(times[2]);
    bench::Report("glossaly start-up, a trivial script, archive mounted (goal: within 1.5x)", ours, "wish8.6", wish);
    bench::Report("the same, against wish8.6 also starting a console-like second interpreter", ours, "wish8.6+c",
                  wish_console);
    double cpu_ours = bench::CpuSeconds(commands[0], dir);
    double cpu_wish = bench::CpuSeconds(commands[1], dir);
    std::printf("  CPU of one run: ours %.3f s, wish8.6 %.3f s, ratio %.2f\n", cpu_ours, cpu_wish,
                cpu_wish > 0 ? cpu_ours / cpu_wish : 0.0);
  }
  kill(x, SIGTERM);
  waitpid(x, nullptr, 0);
  return status;
}
