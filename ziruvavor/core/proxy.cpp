/*
 * Carries the module's commands and answers over a serial port. A command goes out as its letter
 * and then its encoded values; the reply letter is read next, and each argument is fetched by
 * sending a space. The first failure ends a sequence, and Fail leaves its code in error_ for the
 * caller. Write notes when and how much it sent, and the next Read uses that to time its wait. The
 * port must be opened before the rest, and Detect sets the reply time-out that later exchanges
 * use.
 */
#include "proxy.h"

#include <poll.h>
#include <sys/prctl.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "protocol.h"
#include "settings.h"

namespace zv {

namespace {
// The steady clock keeps the deadlines right when the system time is changed.
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void Pause(int ms) {
  // The thread's timer slack (50 µs unless set) would come on top of every
  // pause, and a read through a host board pauses thousands of times.
  int slack = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
  // 1 ns is the smallest slack that can be set, since 0 would bring back the thread's default.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  if (slack > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0UL, 0UL, 0UL);
}

bool CPortProxy::OpenPort(const std::string& port, bool raiseDtr, bool breakEvent) {
  using namespace plat::serial;
  // The port calls return nonzero on failure, so the chain stops at the first step that fails, and
  // the DTR and break steps run only where asked for.
  if (port_.Open(port) || port_.Setup(9600, 8, Parity::None, StopBits::One) || port_.SetupHandshaking(Handshake::Off) ||
      (raiseDtr && port_.EscapeFunction(CSerial::kSetDtr)) || (breakEvent && port_.SetMask(CSerial::kEventBreak)) ||
      port_.SetupReadTimeouts(CSerial::kBlocking)) {
    // Taken before the port is closed, so the code belongs to the step that failed.
    error_ = port_.GetLastError();
    if (port_.IsOpen()) port_.Close();
    return false;
  }
  return true;
}

bool CPortProxy::Close() {
  if (port_.Close()) return Fail(port_.GetLastError());
  return true;
}

void CPortProxy::Purge() { port_.Purge(); }

bool CPortProxy::SetBaud(int baud) {
  if (port_.Setup(baud, 8, plat::serial::Parity::None, plat::serial::StopBits::One)) return Fail(port_.GetLastError());
  return true;
}

bool CPortProxy::Write(const uint8_t* bytes, size_t n) {
  size_t written = 0;
  // Taken before the write, when the bytes start to cross the line; after Flush it would place the
  // expected answer too late by the whole sending time.
  const int64_t at = SteadyNs();
  if (port_.Write(bytes, n, &written, -1) || port_.Flush()) return Fail(port_.GetLastError());
  wroteAt_ = at;
  wrote_ = n;
  return true;
}

// An answer to what was just written cannot come before those bytes and one
// back have crossed the line. Sleeping until just short of that and looking
// without sleeping from then on takes the answer as it comes, not a wake-up
// later; an answer that comes sooner (or much later) is read as before.
void CPortProxy::AwaitAnswer() {
  constexpr int64_t kEarlyNs = 200'000, kLateNs = 300'000;
  const int64_t at = wroteAt_;
  // Only the first read after a write waits here; further bytes of the same answer are read
  // directly.
  wroteAt_ = 0;
  const int fd = port_.Port().Fd();
  const int baud = port_.GetBaudrate();
  if (!at || fd < 0 || baud <= 0) return;
  // At 8N1 a byte takes 10 bits, start and stop included. One byte sent at 9600 baud and one back
  // make 20 bits, about 2.08 ms, so the sleep ends near 1.88 ms and the polling near 2.38 ms.
  const int64_t due = at + static_cast<int64_t>(wrote_ + 1) * 10'000'000'000 / baud;
  pollfd p{fd, POLLIN, 0};
  int64_t now = SteadyNs();
  if (due - kEarlyNs > now) {
    const int64_t wait = due - kEarlyNs - now;
    timespec t{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
    // A byte that is already there, or an error, is left for Read to deal with.
    if (ppoll(&p, 1, &t, nullptr) != 0) return;
  }
  const timespec zero{0, 0};
  for (now = SteadyNs(); now < due + kLateNs; now = SteadyNs())
    if (ppoll(&p, 1, &zero, nullptr) != 0) return;
}

bool CPortProxy::Read(uint8_t* byte, int timeoutMs) {
  // A time-out of 0 asks only for what has already arrived, so it must not wait. Otherwise this
  // wait comes on top of timeoutMs.
  if (timeoutMs != 0) AwaitAnswer();
  size_t n = 0;
  int err = port_.Read(byte, 1, &n, timeoutMs);
  if (err == ETIMEDOUT) return Fail(kReplyTimeout);
  if (err) return Fail(err);
  return true;
}

bool CPortProxy::Expect(uint8_t want, int timeoutMs) {
  uint8_t b = 0;
  if (!Read(&b, timeoutMs)) return false;
  return b == want || Fail(kBadReply);
}

void CPortProxy::ReadConfig(CAppSettings* settings, const std::string& section) {
  bridge_ = settings->GetBridgeFile(section);
  template_ = settings->GetTemplate(section);
}

bool CPortProxy::PlainCommand(char letter, const int* values, int count) {
  if (!SendPlainByte(static_cast<uint8_t>(letter))) return false;
  for (int k = 0; k < count; ++k)
    if (!SendPlainByte(EncodeValue(values[k]))) return false;
  return true;
}

bool CPortProxy::PlainReply(char* letter, int tenths) {
  uint8_t b = 0;
  // Tenths become milliseconds, so 5 waits 500 ms; a negative value becomes -1, no limit.
  if (!Read(&b, tenths < 0 ? -1 : tenths * 100)) return false;
  *letter = static_cast<char>(b);
  return true;
}

// On failure the values fetched so far stay in the array, so the caller must not use it after
// false.
bool CPortProxy::PlainArgs(int* values, int count) {
  for (int k = 0; k < count; ++k) {
    uint8_t b = 0;
    if (!SendPlainByte(' ') || !Read(&b, replyTimeoutMs_)) return false;
    values[k] = DecodeValue(b);
  }
  return true;
}

bool CPortProxy::PlainBreak() {
  uint8_t b = 0;
  if (!SendPlainByte('b') || !Read(&b, replyTimeoutMs_) || !SendPlainByte('b')) return false;
  // Any other answer means the module is not in its command state.
  return Expect('o', replyTimeoutMs_);
}

bool CKirpoProxy::Open(const std::string& port) {
  if (!OpenPort(port, true, true)) return false;
  // The module needs a moment after DTR rises.
  Pause(500);
  // Drops whatever arrived during the pause, so Detect starts with answers to its own bytes.
  if (port_.Purge()) return Fail(port_.GetLastError());
  return true;
}

bool CKirpoProxy::SendPlainByte(uint8_t byte) {
  if (!Write(byte)) return false;
  // The pause follows each byte, so a command with two values takes at least 150 ms at the default
  // 50 ms.
  Pause(pauseMs_);
  return true;
}

bool CKirpoProxy::Detect() {
  ClearNames();
  replyTimeoutMs_ = detectTimeoutMs_;
  uint8_t b = 0;
  // The first 'b' may be answered by anything; after that 'b' must bring 'o' and 'x' must bring
  // 'x', and the space fetches the version byte. A wrong letter is reported as a reply time-out,
  // just like silence.
  bool found = SendPlainByte('b') && Read(&b, replyTimeoutMs_) && SendPlainByte('b') && Read(&b, replyTimeoutMs_) &&
               (b == 'o' || Fail(kReplyTimeout)) && SendPlainByte('x') && Read(&b, replyTimeoutMs_) &&
               (b == 'x' || Fail(kReplyTimeout)) && SendPlainByte(' ') && Read(&b, replyTimeoutMs_);
  if (found) {
    // 'A' gives "Kirpo" with "Rev 0"; 'C' gives "Vocamod" with "Rev 2".
    name_ = b == 'A' ? "Kirpo" : "Vocamod";
    char text[32];
    snprintf(text, sizeof text, "Rev %d", static_cast<int>(b) - 'A');
    version_ = text;
  }
  // The short detection wait is dropped whether or not a module was found.
  replyTimeoutMs_ = workTimeoutMs_;
  return !name_.empty();
}

// The module is wired straight to the port, so there is no board to take a bridge program.
bool CKirpoProxy::InstallBridge(const std::string&, CProgressTracker*) { return Fail(kBadUnit); }

// The language goes to the program's settings and nothing is sent to the module; LoadLanguage
// reads it back from there.
bool CKirpoProxy::SaveLanguage(uint8_t language) {
  settings_->SaveLangVR(language);
  return true;
}

bool CKirpoProxy::LoadLanguage(uint8_t* language) {
  *language = static_cast<uint8_t>(settings_->LoadLangVR());
  return true;
}

}  // namespace zv
