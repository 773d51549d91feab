// A large MIDI file (16 tracks, about 200,000 events, made by csvmidi here):
// scorecast converting it to a song source against midicsv dumping it as text,
// in one run.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"

namespace fs = std::filesystem;

namespace {

// The same file on every run: a fixed linear congruential sequence.
struct Lcg {
  uint32_t s = 12345;
  uint32_t Next(uint32_t n) {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) % n;
  }
};

// Track t (1..16) plays on channel t-1: notes, some chords, volume and sustain
// changes, modulation (dropped by scorecast), bends and, on track 1, tempo changes.
size_t WriteCsv(const std::string& path) {
  std::ofstream csv(path);
  Lcg rng;
  size_t events = 0;
  csv << "0, 0, Header, 1, 16, 480\n";
  for (int t = 1; t <= 16; ++t) {
    int ch = t - 1;
    csv << t << ", 0, Start_track\n";
    long time = 0;
    if (t == 1) csv << t << ", 0, Tempo, 500000\n";
    csv << t << ", 0, Program_c, " << ch << ", " << rng.Next(128) << "\n";
    while (events < static_cast<size_t>(t) * 12500) {
      time += rng.Next(60);
      int note = 36 + static_cast<int>(rng.Next(48));
      int kind = static_cast<int>(rng.Next(10));
      if (kind < 6) {
        csv << t << ", " << time << ", Note_on_c, " << ch << ", " << note << ", " << 1 + rng.Next(127) << "\n";
        csv << t << ", " << time + 1 + rng.Next(200) << ", Note_off_c, " << ch << ", " << note << ", 0\n";
        events += 2;
        // Keep the events of a track in time order for csvmidi.
        time += 201;
      } else if (kind == 6) {
        csv << t << ", " << time << ", Control_c, " << ch << ", " << (rng.Next(2) ? 7 : 64) << ", "
            << rng.Next(128) << "\n";
        ++events;
      } else if (kind == 7) {
        csv << t << ", " << time << ", Control_c, " << ch << ", 1, " << rng.Next(128) << "\n";
        ++events;
      } else if (kind == 8) {
        csv << t << ", " << time << ", Pitch_bend_c, " << ch << ", " << rng.Next(16384) << "\n";
        ++events;
      } else if (t == 1) {
        csv << t << ", " << time << ", Tempo, " << 300000 + rng.Next(400000) << "\n";
        ++events;
      }
    }
    csv << t << ", " << time + 480 << ", End_track\n";
  }
  csv << "0, 0, End_of_file\n";
  return events;
}

// CPU time (user and system) of `runs` runs, which a loaded machine disturbs
// less than wall time.
bench::Timing CpuTiming(const std::vector<std::string>& argv, const std::string& dir, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    double s = bench::CpuSeconds(argv, dir);
    if (s < 0) {
      std::fprintf(stderr, "bench: '%s' failed\n", argv[0].c_str());
      std::exit(1);
    }
    t.push_back(s);
  }
  std::sort(t.begin(), t.end());
  return bench::Timing{t.front(), t[t.size() / 2], runs};
}

}  // namespace

int main(int argc, char** argv) {
  std::string scorecast = argc > 1 ? argv[1] : bench::BuiltProgram("scorecast");
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(5);
  size_t events = WriteCsv((fs::path(dir) / "big.csv").string());
  if (!bench::RunQuiet({"csvmidi", "big.csv", "big.mid"}, dir)) {
    std::fprintf(stderr, "bench: csvmidi is needed (Debian midicsv, scripts/install-deps)\n");
    return 1;
  }
  std::printf("input: 16 tracks, %zu events, %ju bytes of MIDI\n", events,
              static_cast<uintmax_t>(fs::file_size(fs::path(dir) / "big.mid")));

  auto midicsv = bench::TimeCommand({"midicsv", "big.mid", "dump.csv"}, dir, runs);
  auto plain = bench::TimeCommand({scorecast, "big.mid", "plain.mca", "SONG"}, dir, runs);
  bench::Report("scorecast, MIDI to song source", plain, "midicsv, MIDI to text", midicsv);
  auto verbose = bench::TimeCommand({scorecast, "big.mid", "verbose.mca", "SONG", "-v"}, dir, runs);
  bench::Report("scorecast -v (the builder's form), MIDI to commented song source", verbose,
                "midicsv, MIDI to text", midicsv);

  auto midicsv_cpu = CpuTiming({"midicsv", "big.mid", "dump.csv"}, dir, runs);
  bench::Report("CPU time: scorecast", CpuTiming({scorecast, "big.mid", "plain.mca", "SONG"}, dir, runs),
                "midicsv", midicsv_cpu);
  bench::Report("CPU time: scorecast -v", CpuTiming({scorecast, "big.mid", "verbose.mca", "SONG", "-v"}, dir, runs),
                "midicsv", midicsv_cpu);
  return 0;
}
