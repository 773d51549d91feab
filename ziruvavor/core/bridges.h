// What the host boards' bridge programs and the configurator must agree on.
// The simulated boards include this too, so a change shows in both; a real
// shield needs a sketch that answers these same bytes.
#pragma once

#include <cstdint>

namespace zv::bridge {

// Shield: the sketch's handshake, two challenges and their answers.
inline constexpr uint8_t kChallenge1 = 0x17, kAnswer1 = 0xE8;
inline constexpr uint8_t kChallenge2 = 0x71, kAnswer2 = 0x8E;
// Shield: EEPROM bytes 0..1 while the sketch runs normally ("VI"), and what
// the configurator writes there to ask for the bridge ("VB").
inline constexpr uint8_t kIdleMarker[2] = {0x56, 0x49};
inline constexpr uint8_t kRequestMarker[2] = {0x56, 0x42};
// Shield: the STK500 version 2 probe asks for this parameter (software major
// version, as the version 1 probe's 0x81).
inline constexpr uint8_t kV2Parameter = 0x91;

// STK500 bytes the proxy and the boot loaders speak.
inline constexpr uint8_t kStkOk = 0x10, kStkInSync = 0x14, kCrcEop = 0x20;
inline constexpr uint8_t kStkGetSync = 0x30, kStkGetSignOn = 0x31, kStkGetParameter = 0x41;
inline constexpr uint8_t kStkLeaveProgmode = 0x51, kStkLoadAddress = 0x55;
inline constexpr uint8_t kStkProgPage = 0x64, kStkReadPage = 0x74;
inline constexpr uint8_t kStkSwMajor = 0x81;
inline constexpr uint8_t kV2Start = 0x1B, kV2Token = 0x0E;
inline constexpr uint8_t kV2GetParameter = 0x03, kV2LeaveProgmode = 0x11;

// BASIC Stamp: the bridge program's framing codes.
inline constexpr uint8_t kStampMore = 1, kStampLast = 2, kStampPull = 3, kStampPrompt = 4;
inline constexpr uint8_t kStampSaveLanguage = 5, kStampLoadLanguage = 6, kStampControl = 0x55;
inline constexpr uint8_t kStampReady = 0x22;  // sent by the program when it starts
// BASIC Stamp bridge file: the packet count, then 18-byte packets.
inline constexpr int kStampCountOffset = 943, kStampPacket = 18;

// Controller packets, and the bridge program's relay cell.
inline constexpr uint8_t kInfo = 0xF0, kReadF2 = 0xF2, kReadF7 = 0xF7, kWriteF8 = 0xF8, kWriteF4 = 0xF4;
inline constexpr uint8_t kF4Kind = 0x0B, kPrompt = 0xE3, kPromptKind = 0x52;
inline constexpr uint8_t kBeginDownload = 0xEC, kEndDownload = 0xFC;
inline constexpr uint16_t kRelayCell = 0x0140, kLanguageAddress = 20;
inline constexpr uint8_t kCellTaken = 1, kCellStart = 2, kCellRequest = 3, kCellRelease = 0;
/// The bridge program's name: the first 8 bytes of the stored program's header.
inline constexpr char kBridgeName[9] = "$Kirpo.1";
// Controller bridge file: at 125 the count of 35-byte records and the
// program size; the image follows the records in 128-byte blocks.
inline constexpr int kRecordsOffset = 125, kRecordSize = 35, kHeaderSize = 16, kBlockSize = 128;

}  // namespace zv::bridge
