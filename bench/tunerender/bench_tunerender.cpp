// A multi-track song with up to eight voices sounding, made as MIDI by csvmidi
// here: tunerender rendering its converted form at 8 kHz with 8 voices against
// timidity rendering the MIDI file to an 8 kHz mono WAV, as seconds of audio per
// CPU second, in one run.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"

namespace fs = std::filesystem;

namespace {

// A small generator with a fixed start, so the song is the same in each run. Unsigned arithmetic
// wraps at 32 bits, which serves as the modulus; the shift drops the low bits, which repeat
// soonest in such a generator. Next gives 0 to n - 1 and needs n above zero.
struct Lcg {
  uint32_t s = 2024;
  uint32_t Next(uint32_t n) {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) % n;
  }
};

// Four tracks (piano chords, bass, flute melody, drums) over `bars` bars at 120 beats a minute.
void WriteCsv(const std::string& path, int bars) {
  std::ofstream csv(path);
  Lcg rng;
  const int q = 480;
  // The header's 5 counts the tempo track and the four parts below, so it has to change with them.
  // The tempo is in microseconds a beat: 500000 gives 120 beats a minute. With 480 ticks a beat,
  // 90 bars make 172800 ticks, or 180 s.
  csv << "0, 0, Header, 1, 5, " << q << "\n1, 0, Start_track\n1, 0, Tempo, 500000\n1, " << bars * 4 * q
      << ", End_track\n";
  // step is the distance between onsets in ticks, and notes how many pitches are drawn at each,
  // from low to low + span - 1: the bass plays 36 to 47. A program of -1 writes no program change,
  // as for the drums on channel 9.
  struct Part {
    int channel, program, step, low, span, notes;
  } parts[] = {{0, 0, 2 * q, 48, 24, 3}, {1, 33, q, 36, 12, 1}, {2, 73, q / 2, 67, 14, 1}, {9, -1, q / 2, 35, 8, 1}};
  int track = 2;
  for (const Part& p : parts) {
    csv << track << ", 0, Start_track\n";
    if (p.program >= 0) csv << track << ", 0, Program_c, " << p.channel << ", " << p.program << "\n";
    for (long t = 0; t < long(bars) * 4 * q; t += p.step) {
      std::vector<int> notes;
      for (int k = 0; k < p.notes; ++k) notes.push_back(p.low + int(rng.Next(uint32_t(p.span))));
      // Two draws may give the same pitch. Sorting puts equal ones side by side for unique to
      // drop, so no note is started twice at one tick; a chord may then have fewer than three
      // notes.
      std::sort(notes.begin(), notes.end());
      notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
      for (int n : notes) csv << track << ", " << t << ", Note_on_c, " << p.channel << ", " << n << ", 100\n";
      // Notes end 10 ticks before the next onset, so a repeated pitch is released before it starts
      // again: with a step of 240, on at 0, off at 230, on at 240.
      for (int n : notes) csv << track << ", " << t + p.step - 10 << ", Note_off_c, " << p.channel << ", " << n << ", 0\n";
    }
    csv << track << ", " << long(bars) * 4 * q << ", End_track\n";
    ++track;
  }
  csv << "0, 0, End_of_file\n";
}

// Divides the data size at byte 40 by the bytes per second at byte 28. This holds for the plain
// 44-byte header, where the data chunk directly follows a 16-byte format chunk. For 16-bit mono at
// 8 kHz, 160000 bytes at 16000 a second are 10 s.
double WavSeconds(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string h(44, '\0');
  in.read(h.data(), 44);
  auto le32 = [&](size_t at) {
    // The casts to uint8_t keep a byte above 127 from being sign-extended, which would set the
    // higher bits of the sum.
    return uint32_t(uint8_t(h[at])) | uint32_t(uint8_t(h[at + 1])) << 8 | uint32_t(uint8_t(h[at + 2])) << 16 |
           uint32_t(uint8_t(h[at + 3])) << 24;
  };
  return double(le32(40)) / le32(28);
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc, (void)argv;
  // The other tools are taken from the directory that holds tunerender.
  const fs::path bin = fs::path(bench::BuiltProgram("tunerender")).parent_path();
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(21);
  const std::string lib = std::string(CHIPLIB_DIR) + "/data/music/instruments/standard/";
  WriteCsv((fs::path(dir) / "song.csv").string(), 90);
  // Ends the program at the first failing step, since the later ones need its files.
  auto need = [&](const std::vector<std::string>& argv, const char* what) {
    if (!bench::RunQuiet(argv, dir)) {
      std::fprintf(stderr, "bench: %s failed\n", what);
      std::exit(1);
    }
  };
  // The order matters: song.mid is made from the CSV, song.mca from song.mid, and tunelist reads
  // song.mca. use.lst then names song.txt, which main does not write itself, so bankmold comes
  // last.
  need({"csvmidi", "song.csv", "song.mid"}, "csvmidi (Debian midicsv)");
  need({(bin / "scorecast").string(), "song.mid", "song.mca", "SONG"}, "scorecast");
  need({(bin / "tunelist").string(), "song.mca"}, "tunelist");
  {
    // The unnamed streams close at the end of each statement, so both lists are complete before
    // bankmold reads them.
    std::ofstream(fs::path(dir) / "zones.lst") << "\"" << lib << "piano.zon\"\n\"" << lib << "bass.zon\"\n\"" << lib
                                               << "flute.zon\"\n\"" << lib << "drums.zon\"\n";
    std::ofstream(fs::path(dir) / "use.lst") << "song.txt\n";
  }
  need({(bin / "bankmold").string(), "zones.lst", "bank", "BANK", "-u", "use.lst"}, "bankmold");

  const std::vector<std::string> ours = {(bin / "tunerender").string(), "-s", "song.mca", "-i", "bank.mca", "-o",
                                         "ours.wav", "-v", "8"};
  // Debian's default configuration names a sound font that may be absent; freepats is what we install.
  const std::vector<std::string> timidity = {"timidity", "-c", "/etc/timidity/freepats.cfg", "-Ow", "-s", "8000",
                                             "--output-mono", "-p", "8",
                                             "-o", "ref.wav", "song.mid"};
  // The same command with -n added. It writes ours.wav as well, so the one length read afterwards
  // serves both rates.
  auto two = ours;
  two.insert(two.end(), {"-n", "norm.mca"});
  const std::vector<std::vector<double>> cpu = bench::TakeTurns({ours, timidity, two}, dir, runs);
  // The indexes follow the order of the commands given to TakeTurns.
  const std::vector<double>& ours_runs = cpu[0];
  const std::vector<double>& ref_runs = cpu[1];
  const std::vector<double>& two_runs = cpu[2];
  // Each program's rate uses the length of its own output, so a longer or shorter ending in one
  // does not distort the comparison.
  const double ours_audio = WavSeconds(dir + "/ours.wav"), ref_audio = WavSeconds(dir + "/ref.wav");
  std::printf("song: %.1f s rendered by tunerender, %.1f s by timidity; %d runs each, taking turns\n", ours_audio,
              ref_audio, runs);
  // The floor keeps a CPU time of zero from dividing by zero. 180 s of audio in 0.09 s of CPU is a
  // rate of 2000.
  auto rate = [](double audio, double cpu) { return audio / std::max(cpu, 1e-6); };
  const double ours_rate = rate(ours_audio, bench::Median(ours_runs));
  const double ref_rate = rate(ref_audio, bench::Median(ref_runs));
  std::printf("tunerender: %.0f s of audio per CPU second (median run; %.0f in the fastest)\n", ours_rate,
              rate(ours_audio, bench::Least(ours_runs)));
  std::printf("timidity:   %.0f s of audio per CPU second (median run; %.0f in the fastest)\n", ref_rate,
              rate(ref_audio, bench::Least(ref_runs)));
  // Above 1 means tunerender is faster; the ratio is printed against a goal of 10 and leaves the
  // exit status at 0.
  std::printf("ratio of the medians: tunerender is %.1fx as fast as timidity (%s)\n", ours_rate / ref_rate,
              bench::Goal(ours_rate / ref_rate, 10).c_str());
  std::printf("ratio of the fastest runs: %.1fx\n",
              rate(ours_audio, bench::Least(ours_runs)) / rate(ref_audio, bench::Least(ref_runs)));
  std::printf("with -n (two passes): %.0f s of audio per CPU second (median run)\n",
              rate(ours_audio, bench::Median(two_runs)));
  return 0;
}
