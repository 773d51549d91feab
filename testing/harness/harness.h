// Program-level test harness: runs a built program in a fresh folder and
// captures what it prints, its exit status and the files it leaves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace th {

/// What one run of a program gave back.
struct RunResult {
  int status = -1;  ///< exit status, or 128 + signal number when killed
  std::string out;  ///< standard output
  std::string err;  ///< standard error
};

/// A fresh temporary folder, removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;  ///< whole file; empty and a test failure when missing
  bool Exists(const std::string& name) const;
  std::vector<std::string> List() const;  ///< file names, sorted

 private:
  std::filesystem::path path_;
};

/// Full path of a program built by this project.
std::string BinPath(const std::string& program);

/// Environment variables set (or, with an empty value, removed) for one run,
/// e.g. {{"SOURCE_DATE_EPOCH", "0"}} for reproducible time stamps.
using Env = std::vector<std::pair<std::string, std::string>>;

/// Runs `program` (a path, or a bare name looked up on PATH) with `args` in `cwd`,
/// feeding `input` on standard input. Never goes through a shell.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& cwd, const std::string& input = "", const Env& env = {});

/// A program left running while the test talks to it: its standard output
/// comes through a pipe, line by line. Killed when destroyed.
class Background {
 public:
  Background() = default;
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  bool Start(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
             const Env& env = {});
  /// The next line of its output (without the line end), within `ms`.
  bool ReadLine(std::string* line, int ms);
  /// Sends `sig` and waits for the end: the exit status, or 128 + signal.
  int Stop(int sig);
  /// Waits up to `ms` for the program to end by itself: its status as for
  /// Stop, or -1 while it still runs.
  int Wait(int ms);
  int Pid() const { return pid_; }

 private:
  int pid_ = -1, out_ = -1, status_ = -1;
  std::string buffer_;
};

/// Runs a built program of this project.
RunResult RunTool(const std::string& program, const std::vector<std::string>& args,
                  const TempDir& dir, const std::string& input = "", const Env& env = {});

/// Writes `lines` to an argument file `name` in `dir` and runs `program @name`.
RunResult RunWithArgFile(const std::string& program, const std::string& name,
                         const std::string& contents, const TempDir& dir);

/// Full path of an outside tool on PATH. When it is missing the current test fails
/// with a message naming the Debian package to install, and "" is returned.
std::string RequireTool(const std::string& tool, const std::string& package);

/// Reads a whole file; empty string when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace th
