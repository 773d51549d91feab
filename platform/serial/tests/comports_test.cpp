// Port numbers of "Com n" against settings made in the test and ports named
// by the extra-ports variable.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "harness.h"
#include "serial/comports.h"
#include "serial/serial.h"

namespace ps = plat::serial;

namespace {

struct Env {
  th::TempDir dir;
  Env(const std::string& ports) {
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    setenv(ps::kExtraPortsVar, ports.c_str(), 1);
  }
  ~Env() {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv(ps::kExtraPortsVar);
  }
};

int NumberOf(const std::string& device) {
  for (const ps::ComPort& p : ps::ListComPorts("ComTest")) {
    if (p.device == device) return p.number;
  }
  return 0;
}

TEST(ComPorts, DefaultsSettingsAndOtherDevices) {
  int master, slave;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  const std::string pty = name;
  Env env("ttyS3:" + pty);

  EXPECT_EQ(ps::ComPortDevice("ComTest", 1), "/dev/ttyS0");
  EXPECT_EQ(ps::ComPortDevice("ComTest", 12), "/dev/ttyS11");
  EXPECT_EQ(NumberOf("/dev/ttyS3"), 4);
  // A device that is no UART takes a number after the UARTs'.
  int n = NumberOf(pty);
  EXPECT_GT(n, ps::kUartNumbers);
  EXPECT_EQ(ps::ComPortDevice("ComTest", n), pty);

  std::string err;
  ASSERT_TRUE(ps::SetComPortDevice("ComTest", 2, pty, &err)) << err;
  ASSERT_TRUE(ps::SetComPortDevice("ComTest", 4, "ttyUSB7", &err)) << err;
  EXPECT_EQ(ps::ComPortDevice("ComTest", 2), pty);
  EXPECT_EQ(ps::ComPortDevice("ComTest", 4), "/dev/ttyUSB7");
  EXPECT_EQ(NumberOf(pty), 2);
  EXPECT_EQ(NumberOf("/dev/ttyUSB7"), 4);
  // ttyS3's own number is taken: it moves up with the other devices.
  EXPECT_GT(NumberOf("/dev/ttyS3"), ps::kUartNumbers);

  ASSERT_TRUE(ps::SetComPortDevice("ComTest", 2, "", &err));
  EXPECT_EQ(ps::ComPortDevice("ComTest", 2), "/dev/ttyS1");
  close(master);
  close(slave);
}

}  // namespace
