// Both downloads against the simulated boards. Paced at 115200 and 230400
// baud: a first-family image of 512 KB written and read back (the chip erase
// takes no time on the board) and a second-family image of 1 MB into the
// serial flash, each as the bytes on the wire × 10 / baud against the time
// measured (the line's own limit; goal at least 0.85). Unpaced: the host's own
// turn-around from the board's last byte to its next one (goal at most 1 ms),
// and the CPU the downloading thread takes while it waits (goal at most 5 % of
// a core, paced, and on a board that never answers). BENCH_BOARDSIM_KB sets
// the first family's size (the second's is twice it); BENCH_BOARDSIM_FAST=1
// skips the 115200 runs.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"
#include "boardsim.h"
#include "core/kelvanedownload.h"
#include "core/ostreldownload.h"
#include "core/settings.h"
#include "fakes/timedui.h"
#include "serial/comports.h"

namespace {

using namespace builder;

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

class Window : public DownloadWindow {
 public:
  std::string label, tag;
  bool open = false;
  void Open(const std::string&) override { open = true; }
  void Close() override { open = false; }
  bool IsOpen() const override { return open; }
  std::string Label() const override { return label; }
  void SetLabel(const std::string& t) override { label = t; }
  void SetProgressRange(int, int) override {}
  void SetProgress(double) override {}
  void SetProgressVisible(bool) override {}
  void SetButton(const std::string&, bool, bool) override {}
  void FocusButton() override {}
  std::string Tag() const override { return tag; }
  void SetTag(const std::string& t) override { tag = t; }
};

struct Host {
  fakes::TimedUi ui;
  fakes::FakeSoundList soundList;
  fakes::FakeProcessing processing;
  fakes::FakeBuildsAndWindow other;
  Builder b{ui, soundList, processing, other, other};
  Window w;
  Host(const std::string& device, int baud) {
    ui.b = &b;
    std::string err;
    plat::serial::SetComPortDevice(kSettingsApp, 3, device, &err);
    b.st.ComPort = 3;
    b.st.ComRate = baud;
  }
};

size_t WireBytes(const std::vector<boardsim::LogEntry>& log, double from, double to) {
  size_t n = 0;
  for (const auto& e : log) n += e.kind != boardsim::LogEntry::Event && e.ms >= from && e.ms <= to;
  return n;
}

struct Run {
  double seconds = 0, lineSeconds = 0, cpu = 0;
  bool ok = false;
};

void Line(const char* what, int baud, const Run& r) {
  const double ratio = r.lineSeconds / r.seconds;
  std::printf("%-44s %6d baud: %8.2f s, line %8.2f s, ratio %.3f (%s), CPU %.2f %% of a core%s\n", what, baud,
              r.seconds, r.lineSeconds, ratio, bench::Goal(ratio, 0.85).c_str(), 100 * r.cpu / r.seconds,
              r.ok ? "" : "  FAILED");
}

Run Kelvane(int baud, size_t bytes, bool pace, std::vector<double>* turnarounds) {
  boardsim::KelvaneConfig c;
  c.major = 5, c.flashId = 0x1234, c.chipEraseMs = 0;
  boardsim::KelvaneBoard board(c);
  board.SetPacing(pace);
  Host h(board.Path(), baud);
  DownloadImage image(kDownloadImageSize, 0xFF);
  uint32_t seed = 7;
  for (size_t k = 0; k < bytes; ++k) image[k] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  Run r;
  if (!OpenDownloadPort(h.b)) return r;
  PortCloser closer(h.b);
  KelvaneLink link(h.b, h.w, image);
  if (!link.Handshake()) return r;
  link.GetBoardVersion();
  link.Classify();
  const int pages = static_cast<int>(bytes / 256);
  const double from = board.Now(), t0 = Now(), c0 = ThreadCpu();
  r.ok = link.EraseAndWrite(pages, link.facts.ChipEraseMode) && link.VerifyImage(pages);
  r.seconds = Now() - t0;
  r.cpu = ThreadCpu() - c0;
  const auto log = board.Log();
  r.lineSeconds = static_cast<double>(WireBytes(log, from, board.Now())) * 10 / baud;
  if (turnarounds) {
    double lastBoard = -1;
    for (const auto& e : log) {
      if (e.ms < from || e.kind == boardsim::LogEntry::Event) continue;
      if (e.kind == boardsim::LogEntry::Module) lastBoard = e.ms;
      else if (lastBoard >= 0) turnarounds->push_back(e.ms - lastBoard), lastBoard = -1;
    }
  }
  return r;
}

Run Ostrel(int baud, size_t bytes) {
  boardsim::OstrelBoard board;
  board.SetPacing(true);
  Host h(board.Path(), baud);
  const std::string file = bench::ScratchDir() + "/image.bin";
  {
    std::vector<char> data(bytes);
    uint32_t seed = 3;
    for (char& v : data) v = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  Run r;
  if (!OpenDownloadPort(h.b)) return r;
  PortCloser closer(h.b);
  OstrelLink link(h.b, h.w);
  const double from = board.Now(), t0 = Now(), c0 = ThreadCpu();
  r.ok = link.OstrelDownload(file, "image.bin", 3);
  r.seconds = Now() - t0;
  r.cpu = ThreadCpu() - c0;
  r.lineSeconds = static_cast<double>(WireBytes(board.Log(), from, board.Now())) * 10 / baud;
  return r;
}

}  // namespace

int main() {
  const char* kb = std::getenv("BENCH_BOARDSIM_KB");
  const size_t first = static_cast<size_t>(kb ? std::max(1, std::atoi(kb)) : 512) * 1024;
  const bool fast = std::getenv("BENCH_BOARDSIM_FAST") && std::string(std::getenv("BENCH_BOARDSIM_FAST")) == "1";
  setenv("XDG_CONFIG_HOME", bench::ScratchDir().c_str(), 1);
  std::printf("boardsim: %zu KB first family, %zu KB second family\n", first / 1024, 2 * first / 1024);
  for (int baud : {115200, 230400}) {
    if (fast && baud == 115200) continue;
    Line("first family, write and read back", baud, Kelvane(baud, first, true, nullptr));
    Line("second family, serial flash", baud, Ostrel(baud, 2 * first));
  }

  // Unpaced: what the host adds to each exchange.
  std::vector<double> t;
  Run u = Kelvane(115200, std::min<size_t>(first, 128 * 1024), false, &t);
  std::sort(t.begin(), t.end());
  double mean = 0;
  for (double v : t) mean += v;
  mean /= std::max<size_t>(1, t.size());
  const double p99 = t.empty() ? 0 : t[t.size() * 99 / 100];
  std::printf("unpaced turn-around, %zu exchanges: mean %.3f ms, p99 %.3f ms (goal: at most 1 ms, %s)%s\n", t.size(),
              mean, p99, mean <= 1.0 ? "met" : "missed", u.ok ? "" : "  FAILED");

  // A board that never answers: the handshake waits on the port for 3 s.
  {
    boardsim::KelvaneConfig c;
    c.ignoreWakeups = -1;
    boardsim::KelvaneBoard board(c);
    Host h(board.Path(), 115200);
    DownloadImage image(kDownloadImageSize, 0xFF);
    OpenDownloadPort(h.b);
    PortCloser closer(h.b);
    KelvaneLink link(h.b, h.w, image);
    const double t0 = Now(), c0 = ThreadCpu();
    h.ui.onPump = [&] {
      if (Now() - t0 > 3) h.w.tag = "OK";
    };
    link.Handshake();
    const double cpu = (ThreadCpu() - c0) / (Now() - t0);
    std::printf("waiting on a silent board: CPU %.3f %% of a core (goal: at most 5 %%, %s)\n", 100 * cpu,
                cpu <= 0.05 ? "met" : "missed");
  }
  return 0;
}
