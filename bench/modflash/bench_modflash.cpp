// modflash against the simulated boot loader pacing the wire at 10 bits a
// byte and programming a page in 1 ms: payload bytes a second against the
// line's own limit (baud / 10), at 115200 and 9600, and a resumed download
// against the time left plus 5 % for the scan. BENCH_MODFLASH_SLOW=0 skips
// the 9600 run (six minutes for the whole data area).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"
#include "bootsim.h"
#include "process/process.h"

namespace {

constexpr uint32_t kStart = 0x2C000, kEnd = 0x80000;

std::string MakeHex(const std::string& dir) {
  std::vector<char> data(kEnd - kStart);
  uint32_t seed = 1;
  for (char& c : data) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  std::ofstream(dir + "/area.bin", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!bench::RunQuiet({"srec_cat", "area.bin", "-binary", "-offset", "0x2C000", "-o", "area.hex", "-intel"}, dir)) {
    fprintf(stderr, "srec_cat (srecord) is needed\n");
    exit(1);
  }
  return dir + "/area.hex";
}

// Seconds from start to exit of one modflash run; with `stopAt`, the run is
// ended once it printed that text.
double Flash(const std::string& port, const std::string& hex, bool fast, const std::string& stopAt = "") {
  plat::proc::Process p;
  plat::proc::StartOptions o;
  o.stdoutTo = plat::proc::Output::Pipe;
  std::vector<std::string> argv = {bench::BuiltProgram("modflash"), "-p", port, "-c", hex};
  if (!fast) argv.push_back("-nofast");
  auto start = std::chrono::steady_clock::now();
  std::string err, out, chunk;
  if (!p.Start(argv, o, &err)) {
    fprintf(stderr, "%s\n", err.c_str());
    exit(1);
  }
  while (p.ReadOutput(&chunk, -1) == plat::proc::Process::ReadResult::Data) {
    out += chunk;
    if (!stopAt.empty() && out.find(stopAt) != std::string::npos) {
      p.Terminate();
      break;
    }
  }
  int status = p.Wait();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (stopAt.empty() && (status != 0 || out.find("Done.") == std::string::npos)) {
    fprintf(stderr, "modflash failed (%d): %s\n", status, out.c_str());
    exit(1);
  }
  return seconds;
}

void Throughput(const std::string& hex, int baud) {
  modsim::BootSim sim(modsim::BootOptions{.pacing = true, .pageMs = 1});
  double seconds = Flash(sim.Path(), hex, baud == 115200);
  double rate = (kEnd - kStart) / seconds, limit = baud / 10.0;
  printf("download %u bytes at %d baud: %.2f s, %.0f bytes/s, line limit %.0f bytes/s, ratio %.3f (%s)%s\n",
         kEnd - kStart, baud, seconds, rate, limit, rate / limit, bench::Goal(rate / limit, 0.85).c_str(),
         rate > limit ? "  -- faster than the line: pacing is broken" : "");
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string dir = bench::ScratchDir();
  std::string hex = MakeHex(dir);
  Throughput(hex, 115200);

  // Interrupted at half way, then resumed by the next download.
  modsim::BootSim sim(modsim::BootOptions{.pacing = true, .pageMs = 1});
  double full = Flash(sim.Path(), hex, true);
  sim.Load(kStart, std::vector<uint8_t>(kEnd - kStart, 0xFF));
  Flash(sim.Path(), hex, true, "Writing 50%");
  double resume = Flash(sim.Path(), hex, true);
  double bound = 0.5 * full + 0.05 * full;
  printf("resume after 50%%: %.2f s, bound (1 - f) x %.2f s + 5%% = %.2f s, ratio bound/resume %.3f (%s)\n", resume,
         full, bound, bound / resume, bench::Goal(bound / resume, 1.0).c_str());

  const char* slow = getenv("BENCH_MODFLASH_SLOW");
  if (!slow || std::string(slow) != "0") Throughput(hex, 9600);
  return 0;
}
