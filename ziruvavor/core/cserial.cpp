/*
 * Puts one platform serial port behind calls that record their result as the last error. The read
 * mode and the event mask are kept here rather than in the port, and opening resets both, so they
 * must be chosen after each open.
 */
#include "cserial.h"

#include <cerrno>

namespace zv {

int CSerial::Open(const std::string& name) {
  if (port_.IsOpen()) return Keep(EALREADY);
  if (int err = port_.Open(name)) return Keep(err);
  mask_ = 0xC1;
  mode_ = kNonBlocking;
  // Taking the counts now keeps errors from before the open out of the first GetError.
  port_.GetErrorCounts(&seen_);
  return Keep(0);
}

int CSerial::Close() {
  if (!port_.IsOpen()) return Keep(EBADF);
  return Keep(port_.Close());
}

int CSerial::Setup(int baud, int dataBits, plat::serial::Parity parity, plat::serial::StopBits stopBits) {
  return Keep(port_.Setup(baud, dataBits, parity, stopBits));
}

int CSerial::SetMask(uint32_t mask) {
  if (!port_.IsOpen()) return Keep(EBADF);
  mask_ = mask;
  return Keep(0);
}

int CSerial::SetupHandshaking(plat::serial::Handshake mode) { return Keep(port_.SetHandshake(mode)); }

// Stores the mode without touching the port; it takes effect at the next Read.
int CSerial::SetupReadTimeouts(ReadMode mode) {
  if (!port_.IsOpen()) return Keep(EBADF);
  if (mode != kNonBlocking && mode != kBlocking) return Keep(EINVAL);
  mode_ = mode;
  return Keep(0);
}

int CSerial::Write(const void* data, size_t length, size_t* written, int timeoutMs) {
  return Keep(port_.Write(data, length, written, timeoutMs));
}

int CSerial::Read(void* data, size_t length, size_t* got, int timeoutMs) {
  // In non-blocking mode the caller's time-out is replaced by 0, so a request for 200 ms still
  // doesn't wait.
  return Keep(port_.Read(data, length, got, mode_ == kBlocking ? timeoutMs : 0));
}

int CSerial::Purge() { return Keep(port_.Purge()); }

int CSerial::Flush() { return Keep(port_.Drain()); }

int CSerial::EscapeFunction(int code) {
  switch (code) {
    case kSetRts: return Keep(port_.SetRts(true));
    case kClearRts: return Keep(port_.SetRts(false));
    case kSetDtr: return Keep(port_.SetDtr(true));
    case kClearDtr: return Keep(port_.SetDtr(false));
    case kSetBreak: return Keep(port_.SetBreak(true));
    case kClearBreak: return Keep(port_.SetBreak(false));
    default: return Keep(EINVAL);
  }
}

// Counts are compared for inequality, so a counter that wrapped around still raises its flag. A
// rise from 3 to 5 gives one flag, not a number.
uint32_t CSerial::ErrorFlags(const plat::serial::Port::ErrorCounts& before, const plat::serial::Port::ErrorCounts& now) {
  uint32_t flags = 0;
  if (now.bufferOverrun != before.bufferOverrun) flags |= kErrorRxOver;
  if (now.overrun != before.overrun) flags |= kErrorOverrun;
  if (now.parity != before.parity) flags |= kErrorParity;
  if (now.frame != before.frame) flags |= kErrorFrame;
  if (now.brk != before.brk) flags |= kErrorBreak;
  return flags;
}

// When the counts can't be read, seen_ stays as it was, so a later call can still report the
// change. The last error is not altered.
uint32_t CSerial::GetError() {
  plat::serial::Port::ErrorCounts now;
  if (port_.GetErrorCounts(&now)) return 0;
  uint32_t flags = ErrorFlags(seen_, now);
  seen_ = now;
  return flags;
}

}  // namespace zv
