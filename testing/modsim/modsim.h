// A simulated voice-recognition module on a pseudo-terminal pair, for tests of
// everything that talks to the module over a serial port. The test sets its
// content, opens Path() like a real port, and afterwards reads the log of every
// byte and line event. Faults can be injected per command letter.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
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

class ModuleSim {
 public:
  /// `observeLine` clear: the port is opened by another process, which no
  /// observer reaches; the line speed and framing are read from the pair's
  /// own settings instead, and the port counts as open from the start.
  explicit ModuleSim(Content content, bool observeLine = true);
  ~ModuleSim();
  ModuleSim(const ModuleSim&) = delete;
  ModuleSim& operator=(const ModuleSim&) = delete;

  /// Device path of the port side ("/dev/pts/N").
  const std::string& Path() const { return path_; }

  void AddFault(const Fault& fault);
  /// A line where nothing answers anything.
  void SetSilent(bool silent);
  /// Answers the next listening command (training 't', recognition 'd' and
  /// 'i', token reception 'f') with `reply`: its reply letter ('o', 'r', 's',
  /// 'e', 't', 'f') and data values, after `delayMs` (the user speaking).
  /// Training answered 'o', 'r' or 's' counts one more training of the
  /// command, 'r' and 's' with their conflict, 'o' without one.
  void QueueResult(char command, std::string reply, int delayMs = 0);
  /// How long "reset all" takes before its 'o'.
  void SetEraseTime(int ms);
  /// Reply delay for every answer, in milliseconds.
  void SetReplyDelay(int ms);

  Content Snapshot();
  int Language();
  int TimeoutSeconds();

  /// Milliseconds since the simulator started: the log's clock.
  double Now() const;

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

 private:
  void Run();
  void OnLine(const std::string& path, plat::serial::LineEvent event, const plat::serial::LineState& state);
  void Drain();  // takes the bytes the port side wrote, under lock_
  void Take(uint8_t byte);
  void Execute();
  void Answer(char letter, const std::vector<int>& values, int required);
  void AnswerRaw(const std::string& bytes, int required, int delayMs);
  void Send(uint8_t byte, int delayMs);
  void CloseExchange();

  void ReadLine();  // the pair's settings, without an observer

  bool observe_ = true;
  std::mutex lock_;
  int master_ = -1, slave_ = -1, wake_ = -1;
  std::string path_;
  std::thread thread_;
  bool stop_ = false;
  std::chrono::steady_clock::time_point start_;

  Content content_;
  std::vector<Fault> faults_;
  std::map<char, int> seen_;  // exchanges per letter
  std::map<char, std::deque<std::pair<std::string, int>>> results_;
  int eraseMs_ = 0;
  bool silent_ = false;
  int delay_ = 0;
  int language_ = -1, timeout_ = -1;
  plat::serial::LineState line_;

  // Command being received, and the answer being handed out.
  std::string command_;
  int need_ = 0;
  std::deque<uint8_t> data_;
  int required_ = 0, pulled_ = 0;
  int64_t answeredAt_ = 0;  // when the reply letter goes out (steady ms)
  bool open_ = false;

  std::deque<std::pair<int64_t, uint8_t>> out_;  // (due, byte)
  std::vector<LogEntry> log_;
  std::vector<std::string> violations_;
};

/// The content as text, one line a thing: "id D", "command 3 LED^B 15 1"
/// (group, label, flags, conflict), "grammar YES NO", "builtin 0 WORD ...",
/// "sound DEMO 40", "nosound"; '#' starts a comment. Labels in the module's
/// encoding; "-" is the empty label.
bool ParseContent(const std::string& text, Content* content, std::string* err);
std::string FormatContent(const Content& content);

}  // namespace modsim
