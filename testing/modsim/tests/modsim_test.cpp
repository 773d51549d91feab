// The simulator answers as the module does, logs every byte, and breaks
// where a test asks it to.
#include <gtest/gtest.h>

#include <string>

#include "modsim.h"
#include "serial/serial.h"

namespace {

// Sends `bytes` and collects what comes back within `ms`.
std::string Ask(plat::serial::Port& port, const std::string& bytes, size_t want, int ms = 500) {
  size_t n = 0;
  port.Write(bytes.data(), bytes.size(), &n, -1);
  std::string got(want, '\0');
  port.Read(got.data(), want, &n, ms);
  got.resize(n);
  return got;
}

modsim::Content Sample() {
  modsim::Content c;
  c.groups[0] = {{"ROBOT", 2, 0}};
  c.groups[3] = {{"LED^B", 15, 1}, {"GO", 0, 0}};
  c.grammars = {{"YES", "NO"}};
  c.soundName = "DEMO";
  c.soundCount = 40;
  return c;
}

TEST(ModuleSim, AnswersReadsAndLogsTheWire) {
  modsim::ModuleSim sim(Sample());
  plat::serial::Port port;
  ASSERT_EQ(port.Open(sim.Path()), 0);
  EXPECT_EQ(Ask(port, "x", 1), "x");
  EXPECT_EQ(Ask(port, " ", 1), "D");
  EXPECT_EQ(Ask(port, "m", 1), "k");
  EXPECT_EQ(Ask(port, "        ", 8), "JAAAAAAA");  // groups 0 and 3 hold commands
  EXPECT_EQ(Ask(port, "cD", 1), "c");
  EXPECT_EQ(Ask(port, " ", 1), "C");
  EXPECT_EQ(Ask(port, "pDA", 1), "d");
  EXPECT_EQ(Ask(port, "        ", 8), "PBFLED^B");
  EXPECT_EQ(Ask(port, "z@", 2, 100), "c");  // nothing more without a request
  EXPECT_EQ(Ask(port, " ", 1), "F");
  EXPECT_EQ(Ask(port, "zE", 1), "z");
  EXPECT_EQ(Ask(port, "         ", 9), "ACDYESCNO");
  EXPECT_EQ(Ask(port, "h", 1), "h");
  EXPECT_EQ(Ask(port, "        ", 7), "BIEDEMO");  // 40 sounds = 1 * 32 + 8
  EXPECT_EQ(Ask(port, "lC", 1), "o");
  EXPECT_EQ(sim.Language(), 2);
  port.Close();
  EXPECT_TRUE(sim.Violations().empty());
  std::string trace = sim.Trace();
  EXPECT_EQ(trace.substr(0, 24), "[open] x <x sp <D m <k s") << trace;
  EXPECT_EQ(trace.substr(trace.size() - 14), "l C <o [close]");
}

TEST(ModuleSim, FaultsSilenceAndOtherSpeeds) {
  modsim::ModuleSim sim(Sample());
  sim.AddFault({'c', 1, 1, false, "c\x62", 0});  // the second count read answers 33
  sim.AddFault({'x', 0, 1, true, "", 0});
  sim.AddFault({'h', 0, -1, false, "hA", 0});  // short: one value of three
  plat::serial::Port port;
  ASSERT_EQ(port.Open(sim.Path()), 0);
  EXPECT_EQ(Ask(port, "x", 1, 100), "");
  EXPECT_EQ(Ask(port, "x", 1), "x");
  EXPECT_EQ(Ask(port, "cA", 2), "c");
  EXPECT_EQ(Ask(port, " ", 1), "B");
  EXPECT_EQ(Ask(port, "cA", 2), "c");
  EXPECT_EQ(Ask(port, " ", 1), "\x62");
  EXPECT_EQ(Ask(port, "h", 1), "h");
  EXPECT_EQ(Ask(port, "  ", 2, 100), "A");
  EXPECT_EQ(Ask(port, "h", 1), "h");
  // The module listens at 9600 only.
  port.Setup(57600, 8, plat::serial::Parity::None, plat::serial::StopBits::One);
  EXPECT_EQ(Ask(port, "b", 1, 100), "");
  port.Setup(9600, 8, plat::serial::Parity::None, plat::serial::StopBits::One);
  EXPECT_EQ(Ask(port, "b", 1), "o");
  sim.SetSilent(true);
  EXPECT_EQ(Ask(port, "b", 1, 100), "");
  bool sawFast = false;
  for (const modsim::LogEntry& e : sim.Log())
    if (e.kind == modsim::LogEntry::Host && e.byte == 'b' && e.baud == 57600) sawFast = true;
  EXPECT_TRUE(sawFast);
  EXPECT_NE(sim.Trace().find("[settings 57600] b [settings 9600] b <o"), std::string::npos) << sim.Trace();
}

TEST(ModuleSim, BrokenExchangesAreViolations) {
  modsim::ModuleSim sim(Sample());
  plat::serial::Port port;
  ASSERT_EQ(port.Open(sim.Path()), 0);
  EXPECT_EQ(Ask(port, "pDA", 1), "d");
  EXPECT_EQ(Ask(port, " ", 1), "P");
  EXPECT_EQ(Ask(port, "x", 1), "x");  // the label was still due
  EXPECT_EQ(Ask(port, "?", 0, 50), "");
  std::vector<std::string> v = sim.Violations();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], "reply data abandoned after 1 of 8 requests");
  EXPECT_EQ(v[1], "reply data abandoned after 0 of 1 requests");
  EXPECT_EQ(v[2], "unknown command ?");
}

}  // namespace
