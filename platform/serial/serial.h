// Serial ports: termios line settings, bytes bounded by deadlines, modem
// control lines where the device has them, and the list of ports this
// machine offers. Errors are errno values (0 = success), never exceptions,
// so callers that keep the last error of a port operation can report it with
// its system text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat::serial {

enum class Parity { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class StopBits { One = 0, OneAndHalf = 1, Two = 2 };
enum class Handshake { Off = 0, Hardware = 1, Software = 2 };

/// The state of a line as a peer at the other end would notice it.
struct LineState {
  int baud = 9600;
  int dataBits = 8;
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;
  bool dtr = false;
  bool rts = false;
  bool brk = false;
  uint64_t sent = 0;  ///< bytes written since the port was opened
};

/// What happened on a line, for observers.
enum class LineEvent { Open, Close, Settings, Dtr, Rts, Break, Purge, Written };

/// Called with the device path, the event and the line state the event leaves.
/// Open and Written (bytes handed to the device) are reported after they
/// happened, every other event just before it takes effect, so an observer can
/// first take the bytes sent before it.
using Observer = std::function<void(const std::string& path, LineEvent event, const LineState& state)>;

/// Installs the process-wide observer (an empty one removes it). Simulated
/// peers on pseudo-terminals use it to see baud changes, DTR, RTS and break,
/// which a pseudo-terminal does not carry. Not for use while ports are busy.
void SetObserver(Observer observer);

/// "ttyUSB0" → "/dev/ttyUSB0"; a name holding a '/' is a path, used as given.
std::string DevicePath(const std::string& name);
/// The name a port is shown by: "/dev/ttyUSB0" → "ttyUSB0"; other paths as given.
std::string ShortName(const std::string& path);

/// Natural order of port names: digit runs compare as numbers ("ttyS2" before
/// "ttyS10"; "COM02" equals "COM2"), everything else by character code.
int NaturalCompare(const std::string& a, const std::string& b);

/// Variable that adds ports to the list (names or paths, separated by ':'):
/// pseudo-terminals never show up in sysfs.
inline constexpr const char* kExtraPortsVar = "QUENLAR_SERIAL_PORTS";

/// Serial ports of this machine (devices under /sys/class/tty with a device
/// behind them; ttyS* only when a UART is present) and those of the variable
/// above, as short names, in natural order, without duplicates.
std::vector<std::string> ListPorts();

/// Whether a port could be opened now.
enum class PortState { Available = 0, NotPresent = 1, InUse = 2, OtherError = -1 };
PortState CheckPort(const std::string& name);

/// One open serial port. Not shared between threads without a lock of the caller.
class Port {
 public:
  Port() = default;
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  /// Opens `name` (see DevicePath) for reading and writing, raw, 9600 8N1
  /// without flow control, exclusively: a port that another holds fails with
  /// EBUSY. A port of this object that is open fails with EALREADY.
  int Open(const std::string& name);
  int Close();
  bool IsOpen() const { return fd_ >= 0; }
  /// The descriptor to wait on for input (-1 while closed); reads and writes go through this class.
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  const LineState& State() const { return state_; }

  int Setup(int baud, int dataBits, Parity parity, StopBits stopBits);
  int SetHandshake(Handshake mode);
  Handshake GetHandshake() const { return handshake_; }

  /// Writes all of `data` within `timeoutMs` (-1: no limit). `written` gets what
  /// went out; ETIMEDOUT when the deadline came first.
  int Write(const void* data, size_t length, size_t* written, int timeoutMs);
  /// Reads `length` bytes within `timeoutMs` (-1: no limit, 0: only what is
  /// there). `got` gets what came; ETIMEDOUT when fewer came in time. Nothing
  /// is left pending after a time-out.
  int Read(void* data, size_t length, size_t* got, int timeoutMs);
  /// Bytes that can be read at once.
  int Pending(size_t* count);
  /// From now on a poll of Fd() reports input only once `count` bytes (1 to
  /// 255) wait, so that a waiter wakes once for a whole reply; reads still
  /// return what is there.
  int SetWakeCount(int count);

  /// Bytes written but not yet sent (0 on a device that cannot tell).
  int Queued(size_t* count);
  int Purge();  ///< discards what is queued in both directions
  int Drain();  ///< waits until everything written has gone out

  /// Modem control lines. A device without them (a pseudo-terminal) accepts
  /// the call and changes nothing: that is not an error.
  int SetDtr(bool on);
  int SetRts(bool on);
  int SetBreak(bool on);

  /// Input lines; all clear on a device without modem lines.
  struct ModemStatus {
    bool cts = false, dsr = false, ring = false, carrier = false;
  };
  int GetModemStatus(ModemStatus* status);

  /// The driver's counts of line errors since the device was set up.
  struct ErrorCounts {
    uint32_t frame = 0, overrun = 0, parity = 0, brk = 0, bufferOverrun = 0;
  };
  /// The driver's error (ENOTTY, EINVAL) on a device that keeps no counts.
  int GetErrorCounts(ErrorCounts* counts);

 private:
  void Notify(LineEvent event);
  int SetModemLine(int bit, bool on);

  int fd_ = -1;
  std::string path_;
  LineState state_;
  Handshake handshake_ = Handshake::Off;
};

}  // namespace plat::serial
