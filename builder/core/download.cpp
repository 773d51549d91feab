#include "download.h"

#include <poll.h>

#include <algorithm>

#include "builder.h"

namespace builder {

namespace {

// Longest sleep while a reply is coming in: what a wait may lag behind it.
constexpr int64_t kPartialWaitMs = 2;

}  // namespace

void Ui::WaitEvents(int fd, int ms) {
  PumpEvents();
  pollfd p{fd, POLLIN, 0};
  poll(&p, fd >= 0 ? 1 : 0, std::max(0, ms));
}

bool WaitForBytes(Builder& b, int count, int ticks, const std::function<bool()>& stop) {
  BuilderState& st = b.st;
  SerialControl& port = b.ui.Serial();
  st.TimeoutTicks = static_cast<int16_t>(ticks);
  for (;;) {
    const int have = port.InBufferCount();
    if (have >= count || st.TimeoutTicks <= 0) break;
    const int fd = port.WaitHandle(count);
    if (fd >= 0 || have == 0) {
      b.ui.WaitEvents(fd, kTickMs);
    } else {
      // A port that cannot wake for the whole reply: short sleeps, no longer
      // than the line needs for the rest, rather than a spin.
      const int64_t ms = 10LL * (count - have) * 1000 / std::max(1, st.ComRate);
      b.ui.WaitEvents(-1, static_cast<int>(std::clamp<int64_t>(ms, 1, kPartialWaitMs)));
    }
    if (stop && stop()) break;
  }
  return port.InBufferCount() >= count;
}

bool OpenDownloadPort(Builder& b) {
  SerialControl& port = b.ui.Serial();
  if (port.PortOpen()) return false;  // another command holds it
  port.SetInputLen(0);
  port.SetInputBinary(true);
  port.SetCommPort(b.st.ComPort);
  port.SetSettings(std::to_string(b.st.ComRate) + ",N,8,1");
  std::string err;
  return port.SetPortOpen(true, &err);
}

std::string PortErrorText(const Builder& b) {
  return "Error: unable to open com port " + std::to_string(b.st.ComPort) + "." + kCRLF +
         "Port may be in use by another application.";
}

void PortCloser::Close() {
  SerialControl& port = b_.ui.Serial();
  std::string err;
  if (port.PortOpen()) port.SetPortOpen(false, &err);
}

void AppendLine(DownloadWindow& w, const std::string& line) { w.SetLabel(w.Label() + kCRLF + line); }

void WaitForOk(Builder& b, DownloadWindow& w) {
  while (w.IsOpen() && w.Tag() != "OK") b.ui.WaitEvents(-1, kTickMs);
}

}  // namespace builder
