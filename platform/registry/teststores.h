// For tests: points the per-user settings and the machine-wide store of this
// process into a folder of the test's own, and back when it goes out of scope.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "registry.h"

namespace plat::reg {

class TestStores {
 public:
  /// Per-user settings under `folder`/config, machine-wide keys in `folder`/machine.ini.
  explicit TestStores(const std::filesystem::path& folder) {
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    setenv(kMachineStoreVar, (folder / "machine.ini").c_str(), 1);
  }
  ~TestStores() {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv(kMachineStoreVar);
  }
  TestStores(const TestStores&) = delete;
  TestStores& operator=(const TestStores&) = delete;
};

}  // namespace plat::reg
