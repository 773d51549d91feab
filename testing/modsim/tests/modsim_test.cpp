// The simulator answers as the module does, logs every byte, and breaks
// where a test asks it to.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "harness.h"

#include "modsim.h"
#include "serial/serial.h"

namespace {

// Sends `bytes` and collects what comes back within `ms`.
std::string Ask(plat::serial::Port& port, const std::string& bytes, size_t want, int ms = 500) {
  size_t n = 0;
  port.Write(bytes.data(), bytes.size(), &n, -1);
  std::string got(want, '\0');
  port.Read(got.data(), want, &n, ms);
  // n holds first the bytes written, then the bytes read, so a read that times out shows as a
  // shorter string and silence as "".
  got.resize(n);
  return got;
}

// The answers the tests expect follow from this content, a number n going over the wire as the
// letter A + n: flags 15 and conflict 1 come back as P and B, the label's length 5 as F.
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
  // J is A + 9, and 9 = 1 + 8 sets bits 0 and 3; the seven letters A after it are zeros.
  EXPECT_EQ(Ask(port, "        ", 8), "JAAAAAAA");  // groups 0 and 3 hold commands
  EXPECT_EQ(Ask(port, "cD", 1), "c");
  EXPECT_EQ(Ask(port, " ", 1), "C");
  EXPECT_EQ(Ask(port, "pDA", 1), "d");
  EXPECT_EQ(Ask(port, "        ", 8), "PBFLED^B");
  EXPECT_EQ(Ask(port, "z@", 2, 100), "c");  // nothing more without a request
  EXPECT_EQ(Ask(port, " ", 1), "F");
  // F above counts five grammars, and E is index 4, the last, which is the sample's own: A, then C
  // for two words, each behind its length.
  EXPECT_EQ(Ask(port, "zE", 1), "z");
  EXPECT_EQ(Ask(port, "         ", 9), "ACDYESCNO");
  EXPECT_EQ(Ask(port, "h", 1), "h");
  // Seven bytes answer eight requests: the spare one brings nothing, and the check of the
  // violations below shows that it is none.
  EXPECT_EQ(Ask(port, "        ", 7), "BIEDEMO");  // 40 sounds = 1 * 32 + 8
  EXPECT_EQ(Ask(port, "lC", 1), "o");
  EXPECT_EQ(sim.Language(), 2);
  port.Close();
  EXPECT_TRUE(sim.Violations().empty()) << sim.Violations()[0];
  std::string trace = sim.Trace();
  EXPECT_EQ(trace.substr(0, 24), "[open] x <x sp <D m <k s") << trace;
  EXPECT_EQ(trace.substr(trace.size() - 14), "l C <o [close]");
}

TEST(ModuleSim, FaultsSilenceAndOtherSpeeds) {
  modsim::ModuleSim sim(Sample());
  // The second field is the number of exchanges left alone first: 1 spares the first count read, 0
  // hits the first x, whose third field 1 ends the fault there. The value is 0x62 - 'A' = 98 - 65
  // = 33.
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
  // Eight requests are due: flags, conflict, length and the five characters of the label. Only one
  // is made before x cuts in.
  EXPECT_EQ(Ask(port, "pDA", 1), "d");
  EXPECT_EQ(Ask(port, " ", 1), "P");
  EXPECT_EQ(Ask(port, "x", 1), "x");  // the label was still due
  EXPECT_EQ(Ask(port, "?", 0, 50), "");
  // Every connection first asks for a controller: the module lets it pass
  // between exchanges, not inside one.
  EXPECT_EQ(Ask(port, "\xF0", 1, 50), "");
  EXPECT_EQ(Ask(port, "cA", 1), "c");
  EXPECT_EQ(Ask(port, "\xF0", 1, 50), "");
  std::vector<std::string> v = sim.Violations();
  // x leaves one entry for the label it cut off; ? leaves two, as x's own answer was still due;
  // the first 0xF0 leaves none, the second two, for the count and for itself: 1 + 2 + 0 + 2.
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0], "reply data abandoned after 1 of 8 requests");
  EXPECT_EQ(v[1], "reply data abandoned after 0 of 1 requests");
  EXPECT_EQ(v[2], "unknown command ?");
  EXPECT_EQ(v[3], "reply data abandoned after 0 of 1 requests");
  EXPECT_EQ(v[4], "unknown command \\xF0");
}

// A paced wire may hide how late the pseudo-terminal hands bytes over, never
// how long the line takes: no answer before the request and it have crossed.
TEST(ModuleSim, PacedAnswersNeverBeatTheLine) {
  using Clock = std::chrono::steady_clock;
  // A byte takes ten bits with its start and stop bit: 10^10 / 9600 = 1041666 ns, cut down to a
  // whole number, so the bound is never too strict.
  const auto byteTime = std::chrono::nanoseconds(10'000'000'000 / 9600);
  modsim::ModuleSim sim(Sample());
  sim.SetPacing(true);
  plat::serial::Port port;
  ASSERT_EQ(port.Open(sim.Path()), 0);
  auto check = [&](const std::string& ask, const std::string& want) {
    size_t n = 0;
    const auto sent = Clock::now();
    port.Write(ask.data(), ask.size(), &n, -1);
    // For eight requests answer 0 needs 8 - 8 + 0 + 2 = 2 byte times, its request and itself, and
    // answer 7 needs 9.
    for (size_t k = 0; k < want.size(); ++k) {
      char c = 0;
      ASSERT_EQ(port.Read(&c, 1, &n, 1000), 0) << ask << " answer " << k;
      EXPECT_EQ(c, want[k]);
      // Answer k goes after request k arrived and the answers before it.
      EXPECT_GE(Clock::now() - sent, static_cast<int64_t>(ask.size() - want.size() + k + 2) * byteTime)
          << ask << " answer " << k;
    }
  };
  for (int k = 0; k < 3; ++k) {
    check("x", "x");
    check(" ", "D");
  }
  check("m", "k");
  check("        ", "JAAAAAAA");  // eight requests in one write
  EXPECT_TRUE(sim.Violations().empty()) << sim.Violations()[0];
  // Requests thrown away unread must not leave their times to later bytes.
  size_t n = 0;
  port.Write("xxxx", 4, &n, -1);
  port.Purge();
  char c = 0;
  // Some requests may have been answered before the purge: reading until 100 ms of silence keeps a
  // late x from passing as the next check's answer.
  while (port.Read(&c, 1, &n, 100) == 0) {
  }
  // Each x cuts off the id byte still due from the one before, which counts as a violation, so the
  // list is not looked at after this.
  for (int k = 0; k < 3; ++k) check("x", "x");
}

}  // namespace

namespace {

TEST(ContentText, ReadsWhatItWritesAndNamesTheBadLine) {
  modsim::Content c;
  std::string err;
  // The text after # is dropped, a label of - stands for an empty one, and flags and conflict may
  // be left out.
  ASSERT_TRUE(modsim::ParseContent("id D\ncommand 3 LED^B 15 1  # trained\ncommand 3 - \ngrammar YES NO\n"
                                   "builtin 3 ROBOT\nsound DEMO 40\n",
                                   &c, &err))
      << err;
  EXPECT_EQ(c.idByte, 'D');
  ASSERT_EQ(c.groups[3].size(), 2u);
  EXPECT_EQ(c.groups[3][0].label, "LED^B");
  EXPECT_EQ(c.groups[3][0].flags, 15);
  EXPECT_EQ(c.groups[3][1].label, "");
  modsim::Content again;
  ASSERT_TRUE(modsim::ParseContent(modsim::FormatContent(c), &again, &err)) << err;
  EXPECT_EQ(modsim::FormatContent(again), modsim::FormatContent(c));
  const struct {
    const char* text;
    const char* err;
  } bad[] = {
      {"id DD\n", "line 1: id takes one character"},
      {"\ncommand 17 GO\n", "line 2: command takes a group 0..16, a label and flags and conflict 0..31"},
      {"command 1 go\n", "line 1: command takes a group 0..16, a label and flags and conflict 0..31"},
      {"grammar YES no\n", "line 1: a word is a module label"},
      {"sound DEMO 99999999\n", "line 1: sound takes a name and a count 0..1023"},
      {"speed 9600\n", "line 1: unknown line \"speed\""},
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(modsim::ParseContent(b.text, &c, &err)) << b.text;
    EXPECT_EQ(err, b.err);
  }
}

// The stand-alone simulator hears the line speed the other process set.
TEST(VocamodSim, AnswersAnotherProcessAndDumpsAtTheEnd) {
  th::TempDir dir;
  dir.Write("content.txt", "id D\ncommand 3 GO 0 0\nanswer t o\nnosound\n");
  th::Background sim;
  ASSERT_TRUE(sim.Start(VOCAMOD_SIM, {"content.txt", "dump.txt"}, dir.path()));
  std::string line;
  ASSERT_TRUE(sim.ReadLine(&line, 10000));
  ASSERT_EQ(line.substr(0, 4), "pty ");
  plat::serial::Port port;
  ASSERT_EQ(port.Open(line.substr(4)), 0);
  ASSERT_EQ(port.Setup(9600, 8, plat::serial::Parity::None, plat::serial::StopBits::One), 0);
  EXPECT_EQ(Ask(port, "x", 1, 5000), "x");
  EXPECT_EQ(Ask(port, " ", 1, 5000), "D");
  // The queued answer o reports a finished training, and the dump shows it: the flags of GO go
  // from 0 to 1.
  EXPECT_EQ(Ask(port, "tDA", 1, 5000), "o");
  ASSERT_EQ(port.Setup(4800, 8, plat::serial::Parity::None, plat::serial::StopBits::One), 0);
  EXPECT_EQ(Ask(port, "x", 1, 300), "");
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  // The answer line is missing because it belongs to the program, not to the content; the last x,
  // sent at 4800, is traced without an answer.
  EXPECT_EQ(th::ReadFile(dir / "dump.txt"), "id D\ncommand 3 GO 1 0\nnosound\ntrace x <x sp <D t D A <o x\n");
}

TEST(VocamodSim, RefusesContentItCannotRead) {
  th::TempDir dir;
  dir.Write("bad.txt", "command 3 go\n");
  th::RunResult r = th::Run(VOCAMOD_SIM, {"bad.txt", "dump.txt"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vocamod-sim: bad.txt: line 1: command takes a group 0..16, a label and flags and conflict 0..31\n");
  r = th::Run(VOCAMOD_SIM, {"missing.txt", "dump.txt"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vocamod-sim: cannot read missing.txt\n");
  EXPECT_FALSE(dir.Exists("dump.txt"));
}

}  // namespace
