/*
 * view.h --
 *
 *	The arithmetic the time-aligned widgets share: a horizontal axis in
 *	milliseconds shown at a scale in milliseconds per pixel, a whole image
 *	wider than the window, and the window's start in that image. No Tk here.
 */
#pragma once

namespace lyre {

/// How a widget turns a time into an image pixel.
enum class Rounding { kFloor, kTrunc };

/// A double as a pixel number, kept well inside int so that later sums do
/// not overflow; NaN gives 0.
int ToPixel(double p);

/// Image pixel of a time: (t - begin) / mspp, floored or truncated.
int TimeToPixel(double t, double begin, double mspp, Rounding r);
/// Time of an image pixel: p * mspp + begin.
double PixelToTime(double p, double mspp, double begin);

/// A scale the views can divide by: positive and finite.
bool ValidScale(double mspp);

/// Width of the whole image of a time span: floor((length - begin) / mspp).
int SpanTotalWidth(double length, double begin, double mspp);
/// Fit-to-window scale of a time span: length / window width.
double SpanFitScale(double length, int window);
/// Width of the whole image of a recording: trunc((n + 1) * 1000 / rate / mspp - 0.001).
int WaveTotalWidth(long samples, double rate, double mspp);
/// Fit-to-window scale of a recording: n * 1000 / (window width * rate).
double WaveFitScale(long samples, double rate, int window);

/// A requested view start limited to total - window, then to at least 0.
int LimitViewStart(int start, int total, int window);
/// View start of "xview moveto fraction": trunc(total * fraction).
int MovetoStart(int total, double fraction);
/// View start of "xview scroll n pages|units": a third or a tenth of the window per step.
int ScrollStart(int start, int window, int n, bool pages);

/// The scroll bar's first and last fractions for what the window shows.
void ScrollFractions(int shown, int window, int total, double *first, double *last);

/// Time at the window centre: (window / 2 + shown) * mspp + begin.
double ShownCentre(int window, int shown, double mspp, double begin);

}  // namespace lyre
