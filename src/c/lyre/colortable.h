/*
 * colortable.h --
 *
 *	The 2-D view's colours without a display: the ramp between two colours
 *	by a gamma, "-colors" lists of hexadecimal components, the label
 *	classes' colours after them, the eight peak colours of the 3-D modes,
 *	and pixel values of a TrueColor visual from its masks.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lyre {

/// One colour of 16-bit components, as X allocates them.
struct Rgb16 {
  uint16_t r, g, b;
  bool operator==(const Rgb16 &o) const { return r == o.r && g == o.g && b == o.b; }
};

/// Largest -numcolors a view takes.
constexpr int kMaxColors = 65536;

/// Ramp of n colours (at least 2, at most 2^depth on screens shallower than 4 bits):
/// component = low + trunc(x * (high - low)), x = (i / (n - 1))^gamma.
std::vector<Rgb16> RampColors(int n, double gamma, Rgb16 low, Rgb16 high, int depth);

/// Splits a -colors text at "#" and blanks; each token is three hexadecimal components of
/// 1 to 4 digits, scaled to 16 bits. False with "Unknown color spec <token>" in *err.
bool ParseColors(const std::string &spec, std::vector<Rgb16> *out, std::string *err);

/// A colour of fractions, components trunc(f * 65535) with f limited to [0, 1].
Rgb16 FractionColor(float r, float g, float b);

/// Pixel value of a colour on a TrueColor or DirectColor visual: each component's top bits
/// put where its mask lies.
unsigned long MaskPixel(Rgb16 c, unsigned long redMask, unsigned long greenMask, unsigned long blueMask);

/// The 3-D modes' peak colours, by energy order.
struct PeakColor {
  float r, g, b;
};
constexpr int kPeakColors = 8;
/// Red, orange, yellow, green, cyan, blue, magenta, black.
void DefaultPeakColors(PeakColor out[kPeakColors]);
/// Reads up to eight lines "r g b" of a colormap file into table in order; lines of fewer
/// than three numbers are passed over, components limited to [0, 1]. Entries the text does
/// not reach keep their values.
void ParseColormap(const std::string &text, PeakColor table[kPeakColors]);

}  // namespace lyre
