// The host boards a module can sit behind, as the configurator meets them on
// the line. Behaviour the boards' own programs leave open is decided here:
// the boot loader listens for 1 s after a reset; the sketch, once in bridge
// mode, writes the idle marker back; the Stamp's program sends its ready byte
// 100 ms after the byte that starts it; the controller stores a block at once,
// sends 'E' 250 ms after the last block when no '?' follows, and gives a
// download up when the port closes.
#include <algorithm>
#include <cstdio>

#include "bridges.h"
#include "modsim.h"

namespace modsim {

namespace b = zv::bridge;
using plat::serial::LineEvent;
using plat::serial::LineState;

namespace {

// Resets come from the observer's line events: DTR rising after it fell.
class ShieldPeer : public Peer {
 public:
  // The peer is a state machine: a reset leads to Boot, the boot loader's end to Idle, Bridge or
  // Dead, and a completed handshake from Idle to Bridge. The module and the record are borrowed
  // and must outlive the peer; what the record holds is what a test can look at afterwards.
  ShieldPeer(const Board& board, ModulePeer* module, BoardRecord* record)
      : board_(board), module_(module), record_(record) {
    // Without the idle marker both cells read 0xFF, as erased EEPROM does.
    record_->eeprom = {board.idleMarker ? b::kIdleMarker[0] : uint8_t{0xFF},
                       board.idleMarker ? b::kIdleMarker[1] : uint8_t{0xFF}};
    mode_ = board.sketch ? Idle : Dead;
  }

  void OnLine(Wire& wire, LineEvent event, const LineState& line) override {
    if (event != LineEvent::Dtr) return;
    if (!line.dtr) {
      fell_ = true;
      return;
    }
    // Opening the port may raise DTR without an earlier fall; that is not a reset and leaves the
    // mode alone.
    if (!fell_) return;
    fell_ = false;
    mode_ = Boot;
    bootUntil_ = wire.SteadyMs() + 1000;
    // A command cut short by the reset must not be joined to the first bytes of the new session.
    stk_.clear();
  }

  void OnByte(Wire& wire, uint8_t byte, const LineState& line) override {
    // No timer ends the boot window; the first byte after it does. The sketch is started before
    // the switch, so that same byte already goes to the sketch and is not lost to the loader.
    if (mode_ == Boot && wire.SteadyMs() >= bootUntil_) StartSketch();
    switch (mode_) {
      case Boot:
        if (!Hears(line, board_.loader == Board::Atmega ? 57600 : 115200)) return;
        if (board_.loader == Board::Stk500v2)
          V2(wire, byte);
        else
          V1(wire, byte);
        return;
      case Idle:
        if (Hears(line, 9600)) Handshake(wire, byte);
        return;
      case Bridge:
        if (Hears(line, 9600)) module_->Take(byte);
        return;
      case Dead: return;
    }
  }

 private:
  enum Mode { Boot, Idle, Bridge, Dead };

  int Baud() const { return board_.loader == Board::Atmega ? 57600 : 115200; }
  void Put(Wire& wire, const std::string& bytes) {
    for (char c : bytes) wire.Send(static_cast<uint8_t>(c), 0, Baud());
  }

  // Decides what runs after the boot loader. A request marker in the EEPROM, put there through the
  // loader's page write, leads straight to Bridge without a handshake; otherwise the sketch waits
  // in Idle for the challenge bytes.
  void StartSketch() {
    if (!board_.sketch) {
      mode_ = Dead;
      return;
    }
    if (record_->eeprom[0] == b::kRequestMarker[0] && record_->eeprom[1] == b::kRequestMarker[1]) {
      // Putting the idle marker back makes the request good for one start: after the next reset
      // the sketch comes up in Idle.
      record_->eeprom = {b::kIdleMarker[0], b::kIdleMarker[1]};
      EnterBridge();
    } else {
      mode_ = Idle;
      challenge_ = 0;
    }
  }

  void EnterBridge() {
    mode_ = Bridge;
    record_->bridgeMode = true;
  }

  // Two challenge bytes in order open the bridge, each with its own answer. Other bytes in between
  // are ignored and do not undo the first step, while a repeated first byte starts over and counts
  // as a new attempt.
  void Handshake(Wire& wire, uint8_t byte) {
    if (byte == b::kChallenge1) {
      ++record_->attempts;
      challenge_ = 0;
      // The count is raised before this test, so with handshakeFrom at 3 the first two attempts
      // get silence and the third is answered.
      if (record_->attempts < board_.handshakeFrom) return;
      wire.Send(b::kAnswer1, 0, 9600);
      challenge_ = 1;
    } else if (byte == b::kChallenge2 && challenge_ == 1) {
      challenge_ = 0;
      // The first answer has already gone out, so this board falls silent halfway and stays in
      // Idle.
      if (!board_.secondAnswer) return;
      wire.Send(b::kAnswer2, 0, 9600);
      EnterBridge();
    }
  }

  // STK500 version 1: a command, its argument bytes, then CRC_EOP.
  void V1(Wire& wire, uint8_t byte) {
    stk_.push_back(byte);
    const uint8_t cmd = stk_[0];
    size_t args = 0;
    switch (cmd) {
      case b::kStkGetParameter: args = 1; break;
      case b::kStkLoadAddress: args = 2; break;
      case b::kStkReadPage: args = 3; break;
      // The length is known only once two size bytes are in; until then the minimum of 3 keeps the
      // command waiting. A page of 2 bytes gives 3 + 2 = 5 arguments, so the command is complete
      // at 7 bytes, with data from index 4 on.
      case b::kStkProgPage: args = stk_.size() >= 3 ? 3 + ((stk_[1] << 8) | stk_[2]) : 3; break;
      case 0x42: args = 20; break;  // set device: avrdude's, answered and ignored
      default: break;
    }
    // The 2 stands for the command byte and the terminator. Unknown commands count as having no
    // arguments and are judged after two bytes.
    if (stk_.size() < args + 2) return;
    std::vector<uint8_t> command = stk_;
    stk_.clear();
    if (command.back() != b::kCrcEop) {
      Put(wire, "\x15");  // not in sync
      return;
    }
    const bool atmega = board_.loader == Board::Atmega;
    std::string in = "\x14", ok = "\x10";
    switch (cmd) {
      case b::kStkGetSync: Put(wire, in + ok); break;
      case b::kStkGetSignOn:
        // The other loader of this protocol leaves the sign-on unanswered, which lets a caller
        // tell the two apart.
        if (atmega) Put(wire, in + "AVR ISP" + ok);
        break;
      case b::kStkGetParameter: Put(wire, in + static_cast<char>(command[1] == b::kStkSwMajor ? 8 : 0) + ok); break;
      case b::kStkLoadAddress: address_ = command[1] | (command[2] << 8); Put(wire, in + ok); break;
      case b::kStkReadPage: {
        std::string bytes = in;
        int n = (command[1] << 8) | command[2];
        for (int k = 0; k < n; ++k) {
          size_t at = static_cast<size_t>(address_ + k);
          // Any memory but EEPROM, and any address past the stored cells, reads as 0xFF, so the
          // reply still has the length that was asked for.
          bytes.push_back(static_cast<char>(command[3] == 'E' && at < record_->eeprom.size() ? record_->eeprom[at] : 0xFF));
        }
        Put(wire, bytes + ok);
        break;
      }
      case b::kStkProgPage: {
        int n = (command[1] << 8) | command[2];
        // Only the Atmega loader stores the page. The other one acknowledges it in the same way
        // but keeps the old bytes, which shows only when they are read back.
        if (command[3] == 'E' && atmega)
          for (int k = 0; k < n; ++k) {
            size_t at = static_cast<size_t>(address_ + k);
            if (at < record_->eeprom.size()) record_->eeprom[at] = command[4 + k];
          }
        Put(wire, in + ok);
        break;
      }
      case b::kStkLeaveProgmode:
        Put(wire, in + ok);
        // Leaving starts the sketch at once instead of waiting for the boot window to run out; a
        // marker written in this session takes effect here.
        StartSketch();
        break;
      case 0x50: case 0x42: Put(wire, in + ok); break;  // enter programming mode, set device
      case 0x75: Put(wire, in + "\x1E\x95\x0F" + ok); break;  // signature
      default: Put(wire, "\x15"); break;
    }
  }

  // STK500 version 2: start, sequence, size (high first), token, body, xor.
  void V2(Wire& wire, uint8_t byte) {
    // Between messages anything but the start byte is skipped, which is how the parser finds its
    // place again after noise.
    if (stk_.empty() && byte != b::kV2Start) return;
    stk_.push_back(byte);
    if (stk_.size() < 5) return;
    size_t size = static_cast<size_t>((stk_[2] << 8) | stk_[3]);
    // A size of zero would make the checksum pass for the command at index 5. The upper limit
    // keeps a damaged length from swallowing the messages that follow.
    if (stk_[4] != b::kV2Token || size == 0 || size > 275) {
      stk_.clear();
      return;
    }
    // Five header bytes, the body and one checksum byte: a body of 1 byte makes a message of 7.
    if (stk_.size() < 6 + size) return;
    std::vector<uint8_t> msg = stk_;
    stk_.clear();
    uint8_t sum = 0;
    for (size_t k = 0; k + 1 < msg.size(); ++k) sum ^= msg[k];
    if (sum != msg.back()) return;  // a bad checksum is not answered
    std::string body;
    switch (msg[5]) {
      // The explicit length is needed because the text holds a zero byte, at which a plain C
      // string would end.
      case 0x01: body = std::string("\x01\x00\x08", 3) + "AVRISP_2"; break;
      // More than 7 bytes means that a parameter number follows the command. Its value is not
      // looked at: each one reads as 2.
      case b::kV2GetParameter: body = std::string("\x03\x00", 2) + static_cast<char>(msg.size() > 7 ? 2 : 0); break;
      case 0x10: body = std::string("\x10\x00", 2); break;
      case b::kV2LeaveProgmode: body = std::string("\x11\x00", 2); break;
      default: body = std::string(1, static_cast<char>(msg[5])) + '\xC9'; break;  // unknown command
    }
    // The reply repeats the sequence number of the message it answers, and its checksum covers all
    // the bytes before it.
    std::string out = {static_cast<char>(b::kV2Start), static_cast<char>(msg[1]), static_cast<char>(body.size() >> 8),
                       static_cast<char>(body.size() & 0xFF), static_cast<char>(b::kV2Token)};
    out += body;
    uint8_t x = 0;
    for (char c : out) x ^= static_cast<uint8_t>(c);
    out.push_back(static_cast<char>(x));
    Put(wire, out);
    // Comes after the reply, which still belongs to the boot loader and goes out at its speed.
    if (msg[5] == b::kV2LeaveProgmode) StartSketch();
  }

  Board board_;
  ModulePeer* module_;
  BoardRecord* record_;
  Mode mode_;
  bool fell_ = false;
  // Steady clock time in ms at which the boot loader stops listening; it has a meaning only in
  // Boot.
  int64_t bootUntil_ = 0;
  std::vector<uint8_t> stk_;
  int address_ = 0;
  // 1 between the first answer and the second challenge byte, otherwise 0.
  int challenge_ = 0;
};

// The Stamp's programming port echoes every byte at any speed; a reset is
// DTR rising while break is held.
class StampPeer : public Peer {
 public:
  // A reset leads to Id, the right identification to Identified, where packets are taken, and a
  // zero byte there to Program. A board without a program begins in Stopped, where bytes get their
  // echo and nothing else.
  StampPeer(const Board& board, ModulePeer* module, BoardRecord* record)
      : board_(board), module_(module), record_(record) {
    mode_ = board.program ? Program : Stopped;
  }

  void OnLine(Wire&, LineEvent event, const LineState& line) override {
    if (event == LineEvent::Dtr && line.dtr && line.brk) {
      mode_ = Id;
      step_ = 0;
    }
  }

  void OnByte(Wire& wire, uint8_t byte, const LineState& line) override {
    uint8_t echo = byte;
    // Spoils the echo of one byte only, the first of the packet with this index: with
    // badEchoPacket at 2, a third packet starting with 0x12 is echoed as 0xED. The byte itself is
    // still stored unchanged. Zero is left out because between packets it ends the download.
    if (mode_ == Identified && byte != 0 && static_cast<int>(record_->packets.size()) == board_.badEchoPacket &&
        packet_.empty())
      echo = static_cast<uint8_t>(byte ^ 0xFF);
    // Sent before the mode's own handling, so on the line the echo comes ahead of any answer to
    // the same byte.
    wire.Send(echo, 0, 0);
    switch (mode_) {
      case Id: Identify(wire, byte, line); break;
      case Identified: Download(wire, byte, line); break;
      case Program:
        if (Hears(line, 9600)) Frame(wire, byte);
        break;
      case Stopped: break;
    }
  }

 private:
  enum Mode { Id, Identified, Program, Stopped };

  void Answer(Wire& wire, uint8_t byte) { wire.Send(byte, 0, 0); }

  // Model 0 answers each of three letters with 256 minus its value, 'B' (66) with 190, and gives
  // its own answer after a closing zero. Models 1 to 5 answer a single letter and then wait for
  // the zero. A wrong byte leaves the step as it is, so a caller may try the letters of several
  // models in turn.
  void Identify(Wire& wire, uint8_t byte, const LineState& line) {
    if (!Hears(line, board_.model == 5 ? 19200 : 9600)) return;
    static const char letters[] = {'e', 'X', 'P', 'I', 'T'};
    if (board_.model == 0) {
      static const char bs2[] = {'B', 'S', '2'};
      if (step_ < 3 && byte == bs2[step_]) {
        Answer(wire, static_cast<uint8_t>(256 - byte));
        ++step_;
      } else if (step_ == 3 && byte == 0) {
        Answer(wire, static_cast<uint8_t>(board_.answer));
        mode_ = Identified;
      }
      return;
    }
    if (step_ == 0 && byte == letters[board_.model - 1]) {
      Answer(wire, static_cast<uint8_t>(board_.answer));
      step_ = 1;
    } else if (step_ == 1 && byte == 0) {
      mode_ = Identified;  // the identification closed
    }
  }

  void Download(Wire& wire, uint8_t byte, const LineState& line) {
    if (!Hears(line, 9600) && !Hears(line, 19200)) return;
    // Zero ends the download only between packets; inside a packet it is plain data.
    if (packet_.empty() && byte == 0) {
      // With neither an old program nor a new packet there is nothing to run, so the zero has no
      // effect.
      if (!board_.program && record_->packets.empty()) return;
      mode_ = Program;
      code_ = 0;
      wire.Send(b::kStampReady, 100, 9600);
      return;
    }
    packet_.push_back(byte);
    if (packet_.size() < static_cast<size_t>(b::kStampPacket)) return;
    // The last byte of a packet makes the whole add up to zero modulo 256: data summing to 0x1F4
    // needs 0x0C, which gives 0x200. A packet that fails this is reported, yet still stored and
    // acknowledged.
    uint8_t sum = 0;
    for (uint8_t v : packet_) sum = static_cast<uint8_t>(sum + v);
    if (sum != 0) wire.Violation("packet " + std::to_string(record_->packets.size()) + " with a bad sum stored");
    record_->packets.push_back(packet_);
    packet_.clear();
    wire.Send(static_cast<uint8_t>(board_.packetAck), 0, 0);
  }

  // A code that carries a value takes two bytes, with code_ holding the code in between; the
  // others are complete in one. Each accepted byte is answered here on top of the port's echo, so
  // the sender sees it twice.
  void Frame(Wire& wire, uint8_t byte) {
    if (code_ == 0) {
      switch (byte) {
        case b::kStampMore: case b::kStampLast: case b::kStampPrompt: case b::kStampSaveLanguage:
          Answer(wire, byte);
          code_ = byte;
          return;
        case b::kStampPull:
          Answer(wire, byte);
          // A space is handed to the module to make it give its next data value.
          module_->Take(' ');
          return;
        case b::kStampLoadLanguage:
          Answer(wire, byte);
          // A negative language means that none has been saved; it is sent as 0.
          wire.Send(static_cast<uint8_t>(record_->language < 0 ? 0 : record_->language), 0, 9600);
          return;
        case b::kStampControl: Answer(wire, byte); return;
        default: return;  // not a code: only the echo
      }
    }
    // With a code pending, any byte is its value, even one that equals a code.
    Answer(wire, byte);
    switch (code_) {
      case b::kStampMore: case b::kStampLast: module_->Take(byte); break;
      case b::kStampPrompt: record_->prompts.push_back(static_cast<char>(byte)); break;
      case b::kStampSaveLanguage: record_->language = byte; break;
    }
    code_ = 0;
  }

  Board board_;
  ModulePeer* module_;
  BoardRecord* record_;
  Mode mode_;
  int step_ = 0;
  uint8_t code_ = 0;
  std::vector<uint8_t> packet_;
};

// The controller's packets at 9600, its download at 115200, and the bridge
// program's relay cell when the stored program is the bridge.
class ControllerPeer : public Peer {
 public:
  // The first eight ROM cells hold the program name, and Bridge() compares just these, so the name
  // given here decides whether the relay cell works. A shorter name leaves zeros behind it.
  ControllerPeer(const Board& board, ModulePeer* module, BoardRecord* record)
      : board_(board), module_(module), record_(record), rom_(256, 0), ram_(0x800, 0) {
    for (size_t k = 0; k < 8 && k < board.programName.size(); ++k) rom_[k] = static_cast<uint8_t>(board.programName[k]);
  }

  // Bytes from the module wait here with the time they fall due until the relay cell is read. The
  // pointer is good only while this peer lives.
  std::deque<std::pair<int64_t, uint8_t>>* ModuleOut() { return &fromModule_; }

  void OnLine(Wire&, LineEvent event, const LineState&) override {
    if (event == LineEvent::Close) {
      download_ = false;
      // Zero means that no end is pending, so no 'E' is sent for a download that was given up.
      // Blocks already recorded stay in the record.
      endAt_ = 0;
      packet_.clear();
    }
  }

  int64_t Deadline() const override { return endAt_; }
  // Ends the download once the wait after the last block has run out. Bytes are read as packets at
  // 9600 again, and ending_ lets the next end packet take over the new program. Without endByte
  // only the 'E' is left out.
  void Tick(Wire& wire) override {
    endAt_ = 0;
    download_ = false;
    if (board_.endByte) wire.Send('E', 0, 115200);
    ending_ = true;
  }

  void OnByte(Wire& wire, uint8_t byte, const LineState& line) override {
    if (download_) {
      if (Hears(line, 115200)) Download(wire, byte);
      return;
    }
    if (!Hears(line, 9600)) return;
    // Packets are collected whole, and the first byte decides their kind and length. Each kind
    // clears the buffer when it is complete; otherwise the next packet would be read as part of
    // this one.
    packet_.push_back(byte);
    const uint8_t kind = packet_[0];
    auto echo = [&] { wire.Send(byte, 0, 9600); };
    auto reply = [&](uint8_t v) { wire.Send(v, 0, 9600); };
    const size_t n = packet_.size();
    switch (kind) {
      case b::kInfo:
        if (n == 1) echo();
        else reply(static_cast<uint8_t>(board_.info[n - 2]));
        if (n == 7) packet_.clear();
        return;
      case b::kReadF2: case b::kReadF7:
        if (n <= 3) {
          echo();
          return;
        }
        // The kind and two address bytes, low one first, are echoed; the fourth byte is answered
        // with the cell instead.
        reply(kind == b::kReadF2 ? Rom(Address()) : ReadRam(wire, Address()));
        packet_.clear();
        return;
      case b::kWriteF8:
        echo();
        if (n == 4) {
          WriteRam(Address(), packet_[3]);
          packet_.clear();
        }
        return;
      case b::kWriteF4:
        echo();
        if (n == 6) {
          uint16_t at = static_cast<uint16_t>(packet_[2] | (packet_[3] << 8));
          if (packet_[1] != b::kF4Kind || packet_[4] != packet_[5])
            wire.Violation("F4 packet with other bytes than the kind and the value twice");
          if (at < rom_.size()) rom_[at] = packet_[4];
          // Recorded whether or not the address lies within the 256 ROM cells kept here.
          if (at == b::kLanguageAddress) record_->language = packet_[4];
          packet_.clear();
        }
        return;
      case b::kPrompt:
        echo();
        if (n == 3) {
          char hex[8];
          snprintf(hex, sizeof hex, "%02X %02X", packet_[1], packet_[2]);
          record_->e3.push_back(hex);
          packet_.clear();
        }
        return;
      case b::kBeginDownload:
        // The echo still goes out at 9600; from the next byte on the line is read at 115200. What
        // an earlier download recorded is dropped.
        echo();
        packet_.clear();
        download_ = true;
        size_.clear();
        block_.clear();
        record_->image.clear();
        record_->blocks = 0;
        record_->downloadSize = -1;
        return;
      case b::kEndDownload:
        echo();
        packet_.clear();
        if (ending_) {
          ending_ = false;
          // The name of the downloaded program counts only from here on, so Bridge() follows the
          // old program until the end packet comes. An end packet without a finished download gets
          // just its echo.
          for (size_t k = 0; k < 16 && k < record_->image.size(); ++k) rom_[k] = record_->image[k];
        }
        return;
      default: packet_.clear(); return;  // not a packet
    }
  }

 private:
  uint16_t Address() const { return static_cast<uint16_t>(packet_[1] | (packet_[2] << 8)); }
  uint8_t Rom(uint16_t at) const { return at < rom_.size() ? rom_[at] : 0; }
  bool Bridge() const { return std::equal(b::kBridgeName, b::kBridgeName + 8, rom_.begin()); }

  uint8_t ReadRam(Wire& wire, uint16_t at) {
    // A module byte is handed over only when a request stands in the cell and the byte is due.
    // Until then the caller reads its own request back and can ask again. The byte replaces the
    // request, so the queue moves on by one for each request.
    if (at == b::kRelayCell && Bridge() && ram_[at] == b::kCellRequest && !fromModule_.empty() &&
        fromModule_.front().first <= wire.SteadyMs()) {
      ram_[at] = fromModule_.front().second;
      fromModule_.pop_front();
    }
    return at < ram_.size() ? ram_[at] : 0;
  }

  // RAM is plain storage except for the relay cell under the bridge program. There a value other
  // than the three signals goes to the module, and the cell then shows that it was taken. A
  // command followed by two requests gives the module the command at the first write and a space
  // at the third.
  void WriteRam(uint16_t at, uint8_t v) {
    if (at >= ram_.size()) return;
    ram_[at] = v;
    if (at != b::kRelayCell || !Bridge()) return;
    switch (v) {
      case b::kCellStart: ram_[at] = b::kCellTaken; commanded_ = false; break;
      case b::kCellRelease: break;
      case b::kCellRequest:
        // The first request after a command waits for its reply letter; the
        // later ones pull data values.
        if (!commanded_) module_->Take(' ');
        commanded_ = false;
        break;
      default:
        module_->Take(v);
        commanded_ = true;
        ram_[at] = b::kCellTaken;
        break;
    }
  }

  void Download(Wire& wire, uint8_t byte) {
    if (size_.size() < 2) {
      wire.Send(byte, 0, 115200);
      size_.push_back(byte);
      if (size_.size() == 2) record_->downloadSize = size_[0] | (size_[1] << 8);
      return;
    }
    // inBlock_ covers the moment after the go-ahead when no data has come yet; without it a block
    // that begins with a '?' byte would be taken for another question.
    if (block_.empty() && !inBlock_) {
      if (byte != '?') return;
      // Another block is announced, so the countdown to the end stops. If the answer is not '!',
      // nothing restarts it, and the peer goes on waiting for a further '?' or for the port to
      // close.
      endAt_ = 0;
      wire.Send(board_.blockAnswer, 0, 115200);
      inBlock_ = board_.blockAnswer == '!';
      return;
    }
    block_.push_back(byte);
    if (block_.size() < static_cast<size_t>(b::kBlockSize) + 1) return;
    uint8_t sum = 0;
    for (int k = 0; k < b::kBlockSize; ++k) sum = static_cast<uint8_t>(sum + block_[static_cast<size_t>(k)]);
    // A bad sum is reported, but the block is kept and counted like the others.
    if (sum != block_.back()) wire.Violation("block " + std::to_string(record_->blocks) + " with a bad sum");
    record_->image.insert(record_->image.end(), block_.begin(), block_.end() - 1);
    ++record_->blocks;
    block_.clear();
    inBlock_ = false;
    // Set after each block, since the size stated at the start is only recorded and not used to
    // find the last one.
    endAt_ = wire.SteadyMs() + 250;
  }

  Board board_;
  ModulePeer* module_;
  BoardRecord* record_;
  std::vector<uint8_t> rom_, ram_;
  std::vector<uint8_t> packet_, size_, block_;
  std::deque<std::pair<int64_t, uint8_t>> fromModule_;
  bool download_ = false, inBlock_ = false, ending_ = false, commanded_ = false;
  int64_t endAt_ = 0;
};

}  // namespace

// Builds the peer and decides where the module's output goes: straight onto the line at 9600 for
// the shield and the Stamp, into the peer's queue for the controller. The peer copies the board
// but only points to the module and the record, which must outlive it. For None the result is null
// and the module's output is left as it was.
std::unique_ptr<Peer> MakeBoard(const Board& board, ModulePeer* module, BoardRecord* record, Wire* wire) {
  switch (board.kind) {
    case Board::Shield:
      module->SetOut([wire](uint8_t byte, int delayMs) { return wire->Send(byte, delayMs, 9600); });
      return std::make_unique<ShieldPeer>(board, module, record);
    case Board::Stamp:
      module->SetOut([wire](uint8_t byte, int delayMs) { return wire->Send(byte, delayMs, 9600); });
      return std::make_unique<StampPeer>(board, module, record);
    case Board::Controller: {
      auto peer = std::make_unique<ControllerPeer>(board, module, record);
      auto* queue = peer->ModuleOut();
      module->SetOut([queue](uint8_t byte, int delayMs) {
        int64_t due = Wire::SteadyMs() + delayMs;
        // Keeps the queue in order of due time, as ReadRam looks only at its front: after a byte
        // due at 1100, one due at 1010 is moved to 1100 as well.
        if (!queue->empty() && queue->back().first > due) due = queue->back().first;
        queue->push_back({due, byte});
        return due;
      });
      return peer;
    }
    case Board::None: break;
  }
  return nullptr;
}

}  // namespace modsim
