// The lintrel program: options, the coding and decoding runs, results file.
#pragma once

#include <string>
#include <vector>

namespace qzl {

constexpr const char* kVersionText = "LINTREL v1.4";
constexpr const char* kDefaultTable = "generic.vqt";

/// Prints the usage text.
void PrintUsage();

/// Runs lintrel on its arguments (after the argument file, if any, was read);
/// `exe_dir` is where the default table is looked for after the working folder.
/// Returns the exit status.
int RunLintrel(const std::vector<std::string>& args, const std::string& exe_dir);

}  // namespace qzl
