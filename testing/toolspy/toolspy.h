// toolspy: a stand-in for a tool in a test's bin folder. Installed under a
// tool's name, it logs how it was started (arguments, working folder, the bytes
// of every "@file" argument, start and end on the monotonic clock) and then
// does what the test's environment asks: run the real program, copy fixtures
// into place, sleep, exit with a status or end by a signal.
//
// Environment of a run:
//   TOOLSPY_LOG      the log file, appended to (default "toolspy.log" in the
//                    working folder); each record is one write, so tools run at
//                    once never mix their lines
//   TOOLSPY_<NAME>   what the tool named NAME does (its name in upper case, other
//                    characters than letters and digits as "_"), else
//   TOOLSPY_DEFAULT  what any tool does; actions separated by ";", in order:
//                      sleep:<ms>          wait
//                      wait:<file>         wait until the file exists (a minute
//                                          at most, then status 99)
//                      copy:<from>><to>    copy a file (relative names: the working folder)
//                      run:<path>          run a program with the same arguments;
//                                          its status becomes the tool's
//                      exit:<n>            end with status n
//                      signal:<n>          end by signal n
//                    nothing at all: exit with status 0, having written nothing
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace toolspy {

/// One start of a tool, as the log tells it.
struct Call {
  std::string tool;
  int pid = 0;
  int64_t start_ns = 0;
  int64_t end_ns = -1;  ///< -1: no end record (killed from outside)
  std::string cwd;
  std::vector<std::string> args;                            ///< without the program name
  std::vector<std::pair<std::string, std::string>> files;  ///< "@file" arguments: name and bytes
  std::string status;  ///< "0", "3", "signal 9"; empty without an end record
};

/// The calls of a log in the order they started; empty when it cannot be read.
std::vector<Call> ReadLog(const std::string& path);

/// Path of the built stand-in.
std::string Program();

/// Puts the stand-in into `folder` under the name `tool` (a symbolic link);
/// false with the reason in `err`.
bool Install(const std::string& folder, const std::string& tool, std::string* err);

/// `bytes` in the log's escaped form, and back.
std::string Escape(const std::string& bytes);
std::string Unescape(const std::string& text);

}  // namespace toolspy
