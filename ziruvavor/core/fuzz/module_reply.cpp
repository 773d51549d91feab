// The module's replies as the configurator reads them: each operation's reply letter and
// values come from the input, a byte an item (values as the wire carries them), after a
// byte that picks the next operation. The proxy below stands for the port: when the
// input runs out, the reply did not come.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "module.h"
#include "progress.h"
#include "protocol.h"
#include "settings.h"

namespace {

class FedProxy : public zv::CVoiceProxy {
 public:
  // Keeps pointers into the input and copies nothing, so `data` must outlive the proxy.
  void Feed(const uint8_t* data, size_t size) { at_ = data, end_ = data + size; }
  // Operation choice and replies draw from this one cursor, so each byte is used once. At the end
  // it returns false and leaves `*b` as it was.
  bool Next(uint8_t* b) {
    if (at_ == end_) return false;
    *b = *at_++;
    return true;
  }

  bool Open(const std::string&) override { return true; }
  bool Close() override { return true; }
  void Purge() override {}
  bool Detect() override { return true; }
  bool Connect() override { return true; }
  bool InstallBridge(const std::string&, zv::CProgressTracker*) override { return false; }
  std::string GetDeviceName() const override { return "module"; }
  std::string GetDeviceVersion() const override { return ""; }
  std::string GetBridgeFile() const override { return ""; }
  std::string GetTemplate() const override { return ""; }
  // Commands are accepted and dropped. An operation can therefore fail only through the reply
  // bytes it reads.
  bool SendCommand(char, const int*, int) override { return true; }
  // The second argument is ignored, since nothing here waits: a byte is there or the reply has
  // timed out at once.
  bool ReceiveReply(char* letter, int) override {
    uint8_t b = 0;
    if (!Next(&b)) return Timeout();
    *letter = static_cast<char>(b);
    return true;
  }
  // If the input ends part way, the values already decoded stay in `values` and their bytes are
  // spent, though the call fails.
  bool ReceiveArgs(int* values, int count) override {
    for (int k = 0; k < count; ++k) {
      uint8_t b = 0;
      if (!Next(&b)) return Timeout();
      values[k] = zv::DecodeValue(b);
    }
    return true;
  }
  bool SetPromptState(bool) override { return true; }
  bool EnterControlMode() override { return Break(); }
  bool LeaveControlMode() override { return Break(); }
  // The language is held in memory and takes no input bytes, so LoadLanguage gives back the last
  // one saved, or 0 before that.
  bool SaveLanguage(uint8_t language) override {
    language_ = language;
    return true;
  }
  bool LoadLanguage(uint8_t* language) override {
    *language = language_;
    return true;
  }
  int LastError() const override { return error_; }

 private:
  bool Timeout() {
    error_ = zv::kReplyTimeout;
    return false;
  }
  // Takes two answers and checks only the second: "xo" succeeds, "ox" fails. A lone last byte is
  // spent as well, which ends the run.
  bool Break() {
    uint8_t b = 0;
    return Next(&b) && Next(&b) && b == 'o';
  }
  const uint8_t *at_ = nullptr, *end_ = nullptr;
  uint8_t language_ = 0;
  int error_ = 0;
};

zv::CAppSettings* settings;
zv::CProgressTracker progress;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Built once and kept for the whole process, as every input's module uses it.
  settings = new zv::CAppSettings(fz::ScratchPath("ziruvavor"), fz::ScratchPath("ziruvavor.ini"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A new proxy and module for each input keep one input's state out of the next. The proxy is
  // declared first, so it is destroyed after the module that points to it.
  FedProxy proxy;
  proxy.Feed(data, size);
  zv::CVoiceModule m(settings, &progress, nullptr);
  m.UseProxy(&proxy);
  std::string label;
  std::vector<std::string> labels;
  int n = 0, a = 0, b = 0;
  bool flag = false;
  uint32_t mask = 0;
  int32_t result = 0;
  // Each round spends at least the operation byte, so the loop ends with the input. A byte of 30
  // picks case 2 (30 % 28), whose reply is then read from the bytes after it. Results go
  // unchecked, and the variables carry over from one operation to the next.
  for (uint8_t op = 0; proxy.Next(&op);) {
    switch (op % 28) {
      case 0: m.ReadVersionId(&n); break;
      case 1: m.ReadGroupMask(&mask); break;
      case 2: m.ReadCommandCount(3, &n); break;
      case 3: m.ReadCommand(3, 1, &label, &a, &flag, &b); break;
      case 4: m.ReadWordsetCount(&n); break;
      case 5: m.ReadWordsetSize(1, &n); break;
      case 6: m.ReadWordset(1, &a, &n, &labels); break;
      case 7: m.ReadSoundTable(&label, &n); break;
      case 8: m.SetTimeout(5); break;
      case 9: m.SetLanguage(2); break;
      case 10: m.LoadLanguage(&n); break;
      case 11: m.TrainCommand(3, 1, &result, &n); break;
      case 12: m.RecognizeCommand(3, &result); break;
      case 13: m.RecognizeWord(1, &result); break;
      case 14: m.ReceiveToken(8, 2, 500, &n); break;
      case 15: m.ReceiveToken(8, 2, -1, &n); break;
      case 16: m.QueryInputPin(1, 0, &n); break;
      case 17: m.SetPinMode(1, 1); break;
      case 18: m.CreateCommand(3, 1); break;
      // The label is set afresh because it is passed by pointer and earlier reads may have
      // overwritten it.
      case 19: label = "HELLO^B_THERE", m.RenameCommand(3, 1, &label); break;
      case 20: m.RemoveCommand(3, 1); break;
      case 21: m.EraseTraining(3, 1); break;
      case 22: m.ResetAll(); break;
      case 23: m.PlaySound(40, 128); break;
      case 24: m.PlayTone(-1, 12); break;
      case 25: m.SendToken(8, 200, 100); break;
      case 26: m.CancelReception(); break;
      // Leaving is tried only after entering has succeeded, so a failed entry spends at most two
      // bytes.
      case 27: m.EnterControlMode() && m.LeaveControlMode(); break;
    }
  }
  return 0;
}
