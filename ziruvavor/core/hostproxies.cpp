// The three host boards' proxies.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "bridgefile.h"
#include "bridges.h"
#include "progress.h"
#include "protocol.h"
#include "proxy.h"
#include "settings.h"

namespace zv {

namespace b = bridge;

namespace {

// Whole bridge files are small; read at once so their size is checked before
// the board is touched.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, int* err) {
  std::ifstream in(path, std::ios::binary);
  // A stream need not set errno when it fails to open, so ENOENT stands in for zero and a failed
  // open still hands back a real error number.
  if (!in) {
    *err = errno ? errno : ENOENT;
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *err = EIO;
    return false;
  }
  return true;
}

// Holds a progress task and closes it whatever way the download ends.
class Task {
 public:
  // A null progress is accepted and makes each call here do nothing, so a download can run without
  // a progress display. The tracker is borrowed and must outlive the task.
  Task(CProgressTracker* progress, int steps) : progress_(progress) {
    if (progress_) handle_ = progress_->Begin(steps);
  }
  ~Task() {
    if (progress_) progress_->End(handle_);
  }
  void Step() {
    if (progress_) progress_->Step(handle_, 1);
  }

 private:
  CProgressTracker* progress_;
  int handle_ = 0;
};

}  // namespace

// ---- Shield ----

bool CShieldProxy::Open(const std::string& port) {
  if (!OpenPort(port, false, true)) return false;
  // The port calls report failure with a nonzero result, the reverse of the proxy's own bool
  // methods, so a true condition here is the error path.
  if (port_.Purge()) return Fail(port_.GetLastError());
  return true;
}

// The pause comes before the byte, not after it, so a reply can be read as soon as this returns.
// Connect sets the delay to moduleDelayMs_ before it talks to the voice module.
bool CShieldProxy::SendPlainByte(uint8_t byte) {
  if (sendDelayMs_ > 0) Pause(sendDelayMs_);
  return Write(byte);
}

bool CShieldProxy::Send(const uint8_t* bytes, size_t n) {
  for (size_t k = 0; k < n; ++k)
    if (!SendPlainByte(bytes[k])) return false;
  return true;
}

// These boards wire the modem lines to reset, so the pulse restarts them into the boot loader. The
// 150 ms give it time to start, and the purge drops what arrived meanwhile, so that the next
// Expect sees only the answer to the next request.
void CShieldProxy::ResetPulse() {
  port_.EscapeFunction(CSerial::kClearRts);
  port_.EscapeFunction(CSerial::kClearDtr);
  Pause(50);
  port_.EscapeFunction(CSerial::kSetRts);
  port_.EscapeFunction(CSerial::kSetDtr);
  Pause(150);
  port_.Purge();
}

// STK500 version 1 sign-on. The reply must be framed by in-sync and ok bytes with exactly "AVR
// ISP" between them; the first byte that differs or times out ends the attempt.
bool CShieldProxy::SignOn() {
  const uint8_t sync[] = {b::kStkGetSync, b::kCrcEop};
  const uint8_t signOn[] = {b::kStkGetSignOn, b::kCrcEop};
  if (!Send(sync, 2) || !Expect(b::kStkInSync, replyTimeoutMs_) || !Expect(b::kStkOk, replyTimeoutMs_)) return false;
  if (!Send(signOn, 2) || !Expect(b::kStkInSync, replyTimeoutMs_)) return false;
  for (const char* c = "AVR ISP"; *c; ++c)
    if (!Expect(static_cast<uint8_t>(*c), replyTimeoutMs_)) return false;
  return Expect(b::kStkOk, replyTimeoutMs_);
}

// The version number itself is read only to get past it. What identifies the boot loader is a
// well-framed answer: in-sync, one byte, ok.
bool CShieldProxy::OptibootProbe() {
  const uint8_t probe[] = {b::kStkGetParameter, b::kStkSwMajor, b::kCrcEop};
  uint8_t version = 0;
  return Send(probe, 3) && Expect(b::kStkInSync, replyTimeoutMs_) && Read(&version, replyTimeoutMs_) &&
         Expect(b::kStkOk, replyTimeoutMs_);
}

// Builds an STK500v2 frame: start, sequence number 1, body size with the high byte first, token,
// body, then the XOR of everything before it. A 2-byte body has the size bytes 00 02 and makes a
// frame of 8 bytes.
bool CShieldProxy::V2Message(const uint8_t* body, size_t n) {
  std::vector<uint8_t> msg = {b::kV2Start, 0x01, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF),
                              b::kV2Token};
  msg.insert(msg.end(), body, body + n);
  uint8_t sum = 0;
  for (uint8_t v : msg) sum ^= v;
  msg.push_back(sum);
  return Send(msg.data(), msg.size());
}

// Reads one frame that answers `command` and puts the k bytes after the command byte into `bytes`.
// They are stored as they arrive, before the checksum is known, so the caller may use them only
// when this returns true.
bool CShieldProxy::V2Answer(uint8_t command, uint8_t* bytes, size_t k) {
  uint8_t hi = 0, lo = 0;
  if (!Expect(b::kV2Start, replyTimeoutMs_) || !Expect(0x01, replyTimeoutMs_) || !Read(&hi, replyTimeoutMs_) ||
      !Read(&lo, replyTimeoutMs_) || !Expect(b::kV2Token, replyTimeoutMs_) || !Expect(command, replyTimeoutMs_))
    return false;
  // The frame's size counts the command byte too: for k = 2 it must be 3.
  if (static_cast<size_t>((hi << 8) | lo) != k + 1) return Fail(kBadReply);
  uint8_t sum = static_cast<uint8_t>(b::kV2Start ^ 0x01 ^ hi ^ lo ^ b::kV2Token ^ command);
  for (size_t i = 0; i < k; ++i) {
    if (!Read(&bytes[i], replyTimeoutMs_)) return false;
    sum ^= bytes[i];
  }
  return Expect(sum, replyTimeoutMs_);
}

// Tries three boot loader dialogs in turn; an empty name_ means none has answered yet. Each try
// resets the board first, because a boot loader listens only for a short time after a reset.
// Connect chooses its way by the exact version_ text set here, so the two must change together.
bool CShieldProxy::Detect() {
  ClearNames();
  replyTimeoutMs_ = detectTimeoutMs_;
  if (SetBaud(57600)) {
    ResetPulse();
    if (SignOn()) {
      name_ = "AVR/Arduino";
      version_ = "(atmega)";
    }
  }
  if (name_.empty() && SetBaud(115200)) {
    ResetPulse();
    if (OptibootProbe()) {
      name_ = "AVR/Arduino UNO";
      version_ = "(optiboot)";
    }
  }
  if (name_.empty() && SetBaud(115200)) {
    ResetPulse();
    const uint8_t body[] = {b::kV2GetParameter, b::kV2Parameter};
    uint8_t answer[2] = {0, 0};
    if (V2Message(body, 2) && V2Answer(b::kV2GetParameter, answer, 2)) {
      // The first answer byte is the status, where zero means the command worked; the second is
      // the parameter's value.
      if (answer[0] == 0x00) {
        name_ = "AVR/Arduino Mega";
        version_ = "(stk500v2)";
      } else {
        Fail(kBadReply);
      }
    }
  }
  return !name_.empty();
}

// Leaves a two-byte request at EEPROM address 0 for the sketch to find, then leaves the boot
// loader. The && chain fixes the order: check the idle marker, write, read back, leave. The
// address is loaded before each access so that each one starts at 0. If a step fails the leave
// command is not sent, and Connect goes on to LeaveSimply, which sends its own.
bool CShieldProxy::EepromRequest() {
  const uint8_t load[] = {b::kStkLoadAddress, 0x00, 0x00, b::kCrcEop};
  const uint8_t read[] = {b::kStkReadPage, 0x00, 0x02, 'E', b::kCrcEop};
  const uint8_t write[] = {b::kStkProgPage, 0x00, 0x02, 'E', b::kRequestMarker[0], b::kRequestMarker[1], b::kCrcEop};
  const uint8_t leave[] = {b::kStkLeaveProgmode, b::kCrcEop};
  const int t = replyTimeoutMs_;
  auto ok = [&](const uint8_t* bytes, size_t n) {
    return Send(bytes, n) && Expect(b::kStkInSync, t) && Expect(b::kStkOk, t);
  };
  auto readMarker = [&](const uint8_t* marker) {
    return Send(read, sizeof read) && Expect(b::kStkInSync, t) && Expect(marker[0], t) && Expect(marker[1], t) &&
           Expect(b::kStkOk, t);
  };
  // The request is written only over the sketch's own idle marker.
  return ok(load, sizeof load) && readMarker(b::kIdleMarker) && ok(load, sizeof load) && ok(write, sizeof write) &&
         ok(load, sizeof load) && readMarker(b::kRequestMarker) && ok(leave, sizeof leave);
}

// The boot loader's answer to the leave command is not read here; Handshake starts with a purge,
// which drops it.
bool CShieldProxy::LeaveSimply() {
  const uint8_t leave[] = {b::kStkLeaveProgmode, b::kCrcEop};
  return Send(leave, 2) && SetBaud(9600) && Handshake();
}

// Both challenges must be answered in one attempt; a miss on either starts again from the first,
// up to five times. The reply timeout stays at the handshake value afterwards, until Connect sets
// the module's.
bool CShieldProxy::Handshake() {
  port_.Purge();
  replyTimeoutMs_ = handshakeTimeoutMs_;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (SendPlainByte(b::kChallenge1) && Expect(b::kAnswer1, replyTimeoutMs_) && SendPlainByte(b::kChallenge2) &&
        Expect(b::kAnswer2, replyTimeoutMs_))
      return true;
  }
  return false;
}

bool CShieldProxy::Connect() {
  bool up = false;
  if (version_ == "(atmega)") {
    up = EepromRequest() || LeaveSimply();
  } else if (version_ == "(optiboot)") {
    up = LeaveSimply();
  } else if (version_ == "(stk500v2)") {
    const uint8_t body[] = {b::kV2LeaveProgmode};
    uint8_t status = 0xFF;
    up = V2Message(body, 1) && V2Answer(b::kV2LeaveProgmode, &status, 1) && (status == 0x00 || Fail(kBadReply)) &&
         SetBaud(9600) && Handshake();
  }
  if (!up) return false;
  // The names change as soon as the bridge is up, before the voice module is asked. If the module
  // then stays silent, Connect fails but the board is still shown, with its module as N/A.
  name_ = "Vocamod Shield/Bridge";
  version_ = "VR Module N/A";
  if (!SetBaud(9600)) return false;
  Pause(1500);
  port_.Purge();
  replyTimeoutMs_ = moduleTimeoutMs_;
  sendDelayMs_ = moduleDelayMs_;
  uint8_t id = 0;
  // Any byte is accepted as the answer to the first 'b', while the second must bring 'o'. After
  // 'x' is answered, the space fetches the revision letter into id.
  if (!SendPlainByte('b') || !Read(&id, replyTimeoutMs_) || !SendPlainByte('b') || !Expect('o', replyTimeoutMs_) ||
      !SendPlainByte('x') || !Expect('x', replyTimeoutMs_) || !SendPlainByte(' ') || !Read(&id, replyTimeoutMs_))
    return false;
  char text[32];
  // The revision is the letter's distance from 'A': 'A' gives 0 and 'D' gives 3.
  snprintf(text, sizeof text, "VR Module Rev %d", static_cast<int>(id) - 'A');
  version_ = text;
  return true;
}

// This board takes no download, so both arguments are ignored and the call fails with kBadUnit.
bool CShieldProxy::InstallBridge(const std::string&, CProgressTracker*) { return Fail(kBadUnit); }

// The language is kept in the settings object and nothing goes over the port, unlike the other two
// proxies, which store it through the board.
bool CShieldProxy::SaveLanguage(uint8_t language) {
  settings_->SaveLangVR(language);
  return true;
}

bool CShieldProxy::LoadLanguage(uint8_t* language) {
  *language = static_cast<uint8_t>(settings_->LoadLangVR());
  return true;
}

// ---- BASIC Stamp ----

namespace {
// The index is the model number that FindStamp counts through and Identify switches on, so the
// order must match theirs.
const char* const kStampNames[] = {"BASIC Stamp 2",  "BASIC Stamp 2e",  "BASIC Stamp 2sx",
                                   "BASIC Stamp 2p", "BASIC Stamp 2pe", "BASIC Stamp 2px"};
}  // namespace

bool CBasicStampProxy::Open(const std::string& port) { return OpenPort(port, false, true); }

// The Stamp's serial circuit sends back each byte it receives. The echo has to be consumed here,
// or the next read would take it for an answer.
bool CBasicStampProxy::SendEcho(uint8_t byte) {
  Pause(pauseMs_);
  return Write(byte) && Expect(byte, replyTimeoutMs_);
}

bool CBasicStampProxy::SendRead(uint8_t byte, uint8_t* answer) {
  return SendEcho(byte) && Read(answer, replyTimeoutMs_);
}

// The byte must come back twice, first as the echo and then as the answer: sending 0x41 succeeds
// only on 0x41 0x41.
bool CBasicStampProxy::SendAck(uint8_t byte) {
  uint8_t answer = 0;
  return SendRead(byte, &answer) && (answer == byte || Fail(kBadReply));
}

// The break has to be on before the DTR pulse resets the chip and still be on after it, since a
// Stamp that starts with its line held enters programming mode instead of running its program. The
// purge then drops whatever the break and the reset left in the input.
bool CBasicStampProxy::Reset() {
  port_.GetError();
  if (port_.EscapeFunction(CSerial::kSetBreak)) return Fail(port_.GetLastError());
  port_.EscapeFunction(CSerial::kSetDtr);
  Pause(10);
  port_.EscapeFunction(CSerial::kClearDtr);
  Pause(50);
  port_.EscapeFunction(CSerial::kClearBreak);
  Pause(20);
  port_.Purge();
  port_.GetError();
  return true;
}

// Turns the reply letter into a version byte with the major number in the high half. For the
// letter 'P', the reply 'r' gives 0x10 + 2 = 0x12, and 'R' gives 0x90 + 2 = 0x92. A reply below
// the family's letter is refused, as the subtraction would wrap.
bool CBasicStampProxy::FamilyVersion(uint8_t r, char letter, uint8_t* version) {
  const bool lower = r >= 'a' && r <= 'z';
  const unsigned upper = lower ? r - ('a' - 'A') : r;
  if (upper < static_cast<unsigned char>(letter)) return false;
  *version = static_cast<uint8_t>((lower ? 0x10u : 0x90u) + upper - static_cast<unsigned char>(letter));
  return true;
}

bool CBasicStampProxy::Identify(int model, uint8_t* version) {
  uint8_t r = 0;
  switch (model) {
    case 0:
      // Each letter must be answered by its two's complement: 'B' is 0x42, so 0xBE is expected and
      // the sum wraps to 0.
      for (char c : {'B', 'S', '2'})
        if (!SendRead(static_cast<uint8_t>(c), &r) || static_cast<uint8_t>(r + c) != 0) return false;
      return SendRead(0x00, version);
    case 1:
      // The reply counts up from 'e', and 'U' lies 0x10 below it, so 'e' gives 0x10 (1.0) and 'g'
      // gives 0x12 (1.2).
      if (!SendRead('e', &r) || r < 'e') return false;
      *version = static_cast<uint8_t>(r - 'U');
      return true;
    case 2:
      // Same scheme as the model before, with 'X' as the base: 'X' minus 'H' is 0x10.
      if (!SendRead('X', &r) || r < 'X') return false;
      *version = static_cast<uint8_t>(r - 'H');
      return true;
    default: {
      static const char letters[] = {'P', 'I', 'T'};
      char letter = letters[model - 3];
      // This model is probed at another speed, so it comes last and the others are tried before
      // the change. Connect and InstallBridge set 9600 again when they are done with it.
      if (model == 5 && !SetBaud(19200)) return false;
      return SendRead(static_cast<uint8_t>(letter), &r) && FamilyVersion(r, letter, version);
    }
  }
}

// Returns the model number, or -1. The chip is reset before each probe because a failed one leaves
// it in the middle of a dialog. The short find timeout applies only here, and the working one is
// put back whether or not a Stamp was found.
int CBasicStampProxy::FindStamp(uint8_t* version) {
  replyTimeoutMs_ = findTimeoutMs_;
  int found = -1;
  for (int model = 0; model < 6 && found < 0; ++model)
    if (Reset() && Identify(model, version)) found = model;
  // Model 0 has already been sent this zero as the last step of Identify; the others still need
  // it.
  if (found > 0 && !SendEcho(0x00)) found = -1;
  replyTimeoutMs_ = workTimeoutMs_;
  return found;
}

bool CBasicStampProxy::Detect() {
  ClearNames();
  uint8_t v = 0;
  int model = FindStamp(&v);
  if (model < 0) return false;
  name_ = kStampNames[model];
  // The configuration is looked up by name_, so this has to follow the assignment above.
  ReadConfig(settings_, name_);
  char text[32];
  // The version byte holds one digit in each half: 0x12 prints as "Ver 1.2".
  snprintf(text, sizeof text, "Ver %d.%d", v >> 4, v & 15);
  version_ = text;
  return true;
}

// The zero ends the programming dialog. Input from the next 50 ms is purged, so only a ready byte
// that arrives after that counts.
bool CBasicStampProxy::Connect() {
  if (!SendEcho(0x00) || !SetBaud(9600)) return false;
  Pause(50);
  port_.Purge();
  return Expect(b::kStampReady, readyTimeoutMs_);
}

// A flag goes ahead of each byte to tell whether more will follow. With two values the order is
// more, letter, more, first value, last, second value; with none it is last, letter.
bool CBasicStampProxy::SendCommand(char letter, const int* values, int count) {
  if (!SendAck(count == 0 ? b::kStampLast : b::kStampMore) || !SendAck(static_cast<uint8_t>(letter))) return false;
  for (int k = 0; k < count; ++k)
    if (!SendAck(k < count - 1 ? b::kStampMore : b::kStampLast) || !SendAck(EncodeValue(values[k]))) return false;
  return true;
}

bool CBasicStampProxy::ReceiveReply(char* letter, int tenths) { return PlainReply(letter, tenths); }

// The Stamp sends a value only when asked, so each one is pulled separately. On failure the
// earlier entries of `values` are already overwritten.
bool CBasicStampProxy::ReceiveArgs(int* values, int count) {
  for (int k = 0; k < count; ++k) {
    uint8_t v = 0;
    if (!SendAck(b::kStampPull) || !Read(&v, replyTimeoutMs_)) return false;
    values[k] = DecodeValue(v);
  }
  return true;
}

bool CBasicStampProxy::SetPromptState(bool open) {
  return SendAck(b::kStampPrompt) && SendAck(open ? '1' : '0');
}

// Detect resets the chip and Connect waits for its program to report ready, so the control byte
// reaches a freshly started program.
bool CBasicStampProxy::EnterControlMode() {
  if (!Detect() || !Connect()) return false;
  Pause(100);
  if (!SendAck(b::kStampControl)) return false;
  Pause(100);
  return true;
}

bool CBasicStampProxy::LeaveControlMode() { return Detect() && SendEcho(0x00); }

bool CBasicStampProxy::SaveLanguage(uint8_t language) {
  return SendAck(b::kStampSaveLanguage) && SendAck(language);
}

bool CBasicStampProxy::LoadLanguage(uint8_t* language) {
  return SendAck(b::kStampLoadLanguage) && Read(language, replyTimeoutMs_);
}

bool CBasicStampProxy::SendPacket(const uint8_t* packet) {
  uint8_t sum = 0;
  for (int k = 0; k < b::kStampPacket; ++k) sum = static_cast<uint8_t>(sum + packet[k]);
  // The packet carries its own checksum, so its bytes must add up to 0 modulo 256. This is checked
  // before anything is sent.
  if (sum != 0) return Fail(EBADMSG);
  if (!Write(packet, b::kStampPacket)) return false;
  // One read collects the echo of the whole packet and the status byte after it.
  uint8_t answer[b::kStampPacket + 1];
  size_t n = 0;
  int err = port_.Read(answer, sizeof answer, &n, replyTimeoutMs_);
  // A short answer with no error, or with a timeout, becomes ENODATA; other port errors are passed
  // on unchanged.
  if (n < sizeof answer) return Fail(err == ETIMEDOUT || err == 0 ? ENODATA : err);
  for (int k = 0; k < b::kStampPacket; ++k)
    if (answer[k] != packet[k]) return Fail(EPROTO);
  return answer[b::kStampPacket] == 0 || Fail(EIO);
}

bool CBasicStampProxy::InstallBridge(const std::string& path, CProgressTracker* progress) {
  std::vector<uint8_t> file;
  if (!ReadFile(path, &file, &error_)) return false;
  int count = 0;
  std::vector<size_t> packets;
  // The file is parsed completely before FindStamp resets the board, so a bad file leaves the
  // board untouched.
  if (int err = ReadStampBridge(file, &count, &packets)) return Fail(err);
  uint8_t v = 0;
  if (FindStamp(&v) < 0) return Fail(kBadUnit);
  Task task(progress, count);
  for (size_t at : packets) {
    task.Step();
    if (!SendPacket(&file[at])) return false;
  }
  return SetBaud(9600);
}

// ---- Robot controller ----

bool CRoboNovaProxy::Open(const std::string& port) {
  std::lock_guard<std::recursive_mutex> hold(channel_);
  if (!OpenPort(port, false, false)) return false;
  if (port_.Purge()) return Fail(port_.GetLastError());
  return true;
}

bool CRoboNovaProxy::Close() {
  std::lock_guard<std::recursive_mutex> hold(channel_);
  return CPortProxy::Close();
}

void CRoboNovaProxy::Purge() {
  std::lock_guard<std::recursive_mutex> hold(channel_);
  port_.Purge();
}

// The answer is only a snapshot, as another thread may take the channel right after. The mutex is
// recursive, so a thread that already holds it also gets true.
bool CRoboNovaProxy::ChannelFree() {
  if (!channel_.try_lock()) return false;
  channel_.unlock();
  return true;
}

// Neither this nor Exchange takes the channel lock. A caller that sends several bytes must hold
// it, or another thread's bytes could land in the middle.
bool CRoboNovaProxy::Echoed(uint8_t byte) { return Write(byte) && Expect(byte, replyTimeoutMs_); }

bool CRoboNovaProxy::Exchange(uint8_t byte, uint8_t* answer) { return Write(byte) && Read(answer, replyTimeoutMs_); }

// `a` must have room for six bytes. Each answer is sent back to ask for the next one: 0 brings
// a[0], a[0] brings a[1], and so on.
bool CRoboNovaProxy::Info(uint8_t* a) {
  std::lock_guard<std::recursive_mutex> hold(channel_);
  if (!Echoed(b::kInfo)) return false;
  uint8_t ask = 0;
  for (int k = 0; k < 6; ++k) {
    if (!Exchange(ask, &a[k])) return false;
    ask = a[k];
  }
  return true;
}

// The address goes low byte first, so 0x1234 is sent as 34 12. The final zero carries nothing; it
// only draws out the value.
bool CRoboNovaProxy::ReadF2(uint16_t address, uint8_t* value) {
  std::lock_guard<std::recursive_mutex> hold(channel_);
  return Echoed(b::kReadF2) && Echoed(address & 0xFF) && Echoed(address >> 8) && Exchange(0x00, value);
}

bool CRoboNovaProxy::ReadF7(uint16_t address, uint8_t* value) {
  std::lock_guard<std::recursive_mutex> hold(channel_);
  return Echoed(b::kReadF7) && Echoed(address & 0xFF) && Echoed(address >> 8) && Exchange(0x00, value);
}

bool CRoboNovaProxy::WriteF8(uint16_t address, uint8_t value) {
  std::lock_guard<std::recursive_mutex> hold(channel_);
  return Echoed(b::kWriteF8) && Echoed(address & 0xFF) && Echoed(address >> 8) && Echoed(value);
}

// The value is sent twice, and both copies must be echoed.
bool CRoboNovaProxy::WriteF4(uint16_t address, uint8_t value) {
  std::lock_guard<std::recursive_mutex> hold(channel_);
  return Echoed(b::kWriteF4) && Echoed(b::kF4Kind) && Echoed(address & 0xFF) && Echoed(address >> 8) &&
         Echoed(value) && Echoed(value);
}

bool CRoboNovaProxy::E3(uint8_t first, uint8_t second) {
  std::lock_guard<std::recursive_mutex> hold(channel_);
  return Echoed(b::kPrompt) && Echoed(first) && Echoed(second);
}

// Hands one byte over through the relay cell: write it, then poll until the controller has
// replaced it with the taken mark. Without that wait the next write could overwrite a byte not yet
// collected. The lock is taken per access, not for the whole wait, so other exchanges can run
// between polls. An ackWait_ of 5 allows 10 polls.
bool CRoboNovaProxy::Put(uint8_t value) {
  if (!WriteF8(b::kRelayCell, value)) return false;
  for (int round = 0; round < 2 * ackWait_; ++round) {
    Pause(cellPauseMs_);
    uint8_t cell = 0;
    if (!ReadF7(b::kRelayCell, &cell)) return false;
    if (cell == b::kCellTaken) return true;
  }
  return Fail(kReplyTimeout);
}

bool CRoboNovaProxy::Detect() {
  ClearNames();
  uint8_t a[6];
  if (!Info(a)) return false;
  // The first two bytes must both be 2, so the major version printed below is always 2.
  if (a[0] != 2 || a[1] != 2 || a[2] == 0) return Fail(kBadUnit);
  name_ = "MRC3024";
  char text[96];
  snprintf(text, sizeof text, "Ver %d.%d - Rom(%dK) Ram(%d) Stack(%d)", a[1], a[2], a[3], a[4], a[5]);
  version_ = text;
  ReadConfig(settings_, name_);
  return true;
}

bool CRoboNovaProxy::Connect() {
  uint8_t header[b::kHeaderSize];
  for (uint16_t k = 0; k < b::kHeaderSize; ++k)
    if (!ReadF2(k, &header[k])) return false;
  // The controller may answer Detect and still not hold the bridge; the first eight header bytes
  // must match the bridge's name.
  return std::equal(header, header + 8, reinterpret_cast<const uint8_t*>(b::kBridgeName)) || Fail(kBadUnit);
}

bool CRoboNovaProxy::SendCommand(char letter, const int* values, int count) {
  Pause(cellPauseMs_);
  if (!Put(b::kCellStart) || !Put(static_cast<uint8_t>(letter))) return false;
  if (prompt_ && !E3(b::kPromptKind, 0)) return false;
  for (int k = 0; k < count; ++k)
    if (!Put(EncodeValue(values[k]))) return false;
  // Written without Put, because this value must stay in the cell until the reply replaces it. Put
  // would wait for the taken mark and could swallow the reply.
  if (!WriteF8(b::kRelayCell, b::kCellRequest)) return false;
  Pause(cellPauseMs_);
  return true;
}

// A cell still holding the request means no answer yet, so a data value that
// travels as 3 (-62) cannot come through the controller.
bool CRoboNovaProxy::ReceiveReply(char* letter, int tenths) {
  // The first read comes at once and the later ones after a pause: 10 tenths allow 21 reads with
  // 20 pauses. A negative value waits without limit, though a failed read still ends the loop.
  for (int read = 0; tenths < 0 || read < 2 * tenths + 1; ++read) {
    if (read > 0) Pause(cellPauseMs_);
    uint8_t cell = 0;
    if (!ReadF7(b::kRelayCell, &cell)) return false;
    if (cell != b::kCellRequest) {
      *letter = static_cast<char>(cell);
      return true;
    }
  }
  return Fail(kReplyTimeout);
}

bool CRoboNovaProxy::ReceiveArgs(int* values, int count) {
  for (int k = 0; k < count; ++k) {
    char v = 0;
    // The request is written again for each value, since ReceiveReply knows a new value only by
    // the cell no longer holding it.
    if (!WriteF8(b::kRelayCell, b::kCellRequest) || !ReceiveReply(&v, ackWait_)) return false;
    values[k] = DecodeValue(static_cast<uint8_t>(v));
  }
  return true;
}

// Opening sends nothing yet. It sets a flag that makes each later SendCommand send the prompt
// bytes after its letter, until closing clears it and tells the controller right away.
bool CRoboNovaProxy::SetPromptState(bool open) {
  if (open) {
    prompt_ = 1;
    return true;
  }
  prompt_ = 0;
  return E3(b::kPromptKind, 1);
}

bool CRoboNovaProxy::EnterControlMode() {
  Pause(controlPauseMs_);
  return Put(b::kCellStart);
}

// The release is written directly and no taken mark is awaited, unlike the start byte before it.
bool CRoboNovaProxy::LeaveControlMode() { return Put(b::kCellStart) && WriteF8(b::kRelayCell, b::kCellRelease); }

bool CRoboNovaProxy::SaveLanguage(uint8_t language) { return WriteF4(b::kLanguageAddress, language); }

bool CRoboNovaProxy::LoadLanguage(uint8_t* language) { return ReadF2(b::kLanguageAddress, language); }

// The '?' and '!' exchange shows the controller is ready for a block. The block and its sum modulo
// 256 then go out without echoes. The caller holds the channel.
bool CRoboNovaProxy::SendBlock(const uint8_t* block) {
  uint8_t answer = 0;
  if (!Exchange('?', &answer)) return false;
  if (answer != '!') return Fail(EPROTO);
  uint8_t sum = 0;
  for (int k = 0; k < b::kBlockSize; ++k) sum = static_cast<uint8_t>(sum + block[k]);
  size_t written = 0;
  if (port_.Write(block, b::kBlockSize, &written, -1) || port_.Write(&sum, 1, &written, -1) || port_.Flush())
    return Fail(port_.GetLastError());
  return true;
}

bool CRoboNovaProxy::EndDownload() {
  uint8_t end = 0;
  if (!Read(&end, replyTimeoutMs_)) return false;
  Pause(endPauseMs_);
  if (end != 'E') return Fail(EPROTO);
  return SetBaud(9600) && Echoed(b::kEndDownload);
}

bool CRoboNovaProxy::InstallBridge(const std::string& path, CProgressTracker* progress) {
  std::vector<uint8_t> file;
  if (!ReadFile(path, &file, &error_)) return false;
  unsigned size = 0;
  std::vector<std::vector<uint8_t>> blocks;
  if (int err = ReadControllerBridge(file, &size, &blocks)) return Fail(err);
  // One step per 128 bytes, rounded up: 300 bytes give 3 steps.
  Task task(progress, static_cast<int>((size + 127) / 128));
  // Held for the whole download, so no other thread's exchange can break into the block stream.
  std::lock_guard<std::recursive_mutex> hold(channel_);
  // The begin byte is echoed at the old speed and the size at the new one, low byte first. The
  // first failure skips the rest and the block loop as well.
  bool ok = Echoed(b::kBeginDownload) && SetBaud(115200) && Echoed(size & 0xFF) && Echoed(size >> 8);
  for (size_t k = 0; ok && k < blocks.size(); ++k) {
    task.Step();
    ok = SendBlock(blocks[k].data());
  }
  if (ok) return EndDownload();
  // The end runs in every case; the block's error is the one to show.
  int err = error_;
  EndDownload();
  // EndDownload can set error_ itself, so the saved value goes back in after it.
  error_ = err;
  return false;
}

}  // namespace zv
