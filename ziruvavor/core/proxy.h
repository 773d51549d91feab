// Device proxies: how the module's commands, replies and data values reach
// it over one kind of connection. Failures return false and leave an error
// code (LastError) for the module layer's message; proxies show nothing.
#pragma once

#include <cstdint>
#include <string>

#include "cserial.h"

namespace zv {

class CAppSettings;
class CProgressTracker;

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

/// The module wired straight to the port (also the vendor's earlier module).
class CKirpoProxy : public CVoiceProxy {
 public:
  explicit CKirpoProxy(CAppSettings* settings) : settings_(settings) {}
  bool Open(const std::string& port) override;
  bool Close() override;
  void Purge() override;
  bool Detect() override;
  bool Connect() override { return true; }
  bool InstallBridge(const std::string& path, CProgressTracker* progress) override;
  std::string GetDeviceName() const override { return name_; }
  std::string GetDeviceVersion() const override { return version_; }
  std::string GetBridgeFile() const override { return ""; }
  std::string GetTemplate() const override { return ""; }
  bool SendCommand(char letter, const int* values, int count) override;
  bool ReceiveReply(char* letter, int tenths) override;
  bool ReceiveArgs(int* values, int count) override;
  bool SetPromptState(bool) override { return true; }
  bool EnterControlMode() override;
  bool LeaveControlMode() override;
  bool SaveLanguage(uint8_t language) override;
  bool LoadLanguage(uint8_t* language) override;
  int LastError() const override { return error_; }

  /// The pause after every byte sent (50 ms: the module's pace).
  void SetBytePause(int ms) { pauseMs_ = ms; }
  /// How long detection waits for each answer (250 ms: the module's pace).
  void SetDetectTimeout(int ms) { detectTimeoutMs_ = ms; }

 private:
  bool SendByte(uint8_t byte);
  bool ReadByte(uint8_t* byte, int timeoutMs);
  bool Fail(int err) {
    error_ = err;
    return false;
  }
  bool BreakSequence();

  CAppSettings* settings_;
  CSerial port_;
  int replyTimeoutMs_ = 1000;
  int pauseMs_ = 50;
  int detectTimeoutMs_ = 250;
  int error_ = 0;
  std::string name_, version_;
};

}  // namespace zv
