// An interpreter with Tk on a virtual X server of the test binary's own, the
// Rtcl, Wave and Lyre packages, and reading back what a window shows.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>
#include <tk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tkenginetest.h"
#include "harness.h"
#include "lyre.h"
#include "rtcl.h"
#include "wavepkg.h"
#include "xserver.h"

/// A window's pixels as 0xRRGGBB, row by row.
struct Shot {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

class LyreTest : public th::TkEngineTest {
 protected:
  void SetUp() override {
    TkEngineTest::SetUp();
    ASSERT_EQ(Rtcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Wave_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Lyre_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    // Background errors are kept with their traces.
    Eval("proc bgerror {m} {lappend ::bgerrors $m $::errorInfo}");
  }
  // A wave object of the samples at a rate.
  std::string MakeWave(const std::vector<int16_t> &samples, float rate) {
    float params[2] = {rate, 0};
    Wave *w = nullptr;
    if (Wave_New(interp_, static_cast<int32_t>(samples.size()), 2, params, nullptr, &w) != TCL_OK) return "";
    std::copy(samples.begin(), samples.end(), w->samples);
    return Tcl_GetStringResult(interp_);
  }
  // Shows the window and lets every redraw happen.
  void Show() { ASSERT_EQ(Eval("update; update idletasks"), ""); }
  Shot Grab(const std::string &path) {
    Shot s;
    Tk_Window tkwin = Tk_NameToWindow(interp_, path.c_str(), Tk_MainWindow(interp_));
    if (!tkwin) {
      ADD_FAILURE() << "no window " << path;
      return s;
    }
    Display *d = Tk_Display(tkwin);
    XSync(d, False);
    s.w = Tk_Width(tkwin);
    s.h = Tk_Height(tkwin);
    XImage *img = XGetImage(d, Tk_WindowId(tkwin), 0, 0, s.w, s.h, AllPlanes, ZPixmap);
    if (!img) {
      ADD_FAILURE() << "cannot read " << path;
      return s;
    }
    s.px.resize(static_cast<size_t>(s.w) * s.h);
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) s.px[static_cast<size_t>(y) * s.w + x] = XGetPixel(img, x, y) & 0xFFFFFF;
    XDestroyImage(img);
    return s;
  }
  // First difference of two shots as "x,y: a b", or "" when equal.
  static std::string Diff(const Shot &a, const Shot &b) {
    if (a.w != b.w || a.h != b.h) return "sizes differ";
    for (int x = 0; x < a.w; ++x)
      for (int y = 0; y < a.h; ++y)
        if (a.at(x, y) != b.at(x, y)) {
          char buf[80];
          snprintf(buf, sizeof buf, "%d,%d: %06x %06x", x, y, a.at(x, y), b.at(x, y));
          return buf;
        }
    return "";
  }
};

