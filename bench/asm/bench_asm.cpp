// asmolder on a megabyte of .db1 rows against GNU as on the same bytes as .byte rows,
// and imagesmith linking a 1 MB image from 256 modules into Intel HEX against
// srec_cat writing the same HEX from the binary image; all in one run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = CHIPTOOLS_BIN_DIR;

/// Deterministic bytes that look like coded speech.
std::vector<unsigned> Stream(size_t n, unsigned seed) {
  std::vector<unsigned> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = x >> 24;
  }
  return v;
}

/// Rows of 14 values, as the encoders write them, after `prefix`.
std::string Rows(const std::vector<unsigned>& bytes, const char* prefix) {
  std::string out;
  char buf[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += i % 14 == 0 ? (i ? "\n" : "") + std::string(prefix) : ", ";
    std::snprintf(buf, sizeof buf, "%3u", bytes[i]);
    out += buf;
  }
  return out + "\n";
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace

int main() {
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(5);

  // One segment of 1,000,000 bytes: the most one segment of the 1 MB image can hold, rounded.
  std::vector<unsigned> data = Stream(1000000, 1);
  std::string rows = Rows(data, "    .db1 ");
  Write(fs::path(dir) / "big.mca", " .PUBLIC SND\n .RSEG SEG_SND, const\nSND:\n" + rows + " .end\n");
  std::string byte_rows = Rows(data, "\t.byte ");
  Write(fs::path(dir) / "big.s", "\t.section .rodata\n\t.globl SND\nSND:\n" + byte_rows);
  std::printf("source: %.1f MB of .db1 rows (%zu bytes of data); GNU as input: %.1f MB of .byte rows\n",
              double(fs::file_size(fs::path(dir) / "big.mca")) / 1e6, data.size(),
              double(fs::file_size(fs::path(dir) / "big.s")) / 1e6);
  if (!bench::RunQuiet({"as", "--version"}, dir)) {
    std::fprintf(stderr, "bench: GNU as is needed (binutils, scripts/install-deps)\n");
    return 1;
  }
  auto ours = bench::TimeCommand({kBin + "/asmolder", "big.mca"}, dir, runs);
  auto gas = bench::TimeCommand({"as", "-o", "big.o", "big.s"}, dir, runs);
  bench::Report("asmolder, 1,000,000 .db1 bytes", ours, "GNU as (.byte)", gas);

  // 256 modules of 4 KB each fill the image; imagesmith places them and writes HEX.
  std::vector<std::string> link = {kBin + "/imagesmith"};
  std::string image;
  for (int m = 0; m < 256; ++m) {
    std::vector<unsigned> part = Stream(4096, 100 + m);
    char name[32];
    std::snprintf(name, sizeof name, "m%03d.mca", m);
    Write(fs::path(dir) / name,
          " .RSEG SEG_" + std::to_string(m) + ", const\n" + Rows(part, "    .db1 ") + " .end\n");
    if (!bench::RunQuiet({kBin + "/asmolder", name}, dir)) {
      std::fprintf(stderr, "bench: asmolder failed on %s\n", name);
      return 1;
    }
    link.insert(link.end(), {"-r", std::string(name, 4) + ".mco"});
    // Segments of one size are placed later ones first: the last module lands at 0.
    image.insert(0, std::string(part.begin(), part.end()));
  }
  link.insert(link.end(), {"-b", "image.bin", "-h", "image.hex"});
  Write(fs::path(dir) / "ref.bin", image);
  if (!bench::RunQuiet({"srec_cat", "--version"}, dir)) {
    std::fprintf(stderr, "bench: srec_cat is needed (srecord, scripts/install-deps)\n");
    return 1;
  }
  auto linked = bench::TimeCommand(link, dir, runs);
  auto srec = bench::TimeCommand({"srec_cat", "ref.bin", "-Binary", "-o", "ref.hex", "-Intel"}, dir, runs);
  bench::Report("imagesmith, 256 modules into a 1 MB HEX image", linked, "srec_cat (binary to HEX)", srec);
  std::ifstream a(fs::path(dir) / "image.bin", std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
  if (got != image) {
    std::fprintf(stderr, "bench: the linked image differs from the modules' bytes\n");
    return 1;
  }
  return 0;
}
