// What the module answers during a download, as modflash reads it. The input
// is the answers: for each write the loader makes, a length byte and that
// many bytes arrive (zero: the answer is lost). The image is two pages.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "loader.h"

namespace {

class ScriptedWire : public modflash::Wire {
 public:
  ScriptedWire(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int Baud() const override { return baud_; }
  bool Write(const std::string&, int) override {
    if (next_ < size_) {
      size_t n = std::min<size_t>(data_[next_], size_ - next_ - 1);
      arrived_.append(reinterpret_cast<const char*>(data_ + next_ + 1), n);
      next_ += 1 + n;
    }
    return true;
  }
  size_t Read(char* buffer, size_t max, int) override {
    size_t n = std::min(max, arrived_.size());
    memcpy(buffer, arrived_.data(), n);
    arrived_.erase(0, n);
    return n;
  }
  void Purge() override { arrived_.clear(); }
  bool SetBaud(int baud) override {
    baud_ = baud;
    return true;
  }
  void Pause(int) override {}

 private:
  const uint8_t* data_;
  size_t size_, next_ = 0;
  std::string arrived_;
  int baud_ = 9600;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (fz::QuietStdout(), true);
  (void)quiet;
  static const modflash::Image image = [] {
    modflash::Image i;
    i.start = 0x2C000;
    for (uint32_t k = 0; k < 2 * modflash::kPage; ++k) i.bytes.push_back(static_cast<uint8_t>(k * 7));
    return i;
  }();
  ScriptedWire wire(data, size);
  int status = modflash::Download(&wire, "fuzz", image, size % 2 == 0);
  if (status != modflash::kOk && (status < modflash::kPort || status > modflash::kVerify)) abort();
  return 0;
}
