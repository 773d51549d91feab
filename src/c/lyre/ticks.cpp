/*
 * Turns a zoom into a major and a minor spacing, a matching printf format, and the ticks between
 * two window columns. RulerTicks takes the minor spacing as given and places ticks through
 * ToPixel, which limits the result.
 */
#include "ticks.h"

#include "view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lyre {

TickSpacing ChooseTickSpacing(double mspp) {
  double a = 50 * mspp, b = 250 * mspp;
  if (b < 1) b = 1;
  int k = 0;
  // At mspp 1 the range 50 to 250 becomes 500 to 2500 with k = 1; 1000 is the first candidate
  // inside, so major is 100.
  while (b < 1000) {
    a *= 10;
    b *= 10;
    ++k;
  }
  while (b > 10000) {
    a *= 0.1;
    b *= 0.1;
    --k;
  }
  double v = 1;
  for (double c : {5000.0, 1000.0, 500.0, 100.0, 50.0, 10.0, 5.0}) {
    if (a <= c && c < b) {
      v = c;
      break;
    }
  }
  TickSpacing s;
  s.major = v / std::pow(10.0, k);
  s.minor = s.major * 0.1;
  return s;
}

std::string LabelFormat(double major) {
  int k = 0;
  // For 0.5, k is 1 and the format ends as "%6.2f"; the limit of 15 ends the loop for 0.
  for (double v = major; v < 1 && k < 15; v *= 10) ++k;
  int width = k + 4, decimals = k;
  if (major < 10) {
    ++width;
    ++decimals;
  }
  char fmt[32];
  std::snprintf(fmt, sizeof fmt, "%%%d.%df", width, decimals);
  return fmt;
}

std::vector<Tick> RulerTicks(double begin, double mspp, int viewStart, int x0, int x1, int total, double minor) {
  std::vector<Tick> ticks;
  if (total <= 0) return ticks;
  double p0 = static_cast<double>(viewStart) + x0;
  if (p0 < 1) p0 = 0;
  double pEnd = std::min(static_cast<double>(viewStart) + x1, static_cast<double>(total)) + 1;
  double first = std::ceil((begin + mspp * p0) / minor);
  double last = std::ceil((begin + mspp * pEnd) / minor);
  // Beyond 2^53 the index no longer steps: no ruler can be drawn there.
  if (!(last >= first) || last - first > 1e6 || !(std::fabs(last) < 9e15) || !(std::fabs(first) < 9e15)) return ticks;
  for (long long k = 0, count = static_cast<long long>(last - first); k <= count; ++k) {
    double i = first + static_cast<double>(k);
    Tick tk;
    tk.t = minor * i;
    tk.x = ToPixel(std::floor((tk.t - begin) / mspp)) - viewStart;
    // The 0.1 keeps a quotient just below a whole number from being cut to the one before.
    long long n = static_cast<long long>(tk.t / minor + 0.1);
    tk.tall = n % 5 == 0;
    tk.labelled = tk.tall && n % 10 != 0;
    ticks.push_back(tk);
  }
  return ticks;
}

}  // namespace lyre
