/*
 * Drives serial devices through termios and ioctl calls on one non-blocking descriptor per port.
 * Opening locks the device and puts it in a known raw state; later calls read the current termios
 * settings, change their own part and write them back. Reads and writes loop over partial
 * transfers and wait in poll until a deadline on the steady clock. Each port also keeps a copy of
 * its line state, which it hands to one process-wide observer, since some devices cannot carry
 * those changes themselves. Port listing and name ordering stand apart from open ports.
 */
#include "serial/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace plat::serial {

namespace {

// Guards the observer, which is set and copied under this lock but called outside it.
std::mutex observerLock;
Observer& TheObserver() {
  static Observer observer;
  return observer;
}

// Returns 0 for a rate without a code. That is also the value of B0, which asks for a hang-up, so
// callers must reject it before using it as a speed.
speed_t SpeedCode(int baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
  }
}

// A device without modem lines refuses the request itself; that is no failure.
bool NoModemLines(int err) { return err == ENOTTY || err == EINVAL || err == ENOTSUP || err == EIO; }

// The steady clock keeps deadlines right when the system time is changed.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Milliseconds left before `deadline` (-1 stays "no limit").
int Left(int64_t deadline) {
  if (deadline < 0) return -1;
  int64_t left = deadline - NowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

void SetObserver(Observer observer) {
  std::lock_guard<std::mutex> hold(observerLock);
  TheObserver() = std::move(observer);
}

std::string DevicePath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return "/dev/" + name;
}

std::string ShortName(const std::string& path) {
  const std::string dev = "/dev/";
  // Only a single component after "/dev/" is shortened: "/dev/pts/3" stays whole, because
  // DevicePath could not rebuild it from "3" alone.
  if (path.compare(0, dev.size(), dev) == 0 && path.find('/', dev.size()) == std::string::npos &&
      path.size() > dev.size())
    return path.substr(dev.size());
  return path;
}

int NaturalCompare(const std::string& a, const std::string& b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t ei = i, ej = j;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      // By value without converting, so long runs cannot overflow.
      size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      // With leading zeros gone, the longer run is the larger number, and runs of equal length
      // order the same by character as by value. "ttyS2" against "ttyS10" compares lengths 1 and
      // 2, so ttyS2 comes first.
      size_t li = ei - si, lj = ej - sj;
      if (li != lj) return li < lj ? -1 : 1;
      int c = a.compare(si, li, b, sj, lj);
      if (c != 0) return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // One name has run out here, so the one with nothing left sorts first: "ttyS" before "ttyS0".
  size_t ra = a.size() - i, rb = b.size() - j;
  if (ra != rb) return ra < rb ? -1 : 1;
  return 0;
}

std::vector<std::string> ListPorts() {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", ec)) {
    std::string name = entry.path().filename().string();
    // Terminals without hardware, such as the virtual consoles, have no "device" entry and are
    // dropped here.
    if (!std::filesystem::exists(entry.path() / "device", ec)) continue;
    if (name.rfind("ttyS", 0) == 0) {
      // Legacy UART slots exist whether or not a UART sits behind them.
      std::ifstream type(entry.path() / "type");
      int t = 0;
      if (!(type >> t) || t == 0) continue;
    }
    found.push_back(name);
  }
  if (const char* extra = std::getenv(kExtraPortsVar)) {
    std::string list = extra;
    size_t start = 0;
    // The `<=` lets the pass at the end of the string run; `start` then becomes size + 1 and ends
    // the loop. Empty entries, as in "a::b", are skipped.
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) found.push_back(ShortName(list.substr(start, end - start)));
      start = end + 1;
    }
  }
  std::vector<std::string> ports;
  for (const std::string& name : found) {
    // Inserting at the lower bound keeps the list sorted, so a duplicate can only sit at that
    // spot. Names that compare equal, like "COM2" and "COM02", count as one, and the first found
    // stays.
    auto at = std::lower_bound(ports.begin(), ports.end(), name,
                               [](const std::string& x, const std::string& y) { return NaturalCompare(x, y) < 0; });
    if (at != ports.end() && NaturalCompare(*at, name) == 0) continue;
    ports.insert(at, name);
  }
  return ports;
}

PortState CheckPort(const std::string& name) {
  // The probe is a real open: an observer sees Open and Close for a port that is available, and
  // the destructor gives the device back on return.
  Port port;
  int err = port.Open(name);
  if (err == 0) return PortState::Available;
  if (err == ENOENT || err == ENODEV || err == ENXIO) return PortState::NotPresent;
  if (err == EBUSY || err == EACCES) return PortState::InUse;
  return PortState::OtherError;
}

Port::~Port() { Close(); }

void Port::Notify(LineEvent event) {
  Observer copy;
  {
    // Copying under the lock and calling after its release lets an observer call SetObserver
    // itself without a deadlock.
    std::lock_guard<std::mutex> hold(observerLock);
    copy = TheObserver();
  }
  if (copy) copy(path_, event, state_);
}

int Port::Open(const std::string& name) {
  if (fd_ >= 0) return EALREADY;
  std::string path = DevicePath(name);
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the device from
  // becoming the controlling terminal of the process.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  // The advisory lock keeps out other users of this code, root included;
  // TIOCEXCL keeps out other programs where the kernel allows it.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return err;
  }
  ioctl(fd, TIOCEXCL);
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  cfmakeraw(&tio);
  // CLOCAL ignores the modem status lines, so a peer that raises no carrier can still be used;
  // CREAD turns the receiver on.
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB | PARODD | CMSPAR | CSIZE);
  tio.c_cflag |= CS8;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  // The members change only once every step has succeeded, so a failed open leaves the object
  // closed. They must be set before Notify, which passes on the path and the fresh state.
  fd_ = fd;
  path_ = path;
  state_ = LineState{};
  handshake_ = Handshake::Off;
  Notify(LineEvent::Open);
  return 0;
}

int Port::Close() {
  if (fd_ < 0) return EBADF;
  // Reported while the descriptor is still open, so an observer can take the last bytes first.
  Notify(LineEvent::Close);
  int err = ::close(fd_) == 0 ? 0 : errno;
  // Cleared even when close reports an error, because Linux has released the descriptor by then
  // and a second close could hit a reused number.
  fd_ = -1;
  return err;
}

int Port::Setup(int baud, int dataBits, Parity parity, StopBits stopBits) {
  if (fd_ < 0) return EBADF;
  speed_t speed = SpeedCode(baud);
  if (speed == 0 || dataBits < 5 || dataBits > 8 || stopBits == StopBits::OneAndHalf) return EINVAL;
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) return errno;
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  tio.c_cflag |= dataBits == 5 ? CS5 : dataBits == 6 ? CS6 : dataBits == 7 ? CS7 : CS8;
  switch (parity) {
    case Parity::None: break;
    case Parity::Odd: tio.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: tio.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant: 1 with PARODD (mark), 0 without it (space).
    case Parity::Mark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
  }
  if (parity == Parity::None)
    tio.c_iflag &= ~INPCK;
  else
    tio.c_iflag |= INPCK;
  if (stopBits == StopBits::Two) tio.c_cflag |= CSTOPB;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  LineState next = state_;
  next.baud = baud;
  next.dataBits = dataBits;
  next.parity = parity;
  next.stopBits = stopBits;
  // After the swap `state_` holds the new settings for the observer and `next` the old ones. If
  // the device then refuses a change from 9600 to 19200, `next` puts 9600 back.
  std::swap(next, state_);
  Notify(LineEvent::Settings);
  if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
    int err = errno;
    state_ = next;
    return err;
  }
  return 0;
}

int Port::SetHandshake(Handshake mode) {
  if (fd_ < 0) return EBADF;
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) return errno;
  tio.c_cflag &= ~CRTSCTS;
  tio.c_iflag &= ~(IXON | IXOFF);
  switch (mode) {
    case Handshake::Off: break;
    case Handshake::Hardware: tio.c_cflag |= CRTSCTS; break;
    case Handshake::Software: tio.c_iflag |= IXON | IXOFF; break;
    // An unknown mode leaves before tcsetattr, so neither the device nor `handshake_` changes.
    default: return EINVAL;
  }
  if (tcsetattr(fd_, TCSANOW, &tio) != 0) return errno;
  handshake_ = mode;
  return 0;
}

int Port::Write(const void* data, size_t length, size_t* written, int timeoutMs) {
  if (written) *written = 0;
  if (fd_ < 0) return EBADF;
  // One deadline covers the whole call, however many partial writes it takes. The first write
  // comes before any check of it, so a timeout of 0 still sends what the device accepts at once.
  int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(fd_, p + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      if (written) *written = done;
      // Counted and reported for each partial write, so both `written` and the state stay right if
      // a later step fails.
      state_.sent += static_cast<uint64_t>(n);
      Notify(LineEvent::Written);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return errno;
    int left = Left(deadline);
    if (left == 0) return ETIMEDOUT;
    pollfd pfd{fd_, POLLOUT, 0};
    int r = poll(&pfd, 1, left);
    if (r < 0 && errno != EINTR) return errno;
    if (r == 0) return ETIMEDOUT;
  }
  return 0;
}

int Port::Read(void* data, size_t length, size_t* got, int timeoutMs) {
  if (got) *got = 0;
  if (fd_ < 0) return EBADF;
  int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  char* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::read(fd_, p + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      if (got) *got = done;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Both EAGAIN and a result of 0 mean that nothing is there yet, since Open sets VMIN to 0;
    // either goes on to the wait below.
    if (n < 0 && errno != EAGAIN) return errno;
    int left = Left(deadline);
    if (left == 0) return ETIMEDOUT;
    pollfd pfd{fd_, POLLIN, 0};
    int r = poll(&pfd, 1, left);
    if (r < 0 && errno != EINTR) return errno;
    if (r == 0) return ETIMEDOUT;
    // A hung-up pseudo-terminal polls as ready and reads nothing: wait out the
    // deadline instead of spinning.
    if (r > 0 && !(pfd.revents & POLLIN)) {
      // Without a deadline nothing would ever end the wait, so the hang-up is reported as an
      // error.
      if (deadline < 0) return EIO;
      // Sleeps 10 ms at most, or less near the end: with 3 ms left it sleeps 3.
      usleep(static_cast<useconds_t>(std::min(Left(deadline), 10)) * 1000);
    }
  }
  return 0;
}

int Port::Pending(size_t* count) {
  *count = 0;
  if (fd_ < 0) return EBADF;
  int n = 0;
  if (ioctl(fd_, FIONREAD, &n) != 0) return errno;
  *count = n > 0 ? static_cast<size_t>(n) : 0;
  return 0;
}

int Port::Queued(size_t* count) {
  *count = 0;
  if (fd_ < 0) return EBADF;
  int n = 0;
  if (ioctl(fd_, TIOCOUTQ, &n) != 0) return 0;  // a device that cannot tell holds nothing we can wait for
  *count = n > 0 ? static_cast<size_t>(n) : 0;
  return 0;
}

// The count is clamped because a control character holds one byte: 0 becomes 1 and 300 becomes
// 255. Setup and SetHandshake start from the device's current settings and so keep it, while a new
// Open sets it back to 0.
int Port::SetWakeCount(int count) {
  if (fd_ < 0) return EBADF;
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) return errno;
  // Without a time the line discipline polls readable only at VMIN bytes;
  // the descriptor is non-blocking, so reads are not held back by it.
  tio.c_cc[VMIN] = static_cast<cc_t>(std::clamp(count, 1, 255));
  tio.c_cc[VTIME] = 0;
  return tcsetattr(fd_, TCSANOW, &tio) == 0 ? 0 : errno;
}

int Port::Purge() {
  if (fd_ < 0) return EBADF;
  // Comes before the flush, while an observer can still take bytes that the flush would discard.
  Notify(LineEvent::Purge);
  return tcflush(fd_, TCIOFLUSH) == 0 ? 0 : errno;
}

int Port::Drain() {
  if (fd_ < 0) return EBADF;
  // A signal only restarts the wait. There is no deadline here, so the call lasts as long as the
  // device needs.
  while (tcdrain(fd_) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int Port::SetModemLine(int bit, bool on) {
  int bits = bit;
  // These requests set or clear just the bits given, so DTR and RTS can change without disturbing
  // each other.
  if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) != 0 && !NoModemLines(errno)) return errno;
  return 0;
}

int Port::SetDtr(bool on) {
  if (fd_ < 0) return EBADF;
  // The state keeps the requested level even on a device without modem lines; that is how an
  // observer learns of it.
  state_.dtr = on;
  Notify(LineEvent::Dtr);
  return SetModemLine(TIOCM_DTR, on);
}

int Port::SetRts(bool on) {
  if (fd_ < 0) return EBADF;
  state_.rts = on;
  Notify(LineEvent::Rts);
  return SetModemLine(TIOCM_RTS, on);
}

int Port::SetBreak(bool on) {
  if (fd_ < 0) return EBADF;
  state_.brk = on;
  Notify(LineEvent::Break);
  if (ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) != 0 && !NoModemLines(errno)) return errno;
  return 0;
}

int Port::GetModemStatus(ModemStatus* status) {
  *status = ModemStatus{};
  if (fd_ < 0) return EBADF;
  int bits = 0;
  // The status was cleared above, so a device without modem lines returns success with every input
  // off.
  if (ioctl(fd_, TIOCMGET, &bits) != 0) return NoModemLines(errno) ? 0 : errno;
  status->cts = bits & TIOCM_CTS;
  status->dsr = bits & TIOCM_DSR;
  status->ring = bits & TIOCM_RNG;
  status->carrier = bits & TIOCM_CD;
  return 0;
}

int Port::GetErrorCounts(ErrorCounts* counts) {
  *counts = ErrorCounts{};
  if (fd_ < 0) return EBADF;
  serial_icounter_struct c{};
  // Unlike the modem line calls, this passes the refusal on, so a caller can tell a device that
  // keeps no counts from one with no errors.
  if (ioctl(fd_, TIOCGICOUNT, &c) != 0) return errno;
  counts->frame = static_cast<uint32_t>(c.frame);
  counts->overrun = static_cast<uint32_t>(c.overrun);
  counts->parity = static_cast<uint32_t>(c.parity);
  counts->brk = static_cast<uint32_t>(c.brk);
  counts->bufferOverrun = static_cast<uint32_t>(c.buf_overrun);
  return 0;
}

}  // namespace plat::serial
