// The compression run over a large project: 1,000 sounds of 2 to 3 s of
// speech (mostly "QZ-6 8K", some QZL, QZW and PCM), compressed by the core
// over window fakes. In the same run:
//  - the builder with one job per processor against xargs -P running the same
//    tool command lines over prepared job folders (the tools' ideal schedule);
//  - the builder's speed-up over one job at a time;
//  - the builder with one job against the sum of its tools' own run times,
//    the sounds taken in blocks, each block run by both sides in turn, so
//    that a change of the machine's load falls on both; the figure is the
//    median round's own ratio;
//  - the longest time the run leaves the event loop unturned;
//  - the core's memory.
// BENCH_SOUNDS sets another number of sounds, BENCH_RUNS the rounds (3),
// BENCH_PAIRS the parallel pairs in each round (3), BENCH_BLOCK the sounds of
// a block (200).
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench.h"
#include "core/builder.h"
#include "core/compressone.h"
#include "core/compressrun.h"
#include "core/runner.h"
#include "fakes/fakes.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Method {
  const char* type;
  int rate;
};

// Eighty in a hundred "QZ-6 8K", the rest QZL, QZW and PCM.
Method MethodOf(int i) {
  const int k = i % 100;
  if (k < 80) return {"QZ-6", 8000};
  if (k < 87) return {"QZL", 8000};
  if (k < 94) return {"QZW-4", 16000};
  return {"8-BIT", 8000};
}

const char* const kTexts[] = {
    "The quick brown fox jumps over the lazy dog.",  "Please press the green button to continue.",
    "Your call is important to us.",                 "The battery is low, please charge it soon.",
    "Turn left at the next corner.",                 "Welcome back, the door is open.",
    "Seven hundred and forty two.",                  "The temperature outside is twelve degrees.",
    "Thank you, goodbye.",                           "Please wait while the system starts.",
    "Warning: the water tank is almost empty.",      "Good morning, it is half past seven.",
    "Select a song with the volume wheel.",          "Hold the button for three seconds.",
    "The next train leaves from platform four.",     "Recording has stopped.",
    "Do you want to save your changes?",             "One moment please.",
    "The meeting starts in five minutes.",           "Lights off."};

double ThreadCpu();

// A project of `sounds` sounds over the sources, in the folder `dir`.
struct Project {
  builder::fakes::FakeBuilder fb;
  double longestGap = 0;  ///< seconds between two turns of the event loop
  double gapCpu = 0, lastCpu = 0;  ///< the thread's processor seconds in the longest gap
  Clock::time_point last;
  Project(const std::string& dir, const std::vector<std::string>& sources, int sounds) {
    fb.b.st.Project.ProjectFile = dir + "/bench.qxp";
    fb.b.st.CommandBusy = false;
    for (int i = 0; i < sounds; ++i) {
      builder::SoundEntry s;
      s.Handle = fb.b.st.NextHandle++;
      s.Version = 1;
      s.LabelName = "s" + std::to_string(i);
      s.SrcName = sources[static_cast<size_t>(i) % sources.size()];
      s.SrcSampleRate = 16000;
      const Method m = MethodOf(i);
      s.CmpType = m.type;
      s.CmpRate = static_cast<int16_t>(m.rate);
      s.Volume = 100;
      s.SilThresholding = true;
      s.Checked = true;
      fb.b.st.Sounds.Append(s);
    }
    fb.ui.onPump = [this] {
      const Clock::time_point now = Clock::now();
      const double gap = std::chrono::duration<double>(now - last).count();
      const double cpu = ThreadCpu();
      if (gap > longestGap) {
        longestGap = gap;
        gapCpu = cpu - lastCpu;
      }
      last = now;
      lastCpu = cpu;
      if (fb.ui.compress.okEnabled && fb.ui.compress.tag == "Active") builder::OnCompressOk(fb.b);
    };
  }
  // One run over the sounds `from` to `to` (every sound by default) with
  // `jobs` at once: its wall time.
  double Compress(int jobs, int from = 1, int to = 1 << 30) {
    for (int i = 1; i <= fb.b.st.Sounds.Count(); ++i) fb.b.st.Sounds[i].Checked = i >= from && i <= to;
    setenv("SONAPLEX_JOBS", std::to_string(jobs).c_str(), 1);
    const Clock::time_point start = Clock::now();
    last = start;
    builder::CompressSounds(fb.b, builder::kCompressChecked);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    longestGap = std::max(longestGap, std::chrono::duration<double>(Clock::now() - last).count());
    return seconds;
  }
  int Current() const {
    int n = 0;
    for (const builder::SoundEntry& s : fb.b.st.Sounds) n += s.CmpCurrent;
    return n;
  }
};

std::string Quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One sound's tools for the peers, in a folder prepared with what the
// builder makes in-process before them (the halved raw source, the option
// file). The decoder reads the encoder's output at once: at volume 100 the
// builder's scaled copy decodes to the same samples.
struct Chain {
  std::string folder;
  std::vector<std::vector<std::string>> commands;
};

Chain Prepare(const builder::CompressJob& job, const std::string& bin) {
  Chain c{job.folder, {}};
  std::ofstream cmd(job.folder + "/temp.cmd", std::ios::binary);
  for (const std::string& line : builder::OptionFileLines(job)) cmd << line << "\n";
  switch (job.chain) {
    case builder::ChainKind::kQuadrel:
      fs::create_directories(job.folder + "/src");
      builder::MakeHalfRawFile(job.srcName, job.folder + "/src/temp.raw");
      c.commands = {{bin + "/resample", "src/temp.raw", ".", std::to_string(job.srcRate), std::to_string(job.cmpRate)},
                    {bin + "/quadrel", "@temp.cmd"},
                    {bin + "/quadplay", "-i0", "temp.mca", "temp.wav"}};
      break;
    case builder::ChainKind::kLintrel:
      c.commands = {{bin + "/lintrel", "@temp.cmd"}, {bin + "/lintrel", "-i", "temp.mca", "-o", "temp.wav"}};
      break;
    default:
      c.commands = {{bin + "/pulvex", "@temp.cmd"}, {bin + "/pulvex", "-i", "temp.mca", "-o", "temp.wav"}};
      break;
  }
  std::ofstream sh(job.folder + "/chain.sh", std::ios::binary);
  sh << "cd " << Quoted(job.folder) << " || exit 1\n";
  for (size_t k = 0; k < c.commands.size(); ++k) {
    for (const std::string& a : c.commands[k]) sh << Quoted(a) << " ";
    sh << ">>log.txt 2>&1" << (k + 1 < c.commands.size() ? " &&\n" : "\n");
  }
  return c;
}

// Empties a peer's folder of what its tools wrote, so that they create their
// outputs, as the builder's tools do, rather than overwrite old ones (which
// frees the old blocks, and this disk can wait on that for a millisecond).
void CleanPeer(const Chain& c) {
  std::error_code ec;
  std::vector<fs::path> written;
  for (const fs::directory_entry& e : fs::directory_iterator(c.folder, ec)) {
    const std::string n = e.path().filename().string();
    if (n != "temp.cmd" && n != "chain.sh" && n != "src") written.push_back(e.path());
  }
  for (const fs::path& p : written) fs::remove_all(p, ec);
}

double ThreadCpu() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double CpuOf(const struct rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void Line(const char* what, double ours, const char* peer, double theirs, double goal, bool atMost) {
  const double ratio = ours / theirs;
  const bool met = atMost ? ratio <= goal : ratio >= goal;
  std::printf("%-44s %8.2f s   %-34s %8.2f s   ratio %.3f (goal %s %.2f: %s)\n", what, ours, peer, theirs, ratio,
              atMost ? "at most" : "at least", goal, met ? "met" : "missed");
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string dir = bench::ScratchDir();
  const char* env = std::getenv("BENCH_SOUNDS");
  const int sounds = env && std::atoi(env) > 0 ? std::atoi(env) : 1000;
  unsetenv("SONAPLEX_JOBS");
  const int cores = builder::CompressJobs();

  // The tools in an application folder of the benchmark's own.
  const std::string bin = dir + "/app/bin";
  fs::create_directories(bin);
  for (const char* tool : {"resample", "quadrel", "quadplay", "lintrel", "pulvex"})
    fs::create_symlink(bench::BuiltProgram(tool), bin + "/" + tool);
  builder::SetAppFolder(dir + "/app");
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);

  // Twenty sources of 2 to 3 s at 16000 Hz.
  std::vector<std::string> sources;
  for (size_t k = 0; k < std::size(kTexts); ++k) {
    const std::string said = dir + "/said" + std::to_string(k) + ".wav", src = dir + "/src" + std::to_string(k) + ".wav";
    const std::string length = std::to_string(2.0 + static_cast<double>(k % 11) / 10.0);
    if (!bench::RunQuiet({"espeak-ng", "-w", said, kTexts[k]}, dir) ||
        !bench::RunQuiet({"sox", "-D", said, "-r", "16000", "-b", "16", "-c", "1", src, "pad", "0", "3", "trim", "0",
                          length},
                         dir)) {
      std::fprintf(stderr, "espeak-ng and sox are needed (Debian packages espeak-ng, sox)\n");
      return 1;
    }
    sources.push_back(src);
  }
  std::printf("%d sounds, %d processors\n", sounds, cores);

  // The peers' folders: the same option files, made from the same plans.
  fs::create_directories(dir + "/plan");
  Project plans(dir + "/plan", sources, sounds);
  std::vector<Chain> chains;
  std::string list;
  for (int i = 1; i <= sounds; ++i) {
    const std::string folder = dir + "/peer/" + std::to_string(i);
    fs::create_directories(folder);
    std::optional<builder::CompressJob> job = builder::PlanCompression(plans.fb.b, i, folder, [](const std::string&) {});
    if (!job) return 1;
    chains.push_back(Prepare(*job, bin));
    list += folder + "/chain.sh\n";
  }
  std::ofstream(dir + "/chains.txt") << list;

  // The machine may be shared: each figure is the best of its runs, and the
  // two sides of each comparison take turns, in alternating order. The
  // parallel pair, quick, runs BENCH_PAIRS times a round.
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  fs::create_directories(dir + "/many");
  Project many(dir + "/many", sources, sounds);
  double gapCpu = 0, serialSelf = 0, roundSelf = 0;
  double parallel = 1e9, xargs = 1e9, serial = 1e9, tools = 1e9, parallelGap = 0, serialGap = 0;
  int parallelCurrent = sounds, serialCurrent = sounds;
  std::vector<double> pairRatios;
  // Each round's one-job pair (builder, tools): its two sides shared the
  // round's load block by block, so its own ratio is the figure.
  std::vector<std::pair<double, double>> serialRounds;
  const int runs = bench::Runs(3);
  const char* pairsEnv = std::getenv("BENCH_PAIRS");
  const int pairs = pairsEnv && std::atoi(pairsEnv) > 0 ? std::atoi(pairsEnv) : 3;
  const char* blockEnv = std::getenv("BENCH_BLOCK");
  const int block = blockEnv && std::atoi(blockEnv) > 0 ? std::atoi(blockEnv) : 200;
  bool firstRun = true;
  // Each run starts with nothing of the last one waiting to be written: what
  // the disk writes back meanwhile slows whichever run comes next (by up to a
  // third for the run with one job on this disk).
  const auto settled = [] { sync(); };
  const auto builderRun = [&] {
    settled();
    many.longestGap = 0;
    const double p = many.Compress(cores);
    parallel = std::min(parallel, p);
    parallelCurrent = std::min(parallelCurrent, many.Current());
    if (many.longestGap > parallelGap) {
      parallelGap = many.longestGap;
      gapCpu = many.gapCpu;
    }
    if (firstRun) getrusage(RUSAGE_SELF, &after);
    firstRun = false;
    return p;
  };
  const auto xargsRun = [&] {
    for (const Chain& c : chains) CleanPeer(c);
    settled();
    const Clock::time_point start = Clock::now();
    if (!bench::RunQuiet({"xargs", "-a", dir + "/chains.txt", "-d", "\\n", "-P", std::to_string(cores), "-n", "1", "sh"},
                         dir)) {
      std::fprintf(stderr, "xargs failed\n");
      // The first chain that fails on its own, with its tools' output.
      for (const Chain& c : chains) {
        if (bench::RunQuiet({"sh", c.folder + "/chain.sh"}, dir)) continue;
        std::ifstream log(c.folder + "/log.txt");
        std::fprintf(stderr, "%s:\n%s\n", c.folder.c_str(),
                     std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()).c_str());
        break;
      }
      std::exit(1);
    }
    const double x = Seconds(start);
    xargs = std::min(xargs, x);
    return x;
  };
  for (int run = 0; run < runs; ++run) {
    for (int k = 0; k < pairs; ++k) {
      double p, x;
      if ((run * pairs + k) % 2 == 0) {
        p = builderRun();
        x = xargsRun();
      } else {
        x = xargsRun();
        p = builderRun();
      }
      pairRatios.push_back(p / x);
      std::printf("round %d.%d: builder %.2f s with %d jobs, xargs %.2f s: %.3f\n", run + 1, k + 1, p, cores, x, p / x);
    }

    // The serial pair block by block, the two sides taking turns.
    double one = 0, sum = 0;
    std::vector<double> blockRatios;
    for (int first = 1, b = 0; first <= sounds; first += block, ++b) {
      const double one0 = one, sum0 = sum;
      const int last = std::min(sounds, first + block - 1);
      const auto builderBlock = [&] {
        settled();
        many.longestGap = 0;
        struct rusage self0, self1;
        getrusage(RUSAGE_SELF, &self0);
        one += many.Compress(1, first, last);
        getrusage(RUSAGE_SELF, &self1);
        roundSelf += CpuOf(self1) - CpuOf(self0);
        serialGap = std::max(serialGap, many.longestGap);
      };
      // Each tool started on its own, one after the other: their own wall
      // times. A folder is emptied just before its chain, as the builder
      // deletes a sound's old files as its chain starts: making files just
      // after many were deleted costs more on this file system.
      const auto toolsBlock = [&] {
        settled();
        for (int i = first; i <= last; ++i) {
          const Chain& c = chains[static_cast<size_t>(i - 1)];
          CleanPeer(c);
          for (const std::vector<std::string>& argv : c.commands) {
            const Clock::time_point start = Clock::now();
            if (!bench::RunQuiet(argv, c.folder)) {
              std::fprintf(stderr, "a tool failed in %s\n", c.folder.c_str());
              std::exit(1);
            }
            sum += Seconds(start);
          }
        }
      };
      if ((run + b) % 2 == 0) {
        builderBlock();
        toolsBlock();
      } else {
        toolsBlock();
        builderBlock();
      }
      blockRatios.push_back((one - one0) / (sum - sum0));
    }
    std::sort(blockRatios.begin(), blockRatios.end());
    if (one < serial) serialSelf = roundSelf;
    roundSelf = 0;
    serial = std::min(serial, one);
    serialCurrent = std::min(serialCurrent, many.Current());
    tools = std::min(tools, sum);
    serialRounds.emplace_back(one, sum);
    std::printf("round %d: builder %.2f s with 1 job, tools %.2f s: %.3f (%zu blocks of %d: %.3f to %.3f); speed-ups so "
                "far %.2f (builder), %.2f (xargs)\n",
                run + 1, one, sum, one / sum, blockRatios.size(), block, blockRatios.front(), blockRatios.back(),
                serial / parallel, tools / xargs);
  }
  std::sort(pairRatios.begin(), pairRatios.end());
  std::sort(serialRounds.begin(), serialRounds.end(),
            [](const auto& a, const auto& b) { return a.first / a.second < b.first / b.second; });
  const auto [medianOne, medianSum] = serialRounds[serialRounds.size() / 2];

  std::printf("compressed: %d and %d of %d\n", parallelCurrent, serialCurrent, sounds);
  Line(("builder, " + std::to_string(cores) + " jobs").c_str(), parallel, "xargs -P over the same tools", xargs, 1.10,
       true);
  std::printf("  the %zu pairs' own ratios: lowest %.3f, median %.3f, highest %.3f\n", pairRatios.size(),
              pairRatios.front(), pairRatios[pairRatios.size() / 2], pairRatios.back());
  Line("builder, 1 job (speed-up below: its inverse)", serial, ("builder, " + std::to_string(cores) + " jobs").c_str(),
       parallel, 0.75 * cores, false);
  std::printf("  (one job's time is its runs over the blocks added up: %d runs, each with a run's own start and end)\n",
              (sounds + block - 1) / block);
  std::printf("  xargs's own speed-up over the tools' sum, the ideal schedule's: %.2f\n", tools / xargs);
  Line("builder, 1 job (the median round)", medianOne, "sum of its tools' own times", medianSum, 1.05, true);
  std::printf("  the %zu rounds' own ratios: lowest %.3f, median %.3f, highest %.3f; best against best %.2f / %.2f s = %.3f\n",
              serialRounds.size(), serialRounds.front().first / serialRounds.front().second,
              medianOne / medianSum, serialRounds.back().first / serialRounds.back().second, serial, tools,
              serial / tools);
  std::printf("longest turn of the event loop missed: %.1f ms with %d jobs, %.1f ms with 1 (goal at most 100 ms: %s)\n",
              1000 * parallelGap, cores, 1000 * serialGap,
              std::max(parallelGap, serialGap) <= 0.1 ? "met" : "missed");
  std::printf("(in the longest gap with %d jobs the thread ran %.1f ms; the rest of it, it was kept waiting)\n", cores,
              1000 * gapCpu);
  std::printf("the builder's own processor time in its best run with 1 job: %.2f s (%.2f ms a sound)\n", serialSelf,
              1000 * serialSelf / sounds);
  std::printf("memory: %ld kB at the start of the run, %ld kB at its end (%.1f kB a sound)\n", before.ru_maxrss,
              after.ru_maxrss, static_cast<double>(after.ru_maxrss - before.ru_maxrss) / sounds);
  builder::SetAppFolder("");
  return 0;
}
