// Every quadrel mode's assembler source assembles, and links to exactly the stream
// bytes its .db1 rows spell, the codebook reference included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "wavfix.h"

namespace {

// Builds a synthetic test signal, runs it through quadrel with nine option sets, assembles each
// result and links it with a small codebook module, then compares the image with bytes parsed from
// the source text. Db1Bytes resolves the QZCB references itself, so the expected bytes owe nothing
// to the linker. File names repeat within one temporary directory, so each mode overwrites the
// last one's output.
std::vector<int16_t> Voice(size_t n) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    double t = i / 8000.0, env = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t), s = 0;
    for (int h = 1; h <= 8; ++h) s += std::sin(2 * M_PI * 140 * h * t) / h;
    // The weights 1/h add up to about 2.72 and env stays within 0..1, so the product stays under
    // 24500 and fits int16_t.
    v[i] = static_cast<int16_t>(9000 * env * s);
  }
  return v;
}

/// The bytes the .db1 rows of a source spell, with the codebook at `codebook`.
std::vector<unsigned> Db1Bytes(const std::string& mca, unsigned codebook) {
  std::vector<unsigned> bytes;
  std::istringstream in(mca);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find(".db1");
    if (at == std::string::npos) continue;
    std::stringstream items(line.substr(at + 4));
    std::string item;
    while (std::getline(items, item, ',')) {
      size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
      if (b == std::string::npos) continue;
      item = item.substr(b, e - b + 1);
      if (item == ".LOW QZCB") bytes.push_back(codebook & 255);
      else if (item == ".HIGH QZCB") bytes.push_back(codebook >> 8 & 255);
      else if (item == ".BYTE3 QZCB") bytes.push_back(codebook >> 16 & 255);
      else bytes.push_back(unsigned(std::stoul(item)));
    }
  }
  return bytes;
}

TEST(QuadrelOutput, EveryModeAssemblesAndLinksToItsStream) {
  th::TempDir dir;
  dir.Write("in.raw", th::Pcm16(Voice(3000)));
  // The codebook a program links with, at 0A0h.
  dir.Write("cb.mca", " .PUBLIC QZCB\n .RSEG CBSEG, const\nQZCB: .db1 1, 2, 3, 4\n .end\n");
  // Assembled once, since the resulting cb.mco is linked into every mode's image.
  ASSERT_EQ(th::RunTool("asmolder", {"cb.mca"}, dir).status, 0);
  const std::vector<std::vector<std::string>> modes = {
      {"-c1", "-h4"}, {"-c1", "-h0"}, {"-c1", "-h2"}, {"-c1", "-h7"}, {"-c1", "-h7", "-z1"},
      {"-c0", "-p1"}, {"-c8"},        {"-c3"},        {}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(::testing::PrintToString(mode));
    std::vector<std::string> args = mode;
    args.insert(args.end(), {"-s", "SEG_SND", "-n", "SND", "in.raw", "snd.mca"});
    auto r = th::RunTool("quadrel", args, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    r = th::RunTool("asmolder", {"snd.mca"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    r = th::RunTool("imagesmith", {"-m", "snd.map", "-p", "0A0h", "-a", "cb.mco", "-p", "100h", "-a", "snd.mco", "-b", "snd.bin"},
                    dir);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<unsigned> want = Db1Bytes(dir.Read("snd.mca"), 0xA0);
    // Keeps two empty or nearly empty streams from passing as equal.
    ASSERT_GT(want.size(), 4u);
    std::string image = dir.Read("snd.bin");
    // The image starts at address 0, so the sound segment placed at 100h begins at offset 0x100
    // and ends the file.
    ASSERT_EQ(image.size(), 0x100 + want.size());
    std::vector<unsigned> got;
    // Without the cast a byte of 0xFF could sign-extend and never match 255.
    for (size_t i = 0x100; i < image.size(); ++i) got.push_back(static_cast<unsigned char>(image[i]));
    EXPECT_EQ(got, want);
  }
}

}  // namespace
