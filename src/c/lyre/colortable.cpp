/*
 * Converts colour settings between text, fractions, 16-bit components and pixel values. The
 * functions share no state, and the two text readers go through their input once, left to right.
 * ParseColors stops at the first bad token and reports it, while ParseColormap passes over lines
 * it cannot read and overwrites table entries in order, so a caller that wants defaults behind a
 * short text fills the table with DefaultPeakColors first.
 */
#include "colortable.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "textlines.h"

namespace lyre {

std::vector<Rgb16> RampColors(int n, double gamma, Rgb16 low, Rgb16 high, int depth) {
  // A depth of 0 or less gives a limit of 1, which the clamp below raises to 2, so n - 1 cannot be
  // a zero divisor.
  if (depth < 4) n = std::min(n, 1 << std::max(depth, 0));
  n = std::clamp(n, 2, kMaxColors);
  std::vector<Rgb16> out(static_cast<size_t>(n));
  auto comp = [](double x, int lo, int hi) {
    double v = lo + std::trunc(x * (hi - lo));
    return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
  };
  for (int i = 0; i < n; ++i) {
    double x = std::pow(static_cast<double>(i) / (n - 1), gamma);
    // A negative gamma makes pow(0, gamma) infinite at i = 0; that entry falls back to the low
    // colour.
    if (!std::isfinite(x)) x = 0;
    out[i] = {comp(x, low.r, high.r), comp(x, low.g, high.g), comp(x, low.b, high.b)};
  }
  return out;
}

namespace {

bool HexComponent(const std::string &s, uint16_t *v) {
  unsigned x = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    x = x * 16 + static_cast<unsigned>(d);
  }
  *v = static_cast<uint16_t>(x << ((4 - s.size()) * 4));
  return true;
}

}  // namespace

bool ParseColors(const std::string &spec, std::vector<Rgb16> *out, std::string *err) {
  out->clear();
  size_t i = 0;
  while (i < spec.size()) {
    size_t j = spec.find_first_of("# \t\n\r", i);
    if (j == std::string::npos) j = spec.size();
    std::string tok = spec.substr(i, j - i);
    i = j + 1;
    if (tok.empty()) continue;
    size_t d = tok.size() / 3;
    Rgb16 c{};
    // The length tests come first: with d at most 4, HexComponent's value fits 16 bits and its
    // shift is not negative. "f00" gives d = 1 and a red of 0xf000.
    if (tok.size() % 3 != 0 || d > 4 || !HexComponent(tok.substr(0, d), &c.r) ||
        !HexComponent(tok.substr(d, d), &c.g) || !HexComponent(tok.substr(2 * d, d), &c.b)) {
      *err = "Unknown color spec " + tok;
      return false;
    }
    if (out->size() >= static_cast<size_t>(kMaxColors)) {
      *err = "too many colors in -colors: at most 65536";
      return false;
    }
    out->push_back(c);
  }
  return true;
}

Rgb16 FractionColor(float r, float g, float b) {
  auto comp = [](float f) {
    // Written as a negated test so that NaN also gives 0.
    if (!(f > 0)) return static_cast<uint16_t>(0);
    return static_cast<uint16_t>(std::min(f, 1.0f) * 65535);
  };
  return {comp(r), comp(g), comp(b)};
}

unsigned long MaskPixel(Rgb16 c, unsigned long redMask, unsigned long greenMask, unsigned long blueMask) {
  auto place = [](uint16_t v, unsigned long mask) -> unsigned long {
    if (!mask) return 0;
    int shift = std::countr_zero(mask);
    int bits = std::popcount(mask);
    // For mask 0xF800, bits is 5 and shift 11: 0xFFFF >> 11 is 31, placed back as 0xF800.
    unsigned long top = bits >= 16 ? static_cast<unsigned long>(v) << (bits - 16) : v >> (16 - bits);
    return (top << shift) & mask;
  };
  return place(c.r, redMask) | place(c.g, greenMask) | place(c.b, blueMask);
}

void DefaultPeakColors(PeakColor out[kPeakColors]) {
  static const PeakColor kDefaults[kPeakColors] = {{1, 0, 0}, {1, 0.5f, 0}, {1, 1, 0}, {0, 1, 0},
                                                   {0, 1, 1}, {0, 0, 1},    {1, 0, 1}, {0, 0, 0}};
  std::copy(kDefaults, kDefaults + kPeakColors, out);
}

void ParseColormap(const std::string &text, PeakColor table[kPeakColors]) {
  int n = 0;
  for (const std::string &line : SplitLines(text)) {
    if (n >= kPeakColors) break;
    float v[3];
    if (std::sscanf(line.c_str(), "%f %f %f", &v[0], &v[1], &v[2]) != 3) continue;
    for (float &x : v) x = std::isnan(x) ? 0 : std::clamp(x, 0.0f, 1.0f);
    table[n++] = {v[0], v[1], v[2]};
  }
}

}  // namespace lyre
