// The widgets' arithmetic without a window: the view table, ruler ticks and
// labels, the waveform's column mapping and envelope, the phone segments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "envelope.h"
#include "segments.h"
#include "ticks.h"
#include "view.h"

namespace {

using namespace lyre;

TEST(LyreView, WidthsScalesAndLimits) {
  // Total widths: spans floor, recordings truncate after the -0.001.
  EXPECT_EQ(SpanTotalWidth(1000, 0, 1), 1000);
  EXPECT_EQ(SpanTotalWidth(999.5, 0, 2), 499);
  EXPECT_EQ(SpanTotalWidth(0, 0, 1), 0);
  EXPECT_EQ(SpanTotalWidth(100, 250, 1), -150);
  EXPECT_EQ(WaveTotalWidth(16000, 16000, 1), 1000);  // (16001 * 1000 / 16000) - 0.001 = 1000.0615
  EXPECT_EQ(WaveTotalWidth(15999, 16000, 1), 999);   // 999.999
  EXPECT_EQ(WaveTotalWidth(8000, 8000, 0.5), 2000);
  EXPECT_DOUBLE_EQ(SpanFitScale(1000, 400), 2.5);
  EXPECT_DOUBLE_EQ(WaveFitScale(16000, 16000, 800), 1.25);
  EXPECT_EQ(WaveFitScale(0, 16000, 800), 0);  // callers keep -resolution then
  EXPECT_EQ(SpanFitScale(1000, 0), 0);
  // Pixels of times: floor and truncation differ below the begin.
  EXPECT_EQ(TimeToPixel(-0.5, 0, 1, Rounding::kFloor), -1);
  EXPECT_EQ(TimeToPixel(-0.5, 0, 1, Rounding::kTrunc), 0);
  EXPECT_EQ(TimeToPixel(1e300, 0, 1, Rounding::kFloor), TimeToPixel(1e301, 0, 1, Rounding::kFloor));
  EXPECT_EQ(TimeToPixel(std::nan(""), 0, 1, Rounding::kFloor), 0);
  EXPECT_DOUBLE_EQ(PixelToTime(10, 2.5, 100), 125);
  for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) EXPECT_FALSE(ValidScale(bad));
  EXPECT_TRUE(ValidScale(1e-9));
  // xview: moveto 1.0 and 2 leave the last window width in view, -1 gives 0.
  struct {
    double fraction;
    int want;
  } moves[] = {{1.0, 600}, {2.0, 600}, {-1.0, 0}, {0.5, 500}, {0.0, 0}};
  for (auto m : moves) EXPECT_EQ(LimitViewStart(MovetoStart(1000, m.fraction), 1000, 400), m.want) << m.fraction;
  EXPECT_EQ(LimitViewStart(MovetoStart(300, 1.0), 300, 400), 0);  // narrower than the window
  EXPECT_EQ(ScrollStart(100, 400, 2, true), 100 + 2 * 133);
  EXPECT_EQ(ScrollStart(100, 400, -1, false), 60);
  EXPECT_EQ(ScrollStart(0, 405, 1, false), 40);  // integer division before the count
  double first, last;
  ScrollFractions(250, 400, 1000, &first, &last);
  EXPECT_DOUBLE_EQ(first, 0.25);
  EXPECT_DOUBLE_EQ(last, 0.65);
  ScrollFractions(0, 400, 300, &first, &last);
  EXPECT_DOUBLE_EQ(last, 1.0);
  ScrollFractions(0, 400, 0, &first, &last);  // an empty image is all in view
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 1);
  EXPECT_DOUBLE_EQ(ShownCentre(401, 100, 2, 10), (200 + 100) * 2 + 10);
}

TEST(LyreTicks, SpacingAndLabelsAcrossZooms) {
  struct {
    double mspp, major;
    const char *format;
  } cases[] = {
      {1, 100, "%4.0f"},
      {0.04, 5, "%5.1f"},   // below 10 ms: one more decimal
      {0.01, 1, "%5.1f"},
      {0.002, 0.5, "%6.2f"},  // b raised to 1
      {0.05, 10, "%4.0f"},
      {10, 1000, "%4.0f"},
      {100, 10000, "%4.0f"},
  };
  for (auto c : cases) {
    TickSpacing s = ChooseTickSpacing(c.mspp);
    EXPECT_NEAR(s.major, c.major, c.major * 1e-12) << c.mspp;
    EXPECT_NEAR(s.minor, c.major * 0.1, c.major * 1e-12) << c.mspp;
    EXPECT_EQ(LabelFormat(s.major), c.format) << c.mspp;
    // Labelled ticks stay 50 to 250 pixels apart.
    EXPECT_GE(s.major / c.mspp, 50) << c.mspp;
    EXPECT_LE(s.major / c.mspp, 250) << c.mspp;
  }
  EXPECT_EQ(LabelFormat(0.05), "%7.3f");
}

std::string Describe(const std::vector<Tick> &ticks, double major) {
  std::string fmt = LabelFormat(major), out;
  char buf[64];
  for (const Tick &t : ticks) {
    std::snprintf(buf, sizeof buf, "%d%s", t.x, t.tall ? "T" : "");
    out += buf;
    if (t.labelled) {
      std::snprintf(buf, sizeof buf, fmt.c_str(), t.t);
      out += std::string("'") + buf + "'";
    }
    out += " ";
  }
  return out;
}

TEST(LyreTicks, TicksOfARange) {
  TickSpacing s = ChooseTickSpacing(1);
  EXPECT_EQ(Describe(RulerTicks(0, 1, 0, 0, 160, 1000, s.minor), s.major),
            "0T 10 20 30 40 50T'  50' 60 70 80 90 100T 110 120 130 140 150T' 150' 160 170 ");
  // A view scrolled by 145 px, columns 0..60: the same times at shifted columns.
  EXPECT_EQ(Describe(RulerTicks(0, 1, 145, 0, 60, 1000, s.minor), s.major), "5T' 150' 15 25 35 45 55T 65 ");
  // Ticks stop one past the total width.
  EXPECT_EQ(Describe(RulerTicks(0, 1, 0, 0, 400, 25, s.minor), s.major), "0T 10 20 30 ");
  // The ruler's begin shifts the times, not the spacing.
  EXPECT_EQ(Describe(RulerTicks(5, 1, 0, 0, 30, 1000, s.minor), s.major), "5 15 25 35 ");
  // 0.01 ms per pixel: labels at 0.5, 1.5 ms with a decimal.
  s = ChooseTickSpacing(0.01);
  EXPECT_EQ(Describe(RulerTicks(0, 0.01, 0, 0, 160, 1000, s.minor), s.major),
            "0T 10 20 30 40 50T'  0.5' 60 70 80 90 100T 110 120 130 140 150T'  1.5' 160 170 ");
  // Times beyond 2^53 spacings: no ruler, and no endless walk.
  EXPECT_TRUE(RulerTicks(1e300, 1, 0, 0, 400, 1000, 10).empty());
  // length 0: an empty ruler.
  EXPECT_TRUE(RulerTicks(0, 1, 0, 0, 400, 0, 10).empty());
}

TEST(LyreEnvelope, ColumnMappingInSinglePrecision) {
  struct {
    long c;
    float rate;
    double mspp;
    long first, last;
  } cases[] = {
      {0, 16000, 1, 0, 15},      {1, 16000, 1, 16, 31},  {0, 8000, 0.5, 0, 3},
      {0, 16000, 0.01, 0, 0},    {6, 16000, 0.01, 0, 1},  // zoomed in: a sample spans columns
      // In single precision the 0.001 is lost at this size: the last sample is
      // also the next column's first.
      {799, 16000, 750, 9588000, 9600000},
  };
  // A scale far out of range maps past the end, not to an undefined index.
  EXPECT_GT(ColumnSamples(1, 16000, 1e300).first, 1L << 60);
  for (auto c : cases) {
    ColumnSpan s = ColumnSamples(c.c, c.rate, c.mspp);
    EXPECT_EQ(s.first, c.first) << c.c << " " << c.mspp;
    EXPECT_EQ(s.last, c.last) << c.c << " " << c.mspp;
  }
}

TEST(LyreEnvelope, RowsRangeAndPointOrder) {
  int16_t in[] = {0, 32767, -32768, 100, -1};
  int16_t st[5];
  ComplementSamples(in, 5, st);
  EXPECT_EQ(st[0], -1);
  EXPECT_EQ(st[1], -32768);
  EXPECT_EQ(st[2], 32767);
  EXPECT_EQ(st[4], 0);
  int low, high;
  DisplayRange(st, 5, false, &low, &high);
  EXPECT_EQ(low, -32768);
  EXPECT_EQ(high, 32767);
  WaveImage w;
  w.stored = st;
  w.n = 5;
  w.height = 150;
  // Full scale reaches both edges: the loudest positive value at the top.
  EXPECT_EQ(SampleRow(w, -32768), 0);
  EXPECT_EQ(SampleRow(w, 32767), 150);
  DisplayRange(st + 3, 2, true, &w.low, &w.high);  // {-101, 0}
  EXPECT_EQ(w.low, -101);
  EXPECT_EQ(w.high, 0);
  EXPECT_EQ(SampleRow(w, -101), 0);
  EXPECT_EQ(SampleRow(w, 0), 150);
  w.low = w.high = 7;  // a flat recording, normalised: mid-height
  EXPECT_EQ(SampleRow(w, 7), 75);
}

TEST(LyreEnvelope, PointsJoinNeighboursAndStopAtTheEnd) {
  // Four samples a column at 1 ms per pixel and 4 kHz.
  std::vector<int16_t> rec = {0, 0, 0, 0, 1000, -1000, 0, 0, 3000, 2000, 2500, 2000};
  std::vector<int16_t> st(rec.size());
  ComplementSamples(rec.data(), static_cast<long>(rec.size()), st.data());
  WaveImage w;
  w.stored = st.data();
  w.n = static_cast<long>(st.size());
  w.height = 100;
  w.rate = 4000;
  w.low = -4000;
  w.high = 4000;
  auto row = [&](int s) { return SampleRow(w, ~s); };
  std::vector<Point> pts;
  EnvelopePoints(w, 0, 10, &pts);
  // Column 0 flat at row(0); column 1 spans; column 2 lies above column 1's
  // middle, so its pair starts at its lower end; columns past the end stop.
  ASSERT_EQ(pts.size(), 6u);
  EXPECT_EQ(pts[0].y, row(0));
  EXPECT_EQ(pts[1].y, row(0));
  EXPECT_EQ(pts[2].y, row(1000));
  EXPECT_EQ(pts[3].y, row(-1000));
  EXPECT_EQ(pts[4].x, 2);
  EXPECT_EQ(pts[4].y, row(2000));
  EXPECT_EQ(pts[5].y, row(3000));
  // A damaged range from column 2 starts one column left, with column 0's
  // middle as the previous one.
  pts.clear();
  EnvelopePoints(w, 2, 2, &pts);
  ASSERT_EQ(pts.size(), 4u);
  EXPECT_EQ(pts[0].x, 1);
  EXPECT_EQ(pts[0].y, row(1000));  // middle of column 1 is not below column 0's
  // A scrolled view: window column 0 is image column 1; columns left of the
  // recording are skipped.
  w.shownStart = 1;
  pts.clear();
  EnvelopePoints(w, 0, 0, &pts);
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0].y, row(1000));
  w.shownStart = -3;
  pts.clear();
  EnvelopePoints(w, 0, 3, &pts);
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0].x, 3);
}

std::string Show(const SegmentList &l) {
  std::string s;
  for (const Segment &g : l.segments()) s += std::to_string(static_cast<int>(g.start)) + "'" + g.label + "' ";
  return s;
}

TEST(LyreSegments, LoadGapsAndDuplicates) {
  SegmentList l;
  LolaLoader a(&l);
  ASSERT_TRUE(a.Add(0, 100, "a"));
  ASSERT_TRUE(a.Add(150, 200, "b"));
  a.Finish(300);
  EXPECT_EQ(Show(l), "0'a' 100'' 150'b' 200'' ");
  l.Clear();
  LolaLoader b(&l);
  ASSERT_TRUE(b.Add(0, 100, "a"));
  ASSERT_TRUE(b.Add(100, 200, "b"));
  b.Finish(200);
  EXPECT_EQ(Show(l), "0'a' 100'b' ");
  l.Clear();
  LolaLoader c(&l);
  ASSERT_TRUE(c.Add(0, 100, "a"));
  EXPECT_FALSE(c.Add(0, 50, "b"));  // the gap at 100 went in before the fault
  EXPECT_EQ(Show(l), "0'a' 100'' ");
}

TEST(LyreSegments, ActiveNearestAndBegin) {
  SegmentList l;
  int at;
  ASSERT_TRUE(l.Insert(100, "x", &at));
  ASSERT_TRUE(l.Insert(140, "y"));
  ASSERT_TRUE(l.Insert(0, "w"));
  EXPECT_FALSE(l.Insert(100, "dup"));
  EXPECT_EQ(l.LastAtOrBefore(99.9), 0);
  EXPECT_EQ(l.LastAtOrBefore(100), 1);
  EXPECT_EQ(l.LastAtOrBefore(-1), SegmentList::kNone);
  EXPECT_DOUBLE_EQ(l.End(2, 300), 300);
  EXPECT_DOUBLE_EQ(l.End(0, 300), 100);
  EXPECT_EQ(l.Nearest(119), 1);
  EXPECT_EQ(l.Nearest(120), 1);  // a tie goes to the earlier boundary
  EXPECT_EQ(l.Nearest(121), 2);
  EXPECT_EQ(l.Nearest(-5), 0);
  EXPECT_EQ(SegmentList().Nearest(5), SegmentList::kNone);
  // The active segment follows insertions before it.
  l.SetActive(1);
  ASSERT_TRUE(l.Insert(50, ""));
  EXPECT_EQ(l.active(), 2);
  EXPECT_FALSE(l.SetActiveBegin(40, 300));   // not after the previous start
  EXPECT_FALSE(l.SetActiveBegin(140, 300));  // not before the next start
  EXPECT_FALSE(l.SetActiveBegin(-1, 300));
  EXPECT_TRUE(l.SetActiveBegin(60, 300));
  EXPECT_EQ(Show(l), "0'w' 50'' 60'x' 140'y' ");
  l.SetActive(3);
  EXPECT_FALSE(l.SetActiveBegin(300, 300));  // not at the length
  l.RemoveActive();
  EXPECT_EQ(l.active(), SegmentList::kNone);
  EXPECT_EQ(Show(l), "0'w' 50'' 60'x' ");
}

TEST(LyreSegments, BackspaceRemovesACharacter) {
  struct {
    const char *in, *want;
  } cases[] = {{"\xca\x83" "a", "\xca\x83"}, {"a\xca\x83", "a"}, {"\xe2\x82\xac", ""}, {"ab", "a"}, {"", ""}};
  for (auto c : cases) {
    std::string s = c.in;
    BackspaceLabel(&s);
    EXPECT_EQ(s, c.want) << c.in;
  }
}

}  // namespace
