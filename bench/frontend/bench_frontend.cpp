// The front ends on ten minutes of 8 kHz speech against the peers on the same
// input in one run: imfccdd and mfccdd against sphinx_fe, prep fir against
// sox's fir, the spectrogram pipeline against numpy's rfft on one thread.
// CPU seconds on both sides; allocations are counted to show none per frame.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alloccount.h"
#include "bench.h"
#include "feature.h"
#include "mfccdd.h"
#include "prep.h"

namespace fs = std::filesystem;

namespace {

void Line(const char *what, double ours, const char *peer, double theirs, double seconds, double goal) {
  std::printf("%-34s ours %7.3f s (%6.0fx real time)  %-10s %7.3f s  ratio %5.2f  speed %5.2fx (goal >= %.0fx: %s)\n",
              what, ours, seconds / ours, peer, theirs, ours / theirs, theirs / ours, goal,
              theirs / ours >= goal ? "met" : "missed");
}

}  // namespace

int main() {
  // Every peer on one thread: numpy's, and sphinx_fe's BLAS, whose idle
  // threads otherwise spin and charge the peer's CPU time on a loaded machine.
  setenv("OMP_NUM_THREADS", "1", 1);
  setenv("OPENBLAS_NUM_THREADS", "1", 1);
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(3);
  const int seconds = 600;
  if (!bench::SpeechRaw(dir, "speech.raw", 8000, seconds)) return 1;
  if (!bench::RunQuiet({"sox", "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", "speech.raw",
                        "speech.wav"},
                       dir))
    return 1;
  std::ifstream in(fs::path(dir) / "speech.raw", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> x(bytes.size() / 2);
  std::memcpy(x.data(), bytes.data(), x.size() * 2);
  std::printf("input: %zu samples (%.1f minutes) of 8 kHz speech, %d runs each\n", x.size(), x.size() / 8000.0 / 60,
              runs);
  // sphinx_fe's default upper edge (6855.5 Hz) lies above 4 kHz: it is given the
  // band our front end covers and the FFT length our window rounds up to.
  const std::vector<std::string> sphinx = {"sphinx_fe", "-samprate", "8000", "-nfilt", "22", "-wlen", "0.016",
                                           "-frate", "100", "-ncep", "13", "-lowerf", "0", "-upperf", "4000",
                                           "-nfft", "128", "-i", "speech.wav", "-o", "speech.mfc", "-mswav", "yes"};
  double peer = bench::BestCpuSeconds(sphinx, dir, runs);

  GS_Result *r = GS_NewResult();
  Mfccdd_Descriptor d = Mfccdd_Default();
  Imfccdd_Constant *k = Imfccdd_NewConstant(r, &d);
  Imfccdd_Variable *v = Imfccdd_NewVariable(k);
  std::vector<int16_t> rows;
  long allocs = 0;
  double ours = bench::BestCpuInProcess(runs, &allocs, [&] {
    Imfccdd_Reset(v, 1);
    int64_t want = Imfccdd_FramesAvailable(v, (int64_t)x.size(), 1);
    rows.resize((size_t)want * 39);
    Imfccdd_RunShort(v, x.data(), (int64_t)x.size(), rows.data(), want, nullptr, 1);
  });
  Line("imfccdd update (integer)", ours, "sphinx_fe", peer, seconds, 2);
  std::printf("  allocations in one run over %zu frames: %ld\n", rows.size() / 39, allocs);

  Mfccdd_Constant *fk = Mfccdd_NewConstant(r, &d);
  Mfccdd_Variable *fv = Mfccdd_NewVariable(fk);
  std::vector<float> frows;
  ours = bench::BestCpuInProcess(runs, &allocs, [&] {
    Mfccdd_Reset(fv);
    int64_t want = Mfccdd_FramesAvailable(fv, (int64_t)x.size(), 1);
    frows.resize((size_t)want * 39);
    Mfccdd_Run(fv, x.data(), (int64_t)x.size(), frows.data(), want, nullptr, 1);
  });
  Line("mfccdd update (float)", ours, "sphinx_fe", peer, seconds, 1);
  std::printf("  allocations in one run: %ld\n", allocs);

  // An 81-tap low-pass at 600 Hz, as the display scripts use.
  std::vector<float> taps;
  std::string tapText;
  for (int i = -40; i <= 40; ++i) {
    double c = 2 * 600.0 / 8000, s = i == 0 ? c : std::sin(M_PI * c * i) / (M_PI * i);
    taps.push_back((float)(s * (0.54 + 0.46 * std::cos(M_PI * i / 40))));
    tapText += std::to_string(taps.back()) + "\n";
  }
  std::ofstream(fs::path(dir) / "taps.txt") << tapText;
  PrepFir *fir = PrepFir_New(r, taps.data(), 81, 40);
  std::vector<int16_t> y(x.size() + 40);
  ours = bench::BestCpuInProcess(runs, &allocs, [&] {
    PrepFir_Reset(fir);
    PrepFir_Run(fir, x.data(), (int64_t)x.size(), y.data(), 1);
  });
  peer = bench::BestCpuSeconds({"sox", "speech.wav", "fir.wav", "fir", "taps.txt"}, dir, runs);
  Line("prep fir, 81 taps", ours, "sox fir", peer, seconds, 1);
  std::printf("  allocations in one run: %ld (one line buffer per call)\n", allocs);

  FeatureParams p = Feature_DefaultParams();
  p.flags = FEAT_PREEMPHASIS | FEAT_HAMMING | FEAT_POWERSPEC;
  p.framesize = 1.0;
  p.windowsize = 5.5;
  p.preemphasis = 0.0;
  Feature *f = featureInit(r, &p);
  std::vector<float> spec;
  ours = bench::BestCpuInProcess(runs, &allocs, [&] {
    Feature_Reset(f);
    int64_t frames = Feature_FramesFor(f, (int64_t)x.size());
    spec.resize((size_t)frames * f->outDim);
    Feature_RunWave(f, x.data(), (int64_t)x.size(), spec.data(), frames);
  });
  // numpy on one thread, timed inside the interpreter (its start-up left out).
  std::ofstream(fs::path(dir) / "spec.py") <<
      "import os, sys, time\n"
      "import numpy as np\n"
      "x = np.fromfile('speech.raw', dtype='<i2').astype(np.float64)\n"
      "best = 1e30\n"
      "for _ in range(int(sys.argv[1])):\n"
      "    t = time.process_time()\n"
      "    n = (len(x) - 36) // 8\n"
      "    idx = np.arange(44)[None, :] + 8 * np.arange(n)[:, None]\n"
      "    w = 0.54 - 0.46 * np.cos(2 * np.pi * np.arange(44) / 43)\n"
      "    p = np.abs(np.fft.rfft(x[idx] * w, 64, axis=1)[:, :32]) ** 2\n"
      "    best = min(best, time.process_time() - t)\n"
      "open('spec.txt', 'w').write(repr(best))\n";
  if (!bench::RunQuiet({"/usr/bin/python3", "spec.py", std::to_string(runs)}, dir)) {
    std::fprintf(stderr, "bench: Debian's python3 with numpy is needed\n");
    return 1;
  }
  std::ifstream pin(fs::path(dir) / "spec.txt");
  pin >> peer;
  Line("spectrogram, 1 ms frames", ours, "numpy", peer, seconds, 1);
  std::printf("  allocations in one run over %zu frames: %ld\n", spec.size() / 32, allocs);
  Feature_Free(f);
  PrepFir_Free(fir);
  Mfccdd_FreeVariable(fv);
  Mfccdd_FreeConstant(fk);
  Imfccdd_FreeVariable(v);
  Imfccdd_FreeConstant(k);
  GS_FreeResult(r);
  return 0;
}
