// The host-board bridges against the line and the pauses their connections
// prescribe, all in one run:
//  1. time to "Could not detect device..." on a silent line against the
//     5.04 s the connections' own waits add up to (goal: at most 1.1 times);
//  2. every group of the fullest module read through each board, the wire
//     paced at 10 bits a byte at 9600, against that board's floor: the
//     pauses its protocol puts before the bytes that crossed the wire, and
//     the time those bytes take on it, one after the other (goal: at most
//     1.05 times); each row also gives the time the process's other threads
//     waited for a CPU, which on a loaded machine is most of the excess;
//  3. bridge downloads with the wire paced at 10 bits a byte against the
//     line's limit: the Stamp's 18 bytes per 19 byte-times at 9600, the
//     controller's 128 per 131 at 115200, fixed end pauses excluded (goal: at
//     least 0.85 of it).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench.h"
#include "bridges.h"
#include "modsim.h"
#include "programdata.h"
#include "reference.h"

namespace {

namespace b = zv::bridge;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// For times against a floor: lower is better.
std::string AtMost(double ratio, double goal) {
  char text[64];
  snprintf(text, sizeof text, "goal: at most %.2f, %s", goal, ratio <= goal ? "met" : "missed");
  return text;
}

class QuietUi : public zv::ModuleUi {
 public:
  int MessageBox(const std::string& text, const std::string&, int) override {
    texts.push_back(text);
    return zv::kAnswerOk;
  }
  void SetStatus(const std::string&) override {}
  void WaitCursor(bool) override {}
  bool IsUiThread() const override { return false; }
  void Pump() override {}
  std::vector<std::string> texts;
};

struct Rig {
  explicit Rig(const modsim::Board& board, const std::string& dir, bool silent = false)
      : sim(bench::Reference(), board), settings(dir + "/Vocamod-Ziruvavor", dir + "/Settings.ini"),
        data(&settings, &ui) {
    settings.SetComPort(sim.Path());
    sim.SetSilent(silent);
  }
  modsim::ModuleSim sim;
  zv::CAppSettings settings;
  QuietUi ui;
  zv::CProgramData data;
};

void SilentLine(const std::string& dir) {
  Rig rig(modsim::Board{}, dir, true);
  auto start = Clock::now();
  bool found = rig.data.Module().Connect();
  double seconds = Since(start);
  // Controller 1000; direct 500 + 50 + 250; three boot loaders 200 + 500;
  // six Stamp models 80 + 10 + 100.
  const double floor = 1.0 + 0.8 + 3 * 0.7 + 6 * 0.19;
  bool box = rig.ui.texts.size() == 1 && rig.ui.texts[0].find("Could not detect device") == 0;
  std::printf("silent line: %.3f s to the box, the waits %.3f s, ratio %.3f (%s)%s\n", seconds, floor,
              seconds / floor, AtMost(seconds / floor, 1.1).c_str(),
              found || !box ? "  -- not the one box expected" : "");
}

// The pauses a read through each board must take for the bytes the host sent.
double Pauses(modsim::Board::Kind kind, const std::vector<uint8_t>& host) {
  if (kind == modsim::Board::Shield) return host.size() * 0.050;  // the send delay
  if (kind == modsim::Board::Stamp) return host.size() * 0.010;   // before each byte
  // Controller: a pause before every poll of a put, the start's and the
  // request's own pauses; the first read of a reply or value is not paused.
  size_t polls = 0, starts = 0, requests = 0;
  for (size_t i = 0; i < host.size();) {
    switch (host[i]) {
      case b::kWriteF8:
        if (i + 3 < host.size() && host[i + 3] == b::kCellStart) ++starts;
        if (i + 3 < host.size() && host[i + 3] == b::kCellRequest) ++requests;
        i += 4;
        break;
      case b::kReadF7: ++polls; i += 4; break;
      case b::kReadF2: i += 4; break;
      case b::kPrompt: i += 3; break;
      case b::kWriteF4: i += 6; break;
      default: ++i; break;
    }
  }
  return (static_cast<double>(polls) + starts - (requests - starts)) * 0.050;
}

struct Floor {
  size_t hostBytes = 0, boardBytes = 0;
  double pauses = 0;  // s
  double Seconds() const { return pauses + (hostBytes + boardBytes) * 10.0 / 9600; }
};

Floor FloorOf(modsim::Board::Kind kind, const std::vector<modsim::LogEntry>& log, size_t from) {
  std::vector<uint8_t> host;
  Floor f;
  for (size_t k = from; k < log.size(); ++k) {
    if (log[k].kind == modsim::LogEntry::Host) host.push_back(log[k].byte);
    if (log[k].kind == modsim::LogEntry::Module) ++f.boardBytes;
  }
  f.hostBytes = host.size();
  f.pauses = Pauses(kind, host);
  return f;
}

// Nanoseconds the other threads of this process (the simulated wire's, the
// readers') have waited for a CPU, as the scheduler counts them.
long long WaitedForCpu() {
  const std::string self = std::to_string(gettid());
  long long waited = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    if (e.path().filename() == self) continue;
    std::ifstream in(e.path() / "schedstat");
    long long ran = 0, wait = 0;
    if (in >> ran >> wait) waited += wait;
  }
  return waited;
}

void Read(const char* name, const modsim::Board& board, const std::string& dir) {
  Rig rig(board, dir);
  rig.sim.SetPacing(true);
  zv::CVoiceModule& m = rig.data.Module();
  if (board.kind != modsim::Board::Controller) m.RoboNovaProxy().SetReplyTimeout(20);
  std::atomic<int> passes{0};
  rig.data.SetPassFinished([&] { ++passes; });
  if (!rig.data.ConnectModule({}, 0)) {
    std::fprintf(stderr, "bench_bridges: no module behind the %s\n", name);
    std::exit(1);
  }
  size_t from = rig.sim.Log().size();
  // A thread that ends during the read takes its waits along: this can only undercount.
  const long long waitedBefore = WaitedForCpu();
  auto start = Clock::now();
  while (!rig.data.Table().AreGroupsLoaded()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  double seconds = Since(start);
  const double waited = (WaitedForCpu() - waitedBefore) / 1e9;
  Floor f = FloorOf(board.kind, rig.sim.Log(), from);
  double floor = f.Seconds();
  std::printf("read through the %s: %.3f s, floor %.3f s (%zu bytes out, %zu back, pauses %.2f s), ratio %.3f (%s); "
              "%.0f us a host byte over the floor; the other threads waited %.3f s for a CPU; "
              "%zu boxes\n",
              name, seconds, floor, f.hostBytes, f.boardBytes, f.pauses, seconds / floor,
              AtMost(seconds / floor, 1.05).c_str(), 1e6 * (seconds - floor) / f.hostBytes, waited,
              rig.ui.texts.size());
  rig.data.DisconnectModule();
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

void StampDownload(const std::string& dir) {
  const int packets = 200;
  std::vector<uint8_t> file(b::kStampCountOffset, 0xA5);
  file.push_back(packets);
  for (int p = 0; p < packets; ++p) {
    uint8_t sum = 0;
    for (int k = 0; k < b::kStampPacket - 1; ++k) {
      uint8_t v = static_cast<uint8_t>(k == 0 ? 1 + p % 200 : p + 3 * k);
      file.push_back(v);
      sum = static_cast<uint8_t>(sum + v);
    }
    file.push_back(static_cast<uint8_t>(-sum));
  }
  file.push_back(0);
  WriteFile(dir + "/stamp.bin", file);
  modsim::Board board;
  board.kind = modsim::Board::Stamp;
  board.program = false;
  Rig rig(board, dir);
  rig.sim.SetPacing(true);
  zv::CBasicStampProxy& stamp = rig.data.Module().StampProxy();
  if (!stamp.Open(rig.sim.Path())) std::exit(1);
  // Finding the Stamp is part of the download; timed apart and taken off.
  auto start = Clock::now();
  bool found = stamp.Detect();
  double find = Since(start);
  start = Clock::now();
  bool ok = found && stamp.InstallBridge(dir + "/stamp.bin", nullptr);
  double seconds = Since(start) - find;
  stamp.Close();
  double rate = packets * 18 / seconds, limit = 9600 / 10.0 * 18 / 19;
  std::printf("Stamp download, %d packets at 9600: %.3f s (finding the Stamp %.3f s taken off), %.0f bytes/s, "
              "line limit %.0f bytes/s, ratio %.3f (%s)%s\n",
              packets, seconds, find, rate, limit, rate / limit, bench::Goal(rate / limit, 0.85).c_str(),
              ok ? "" : "  -- the download failed");
}

void ControllerDownload(const std::string& dir) {
  const int size = 128 * 128;
  std::vector<uint8_t> file(b::kRecordsOffset, 0x5A);
  for (int v : {1, 0, size & 0xFF, size >> 8}) file.push_back(static_cast<uint8_t>(v));
  file.insert(file.end(), b::kRecordSize, 0x33);
  for (int k = 0; k < size; ++k) file.push_back(static_cast<uint8_t>(k * 7 + 1));
  WriteFile(dir + "/robot.bin", file);
  modsim::Board board;
  board.kind = modsim::Board::Controller;
  board.programName = "OLDPROG!";
  Rig rig(board, dir);
  rig.sim.SetPacing(true);
  zv::CRoboNovaProxy& robot = rig.data.Module().RoboNovaProxy();
  if (!robot.Open(rig.sim.Path()) || !robot.Detect()) std::exit(1);
  auto start = Clock::now();
  bool ok = robot.InstallBridge(dir + "/robot.bin", nullptr);
  // The end pause (1000 ms) and the board's own wait before its 'E' (250 ms).
  double seconds = Since(start) - 1.25;
  robot.Close();
  const int blocks = size / 128 + 1;  // on a block boundary: one zero block more
  double rate = blocks * 128 / seconds, limit = 115200 / 10.0 * 128 / 131;
  std::printf("controller download, %d blocks at 115200: %.3f s (end pauses taken off), %.0f bytes/s, line limit "
              "%.0f bytes/s, ratio %.3f (%s)%s\n",
              blocks, seconds, rate, limit, rate / limit, bench::Goal(rate / limit, 0.85).c_str(),
              ok ? "" : "  -- the download failed");
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string dir = bench::ScratchDir();
  SilentLine(dir);
  StampDownload(dir);
  ControllerDownload(dir);
  modsim::Board shield, stamp, controller;
  shield.kind = modsim::Board::Shield;
  stamp.kind = modsim::Board::Stamp;
  controller.kind = modsim::Board::Controller;
  // One at a time: the line observer serves one simulator.
  Read("controller", controller, dir);
  Read("Stamp", stamp, dir);
  Read("Shield", shield, dir);
  return 0;
}
