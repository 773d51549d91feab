// The downloads' tests: a builder whose refresh timer really ticks every
// 300 ms (the real RefreshTick, so TimeoutTicks falls only with it), the main
// window's real serial port on a simulated board, and a download window that
// records what it showed and can press its button when a text appears.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "boardsim.h"
#include "core/builder.h"
#include "core/download.h"
#include "core/settings.h"
#include "fakes/fakes.h"
#include "fakes/timedui.h"
#include "harness.h"
#include "serial/comports.h"

namespace builder::testing {

class FakeDownloadWindow : public DownloadWindow {
 public:
  std::string caption, label, tag, button;
  std::vector<std::string> buttons;  ///< every caption set, in order
  bool open = false;
  int opened = 0;
  double progress = 0;
  int minimum = 0, maximum = 100;
  std::vector<double> progressSeen;
  /// Runs after every change of the label or the bar.
  std::function<void(FakeDownloadWindow&)> onChange;
  /// Presses the button when the label first contains `text`, or at once in
  /// the final phase.
  void PressWhen(const std::string& text) { pressWhen = text; }
  std::string pressWhen;
  bool pressAtOk = true;

  void Open(const std::string& c) override {
    caption = c, open = true, ++opened;
  }
  void Close() override { open = false; }
  bool IsOpen() const override { return open; }
  std::string Label() const override { return label; }
  void SetLabel(const std::string& text) override {
    label = text;
    Changed();
  }
  void SetProgressRange(int lo, int hi) override { minimum = lo, maximum = hi; }
  void SetProgress(double v) override {
    progress = v;
    progressSeen.push_back(v);
    Changed();
  }
  void SetProgressVisible(bool) override {}
  void SetButton(const std::string& c, bool, bool) override {
    button = c;
    buttons.push_back(c);
    if (c == "&OK" && pressAtOk) pressOk = true;
  }
  void FocusButton() override {}
  std::string Tag() const override {
    // The user presses OK once it shows.
    if (pressOk && button == "&OK" && tag.empty()) const_cast<FakeDownloadWindow*>(this)->tag = "OK";
    return tag;
  }
  void SetTag(const std::string& t) override { tag = t; }

 private:
  void Changed() {
    if (!pressWhen.empty() && label.find(pressWhen) != std::string::npos) {
      tag = "OK";
      pressWhen.clear();
    }
    if (onChange) onChange(*this);
  }
  bool pressOk = false;
};

/// A builder for downloads: the timed windows, the port as "Com 3" on the
/// simulated board.
struct DownloadBuilder {
  fakes::TimedUi ui;
  fakes::FakeSoundList soundList;
  fakes::FakeProcessing processing;
  fakes::FakeBuildsAndWindow other;
  Builder b{ui, soundList, processing, other, other};
  FakeDownloadWindow window;

  DownloadBuilder() {
    ui.b = &b;
    soundList.b = &b;
    b.st.CommandBusy = true;
    b.st.ComPort = 3;
    b.st.ComRate = 115200;
  }
  /// Points "Com 3" at `device`; needs XDG_CONFIG_HOME set by the test.
  void UsePort(const std::string& device) {
    std::string err;
    ASSERT_TRUE(plat::serial::SetComPortDevice(kSettingsApp, 3, device, &err)) << err;
  }
};

/// Events of the board's wire ("open", "close", "settings 115200").
inline std::vector<std::string> LineEvents(const std::vector<boardsim::LogEntry>& log) {
  std::vector<std::string> out;
  for (const auto& e : log)
    if (e.kind == boardsim::LogEntry::Event) out.push_back(e.event);
  return out;
}

}  // namespace builder::testing
