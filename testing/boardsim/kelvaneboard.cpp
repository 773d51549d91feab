/*
 * Plays the board's end of the loader dialogue as a state machine over a flash image in memory,
 * driven one byte at a time. Each byte enters through OnByte, which gives it to the page being
 * collected, the handshake or the command buffer, in that order. A complete command goes to
 * Execute, which checks it, works on the flash and answers through FaultingPeer, so that faults
 * can alter the reply. Commands count only after a finished handshake, page data only after an
 * accepted write header. KelvaneBoard's accessors to the peer's state hold the wire's lock.
 */
#include <cstdio>

#include "boardsim.h"
#include "boardpeer.h"

namespace boardsim {

namespace {

constexpr uint8_t kAck = 'A';
// A command left half sent this long is given up: the host timed out and
// starts again.
constexpr int64_t kStaleCommandMs = 400;

// Whole length with the command byte, 0 for an unknown command. 6 carries three address bytes and
// a check byte; 4 and 5 have one more byte before the address. The page data after a 5 is not
// counted here, since TakeData collects it.
int CommandLength(uint8_t c) {
  switch (c) {
    case 1: case 10: case 11: case 17: return 1;
    case 6: return 5;
    case 4: case 5: return 6;
    default: return 0;
  }
}

std::string Hex2(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

}  // namespace

class KelvaneBoard::Peer : public FaultingPeer {
 public:
  Peer(KelvaneConfig config) : config_(std::move(config)), flash_(config_.flashBytes, config_.fill) {}

  void OnByte(modsim::Wire& wire, uint8_t byte, const plat::serial::LineState&) override {
    lastByteMs_ = modsim::Wire::SteadyMs();
    if (dataFor_ >= 0) return TakeData(wire, byte);
    if (step_ < 5) return Handshake(wire, byte);
    cmd_.push_back(byte);
    int need = CommandLength(cmd_[0]);
    // Only a first byte can get here, because an unknown one is dropped at once. 0xFF is no
    // command, so it stays free as the wake-up.
    if (need == 0) {
      // A wake-up in command mode: the host looks for the board again.
      if (byte == 0xFF) {
        cmd_.clear();
        step_ = 0;
        return Handshake(wire, byte);
      }
      wire.Violation("unknown command " + Hex2(byte));
      cmd_.clear();
      return;
    }
    if (static_cast<int>(cmd_.size()) < need) return;
    std::vector<uint8_t> c;
    // Empties cmd_ before the command runs, so the next byte starts a new one.
    c.swap(cmd_);
    Execute(wire, c);
  }

  // Each byte received moves the limit on. A handshake left half done has no limit; a wrong echo
  // or a new wake-up restarts it.
  int64_t Deadline() const override {
    return (!cmd_.empty() || dataFor_ >= 0) ? lastByteMs_ + kStaleCommandMs : 0;
  }
  // Drops the half command or page but keeps step_, so the host can send its next command without
  // a new handshake.
  void Tick(modsim::Wire&) override {
    cmd_.clear();
    dataFor_ = -1;
    data_.clear();
  }

  KelvaneConfig config_;
  std::vector<uint8_t> flash_;
  std::vector<Op> ops_;
  int handshakes_ = 0;

 private:
  // With the name "KEL4", 0xFF is answered by K, the echo K by E, E by L and L by 4; the echo of 4
  // is not answered and opens command mode.
  void Handshake(modsim::Wire& wire, uint8_t byte) {
    const std::string& n = config_.name;
    if (step_ == 0) {
      if (byte != 0xFF) return;
      if (config_.ignoreWakeups < 0) return;
      // wakeups_ is never reset, so the ignored wake-ups are the first of the board's life, not of
      // each handshake.
      if (wakeups_++ < config_.ignoreWakeups) return;
      Reply(wire, 0xFF, 0, {static_cast<uint8_t>(n[0])});
      step_ = 1;
      return;
    }
    // Steps 1..4: the echo of character step-1 is due.
    if (byte != static_cast<uint8_t>(n[static_cast<size_t>(step_ - 1)])) {
      step_ = 0;
      // The 0xFF that broke the sequence already counts as the next wake-up. The call goes one
      // level deep, as step_ is now 0.
      if (byte == 0xFF) Handshake(wire, byte);
      return;
    }
    if (step_ == 4) {
      step_ = 5;
      ++handshakes_;
      return;
    }
    uint8_t next = static_cast<uint8_t>(n[static_cast<size_t>(step_)]);
    if (step_ == 1 && config_.wrongSecond > 0) {
      --config_.wrongSecond;
      // Only the byte sent changes. The echo still due is the real second character, so a host
      // that echoes "?" falls back to step 0.
      next = '?';
    }
    wire.Send(next, 0, 0);
    ++step_;
  }

  // Low byte first: 00 80 0E gives 0x0E8000.
  static uint32_t Address(const std::vector<uint8_t>& c, size_t at) {
    return c[at] | (c[at + 1] << 8) | (static_cast<uint32_t>(c[at + 2]) << 16);
  }

  // XOR of everything between the command byte and the check byte: 05 00 00 80 0E needs 8E.
  bool CheckPacket(modsim::Wire& wire, const std::vector<uint8_t>& c) {
    uint8_t x = 0;
    for (size_t k = 1; k + 1 < c.size(); ++k) x ^= c[k];
    if (x == c.back()) return true;
    wire.Violation("wrong check byte of command " + std::to_string(c[0]));
    return false;
  }

  // An address has 24 bits and length is at most 256, so the sum cannot overflow.
  bool InFlash(modsim::Wire& wire, uint32_t address, uint32_t length) {
    if (address + length <= flash_.size()) return true;
    wire.Violation("address " + Hex2(address) + " beyond the flash");
    return false;
  }

  // With the default base 0xF0000 the extra starts are 0xE8000, 0xEA000 and 0xEC000, which cut the
  // last 64 KB below the base into 32, 8, 8 and 16 KB.
  bool SectorStart(uint32_t a) const {
    const uint32_t b = config_.bootBlockBase;
    return a % 65536 == 0 || a == b - 32768 || a == b - 24576 || a == b - 16384;
  }

  // A 4, 5 or 6 that fails its checks gets no reply and is not counted as an exchange, so a
  // fault's skip passes over valid ones only.
  void Execute(modsim::Wire& wire, const std::vector<uint8_t>& c) {
    const uint8_t command = c[0];
    Op op{command, 0, 0, wire.Now()};
    switch (command) {
      case 1:
        ops_.push_back(op);
        Reply(wire, command, 0,
              {static_cast<uint8_t>(config_.minor), static_cast<uint8_t>(config_.major), 0, kAck});
        break;
      case 11:
        ops_.push_back(op);
        Reply(wire, command, 0, {static_cast<uint8_t>(config_.flashId & 0xFF), kAck});
        break;
      case 17:
        ops_.push_back(op);
        Reply(wire, command, 0,
              {static_cast<uint8_t>((config_.flashId >> 8) & 0xFF), static_cast<uint8_t>(config_.flashId & 0xFF), kAck});
        break;
      case 10: {
        ops_.push_back(op);
        // Shaped before the erase, so that a silenced command leaves the flash as it was.
        auto reply = Shape(command, 0, {kAck});
        if (!reply.heard) break;
        std::fill(flash_.begin(), flash_.end(), 0xFF);
        Send(wire, reply, config_.chipEraseMs);
        break;
      }
      case 6: {
        op.address = Address(c, 1);
        uint8_t x = c[1] ^ c[2] ^ c[3];
        if (x != c[4]) {
          wire.Violation("wrong check byte of command 6");
          break;
        }
        if (!InFlash(wire, op.address, 1)) break;
        if (!SectorStart(op.address)) {
          wire.Violation("sector erase at " + Hex2(op.address) + ", no sector start");
          break;
        }
        auto reply = Shape(command, 0, {kAck, kAck});
        if (!reply.heard) break;
        ops_.push_back(op);
        // The sector runs to the next start or the end of the flash: an erase at 0xEA000 clears
        // 8192 bytes, up to 0xEC000.
        uint32_t end = op.address + 1;
        while (end < flash_.size() && !SectorStart(end)) ++end;
        std::fill(flash_.begin() + op.address, flash_.begin() + end, 0xFF);
        Send(wire, reply, 0);
        break;
      }
      case 5: {
        op.address = Address(c, 2);
        if (!CheckPacket(wire, c) || c[1] != 0) break;
        if (op.address % 256 != 0) {
          wire.Violation("page write at " + Hex2(op.address));
          break;
        }
        if (!InFlash(wire, op.address, 256)) break;
        // Header and data make one exchange: its number is taken once here and used again for the
        // data's reply.
        writeExchange_ = Begin(command);
        auto reply = ShapeAt(command, 0, writeExchange_, {kAck}, kNoCheck);
        if (!reply.heard) break;
        dataFor_ = static_cast<int64_t>(op.address);
        Send(wire, reply, 0);
        break;
      }
      case 4: {
        op.address = Address(c, 2);
        if (!CheckPacket(wire, c) || c[1] != 0) break;
        if (op.address % 256 != 0) {
          wire.Violation("page read at " + Hex2(op.address));
          break;
        }
        if (!InFlash(wire, op.address, 256)) break;
        std::vector<uint8_t> page(flash_.begin() + op.address, flash_.begin() + op.address + 256);
        const int n = Begin(command);
        const Fault* flip = Find(command, 0, n);
        if (flip && flip->kind == Fault::FlipBit) {
          // A page has 2048 bits; value 2050 wraps to bit 2 of byte 0. Flipping before the reply
          // is built makes the check byte agree, and turns a uniform page into a long reply.
          int bit = flip->value % 2048;
          page[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1 << (bit % 8));
        }
        // A page of one value goes out as 5 bytes, any other as 260. In both the check byte is the
        // XOR of the form byte (0 or 1) and the data sent, and stands second to last.
        bool uniform = std::all_of(page.begin(), page.end(), [&](uint8_t v) { return v == page[0]; });
        std::vector<uint8_t> bytes{kAck};
        if (uniform) {
          bytes.push_back(0);
          bytes.push_back(page[0]);
          bytes.push_back(page[0]);
        } else {
          uint8_t x = 1;
          bytes.push_back(1);
          for (uint8_t v : page) {
            bytes.push_back(v);
            x ^= v;
          }
          bytes.push_back(x);
        }
        bytes.push_back(kAck);
        auto reply = ShapeAt(command, 0, n, bytes, bytes.size() - 2);
        if (!reply.heard) break;
        ops_.push_back(op);
        Send(wire, reply, 0);
        break;
      }
    }
  }

  void TakeData(modsim::Wire& wire, uint8_t byte) {
    data_.push_back(byte);
    if (data_.size() < 257) return;
    const uint32_t address = static_cast<uint32_t>(dataFor_);
    // Cleared before the check, so the next byte is read as a command even when the page is
    // refused.
    dataFor_ = -1;
    std::vector<uint8_t> d;
    d.swap(data_);
    uint8_t x = 0;
    for (size_t k = 0; k < 256; ++k) x ^= d[k];
    if (x != d[256]) {
      wire.Violation("wrong check byte of the page at " + Hex2(address));
      return;
    }
    auto reply = ShapeAt(5, 1, writeExchange_, {kAck}, kNoCheck);
    if (!reply.heard) return;
    bool erased = true;
    for (size_t k = 0; k < 256; ++k) {
      uint8_t& cell = flash_[address + k];
      // A write can only clear bits. Over 0x5A, 0x12 is stored intact, while 0xA5 leaves 0x00 and
      // is reported; the page is acknowledged either way.
      if ((cell & d[k]) != d[k]) erased = false;
      cell &= d[k];
    }
    if (!erased) wire.Violation("page write at " + Hex2(address) + " without an erase");
    ops_.push_back({5, address, 0, wire.Now()});
    Send(wire, reply, 0);
  }

  int step_ = 0;  // 0 waiting for a wake-up, 1..4 the echo of that character due, 5 commands
  int wakeups_ = 0;
  std::vector<uint8_t> cmd_, data_;
  int64_t dataFor_ = -1;  // page address whose 257 bytes are due
  int writeExchange_ = 0;
  int64_t lastByteMs_ = 0;
};

KelvaneBoard::KelvaneBoard(KelvaneConfig config, bool observeLine)
    : wire_(std::make_unique<modsim::Wire>(observeLine)), peer_(std::make_unique<Peer>(std::move(config))) {
  // Handshake indexes four characters, so the name is fixed before the wire starts: "AB" becomes
  // "ABKE", a longer one is cut.
  if (peer_->config_.name.size() != 4) peer_->config_.name = (peer_->config_.name + "KEL4").substr(0, 4);
  wire_->Start(peer_.get());
}

// peer_ is declared after wire_ and so destroyed first; the wire, which was given a plain pointer
// to it, must stop before that.
KelvaneBoard::~KelvaneBoard() { wire_->Stop(); }

const std::string& KelvaneBoard::Path() const { return wire_->Path(); }
double KelvaneBoard::Now() const { return wire_->Now(); }

void KelvaneBoard::AddFault(const Fault& fault) {
  std::lock_guard<std::mutex> hold(wire_->Lock());
  peer_->Add(fault);
}

void KelvaneBoard::SetPacing(bool on) {
  std::lock_guard<std::mutex> hold(wire_->Lock());
  wire_->SetPacing(on);
}

std::vector<uint8_t> KelvaneBoard::Flash() {
  std::lock_guard<std::mutex> hold(wire_->Lock());
  return peer_->flash_;
}

// Stores the bytes as given, without the AND of a page write, and drops what would pass the end.
void KelvaneBoard::SetFlash(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> hold(wire_->Lock());
  for (size_t k = 0; k < bytes.size() && address + k < peer_->flash_.size(); ++k) peer_->flash_[address + k] = bytes[k];
}

std::vector<Op> KelvaneBoard::Ops() {
  std::lock_guard<std::mutex> hold(wire_->Lock());
  wire_->Drain();
  return peer_->ops_;
}

std::vector<LogEntry> KelvaneBoard::Log() {
  std::lock_guard<std::mutex> hold(wire_->Lock());
  wire_->Drain();
  return wire_->LogEntries();
}

std::vector<std::string> KelvaneBoard::Violations() {
  std::lock_guard<std::mutex> hold(wire_->Lock());
  wire_->Drain();
  return wire_->ViolationList();
}

int KelvaneBoard::Handshakes() {
  std::lock_guard<std::mutex> hold(wire_->Lock());
  wire_->Drain();
  return peer_->handshakes_;
}

}  // namespace boardsim
