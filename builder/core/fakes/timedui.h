// Fake windows whose refresh timer runs on the real clock (the real
// RefreshTick every 300 ms, so TimeoutTicks falls only with it) over the main
// window's real serial port: the downloads' tests and benchmark wait on them.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "core/builder.h"
#include "core/download.h"
#include "core/mainwindow.h"
#include "core/serialport.h"
#include "fakes.h"

namespace builder::fakes {

/// Windows whose refresh timer runs on the real clock, over the real port.
class TimedUi : public fakes::FakeUi {
 public:
  Builder* b = nullptr;
  PortSerialControl port;
  SerialControl* serial = nullptr;  ///< in place of the port, when set
  int ticks = 0, waits = 0;

  SerialControl& Serial() override { return serial ? *serial : port; }
  void PumpEvents() override {
    FakeUi::PumpEvents();
    RunTimer();
  }
  void WaitEvents(int fd, int ms) override {
    ++waits;
    FakeUi::PumpEvents();
    const int untilTick = static_cast<int>(std::max<int64_t>(0, next_ - Now()));
    pollfd p{fd, POLLIN, 0};
    poll(&p, fd >= 0 ? 1 : 0, std::min(ms, untilTick));
    RunTimer();
  }

 private:
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void RunTimer() {
    if (next_ == 0) next_ = Now() + kTickMs;
    while (Now() >= next_) {
      ++ticks;
      if (b) RefreshTick(*b);
      next_ += kTickMs;
    }
  }
  int64_t next_ = 0;
};

}  // namespace builder::fakes
