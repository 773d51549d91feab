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

/// Writes `image` through an open port at 9600 8N1; `fast` moves the transfer
/// to 115200. Prints progress and "Error: …" lines; returns a Status.
int Download(plat::serial::Port* port, const std::string& portName, const Image& image, bool fast);

}  // namespace modflash
