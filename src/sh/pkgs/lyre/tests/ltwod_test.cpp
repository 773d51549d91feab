// ltwod on a virtual X server: answers and messages, the flat image against
// the numpy model of the colour map, label files through the widget, the 3-D
// modes through GLX, alignment with lwave and lscale under one scroll bar,
// and widgets destroyed while their commands run.
#include <cmath>
#include <cstring>
#include <sstream>

#include "lyre_fixture.h"
#include "rasterthreads.h"
#include "mx.h"
#include "mxparse.h"
#include "obj.h"
#include "vec.h"

namespace {

// Drives the ltwod widget with Tcl scripts and checks the answer string of each one, then the
// pixels its window shows. Helpers turn C++ vectors into arrayF objects whose names are spliced
// into the scripts, and write the same data to files for the Python model. An image test goes from
// Array through Eval, Show and Grab, and ends in a comparison of pixels. The rows of a case table
// share one interpreter, so a row may rely on widgets, labels, marks and files left by the rows
// before it, and their order matters.
class Twod : public LyreTest {
 protected:
  // The prefix goes into the environment before the base class sets up the interpreter and its
  // packages, because the label class file is looked up through it. Mx_Init comes last since it
  // needs the interp_ that the base class creates; the scripts use its mx command.
  void SetUp() override {
    setenv("MARVISH_EXEC_PREFIX", LYRE_ARCHIVE, 1);
    LyreTest::SetUp();
    ASSERT_EQ(Mx_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  }
  // The environment belongs to the whole process, so the prefix is reset once the interpreter has
  // been torn down. This also puts a value back after ClassFileMissing, which unsets it.
  void TearDown() override {
    LyreTest::TearDown();
    setenv("MARVISH_EXEC_PREFIX", "/nonexistent-prefix", 1);
  }
  // An arrayF of cols x rows (element j of column i at v[i * rows + j]).
  std::string Array(int cols, int rows, const std::vector<float> &v) {
    ArrayF *a = nullptr;
    // The first dimension counts columns, so each column is a run of rows values. A failure gives
    // an empty string, which then lands in a script as a missing argument.
    if (Mxp_NewArray(interp_, cols, rows, &a) != TCL_OK) return "";
    // Without a table of row pointers, the address of the data pointer serves as a table with one
    // entry. That holds for a single column only, since r[1] would read past it.
    float **r = a->rows ? a->rows : &a->data;
    // v must hold at least cols * rows values; nothing checks its length. With 4 rows, element 3
    // of column 2 comes from v[2 * 4 + 3] = v[11].
    for (int i = 0; i < cols; ++i)
      for (int j = 0; j < rows; ++j) r[i][j] = v[static_cast<size_t>(i) * rows + j];
    return Tcl_GetStringResult(interp_);
  }
  // Builds by hand an arrayF with one dimension and three zero values, for the messages about
  // objects that have the right type but the wrong shape. calloc leaves the fields not set here at
  // zero, the rows table among them.
  std::string OneD() {
    ArrayF *a = static_cast<ArrayF *>(calloc(1, sizeof(ArrayF)));
    a->ndims = 1;
    a->dims = static_cast<int32_t *>(calloc(1, sizeof(int32_t)));
    a->dims[0] = 3;
    a->count = 3;
    a->data = static_cast<float *>(calloc(3, sizeof(float)));
    if (Obj_Create(interp_, "arrayF", a) != TCL_OK) return "";
    return Tcl_GetStringResult(interp_);
  }
  // Runs the model with the test's own directory as working directory, so the plain file names in
  // args find what dir_.Write put there. A failing run is recorded but still returns, so the
  // caller goes on to compare whatever was printed.
  th::RunResult Model(const std::vector<std::string> &args) {
    std::vector<std::string> a = {LYRE_MODELS "/twod_model.py"};
    a.insert(a.end(), args.begin(), args.end());
    th::RunResult r = th::Run("/usr/bin/python3", a, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
  // A spectrogram-like array: three ridges over noise, one NaN.
  static std::vector<float> Ridges(int cols, int rows) {
    std::vector<float> v(static_cast<size_t>(cols) * rows);
    for (int i = 0; i < cols; ++i)
      for (int j = 0; j < rows; ++j) {
        // The noise is a fixed pattern, so each run gets the same picture: column 1, element 0
        // gives 7 % 10, thus 0.7, and column 1, element 1 gives 20 % 10, thus 0. It stays between
        // 0 and 0.9, well below the ridges' height of 10.
        double x = 0.1 * ((i * 7 + j * 13) % 10);
        for (double c : {0.2, 0.5, 0.8}) {
          // Each ridge wanders with the column by up to a twentieth of the height. With 40 rows
          // the middle one starts at element 20 and moves within 18 to 22.
          double m = rows * (c + 0.05 * std::sin(i * 0.1));
          x += 10 * std::exp(-(j - m) * (j - m) / 4.0);
        }
        v[static_cast<size_t>(i) * rows + j] = static_cast<float>(x);
      }
    // The NaN sits in column 5, element 3, so callers need at least 6 columns and 4 rows.
    v[5 * rows + 3] = NAN;
    return v;
  }
  // Each pixel becomes six hex digits and pixels are parted by one space, so a pixel starts at
  // every seventh character. FirstLineDiff counts on that width, and the model has to print the
  // same layout.
  static std::string Hex(const Shot &s) {
    std::string out;
    // Grab masks pixels to 24 bits, so six digits and the closing null fit.
    char buf[8];
    for (int y = 0; y < s.h; ++y) {
      for (int x = 0; x < s.w; ++x) {
        std::snprintf(buf, sizeof buf, "%06x", s.at(x, y));
        out += (x ? " " : "") + std::string(buf);
      }
      out += "\n";
    }
    return out;
  }
  // Returns an empty string for equal texts, otherwise the first differing row with a short
  // excerpt of both sides, which keeps the failure message readable for a whole image.
  static std::string FirstLineDiff(const std::string &a, const std::string &b) {
    std::istringstream sa(a), sb(b);
    std::string la, lb;
    for (int n = 0;; ++n) {
      // Both reads happen in each round, with no short circuit between them, so the two texts stay
      // on the same row. The loop ends in success only when both run out together.
      bool ga = static_cast<bool>(std::getline(sa, la)), gb = static_cast<bool>(std::getline(sb, lb));
      if (!ga && !gb) return "";
      if (la != lb) {
        size_t k = 0;
        while (k < la.size() && k < lb.size() && la[k] == lb[k]) ++k;
        // k is rounded down to the start of its pixel: a difference at character 16 is in column 2
        // and the excerpt starts at 14. Twenty characters cover three whole pixels. k never
        // exceeds either length, so substr gets a valid start.
        return "row " + std::to_string(n) + " near column " + std::to_string(k / 7) + ": ours " +
               la.substr(k - k % 7, 20) + " model " + lb.substr(k - k % 7, 20);
      }
    }
  }
  // Writes the floats as their bytes in memory, four to a value and column after column, the same
  // order in which Array takes them.
  static std::string F32(const std::vector<float> &v) {
    std::string s(v.size() * 4, '\0');
    std::memcpy(s.data(), v.data(), s.size());
    return s;
  }
};

TEST_F(Twod, AnswersAndMessages) {
  // Values rise all the way up each column, so there is no peak to label, which is why the label
  // new rows below expect "No column peak".
  std::string a = Array(4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  std::string one = OneD();
  // An answer that starts with ERR stands for a Tcl error with its message; anything else is a
  // normal result. $dir in a script is the same directory as dir_.path() in the expected text.
  struct Case {
    std::string script, want;
  } cases[] = {
      {"ltwod hasOpenGL", "1"},
      {"ltwod labelclasses whatever.dat", ""},
      {"ltwod .x", "ERR wrong # args: should be \"ltwod pathName arrayFob ?options?\""},
      {"ltwod .e {}", ".e"},
      {"winfo class .e", "OGL3DWINDOW"},
      {".e msectopix 10", "-1"},
      {".e pixtomsec 10", "-1"},
      {".e value 1 1", ""},
      {".e xmark", "-1"},
      {".e ymark 3", "-1"},
      {".e",
       "ERR wrong # args: should be \".e option ?arg arg ...?\"\nCommands are: center, cget, configure, data, height, "
       "label, msectopix, pixtomsec, value, width, xmark, xview, ymark"},
      {".e bogus",
       "ERR Bad option \"bogus\": must be center, cget, configure, data, height, label, msectopix, pixtomsec, value, "
       "width, xmark, xview, ymark"},
      {".e data", "ERR usage: .e data <arrayFob> [config options]"},
      {".e height 1", "ERR usage:  .e height"},
      {".e xview", "ERR usage:  .e xview <standard scroll commands>"},
      {".e planes", "ERR usage: .e planes intensityplane (redplane|NULL (greenplane|NULL (blueplane|NULL)))"},
      {".e xysquare 1 2", "ERR wrong # args: should be \".e xysquare [initialize | terminate | startx starty endx endy]\""},
      {".e colormap", "ERR usage: .e colormap <filename>"},
      {".e colormap $dir/none.map", "ERR .e Unable to open colormap file" + dir_.path().string() + "/none.map"},
      {"set f [open $dir/c.map w]; puts $f \"1 0 0\\n0.5\\n2 -1 0\"; close $f; .e colormap $dir/c.map", ""},
      {".e colormap normal", ""},
      {".e colormap /dev/zero", ""},  // read no further than a colormap can need
      {".e data " + one, "ERR expecting a 2-D arrayf object"},
      {".e data nosuch", "ERR expecting 2-D arrayf object"},
      {"ltwod .c " + a + " -colors {#ff0000f}", "ERR Unknown color spec ff0000f"},
      {"winfo exists .c", "0"},
      {"ltwod .c " + a + " -numcolors 70000", "ERR bad numcolors \"70000\": must be at most 65536"},
      {"ltwod .c " + a + " -colpersecond 0", "ERR bad colpersecond \"0\": must be a positive number of columns per second"},
      {"ltwod .s " + a + " -colpersec 100 -high black", ".s"},
      {".s cget -columns", "4"},
      {".s cget -rows", "3"},
      {".s cget -highcolor", "black"},
      {".s configure -colors #f00#00ff00", ""},
      {".s configure -colors #ff0000f", "ERR Unknown color spec ff0000f"},
      {".s cget -colors", "#f00#00ff00"},
      {".s filter 5 " + a, "ERR .s Invalid filter type 5"},
      {".s filter 1 " + one, "ERR " + one + " expecting 2-D arrayf object"},
      {".s edge 2 " + a + " " + a, "ERR .s Invalid edge type2"},
      {".s histogram 4 " + a + " " + a, "ERR .s Invalid histogram type 4"},
      {".s texture " + a + " " + a + " " + a + " " + a + " " + a + " " + a + " " + a, "ERR empty texture rectangle"},
      {".s texture " + a + " " + one + " " + a + " " + a + " " + a + " " + a + " " + a,
       "ERR " + one + " expecting red 2-D object"},
      {".s configure -texturestartx 1 -textureendx 3 -textureendy 3; .s texture [mx zeros 4 4] [mx zeros 4 4] [mx zeros 4 4] "
       "[mx zeros 4 4] [mx zeros 3 4] [mx zeros 4 4] [mx zeros 4 4]",
       "ERR arrayF: expecting Gaussian 2-D object"},
      {".s label bogus", "ERR .s Invalid label option bogus"},
      {".s label topplus", "ERR .s label topplus - No current label"},
      {".s label point 1 2", "ERR .s label point - No current label"},
      {".s label new 1 2", "ERR usage: .s label new column row newflag"},
      {".s label new 1 2 3", "ERR usage: .s label new column row newflag"},
      {".s label new 9 1 1", "ERR No column peak"},
      {".s label new 1 1 0", "ERR Not labeled"},
      {".s label verify {h$A_r+v}", "1"},
      {".s label verify {h$A}", "1"},
      {".s label verify nope", "0"},
      {".s label read $dir/none.lab x.wav", "ERR Unable to open label file " + dir_.path().string() + "/none.lab for read"},
      {".s planes " + a + " nosuch", "ERR nosuch error in flow object"},
      {".s planes " + a + " NULL NULL nosuch", "ERR nosuch expecting 2-D arrayf blue object"},
      {".s planes nosuch", "ERR nosuch error in intensity object"},
      {".s label new 1 1 1", "ERR No column peak"},
  };
  for (const Case &c : cases) {
    std::string got = Eval(c.script);
    // The object named in this message is made inside the script, so its name is not known
    // beforehand. Only the start and the end of the message are compared for this row.
    if (c.want == "ERR arrayF: expecting Gaussian 2-D object")
      EXPECT_TRUE(got.rfind("ERR arrayF:", 0) == 0 && got.find(" expecting Gaussian 2-D object") != std::string::npos)
          << c.script << ": " << got;
    else
      EXPECT_EQ(got, c.want) << c.script;
  }
}

TEST_F(Twod, ValueMarksAndConversions) {
  std::vector<float> v(10 * 4);
  // Each value is its own index, so an answer shows which element was read. At 10 pixels per
  // column and per row, x 25 is column 2 and y 0 is the top element 3, giving 2 * 4 + 3 = 11; y 39
  // is element 0, giving 8.
  for (size_t k = 0; k < v.size(); ++k) v[k] = static_cast<float>(k);
  std::string a = Array(10, 4, v);
  // 10 columns at 100 a second: 10 ms per column at 1 ms per pixel.
  ASSERT_EQ(Eval("ltwod .s " + a + " -colpersecond 100 -width 80 -height 40; pack .s"), "");
  Show();
  // Rows build on each other: the bare xmark answers 45.5 because the row before it set that mark.
  // ymark 10 is a fraction of the height, 10 / 40 = 0.25, and center is the middle of 80 pixels at
  // 1 ms each.
  struct Case {
    std::string script, want;
  } cases[] = {
      {".s value 25 0", "2 3 11.000000"},  // column trunc(25 / 10), top row
      {".s value 25 39", "2 0 8.000000"},
      {".s value 25 40", ""},
      {".s value 120 5", ""},
      {".s msectopix 35", "35"},
      {".s pixtomsec 12", "12.000000"},
      {".s xmark 30", "30.000000"},
      {".s xmark m 45.5", "45.500000"},
      {".s xmark", "45.500000"},
      {".s ymark 10", "0.250000"},
      {".s ymark 0.5 %", "0.500000"},
      {".s configure -markflag 0; .s xmark 3", ""},
      {".s width", "80"},
      {".s height", "40"},
      {".s center", "40.000000"},
  };
  for (const Case &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
}

TEST_F(Twod, XorRectangleIsErasedOnItsOwnWindow) {
  std::string a = Array(100, 8, Ridges(100, 8));
  ASSERT_EQ(Eval("ltwod .a " + a + " -width 100 -height 40; ltwod .b " + a + " -width 100 -height 40; pack .a .b"), "");
  Show();
  Shot a0 = Grab(".a"), b0 = Grab(".b");
  // The corners are given from bottom right to top left, so this also covers a rectangle dragged
  // backwards.
  ASSERT_EQ(Eval(".a xysquare 20 15 5 5"), "");
  Shot a1 = Grab(".a");
  int changed = 0, outside = 0;
  // The rectangle takes x from 5 up to but not including 20, and y from 5 up to and including 15,
  // hence 15 * 11 changed pixels. Anything changed elsewhere is counted apart.
  for (int x = 0; x < a1.w; ++x)
    for (int y = 0; y < a1.h; ++y)
      if (a1.at(x, y) != a0.at(x, y)) (x >= 5 && x < 20 && y >= 5 && y <= 15 ? changed : outside)++;
  EXPECT_EQ(changed, 15 * 11);
  EXPECT_EQ(outside, 0);
  // Another widget's terminate erases it where it was drawn.
  ASSERT_EQ(Eval(".b xysquare terminate"), "");
  // Drawing the same rectangle a second time with xor gives the old pixels back, so the window
  // must match the shot from before exactly, and .b must never have been touched.
  EXPECT_EQ(Diff(Grab(".a"), a0), "");
  EXPECT_EQ(Diff(Grab(".b"), b0), "");
  ASSERT_EQ(Eval(".a xysquare 1 1 4 4; .a xysquare initialize; .b xysquare terminate"), "");
  EXPECT_NE(Diff(Grab(".a"), a0), "");  // forgotten, not erased
}

TEST_F(Twod, FlatImageEqualsTheColourMapModel) {
  // At the default 1000 columns a second and 1 ms per pixel the data fills 150 of the 200 pixels,
  // so the right edge shows the area past the data. The 60 pixels of height give 1.5 pixels to an
  // element, so rows differ in height.
  const int cols = 150, rows = 40;
  std::vector<float> v = Ridges(cols, rows);
  std::string a = Array(cols, rows, v);
  // The model reads the same numbers the widget holds; the file must be written before the first
  // Model call that names it.
  dir_.Write("d.f32", F32(v));
  // The same columns in reverse, for a view whose data changes.
  std::vector<float> back(v.size());
  // Column 0 takes column 149 and so on, which keeps the size the same while the contents differ.
  for (int i = 0; i < cols; ++i)
    for (int j = 0; j < rows; ++j) back[static_cast<size_t>(i) * rows + j] = v[static_cast<size_t>(cols - 1 - i) * rows + j];
  std::string b = Array(cols, rows, back);
  dir_.Write("e.f32", F32(back));
  // A label over columns 20 to 24 on the middle ridge's peak, read from a file the model writes.
  dir_.Write("spec.txt", "3 bl^P 20 25 -1 -1 | 3:3 3:3 3:3 3:3 3:3 |\n");
  Model({"labelwrite", "spec.txt", "1", "t.wav", "1000", "t.lab"});
  // The options and the model's parameters describe one picture twice and must be kept in step by
  // hand. The model wants 16 bits per colour channel, so #123456 is written 121234345656. scroll
  // and after get ".s " put in front, so only the later commands chained in them name the widget.
  struct Case {
    std::string options;
    int numcolors;
    double gamma, min, max;
    std::string low, high, colors;
    bool labels;
    std::string scroll;
    // Changes after the scroll, which must not leave the scrolled image's pixels behind.
    std::string after = "", file = "d.f32";
    double mspp = 0;  ///< 0: 0.7 when the options give it, else 1
  } cases[] = {
      {"", 25, 1, 0, 1, "ffffffffffff", "ffff00000000", "-", false, ""},
      {"-min 0.4 -gamma 2.5 -lowcolor #123456 -highcolor #fedcba -numcolors 7", 7, 2.5, 0.4, 1, "121234345656",
       "fefedcdcbaba", "-", false, ""},
      {"-numcolors 1 -max 0.7", 1, 1, 0, 0.7, "ffffffffffff", "ffff00000000", "-", false, ""},
      {"-colors {#f00#00ff00 #1234567890ab}", 25, 1, 0, 1, "ffffffffffff", "ffff00000000", "#f00#00ff00#1234567890ab",
       true, ""},
      {"-resolution 0.7", 25, 1, 0, 1, "ffffffffffff", "ffff00000000", "-", true, "xview scroll 1 units"},
      {"-resolution 0.7", 7, 2.5, 0.4, 1, "121234345656", "fefedcdcbaba", "-", false, "xview scroll 3 units",
       "configure -min 0.4 -gamma 2.5 -lowcolor #123456 -highcolor #fedcba -numcolors 7"},
      {"-resolution 0.7", 25, 1, 0, 1, "ffffffffffff", "ffff00000000", "-", true, "xview scroll 2 units",
       "label read $dir/t.lab t.wav; .s label activate 3"},
      {"-resolution 0.7", 25, 1, 0, 1, "ffffffffffff", "ffff00000000", "-", false, "xview scroll 2 units",
       "data " + b, "e.f32"},
      // Back over columns drawn before (the kept image), after a shift, a jump and a jump back.
      {"-resolution 0.1", 25, 1, 0, 1, "ffffffffffff", "ffff00000000", "-", false, "xview moveto 0.5",
       "xview moveto 0.45; update; .s xview moveto 0.6; update; .s xview moveto 0.5", "d.f32", 0.1},
      // ... where they were drawn with other colours, or from other data of the same size.
      {"-resolution 0.1", 7, 2.5, 0.4, 1, "121234345656", "fefedcdcbaba", "-", false, "xview moveto 0.5",
       "xview moveto 0.6; update; .s configure -min 0.4 -gamma 2.5 -lowcolor #123456 -highcolor #fedcba "
       "-numcolors 7; .s xview moveto 0.5",
       "d.f32", 0.1},
      {"-resolution 0.1", 25, 1, 0, 1, "ffffffffffff", "ffff00000000", "-", false, "xview moveto 0.5", "data " + b,
       "e.f32", 0.1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    // Each case starts with a new widget, so an image kept from the case before cannot help or
    // harm. destroy accepts a window that does not exist, as in the first round.
    ASSERT_EQ(Eval("destroy .s; ltwod .s " + a + " -width 200 -height 60 " + c.options + "; pack .s"), "");
    // When a case has an after script, that script loads the label itself, once the view has
    // scrolled.
    if (c.labels && c.after.empty()) {
      ASSERT_EQ(Eval(".s label read $dir/t.lab t.wav; .s label activate 3"), "");
    }
    Show();
    if (!c.scroll.empty()) {
      ASSERT_EQ(Eval(".s " + c.scroll), "");
      // The scrolled image has to be really drawn before the change comes, otherwise both would
      // end in one redraw and old pixels could not show up.
      Show();
    }
    if (!c.after.empty()) {
      ASSERT_EQ(Eval(".s " + c.after), "");
      Show();
    }
    double ms = c.mspp ? c.mspp : c.options.find("-resolution 0.7") != std::string::npos ? 0.7 : 1.0;
    int shown = 0;
    // The model needs the first visible pixel, not a time. A left edge at 75 ms with 0.1 ms per
    // pixel gives 750, and rounding absorbs the error of the division.
    if (!c.scroll.empty())
      shown = std::stoi(Eval("expr {int(round([.s pixtomsec 0] / " + std::to_string(ms) + "))}"));
    std::ostringstream mspp, gamma, fmin, fmax;
    mspp << ms;
    gamma << c.gamma;
    fmin << c.min;
    fmax << c.max;
    // The arguments are positional: data file, its columns and rows, window size, columns per
    // second, ms per pixel, first pixel, then colours and range, and last the label spec with the
    // class file.
    std::string want = Model({"flat", c.file, "150", "40", "200", "60", "1000", mspp.str(), std::to_string(shown),
                              std::to_string(c.numcolors), gamma.str(), c.low, c.high, fmin.str(), fmax.str(), c.colors,
                              c.labels ? "spec.txt" : "-", LYRE_ARCHIVE "/pkg/lyre_1.0/labelclasses.dat", "ffffff"})
                           .out;
    std::string ours = Hex(Grab(".s"));
    EXPECT_EQ(FirstLineDiff(ours, want), "");
  }
  // A label's class colour is there (bl^P: red), and inactive labels are not drawn.
  EXPECT_EQ(Eval(".s label value 30 30"), "");
  // The peak number found by the inner call becomes the second argument of the outer one. The last
  // case loads no labels, so the peak there belongs to label 0, meaning none.
  EXPECT_EQ(Eval(".s label labelnumber 20 " + Eval(".s label columnpeaknumber 20 20") + ""), "0");
}

TEST_F(Twod, LabelsThroughTheWidget) {
  // Five columns of two hills (elements 0-2 and 3-5).
  std::vector<float> v;
  // Each column has peaks at element 1 and element 4. The window is 1 pixel wide per column and 10
  // pixels high per element, so y 5 is element 5 on the upper hill and y 55 is element 0 on the
  // lower one.
  for (int i = 0; i < 30; ++i)
    for (float x : {1.f, 3.f, 1.f, 2.f, 5.f, 2.f}) v.push_back(x);
  std::string a = Array(30, 6, v);
  ASSERT_EQ(Eval("ltwod .s " + a + " -width 30 -height 60; pack .s"), "");
  Show();
  // A save under an unknown class drops the label being made, which is why the next topplus finds
  // none and the label is started again. A read that fails on the frame rate also leaves no
  // labels, so the row after it expects 0.
  struct Case {
    std::string script, want;
  } cases[] = {
      {".s label new 10 4 1", "1 10 2 2 2"},
      {".s label column 11", "1 11 2 2 2"},
      {".s label column 12", "1 12 2 2 2"},
      {".s label bottomminus", "1 12 1 2 2"},
      {".s label save 1 xx", "ERR xx - Invalid labelclass name"},
      {".s label topplus", "ERR .s label topplus - No current label"},
      {".s label new 10 4 1", "1 10 2 2 2"},
      {".s label save 1 bl^P", ""},
      {".s label new 3 0 1", "2 3 1 1 2"},
      {".s label save 1 {h$A_r+v}", ""},
      {".s label new 20 0 1", "3 20 1 1 2"},
      {".s label save 1 O_s+ls", ""},
      {".s label labelnumber 10 5", "1"},
      {".s label labelnumber 10 0", "0"},
      {".s label value 10 5", "Label 1: Bilabial Plosive "},
      {".s label value 3 55", "Label 2: /h/ Aspiration region (voiced)"},
      {".s label value 10 55", ""},
      {".s label write $dir/a.lab C:/corpus/nasals/f01.wav", ""},
      {".s label free; .s label labelnumber 10 5", "0"},
      {".s label read $dir/a.lab D:/x/nasals/f01.wav", ""},
      {".s label labelnumber 10 5", "1"},
      {".s configure -colpersecond 100; .s label read $dir/a.lab D:/x/nasals/f01.wav",
       "ERR LABEL read - Framerate 100.000000 does not match original framerate 1000.000000"},
      {".s label labelnumber 10 5", "0"},
      {".s configure -colpersecond 1000; .s label read $dir/a.lab D:/x/nasals/f01.wav", ""},
      {".s label activate {3, 1}", ""},
      {".s label deactivateclass O_", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
  // The recording's path is stored with its last directory and file name only. That is why a file
  // written for a path under C:/corpus can be read back for one under D:/x.
  EXPECT_EQ(dir_.Read("a.lab").substr(0, 36), "2DLABELV1.0\nSPECDATA/nasals/f01.wav\n");
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"a.lab"}));  // no partial file left
  // A damaged file (a range past the data) leaves no labels.
  std::string text = dir_.Read("a.lab");
  ASSERT_NE(text.find("LABEL 1 bl^P 10-11"), std::string::npos) << text;
  // The range is half open, so the label on column 10 alone is stored as 10-11. The damaged text
  // has the same 18 characters but ends at 99, while the data has 30 columns.
  text.replace(text.find("LABEL 1 bl^P 10-11"), 18, "LABEL 1 bl^P 10-99");
  dir_.Write("b.lab", text);
  EXPECT_EQ(Eval(".s label read $dir/b.lab nasals/f01.wav"), "ERR LABEL read - Invalid LABEL line");
  // Column 3 held the second label, whose own line is intact, so a 0 here shows that no part of
  // the damaged file was kept.
  EXPECT_EQ(Eval(".s label labelnumber 3 0"), "0");
}

TEST_F(Twod, RowLabels) {
  // Across the columns at element 2 the values rise and fall twice: two row peaks.
  std::vector<float> v;
  // Element 2 runs 0 1 2 3 0 1 2 3 over the columns, so the first peak covers columns 0 to 3 and
  // the second 4 to 7.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) v.push_back(j == 2 ? static_cast<float>(i % 4) : 0.0f);
  std::string a = Array(8, 4, v);
  ASSERT_EQ(Eval("ltwod .s " + a + " -labeltype 2 -width 8 -height 40; pack .s"), "");
  Show();
  // Column 6 lies in the labelled second peak and column 2 in the first. In pixels, y 15 is
  // element 2, as each element is 10 high and element 3 is on top. Reading the file sets the label
  // type back to 2.
  struct Case {
    std::string script, want;
  } cases[] = {
      {".s label new 5 2 1", "1 5 0 0 1"},
      {".s label save 1 S_c", ""},
      {".s label labelnumber 6 2", "1"},
      {".s label labelnumber 2 2", "0"},  // the first row peak
      {".s label value 6 15", "Label 1: Silence closure "},
      {".s label write $dir/r.lab r.wav", ""},
      {".s configure -labeltype 1; .s label read $dir/r.lab r.wav; .s cget -labeltype", "2"},
      {".s label labelnumber 7 2", "1"},
  };
  for (const Case &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
  // A row label has no column range, which is written as -1--1, and its row range is half open:
  // 2-3 is row 2 alone.
  EXPECT_NE(dir_.Read("r.lab").find("LABEL 1 S_c -1--1 2-3\nLR 2 2-2\n"), std::string::npos) << dir_.Read("r.lab");
}

TEST_F(Twod, ClassFileMissing) {
  // This directory exists but holds no class file; further down the variable is missing
  // altogether. Both must give the same message, and the first failure must not leave a .s that
  // would get in the way of the second.
  setenv("MARVISH_EXEC_PREFIX", dir_.path().c_str(), 1);
  EXPECT_EQ(Eval("ltwod .s {}"), "ERR File 'labelclasses.dat' not found or invalid");
  unsetenv("MARVISH_EXEC_PREFIX");
  EXPECT_EQ(Eval("ltwod .s {}"), "ERR File 'labelclasses.dat' not found or invalid");
}

// Pixels that are neither the clear colour nor the background: a drawn surface.
int Drawn(const Shot &s) {
  int n = 0;
  for (uint32_t p : s.px)
    if (p != 0 && p != 0xffffff) ++n;
  return n;
}

TEST_F(Twod, SurfaceAndPlanesThroughGLX) {
  const int cols = 60, rows = 20;
  std::vector<float> v = Ridges(cols, rows);
  std::string a = Array(cols, rows, v);
  std::vector<float> r(v.size(), 0.5f), z(v.size(), 0);
  std::string red = Array(cols, rows, r), zero = Array(cols, rows, z);
  // Each round replaces the widget, and the one from the last round is used again by the planes
  // commands below.
  for (const char *opts : {"-threed 1", "-threed 1 -doublebuffered 0", "-threed 1 -displaycolumnpeaks 0"}) {
    SCOPED_TRACE(opts);
    ASSERT_EQ(Eval("destroy .s; ltwod .s " + a + " -width 120 -height 80 " + opts + "; pack .s"), "");
    Show();
    Shot s = Grab(".s");
    // The window has 9600 pixels; 500 is a floor that shows a surface was drawn, not a measure of
    // its exact shape.
    EXPECT_GT(Drawn(s), 500);
    EXPECT_EQ(Eval("set ::bgerrors"), "");  // GL reported no error
  }
  // The arguments are intensity, red, green and blue, and NULL leaves the green plane out.
  ASSERT_EQ(Eval(".s planes " + a + " " + red + " NULL " + zero), "");
  Shot p = Grab(".s");
  EXPECT_GT(Drawn(p), 500);
  // The red plane colours the surface: some pixel is red-dominated.
  bool reddish = false;
  // Blue is not looked at, since its plane is zero; red above 100 with green below 40 is enough.
  for (uint32_t x : p.px) reddish = reddish || ((x >> 16) > 100 && ((x >> 8) & 0xff) < 40);
  EXPECT_TRUE(reddish);
  ASSERT_EQ(Eval(".s configure -surface 1 -texturestartx 5 -textureendx 30 -textureendy 15; "
                 "foreach n {i r g b ga m c} {set $n [mx zeros 8 8]}; .s texture $i $r $g $b $ga $m $c; "
                 ".s planes " + a + " NULL " + red),
            "");
  EXPECT_EQ(Eval("set ::bgerrors"), "");
}

TEST_F(Twod, OneScrollBarKeepsTheViewsAligned) {
  // 16000 samples at 16000 a second last 1000 ms, which at 2 ms per pixel is 500 pixels behind a
  // 300 pixel window, so there is room to scroll.
  std::vector<int16_t> samples(16000);
  for (size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<int16_t>(8000 * std::sin(k * 0.05));
  std::string w = MakeWave(samples, 16000);
  // 1001 columns make the same whole width as the recording's and the ruler's 1000 ms.
  std::vector<float> v = Ridges(1001, 16);
  std::string a = Array(1001, 16, v);
  ASSERT_EQ(Eval("scrollbar .sb -orient horizontal -command {apply {args {foreach v {.w .t .r} {$v xview {*}$args}}}}; "
                 "lwave .w " + w + " -width 300 -resolution 2 -xscrollcommand {.sb set}; "
                 "ltwod .t " + a + " -width 300 -colpersec 1000 -resolution 2; "
                 "lscale .r 1000 -width 300 -resolution 2; pack .w .t .r .sb"),
            "");
  Show();
  // The steps follow on from each other and include a jump to the far end, where each view has to
  // stop at the same limit.
  for (const char *scroll : {"moveto 0.3", "scroll 2 pages", "scroll -1 units", "moveto 1.0", "scroll -7 units"}) {
    ASSERT_EQ(Eval(".sb set 0 1; foreach v {.w .t .r} {$v xview " + std::string(scroll) + "}"), "") << scroll;
    Show();
    std::string t = Eval(".t pixtomsec 100"), wt = Eval(".w pixtomsec 100");
    EXPECT_EQ(t, wt) << scroll;
    // The ruler answers with a fraction and ltwod with a whole pixel, so the ruler's answer is cut
    // to an integer before the comparison.
    EXPECT_EQ(Eval(".t msectopix 700"), Eval("expr {int([.r msectopix 700])}")) << scroll;
    EXPECT_EQ(Eval(".t xmark m 640; .w mark m 640; expr {[.t msectopix 640] == [.w msectopix 640]}"), "1") << scroll;
  }
  // Both marks stand in that window column: taking them away changes that column only.
  ASSERT_EQ(Eval("set m [.t pixtomsec 150]; .t xmark m $m; .w mark m $m; .t msectopix $m"), "150");
  Show();
  int col = 150;
  ASSERT_GE(col, 1);
  ASSERT_LT(col, 299);
  for (const char *v : {".t", ".w"}) {
    Shot with = Grab(v);
    // The two widgets name the command differently, xmark and mark. A mark at -1000 ms lies left
    // of the window, so it is no longer seen.
    Eval(std::string(v) + (v[1] == 't' ? " xmark m -1000" : " mark m -1000"));
    Show();
    Shot without = Grab(v);
    // changed stays -1 when the mark was never visible, so the check below fails then too.
    int changed = -1, others = 0;
    for (int x = 0; x < with.w; ++x)
      for (int y = 0; y < with.h; ++y)
        if (with.at(x, y) != without.at(x, y)) {
          if (x == col) changed = x;
          else ++others;
        }
    EXPECT_EQ(changed, col) << v;
    EXPECT_EQ(others, 0) << v;
  }
}

TEST_F(Twod, DestroyedWhileItsCommandsRun) {
  std::string a = Array(20, 5, Ridges(20, 5));
  // data whose options fail ends the widget.
  ASSERT_EQ(Eval("ltwod .s " + a + "; pack .s"), "");
  EXPECT_EQ(Eval(".s data " + a + " -colors #12"), "ERR Unknown color spec 12");
  EXPECT_EQ(Eval("winfo exists .s"), "0");
  // planes runs events: a script there destroys the widget.
  ASSERT_EQ(Eval("ltwod .p " + a + "; pack .p; update"), "");
  // The idle script is already queued when planes starts, so it runs in the middle of that
  // command. planes has to come back without an error although its widget no longer exists.
  EXPECT_EQ(Eval("after idle {destroy .p}; .p planes " + a), "");
  EXPECT_EQ(Eval("winfo exists .p"), "0");
  // The rectangle of a widget that is gone is forgotten, not drawn on another.
  ASSERT_EQ(Eval("ltwod .a " + a + "; ltwod .b " + a + "; pack .a .b; update; .a xysquare 1 1 30 20; destroy .a"), "");
  // The first terminate has nothing left to erase. The coordinates of a million are far outside
  // the window on both sides and must be accepted without an error.
  EXPECT_EQ(Eval(".b xysquare terminate; .b xysquare 2 2 9 9; .b xysquare 1000000 0 -1000000 5; .b xysquare terminate"), "");
  // The texture widget goes: a planes redraw elsewhere reads no freed surface.
  ASSERT_EQ(Eval("ltwod .c " + a + " -surface 1 -textureendx 10 -textureendy 4; pack .c; update; "
                 "foreach n {i r g b ga m c} {set $n [mx zeros 4 4]}; .c texture $i $r $g $b $ga $m $c; destroy .c; "
                 ".b configure -surface 1; .b planes " + a),
            "");
  Drain();
}

}  // namespace
