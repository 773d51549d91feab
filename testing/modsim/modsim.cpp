/*
 * Simulates a module, alone or behind a board, on a pseudo-terminal. The wire owns the terminal
 * and a thread: it reads the host's bytes, hands them to a peer and sends the queued answers when
 * they fall due, with optional pacing and injected faults. The peer passes bytes on to the module,
 * which collects a command, runs it against its content and holds back all but the first reply
 * byte until the host asks with a space. The public methods of the simulator work under the wire's
 * mutex, and those that report traffic drain the terminal first. The last part turns content into
 * text and back.
 */
#include "modsim.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace modsim {

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Due times on the wire are in nanoseconds, while peer deadlines and the module's reply times are
// in milliseconds; the code converts by 1,000,000 where the two meet.
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How long before a paced byte is due the wire stops sleeping.
constexpr int64_t kSpinNs = 200'000;

// Ten bits a byte: start, eight data bits, stop; rounded up, never early.
int64_t ByteNs(int baud) { return baud > 0 ? (10'000'000'000 + baud - 1) / baud : 0; }

// Argument bytes of each command letter; 'n' carries its label after them.
int ArgCount(char letter) {
  // The result for an unknown letter is -1, which the caller reports as a violation; 0 means the
  // command runs at once.
  switch (letter) {
    case 'b': case 'x': case 'm': case 'h': return 0;
    case 'c': case 'z': case 'd': case 'i': case 'r': case 'l': case 'o': return 1;
    case 'p': case 'g': case 'u': case 'e': case 't': case 'q': return 2;
    case 'n': case 'w': return 3;
    case 'f': return 4;
    case 'j': return 5;
    default: return -1;
  }
}

// Numbers travel as characters counted from 'A': 0 is 'A', 3 is 'D' and -1 is '@', which is
// therefore how a count of 32 looks on the wire.
int Value(uint8_t byte) { return static_cast<int>(byte) - 'A'; }
uint8_t Byte(int value) { return static_cast<uint8_t>(('A' + value) & 0xFF); }
// Counts of 32 travel as -1.
int Count(size_t n) { return n == 32 ? -1 : static_cast<int>(n); }

// Printable form for traces. Tokens are joined with spaces, so the space itself needs a name; 0xF0
// becomes \xF0.
std::string Token(uint8_t b) {
  if (b == ' ') return "sp";
  if (b > 0x20 && b < 0x7F) return std::string(1, static_cast<char>(b));
  char hex[8];
  snprintf(hex, sizeof hex, "\\x%02X", b);
  return hex;
}

}  // namespace

// Without an observer no open event will ever come, so the line counts as open from the start and
// its settings are read from the terminal instead.
Wire::Wire(bool observeLine) : observe_(observeLine) {
  char name[256];
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  path_ = name;
  termios tio{};
  tcgetattr(slave_, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave_, TCSANOW, &tio);
  // Draining reads until nothing is left, which would block for good on a blocking descriptor.
  fcntl(master_, F_SETFL, O_NONBLOCK);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  start_ = std::chrono::steady_clock::now();
  if (!observe_) open_ = true;
}

// The peer is set before the observer and the thread exist, as both use it. It has to outlive the
// thread, since the wire keeps a plain pointer.
void Wire::Start(Peer* peer) {
  peer_ = peer;
  if (observe_)
    plat::serial::SetObserver([this](const std::string& path, plat::serial::LineEvent e,
                                     const plat::serial::LineState& s) { OnLine(path, e, s); });
  thread_ = std::thread([this] { Run(); });
}

// May be called again: once the thread is joined, a second call returns at the first line. That
// lets an owner stop the wire early and the destructor still call it.
void Wire::Stop() {
  if (!thread_.joinable()) return;
  if (observe_) plat::serial::SetObserver({});
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  uint64_t one = 1;
  // If the wake-up fails, the thread still sees the flag after its 50 ms limit on sleeping.
  if (write(wake_, &one, sizeof one) < 0) {
  }
  thread_.join();
}

Wire::~Wire() {
  Stop();
  close(wake_);
  close(master_);
  close(slave_);
}

double Wire::Now() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
}

int64_t Wire::SteadyMs() { return modsim::SteadyMs(); }

// Queues one byte for the host and returns when it is due, in milliseconds, so the caller knows
// when its answer arrives. A baud of 0 means the byte suits whatever speed the line has.
int64_t Wire::Send(uint8_t byte, int delayMs, int baud) {
  // A paced byte is acted on as it is read, its answers timed from when it
  // has crossed the wire (which may already be past: then it goes at once).
  int64_t due = (hearAt_ ? hearAt_ : SteadyNs()) + 1'000'000 * static_cast<int64_t>(delayMs);
  // Keeps the queue in order of time, as flushing looks only at its front. A byte with no delay
  // queued behind one due in 50 ms waits for it.
  if (!out_.empty() && out_.back().due > due) due = out_.back().due;
  if (pacing_) {
    // A paced byte arrives when its last bit has crossed: one byte time after the line is free. At
    // 115200 that is 86,806 ns, so bytes queued together arrive that far apart.
    due = std::max(due, txFree_) + ByteNs(baud ? baud : line_.baud);
    txFree_ = due;
  }
  out_.push_back({due, byte, baud});
  return due / 1'000'000;
}

// Sends what is due. Needs the lock held, as it changes the queue, the log and the fault counter.
void Wire::Flush(int64_t now) {
  while (!out_.empty() && out_.front().due <= now) {
    OutByte o = out_.front();
    out_.pop_front();
    // A byte at another speed than the host listens at never arrives as itself.
    if (o.baud != 0 && o.baud != line_.baud) continue;
    // Counts from 0 the bytes that arrive at the host's speed; those skipped above don't count.
    // The chosen one is dropped or has all its bits inverted, so 0x6B would arrive as 0x94.
    if (arrived_++ == faultAt_) {
      if (faultDrop_) continue;
      o.byte = static_cast<uint8_t>(~o.byte);
    }
    // Stamped before the write: the host may read the byte and act on it
    // before this thread runs again.
    const double at = Now();
    // Only a byte the terminal accepted is logged, so the log shows what the host could read.
    if (write(master_, &o.byte, 1) == 1) log_.push_back({LogEntry::Module, o.byte, line_.baud, at, {}});
  }
}

void Wire::Run() {
  // A paced byte is due every 87 µs at 115200: the default 50 µs of timer
  // slack on every wake would be part of each echo.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  for (;;) {
    int64_t timeout = 50'000'000;  // ns
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stop_) return;
      int64_t now = SteadyNs();
      // A deadline of 0 means none. The tick comes before the flush so that bytes it queues
      // without delay leave in the same pass.
      if (peer_ && peer_->Deadline() && peer_->Deadline() * 1'000'000 <= now) peer_->Tick(*this);
      Flush(now);
      // Sleep until the earlier of the next byte and the peer's deadline, and no longer than 50
      // ms.
      int64_t next = out_.empty() ? 0 : out_.front().due;
      if (peer_ && peer_->Deadline() && (!next || peer_->Deadline() * 1'000'000 < next))
        next = peer_->Deadline() * 1'000'000;
      if (next) timeout = std::max<int64_t>(0, std::min<int64_t>(50'000'000, next - now));
      // Even with no slack a sleeping thread wakes tens of µs late, and a
      // paced echo would carry that: wake short of the byte, spin the rest.
      if (next && pacing_) timeout = timeout > kSpinNs ? timeout - kSpinNs : 0;
    }
    // Polling is done without the lock, so tests and line events can get in while the thread
    // sleeps.
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // A paced wire at 115200 hands over a byte every 87 µs.
    timespec wait{static_cast<time_t>(timeout / 1'000'000'000), static_cast<long>(timeout % 1'000'000'000)};
    if (ppoll(fds, 2, &wait, nullptr) > 0) {
      if (fds[1].revents & POLLIN) {
        uint64_t v;
        if (read(wake_, &v, sizeof v) < 0) {
        }
      }
      if (fds[0].revents & POLLIN) {
        std::lock_guard<std::mutex> hold(lock_);
        // Answers queued here without delay go out on the next pass, which flushes before it
        // sleeps again.
        Drain();
      }
    }
  }
}

// Keeps the wire in step with what the host does to its port. Events for other ports are ignored
// by path.
void Wire::OnLine(const std::string& path, plat::serial::LineEvent event, const plat::serial::LineState& state) {
  if (path != path_) return;
  if (event == plat::serial::LineEvent::Written) {
    // The port has taken the bytes: on a line they would be under way now,
    // however late the pseudo-terminal hands them over.
    const int64_t at = SteadyNs();
    // The time is taken before the lock, so waiting for the lock doesn't make the bytes look later
    // than they were.
    std::lock_guard<std::mutex> hold(lock_);
    hostSent_ = state.sent;
    // Pairs the running total of bytes written with the time, from which draining finds the write
    // that carried a given byte.
    if (pacing_) sentAt_.push_back({state.sent, at});
    return;
  }
  std::lock_guard<std::mutex> hold(lock_);
  // Bytes written before the event went out under the old line state.
  Drain();
  using E = plat::serial::LineEvent;
  std::string text;
  switch (event) {
    case E::Open:
      text = "open";
      // The counts of sent and read bytes start again with each opening, together with the list of
      // write times that depends on them.
      open_ = true;
      hostRead_ = hostSent_ = 0;
      sentAt_.clear();
      break;
    // After this, bytes still in the terminal are read and logged but no longer reach the peer.
    case E::Close: text = "close"; open_ = false; break;
    case E::Settings: text = "settings " + std::to_string(state.baud); break;
    case E::Dtr: text = std::string("dtr ") + (state.dtr ? "1" : "0"); break;
    case E::Rts: text = std::string("rts ") + (state.rts ? "1" : "0"); break;
    case E::Break: text = std::string("break ") + (state.brk ? "1" : "0"); break;
    case E::Purge:
      text = "purge";
      // What arrived before the purge is what the purge throws away.
      Flush(SteadyNs());
      // So are the host's bytes not yet read: count from here.
      hostRead_ = hostSent_ = state.sent;
      sentAt_.clear();
      break;
    case E::Written: break;
  }
  // The peer sees the new state, and the event is logged before the peer reacts, so anything the
  // peer sends in response stands after it in the log.
  line_ = state;
  log_.push_back({LogEntry::Event, 0, state.baud, Now(), text});
  if (peer_) peer_->OnLine(*this, event, line_);
}

// Stands in for line events when there is no observer. An unlisted speed leaves the previous one
// in place.
void Wire::ReadLine() {
  termios tio{};
  if (tcgetattr(master_, &tio) != 0) return;
  static const std::pair<speed_t, int> speeds[] = {{B1200, 1200},   {B2400, 2400},     {B4800, 4800},
                                                   {B9600, 9600},   {B19200, 19200},   {B38400, 38400},
                                                   {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
  speed_t speed = cfgetospeed(&tio);
  for (const auto& [code, baud] : speeds)
    if (code == speed) line_.baud = baud;
  switch (tio.c_cflag & CSIZE) {
    case CS5: line_.dataBits = 5; break;
    case CS6: line_.dataBits = 6; break;
    case CS7: line_.dataBits = 7; break;
    default: line_.dataBits = 8; break;
  }
  using P = plat::serial::Parity;
  line_.parity = !(tio.c_cflag & PARENB) ? P::None : (tio.c_cflag & PARODD) ? P::Odd : P::Even;
}

// Reads all the host has written, logs it and gives it to the peer byte by byte. It works on
// shared state and must be called with the lock held.
void Wire::Drain() {
  if (!observe_) ReadLine();
  uint8_t buf[256];
  for (;;) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return;
    const int64_t readNs = SteadyNs();
    // The number of bytes read before this chunk, so byte k of the chunk has position first + k in
    // the host's stream.
    const uint64_t first = hostRead_;
    hostRead_ += static_cast<uint64_t>(n);
    // Timed from the write that carried them, unless bytes came that the port
    // has not reported yet; then from now, which is never early.
    const bool known = hostRead_ <= hostSent_;
    for (ssize_t k = 0; k < n; ++k) {
      log_.push_back({LogEntry::Host, buf[k], line_.baud, Now(), {}});
      // Counts down the occurrences of the chosen host byte; the last one fixes which arriving
      // byte is spoiled. If 5 bytes have arrived by then and the offset is 0, it is the next one,
      // even if it was queued earlier.
      if (faultHostLeft_ > 0 && buf[k] == faultHost_ && --faultHostLeft_ == 0) faultAt_ = arrived_ + faultOffset_;
      while (!sentAt_.empty() && sentAt_.front().first <= first + k) sentAt_.pop_front();
      // The loop above has dropped writes that ended before this byte: an entry with total 4
      // covers positions 0 to 3 and is finished when position 4 is reached. The front entry is
      // then the write that carried it.
      int64_t start = known && !sentAt_.empty() ? std::min(readNs, sentAt_.front().second) : readNs;
      // The moment the byte has fully crossed the wire, and the base from which sends made during
      // the peer call below are timed.
      if (pacing_) hearAt_ = rxFree_ = std::max(rxFree_, start) + ByteNs(line_.baud);
      if (open_ && peer_) peer_->OnByte(*this, buf[k], line_);
      // Back to 0, so that sends from a tick or a line event are timed from the clock and not from
      // an old byte.
      hearAt_ = 0;
    }
  }
}

bool Hears(const plat::serial::LineState& line, int baud) {
  return line.baud == baud && line.dataBits == 8 && line.parity == plat::serial::Parity::None;
}

namespace {

// The module wired straight to the port: it listens at 9600 8N1 only;
// anything else is noise to it.
class DirectPeer : public Peer {
 public:
  explicit DirectPeer(ModulePeer* module) : module_(module) {}
  void OnByte(Wire&, uint8_t byte, const plat::serial::LineState& line) override {
    // The module has no notion of line settings, so bytes sent at others are filtered out here.
    if (Hears(line, 9600)) module_->Take(byte);
  }
  void OnLine(Wire&, plat::serial::LineEvent event, const plat::serial::LineState&) override {
    // A new connection must not inherit half a command from the previous one.
    if (event == plat::serial::LineEvent::Open) module_->Reset();
  }

 private:
  ModulePeer* module_;
};

}  // namespace

ModuleSim::ModuleSim(Content content, bool observeLine) : ModuleSim(std::move(content), Board{}, observeLine) {}

ModuleSim::ModuleSim(Content content, const Board& board, bool observeLine)
    : wire_(observeLine), module_(std::move(content), &wire_) {
  // Wired directly, the answers always go out at 9600, and a host listening at another speed gets
  // none of them. A board brings its own peer, which is given the record to fill and the wire.
  if (board.kind == Board::None) {
    module_.SetOut([this](uint8_t byte, int delayMs) { return wire_.Send(byte, delayMs, 9600); });
    peer_ = std::make_unique<DirectPeer>(&module_);
  } else {
    peer_ = MakeBoard(board, &module_, &record_, &wire_);
  }
  // Comes last because the thread calls the peer as soon as it runs.
  wire_.Start(peer_.get());
}

// Stops the thread before any member is destroyed, since it reaches into the peer and the module.
ModuleSim::~ModuleSim() { wire_.Stop(); }

// Drops a half-received command and the unread reply. Content, language, timeout and queued
// results survive.
void ModulePeer::Reset() {
  command_.clear();
  need_ = 0;
  data_.clear();
}

// Ends the previous reply. The host must have asked for as many bytes as that reply requires;
// fewer is recorded as a violation, and what is left unread is thrown away.
void ModulePeer::CloseExchange() {
  if (pulled_ < required_)
    wire_->Violation("reply data abandoned after " + std::to_string(pulled_) + " of " +
                          std::to_string(required_) + " requests");
  required_ = 0;
  pulled_ = 0;
  data_.clear();
}

// The module's byte-level state machine: argument bytes first, then spaces that pull reply data,
// then the start of a new command. Bytes are recorded as heard even while the module is set to be
// silent.
void ModulePeer::Take(uint8_t byte) {
  heard += (heard.empty() ? "" : " ") + Token(byte);
  if (silent) return;
  // While arguments are due, any byte is taken as one, so a space here does not request data.
  if (need_ > 0) {
    command_.push_back(static_cast<char>(byte));
    --need_;
    // The third argument gives the length of the label that follows, so the count is set anew once
    // it is in: 'D' announces 3 more bytes. With 'A' or anything lower there is no label and the
    // command runs at once.
    if (command_[0] == 'n' && command_.size() == 4) {
      int len = Value(static_cast<uint8_t>(command_[3]));
      need_ = len > 0 ? len : 0;
    }
    if (need_ == 0) Execute();
    return;
  }
  if (byte == ' ') {
    // One space releases one byte. With nothing left to send it is ignored and does not count as a
    // request.
    if (!data_.empty()) {
      out_(data_.front(), delay);
      data_.pop_front();
      ++pulled_;
    }
    return;
  }
  // Every connection first asks for a controller; a module that is not one
  // lets that pass while no exchange is open.
  if (byte == 0xF0 && answeredAt_ <= SteadyMs() && pulled_ >= required_) return;
  int64_t now = SteadyMs();
  // Recorded as a violation, but the command is still carried out.
  if (answeredAt_ > now) wire_->Violation("command '" + Token(byte) + "' before the previous reply");
  CloseExchange();
  int args = ArgCount(static_cast<char>(byte));
  if (args < 0) {
    wire_->Violation("unknown command " + Token(byte));
    return;
  }
  command_.assign(1, static_cast<char>(byte));
  need_ = args;
  if (need_ == 0) Execute();
}

// Sends the first byte by itself and holds the rest until the host asks for them one at a time.
// The required number is how many requests must come before the next command. An empty string
// means no reply and leaves the state of the exchange alone.
void ModulePeer::AnswerRaw(const std::string& bytes, int required, int delayMs) {
  if (bytes.empty()) return;
  answeredAt_ = out_(static_cast<uint8_t>(bytes[0]), delayMs);
  for (size_t k = 1; k < bytes.size(); ++k) data_.push_back(static_cast<uint8_t>(bytes[k]));
  required_ = required;
  pulled_ = 0;
}

// For replies made of a letter and numbers: the letter 'c' with the value 5 goes out as 'c', and
// 'F' follows on request.
void ModulePeer::Answer(char letter, const std::vector<int>& values, int required) {
  std::string bytes(1, letter);
  for (int v : values) bytes.push_back(static_cast<char>(Byte(v)));
  AnswerRaw(bytes, required, delay);
}

// Runs one complete command: faults first, then the content. Arguments that point outside the
// content get an 'e' reply and change nothing.
void ModulePeer::Execute() {
  char letter = command_[0];
  std::vector<int> a;
  for (size_t k = 1; k < command_.size(); ++k) a.push_back(Value(static_cast<uint8_t>(command_[k])));
  // How often this letter has come before, which is what the faults' skip counts are compared
  // with.
  int n = seen[letter]++;
  for (Fault& f : faults) {
    // Strikes occurrences from skip up to, but not including, skip + times: 1 and 2 hit the second
    // and third. A negative times never ends. The first matching fault wins, and the command
    // itself is not performed.
    if (f.letter != letter || n < f.skip || (f.times >= 0 && n >= f.skip + f.times)) continue;
    if (!f.silent) AnswerRaw(f.reply, 0, f.delayMs + delay);
    return;
  }
  auto group = [&](int g) -> std::vector<Command>* {
    return g >= 0 && g < 17 ? &content_.groups[static_cast<size_t>(g)] : nullptr;
  };
  // Sets 0 to 3 are the built-in ones and grammars follow from 4, so set 5 is the second grammar.
  // Null means there is no such set.
  auto wordset = [&](int s) -> const std::vector<std::string>* {
    if (s >= 0 && s < 4) return &content_.builtin[static_cast<size_t>(s)];
    if (s >= 4 && static_cast<size_t>(s - 4) < content_.grammars.size()) return &content_.grammars[static_cast<size_t>(s - 4)];
    return nullptr;
  };
  const std::vector<int> invalid = {0, 9};  // error "invalid setup"
  switch (letter) {
    case 'b': listening = false; Answer('o', {}, 0); break;
    case 'x': AnswerRaw(std::string("x") + static_cast<char>(content_.idByte), 1, delay); break;
    case 'm': {
      // One bit for each group that holds commands, sent as eight nibbles from the lowest up. With
      // groups 0 and 5 in use the mask is 0x21 and the values are 1, 2 and six zeros.
      uint32_t mask = 0;
      for (size_t g = 0; g < 17; ++g)
        if (!content_.groups[g].empty()) mask |= 1u << g;
      std::vector<int> nibbles;
      for (int k = 0; k < 8; ++k) nibbles.push_back(static_cast<int>((mask >> (4 * k)) & 15));
      Answer('k', nibbles, 8);
      break;
    }
    case 'c': {
      auto* g = group(a[0]);
      if (!g) { Answer('e', invalid, 2); break; }
      Answer('c', {Count(g->size())}, 1);
      break;
    }
    case 'p': {
      auto* g = group(a[0]);
      if (!g || a[1] < 0 || static_cast<size_t>(a[1]) >= g->size()) { Answer('e', invalid, 2); break; }
      const Command& c = (*g)[static_cast<size_t>(a[1])];
      // Flags, conflict and label length come before the label's raw characters, and all of them
      // have to be fetched: 7 requests for a label of four.
      std::string bytes = "d";
      bytes.push_back(static_cast<char>(Byte(c.flags)));
      bytes.push_back(static_cast<char>(Byte(c.conflict)));
      bytes.push_back(static_cast<char>(Byte(static_cast<int>(c.label.size()))));
      bytes += c.label;
      AnswerRaw(bytes, 3 + static_cast<int>(c.label.size()), delay);
      break;
    }
    case 'z': {
      // An argument of -1 asks how many sets there are: the four built-in ones and the grammars.
      // With 28 grammars that makes 32, which Count sends as -1.
      if (a[0] == -1) {
        Answer('c', {Count(4 + content_.grammars.size())}, 1);
        break;
      }
      const auto* words = wordset(a[0]);
      if (!words) { Answer('e', invalid, 2); break; }
      std::string bytes = "z";
      bytes.push_back(static_cast<char>(Byte(0)));
      bytes.push_back(static_cast<char>(Byte(Count(words->size()))));
      for (const std::string& w : *words) {
        bytes.push_back(static_cast<char>(Byte(Count(w.size()))));
        bytes += w;
      }
      // Just the first two bytes are required, so the host may stop after the word count without a
      // violation.
      AnswerRaw(bytes, 2, delay);
      break;
    }
    case 'h': {
      // A module without a sound table answers with a bare 'm'.
      if (!content_.soundTable) { Answer('m', {}, 0); break; }
      std::string bytes = "h";
      // The count is split into two base-32 digits, high one first: 100 goes out as 3 and 4. Two
      // digits reach 1023, the limit the content text has as well.
      bytes.push_back(static_cast<char>(Byte(content_.soundCount / 32)));
      bytes.push_back(static_cast<char>(Byte(content_.soundCount % 32)));
      bytes.push_back(static_cast<char>(Byte(static_cast<int>(content_.soundName.size()))));
      bytes += content_.soundName;
      AnswerRaw(bytes, 3 + static_cast<int>(content_.soundName.size()), delay);
      break;
    }
    case 'l': language = a[0]; Answer('o', {}, 0); break;
    case 'o': timeout = a[0]; Answer('o', {}, 0); break;
    case 'g': {
      auto* g = group(a[0]);
      // An index equal to the size is allowed here, since it inserts at the end; the commands that
      // act on an existing entry refuse it.
      if (!g || a[1] < 0 || static_cast<size_t>(a[1]) > g->size()) { Answer('e', invalid, 2); break; }
      g->insert(g->begin() + a[1], Command{});
      Answer('o', {}, 0);
      break;
    }
    case 'u': case 'e': case 'n': {
      auto* g = group(a[0]);
      if (!g || a[1] < 0 || static_cast<size_t>(a[1]) >= g->size()) { Answer('e', invalid, 2); break; }
      auto& c = (*g)[static_cast<size_t>(a[1])];
      if (letter == 'u') g->erase(g->begin() + a[1]);
      // Erasing the training keeps the label and clears flags and conflict.
      if (letter == 'e') c = Command{c.label, 0, 0};
      // The label starts after the letter and its three argument bytes.
      if (letter == 'n') c.label = command_.substr(4);
      Answer('o', {}, 0);
      break;
    }
    case 'r':
      // Only 17, sent as 'R', clears the groups; another value is recorded as a violation and
      // refused.
      if (a[0] != 17) {
        wire_->Violation("reset all with the argument " + std::to_string(a[0]));
        Answer('e', invalid, 2);
        break;
      }
      for (auto& g : content_.groups) g.clear();
      // Stretches the reply by the configured erase time. Grammars and the sound table are not
      // touched.
      AnswerRaw("o", 0, eraseMs + delay);
      break;
    case 'w': Answer('o', {}, 0); break;
    case 'q': {
      // Values below 2 are acknowledged without effect. From 2 up the pin is read: a level driven
      // by the test wins, and an undriven pin reads 1 for 3 and above, 0 for 2.
      if (a[1] < 2) { Answer('o', {}, 0); break; }
      int level = a[0] >= 1 && a[0] <= 3 ? pinLevels[static_cast<size_t>(a[0])] : -1;
      Answer('p', {level >= 0 ? level : a[1] >= 3 ? 1 : 0}, 1);
      break;
    }
    case 'j': Answer('o', {}, 0); break;
    case 't': case 'd': case 'i': case 'f': {
      // Results are prepared by the test, one queue for each command letter, and used up in order.
      auto& queue = results[letter];
      listening = false;
      // With both trailing arguments 0 there is no timeout to answer with, so the module stays
      // silent and counts as listening.
      if (queue.empty() && letter == 'f' && a[2] == 0 && a[3] == 0) {
        listening = true;  // until a token comes or a 'b' stops it
        break;
      }
      if (queue.empty()) { Answer('t', {}, 0); break; }
      auto [reply, ms] = queue.front();
      queue.pop_front();
      auto* g = group(a[0]);
      char kind = reply.empty() ? 0 : reply[0];
      // A training result also changes the stored command, so that a later read shows it. This
      // needs an existing entry, and for 'r' and 's' a second reply byte naming the conflict.
      if (letter == 't' && g && a[1] >= 0 && static_cast<size_t>(a[1]) < g->size() &&
          (kind == 'o' || ((kind == 'r' || kind == 's') && reply.size() > 1))) {
        Command& c = (*g)[static_cast<size_t>(a[1])];
        // The low three bits hold the count, where 7 without bits 8 or 16 stands for none. It
        // grows by one up to 6: flags 7 become 1, 2 become 3 and 6 stay 6. Rebuilding the flags
        // also clears an old conflict bit, after which 'r' sets 8 and 's' sets 16.
        int count = c.flags & 7;
        if (count == 7 && !(c.flags & 24)) count = 0;
        int flags = std::min(count + 1, 6);
        if (kind != 'o') {
          flags |= kind == 'r' ? 8 : 16;
          c.conflict = Value(static_cast<uint8_t>(reply[1]));
        }
        c.flags = flags;
      }
      // Nothing is required of the host here, so leaving the rest of a result unread is no
      // violation.
      AnswerRaw(reply, 0, ms + delay);
      break;
    }
  }
}

void ModuleSim::AddFault(const Fault& fault) {
  std::lock_guard<std::mutex> hold(wire_.Lock());
  Fault f = fault;
  // Shifts the start by the commands already seen, so a skip of 0 means the next one with this
  // letter.
  f.skip += module_.seen[fault.letter];  // counted from now on
  module_.faults.push_back(f);
}

void ModuleSim::SetSilent(bool silent) {
  std::lock_guard<std::mutex> hold(wire_.Lock());
  module_.silent = silent;
}

void ModuleSim::QueueResult(char command, std::string reply, int delayMs) {
  std::lock_guard<std::mutex> hold(wire_.Lock());
  module_.results[command].push_back({std::move(reply), delayMs});
}

void ModuleSim::DrivePin(int pin, int level) {
  std::lock_guard<std::mutex> hold(wire_.Lock());
  // Pins outside 1 to 3 are ignored; a negative level counts as not driven.
  if (pin >= 1 && pin <= 3) module_.pinLevels[static_cast<size_t>(pin)] = level;
}

bool ModuleSim::Listening() {
  std::lock_guard<std::mutex> hold(wire_.Lock());
  return module_.listening;
}

void ModuleSim::SetEraseTime(int ms) {
  std::lock_guard<std::mutex> hold(wire_.Lock());
  module_.eraseMs = ms;
}

void ModuleSim::SetPacing(bool on) {
  std::lock_guard<std::mutex> hold(wire_.Lock());
  wire_.SetPacing(on);
}

void ModuleSim::FaultAnswer(uint8_t hostByte, int occurrence, int offset, bool drop) {
  std::lock_guard<std::mutex> hold(wire_.Lock());
  wire_.FaultArrival(hostByte, occurrence, offset, drop);
}

void ModuleSim::SetReplyDelay(int ms) {
  std::lock_guard<std::mutex> hold(wire_.Lock());
  module_.delay = ms;
}

Content ModuleSim::Snapshot() {
  std::lock_guard<std::mutex> hold(wire_.Lock());
  return module_.content();
}

int ModuleSim::Language() {
  std::lock_guard<std::mutex> hold(wire_.Lock());
  return module_.language;
}

int ModuleSim::TimeoutSeconds() {
  std::lock_guard<std::mutex> hold(wire_.Lock());
  return module_.timeout;
}

BoardRecord ModuleSim::Record() {
  std::lock_guard<std::mutex> hold(wire_.Lock());
  // Lets the module act on bytes the host has written but the thread has not read yet, so the
  // record is up to date.
  wire_.Drain();
  return record_;
}

std::vector<LogEntry> ModuleSim::Log() {
  std::lock_guard<std::mutex> hold(wire_.Lock());
  wire_.Drain();
  return wire_.LogEntries();
}

void ModuleSim::ClearLog() {
  std::lock_guard<std::mutex> hold(wire_.Lock());
  // Draining first puts bytes already written into the log that is cleared; otherwise they would
  // turn up in the next one.
  wire_.Drain();
  wire_.LogEntries().clear();
  wire_.ViolationList().clear();
}

// Takes no lock itself: Log() does and returns a copy, and locking the same mutex twice on one
// thread would hang. Module bytes are marked with '<', events stand in brackets.
std::string ModuleSim::Trace(bool events) {
  std::string text;
  for (const LogEntry& e : Log()) {
    std::string token;
    if (e.kind == LogEntry::Event) {
      if (!events) continue;
      token = "[" + e.event + "]";
    } else {
      token = (e.kind == LogEntry::Module ? "<" : "") + Token(e.byte);
    }
    if (!text.empty()) text += ' ';
    text += token;
  }
  return text;
}

std::string ModuleSim::Heard() {
  std::lock_guard<std::mutex> hold(wire_.Lock());
  wire_.Drain();
  return module_.heard;
}

std::vector<std::string> ModuleSim::Violations() {
  std::lock_guard<std::mutex> hold(wire_.Lock());
  wire_.Drain();
  return wire_.ViolationList();
}

namespace {

// Splits at spaces, tabs and carriage returns, so text with Windows line ends reads the same.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool Number(const std::string& word, int low, int high, int* value) {
  // Six characters at most keep std::stoi well within the range of int, so it can't throw.
  if (word.empty() || word.size() > 6) return false;
  size_t k = word[0] == '-' ? 1 : 0;
  if (k == word.size()) return false;
  for (size_t j = k; j < word.size(); ++j)
    if (word[j] < '0' || word[j] > '9') return false;
  int v = std::stoi(word);
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

// Labels the module could send: its alphabet, at most 31 characters.
bool Label(const std::string& word, std::string* label) {
  // A lone '-' stands for the empty label, which could not be written as a word otherwise.
  std::string l = word == "-" ? "" : word;
  if (l.size() > 31) return false;
  for (char c : l)
    if (!((c >= 'A' && c <= 'Z') || c == '^' || c == '_')) return false;
  *label = l;
  return true;
}

}  // namespace

// Reads one entry a line into a local copy and hands it over only when the whole text is good. On
// an error the caller's content is unchanged and the message names the line.
bool ParseContent(const std::string& text, Content* content, std::string* err) {
  Content c;
  c.soundTable = false;
  size_t at = 0;
  // Runs once more when the position equals the size, which gives an empty last line after a final
  // newline and ends the loop for empty text too.
  for (int number = 1; at <= text.size(); ++number) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::vector<std::string> w = Words(line);
    if (w.empty()) continue;
    // Sets the message and returns false, so that a check can report and leave in one statement.
    auto bad = [&](const std::string& why) {
      *err = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    const std::string& key = w[0];
    if (key == "id") {
      if (w.size() != 2 || w[1].size() != 1) return bad("id takes one character");
      c.idByte = static_cast<unsigned char>(w[1][0]);
    } else if (key == "command") {
      int group = 0, flags = 0, conflict = 0;
      Command cmd;
      // Flags and conflict may be left out and are then 0; conflict can't be given without flags.
      if (w.size() < 3 || w.size() > 5 || !Number(w[1], 0, 16, &group) || !Label(w[2], &cmd.label) ||
          (w.size() > 3 && !Number(w[3], 0, 31, &flags)) || (w.size() > 4 && !Number(w[4], 0, 31, &conflict)))
        return bad("command takes a group 0..16, a label and flags and conflict 0..31");
      cmd.flags = flags;
      cmd.conflict = conflict;
      auto& g = c.groups[static_cast<size_t>(group)];
      // 32 is the largest count the protocol carries, as -1.
      if (g.size() >= 32) return bad("a group holds 32 commands");
      g.push_back(cmd);
    } else if (key == "grammar" || key == "builtin") {
      size_t first = key == "builtin" ? 2 : 1;
      int set = 0;
      if (key == "builtin" && (w.size() < 2 || !Number(w[1], 0, 3, &set))) return bad("builtin takes a set 0..3");
      std::vector<std::string> words;
      for (size_t k = first; k < w.size(); ++k) {
        std::string l;
        if (!Label(w[k], &l)) return bad("a word is a module label");
        words.push_back(l);
      }
      if (words.size() > 32) return bad("a word set holds 32 words");
      // A second line for the same built-in set replaces the first, while grammar lines add up in
      // their order.
      if (key == "builtin") c.builtin[static_cast<size_t>(set)] = words;
      else if (c.grammars.size() >= 28) return bad("there are 28 grammars at most");
      else c.grammars.push_back(words);
    } else if (key == "sound") {
      int count = 0;
      if (w.size() != 3 || !Label(w[1], &c.soundName) || c.soundName.size() > 31 || !Number(w[2], 0, 1023, &count))
        return bad("sound takes a name and a count 0..1023");
      c.soundTable = true;
      c.soundCount = count;
    } else if (key == "nosound") {
      c.soundTable = false;
    } else {
      return bad("unknown line \"" + key + "\"");
    }
  }
  *content = c;
  return true;
}

// Writes entries in a fixed order with all optional fields spelled out, so equal content gives
// equal text. Command order within a group is kept, because the index is how the host addresses a
// command.
std::string FormatContent(const Content& c) {
  std::string out = "id " + std::string(1, static_cast<char>(c.idByte)) + "\n";
  for (size_t g = 0; g < c.groups.size(); ++g)
    for (const Command& cmd : c.groups[g])
      out += "command " + std::to_string(g) + " " + (cmd.label.empty() ? "-" : cmd.label) + " " +
             std::to_string(cmd.flags & 31) + " " + std::to_string(cmd.conflict & 31) + "\n";
  for (size_t s = 0; s < c.builtin.size(); ++s) {
    if (c.builtin[s].empty()) continue;
    out += "builtin " + std::to_string(s);
    for (const std::string& w : c.builtin[s]) out += " " + (w.empty() ? std::string("-") : w);
    out += "\n";
  }
  for (const auto& words : c.grammars) {
    out += "grammar";
    for (const std::string& w : words) out += " " + (w.empty() ? std::string("-") : w);
    out += "\n";
  }
  // One of the two lines is always written, so the text says outright whether there is a sound
  // table.
  out += c.soundTable ? "sound " + (c.soundName.empty() ? std::string("-") : c.soundName) + " " +
                           std::to_string(c.soundCount) + "\n"
                     : "nosound\n";
  return out;
}

}  // namespace modsim
