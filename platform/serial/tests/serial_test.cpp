// The serial layer against pseudo-terminal pairs: the test holds the master
// side, as a peer on the other end of a cable would.
#include <gtest/gtest.h>
#include <poll.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "serial/serial.h"

namespace ps = plat::serial;

namespace {

// Opens a terminal pair and closes both ends in the destructor. The tests declare it ahead of
// their Port or in an outer scope, so the port under test closes first.
struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty failed";
    path = name;
    // The slave stays open here so that closing the port hangs nothing up.
    fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  // Returns what the port has sent so far. The master is non-blocking, so once it is drained read
  // gives -1 and the loop ends; on a blocking descriptor this would hang. It does not wait for
  // bytes, so call it after Write has returned.
  std::string Take() {
    std::string got;
    char buf[256];
    for (;;) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
};

TEST(SerialNames, NaturalOrderAndPaths) {
  // Runs of digits compare by value: ttyS2 comes before ttyS10 although '1' sorts before '2', and
  // COM02 equals COM2. A name that is a prefix of another comes first. The last pair has more
  // digits than a 64-bit integer can hold, so the comparison must not convert them to one.
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"ttyS2", "ttyS10", -1}, {"ttyS10", "ttyS9", 1}, {"COM02", "COM2", 0}, {"COM1", "COM1", 0},
      {"ttyACM0", "ttyUSB0", -1}, {"tty", "ttyS0", -1}, {"ttyS0", "tty", 1},
      {"x99999999999999999999999", "x100000000000000000000000", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ps::NaturalCompare(c.a, c.b), c.want) << c.a << " " << c.b;

  EXPECT_EQ(ps::DevicePath("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(ps::DevicePath("/dev/pts/5"), "/dev/pts/5");
  EXPECT_EQ(ps::ShortName("/dev/ttyUSB0"), "ttyUSB0");
  // The /dev/ prefix is dropped only where a plain name is left: /dev/pts/5 has a further folder
  // in it and stays whole.
  EXPECT_EQ(ps::ShortName("/dev/pts/5"), "/dev/pts/5");
  EXPECT_EQ(ps::ShortName("ttyS1"), "ttyS1");
}

TEST(SerialPorts, ListTakesTheOverrideInNaturalOrderOnce) {
  // Six items with an empty one among them. /dev/ttyZ9 and ttyZ09 name the same port to the
  // natural order, so a single ttyZ9 comes back.
  setenv(ps::kExtraPortsVar, "/dev/pts/12:ttyZ10:/dev/ttyZ9:ttyZ09::/dev/pts/2", 1);
  std::vector<std::string> ports = ps::ListPorts();
  unsetenv(ps::kExtraPortsVar);
  // The machine's own ports may be in the list too, so only the names set above are compared.
  std::vector<std::string> ours;
  for (const std::string& p : ports)
    if (p.rfind("ttyZ", 0) == 0 || p.rfind("/dev/pts/", 0) == 0) ours.push_back(p);
  EXPECT_EQ(ours, (std::vector<std::string>{"/dev/pts/2", "/dev/pts/12", "ttyZ9", "ttyZ10"}));
  // Strictly less, not less or equal: this checks the order and the absence of duplicates in one
  // go, over the machine's own ports as well.
  for (size_t i = 1; i < ports.size(); ++i) EXPECT_LT(ps::NaturalCompare(ports[i - 1], ports[i]), 0);
}

TEST(SerialPort, BytesBothWaysAndDeadlines) {
  Pty pty;
  ps::Port port;
  ASSERT_EQ(port.Open(pty.path), 0);
  // Opening an open port is refused and leaves it usable, as the transfers below show.
  EXPECT_EQ(port.Open(pty.path), EALREADY);
  EXPECT_TRUE(port.IsOpen());

  size_t n = 0;
  ASSERT_EQ(port.Write("xb", 2, &n, -1), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(pty.Take(), "xb");

  // Bytes written to the peer reach the port's queue in their own time on a loaded machine.
  auto wait_pending = [&](size_t want) {
    // Gives up after 500 rounds of 10 ms, about five seconds, and returns the last count seen, so
    // that the caller's assertion shows how many bytes came.
    size_t have = 0;
    for (int i = 0; i < 500 && (port.Pending(&have) != 0 || have < want); ++i) usleep(10000);
    return have;
  };
  ASSERT_EQ(write(pty.master, "ok", 2), 2);
  ASSERT_EQ(wait_pending(2), 2u);
  char buf[8] = {};
  // Two of the three bytes asked for come: the count says so at the deadline.
  EXPECT_EQ(port.Read(buf, 3, &n, 50), ETIMEDOUT);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::string(buf, 2), "ok");

  // The steady clock is not moved by changes of the system time. The bound below is 95 rather than
  // 100 ms to leave room for rounding.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.Read(buf, 1, &n, 100), ETIMEDOUT);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 95);
  EXPECT_EQ(n, 0u);
  // Nothing stays pending: a byte that comes later is read by the next call.
  ASSERT_EQ(write(pty.master, "z", 1), 1);
  EXPECT_EQ(port.Read(buf, 1, &n, 1000), 0);
  EXPECT_EQ(buf[0], 'z');
  // A timeout of 0 does not wait: with nothing queued the call reports the deadline as passed.
  EXPECT_EQ(port.Read(buf, 1, &n, 0), ETIMEDOUT);

  ASSERT_EQ(write(pty.master, "junk", 4), 4);
  // The bytes must be in the queue before Purge runs. Any that arrived after it would survive and
  // make the read below succeed.
  EXPECT_EQ(wait_pending(4), 4u);
  size_t pending = 0;
  EXPECT_EQ(port.Pending(&pending), 0);
  EXPECT_EQ(pending, 4u);
  EXPECT_EQ(port.Purge(), 0);
  EXPECT_EQ(port.Read(buf, 1, &n, 20), ETIMEDOUT);

  EXPECT_EQ(port.Close(), 0);
  // A second Close and a read after closing both report EBADF, so a closed port is told apart from
  // one that is merely quiet.
  EXPECT_EQ(port.Close(), EBADF);
  EXPECT_EQ(port.Read(buf, 1, &n, 0), EBADF);
}

TEST(SerialPort, AWakeCountHoldsPollUntilThatManyBytesWait) {
  Pty pty;
  plat::serial::Port port;
  ASSERT_EQ(port.Open(pty.path), 0);
  ASSERT_EQ(port.SetWakeCount(5), 0);
  ASSERT_EQ(write(pty.master, "abc", 3), 3);
  pollfd p{port.Fd(), POLLIN, 0};
  // Three bytes wait and five are wanted, so poll must run out its 50 ms and return 0.
  EXPECT_EQ(poll(&p, 1, 50), 0);
  char buf[8];
  size_t got = 0;
  EXPECT_EQ(port.Read(buf, 2, &got, 0), 0) << "reads take what is there";
  // Two bytes were read and "c" is left; these four make five, which reaches the wake count and
  // lets poll return.
  ASSERT_EQ(write(pty.master, "defg", 4), 4);
  EXPECT_EQ(poll(&p, 1, 1000), 1);
  EXPECT_EQ(port.Read(buf, 5, &got, 0), 0);
  EXPECT_EQ(std::string(buf, 5), "cdefg");
}

TEST(SerialPort, LineSettingsReachTheDeviceAndModemLinesAreOptional) {
  Pty pty;
  ps::Port port;
  ASSERT_EQ(port.Open(pty.path), 0);
  ASSERT_EQ(port.Setup(57600, 7, ps::Parity::Even, ps::StopBits::Two), 0);
  termios tio{};
  ASSERT_EQ(tcgetattr(pty.master, &tio), 0);  // the master sees the slave's settings
  EXPECT_EQ(cfgetospeed(&tio), B57600);
  // A pseudo-terminal keeps the speed and the stop bits; it always carries 8 bits without parity.
  EXPECT_TRUE(tio.c_cflag & CSTOPB);
  // The pseudo-terminal drops these two settings, so they are checked in the port's own record
  // instead of in the termios read back from the master.
  EXPECT_EQ(port.State().dataBits, 7);
  EXPECT_EQ(port.State().parity, ps::Parity::Even);
  EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));
  // Refused settings must leave the record alone: the second call carries a valid speed of 9600,
  // yet the baud stays at 57600 below.
  EXPECT_EQ(port.Setup(12345, 8, ps::Parity::None, ps::StopBits::One), EINVAL);
  EXPECT_EQ(port.Setup(9600, 8, ps::Parity::None, ps::StopBits::OneAndHalf), EINVAL);
  EXPECT_EQ(port.State().baud, 57600);

  EXPECT_EQ(port.SetHandshake(ps::Handshake::Software), 0);
  ASSERT_EQ(tcgetattr(pty.master, &tio), 0);
  EXPECT_TRUE(tio.c_iflag & IXON);
  EXPECT_EQ(port.SetHandshake(ps::Handshake::Off), 0);
  EXPECT_EQ(port.SetHandshake(static_cast<ps::Handshake>(7)), EINVAL);

  // A pseudo-terminal has no modem lines: the calls succeed and read back clear.
  EXPECT_EQ(port.SetDtr(true), 0);
  EXPECT_EQ(port.SetRts(true), 0);
  EXPECT_EQ(port.SetBreak(true), 0);
  EXPECT_EQ(port.SetBreak(false), 0);
  ps::Port::ModemStatus lines;
  // Set beforehand so that the check below proves the call clears the field, not just that it was
  // clear from the start.
  lines.cts = true;
  EXPECT_EQ(port.GetModemStatus(&lines), 0);
  EXPECT_FALSE(lines.cts || lines.dsr || lines.ring || lines.carrier);
  EXPECT_EQ(port.Drain(), 0);
}

TEST(SerialPort, OpenIsExclusive) {
  Pty pty;
  ps::Port first, second;
  ASSERT_EQ(first.Open(pty.path), 0);
  EXPECT_EQ(second.Open(pty.path), EBUSY);
  // Checking a port must not keep hold of it: the second object can open the device right after
  // the check that finds it available.
  EXPECT_EQ(ps::CheckPort(pty.path), ps::PortState::InUse);
  first.Close();
  EXPECT_EQ(ps::CheckPort(pty.path), ps::PortState::Available);
  EXPECT_EQ(second.Open(pty.path), 0);
  EXPECT_EQ(ps::CheckPort("/dev/ttyNoSuchPort7"), ps::PortState::NotPresent);
  EXPECT_EQ(first.Open("/dev/ttyNoSuchPort7"), ENOENT);
}

TEST(SerialPort, ObserverSeesLineEventsBeforeTheyApply) {
  Pty pty;
  std::vector<std::string> seen;
  ps::SetObserver([&](const std::string& path, ps::LineEvent e, const ps::LineState& s) {
    // The observer is set for the whole process, not for one port, so events of other paths are
    // left out.
    if (path != pty.path) return;
    // Indexed by the numeric value of LineEvent; the order here must follow that enumeration.
    const char* names[] = {"open", "close", "settings", "dtr", "rts", "break", "purge", "written"};
    seen.push_back(std::string(names[static_cast<int>(e)]) + " " + std::to_string(s.baud) + (s.dtr ? " D" : "") +
                   (s.rts ? " R" : "") + (s.brk ? " B" : "") +
                   (e == ps::LineEvent::Written ? " " + std::to_string(s.sent) : ""));
  });
  {
    // The inner block ends the port's life while the observer is still set, so the close event of
    // the destructor is recorded too.
    ps::Port port;
    ASSERT_EQ(port.Open(pty.path), 0);
    port.Setup(115200, 8, ps::Parity::None, ps::StopBits::One);
    size_t n = 0;
    port.Write("ab", 2, &n, -1);
    port.Write("c", 1, &n, -1);
    port.SetDtr(true);
    port.SetRts(true);
    port.SetBreak(true);
    port.SetBreak(false);
    port.SetDtr(false);
    port.Purge();
  }
  // The observer refers to local variables of this test and must be removed before they go out of
  // scope.
  ps::SetObserver({});
  // The count after "written" is a running total: 2 bytes, then 3 after one more. RTS is not
  // lowered again, so R stays up to the close.
  EXPECT_EQ(seen, (std::vector<std::string>{"open 9600", "settings 115200", "written 115200 2", "written 115200 3",
                                            "dtr 115200 D", "rts 115200 D R",
                                            "break 115200 D R B", "break 115200 D R", "dtr 115200 R",
                                            "purge 115200 R", "close 115200 R"}));
}

}  // namespace
