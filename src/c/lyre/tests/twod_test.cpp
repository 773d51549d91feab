// The 2-D view's arithmetic without a window, against twod_model.py (numpy,
// scipy and plain Python written from the view's description): colours, the
// class file, class words, peaks, labels and label files, image operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "colortable.h"
#include "flat.h"
#include "harness.h"
#include "imageops.h"
#include "labels.h"
#include "peaks.h"

namespace {

using namespace lyre;

std::string F32(const std::vector<float> &v) {
  std::string s(v.size() * 4, '\0');
  std::memcpy(s.data(), v.data(), s.size());
  return s;
}

// The inverse of F32. The division drops a trailing partial value, and copying the bytes avoids
// reading floats from a string buffer that need not be aligned for them.
std::vector<float> FromF32(const std::string &s) {
  std::vector<float> v(s.size() / 4);
  std::memcpy(v.data(), s.data(), v.size() * 4);
  return v;
}

// Runs the script in the temporary directory, so the bare file names in args mean files the test
// wrote there. A nonzero exit is recorded but does not stop the test, and callers still get the
// result to compare.
th::RunResult Model(const th::TempDir &dir, const std::vector<std::string> &args) {
  // The path is joined by the compiler from two adjacent literals, so LYRE_MODELS has to be a
  // quoted string macro.
  std::vector<std::string> a = {LYRE_MODELS "/twod_model.py"};
  a.insert(a.end(), args.begin(), args.end());
  th::RunResult r = th::Run("/usr/bin/python3", a, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

// Runs model commands (one a line) in one interpreter; the outputs of each, in order.
std::vector<std::string> Batch(const th::TempDir &dir, const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &l : lines) text += l + "\n";
  dir.Write("batch.txt", text);
  std::string out = Model(dir, {"batch", "batch.txt"}).out;
  std::vector<std::string> parts;
  size_t i = 0, j;
  // Each command's output is closed by a marker line. Text after the last marker belongs to no
  // finished command and is dropped.
  while ((j = out.find("=====\n", i)) != std::string::npos) {
    parts.push_back(out.substr(i, j - i));
    // Five equals signs and the newline make the six characters to skip.
    i = j + 6;
  }
  EXPECT_EQ(parts.size(), lines.size());
  // Callers index the parts by line number, so after a short run the absent ones become empty
  // strings instead of reads past the end.
  parts.resize(lines.size());
  return parts;
}

// Binary mode keeps CR LF pairs as they are, which the byte comparison of the class file depends
// on. A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A columns x rows array of small integers, so plateaus and ties occur.
std::vector<float> Bumpy(int cols, int rows, unsigned seed, int levels = 6) {
  // The standard fixes this generator's sequence, so a seed gives the same array on every
  // platform. Values run from 0 to levels - 1, and element j of column i is at i * rows + j.
  std::mt19937 gen(seed);
  std::vector<float> v(static_cast<size_t>(cols) * rows);
  for (float &x : v) x = static_cast<float>(gen() % levels);
  return v;
}

TEST(LyreColors, ColorsRampAndPixels) {
  std::vector<Rgb16> c;
  std::string err;
  // Given digits become the top bits of a 16-bit component and the rest stays zero: f turns into
  // 0xf000, not 0xffff, and ff into 0xff00.
  ASSERT_TRUE(ParseColors("#f00#00ff00", &c, &err));
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], (Rgb16{0xf000, 0, 0}));
  EXPECT_EQ(c[1], (Rgb16{0, 0xff00, 0}));
  // Spaces around the specs and digits of either case are accepted, and the new colours replace
  // those of the previous call.
  ASSERT_TRUE(ParseColors(" #123456789abc  #FfF", &c, &err));
  EXPECT_EQ(c[0], (Rgb16{0x1234, 0x5678, 0x9abc}));
  EXPECT_EQ(c[1], (Rgb16{0xf000, 0xf000, 0xf000}));
  // Seven digits do not divide among three components, g is no hex digit, and fifteen digits would
  // give five to a component, more than 16 bits hold. The message quotes the spec without its #.
  struct Bad {
    const char *spec, *err;
  } bad[] = {{"#ff0000f", "Unknown color spec ff0000f"},
             {"#f00#0g0", "Unknown color spec 0g0"},
             {"#1234567890abcde", "Unknown color spec 1234567890abcde"}};
  for (const Bad &b : bad) {
    EXPECT_FALSE(ParseColors(b.spec, &c, &err)) << b.spec;
    EXPECT_EQ(err, b.err);
  }

  // -numcolors 1 gives two colours, low and high; the gamma bends the ramp.
  Rgb16 white{65535, 65535, 65535}, red{65535, 0, 0};
  std::vector<Rgb16> r = RampColors(1, 1.0, white, red, 24);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], white);
  EXPECT_EQ(r[1], red);
  r = RampColors(5, 2.0, white, red, 24);
  ASSERT_EQ(r.size(), 5u);
  // Entry 2 of 5 lies halfway, and gamma 2 turns 0.5 into 0.25. Green then falls by 16383, the
  // whole part of 16383.75, to 49152.
  EXPECT_EQ(r[2].g, 65535 - static_cast<int>(0.25 * 65535));  // trunc towards the high colour
  // The last argument limits the ramp to two to that power: of 25 colours asked for, 1 leaves 2
  // and 3 leaves 8.
  EXPECT_EQ(RampColors(25, 1.0, white, red, 1).size(), 2u);
  EXPECT_EQ(RampColors(25, 1.0, white, red, 3).size(), 8u);

  // X keeps a component's top bits: 0x80ff on an 8-bit channel is 0x80.
  EXPECT_EQ(MaskPixel({0x80ff, 0xffff, 0x0100}, 0xff0000, 0xff00, 0xff), 0x80ff01u);
  // The masks need not be eight bits wide: five top bits of red and of blue fill 0xf800 and 0x1f,
  // and a zero green leaves 0x7e0 clear.
  EXPECT_EQ(MaskPixel({0xffff, 0, 0xffff}, 0xf800, 0x7e0, 0x1f), 0xf81fu);
  // Fractions scale by 65535 and truncate, so 0.5 gives 32767 from 32767.5.
  EXPECT_EQ(FractionColor(0.8f, 1.0f, 0.5f), (Rgb16{52428, 65535, 32767}));

  PeakColor t[kPeakColors];
  // The defaults go in first because the parser overwrites just the entries it has lines for.
  DefaultPeakColors(t);
  ParseColormap("0.5 2 -1\nonly two\r\n0 0 1\n", t);
  // Components are limited to 0..1, so the 2 and the -1 of the first line become 1 and 0.
  EXPECT_EQ(t[0].r, 0.5f);
  EXPECT_EQ(t[0].g, 1.0f);
  EXPECT_EQ(t[0].b, 0.0f);
  // The line without three numbers uses up no entry. Had it taken entry 1, the blue of the last
  // line would have landed in entry 2 and made its green 0.
  EXPECT_EQ(t[1].b, 1.0f);
  EXPECT_EQ(t[2].g, 1.0f);  // yellow kept
}

TEST(LyreClasses, ClassFileHoldsTheTableInItsBytes) {
  // The table of classes, run by run of equal colour.
  const char *runs[][2] = {
      {"1.0 0.0 0.0", "P_r P_b P_f P_f+1 P_f+12 P_f+2 P_f+23 P_f+3 bl^P al^P vl^P b$P ph$P d$P th$P g$P kh$P"},
      {"1.0 0.0 1.0", "F_r F_f"},
      {"1.0 0.0 0.0", "F_f+1 F_f+12 F_f+2 F_f+23 F_f+3"},
      {"1.0 0.0 1.0", "F_b F_v F_r+s F_r+v F_r+vs lv^F id^F al^F pa^F v$F f$F z$F s$F Z$F S$F D$F T$F"},
      {"0.0 0.0 1.0", "A_r A_f A_f+1 A_f+12 A_f+2 A_f+23 A_f+3 h$A h$A_r+v b$A ph$A d$A th$A g$A kh$A"},
      {"0.8 0.8 0.0",
       "f^A c^A b^A h^A m^A l^A V_r V_f V_f+1 V_f+1o V_f+1n V_f+12 V_f+2o V_f+2n V_f+2 V_f+23 V_f+3 V_f+4 V_f+5 V_v "
       "V_p f^V c^V b^V h^V m^V l^V i:$V I$V E$V @$V 3r$V &r$V &$V I_x$V u$V U$V >$V ^$V A$V ei$V aI$V >i$V iU$V "
       "aU$V oU$V m$V n$V N$V v$V D$V z$V Z$V l$V 9r$V j$V w$V"},
      {"0.0 1.0 0.0", "S_c S_n S_f"},
      {"0.0 1.0 1.0", "O_s O_s+ls O_s+bi O_s+bo O_s+ct O_s+sn O_s+sz O_s+cf O_s+lf"},
      {"0.0 0.5 0.5", "Q_r"}};
  std::string want;
  int n = 0;
  for (auto &run : runs) {
    std::istringstream names(run[1]);
    std::string name;
    while (names >> name) {
      // The file's line is the name, one space, the colour as spelled in the run, and CR LF.
      // Spelling matters, since the whole text is compared and not the parsed numbers.
      want += name + " " + run[0] + "\r\n";
      ++n;
    }
  }
  EXPECT_EQ(n, 126);
  std::string file = ReadFile(LYRE_CLASSES);
  EXPECT_EQ(file, want);
  std::vector<LabelClass> classes = ParseLabelClasses(file);
  ASSERT_EQ(classes.size(), 126u);
  // Indices count from 0: 41 names come before the run starting with A_r, and this is the ninth in
  // it, so 41 + 8. The match must be on the whole name, as h$A just before it is a prefix.
  EXPECT_EQ(FindClass(classes, "h$A_r+v"), 49);
  EXPECT_EQ(classes[125].name, "Q_r");
  EXPECT_EQ(classes[125].g, 0.5f);
  EXPECT_EQ(FindClass(classes, "nope"), -1);
}

TEST(LyreClasses, DescriptionsAndWaveNames) {
  // Trailing spaces are part of the expected text, left where a description has no further part. A
  // name that fits no pattern comes back unchanged.
  struct Case {
    const char *name, *words;
  } cases[] = {{"bl^P", "Bilabial Plosive "},
               {"h$A_r+v", "/h/ Aspiration region (voiced)"},
               {"O_s+ls", "Other speech-related lip-smack"},
               {"^$V", "/^/ Voiced "},
               {"F_f+12", "Frication formant 1/2"},
               {"pa^F", "Palatal Frication "},
               {"S$F", "/S/ Frication "},
               {"V_f+1o", "Voiced formant "},
               {"xyz", "xyz"}};
  for (const Case &c : cases) EXPECT_EQ(ClassDescription(c.name), c.words) << c.name;
  // What stands before a known directory is replaced by one fixed prefix, so the same recording
  // found under two roots gets equal names. Reading a label file relies on this to recognise its
  // wave.
  EXPECT_EQ(NormaliseWaveName("C:/corpus/nasals/f01.wav"), "SPECDATA/nasals/f01.wav");
  EXPECT_EQ(NormaliseWaveName("D:/x/nasals/f01.wav"), "SPECDATA/nasals/f01.wav");
  // The list's order decides, not the place in the name.
  EXPECT_EQ(NormaliseWaveName("/words/plosives/a.wav"), "SPECDATA/plosives/a.wav");
  // Without a known directory the name stays as it is.
  EXPECT_EQ(NormaliseWaveName("take1.wav"), "take1.wav");
}

// Prints a table in the model's output format. The dash after each line of data is written even
// when it has no peaks, so the two texts cannot agree by shifting peaks from one line to another.
std::string PeakLines(const PeakTable &t) {
  std::string s;
  char buf[128];
  for (int l = 0; l < t.Lines(); ++l) {
    // Peak numbers start at 1, because NumberAt uses 0 for an element without a peak.
    for (int k = 1; k <= t.Count(l); ++k) {
      const Peak *p = t.Get(l, k);
      // Nine significant digits tell any two different floats apart, so equal text means equal
      // values.
      std::snprintf(buf, sizeof buf, "%d %d %d %d %.9g %d\n", p->first, p->last, p->topStart, p->topEnd, p->value,
                    p->order);
      s += buf;
    }
    s += "-\n";
  }
  return s;
}

TEST(LyrePeaks, ColumnAndRowPeaksMatchTheModel) {
  th::TempDir dir;
  const int cols = 40, rows = 23;
  std::vector<float> d = Bumpy(cols, rows, 7);
  // A column rising to its end, a plateau at the top, a valley plateau, values of large powers.
  for (int j = 0; j < rows; ++j) d[0 * rows + j] = static_cast<float>(j);
  float plateau[] = {1, 3, 5, 5, 5, 2, 2, 4, 4, 1};
  // Only the first ten elements are replaced; the rest of this column keeps its random values.
  for (int j = 0; j < 10; ++j) d[1 * rows + j] = plateau[j];
  // A sawtooth: the values climb from 9000 to 11800 and drop back every five elements.
  for (int j = 0; j < rows; ++j) d[2 * rows + j] = 9000.0f + (j % 5) * 700.0f;
  // Below the rules' starting value: the first element is a hill of its own.
  d[3 * rows] = -2e6f;
  dir.Write("d.f32", F32(d));
  PeakTable t;
  BuildColumnPeaks(d.data(), cols, rows, &t);
  EXPECT_EQ(PeakLines(t), Model(dir, {"peaks", "d.f32", "40", "23"}).out);
  ASSERT_EQ(t.Count(0), 1);
  // A line that rises to its end is a single hill with its top on the last element, here 22.
  EXPECT_EQ(t.Get(0, 1)->topStart, rows - 1);
  EXPECT_EQ(t.Get(1, 1)->topStart, 2);
  // The end of a top is exclusive: the three fives stand at elements 2 to 4, which gives 2 and 5.
  EXPECT_EQ(t.Get(1, 1)->topEnd, 5);
  EXPECT_EQ(t.NumberAt(1, 4), 1);
  // The two equal values at 5 and 6 are the valley between the hills, and its second element
  // already counts to the hill on the right.
  EXPECT_EQ(t.NumberAt(1, 6), 2);
  EXPECT_EQ(t.NumberAt(1, rows), 0);
  EXPECT_EQ(sizeof(Peak), 24u);
  PeakTable r;
  // The same array read across the columns: 23 lines of 40 elements in place of 40 lines of 23.
  BuildRowPeaks(d.data(), cols, rows, &r);
  EXPECT_EQ(PeakLines(r), Model(dir, {"peaks", "d.f32", "40", "23", "rows"}).out);
}

TEST(LyrePeaks, LongLinesAndNaNsFollowTheSameRules) {
  th::TempDir dir;
  // Lines around the bit words' edges (64 elements a word, four words at most), with
  // many plateaus.
  for (int rows : {64, 65, 129, 257}) {
    // A line of 64 just fills a word, 65 and 129 each put one element into a further word, and 257
    // is one more than four words hold.
    const int cols = 6;
    std::vector<float> d = Bumpy(cols, rows, static_cast<unsigned>(rows), 4);
    // Puts a value below the rules' starting value at the first element of column 1.
    d[static_cast<size_t>(rows)] = -3e6f;
    dir.Write("l.f32", F32(d));
    PeakTable t;
    BuildColumnPeaks(d.data(), cols, rows, &t);
    EXPECT_EQ(PeakLines(t), Model(dir, {"peaks", "l.f32", std::to_string(cols), std::to_string(rows)}).out) << rows;
    // Counting alone and building the table must agree on each line, or space reckoned from the
    // count would not fit the peaks.
    for (int l = 0; l < cols; ++l) EXPECT_EQ(CountPeaks(d.data() + static_cast<size_t>(l) * rows, 1, rows), t.Count(l));
  }
  // A NaN passes both of the rules' tests: the fall goes on through it (one hill, not two).
  const float nan = std::nanf("");
  // Without the NaN, the step from 1 up to 2 would open a second hill. Comparisons with a NaN are
  // false, so neither of its two neighbours makes a rise visible.
  float line[] = {3, 1, nan, 2};
  Peak p[4];
  ASSERT_EQ(CountPeaks(line, 1, 4), 1);
  ASSERT_EQ(SegmentLine(line, 1, 4, p), 1);
  EXPECT_TRUE(p[0].first == 0 && p[0].last == 3 && p[0].topStart == 0 && p[0].topEnd == 1 && p[0].value == 3);
  // Here the NaN sits in a climb, which also continues through it: the top is the 5 at element 4,
  // not the plateau of twos before it.
  float rising[] = {1, 2, 2, nan, 5, 4};
  ASSERT_EQ(SegmentLine(rising, 1, 6, p), 1);
  EXPECT_TRUE(p[0].first == 0 && p[0].last == 5 && p[0].topStart == 4 && p[0].topEnd == 5 && p[0].value == 5);
}

TEST(LyrePeaks, LargeArraysSplitAmongThreadsGiveTheSamePeaks) {
  // Above a million elements the lines are shared among threads.
  const int cols = 17000, rows = 65;
  std::vector<float> d = Bumpy(cols, rows, 99, 9);
  PeakTable t;
  BuildColumnPeaks(d.data(), cols, rows, &t);
  ASSERT_EQ(t.Lines(), cols);
  // A line cannot have more peaks than elements, so one buffer of rows entries serves each line in
  // turn.
  std::vector<Peak> one(static_cast<size_t>(rows));
  // Recomputing every line would be slow, so a sample does. Were the work cut into eight shares of
  // 2125 lines, a step of 997 would still visit each share at least twice.
  for (int l = 0; l < cols; l += 997) {
    int n = SegmentLine(d.data() + static_cast<size_t>(l) * rows, 1, rows, one.data());
    ASSERT_EQ(n, t.Count(l)) << l;
    for (int k = 0; k < n; ++k) {
      // The table numbers peaks from 1 while the plain buffer starts at 0, hence the k + 1.
      const Peak *p = t.Get(l, k + 1);
      EXPECT_TRUE(p->first == one[k].first && p->last == one[k].last && p->topStart == one[k].topStart &&
                  p->order == one[k].order)
          << l << " " << k;
    }
  }
  // The last line is checked separately because the sampling stops at 16949, and an error in
  // dividing the lines would show at the end.
  EXPECT_EQ(t.Count(cols - 1), CountPeaks(d.data() + static_cast<size_t>(cols - 1) * rows, 1, rows));
}

// Three columns of two hills each (elements 0-2 and 3-5) and two of one.
struct LabelFixture {
  std::vector<float> d;
  PeakTable peaks, rowPeaks;
  LabelGrid g;
  LabelFixture() {
    const float cols[][6] = {{1, 3, 1, 2, 5, 2}, {1, 3, 1, 2, 5, 2}, {1, 4, 1, 2, 4, 2}, {1, 2, 3, 4, 5, 6},
                             {6, 5, 4, 3, 2, 1}};
    // Appends six elements a column, so column i starts at i * 6 as the peak builders expect.
    for (auto &c : cols) d.insert(d.end(), c, c + 6);
    BuildColumnPeaks(d.data(), 5, 6, &peaks);
    BuildRowPeaks(d.data(), 5, 6, &rowPeaks);
    g.columns = 5;
    g.rows = 6;
    // The grid points at this object's own tables. A copied fixture would still refer to the
    // tables of the one it was copied from.
    g.colPeaks = &peaks;
    g.rowPeaks = &rowPeaks;
  }
};

TEST(LyreLabels, EditingGrowsAndGuardsRanges) {
  LabelFixture x;
  LabelSet s;
  std::string err;
  // The last number chooses how a label starts: 0 takes up the saved label at the point, 1 begins
  // one at the peak there, and 2 begins an outline. Nothing is saved yet, so 0 has to fail.
  EXPECT_FALSE(LabelNew(&s, x.g, kColumnLabels, 0, 1, 0, &err));
  EXPECT_EQ(err, "Not labeled");
  EXPECT_FALSE(LabelNew(&s, x.g, kColumnLabels, 5, 1, 1, &err));  // outside the data
  EXPECT_EQ(err, "No column peak");
  EXPECT_FALSE(LabelNew(&s, x.g, kColumnLabels, 0, -1, 1, &err));
  ASSERT_TRUE(LabelNew(&s, x.g, kColumnLabels, 1, 4, 1, &err));
  // The first four fields are the label's number, the current column, and the lowest and highest
  // peak taken in that column. Element 4 of column 1 lies in its second hill, so both peaks are 2.
  EXPECT_EQ(LabelReport(s, x.g), "1 1 2 2 2");
  LabelColumn(&s, x.g, 3);  // not beside the label: nothing
  EXPECT_EQ(LabelReport(s, x.g), "1 1 2 2 2");
  LabelColumn(&s, x.g, 2);
  EXPECT_EQ(LabelReport(s, x.g), "1 2 2 2 2");
  LabelColumn(&s, x.g, 0);  // not beside the current column
  // Column 0 can be reached from 2 only through 1, since a step must go to a column next to the
  // current one.
  LabelColumn(&s, x.g, 1);
  LabelColumn(&s, x.g, 0);
  EXPECT_EQ(LabelReport(s, x.g), "1 0 2 2 2");
  LabelBottomMinus(&s, x.g);
  EXPECT_EQ(LabelReport(s, x.g), "1 0 1 2 2");
  LabelTopPlus(&s, x.g);  // no third peak
  EXPECT_EQ(LabelReport(s, x.g), "1 0 1 2 2");
  LabelTopMinus(&s, x.g);
  EXPECT_EQ(LabelReport(s, x.g), "1 0 1 1 2");
  LabelTopMinus(&s, x.g);  // lo == hi
  EXPECT_EQ(LabelReport(s, x.g), "1 0 1 1 2");
  ASSERT_TRUE(LabelSave(&s, x.g, kColumnLabels, 1, 4, &err));
  EXPECT_EQ(LabelReport(s, x.g), "");
  ASSERT_EQ(s.saved.size(), 1u);
  EXPECT_EQ(s.saved[0].c0, 0);
  // The end column is exclusive: the label covers columns 0, 1 and 2.
  EXPECT_EQ(s.saved[0].c1, 3);
  EXPECT_TRUE(LabelContains(s.saved[0], x.g, kColumnLabels, 0, 1));
  // Ranges are kept for each column. Column 0 was narrowed to peak 1, so element 4 in its second
  // hill is outside, while column 2 still holds peak 2 and answers with the class.
  EXPECT_FALSE(LabelContains(s.saved[0], x.g, kColumnLabels, 0, 4));
  EXPECT_EQ(ActiveClassAt(s, x.g, kColumnLabels, 2, 5), 4);

  // A second label cannot take the first one's peaks.
  ASSERT_TRUE(LabelNew(&s, x.g, kColumnLabels, 0, 4, 1, &err));
  // Peak 2 of column 0 is free, because the first label gave it up with LabelTopMinus.
  EXPECT_EQ(LabelReport(s, x.g), "2 0 2 2 2");
  LabelBottomMinus(&s, x.g);
  EXPECT_EQ(LabelReport(s, x.g), "2 0 2 2 2");
  LabelSave(&s, x.g, kColumnLabels, 2, 0, &err);  // flag 2 drops it
  EXPECT_EQ(s.saved.size(), 1u);

  // Edit a copy and put it back under its number.
  ASSERT_TRUE(LabelNew(&s, x.g, kColumnLabels, 0, 0, 0, &err));
  EXPECT_EQ(LabelReport(s, x.g), "1 0 1 1 2");
  ASSERT_TRUE(LabelSave(&s, x.g, kColumnLabels, 0, 7, &err));
  // Saving an edited label replaces the entry with the same number, so the list does not grow.
  ASSERT_EQ(s.saved.size(), 1u);
  EXPECT_EQ(s.saved[0].cls, 7);

  // An outline becomes ranges; a point outside has no peak.
  ASSERT_TRUE(LabelNew(&s, x.g, kColumnLabels, 3, 0, 2, &err));
  // The report is empty while an outline is being drawn, as there are no peak ranges yet.
  EXPECT_EQ(LabelReport(s, x.g), "");
  // Points are column and element. Together with the starting point (3, 0) these two enclose
  // columns 3 and 4, each a single hill, which gives the range {1, 1} twice.
  s.current.outline.push_back({4, 0});
  s.current.outline.push_back({4, 5});
  ASSERT_TRUE(LabelSave(&s, x.g, kColumnLabels, 3, 2, &err)) << err;
  ASSERT_EQ(s.saved.size(), 2u);
  // The label dropped earlier was also number 2; it was never saved, so the number is free again.
  EXPECT_EQ(s.saved[1].number, 2);
  EXPECT_EQ(s.saved[1].c0, 3);
  EXPECT_EQ(s.saved[1].c1, 5);
  EXPECT_EQ(s.saved[1].cols, (std::vector<PeakRange>{{1, 1}, {1, 1}}));
  ASSERT_TRUE(LabelNew(&s, x.g, kColumnLabels, 3, 0, 2, &err));
  s.current.outline.push_back({9, 0});
  EXPECT_FALSE(LabelSave(&s, x.g, kColumnLabels, 3, 2, &err));
  EXPECT_EQ(err, "No column peak");
  // A failed save still discards the label being made, and leaves the saved ones untouched.
  EXPECT_FALSE(s.hasCurrent);
  EXPECT_EQ(s.saved.size(), 2u);
}

TEST(LyreLabels, LabelFilesRoundTripWithTheModel) {
  th::TempDir dir;
  // 20 columns x 8 elements of four hills each.
  std::vector<float> d;
  for (int i = 0; i < 20; ++i)
    for (float v : {1.f, 5.f, 1.f, 4.f, 1.f, 3.f, 1.f, 2.f}) d.push_back(v);
  PeakTable cp, rp;
  BuildColumnPeaks(d.data(), 20, 8, &cp);
  // All columns are alike, so each row is constant and forms one hill. That is why the row ranges
  // below can only be {1, 1}.
  BuildRowPeaks(d.data(), 20, 8, &rp);
  dir.Write("d.f32", F32(d));
  std::vector<LabelClass> classes = ParseLabelClasses(ReadFile(LYRE_CLASSES));
  LabelSet s;
  Label a;
  a.number = 1;
  a.cls = FindClass(classes, "bl^P");
  a.c0 = 10;
  a.c1 = 15;
  // One range for each column from c0 up to but not including c1, so five for 10 to 15. Rows
  // follow the same rule: two ranges for 2 to 4.
  a.cols = {{2, 3}, {2, 3}, {2, 4}, {2, 4}, {3, 3}};
  a.r0 = 2;
  a.r1 = 4;
  a.rows = {{1, 1}, {1, 1}};
  Label b;
  b.number = 4;
  b.cls = FindClass(classes, "h$A_r+v");
  b.c0 = 0;
  b.c1 = 1;
  b.cols = {{1, 4}};
  b.r0 = 0;
  b.r1 = 1;
  b.rows = {{1, 1}};
  s.saved = {a, b};
  // The two labels again in the model's notation: number, class, column bounds, row bounds, then
  // the ranges of both kinds. A change to a or b must be repeated here, and the model's reading is
  // compared with this text at the end.
  const std::string spec = "1 bl^P 10 15 2 4 | 2:3 2:3 2:4 2:4 3:3 | 1:1 1:1\n4 h$A_r+v 0 1 0 1 | 1:4 | 1:1\n";
  dir.Write("spec.txt", spec);

  // Type 1 stores column ranges alone, type 3 column and row ranges.
  for (int type : {1, 3}) {
    std::string ours = WriteLabelFile(s, classes, type, "C:/corpus/nasals/f01.wav", 1000);
    Model(dir, {"labelwrite", "spec.txt", std::to_string(type), "C:/corpus/nasals/f01.wav", "1000", "py.lab"});
    EXPECT_EQ(ours, dir.Read("py.lab")) << type;
    if (type == 1) {
      // Neighbouring columns with equal ranges share an LCS line, and a single column gets an LC
      // line. LCS bounds include the last column, unlike the 10-15 of the LABEL line, and absent
      // rows are written as -1--1.
      EXPECT_NE(ours.find("LABEL 1 bl^P 10-15 -1--1\nLCS 10-11 2-3\nLCS 12-13 2-4\nLC 14 3-3\n"), std::string::npos)
          << ours;
    }
    std::vector<Label> got;
    int t = 0;
    std::string err;
    // The file was written for a path under C: and is read for one under D:, which must pass
    // because both names normalise alike.
    ASSERT_TRUE(ReadLabelFile(ours, "D:/x/nasals/f01.wav", 1000, classes, 20, 8, cp, [&] { return &rp; }, &got, &t,
                              &err))
        << err;
    EXPECT_EQ(t, type);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].cols, a.cols);
    EXPECT_FALSE(got[0].active);
    EXPECT_EQ(got[1].cls, b.cls);
    if (type == 3) {
      EXPECT_EQ(got[0].rows, a.rows);
    }
  }

  // Damaged files: our reader and the model's give the same text, and no labels.
  std::string good = WriteLabelFile(s, classes, 3, "nasals/f01.wav", 1000);
  // Works on a copy, so each case damages the good file in one place only. A pattern that is not
  // found is reported, and the replacement then throws instead of passing an undamaged text.
  auto replace = [&](const std::string &from, const std::string &to) {
    std::string t = good;
    size_t p = t.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    return t.replace(p, from.size(), to);
  };
  struct Damage {
    std::string text, wave, err;
    double cps = 1000;
  } cases[] = {
      {"", "nasals/f01.wav", "LABEL read - Invalid 2D Label ID Line"},
      {replace("2DLABELV1.0", "2DLABELV2.0"), "nasals/f01.wav", "LABEL read - Invalid 2D Label ID 2DLABELV2.0"},
      {good, "nasals/f02.wav",
       "LABEL read - Current wave SPECDATA/nasals/f02.wav does not match original wave SPECDATA/nasals/f01.wav"},
      {replace("1000.000000", ""), "nasals/f01.wav", "LABEL read - Invalid framerate line"},
      {good, "nasals/f01.wav",
       "LABEL read - Framerate 100.000000 does not match original framerate 1000.000000", 100},
      {replace("10-15 2-4", "10-2147483647 2-4"), "nasals/f01.wav", "LABEL read - Invalid LABEL line"},
      {replace("10-15 2-4", "15-10 2-4"), "nasals/f01.wav", "LABEL read - Invalid LABEL line"},
      {replace("LCS 12-13 2-4\n", ""), "nasals/f01.wav", "LABEL read - Invalid LABELCOLUMN line"},
      {replace("LC 14 3-3\n", ""), "nasals/f01.wav", "LABEL read - Missing LABELCOLUMN line"},
      {replace("LC 14 3-3", "LC 14 3-9"), "nasals/f01.wav", "LABEL read - Invalid LABELCOLUMN line"},
      {replace("LRS 2-3 1-1", "LRS 2-3 0-1"), "nasals/f01.wav", "LABEL read - Invalid LABELROW line"},
      {replace("LRS 2-3 1-1\n", ""), "nasals/f01.wav", "LABEL read - Missing LABELROW line"},
      {replace("bl^P", "xx^Q"), "nasals/f01.wav", "xx^Q - Invalid labelclass name"},
  };
  std::vector<std::string> jobs;
  int k = 0;
  for (const Damage &c : cases) {
    // The list starts with a label in it, so the check below proves that a failed read empties it.
    std::vector<Label> got = {a};
    int t = 1;
    std::string err;
    EXPECT_FALSE(ReadLabelFile(c.text, c.wave, c.cps, classes, 20, 8, cp, [&] { return &rp; }, &got, &t, &err));
    EXPECT_EQ(err, c.err);
    EXPECT_TRUE(got.empty());
    std::string name = "bad" + std::to_string(k++) + ".lab";
    dir.Write(name, c.text);
    // The stream writes 1000 as such, where std::to_string would append six decimals.
    std::ostringstream cps;
    cps << c.cps;
    jobs.push_back("labelread d.f32 20 8 " + cps.str() + " " + c.wave + " " + name + " " LYRE_CLASSES " 1");
  }
  std::vector<std::string> outs = Batch(dir, jobs);
  // The outputs come back in the order of the jobs, which is the order of the cases, so one index
  // serves both.
  for (size_t n = 0; n < outs.size(); ++n) EXPECT_EQ(outs[n], "ERROR " + std::string(cases[n].err) + "\n") << n;
  // CR LF line ends read the same; the model reads what we wrote.
  std::string crlf;
  for (char ch : good) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  dir.Write("crlf.lab", crlf);
  std::string out = Model(dir, {"labelread", "d.f32", "20", "8", "1000", "nasals/f01.wav", "crlf.lab", LYRE_CLASSES, "0"}).out;
  EXPECT_EQ(out, spec + "type 3\n");
  std::vector<Label> got;
  int t = 0;
  std::string err;
  EXPECT_TRUE(ReadLabelFile(crlf, "nasals/f01.wav", 1000, classes, 20, 8, cp, [&] { return &rp; }, &got, &t, &err));
  EXPECT_EQ(t, 3);
  // Each label line sets the label type: a last label without rows leaves column labels only.
  EXPECT_TRUE(ReadLabelFile(replace("0-1 0-1", "0-1 -1--1").replace(good.size() - 9, 9, ""), "nasals/f01.wav", 1000,
                            classes, 20, 8, cp, [&] { return &rp; }, &got, &t, &err))
      << err;
  EXPECT_EQ(t, 1);
}

TEST(LyreFlat, IndicesThresholdsAndLabels) {
  // Four columns of four elements; the window is 8 x 8, two pixels an element.
  std::vector<float> d = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, NAN, 15, 15, 15, 15};
  float lo, hi;
  // The NaN is left out of the range; it is element 3 of column 2.
  DataRange(d.data(), d.size(), &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 15);
  FlatView v;
  v.data = d.data();
  v.columns = 4;
  v.rows = 4;
  // 40 % of the range 0 to 15 puts the low threshold at 6, so the five ramp colours divide the
  // values from 6 to 15.
  v.low = lo + (hi - lo) * 0.4;
  v.high = hi;
  v.msPerPixel = 0.5;
  v.total = 8;
  v.height = 8;
  v.rampSize = 5;
  // The indices are stored by window row from the top, at y * 8 + x, while a column's first
  // element is drawn at the bottom.
  std::vector<int32_t> px(64);
  FlatIndices(v, 0, 0, 8, 8, px.data());
  // Every value at or below 40 % of the range takes the first colour; NaN too.
  EXPECT_EQ(px[7 * 8 + 0], 0);
  EXPECT_EQ(px[0 * 8 + 4], 0);   // 6 at the top of column 1
  EXPECT_EQ(px[0 * 8 + 5], 0);   // (column 2, element 3) is NaN
  EXPECT_EQ(px[2 * 8 + 5], 2);   // 10: trunc((10 - 6) / 9 * 5)
  // Scaling the maximum gives exactly 5, one past a ramp of five, so it has to be held at 4.
  EXPECT_EQ(px[0 * 8 + 7], 4);   // the maximum takes the last ramp colour
  EXPECT_EQ(RampIndex(10, 6, 15, 5), 2);
  EXPECT_EQ(RampIndex(15, 15, 15, 5), 0);  // a range of 0 counts as 1
  // The scaled value is far beyond what an int holds, so the limit has to apply before the
  // conversion.
  EXPECT_EQ(RampIndex(1e30f, 0, 1, 5), 4);
  // The view shifted by three pixels: columns past the image stay background.
  v.shownStart = 3;
  FlatIndices(v, 0, 0, 8, 8, px.data());
  // Window column 4 shows image column 7, the last of 8, and window column 5 would be column 8.
  EXPECT_EQ(px[7 * 8 + 4], 4);
  EXPECT_EQ(px[7 * 8 + 5], -1);

  // A band of rows of a tall column reads its elements one by one: the same entries.
  std::vector<float> tall = Bumpy(6, 50, 5, 30);
  // The copy takes over the thresholds and the scale, but also the shift by three pixels, which is
  // why shownStart is set back to 0 below.
  FlatView t = v;
  t.data = tall.data();
  t.columns = 6;
  t.rows = 50;
  t.height = 40;
  t.shownStart = 0;
  t.total = 12;
  // The band covers window rows 25 to 34, ten rows of twelve pixels, and is compared with the same
  // rows of the full picture.
  std::vector<int32_t> whole(12 * 40), band(12 * 10);
  FlatIndices(t, 0, 0, 12, 40, whole.data());
  FlatIndices(t, 0, 25, 12, 35, band.data());
  EXPECT_TRUE(std::equal(band.begin(), band.end(), whole.begin() + 25 * 12));
}

TEST(LyreImageOps, FilterAndEdgesMatchScipy) {
  th::TempDir dir;
  const int cols = 17, rows = 11;
  std::vector<float> d = Bumpy(cols, rows, 3, 50);
  dir.Write("d.f32", F32(d));
  // The last two numbers are the bounds of the data: 50 levels give 0 to 49.
  Grid g{d.data(), cols, rows, 0, 49};
  // Output the same size as the grid, larger, and smaller, so that padding and cropping are both
  // covered.
  struct Shape {
    int r, c;
  } shapes[] = {{cols, rows}, {cols + 3, rows + 2}, {5, 4}};
  std::vector<std::string> jobs;
  for (int s = 0; s < 3; ++s) {
    std::string shape = std::to_string(shapes[s].r) + " " + std::to_string(shapes[s].c);
    for (int type = 1; type <= 4; ++type)
      jobs.push_back("filter d.f32 17 11 " + std::to_string(2 * type + 1) + " " + shape + " f" + std::to_string(s) +
                     std::to_string(type) + ".f32");
    jobs.push_back("edge d.f32 17 11 " + shape + " m" + std::to_string(s) + ".f32 o" + std::to_string(s) + ".f32");
  }
  // The results go to files, which the loop below reads; the returned text is not needed, but this
  // call must come first.
  Batch(dir, jobs);
  for (int s = 0; s < 3; ++s) {
    Shape sh = shapes[s];
    for (int type = 1; type <= 4; ++type) {
      // The filtered data has no negative values, so an element the filter failed to write would
      // stand out as -1.
      std::vector<float> out(static_cast<size_t>(sh.r) * sh.c, -1);
      BoxFilter(g, 2 * type + 1, Mat{out.data(), sh.r, sh.c});
      std::vector<float> want = FromF32(dir.Read("f" + std::to_string(s) + std::to_string(type) + ".f32"));
      ASSERT_EQ(want.size(), out.size());
      for (size_t k = 0; k < out.size(); ++k) ASSERT_NEAR(out[k], want[k], 1e-4) << type << " at " << k;
    }
    std::vector<float> mag(static_cast<size_t>(sh.r) * sh.c), ori(mag.size());
    CompassEdges(g, Mat{mag.data(), sh.r, sh.c}, Mat{ori.data(), sh.r, sh.c});
    // Edges are compared exactly, unlike the filter's averages, which may differ in rounding.
    EXPECT_EQ(mag, FromF32(dir.Read("m" + std::to_string(s) + ".f32")));
    EXPECT_EQ(ori, FromF32(dir.Read("o" + std::to_string(s) + ".f32")));
  }
  // A constant: the constant inside, 6/9 at edges and 4/9 at corners.
  std::vector<float> c(static_cast<size_t>(cols) * rows, 9.0f), out(c.size());
  BoxFilter(Grid{c.data(), cols, rows, 9, 9}, 3, Mat{out.data(), cols, rows});
  EXPECT_FLOAT_EQ(out[5 * rows + 5], 9);
  // Cells beyond the border count as 0 while the divisor stays 9: six cells of 9 make 54 / 9 = 6,
  // and the four at a corner make 4.
  EXPECT_FLOAT_EQ(out[5 * rows + 0], 6);
  EXPECT_FLOAT_EQ(out[0], 4);
  // A rise along j gives orientation 0 where it is uniform.
  std::vector<float> rise(c.size()), mag(c.size()), ori(c.size());
  for (int i = 0; i < cols; ++i)
    for (int j = 0; j < rows; ++j) rise[static_cast<size_t>(i) * rows + j] = static_cast<float>(j);
  CompassEdges(Grid{rise.data(), cols, rows, 0, 10}, Mat{mag.data(), cols, rows}, Mat{ori.data(), cols, rows});
  EXPECT_EQ(ori[5 * rows + 5], 0);
  // Element (5, 5) is far enough inside that the border's padding does not enter its result.
  EXPECT_EQ(mag[5 * rows + 5], 8);
}

TEST(LyreImageOps, HistogramAndTextureMatchNumpy) {
  th::TempDir dir;
  const int cols = 23, rows = 13;
  std::vector<float> d = Bumpy(cols, rows, 11, 40);
  dir.Write("d.f32", F32(d));
  Grid g{d.data(), cols, rows, 0, 39};
  std::vector<float> mag(static_cast<size_t>(cols) * rows), ori(mag.size());
  CompassEdges(g, Mat{mag.data(), cols, rows}, Mat{ori.data(), cols, rows});
  // The model gets our magnitudes instead of computing its own, so a difference here can come only
  // from the histogram.
  dir.Write("m.f32", F32(mag));
  std::vector<float> hist(7 * 5, 0);
  JointHistogram(g, Mat{mag.data(), cols, rows}, Mat{hist.data(), 7, 5});
  Model(dir, {"histogram", "d.f32", "23", "13", "23", "13", "m.f32", "7", "5", "h.f32"});
  EXPECT_EQ(hist, FromF32(dir.Read("h.f32")));
  // A constant magnitude puts every element in column 0.
  std::vector<float> flat(mag.size(), 3), h2(7 * 5, 0);
  JointHistogram(g, Mat{flat.data(), cols, rows}, Mat{h2.data(), 7, 5});
  float col0 = 0;
  for (int e = 0; e < 7; ++e) col0 += h2[static_cast<size_t>(e) * 5];
  // All 299 elements must be counted, which also shows that a magnitude range of zero loses none.
  EXPECT_EQ(col0, cols * rows);

  // The rectangle's bounds come first, then the offset between paired elements. The second case
  // reaches beyond the data on the x side, and the third is a single column wide.
  struct Case {
    TextureArgs a;
    int n, m;
  } cases[] = {{{2, 19, 1, 12, 1, 0}, 8, 6}, {{-5, 40, 3, 9, 0, 2}, 5, 5}, {{4, 5, 0, 13, 2, 1}, 6, 9}};
  for (const Case &c : cases) {
    size_t nm = static_cast<size_t>(c.n) * c.m;
    std::vector<float> out[6];
    for (auto &o : out) o.assign(nm, 0);
    std::vector<Texel> surface;
    int w = 0, h = 0;
    std::string err;
    ASSERT_TRUE(Texture(g, c.a, Mat{out[0].data(), c.n, c.m}, Mat{out[1].data(), c.n, c.m},
                        Mat{out[2].data(), c.n, c.m}, Mat{out[3].data(), c.n, c.m}, Mat{out[4].data(), c.n, c.m},
                        Mat{out[5].data(), c.n, c.m}, &surface, &w, &h, &err));
    Model(dir, {"texture", "d.f32", "23", "13", std::to_string(c.a.startx), std::to_string(c.a.endx),
                std::to_string(c.a.starty), std::to_string(c.a.endy), std::to_string(c.a.dx), std::to_string(c.a.dy),
                std::to_string(c.n), std::to_string(c.m), "t.f32"});
    std::vector<float> want = FromF32(dir.Read("t.f32"));
    // The model writes its six matrices one after another, so value p of matrix k is at k * nm +
    // p.
    ASSERT_EQ(want.size(), 6 * nm);
    for (int k = 0; k < 6; ++k)
      for (size_t p = 0; p < nm; ++p)
        ASSERT_NEAR(out[k][p], want[k * nm + p], 1e-5 + 1e-4 * std::fabs(want[k * nm + p])) << k << " at " << p;
    EXPECT_EQ(static_cast<size_t>(w) * h, surface.size());
  }
  // An empty rectangle is refused; one element gives a singular covariance and no Gaussian.
  std::vector<float> o(16, 0), gs(16, 5);
  std::string err;
  // The five outputs that are not checked share one matrix. The Gaussian has its own, filled with
  // 5, so the zeros at the end must have been written.
  Mat m4{o.data(), 4, 4}, g4{gs.data(), 4, 4};
  // The rectangle starts at column 30, past the 23 columns, so nothing of it lies on the data.
  EXPECT_FALSE(Texture(g, {30, 40, 0, 5, 0, 0}, m4, m4, m4, m4, g4, m4, nullptr, nullptr, nullptr, &err));
  EXPECT_EQ(err, "empty texture rectangle");
  // The ends are exclusive, so 3 to 4 and 2 to 3 select one element, whose values have no spread
  // to fit a Gaussian to.
  ASSERT_TRUE(Texture(g, {3, 4, 2, 3, 0, 0}, m4, m4, m4, m4, g4, m4, nullptr, nullptr, nullptr, &err));
  for (float x : gs) EXPECT_EQ(x, 0);
}

}  // namespace
