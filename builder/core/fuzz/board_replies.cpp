// What the boards answer, as both downloads read it: the input is the board's
// side of the line, handed out a piece after each packet the host sends.
// The first byte picks the dialogue; the waits count ticks without a clock.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/kelvanedownload.h"
#include "core/ostreldownload.h"
#include "fakes/fakes.h"
#include "fuzzsupport.h"

namespace {

using namespace builder;

// The board's replies: each write by the host releases the next piece, its
// length the two bytes before it, low byte first.
class Board : public fakes::FakeSerial {
 public:
  std::string script;
  size_t at = 0;
  void Output(const std::string& bytes) override {
    written += bytes;
    if (at + 2 > script.size()) {
      at = script.size();
      return;
    }
    const size_t n = static_cast<uint8_t>(script[at]) | static_cast<uint8_t>(script[at + 1]) << 8;
    at += 2;
    incoming += script.substr(at, n);
    at = std::min(script.size(), at + n);
  }
};

class Windows : public fakes::FakeUi {
 public:
  Builder* b = nullptr;
  Board board;
  int turns = 0;
  SerialControl& Serial() override { return board; }
  void WaitEvents(int, int) override {
    if (b->st.TimeoutTicks > 0) --b->st.TimeoutTicks;
    ++turns;
  }
};

class Window : public DownloadWindow {
 public:
  Windows* ui = nullptr;
  std::string label, tag;
  void Open(const std::string&) override {}
  void Close() override {}
  bool IsOpen() const override { return true; }
  std::string Label() const override { return label; }
  void SetLabel(const std::string& t) override { label = t.size() > 4096 ? t.substr(t.size() - 4096) : t; }
  void SetProgressRange(int, int) override {}
  void SetProgress(double) override {}
  void SetProgressVisible(bool) override {}
  void SetButton(const std::string&, bool, bool) override {}
  void FocusButton() override {}
  // A board that never settles is given up once the script is spent.
  std::string Tag() const override { return ui->board.at >= ui->board.script.size() ? "OK" : tag; }
  void SetTag(const std::string& t) override { tag = t; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Windows ui;
  static fakes::FakeSoundList soundList;
  static fakes::FakeProcessing processing;
  static fakes::FakeBuildsAndWindow other;
  static Builder b{ui, soundList, processing, other, other};
  ui.b = &b;
  ui.messages.clear();
  ui.board = Board{};
  ui.board.open = true;
  ui.board.script.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  Window w;
  w.ui = &ui;
  if (data[0] % 2 == 0) {
    DownloadImage image(kDownloadImageSize, 0xFF);
    for (size_t k = 0; k < 1024; ++k) image[k] = static_cast<uint8_t>(k);
    KelvaneLink link(b, w, image);
    link.Handshake();
    link.GetBoardVersion();
    link.Classify();
    if (link.facts.FlashSize <= 0 || link.facts.FlashSize > kDownloadImageSize) std::abort();
    link.EraseAndWrite(4, link.facts.ChipEraseMode);
    link.VerifyImage(4);
  } else {
    static const std::string file = [] {
      const uint8_t bytes[5] = {1, 2, 3, 4, 5};
      return fz::ScratchFile("app.bin", bytes, sizeof bytes);
    }();
    OstrelLink link(b, w);
    link.OstrelDownload(file, "app.bin", data[0] % 4 == 1 ? 1 : 3);
  }
  return 0;
}
