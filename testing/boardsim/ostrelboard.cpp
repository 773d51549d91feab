/*
 * Plays a board's loader at the far end of a wire, answering version requests, block writes and
 * block reads from three memories held in vectors. The wire hands over bytes one at a time; the
 * peer gathers them behind a sync pattern, checks header and checksum, and only then executes the
 * command. Malformed packets get a recorded violation instead of a reply, and configured faults
 * can bend the replies to valid ones. The outer class starts the wire with its peer, stops it on
 * destruction, and takes the wire's lock whenever it touches the peer's state.
 */
#include <cstdio>

#include "boardpeer.h"
#include "boardsim.h"

namespace boardsim {

namespace {

constexpr uint8_t kSync[4] = {0xAA, 0x55, 0x99, 0x66};
// An 8-byte block header plus 2,048 data bytes, so a block carries at most 1,024 words.
constexpr size_t kMaxPayload = 2056;
// Silence after which an unfinished packet is dropped, counted from its last byte.
constexpr int64_t kStalePacketMs = 400;

}  // namespace

class OstrelBoard::Peer : public FaultingPeer {
 public:
  // The chip memory starts as zeros, both flashes as erased cells of 0xFF.
  explicit Peer(OstrelConfig config)
      : config_(std::move(config)), chip_(kChip, 0), parallel_(kFlash, 0xFF), serial_(kFlash, 0xFF) {}

  // Runs once per received byte and returns early until a whole packet has gathered, so each check
  // below sees the same growing buffer again.
  void OnByte(modsim::Wire& wire, uint8_t byte, const plat::serial::LineState&) override {
    lastByteMs_ = modsim::Wire::SteadyMs();
    in_.push_back(byte);
    // Sync first: anything else before it is noise.
    auto synced = [this] {
      for (size_t k = 0; k < in_.size() && k < 4; ++k)
        if (in_[k] != kSync[k]) return false;
      return true;
    };
    bool dropped = false;
    // Drops from the front only until the rest could begin a sync. After AA AA the first AA goes
    // and the second stays, so a 55 that follows still fits.
    while (!in_.empty() && !synced()) {
      in_.erase(in_.begin());
      dropped = true;
    }
    if (dropped && !straying_) wire.Violation("stray bytes before a packet");
    // Keeps a run of noise to one violation: the flag holds until a full sync has arrived. For 00
    // 13 AA the 00 is reported, the 13 is dropped silently, and AA waits for the rest.
    straying_ = in_.size() < 4 && (straying_ || dropped);
    if (in_.size() < 10) return;
    const uint8_t command = in_[4];
    // Command and length each travel with their complement: command 2 is followed by 253, and
    // length 12 by 65523, low byte first. An even length is required because the checksum adds
    // 16-bit words.
    const size_t length = in_[6] | (in_[7] << 8);
    if (in_[5] != 255 - command || static_cast<size_t>(in_[8] | (in_[9] << 8)) != 65535 - length || length > kMaxPayload ||
        length % 2 != 0) {
      wire.Violation("bad packet header " + Hex({in_.begin(), in_.begin() + 10}));
      in_.clear();
      return;
    }
    // An empty payload has no checksum, so the packet ends after its 10 header bytes; otherwise
    // two checksum bytes follow the payload.
    const size_t whole = length == 0 ? 10 : length + 12;
    if (in_.size() < whole) return;
    std::vector<uint8_t> p;
    // The swap empties the buffer for the next packet, which also ends the stale-packet deadline.
    p.swap(in_);
    // Recorded before the checksum test, so Packets() also shows damaged and unanswered packets.
    packets_.push_back(p);
    if (length > 0) {
      uint32_t sum = 0;
      // The stored checksum is part of the sum and brings it to 0 modulo 65536. At most 1,029
      // words are added, which cannot overflow 32 bits.
      for (size_t k = 10; k < whole; k += 2) sum += p[k] | (p[k + 1] << 8);
      if (sum % 65536 != 0) {
        wire.Violation("bad checksum of command " + std::to_string(command));
        return;
      }
    }
    Execute(wire, p, length);
  }

  // Zero while nothing is pending; otherwise the time at which Tick discards the partial packet,
  // without a violation.
  int64_t Deadline() const override { return in_.empty() ? 0 : lastByteMs_ + kStalePacketMs; }
  void Tick(modsim::Wire&) override { in_.clear(); }

  // Gives a pointer into the live memory, or null for an unknown number; outside the wire's own
  // calls the lock must be held while it is used.
  std::vector<uint8_t>* Memory(int destination) {
    switch (destination) {
      case 1: return &chip_;
      case 2: return &parallel_;
      case 3: return &serial_;
      default: return nullptr;
    }
  }

  OstrelConfig config_;
  std::vector<uint8_t> chip_, parallel_, serial_;
  std::vector<std::vector<uint8_t>> packets_;
  std::vector<Op> ops_;

 private:
  // Expects a packet whose header and checksum have passed. Each path that ends in a violation
  // leaves the memories and the list of operations as they were.
  void Execute(modsim::Wire& wire, const std::vector<uint8_t>& p, size_t length) {
    const uint8_t command = p[4];
    if (command == 0) {
      if (length != 0) return wire.Violation("version request with a payload");
      // With versionAfter 1, the first request is counted and ignored and the second is answered.
      if (versionsSeen_++ < config_.versionAfter) return;
      ops_.push_back({0, 0, 0, wire.Now()});
      return Reply(wire, 0, 0, {config_.version.begin(), config_.version.end()});
    }
    if (command != 2 && command != 3) return wire.Violation("unknown command " + std::to_string(command));
    // The length test must come first: a packet without payload has only 10 bytes, and p[11] would
    // lie beyond it.
    if (length < 8 || p[11] != 0xA5 || p[17] != 0) return wire.Violation("bad block header");
    // Reads name their memory 4 higher than writes do: 7 in a read is the memory that 3 is in a
    // write.
    const int dest = p[10] - (command == 3 ? 4 : 0);
    const size_t words = p[12] | (p[13] << 8);
    // The 24-bit address counts words: 0x000C00 is word 3,072 and so byte 6,144.
    const uint32_t offset = 2 * (p[14] | (p[15] << 8) | (static_cast<uint32_t>(p[16]) << 16));
    std::vector<uint8_t>* memory = Memory(dest);
    if (!memory) return wire.Violation("destination " + std::to_string(p[10]) + " of command " + std::to_string(command));
    // Both copies below rely on this bound; a block ending exactly at the memory's end is allowed.
    if (offset + 2 * words > memory->size())
      return wire.Violation("block at " + std::to_string(offset) + " beyond memory " + std::to_string(dest));
    if (command == 2) {
      if (length != 8 + 2 * words) return wire.Violation("write block of " + std::to_string(words) + " words holds " +
                                                          std::to_string(length - 8) + " bytes");
      auto reply = Shape(2, 0, {'A', 'A'});
      // A request the fault makes unheard must leave no trace, so this comes before the copy and
      // the record.
      if (!reply.heard) return;
      // A reply whose second "A" is cut stands for a write that failed half way.
      std::copy(p.begin() + 18, p.begin() + 18 + static_cast<long>(2 * words), memory->begin() + offset);
      ops_.push_back({2, offset, dest, wire.Now()});
      return Send(wire, reply, 0);
    }
    if (length != 8) return wire.Violation("read block with data");
    // Taken once and used for both the lookup and the shaping, so that both judge the same
    // occurrence of the command.
    const int n = Begin(3);
    std::vector<uint8_t> bytes(1 + 2 * words, 'A');
    std::copy_n(memory->begin() + offset, 2 * words, bytes.begin() + 1);
    const Fault* flip = Find(3, 0, n);
    if (flip && flip->kind == Fault::FlipBit && words > 0) {
      // The value counts bits through the data, wrapping at its end, and the leading 'A' is
      // skipped: 9 flips bit 1 of the second data byte. Zero words are excluded above, as the
      // modulus would be zero.
      size_t at = 1 + static_cast<size_t>(flip->value / 8) % (2 * words);
      bytes[at] ^= static_cast<uint8_t>(1 << (flip->value % 8));
    }
    auto reply = ShapeAt(3, 0, n, bytes, kNoCheck);
    // The read's acknowledgement is its first byte.
    if (flip && flip->kind == Fault::WrongAck) {
      // Puts the complete data back behind the 'N', so only the acknowledgement differs from a
      // good reply.
      reply.bytes = bytes;
      reply.bytes[0] = 'N';
    }
    if (!reply.heard) return;
    ops_.push_back({3, offset, dest, wire.Now()});
    Send(wire, reply, 0);
  }

  std::vector<uint8_t> in_;
  bool straying_ = false;  // inside a run of bytes that are no packet
  int versionsSeen_ = 0;
  int64_t lastByteMs_ = 0;
};

OstrelBoard::OstrelBoard(OstrelConfig config, bool observeLine)
    : wire_(std::make_unique<modsim::Wire>(observeLine)), peer_(std::make_unique<Peer>(std::move(config))) {
  wire_->Start(peer_.get());
}

// The wire is stopped while the peer it calls into still exists.
OstrelBoard::~OstrelBoard() { wire_->Stop(); }

const std::string& OstrelBoard::Path() const { return wire_->Path(); }
double OstrelBoard::Now() const { return wire_->Now(); }

void OstrelBoard::AddFault(const Fault& fault) {
  std::lock_guard<std::mutex> hold(wire_->Lock());
  peer_->Add(fault);
}

void OstrelBoard::SetPacing(bool on) {
  std::lock_guard<std::mutex> hold(wire_->Lock());
  wire_->SetPacing(on);
}

// Returns a copy made under the lock, so the caller can keep it while the board goes on writing;
// an unknown number gives an empty vector.
std::vector<uint8_t> OstrelBoard::Memory(int destination) {
  std::lock_guard<std::mutex> hold(wire_->Lock());
  auto* m = peer_->Memory(destination);
  return m ? *m : std::vector<uint8_t>{};
}

std::vector<std::vector<uint8_t>> OstrelBoard::Packets() {
  std::lock_guard<std::mutex> hold(wire_->Lock());
  wire_->Drain();
  return peer_->packets_;
}

std::vector<Op> OstrelBoard::Ops() {
  // The lock spans both the drain and the copy, so the caller gets one consistent snapshot.
  std::lock_guard<std::mutex> hold(wire_->Lock());
  wire_->Drain();
  return peer_->ops_;
}

std::vector<LogEntry> OstrelBoard::Log() {
  std::lock_guard<std::mutex> hold(wire_->Lock());
  wire_->Drain();
  return wire_->LogEntries();
}

std::vector<std::string> OstrelBoard::Violations() {
  std::lock_guard<std::mutex> hold(wire_->Lock());
  wire_->Drain();
  return wire_->ViolationList();
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  // Two digits and the terminating zero need three of these bytes.
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

// Keeps one direction of the traffic, in the order of the log.
static std::vector<uint8_t> BytesOf(const std::vector<LogEntry>& log, LogEntry::Kind kind) {
  std::vector<uint8_t> out;
  for (const LogEntry& e : log)
    if (e.kind == kind) out.push_back(e.byte);
  return out;
}

std::vector<uint8_t> HostBytes(const std::vector<LogEntry>& log) { return BytesOf(log, LogEntry::Host); }
std::vector<uint8_t> BoardBytes(const std::vector<LogEntry>& log) { return BytesOf(log, LogEntry::Module); }

}  // namespace boardsim
