// The wave library against sox on the same bytes in one run: rate conversion
// of ten minutes of speech, G.721 decoding, RIFF and SPHERE reading.
// BENCH_RUNS sets the runs of each; BENCH_RATE_KERNEL picks the converter's kernel.
#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adpcm.h"
#include "bench.h"
#include "rate.h"
#include "waveio.h"
#include "xmalloc.h"

namespace fs = std::filesystem;

namespace {

// A whole file in one read: a byte-at-a-time stream would cost more than the
// conversions it feeds.
std::string ReadBytes(const std::string &path) {
  std::string b;
  // A file that cannot be opened gives an empty string; no error is reported here.
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // ftell returns -1 on failure, which as a size_t would ask for an enormous buffer.
    b.resize(size > 0 ? (size_t)size : 0);
    // The second resize cuts the buffer to the bytes fread delivered, so a short read leaves no
    // zero padding at the end.
    b.resize(std::fread(b.data(), 1, b.size(), f));
    std::fclose(f);
  }
  return b;
}

std::vector<int16_t> ReadRaw(const std::string &path) {
  std::string b = ReadBytes(path);
  // Halving rounds down, so an odd last byte is dropped: 5 bytes give 2 samples and 4 copied
  // bytes.
  std::vector<int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// Ends the process, so callers may go on to use a result they have just checked with it.
void Fail(const std::string &what) {
  std::fprintf(stderr, "bench_wave: %s\n", what.c_str());
  std::exit(1);
}


}  // namespace

int main() {
  Tcl_FindExecutable(nullptr);
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(3);
  // One 600-second file for each input rate in convs below; the 8 kHz and 16 kHz ones also feed
  // the decoding and reading tests.
  for (int rate : {8000, 16000, 44100})
    if (!bench::SpeechRaw(dir, "s" + std::to_string(rate) + ".raw", rate, 600)) return 1;
  struct Conv {
    int in, out;
  } convs[] = {{16000, 8000}, {8000, 16000}, {44100, 16000}};
  // The converter's kernel: the best this machine runs, or the one
  // BENCH_RATE_KERNEL names (avx512f, avx2, portable).
  const char *want = std::getenv("BENCH_RATE_KERNEL");
  int kernel = -1;
  // The name is compared first, so Rate_UseKernel is not called for a kernel other than the one
  // asked for. Without a name, the first kernel it accepts wins.
  for (int i = 0; i < Rate_KernelCount() && kernel < 0; i++)
    if ((!want || !std::strcmp(want, Rate_KernelName(i))) && Rate_UseKernel(i)) kernel = i;
  if (kernel < 0) Fail(std::string("this machine has no rate kernel ") + want);
  std::printf("rate conversion kernel: %s\n", Rate_KernelName(kernel));
  for (auto c : convs) {
    std::string in = "s" + std::to_string(c.in) + ".raw";
    // Reading the input and writing the output are timed too, because the sox command does both.
    auto ours = bench::TimeFunction(
        [&] {
          std::vector<int16_t> x = ReadRaw((fs::path(dir) / in).string());
          float params[2] = {(float)c.in, 0};
          // w only points at x and params, so both must outlive the conversion, and only out is
          // freed as a record.
          Wave w{(int32_t)x.size(), x.data(), 2, params};
          GS_Result *r = GS_NewResult();
          Wave *out = Rate_Convert(r, &w, c.out);
          if (!out) Fail(GS_GetResult(r));
          std::ofstream o(fs::path(dir) / "ours.raw", std::ios::binary);
          // n counts 16-bit samples, hence two bytes each. The stream closes as the lambda
          // returns, inside the timed part.
          o.write((const char *)out->samples, (std::streamsize)out->n * 2);
          Wave_FreeRecord(out);
          GS_FreeResult(r);
        },
        runs);
    auto sox = bench::TimeCommand({"sox", "-t", "raw", "-r", std::to_string(c.in), "-e", "signed", "-b", "16", "-c",
                                   "1", in, "-t", "raw", "sox.raw", "rate", std::to_string(c.out)},
                                  dir, runs);
    bench::Report("rate conversion " + std::to_string(c.in) + " -> " + std::to_string(c.out) +
                      " Hz, 10 minutes of speech (goal: within 1.5x)",
                  ours, "sox rate", sox);
  }
  // Files of every kind from the 8 kHz and 16 kHz speech.
  if (!bench::RunQuiet({"sox", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", "s16000.raw",
                        "s.wav"},
                       dir) ||
      !bench::RunQuiet({"sox", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", "s16000.raw",
                        "s.sph"},
                       dir))
    Fail("sox could not write the test files");
  {
    std::vector<int16_t> x = ReadRaw((fs::path(dir) / "s8000.raw").string());
    int64_t bytes;
    uint8_t *codes = G721_Encode(x.data(), (int64_t)x.size(), &bytes);
    // A Sun audio header: the magic and five 32-bit words make 4 + 5 * 4 = 24 bytes, which is the
    // data offset stored in the first word. Encoding 23 is G.721.
    std::string au(".snd", 4);
    // Words go out high byte first, whatever the machine's order: 8000 is 0x1F40 and becomes 00 00
    // 1F 40.
    for (uint32_t v : {24u, (uint32_t)bytes, 23u, 8000u, 1u})
      for (int k = 3; k >= 0; k--) au.push_back((char)(v >> (8 * k)));
    au.append((const char *)codes, (size_t)bytes);
    XFREE(codes);
    // Both streams are temporaries, closed at the end of their statements, so the files are
    // complete before any timing starts.
    std::ofstream(fs::path(dir) / "g721.au", std::ios::binary) << au;
    // Our decoder takes bare codes, so its file is the same data without the 24 header bytes.
    std::ofstream(fs::path(dir) / "g721.raw", std::ios::binary) << au.substr(24);
  }
  auto g721 = bench::TimeFunction(
      [&] {
        std::string b = ReadBytes((fs::path(dir) / "g721.raw").string());
        int64_t n;
        int16_t *s = G721_Decode((const uint8_t *)b.data(), (int64_t)b.size(), &n);
        std::ofstream o(fs::path(dir) / "ours.raw", std::ios::binary);
        o.write((const char *)s, (std::streamsize)n * 2);
        XFREE(s);
      },
      runs);
  auto soxG721 = bench::TimeCommand({"sox", "g721.au", "-t", "raw", "-e", "signed", "-b", "16", "sox.raw"}, dir, runs);
  bench::Report("G.721 decoding, 10 minutes at 8 kHz (goal: no slower)", g721, "sox", soxG721);
  for (const char *file : {"s.wav", "s.sph"}) {
    auto ours = bench::TimeFunction(
        [&] {
          GS_Result *r = GS_NewResult();
          int16_t *s;
          float rate;
          char *header;
          int64_t n = WaveIO_Read(r, (fs::path(dir) / file).c_str(), 0, -1, &s, &rate, &header, 0);
          // A negative count means failure and is checked before s is used; the message is fetched
          // while r still exists.
          if (n < 0) Fail(GS_GetResult(r));
          std::ofstream o(fs::path(dir) / "ours.raw", std::ios::binary);
          o.write((const char *)s, (std::streamsize)n * 2);
          XFREE(s);
          if (header) XFREE(header);
          GS_FreeResult(r);
        },
        runs);
    auto sox = bench::TimeCommand({"sox", file, "-t", "raw", "sox.raw"}, dir, runs);
    // The third character tells the two names apart: 'w' in s.wav, 's' in s.sph.
    bench::Report(std::string("reading ") + (file[2] == 'w' ? "RIFF" : "NIST SPHERE") +
                      ", 10 minutes at 16 kHz, to raw (goal: no slower)",
                  ours, "sox", sox);
  }
  return 0;
}
