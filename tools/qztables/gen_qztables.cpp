// Writes the QZ-family coders' fixed tables (noise codebook, amplitude-ratio
// codebooks, shifted CELP codebook, the adaptive codebook both coders share, and
// the QZW noise codebook and relative-amplitude table) as the text data file the
// build embeds.
//
// The procedure is fixed so the file can be regenerated bit for bit: one 64-bit
// linear congruential generator with a fixed seed per table, integer arithmetic
// for every stored value, and for the ratio codebooks a Lloyd design in doubles
// using only +, -, *, / (reproducible under IEEE arithmetic without contraction).
// Every table is stored in whole thousandths (taps: whole 1/256 units).
//
//   noise      16 x 64, each value the mean of three uniform draws mapped onto
//              -994..988 thousandths; vector 0 holds both ends of the range.
//   ratio      two codebooks 64 x 5: Lloyd (k-means, 30 passes) over 20000 sorted
//              magnitude sets, ratios of the 2nd..6th largest to the largest,
//              limited to 0..970. Magnitudes are u^2 (predictor off) or u (on),
//              u uniform in (0, 1]. Rows sorted by decreasing first ratio.
//   celp       1087 values: value 0 is -21/16, values 1..11 are 0; 247 further
//              positions among 12..1086 carry +-n/16 (n = 19..63, smaller n more
//              likely), rounded half away from zero to thousandths; 839 zeros.
//   ltp        128 x 3 taps x 256, the adaptive codebook of both coders: rows 0, 1,
//              2, 3, 16, 48 fixed, row 127 spans the range ends; the others are
//              gain i/10 (i = 1..11) times the 3-point Lagrange weights of
//              fractional lag j/5 (j = -5..5), then (0, 320, 0). Row 3 is laid
//              over the generated row it replaces, so the rows after it stay put.
//   qzw_noise  1087 integers -64..63, each the mean of three uniform draws; the
//              first eight fixed. A window is 64 consecutive values.
//   qzw_ratio  64 x 5 in ten-thousandths: rows 0, 1 and 63 fixed; rows 2..62 a
//              Lloyd design over sorted uniform magnitude sets (ratios of the 2nd..
//              6th largest to the largest) held below row 1, in decreasing order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

/// Fixed-seed generator; the top 32 bits of a 64-bit LCG state.
struct Lcg {
  uint64_t s;
  explicit Lcg(uint64_t seed) : s(seed) {}
  uint32_t Next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(s >> 32);
  }
  /// Uniform whole number in 0..n-1.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>((static_cast<uint64_t>(Next()) * n) >> 32); }
};

void Row(std::string& out, const std::vector<int>& v, size_t from, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    out += std::to_string(v[from + i]);
    out += (i + 1 == count) ? '\n' : ' ';
  }
}

std::vector<int> Noise() {
  Lcg g(0x51a7e0001ULL);
  std::vector<int> v(16 * 64);
  for (int& x : v) {
    uint64_t sum = g.Next();
    sum += g.Next();
    sum += g.Next();
    // sum / (3 * 2^32) in [0, 1) onto -994..988
    x = -994 + static_cast<int>((sum * 1983) / (3ULL << 32));
  }
  v[5] = -994;
  v[40] = 988;
  return v;
}

/// `rows` x 5 ratio rows in units of 1/`scale`, each value at most `cap`.
std::vector<int> Ratios(uint64_t seed, bool squared, int kRows = 64, double scale = 1000.0, int cap = 970) {
  const int kTrain = 20000, kDim = 5;
  Lcg g(seed);
  std::vector<double> train(static_cast<size_t>(kTrain) * kDim);
  for (int t = 0; t < kTrain; ++t) {
    double m[6];
    for (double& x : m) {
      double u = (g.Next() + 1.0) / 4294967296.0;
      x = squared ? u * u : u;
    }
    std::sort(m, m + 6, [](double a, double b) { return a > b; });
    for (int d = 0; d < kDim; ++d) train[t * kDim + d] = std::min(m[d + 1] / m[0], 0.97);
  }
  std::vector<double> cb(train.begin(), train.begin() + kRows * kDim);
  std::vector<int> owner(kTrain);
  for (int pass = 0; pass < 30; ++pass) {
    for (int t = 0; t < kTrain; ++t) {
      double best = 1e300;
      for (int r = 0; r < kRows; ++r) {
        double e = 0;
        for (int d = 0; d < kDim; ++d) {
          double q = train[t * kDim + d] - cb[r * kDim + d];
          e += q * q;
        }
        if (e < best) best = e, owner[t] = r;
      }
    }
    std::vector<double> sum(kRows * kDim, 0.0);
    std::vector<int> n(kRows, 0);
    for (int t = 0; t < kTrain; ++t) {
      ++n[owner[t]];
      for (int d = 0; d < kDim; ++d) sum[owner[t] * kDim + d] += train[t * kDim + d];
    }
    for (int r = 0; r < kRows; ++r)
      if (n[r])
        for (int d = 0; d < kDim; ++d) cb[r * kDim + d] = sum[r * kDim + d] / n[r];
  }
  std::vector<std::vector<int>> rows(kRows, std::vector<int>(kDim));
  for (int r = 0; r < kRows; ++r)
    for (int d = 0; d < kDim; ++d) {
      int q = static_cast<int>(cb[r * kDim + d] * scale + 0.5);
      rows[r][d] = std::clamp(q, 0, cap);
    }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a > b; });
  std::vector<int> v;
  for (auto& r : rows) v.insert(v.end(), r.begin(), r.end());
  return v;
}

int Sixteenths(int n) { return (n * 125 + 1) / 2; }  // n/16 in thousandths, halves up

std::vector<int> Celp() {
  const int kSize = 1087, kFree = 1087 - 12;
  Lcg g(0xce1bULL);
  std::vector<int> v(kSize, 0);
  v[0] = -Sixteenths(21);
  std::vector<int> pos(kFree);
  for (int i = 0; i < kFree; ++i) pos[i] = 12 + i;
  for (int i = 0; i < 247; ++i) std::swap(pos[i], pos[i + g.Below(kFree - i)]);
  for (int i = 0; i < 247; ++i) {
    int n = 19 + static_cast<int>(std::min(g.Below(45), g.Below(45)));
    if (i == 0) n = 19;
    if (i == 1) n = 63;
    v[pos[i]] = (g.Next() & 1) ? Sixteenths(n) : -Sixteenths(n);
  }
  return v;
}

std::vector<int> Ltp() {
  std::vector<int> v(128 * 3, 0);
  std::vector<bool> set(128, false);
  auto put = [&](int r, int a, int b, int c) {
    v[r * 3] = a, v[r * 3 + 1] = b, v[r * 3 + 2] = c;
    set[r] = true;
  };
  put(0, 0, 0, 0);
  put(1, 10, 11, 7);
  put(2, 354, -82, 35);
  put(16, 93, -44, 214);
  put(48, -190, 575, -131);
  put(127, -2843, 3321, -218);
  auto tap = [](int i, int w) {
    int num = 256 * i * w;
    int mag = (std::abs(num) + 250) / 500;
    return num < 0 ? -mag : mag;
  };
  std::vector<std::vector<int>> gen;
  for (int i = 1; i <= 11; ++i)
    for (int j = -5; j <= 5; ++j) gen.push_back({tap(i, j * (j - 5)), tap(i, 2 * (25 - j * j)), tap(i, j * (j + 5))});
  gen.push_back({0, 320, 0});
  size_t k = 0;
  for (int r = 0; r < 128; ++r)
    if (!set[r]) put(r, gen[k][0], gen[k][1], gen[k][2]), ++k;
  put(3, 68, 100, 91);
  return v;
}

std::vector<int> QzwNoise() {
  Lcg g(0x9e15e0001ULL);
  std::vector<int> v(1087);
  for (int& x : v) {
    uint64_t sum = g.Next();
    sum += g.Next();
    sum += g.Next();
    x = -64 + static_cast<int>((sum * 128) / (3ULL << 32));
  }
  const int first[8] = {-64, 8, -39, 40, 11, -3, -19, 51};
  std::copy(first, first + 8, v.begin());
  return v;
}

std::vector<int> QzwRatio() {
  std::vector<int> v = {9643, 9255, 8782, 8027, 5556, 9616, 9159, 8540, 6309, 5298};
  std::vector<int> mid = Ratios(0x9e1a710ULL, false, 61, 10000.0, 9600);
  v.insert(v.end(), mid.begin(), mid.end());
  v.insert(v.end(), 5, 0);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out =
      "# QZ coder fixed tables, shared with the chip's decoder.\n"
      "# Made by gen_qztables; replace this file with the decoder's own tables of the\n"
      "# same shapes and rebuild. Values: thousandths (ltp: taps x 256; qzw_noise:\n"
      "# whole numbers; qzw_ratio: ten-thousandths).\n"
      "# A section opens with: table <name> <rows> <columns>\n";
  auto section = [&](const char* name, const std::vector<int>& v, size_t rows, size_t cols) {
    out += std::string("\ntable ") + name + " " + std::to_string(rows) + " " + std::to_string(cols) + "\n";
    for (size_t r = 0; r < rows; ++r) Row(out, v, r * cols, cols);
  };
  section("noise", Noise(), 16, 64);
  section("ratio_ltp_off", Ratios(0x7a710ffULL, true), 64, 5);
  section("ratio_ltp_on", Ratios(0x7a7100eULL, false), 64, 5);
  std::vector<int> celp = Celp();
  out += "\ntable celp 1087 1\n";
  for (size_t i = 0; i < celp.size(); i += 16) Row(out, celp, i, std::min<size_t>(16, celp.size() - i));
  section("ltp", Ltp(), 128, 3);
  std::vector<int> noise = QzwNoise();
  out += "\ntable qzw_noise 1087 1\n";
  for (size_t i = 0; i < noise.size(); i += 16) Row(out, noise, i, std::min<size_t>(16, noise.size() - i));
  section("qzw_ratio", QzwRatio(), 64, 5);
  FILE* f = argc > 1 ? std::fopen(argv[1], "wb") : stdout;
  if (!f) {
    std::fprintf(stderr, "gen_qztables: cannot create %s\n", argv[1]);
    return 1;
  }
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (f != stdout) ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : 1;
}
