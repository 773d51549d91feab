// The two demonstration boards' loaders on pseudo-terminal pairs, for tests of
// the builder's downloads. Each answers from a thread of the test process (or
// of the `boardsim` program), keeps the memories the host writes, logs every
// byte with its time and counts what a real loader would not accept as
// violations. Faults change the answer to one command for a number of
// exchanges. The wire is modsim's: its pacing holds both directions to 10
// bits a byte at the speed the host set.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modsim.h"

namespace boardsim {

using modsim::LogEntry;

/// What a loader does to one reply instead of its normal answer.
struct Fault {
  enum Kind {
    Silent,     ///< no reply at all; the command is as if never heard
    WrongAck,   ///< the reply's last byte becomes "N" (a block read's: its first, the acknowledgement)
    WrongCheck, ///< the reply's check byte is off by one
    Delay,      ///< the reply starts `value` ms late
    Cut,        ///< only the first `value` bytes of the reply go out
    FlipBit,    ///< bit `value` of the data read back is flipped (the check agrees with it)
    Stale,      ///< `value` extra "A" bytes follow the reply
  } kind = Silent;
  uint8_t command = 0;  ///< the command byte; 0xFF the wake-up of the handshake
  int phase = 0;        ///< first-family page write: 0 the header's reply, 1 the data's
  int value = 0;
  int skip = 0;         ///< exchanges of this command answered normally first, from now on
  int times = 1;        ///< exchanges affected; -1 all later ones
};

/// One command as the loader carried it out.
struct Op {
  uint8_t command = 0;
  uint32_t address = 0;  ///< byte address (first family) or the block's byte offset (second)
  int destination = 0;   ///< second family: the memory code
  double ms = 0;         ///< when its last byte arrived, on the log's clock
};

struct KelvaneConfig {
  std::string name = "KEL4";  ///< the four characters it sends, one per wake-up or echo
  int major = 4, minor = 0;
  uint32_t flashId = 0xB9;    ///< answered to 11 (its low byte) or 17 (two bytes)
  uint32_t flashBytes = 1u << 20;
  uint32_t bootBlockBase = 0xF0000;  ///< the small sectors lie 32, 24 and 16 KB below it
  int ignoreWakeups = 0;      ///< wake-ups left unanswered first; -1 never answers
  int wrongSecond = 0;        ///< handshakes whose second character comes wrong
  int chipEraseMs = 20;
  uint8_t fill = 0x5A;        ///< what the flash holds before anything is erased
};

/// The first family's loader: handshake, version, flash query, chip and sector
/// erase, page write and page read with their check bytes, over a NOR flash
/// (erase sets 0xFF, a write ANDs).
class KelvaneBoard {
 public:
  explicit KelvaneBoard(KelvaneConfig config = {}, bool observeLine = true);
  ~KelvaneBoard();
  KelvaneBoard(const KelvaneBoard&) = delete;
  KelvaneBoard& operator=(const KelvaneBoard&) = delete;

  const std::string& Path() const;
  void AddFault(const Fault& fault);
  void SetPacing(bool on);
  std::vector<uint8_t> Flash();
  void SetFlash(uint32_t address, const std::vector<uint8_t>& bytes);
  std::vector<Op> Ops();
  std::vector<LogEntry> Log();
  std::vector<std::string> Violations();
  int Handshakes();  ///< completed ones
  double Now() const;

  class Peer;

 private:
  std::unique_ptr<modsim::Wire> wire_;
  std::unique_ptr<Peer> peer_;
};

struct OstrelConfig {
  std::string version = "01.05";  ///< the five bytes of the version reply (sent as they are)
  int versionAfter = 0;           ///< version requests left unanswered first (the PROGRAM button)
};

/// The second family's loader: framed packets (sync, complements, length,
/// word checksum), version, block write and block read, over the chip memory
/// (128 KB), the parallel and the serial flash (4 MB each).
class OstrelBoard {
 public:
  static constexpr uint32_t kChip = 131072, kFlash = 4194304;
  explicit OstrelBoard(OstrelConfig config = {}, bool observeLine = true);
  ~OstrelBoard();
  OstrelBoard(const OstrelBoard&) = delete;
  OstrelBoard& operator=(const OstrelBoard&) = delete;

  const std::string& Path() const;
  void AddFault(const Fault& fault);
  void SetPacing(bool on);
  /// Memory by destination code: 1 the chip, 2 parallel flash, 3 serial flash.
  std::vector<uint8_t> Memory(int destination);
  /// Every packet received whole, as it came.
  std::vector<std::vector<uint8_t>> Packets();
  std::vector<Op> Ops();
  std::vector<LogEntry> Log();
  std::vector<std::string> Violations();
  double Now() const;

  class Peer;

 private:
  std::unique_ptr<modsim::Wire> wire_;
  std::unique_ptr<Peer> peer_;
};

/// Bytes as hex pairs separated by blanks ("AA 55 99 66").
std::string Hex(const std::vector<uint8_t>& bytes);
/// The host's or the board's bytes of a log, in order.
std::vector<uint8_t> HostBytes(const std::vector<LogEntry>& log);
std::vector<uint8_t> BoardBytes(const std::vector<LogEntry>& log);

}  // namespace boardsim
