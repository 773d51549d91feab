// The module side of a download: entry into the boot loader, framed requests
// answered by ACK or NAK, and the page transfer that skips pages the module
// already holds.
#pragma once

#include <cstdint>
#include <string>

#include "hexfile.h"
#include "serial/serial.h"

namespace modflash {

/// Exit statuses.
enum Status { kOk = 0, kUsage = 1, kPort = 2, kNoBootLoader = 3, kFile = 4, kTransfer = 5, kVerify = 6 };

/// CRC-16 with polynomial 0x1021 from 0xFFFF, no final inversion.
uint16_t Crc16(const uint8_t* data, size_t length);

/// The line to the module as a download uses it.
class Wire {
 public:
  virtual ~Wire() = default;
  virtual int Baud() const = 0;
  /// All of `bytes` within `ms`.
  virtual bool Write(const std::string& bytes, int ms) = 0;
  /// The bytes waiting (up to `max`), else at most one arriving within `ms`;
  /// 0 when none came.
  virtual size_t Read(char* buffer, size_t max, int ms) = 0;
  virtual void Purge() = 0;
  /// Lets what was written go out, then changes the speed.
  virtual bool SetBaud(int baud) = 0;
  virtual void Pause(int ms) = 0;
};

/// An open serial port.
class PortWire : public Wire {
 public:
  explicit PortWire(plat::serial::Port* port) : port_(port) {}
  int Baud() const override { return port_->State().baud; }
  bool Write(const std::string& bytes, int ms) override;
  size_t Read(char* buffer, size_t max, int ms) override;
  void Purge() override { port_->Purge(); }
  bool SetBaud(int baud) override;
  void Pause(int ms) override;

 private:
  plat::serial::Port* port_;
};

/// Writes `image` through a line at 9600 8N1; `fast` moves the transfer to
/// 115200. Prints progress and "Error: …" lines; returns a Status.
int Download(Wire* wire, const std::string& portName, const Image& image, bool fast);

}  // namespace modflash
