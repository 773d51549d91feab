// One serial port as the device proxies use it: every operation returns an
// error code (0 = success) and keeps it as the port's last error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "serial/serial.h"

namespace zv {

class CSerial {
 public:
  enum ReadMode { kNonBlocking = 0, kBlocking = 1 };
  enum Escape { kSetRts = 3, kClearRts = 4, kSetDtr = 5, kClearDtr = 6, kSetBreak = 8, kClearBreak = 9 };
  static constexpr uint32_t kEventBreak = 0x40;

  CSerial() = default;
  virtual ~CSerial() = default;

  /// Opens a port name of the port list or a device path; EALREADY when open.
  virtual int Open(const std::string& name);
  virtual int Close();
  virtual int Setup(int baud, int dataBits, plat::serial::Parity parity, plat::serial::StopBits stopBits);
  virtual int SetMask(uint32_t mask);
  virtual int SetupHandshaking(plat::serial::Handshake mode);
  /// Blocking reads wait for their bytes up to their time-out; non-blocking
  /// ones return at once with what is there.
  virtual int SetupReadTimeouts(ReadMode mode);
  /// Bounded by `timeoutMs` (-1 no limit); ETIMEDOUT when it ran out.
  virtual int Write(const void* data, size_t length, size_t* written, int timeoutMs);
  virtual int Read(void* data, size_t length, size_t* got, int timeoutMs);
  int Purge();
  int Flush();
  int EscapeFunction(int code);
  /// Line errors since the last call (or the open), as kErrorFrame and the
  /// others; 0 where the device counts none. The counts are taken as seen.
  uint32_t GetError();
  static constexpr uint32_t kErrorRxOver = 0x01, kErrorOverrun = 0x02, kErrorParity = 0x04, kErrorFrame = 0x08,
                            kErrorBreak = 0x10;
  /// The flags for the counts `now` against those seen `before`.
  static uint32_t ErrorFlags(const plat::serial::Port::ErrorCounts& before, const plat::serial::Port::ErrorCounts& now);

  bool IsOpen() const { return port_.IsOpen(); }
  int GetLastError() const { return last_; }
  int GetBaudrate() const { return IsOpen() ? port_.State().baud : -1; }
  uint32_t GetEventMask() const { return IsOpen() ? mask_ : 0; }
  plat::serial::Port& Port() { return port_; }

 private:
  int Keep(int err) { return last_ = err; }
  int last_ = 0;
  uint32_t mask_ = 0;
  plat::serial::Port::ErrorCounts seen_;
  ReadMode mode_ = kNonBlocking;
  plat::serial::Port port_;
};

}  // namespace zv
