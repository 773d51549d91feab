// A simulated voice-recognition module on a pseudo-terminal pair, for tests of
// everything that talks to the module over a serial port: wired straight to
// the port or behind one of the host boards. The test sets its content, opens
// Path() like a real port, and afterwards reads the log of every byte and line
// event. Faults can be injected per command letter and per board.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/serial.h"

namespace modsim {

/// One command as the module keeps it: the values it answers a read with.
struct Command {
  std::string label;  ///< in the module's label encoding ("LED^B")
  int flags = 0;      ///< training count in bits 0..2, conflict kind in bits 3 and 4
  int conflict = 0;   ///< the conflict value sent with the flags
};

/// What the module holds.
struct Content {
  int idByte = 'D';  ///< identification byte: 'A' the earlier module, else revision idByte - 'A'
  std::array<std::vector<Command>, 17> groups;
  std::array<std::vector<std::string>, 4> builtin;  ///< word sets 0..3
  std::vector<std::vector<std::string>> grammars;   ///< word sets 4, 5, ...
  bool soundTable = true;
  std::string soundName;
  int soundCount = 0;
};

/// Changes the answer to one command letter.
struct Fault {
  char letter = 0;
  int skip = 0;        ///< exchanges with this letter, from now on, answered normally first
  int times = 1;       ///< exchanges affected; -1: all later ones
  bool silent = false; ///< no answer at all
  /// The raw answer: its first byte is the reply letter, the rest are handed
  /// out one per data request; requests beyond them get nothing.
  std::string reply;
  int delayMs = 0;     ///< before the reply letter
};

/// One entry of the log.
struct LogEntry {
  enum Kind { Host, Module, Event } kind = Host;
  uint8_t byte = 0;   ///< Host and Module
  int baud = 0;       ///< line speed when the byte passed
  double ms = 0;      ///< since the simulator started
  std::string event;  ///< Event: "open", "close", "settings 9600", "dtr 1", "rts 0", "break 1", "purge"
};

/// One byte the wire is to send: when, and at which speed the sender talks.
struct OutByte {
  int64_t due = 0;  ///< steady ns
  uint8_t byte = 0;
  int baud = 0;     ///< 0: whatever speed the host listens at (an echo)
};

class Wire;

/// Something at the far end of a wire: takes the host's bytes and line
/// events, answers through the wire. Every call comes under the wire's lock.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual void OnByte(Wire& wire, uint8_t byte, const plat::serial::LineState& line) = 0;
  virtual void OnLine(Wire& wire, plat::serial::LineEvent event, const plat::serial::LineState& line) {
    (void)wire, (void)event, (void)line;
  }
  /// When the peer next wants Tick (steady ms; 0: never).
  virtual int64_t Deadline() const { return 0; }
  virtual void Tick(Wire& wire) { (void)wire; }
};

/// The pseudo-terminal pair with its log, send queue and line state. The
/// observer (when on) tells it the line events a pseudo-terminal does not
/// carry; a byte sent at another speed than the host listens at is lost.
class Wire {
 public:
  explicit Wire(bool observeLine);
  ~Wire();
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  void Start(Peer* peer);  ///< the peer answers from now on
  void Stop();

  const std::string& Path() const { return path_; }
  std::mutex& Lock() { return lock_; }
  bool Observed() const { return observe_; }
  /// Bytes take 10 bits at the line's speed, both ways (under Lock()).
  void SetPacing(bool on) { pacing_ = on; }
  /// The `offset`-th byte (from 0) to reach the host after the host's
  /// `occurrence`-th `hostByte` (from 1) is lost, or arrives with every bit
  /// flipped (under Lock()). Counted from a host byte, not from the start:
  /// answers the host lets go by at another speed arrive or not by timing.
  void FaultArrival(uint8_t hostByte, int occurrence, int offset, bool drop) {
    faultHost_ = hostByte;
    faultHostLeft_ = occurrence;
    faultOffset_ = offset;
    faultDrop_ = drop;
  }

  // For peers, under Lock():
  /// Queues `byte` after `delayMs`, never before what is already queued;
  /// returns when it goes out.
  int64_t Send(uint8_t byte, int delayMs, int baud);
  int64_t LastDue() const { return out_.empty() ? 0 : out_.back().due / 1'000'000; }
  void Violation(std::string text) { violations_.push_back(std::move(text)); }
  double Now() const;  ///< ms since the wire was made: the log's clock
  static int64_t SteadyMs();
  const plat::serial::LineState& Line() const { return line_; }
  bool IsOpen() const { return open_; }

  // For the facade, under Lock():
  void Drain();  ///< takes the bytes the port side wrote
  std::vector<LogEntry>& LogEntries() { return log_; }
  std::vector<std::string>& ViolationList() { return violations_; }

 private:
  void Run();
  void OnLine(const std::string& path, plat::serial::LineEvent event, const plat::serial::LineState& state);
  void Flush(int64_t nowNs);  // writes what is due
  void ReadLine();          // the pair's settings, without an observer

  bool observe_ = true;
  std::mutex lock_;
  int master_ = -1, slave_ = -1, wake_ = -1;
  std::string path_;
  std::thread thread_;
  bool stop_ = false;
  Peer* peer_ = nullptr;
  std::chrono::steady_clock::time_point start_;
  plat::serial::LineState line_;
  bool open_ = false;
  std::deque<OutByte> out_;
  bool pacing_ = false;
  int64_t rxFree_ = 0, txFree_ = 0;  // steady ns
  int64_t hearAt_ = 0;  // steady ns: when the paced byte being acted on has arrived
  // The host's bytes: read here, and written as the port reports them, with
  // when each write (by its running count) was taken.
  uint64_t hostRead_ = 0, hostSent_ = 0;
  std::deque<std::pair<uint64_t, int64_t>> sentAt_;
  int arrived_ = 0, faultAt_ = -1;
  int faultHost_ = -1, faultHostLeft_ = 0, faultOffset_ = 0;
  bool faultDrop_ = false;
  std::vector<LogEntry> log_;
  std::vector<std::string> violations_;
};

/// Whether a peer listening at `baud` 8N1 hears what the line carries.
bool Hears(const plat::serial::LineState& line, int baud);

/// The module's own logic: commands in, replies and data values out through
/// `out` (the wire, or the host board it sits behind).
class ModulePeer {
 public:
  /// Queues one byte after `delayMs`; returns when it goes out.
  using Out = std::function<int64_t(uint8_t byte, int delayMs)>;
  ModulePeer(Content content, Wire* wire) : content_(std::move(content)), wire_(wire) {}
  void SetOut(Out out) { out_ = std::move(out); }

  /// A byte the module heard at its own line speed.
  void Take(uint8_t byte);
  void Reset();  ///< power on: no command half received
  Content& content() { return content_; }

  std::vector<Fault> faults;
  std::map<char, int> seen;  // exchanges per letter
  std::map<char, std::deque<std::pair<std::string, int>>> results;
  int eraseMs = 0;
  bool silent = false;
  int delay = 0;
  int language = -1, timeout = -1;
  std::string heard;  ///< what reached the module, as Trace tokens
  std::array<int, 4> pinLevels{-1, -1, -1, -1};  ///< driven from outside, per pin 1..3 (-1 none)
  bool listening = false;  ///< a token reception without a time-out runs

 private:
  void Execute();
  void Answer(char letter, const std::vector<int>& values, int required);
  void AnswerRaw(const std::string& bytes, int required, int delayMs);
  void CloseExchange();

  Content content_;
  Wire* wire_;
  Out out_;
  std::string command_;
  int need_ = 0;
  std::deque<uint8_t> data_;
  int required_ = 0, pulled_ = 0;
  int64_t answeredAt_ = 0;  // when the reply letter goes out (steady ms)
};

/// A host board between the port and the module, with its fault knobs.
struct Board {
  enum Kind { None, Shield, Stamp, Controller } kind = None;

  // Shield: the boot loader's dialect, what the sketch does.
  enum Loader { Atmega, Optiboot, Stk500v2 } loader = Atmega;
  bool idleMarker = true;   ///< EEPROM 0..1 hold the sketch's idle marker
  bool sketch = true;       ///< the bridge sketch is installed
  int handshakeFrom = 1;    ///< the first handshake attempt the sketch answers
  bool secondAnswer = true; ///< the sketch answers the second challenge

  // Stamp: model 0..5 (BS2, BS2e, BS2sx, BS2p, BS2pe, BS2px).
  int model = 0;
  int answer = 0x10;        ///< BS2: its version byte; the others: the identification reply
  bool program = true;      ///< the bridge program is stored
  int packetAck = 0;        ///< the acknowledgement of every packet
  int badEchoPacket = -1;   ///< packet (from 0) whose echo comes back altered

  // Controller: its information answers and stored program.
  std::array<int, 6> info = {2, 2, 1, 8, 64, 16};
  std::string programName = "$Kirpo.1";  ///< the first 8 bytes of the stored header
  uint8_t blockAnswer = '!';  ///< answer to every block's '?'
  bool endByte = true;        ///< 'E' after the last block
};

/// What a board recorded.
struct BoardRecord {
  std::vector<uint8_t> eeprom;                   ///< Shield: EEPROM 0..1
  bool bridgeMode = false;                       ///< Shield: the sketch relays
  int attempts = 0;                              ///< Shield: handshake attempts seen
  std::vector<std::vector<uint8_t>> packets;     ///< Stamp: packets stored
  std::string prompts;                           ///< Stamp: '1'/'0' per code 4; controller: E3 second bytes
  int language = -1;                             ///< Stamp: code 5; controller: F2 address 20
  std::vector<uint8_t> image;                    ///< controller: the downloaded program bytes
  int downloadSize = -1;                         ///< controller: size announced after EC
  int blocks = 0;                                ///< controller: blocks received
  std::vector<std::string> e3;                   ///< controller: E3 packets as hex pairs
};

/// A module on a pseudo-terminal: wired straight to the port, or behind a board.
class ModuleSim {
 public:
  /// `observeLine` clear: the port is opened by another process, which no
  /// observer reaches; the line speed and framing are read from the pair's
  /// own settings instead, and the port counts as open from the start.
  explicit ModuleSim(Content content, bool observeLine = true);
  ModuleSim(Content content, const Board& board, bool observeLine = true);
  ~ModuleSim();
  ModuleSim(const ModuleSim&) = delete;
  ModuleSim& operator=(const ModuleSim&) = delete;

  /// Device path of the port side ("/dev/pts/N").
  const std::string& Path() const { return wire_.Path(); }

  void AddFault(const Fault& fault);
  /// A line where nothing answers anything (behind a board: the module is silent).
  void SetSilent(bool silent);
  /// Answers the next listening command (training 't', recognition 'd' and
  /// 'i', token reception 'f') with `reply`: its reply letter ('o', 'r', 's',
  /// 'e', 't', 'f') and data values, after `delayMs` (the user speaking).
  /// Training answered 'o', 'r' or 's' counts one more training of the
  /// command, 'r' and 's' with their conflict, 'o' without one.
  void QueueResult(char command, std::string reply, int delayMs = 0);
  /// The level something outside drives pin 1..3 to (0 or 1; -1 none). An
  /// input reads it; an undriven one reads 1 with a pull-up, 0 without.
  void DrivePin(int pin, int level);
  /// Whether the module listens for a token with no time-out: reception
  /// 'f' of 0 units with no queued answer, until a 'b' ends it.
  bool Listening();
  /// How long "reset all" takes before its 'o'.
  void SetEraseTime(int ms);
  /// Reply delay for every answer, in milliseconds.
  void SetReplyDelay(int ms);
  /// Paces the wire at 10 bits a byte at the line's speed, both ways.
  void SetPacing(bool on);
  /// Drops or alters (every bit flipped) one answer: the `offset`-th byte
  /// (from 0) to reach the host after the host's `occurrence`-th `hostByte`
  /// (from 1). Whoever answers, the module or the board in front of it.
  void FaultAnswer(uint8_t hostByte, int occurrence, int offset, bool drop);

  Content Snapshot();
  int Language();
  int TimeoutSeconds();
  BoardRecord Record();

  /// Milliseconds since the simulator started: the log's clock.
  double Now() const { return wire_.Now(); }

  std::vector<LogEntry> Log();
  void ClearLog();
  /// The bytes of the log as text: host bytes as they are ("sp" for the data
  /// request), module bytes after '<', bytes outside the printable range as
  /// \xHH, events in brackets; tokens separated by blanks.
  std::string Trace(bool events = true);
  /// Exchanges that were broken into: a new command while the module still
  /// waited for the data requests every reader of that reply makes, a command
  /// before the previous one was answered, or an unknown letter.
  std::vector<std::string> Violations();
  /// The bytes that reached the module itself, as Trace's tokens: behind a
  /// board, what its relay passed on.
  std::string Heard();

 private:
  Wire wire_;
  ModulePeer module_;
  BoardRecord record_;
  std::unique_ptr<Peer> peer_;
};

/// The board's side of the wire, wrapping the module (boards.cpp).
std::unique_ptr<Peer> MakeBoard(const Board& board, ModulePeer* module, BoardRecord* record, Wire* wire);

/// The content as text, one line a thing: "id D", "command 3 LED^B 15 1"
/// (group, label, flags, conflict), "grammar YES NO", "builtin 0 WORD ...",
/// "sound DEMO 40", "nosound"; '#' starts a comment. Labels in the module's
/// encoding; "-" is the empty label.
bool ParseContent(const std::string& text, Content* content, std::string* err);
std::string FormatContent(const Content& content);

}  // namespace modsim
