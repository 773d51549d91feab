// The data folder the configurator reads lies beside the built program, as
// it is kept in the source tree.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"
#include "settings.h"

namespace fs = std::filesystem;

TEST(ProgramFolder, HoldsTheDataFolder) {
  th::TempDir dir;
  zv::CAppSettings settings(th::BinPath("Vocamod-Ziruvavor"), (dir / "Settings.ini").string());
  fs::path data = fs::path(settings.ConfigPath()).parent_path();
  ASSERT_TRUE(fs::is_regular_file(settings.ConfigPath())) << settings.ConfigPath();
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(ZV_DATA_SOURCE)) {
    if (!entry.is_regular_file() || entry.path().filename() == "CMakeLists.txt") continue;
    fs::path copy = data / fs::relative(entry.path(), ZV_DATA_SOURCE);
    EXPECT_EQ(th::ReadFile(copy), th::ReadFile(entry.path())) << copy;
    ++files;
  }
  EXPECT_GT(files, 0);
}
