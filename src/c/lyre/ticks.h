/*
 * ticks.h --
 *
 *	The time ruler's ticks: a spacing that keeps labelled ticks between 50
 *	and 250 pixels apart at any zoom, the label format of that spacing, and
 *	the ticks that fall into a range of window columns.
 */
#pragma once

#include <string>
#include <vector>

namespace lyre {

/// Distance in ms between labelled (major) and between all (minor) ticks.
struct TickSpacing {
  double major = 0, minor = 0;
};

TickSpacing ChooseTickSpacing(double mspp);

/// printf format of the labels: "%4.0f" for spacings of 1 ms and more, one
/// more decimal and one more character per tenth below that; spacings below
/// 10 ms get one decimal more, since their labels stand at half spacings.
std::string LabelFormat(double major);

/// One tick of the ruler, at a window column.
struct Tick {
  int x = 0;
  bool tall = false;      ///< every fifth minor tick
  bool labelled = false;  ///< tall ticks that are not a tenth
  double t = 0;           ///< time, ms
};

/// Ticks for window columns [x0, x1) of a ruler whose view starts at image
/// pixel viewStart; ticks past the total width are not drawn, and an empty
/// ruler has none. Walked by index,
/// so that no sum of spacings drifts.
std::vector<Tick> RulerTicks(double begin, double mspp, int viewStart, int x0, int x1, int total, double minor);

}  // namespace lyre
