/*
 * Converts between times, image pixels, view starts and scroll fractions with functions that hold
 * no state. Pixel results computed in double pass through ToPixel, which limits them. The
 * divisions by mspp are unchecked, so a scale must first satisfy ValidScale.
 */
#include "view.h"

#include <climits>
#include <cmath>

namespace lyre {

int ToPixel(double p) {
  if (std::isnan(p)) return 0;
  constexpr double kLimit = INT_MAX / 4;
  // The limits come before the cast, since converting a double outside int's range is undefined.
  if (p > kLimit) return static_cast<int>(kLimit);
  if (p < -kLimit) return static_cast<int>(-kLimit);
  return static_cast<int>(p);
}

int TimeToPixel(double t, double begin, double mspp, Rounding r) {
  double p = (t - begin) / mspp;
  // The two differ before begin: -0.5 gives -1 floored and 0 truncated.
  return ToPixel(r == Rounding::kFloor ? std::floor(p) : std::trunc(p));
}

double PixelToTime(double p, double mspp, double begin) { return p * mspp + begin; }

bool ValidScale(double mspp) { return std::isfinite(mspp) && mspp > 0; }

int SpanTotalWidth(double length, double begin, double mspp) {
  return ToPixel(std::floor((length - begin) / mspp));
}

double SpanFitScale(double length, int window) { return window > 0 ? length / window : 0; }

int WaveTotalWidth(long samples, double rate, double mspp) {
  // The 0.001 takes a pixel off exact widths: 7999 samples at rate 8000 and mspp 10 give 99, not
  // 100.
  return ToPixel(std::trunc((samples + 1) * 1000.0 / rate / mspp - 0.001));
}

double WaveFitScale(long samples, double rate, int window) {
  return window > 0 && rate > 0 ? samples * 1000.0 / (window * rate) : 0;
}

int LimitViewStart(int start, int total, int window) {
  // An image narrower than the window makes this negative, and the next line turns it into 0.
  if (start > total - window) start = total - window;
  return start < 0 ? 0 : start;
}

int MovetoStart(int total, double fraction) { return ToPixel(std::trunc(total * fraction)); }

int ScrollStart(int start, int window, int n, bool pages) {
  long long step = pages ? window / 3 : window / 10;
  return ToPixel(static_cast<double>(start + step * n));
}

void ScrollFractions(int shown, int window, int total, double *first, double *last) {
  // An empty image is all in view.
  if (total <= 0) {
    *first = 0;
    *last = 1;
    return;
  }
  *first = static_cast<double>(shown) / total;
  if (*first < 0) *first = 0;
  *last = static_cast<double>(shown + window) / total;
  // A window reaching past the image's end would give more than 1.
  if (*last > 1) *last = 1;
}

double ShownCentre(int window, int shown, double mspp, double begin) {
  return (window / 2 + shown) * mspp + begin;
}

}  // namespace lyre
