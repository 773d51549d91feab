// Device proxies: how the module's commands, replies and data values reach
// it over one kind of connection. Failures return false and leave an error
// code (LastError) for the module layer's message; proxies show nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "cserial.h"

namespace zv {

class CAppSettings;
class CProgressTracker;

/// Sleeps `ms` milliseconds as closely as the system allows.
void Pause(int ms);

class CVoiceProxy {
 public:
  virtual ~CVoiceProxy() = default;
  virtual bool Open(const std::string& port) = 0;
  virtual bool Close() = 0;  ///< true when the port closed without error
  virtual void Purge() = 0;
  /// Fills the device name and version (and, for host boards, bridge file and template).
  virtual bool Detect() = 0;
  virtual bool Connect() = 0;
  virtual bool InstallBridge(const std::string& path, CProgressTracker* progress) = 0;
  virtual std::string GetDeviceName() const = 0;
  virtual std::string GetDeviceVersion() const = 0;
  /// Empty when the connection has no bridge program.
  virtual std::string GetBridgeFile() const = 0;
  virtual std::string GetTemplate() const = 0;
  virtual bool SendCommand(char letter, const int* values, int count) = 0;
  /// Waits `tenths` tenths of a second for the reply letter (negative: no limit).
  virtual bool ReceiveReply(char* letter, int tenths) = 0;
  virtual bool ReceiveArgs(int* values, int count) = 0;
  virtual bool SetPromptState(bool open) = 0;
  virtual bool EnterControlMode() = 0;
  virtual bool LeaveControlMode() = 0;
  virtual bool SaveLanguage(uint8_t language) = 0;
  virtual bool LoadLanguage(uint8_t* language) = 0;
  /// Error code of the last failure (kReplyTimeout for a reply that did not come).
  virtual int LastError() const = 0;
};

/// What the proxies over one serial port share: the port, the reply
/// time-out, the four strings and the last error.
class CPortProxy : public CVoiceProxy {
 public:
  bool Close() override;
  void Purge() override;
  std::string GetDeviceName() const override { return name_; }
  std::string GetDeviceVersion() const override { return version_; }
  std::string GetBridgeFile() const override { return bridge_; }
  std::string GetTemplate() const override { return template_; }
  int LastError() const override { return error_; }
  CSerial& Port() { return port_; }

 protected:
  /// Opens at 9600 8N1 without flow control, blocking reads; DTR raised and
  /// the break event asked for where the connection wants them.
  bool OpenPort(const std::string& port, bool raiseDtr, bool breakEvent);
  bool SetBaud(int baud);
  /// Written with no time limit and waited for until the driver sent it.
  bool Write(const uint8_t* bytes, size_t n);
  bool Write(uint8_t byte) { return Write(&byte, 1); }
  /// One byte within `timeoutMs` (negative: no limit); kReplyTimeout when none came.
  bool Read(uint8_t* byte, int timeoutMs);
  /// A byte that must be `want` (kBadReply otherwise).
  bool Expect(uint8_t want, int timeoutMs);
  bool Fail(int err) {
    error_ = err;
    return false;
  }
  /// The board's Bridge and Template from data/Config.ini.
  void ReadConfig(CAppSettings* settings, const std::string& section);
  void ClearNames() {
    name_.clear();
    version_.clear();
    bridge_.clear();
  }

  // The module's own byte protocol, as the direct link and the Shield's relay
  // carry it; SendPlainByte moves one byte with the connection's timing.
  virtual bool SendPlainByte(uint8_t byte) { return Write(byte); }
  bool PlainCommand(char letter, const int* values, int count);
  bool PlainReply(char* letter, int tenths);
  bool PlainArgs(int* values, int count);
  /// 'b' answered by anything, then 'b' answered by 'o'.
  bool PlainBreak();

  CSerial port_;
  int replyTimeoutMs_ = 1000;
  int error_ = 0;
  std::string name_, version_, bridge_, template_;

 private:
  void AwaitAnswer();
  int64_t wroteAt_ = 0;  // steady ns: the last write, until a read follows it
  size_t wrote_ = 0;
};

/// The module wired straight to the port (also the vendor's earlier module).
class CKirpoProxy : public CPortProxy {
 public:
  explicit CKirpoProxy(CAppSettings* settings) : settings_(settings) {}
  bool Open(const std::string& port) override;
  bool Detect() override;
  bool Connect() override { return true; }
  bool InstallBridge(const std::string& path, CProgressTracker* progress) override;
  std::string GetBridgeFile() const override { return ""; }
  std::string GetTemplate() const override { return ""; }
  bool SendCommand(char letter, const int* values, int count) override { return PlainCommand(letter, values, count); }
  bool ReceiveReply(char* letter, int tenths) override { return PlainReply(letter, tenths); }
  bool ReceiveArgs(int* values, int count) override { return PlainArgs(values, count); }
  bool SetPromptState(bool) override { return true; }
  bool EnterControlMode() override { return PlainBreak(); }
  bool LeaveControlMode() override { return PlainBreak(); }
  bool SaveLanguage(uint8_t language) override;
  bool LoadLanguage(uint8_t* language) override;

  /// The pause after every byte sent (50 ms: the module's pace).
  void SetBytePause(int ms) { pauseMs_ = ms; }
  /// How long detection waits for each answer (250 ms: the module's pace).
  void SetDetectTimeout(int ms) { detectTimeoutMs_ = ms; }
  /// How long each answer is waited for once detected (1000 ms).
  int ReplyTimeout() const { return workTimeoutMs_; }
  void SetReplyTimeout(int ms) { workTimeoutMs_ = replyTimeoutMs_ = ms; }

 private:
  bool SendPlainByte(uint8_t byte) override;

  CAppSettings* settings_;
  int pauseMs_ = 50;
  int detectTimeoutMs_ = 250, workTimeoutMs_ = 1000;
};

/// The module on an AVR board's shield, behind the bridge sketch; the board
/// is found through its boot loader after a reset.
class CShieldProxy : public CPortProxy {
 public:
  explicit CShieldProxy(CAppSettings* settings) : settings_(settings) {}
  bool Open(const std::string& port) override;
  bool Detect() override;
  bool Connect() override;
  bool InstallBridge(const std::string& path, CProgressTracker* progress) override;
  bool SendCommand(char letter, const int* values, int count) override { return PlainCommand(letter, values, count); }
  bool ReceiveReply(char* letter, int tenths) override { return PlainReply(letter, tenths); }
  bool ReceiveArgs(int* values, int count) override { return PlainArgs(values, count); }
  bool SetPromptState(bool) override { return true; }
  bool EnterControlMode() override { return PlainBreak(); }
  bool LeaveControlMode() override { return PlainBreak(); }
  bool SaveLanguage(uint8_t language) override;
  bool LoadLanguage(uint8_t* language) override;

  // Waits for answers: the boot loader's (500 ms), the sketch's handshake
  // (100 ms), the module's once found (1000 ms); the pause before each byte
  // once the module was searched for (50 ms).
  int DetectTimeout() const { return detectTimeoutMs_; }
  int HandshakeTimeout() const { return handshakeTimeoutMs_; }
  int ModuleTimeout() const { return moduleTimeoutMs_; }
  int ModuleSendDelay() const { return moduleDelayMs_; }
  int SendDelay() const { return sendDelayMs_; }
  void SetDetectTimeout(int ms) { detectTimeoutMs_ = ms; }
  void SetHandshakeTimeout(int ms) { handshakeTimeoutMs_ = ms; }
  void SetModuleTimeout(int ms) { moduleTimeoutMs_ = ms; }
  void SetModuleSendDelay(int ms) { moduleDelayMs_ = ms; }

 private:
  bool SendPlainByte(uint8_t byte) override;
  bool Send(const uint8_t* bytes, size_t n);
  void ResetPulse();
  bool SignOn();
  bool OptibootProbe();
  bool V2Message(const uint8_t* body, size_t n);
  bool V2Answer(uint8_t command, uint8_t* bytes, size_t k);
  bool EepromRequest();
  bool LeaveSimply();
  bool Handshake();

  CAppSettings* settings_;
  int sendDelayMs_ = 0;
  int detectTimeoutMs_ = 500, handshakeTimeoutMs_ = 100, moduleTimeoutMs_ = 1000, moduleDelayMs_ = 50;
};

/// The module behind a BASIC Stamp 2 family module running the bridge
/// program, which acknowledges every framed byte.
class CBasicStampProxy : public CPortProxy {
 public:
  explicit CBasicStampProxy(CAppSettings* settings) : settings_(settings) {}
  bool Open(const std::string& port) override;
  bool Detect() override;
  bool Connect() override;
  bool InstallBridge(const std::string& path, CProgressTracker* progress) override;
  bool SendCommand(char letter, const int* values, int count) override;
  bool ReceiveReply(char* letter, int tenths) override;
  bool ReceiveArgs(int* values, int count) override;
  bool SetPromptState(bool open) override;
  bool EnterControlMode() override;
  bool LeaveControlMode() override;
  bool SaveLanguage(uint8_t language) override;
  bool LoadLanguage(uint8_t* language) override;

  /// The version byte of an identification answer, from the answer `r` to
  /// the model's `letter` ('P', 'I' or 'T'); false when not that model.
  static bool FamilyVersion(uint8_t r, char letter, uint8_t* version);

  // Waits: each identification answer (100 ms), the bridge's answers
  // (1000 ms), its ready byte (3000 ms); the pause before each byte (10 ms).
  int FindTimeout() const { return findTimeoutMs_; }
  int ReplyTimeout() const { return workTimeoutMs_; }
  int ReadyTimeout() const { return readyTimeoutMs_; }
  int BytePause() const { return pauseMs_; }
  void SetFindTimeout(int ms) { findTimeoutMs_ = ms; }
  void SetReplyTimeout(int ms) { workTimeoutMs_ = replyTimeoutMs_ = ms; }
  void SetReadyTimeout(int ms) { readyTimeoutMs_ = ms; }
  void SetBytePause(int ms) { pauseMs_ = ms; }

 private:
  bool SendEcho(uint8_t byte);
  bool SendRead(uint8_t byte, uint8_t* answer);
  bool SendAck(uint8_t byte);
  bool Reset();
  /// The model (0 BS2 .. 5 BS2px) and its version byte; -1 when none answered.
  int FindStamp(uint8_t* version);
  bool Identify(int model, uint8_t* version);
  bool SendPacket(const uint8_t* packet);

  CAppSettings* settings_;
  int findTimeoutMs_ = 100, workTimeoutMs_ = 1000, readyTimeoutMs_ = 3000, pauseMs_ = 10;
};

/// The module behind a robot controller's bridge program, reached through
/// one memory cell that the program relays.
class CRoboNovaProxy : public CPortProxy {
 public:
  explicit CRoboNovaProxy(CAppSettings* settings) : settings_(settings) {}
  bool Open(const std::string& port) override;
  bool Close() override;
  void Purge() override;
  bool Detect() override;
  bool Connect() override;
  bool InstallBridge(const std::string& path, CProgressTracker* progress) override;
  bool SendCommand(char letter, const int* values, int count) override;
  bool ReceiveReply(char* letter, int tenths) override;
  bool ReceiveArgs(int* values, int count) override;
  bool SetPromptState(bool open) override;
  bool EnterControlMode() override;
  bool LeaveControlMode() override;
  bool SaveLanguage(uint8_t language) override;
  bool LoadLanguage(uint8_t* language) override;

  // Waits: each controller byte (1000 ms); the cell acknowledgement, polled
  // 2 x 20 times (also the data values' wait in tenths); the pause between
  // polls (50 ms); before control mode (1500 ms); before the download's
  // end (1000 ms).
  int ReplyTimeout() const { return replyTimeoutMs_; }
  int AckWait() const { return ackWait_; }
  int CellPause() const { return cellPauseMs_; }
  void SetReplyTimeout(int ms) { replyTimeoutMs_ = ms; }
  void SetAckWait(int rounds) { ackWait_ = rounds; }
  void SetCellPause(int ms) { cellPauseMs_ = ms; }
  void SetControlPause(int ms) { controlPauseMs_ = ms; }
  void SetEndPause(int ms) { endPauseMs_ = ms; }
  /// Whether a download or packet holds the channel now (for tests).
  bool ChannelFree();

 private:
  bool Echoed(uint8_t byte);
  bool Exchange(uint8_t byte, uint8_t* answer);
  bool Info(uint8_t* a);
  bool ReadF2(uint16_t address, uint8_t* value);
  bool ReadF7(uint16_t address, uint8_t* value);
  bool WriteF8(uint16_t address, uint8_t value);
  bool WriteF4(uint16_t address, uint8_t value);
  bool E3(uint8_t first, uint8_t second);
  bool Put(uint8_t value);
  bool SendBlock(const uint8_t* block);
  bool EndDownload();

  CAppSettings* settings_;
  int ackWait_ = 20;
  uint8_t prompt_ = 0;
  // A download holds the channel while each of its packets takes it again.
  std::recursive_mutex channel_;
  int cellPauseMs_ = 50, controlPauseMs_ = 1500, endPauseMs_ = 1000;
};

}  // namespace zv
