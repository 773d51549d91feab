// Runs the real glossaly under a virtual X server of its own, for tests that
// drive it with scripts.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

namespace gt {

struct Launch {
  std::vector<std::string> env;  ///< VAR=value settings for the run
  bool display = true;
  std::string program;  ///< glossaly unless given
  std::string input;
  int seconds = 60;  ///< the run's time limit, a guard against a hang
};

/// A glossaly script that finds another glossaly's message box through Tk's send within a
/// minute, prints "title <title>" and "text <text>", presses OK and exits 0 ("no box", 1 else).
extern const char kPressBox[];

/// Runs glossaly (or how.program) with args in dir, under how.seconds' time limit.
th::RunResult Glossaly(const th::TempDir& dir, const std::vector<std::string>& args, const Launch& how = {});

}  // namespace gt
