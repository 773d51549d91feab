/*
 * Measures in two ways: the wall clock around a function or a whole command, and the kernel's CPU
 * count for one child process. Commands start in SpawnQuiet and are waited for before the call
 * returns, so two measured commands never overlap. The plain CPU measures hand a failure back as
 * -1; Checked turns that into a message and the end of the benchmark, so the figures built on it
 * hold successful runs only. Between calls this code keeps just the scratch folder's path.
 */
#include "bench.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

// POSIX leaves this declaration to the program. It stays outside the namespace, as it names the C
// library's own variable, which hands this process's environment on to each child.
extern char** environ;

namespace bench {
namespace {

// Takes its own copy to sort. With no runs the times stay 0. For an even count the median is the
// upper of the middle two, unlike Median below: four runs give t[2], the third fastest.
Timing Summarise(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  Timing r;
  r.runs = static_cast<int>(t.size());
  if (!t.empty()) {
    r.best = t.front();
    r.median = t[t.size() / 2];
  }
  return r;
}

// The steady clock never jumps when the system time is set. Its starting point is arbitrary, so
// only differences between two calls mean anything.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Timing TimeFunction(const std::function<void()>& fn, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    double start = Now();
    fn();
    t.push_back(Now() - start);
  }
  return Summarise(t);
}

namespace {

/// Starts `argv` in `cwd` with its output discarded; false when it cannot start.
bool SpawnQuiet(const std::vector<std::string>& argv, const std::string& cwd, pid_t* pid) {
  // posix_spawnp wants writable char pointers, so they point into this copy. It must stay alive
  // and unchanged until the spawn has returned.
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The folder changes in the child alone, before the program is started, so a program named by a
  // relative path with a slash is looked up from `cwd`. A bare name is searched for in PATH.
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  int rc = posix_spawnp(pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0;
}

}  // namespace

bool RunQuiet(const std::vector<std::string>& argv, const std::string& cwd) {
  pid_t pid;
  if (!SpawnQuiet(argv, cwd, &pid)) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal counts as failed too, since WIFEXITED is false for it.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

/// The kernel's count for one quiet run of a command; false when it cannot start or exits non-zero.
bool RunUsage(const std::vector<std::string>& argv, const std::string& cwd, rusage* ru) {
  pid_t pid;
  if (!SpawnQuiet(argv, cwd, &pid)) return false;
  int status = 0;
  // wait4 reaps the child and fills in the usage of that child, so earlier commands don't add to
  // the figure as they would with a running total for all children.
  return wait4(pid, &status, 0, ru) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// `one` must give a negative value for failure and nothing else. std::exit still runs the exit
// handlers, so the scratch folder is removed on this path as well.
double Checked(double (*one)(const std::vector<std::string>&, const std::string&), const std::vector<std::string>& argv,
               const std::string& cwd) {
  const double t = one(argv, cwd);
  if (t < 0) {
    std::fprintf(stderr, "bench: '%s' failed (is it installed? scripts/install-deps)\n", argv[0].c_str());
    std::exit(1);
  }
  return t;
}

double Best(double (*one)(const std::vector<std::string>&, const std::string&), const std::vector<std::string>& argv,
            const std::string& cwd, int runs) {
  // -1 means no run yet. Checked never returns a negative time, so the first run always replaces
  // it; with `runs` at 0 it is returned as it is.
  double best = -1;
  for (int i = 0; i < runs; ++i) {
    const double t = Checked(one, argv, cwd);
    best = best < 0 ? t : std::min(best, t);
  }
  return best;
}

}  // namespace

double Median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  // Times 4, 1, 3, 2 sort to 1, 2, 3, 4 and give (t[1] + t[2]) / 2 = 2.5.
  return t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
}

double CpuSeconds(const std::vector<std::string>& argv, const std::string& cwd) {
  rusage ru{};
  if (!RunUsage(argv, cwd, &ru)) return -1;
  return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

double CheckedCpuSeconds(const std::vector<std::string>& argv, const std::string& cwd) {
  return Checked(CpuSeconds, argv, cwd);
}

double Least(const std::vector<double>& t) { return *std::min_element(t.begin(), t.end()); }

std::vector<std::vector<double>> TakeTurns(const std::vector<std::function<double()>>& measures, int rounds) {
  for (const auto& m : measures) m();
  std::vector<std::vector<double>> figures(measures.size());
  for (int i = 0; i < rounds; ++i)
    for (size_t k = 0; k < measures.size(); ++k) figures[k].push_back(measures[k]());
  return figures;
}

std::vector<std::vector<double>> TakeTurns(const std::vector<std::vector<std::string>>& commands,
                                           const std::string& cwd, int rounds) {
  std::vector<std::function<double()>> measures;
  // The lambdas hold references to the caller's commands and folder. That holds because they are
  // all called before this function returns.
  for (const auto& c : commands) measures.push_back([&c, &cwd] { return CheckedCpuSeconds(c, cwd); });
  return TakeTurns(measures, rounds);
}

double UserCpuSeconds(const std::vector<std::string>& argv, const std::string& cwd) {
  rusage ru{};
  if (!RunUsage(argv, cwd, &ru)) return -1;
  return Seconds(ru.ru_utime);
}

double BestCpuSeconds(const std::vector<std::string>& argv, const std::string& cwd, int runs) {
  return Best(CpuSeconds, argv, cwd, runs);
}

double BestUserCpuSeconds(const std::vector<std::string>& argv, const std::string& cwd, int runs) {
  return Best(UserCpuSeconds, argv, cwd, runs);
}

bool SpeechRaw(const std::string& dir, const std::string& name, int rate, int seconds) {
  if (!RunQuiet({"espeak-ng", "-w", "_said.wav",
                 "Every sound of the table is coded before the build; this sentence stands in for a "
                 "recording of ordinary speech, with pauses, voiced and unvoiced sounds."},
                dir) ||
      !RunQuiet({"sox", "-D", "_said.wav", "-r", std::to_string(rate), "-c", "1", "-b", "16", "-t", "raw", "_said.raw"},
                dir)) {
    std::fprintf(stderr, "bench: espeak-ng and sox are needed (scripts/install-deps)\n");
    return false;
  }
  std::ifstream piece(std::filesystem::path(dir) / "_said.raw", std::ios::binary);
  const std::string sentence((std::istreambuf_iterator<char>(piece)), std::istreambuf_iterator<char>());
  // An empty sentence would never move `written` forward, and the loop below would not end.
  if (sentence.empty()) return false;
  // Two bytes a sample: 16000 Hz for 600 s makes 19,200,000 bytes. The last copy of the sentence
  // is cut to end exactly there.
  const size_t want = static_cast<size_t>(rate) * seconds * 2;
  std::ofstream out(std::filesystem::path(dir) / name, std::ios::binary);
  for (size_t written = 0; written < want; written += sentence.size())
    out.write(sentence.data(), static_cast<std::streamsize>(std::min(sentence.size(), want - written)));
  return static_cast<bool>(out);
}

Timing TimeCommand(const std::vector<std::string>& argv, const std::string& cwd, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    // The time runs from before the spawn until the child is reaped, so process start and exit are
    // part of it.
    double start = Now();
    if (!RunQuiet(argv, cwd)) {
      std::fprintf(stderr, "bench: '%s' failed (is it installed? scripts/install-deps)\n", argv[0].c_str());
      std::exit(1);
    }
    t.push_back(Now() - start);
  }
  return Summarise(t);
}

void Report(const std::string& what, const Timing& ours, const std::string& reference_name,
            const Timing& reference) {
  std::printf("%s\n", what.c_str());
  std::printf("  ours:      best %.3f s, median %.3f s (%d runs)\n", ours.best, ours.median, ours.runs);
  std::printf("  %-10s best %.3f s, median %.3f s (%d runs)\n", (reference_name + ":").c_str(), reference.best,
              reference.median, reference.runs);
  // A reference time of 0 prints a ratio of 0.00 instead of dividing by zero.
  std::printf("  ratio ours/%s: %.2f (best), %.2f (median)\n", reference_name.c_str(),
              reference.best > 0 ? ours.best / reference.best : 0.0,
              reference.median > 0 ? ours.median / reference.median : 0.0);
}

std::string Goal(double ratio, double goal) {
  if (goal <= 0) return "no goal";
  char text[64];
  std::snprintf(text, sizeof text, "goal: at least %g, %s", goal, ratio >= goal ? "met" : "missed");
  return text;
}

std::string ScratchDir() {
  static std::string dir;
  if (dir.empty()) {
    std::string templ = (std::filesystem::temp_directory_path() / "chiptools-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place and creates the folder, so `templ` then holds the real
    // name.
    if (!mkdtemp(templ.data())) {
      std::perror("bench: mkdtemp");
      std::exit(1);
    }
    dir = templ;
    // Registered after `dir` was constructed, so at exit it runs before the string is destroyed.
    // The error code keeps a failed removal from throwing during exit.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
  }
  return dir;
}

int Runs(int fallback) {
  const char* v = std::getenv("BENCH_RUNS");
  // atoi gives 0 for text that is no number, so "abc", "0" and "-3" all lead to the fallback.
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

std::string BuiltProgram(const std::string& name) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // From /build/bench/bench_x the first parent is /build/bench and the second /build, which gives
  // /build/bin/<name>.
  return (self.parent_path().parent_path() / "bin" / name).string();
}

}  // namespace bench
