// The stand-in itself: see toolspy.h for what it logs and what it can be told to do.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "toolspy.h"

namespace {

// The monotonic clock is one for the whole machine, so times from different processes can be
// compared, and setting the date does not move it.
int64_t Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::string LogPath() {
  const char* p = std::getenv("TOOLSPY_LOG");
  return p && *p ? p : "toolspy.log";
}

/// One record in one write, so that tools running at once keep their lines together.
void Append(const std::string& record) {
  // O_APPEND puts each write at the end of the file, whoever wrote last; a short write below
  // counts as a failure, since the rest would need a second write.
  const int fd = ::open(LogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "toolspy: cannot open log %s\n", LogPath().c_str());
    std::exit(96);
  }
  if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) std::exit(96);
  ::close(fd);
}

bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *bytes = s.str();
  return true;
}

// spex-press reads TOOLSPY_SPEX_PRESS. A variable that is set but empty still wins over
// TOOLSPY_DEFAULT: the tool then does nothing.
std::string Actions(const std::string& tool) {
  std::string key = "TOOLSPY_";
  for (char c : tool) key += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
  if (const char* v = std::getenv(key.c_str())) return v;
  if (const char* v = std::getenv("TOOLSPY_DEFAULT")) return v;
  return "";
}

int RunReal(const std::string& path, int argc, char** argv) {
  std::vector<char*> args{const_cast<char*>(path.c_str())};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return 95;
  if (pid == 0) {
    ::execv(path.c_str(), args.data());
    // Only reached when execv fails. The _exit below leaves alone the exit handlers and buffers
    // copied from the parent.
    std::fprintf(stderr, "toolspy: cannot run %s\n", path.c_str());
    ::_exit(127);
  }
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
  }
  // A program ended by a signal gives 128 plus the signal's number, as in a shell: 9 becomes 137.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

int main(int argc, char** argv) {
  std::string tool = argv[0];
  // Without a slash rfind gives npos, and npos + 1 is 0: the whole name stays.
  tool = tool.substr(tool.rfind('/') + 1);
  const std::string pid = std::to_string(::getpid());
  char cwd[4096] = "";
  if (!::getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  std::string rec = "start\t" + toolspy::Escape(tool) + "\t" + pid + "\t" + std::to_string(Now()) + "\n";
  rec += "cwd\t" + toolspy::Escape(cwd) + "\n";
  for (int i = 1; i < argc; ++i) rec += "arg\t" + toolspy::Escape(argv[i]) + "\n";
  for (int i = 1; i < argc; ++i) {
    std::string bytes;
    // Read before any action runs, so the log has the bytes as the tool found them; a file that
    // cannot be read stays a plain arg.
    if (argv[i][0] == '@' && ReadFile(argv[i] + 1, &bytes))
      rec += "file\t" + toolspy::Escape(argv[i] + 1) + "\t" + toolspy::Escape(bytes) + "\n";
  }
  Append(rec);

  int status = 0;
  std::string end;
  auto finish = [&](const std::string& how) {
    Append("end\t" + toolspy::Escape(tool) + "\t" + pid + "\t" + std::to_string(Now()) + "\t" + how + "\n");
  };
  std::stringstream actions(Actions(tool));
  std::string a;
  while (std::getline(actions, a, ';')) {
    const size_t colon = a.find(':');
    // Only the first colon parts verb and value, so a path may hold more of them, but never a
    // semicolon.
    const std::string verb = a.substr(0, colon), value = colon == std::string::npos ? "" : a.substr(colon + 1);
    if (verb == "sleep") {
      const long ms = std::atol(value.c_str());
      // 1500 ms become 1 s and 500000000 ns; an interrupted nanosleep leaves the rest in t and the
      // loop sleeps on.
      timespec t{ms / 1000, (ms % 1000) * 1000000};
      while (nanosleep(&t, &t) != 0) {
      }
    } else if (verb == "wait") {
      // Until another party makes the file; a minute at most.
      for (int i = 0; i < 6000 && ::access(value.c_str(), F_OK) != 0; ++i) {
        timespec t{0, 10000000};
        nanosleep(&t, nullptr);
      }
      if (::access(value.c_str(), F_OK) != 0) {
        status = 99;
        break;
      }
    } else if (verb == "copy") {
      const size_t gt = value.find('>');
      std::string bytes;
      if (gt == std::string::npos || !ReadFile(value.substr(0, gt), &bytes)) {
        std::fprintf(stderr, "toolspy: cannot copy %s\n", value.c_str());
        status = 97;
        break;
      }
      std::ofstream(value.substr(gt + 1), std::ios::binary) << bytes;
    } else if (verb == "run") {
      // No break: further actions may follow, and a later exit replaces this status.
      status = RunReal(value, argc, argv);
    } else if (verb == "exit") {
      status = std::atoi(value.c_str());
      break;
    } else if (verb == "signal") {
      const int sig = std::atoi(value.c_str());
      // The end record goes first, as a fatal signal leaves no chance to write it; SIG_DFL undoes
      // an ignored signal inherited from the caller.
      finish("signal " + std::to_string(sig));
      std::signal(sig, SIG_DFL);
      std::raise(sig);
      ::_exit(128 + sig);
    } else if (!a.empty()) {
      std::fprintf(stderr, "toolspy: unknown action %s\n", a.c_str());
      status = 98;
      break;
    }
  }
  finish(std::to_string(status));
  return status;
}
