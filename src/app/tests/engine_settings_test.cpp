// Engine settings: the environment first, then the machine-wide key.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine_settings.h"
#include "harness.h"
#include "registry/teststores.h"

namespace {

TEST(EngineSetting, EnvironmentBeforeTheMachineKey) {
  th::TempDir dir;
  plat::reg::TestStores stores(dir.path());
  using plat::reg::Value;
  // The key is spelled out here while later lines use kEngineSettingsKey. Reading this value back
  // therefore pins the constant to this path.
  ASSERT_TRUE(plat::reg::SetMachineValue("HKEY_LOCAL_MACHINE\\Software\\Quenlar\\Toolkit\\1.0",
                                         Value::Str("MARVISH_EXEC_PREFIX", "/opt/toolkit")));
  ASSERT_TRUE(plat::reg::SetMachineValue(glossaly::kEngineSettingsKey, Value::Num("MARVISH_EQUIV_MACHINE", 7)));
  // Variables inherited from the shell that runs the test would win over the stored values, so
  // they are cleared first.
  unsetenv("MARVISH_EXEC_PREFIX");
  unsetenv("MARVISH_CONTAINER_PATH");
  unsetenv("MARVISH_EQUIV_MACHINE");
  EXPECT_EQ(glossaly::EngineSetting("MARVISH_EXEC_PREFIX"), "/opt/toolkit");
  EXPECT_EQ(glossaly::EngineSetting("MARVISH_CONTAINER_PATH"), std::nullopt);
  EXPECT_EQ(glossaly::EngineSetting("MARVISH_EQUIV_MACHINE"), std::nullopt);  // not a text value
  setenv("MARVISH_EXEC_PREFIX", "/from/env", 1);
  EXPECT_EQ(glossaly::EngineSetting("MARVISH_EXEC_PREFIX"), "/from/env");
  setenv("MARVISH_EXEC_PREFIX", "", 1);
  EXPECT_EQ(glossaly::EngineSetting("MARVISH_EXEC_PREFIX"), "");  // set, though empty
  // Leaves the process environment without the variable for tests that run later in the same
  // process.
  unsetenv("MARVISH_EXEC_PREFIX");

  // A machine-wide value beyond 2048 bytes (terminator included) is not used.
  for (size_t length : {2047u, 2048u}) {
    // 2047 characters and the terminator make exactly 2048 bytes and are returned; 2048 characters
    // make 2049, and the setting then counts as absent instead of being cut short.
    ASSERT_TRUE(plat::reg::SetMachineValue(glossaly::kEngineSettingsKey,
                                           Value::Str("MARVISH_CONTAINER_PATH", std::string(length, 'c'))));
    auto v = glossaly::EngineSetting("MARVISH_CONTAINER_PATH");
    EXPECT_EQ(v.has_value(), length == 2047u) << length;
  }
}

}  // namespace
