// The main window's serial control over a port of this machine: "Com n"
// numbers map to devices by the per-user port setting, line settings come as
// "9600,N,8,1". And the board playback command, which sends "SND" and a
// sound's number on it.
#pragma once

#include <memory>
#include <string>

#include "ui.h"

namespace plat::serial {
class Port;
}

namespace builder {

struct Builder;

class PortSerialControl : public SerialControl {
 public:
  PortSerialControl();
  ~PortSerialControl() override;
  void SetCommPort(int16_t port) override { port_ = port; }
  int16_t CommPort() const override { return port_; }
  void SetSettings(const std::string& settings) override { settings_ = settings; }
  void SetInputLen(int bytes) override { inputLen_ = bytes; }
  void SetInputBinary(bool) override {}
  bool SetPortOpen(bool open, std::string* err) override;
  bool PortOpen() const override;
  int InBufferCount() const override;
  void ClearInBuffer() override;
  std::string Input() override;
  void Output(const std::string& bytes) override;
  int OutBufferCount() const override;
  int WaitHandle(int count) override;
  /// The last failure of `Output`, "" when none.
  const std::string& OutputError() const { return outputError_; }

 private:
  std::unique_ptr<plat::serial::Port> port;
  int16_t port_ = 1;
  std::string settings_ = "9600,N,8,1";
  int inputLen_ = 0;
  std::string outputError_;
  std::string held_;  // received, taken from the device, not yet read
  void Take();
};

/// Reads "9600,N,8,1": false when the text is no such setting.
bool ParseLineSettings(const std::string& text, int* baud, char* parity, int* dataBits, int* stopBits);

/// Longest wait for the command to leave the port.
inline constexpr int kBoardDrainMs = 2000;

/// The PlayRs232 command: "SND" and the four-digit number of the first
/// selected check-marked sound among the check-marked sounds, at 9600 baud
/// for the first family and 115200 for the second. The port is closed again
/// whatever happens, the wait for the bytes to leave is bounded, and nothing
/// is shown.
void PlaySoundOnBoard(Builder& b);

/// The command text of sound number `n`: "SND0007", "SND12345".
std::string BoardCommand(int n);

}  // namespace builder
