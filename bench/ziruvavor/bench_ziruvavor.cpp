// Time from Connect until every group is read (Generate Code enabled), on the
// fullest module: 32 commands of 31 characters over the 17 groups and a
// 39-character sound name. The reference is the protocol's own floor: every
// byte the host sends is followed by the direct link's 50 ms pause, so no
// configurator can be faster on this wire. Goal: at most 1.05 times the floor.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench.h"
#include "modsim.h"
#include "programdata.h"
#include "reference.h"

namespace {

class QuietUi : public zv::ModuleUi {
 public:
  int MessageBox(const std::string& text, const std::string&, int) override {
    std::fprintf(stderr, "module box: %s", text.c_str());
    ++boxes;
    return zv::kAnswerOk;
  }
  void SetStatus(const std::string&) override {}
  void WaitCursor(bool) override {}
  bool IsUiThread() const override { return false; }
  void Pump() override {}
  std::atomic<int> boxes{0};
};

}  // namespace

int main() {
  int runs = bench::Runs(1);
  std::string dir = bench::ScratchDir();
  bench::Timing ours, floor;
  std::vector<double> times, floors;
  for (int run = 0; run < runs; ++run) {
    modsim::ModuleSim sim(bench::Reference());
    zv::CAppSettings settings(dir + "/Vocamod-Ziruvavor", dir + "/Settings.ini");
    settings.SetComPort(sim.Path());
    QuietUi ui;
    zv::CProgramData data(&settings, &ui);
    data.Module().DirectProxy().SetDetectTimeout(2000);
    std::atomic<int> passes{0};
    data.SetPassFinished([&] { ++passes; });
    auto start = std::chrono::steady_clock::now();
    if (!data.ConnectModule({}, 0)) {
      std::fprintf(stderr, "bench_ziruvavor: the simulated module was not found\n");
      return 1;
    }
    while (!data.Table().AreGroupsLoaded()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t sent = 0;
    for (const modsim::LogEntry& e : sim.Log())
      if (e.kind == modsim::LogEntry::Host) ++sent;
    // The simulator does not pace the wire: the floor is the pauses alone.
    double bottom = sent * 0.050;
    std::printf("run %d: %.3f s, %zu host bytes, floor %.3f s, %d boxes\n", run + 1, seconds, sent, bottom,
                ui.boxes.load());
    times.push_back(seconds);
    floors.push_back(bottom);
    data.DisconnectModule();
  }
  auto fill = [](std::vector<double> v, bench::Timing* t) {
    std::sort(v.begin(), v.end());
    t->best = v.front();
    t->median = v[v.size() / 2];
    t->runs = static_cast<int>(v.size());
  };
  fill(times, &ours);
  fill(floors, &floor);
  bench::Report("Connect until every group of the fullest module is read (direct link, 9600 baud)", ours, "floor",
                floor);
  return 0;
}
