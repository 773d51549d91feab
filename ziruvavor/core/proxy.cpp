#include "proxy.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "protocol.h"
#include "settings.h"

namespace zv {

namespace {
void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

bool CKirpoProxy::Open(const std::string& port) {
  using namespace plat::serial;
  if (port_.Open(port) || port_.Setup(9600, 8, Parity::None, StopBits::One) || port_.SetupHandshaking(Handshake::Off) ||
      port_.EscapeFunction(CSerial::kSetDtr) || port_.SetMask(CSerial::kEventBreak) ||
      port_.SetupReadTimeouts(CSerial::kBlocking)) {
    error_ = port_.GetLastError();
    if (port_.IsOpen()) port_.Close();
    return false;
  }
  // The module needs a moment after DTR rises.
  Pause(500);
  if (port_.Purge()) return Fail(port_.GetLastError());
  return true;
}

bool CKirpoProxy::Close() {
  if (port_.Close()) return Fail(port_.GetLastError());
  return true;
}

void CKirpoProxy::Purge() { port_.Purge(); }

bool CKirpoProxy::SendByte(uint8_t byte) {
  size_t n = 0;
  if (port_.Write(&byte, 1, &n, -1) || port_.Flush()) return Fail(port_.GetLastError());
  Pause(pauseMs_);
  return true;
}

bool CKirpoProxy::ReadByte(uint8_t* byte, int timeoutMs) {
  size_t n = 0;
  int err = port_.Read(byte, 1, &n, timeoutMs);
  if (err == ETIMEDOUT) return Fail(kReplyTimeout);
  if (err) return Fail(err);
  return true;
}

bool CKirpoProxy::Detect() {
  name_.clear();
  version_.clear();
  replyTimeoutMs_ = detectTimeoutMs_;
  uint8_t b = 0;
  bool found = SendByte('b') && ReadByte(&b, replyTimeoutMs_) && SendByte('b') && ReadByte(&b, replyTimeoutMs_) &&
               (b == 'o' || Fail(kReplyTimeout)) && SendByte('x') && ReadByte(&b, replyTimeoutMs_) &&
               (b == 'x' || Fail(kReplyTimeout)) && SendByte(' ') && ReadByte(&b, replyTimeoutMs_);
  if (found) {
    name_ = b == 'A' ? "Kirpo" : "Vocamod";
    char text[32];
    snprintf(text, sizeof text, "Rev %d", static_cast<int>(b) - 'A');
    version_ = text;
  }
  replyTimeoutMs_ = 1000;
  return !name_.empty();
}

bool CKirpoProxy::InstallBridge(const std::string&, CProgressTracker*) { return Fail(kBadUnit); }

bool CKirpoProxy::SendCommand(char letter, const int* values, int count) {
  if (!SendByte(static_cast<uint8_t>(letter))) return false;
  for (int k = 0; k < count; ++k)
    if (!SendByte(EncodeValue(values[k]))) return false;
  return true;
}

bool CKirpoProxy::ReceiveReply(char* letter, int tenths) {
  uint8_t b = 0;
  if (!ReadByte(&b, tenths < 0 ? -1 : tenths * 100)) return false;
  *letter = static_cast<char>(b);
  return true;
}

bool CKirpoProxy::ReceiveArgs(int* values, int count) {
  for (int k = 0; k < count; ++k) {
    uint8_t b = 0;
    if (!SendByte(' ') || !ReadByte(&b, replyTimeoutMs_)) return false;
    values[k] = DecodeValue(b);
  }
  return true;
}

bool CKirpoProxy::BreakSequence() {
  uint8_t b = 0;
  if (!SendByte('b') || !ReadByte(&b, replyTimeoutMs_) || !SendByte('b') || !ReadByte(&b, replyTimeoutMs_))
    return false;
  // Any other answer means the module is not in its command state.
  return b == 'o' || Fail(kBadReply);
}

bool CKirpoProxy::EnterControlMode() { return BreakSequence(); }
bool CKirpoProxy::LeaveControlMode() { return BreakSequence(); }

bool CKirpoProxy::SaveLanguage(uint8_t language) {
  settings_->SaveLangVR(language);
  return true;
}

bool CKirpoProxy::LoadLanguage(uint8_t* language) {
  *language = static_cast<uint8_t>(settings_->LoadLangVR());
  return true;
}

}  // namespace zv

