// lintrel: the QZL low-rate speech coder and its decoder.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>

#include "program.h"
#include "toolscommon/argfile.h"
#include "toolscommon/options.h"

int main(int argc, char** argv) {
  std::printf("\n%s\n", qzl::kVersionText);
  if (argc < 2) {
    qzl::PrintUsage();
    return 1;
  }
  try {
    std::error_code ec;
    // The running program's folder, through Linux's /proc. With ec given, a failed read_symlink
    // returns an empty path instead of throwing; exe_dir is then empty, and TablePath looks for
    // the default table in the working folder alone.
    const std::string exe_dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
    return qzl::RunLintrel(tc::ProgramArgs(argc, argv), exe_dir);
  } catch (const std::bad_alloc&) {
    return tc::Fail("\nError: unable to allocate memory\n");
  } catch (const std::exception& e) {
    return tc::Fail(std::string("\nError: ") + e.what() + "\n");
  }
}
