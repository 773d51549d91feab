// The 8-bit net of the shipped net's shape (39 features and the bias, 250 hidden
// units, 118 outputs) over 100,000 frames of real features, against numpy's
// float32 products of the same shapes on one OpenBLAS thread, in one run; and
// the pass with a fifth of the outputs needed against the full pass.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "harness.h"
#include "mfccdd.h"
#include "nn.h"

namespace {

constexpr int kI = 40, kH = 250, kO = 118, kFrames = 100000;

double Cpu() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double BestCpu(int runs, const std::function<void()> &fn) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    double t0 = Cpu();
    fn();
    best = std::min(best, Cpu() - t0);
  }
  return best;
}

}  // namespace

int main() {
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(3);
  // 1000 s of speech at 8 kHz gives the frames (10-ms steps).
  if (!bench::SpeechRaw(dir, "speech.raw", 8000, 1001)) return 1;
  std::ifstream in(std::filesystem::path(dir) / "speech.raw", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> x(bytes.size() / 2);
  std::memcpy(x.data(), bytes.data(), x.size() * 2);
  GS_Result *r = GS_NewResult();
  Mfccdd_Descriptor d = Mfccdd_Default();
  Imfccdd_Constant *k = Imfccdd_NewConstant(r, &d);
  Imfccdd_Variable *v = Imfccdd_NewVariable(k);
  int64_t want = Imfccdd_FramesAvailable(v, (int64_t)x.size(), 1);
  std::vector<int16_t> feats((size_t)want * (kI - 1));
  Imfccdd_RunShort(v, x.data(), (int64_t)x.size(), feats.data(), want, nullptr, 1);
  if (want < kFrames) {
    std::fprintf(stderr, "bench_nn: only %lld frames\n", (long long)want);
    return 1;
  }

  // A seeded float net of the shape, converted as the shipped one is.
  std::mt19937 gen(35);
  std::normal_distribution<float> normal(0.0f, 0.3f);
  std::vector<float> w(kI * kH + kH * kO);
  for (float &f : w) f = normal(gen);
  NnC net{{kI, kH, kO}, 0, (uint32_t)w.size(), w.data()};
  CnnC *c = NnC_ToChar(&net);
  Cnn *n = Cnn_New(c);
  std::vector<int16_t> out((size_t)kFrames * kO);
  auto pass = [&](const uint8_t *mask) {
    for (int f = 0; f < kFrames; ++f)
      Cnn_Forward(n, feats.data() + (size_t)f * (kI - 1), out.data() + (size_t)f * kO, mask);
  };
  double full = BestCpu(runs, [&] { pass(nullptr); });
  std::vector<uint8_t> mask(kO, 0);
  for (int o = 0; o < kO; o += 5) mask[o] = 1;
  double masked = BestCpu(runs, [&] { pass(mask.data()); });

  // The peer: OpenBLAS on one thread, whatever the environment asks for.
  th::RunResult ref = th::Run("/usr/bin/python3",
                              {NUMPY_PEER, std::to_string(kFrames), std::to_string(kI), std::to_string(kH),
                               std::to_string(kO), std::to_string(runs)},
                              dir, "", {{"OPENBLAS_NUM_THREADS", "1"}, {"OPENBLAS_CORETYPE", ""}});
  if (ref.status != 0) {
    std::fprintf(stderr, "bench_nn: numpy_peer.py (python3-numpy, python3-threadpoolctl, libopenblas0-pthread): %s\n",
                 ref.err.c_str());
    return 1;
  }
  std::string blas = ref.out.substr(0, ref.out.find('\n'));
  double numpy = std::atof(ref.out.substr(ref.out.find('\n') + 1).c_str());
  std::printf("%d frames of %d-%d-%d, %d runs each; peer %s\n", kFrames, kI, kH, kO, runs, blas.c_str());
  std::printf("%-40s ours %7.3f s  numpy float32 %7.3f s  ratio %5.2f (goal <= 2: %s); %.0fx real time\n",
              "nn cx (8-bit pass, every output)", full, numpy, full / numpy, full / numpy <= 2 ? "met" : "missed",
              kFrames / 100.0 / full);
  std::printf("%-40s ours %7.3f s  full pass %7.3f s  ratio %5.2f (goal <= 0.4: %s)\n",
              "nn cx with a fifth of the outputs", masked, full, masked / full, masked / full <= 0.4 ? "met" : "missed");
  std::printf("training time: see models/acoustic/REPORT.md\n");
  Cnn_Free(n);
  CnnC_Free(c);
  Imfccdd_FreeVariable(v);
  Imfccdd_FreeConstant(k);
  GS_FreeResult(r);
  return 0;
}
