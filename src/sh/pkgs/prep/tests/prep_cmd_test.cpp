// The prep commands: DC removal and the FIR prefilter against scipy and
// sox, streaming, saturation, and the refused settings.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "wave_fixture.h"
#include "preppkg.h"
#include "speech.h"
#include "wavepkg.h"
#include "wavfix.h"

namespace {

// Drives the prep commands through Tcl scripts and compares their waves with a Python model, with
// sox and with small cases worked out by hand. The fixture loads the package and defines a save
// procedure and a tap list in the interpreter, which the scripts then use. Raw files in the test's
// directory carry samples between the interpreter, the outside programs and the C++ comparisons.
// The case tables run in order in one interpreter, so a later script may use a filter that an
// earlier one created.
class PrepCmd : public WaveTest {
 protected:
  void SetUp() override {
    WaveTest::SetUp();
    ASSERT_EQ(Prep_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    // The samples are saved as little-endian 16-bit values. The taps run over i = -40..40,
    // symmetric about the middle, which is why the tests use a group delay of 40. At i = 0 the
    // sinc would divide by zero, so its limit 2 * 600 / 8000 = 0.15 stands there.
    ASSERT_EQ(Eval(R"(
      proc save {w file} {
        set f [open $::dir/$file wb]; puts -nonewline $f [binary format s* [wave print $w]]; close $f
      }
      # An 81-tap low-pass at 600 Hz for 8000 Hz, Hamming-windowed.
      set taps {}
      for {set i -40} {$i <= 40} {incr i} {
        set x [expr {2 * 600.0 / 8000}]
        set s [expr {$i == 0 ? $x : sin(acos(-1) * $x * $i) / (acos(-1) * $i)}]
        lappend taps [expr {$s * (0.54 + 0.46 * cos(acos(-1) * $i / 40))}]
      }
    )"),
              "");
  }
  std::vector<int16_t> Samples(const std::string &file) { return th::ReadPcm16(dir_.Read(file)); }
};

TEST_F(PrepCmd, DcRemovalAgainstScipyAndSaturation) {
  ASSERT_TRUE(th::MakeSpeech(dir_, "s.wav", "Nine bright stars.", 16000));
  // Four blocks of 400 samples at 3000 put a strong constant level into the speech, so the filter
  // has something to remove.
  ASSERT_EQ(Eval("set w [wave read $::dir/s.wav]; set x [wave scale $w 1]; "
                 "foreach i {0 1 2 3} { wave insert $x [mk [lrepeat 400 3000] 16000] 0 }; save $x x.raw; "
                 "set d [prep !dc initialize -rate 16000]; save [prep !dc $d $x] y.raw; "
                 "prep !dc info $d"),
            "{-tau 300.0} {-rate 16000.0}");
  // The model takes the mean's decay factor per sample, 0.5 to the power of the rate in kHz over
  // tau: 0.5^(16/300) is about 0.964.
  auto res = th::Run("/usr/bin/python3", {PREP_MODEL, "dc", std::to_string(std::pow(0.5, 16.0 / 300)), "x.raw", "m.raw"},
                     dir_.path());
  ASSERT_EQ(res.status, 0) << res.err;
  std::string m = dir_.Read("m.raw");
  // The model writes its results as 8-byte doubles, copied out because the string's bytes need not
  // be aligned for them.
  std::vector<double> want(m.size() / 8);
  memcpy(want.data(), m.data(), m.size());
  std::vector<int16_t> got = Samples("y.raw");
  ASSERT_EQ(got.size(), want.size());
  size_t off = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    // The mean is kept as a float: a rounding boundary may fall one step apart.
    ASSERT_LE(std::fabs(got[i] - want[i]), 1.0) << "sample " << i;
    off += got[i] != want[i];
  }
  // A one-step difference is allowed on any sample, but on fewer than one in a hundred, so a
  // steady offset of one would still fail.
  EXPECT_LT(off, got.size() / 100);

  // In the square wave the decay factor is 0.5^(8/5), about 0.33. The step down is 65535 below the
  // mean, so it clips to -32768; the next outputs are -65535 * 0.33 = -21618 and then -7131. After
  // a reset the first sample passes unchanged, because the mean it is compared with is still 0.
  struct Case {
    const char *script, *want;
  } cases[] = {
      // A full-scale square wave: the mean has followed the top, the step down saturates.
      {"set d [prep !dc initialize -tau 5]; set q [prep !dc $d [mk [concat [lrepeat 40 32767] [lrepeat 40 -32768]]]]; "
       "lrange [wave print $q] 38 42",
       "0 0 -32768 -21618 -7131"},
      {"prep !dc reset $d; lindex [wave print [prep !dc $d [mk {100 100}]]] 0", "100"},
      {"prep !dc info $d -rate", "{-rate 8000.0}"},
      {"set out [mk {1 2 3}]; prep !dc $d [mk {5 5 5 5} 16000] $out; list [wave info -samples -rate $out]",
       "{4 16000.0}"},
      {"prep !dc", "ERR wrong # args:should be !dc initialize || reset || info || dcrmob(string) wave(string) "
                   "?outwave(string)"},
      {"prep !dc initialize -tau -5", "ERR -tau -5 must be positive"},
      {"prep !dc initialize -rate 0", "ERR -rate 0 must be positive"},
      {"prep !dc $d", "ERR wrong # args: should be \"prep !dc dcrmob wave ?outwave?\""},
  };
  for (const Case &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
}

TEST_F(PrepCmd, FirAgainstScipyAndSox) {
  std::string sox = th::RequireTool("sox", "sox");
  ASSERT_TRUE(th::MakeSpeech(dir_, "s.wav", "Nine bright stars shine tonight.", 8000));
  // One second at 8000 Hz goes through the same filter twice, first without and then with a flush.
  // The reset between them keeps the first run's history out of the second, and "--" ends the
  // options so that a tap list starting with a minus sign is not read as one.
  ASSERT_EQ(Eval("set w [wave extract -begin 0 -end 1000 [wave read $::dir/s.wav]]; save $w x.raw; "
                 "set f [prep fir initialize -groupdelay 40 -- $taps]; save [prep fir $f $w] part.raw; "
                 "prep fir reset $f; save [prep fir -flush $f $w] y.raw; llength [prep fir info $f]"),
            "81");
  std::string tapText = Eval("join $taps");
  auto res = th::Run("/usr/bin/python3", {PREP_MODEL, "fir", "40", tapText, "x.raw", "m.raw"}, dir_.path());
  ASSERT_EQ(res.status, 0) << res.err;
  std::vector<int16_t> x = Samples("x.raw"), y = Samples("y.raw"), part = Samples("part.raw"), m = Samples("m.raw");
  ASSERT_EQ(x.size(), 8000u);
  // Equality is exact here, so rounding and the treatment of both ends must agree with the model.
  EXPECT_TRUE(y == m) << "flushed run against scipy";
  // Without -flush the last 40 samples stay as they came in.
  ASSERT_EQ(part.size(), 8000u);
  // The 40-sample delay leaves 8000 - 40 = 7960 outputs, and these must not depend on whether a
  // flush follows.
  EXPECT_TRUE(std::equal(part.begin(), part.begin() + 7960, m.begin()));
  EXPECT_TRUE(std::equal(part.begin() + 7960, part.end(), x.begin() + 7960));

  // sox applies the same taps; away from the ends (which it pads with zeros) within 1 LSB.
  dir_.Write("taps.txt", tapText + "\n");
  res = th::Run(sox, {"-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", "x.raw", "-t", "raw", "sox.raw",
                      "fir", "taps.txt"},
                dir_.path());
  ASSERT_EQ(res.status, 0) << res.err;
  std::vector<int16_t> s = Samples("sox.raw");
  ASSERT_EQ(s.size(), y.size());
  // A centred window of 81 taps reaches 40 samples past either end, so leaving out 80 on each side
  // clears the padded region with room to spare.
  for (size_t i = 80; i + 80 < s.size(); ++i) ASSERT_LE(std::abs(s[i] - y[i]), 1) << "sample " << i;
}

TEST_F(PrepCmd, FirStreamsAndRefusesWhatCannotWork) {
  // Before the start the first sample is repeated, and after a flush the last one. With taps 0.25
  // 0.5 0.25 1 and delay 2, the first output covers 8 8 0 4 and gives 2 + 4 + 0 + 4 = 10; the
  // second covers 8 0 4 100 and gives 103. Four unit taps with delay 3 over {1 2} sum 1 2 2 2 = 7
  // and then 2 2 2 2 = 8. Without a flush that input is too short for any output and comes back as
  // it was.
  struct Case {
    const char *script, *want;
  } cases[] = {
      // Pieces of 3, 1 and 5 samples then a flush give the whole flushed run, the delay absorbed once.
      {"set f [prep fir initialize {0.25 0.5 0.25 1}]; set whole [wave print [prep fir -flush $f [mk {8 0 4 100 -4 2 "
       "6 0 12}]]]; prep fir reset $f; set a [wave print [prep fir $f [mk {8 0 4}]]]; "
       "set b [wave print [prep fir $f [mk {100}]]]; set c [wave print [prep fir -flush $f [mk {-4 2 6 0 12}]]]; "
       "concat $whole | $a | $b | $c",
       "10 103 23 52 30 2 16 17 21 | 10 0 4 | 103 | 23 52 30 2 16 17 21"},
      // The first tap meets the oldest sample; the delay defaults to half the taps.
      {"prep fir -flush [prep fir initialize -groupdelay 0 {1 0 0}] [mk {1 2 3}]", "wave:NUM"},
      {"wave print [prep fir -flush [prep fir initialize -groupdelay 0 {1 0 0}] [mk {1 2 3}]]", "1 1 1"},
      {"wave print [prep fir -flush [prep fir initialize -groupdelay 2 {1 0 0}] [mk {1 2 3}]]", "1 2 3"},
      {"wave print [prep fir -flush [prep fir initialize {0 0 0 1}] [mk {1 2 3 4 5}]]", "3 4 5 5 5"},
      {"wave print [prep fir [prep fir initialize -groupdelay 3 {1 1 1 1}] [mk {1 2}]]", "1 2"},
      {"wave print [prep fir -flush [prep fir initialize -groupdelay 3 {1 1 1 1}] [mk {1 2}]]", "7 8"},
      {"wave print [prep fir [prep fir initialize {20000 20000}] [mk {2 2 -2 -2 1}]]", "32767 0 -32768 -20000 1"},
      {"prep fir info [prep fir initialize {0.5 0.25}]", "0.5 0.25"},
      {"prep fir initialize {}", "ERR coeffs: the filter needs at least one tap"},
      {"prep fir initialize -groupdelay 3 {1 2 3}", "ERR -groupdelay 3 is outside 0..2"},
      {"prep fir initialize -groupdelay -1 {1 2 3}", "ERR -groupdelay -1 is outside 0..2"},
      {"prep fir initialize {1 x}", "ERR expected floating-point number but got \"x\""},
      {"prep fir reset dcrm:0", "ERR \"fir\" object \"dcrm:0\" does not exist"},
  };
  for (const Case &c : cases) {
    std::string got = Eval(c.script);
    // Wave names carry a number that depends on how many were made before, so a result that begins
    // with one is reduced to a fixed text.
    size_t at = got.find("wave:");
    if (at == 0) got = "wave:NUM";
    EXPECT_EQ(got, c.want) << c.script;
  }
}

}  // namespace
