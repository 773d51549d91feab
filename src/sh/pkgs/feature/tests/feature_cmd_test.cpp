// The feature commands: pipelines against numpy and scipy models on speech,
// dimensions, info, the featureInit messages and refused settings.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "featurepkg.h"
#include "harness.h"
#include "speech.h"
#include "wave_fixture.h"

namespace {

class FeatureCmd : public WaveTest {
 protected:
  void SetUp() override {
    WaveTest::SetUp();
    ASSERT_EQ(Feature_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  }
};

std::vector<std::vector<double>> Rows(const std::string &text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<double> row;
    double v;
    while (ls >> v) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

TEST_F(FeatureCmd, PipelinesMatchModelsOnSpeech) {
  ASSERT_TRUE(th::MakeSpeech(dir_, "s.wav", "Seven green ships.", 8000));
  ASSERT_EQ(Eval("set w [wave read $::dir/s.wav]; set f [open $::dir/x.raw wb]; "
                 "puts -nonewline $f [binary format s* [wave print $w]]; close $f"),
            "");
  struct Case {
    const char *kind, *script;
    double tolerance;  // relative to the row's largest magnitude
  } cases[] = {
      {"spec",
       "set p [feature initialize {preemphasis hamming powerspec} -framesize 1.0 -windowsize 5.5 -preemphasis 0.0 "
       "-samplerate 8000]; mx puts [feature $p $w]",
       1e-6},
      {"mel", "mx puts [feature [feature initialize mel -filters 28 -output 13] $w]", 1e-5},
      {"lpc", "mx puts [feature [feature initialize lpc -order 10 -output 12 -windowsize 20] $w]", 1e-4},
  };
  for (const Case &c : cases) {
    std::string ours = Eval(c.script);
    ASSERT_EQ(ours.rfind("ERR", 0), std::string::npos) << ours;
    auto res = th::Run("/usr/bin/python3", {FEATURE_MODEL, c.kind, "8000", "x.raw", "m.txt"}, dir_.path());
    ASSERT_EQ(res.status, 0) << res.err;
    auto want = Rows(dir_.Read("m.txt"));
    // mx puts gives the rows as a list of lists.
    Tcl_Obj *list = Tcl_NewStringObj(ours.c_str(), -1);
    Tcl_IncrRefCount(list);
    int n = 0;
    Tcl_Obj **rows;
    ASSERT_EQ(Tcl_ListObjGetElements(interp_, list, &n, &rows), TCL_OK);
    ASSERT_EQ((size_t)n, want.size()) << c.kind;
    for (int r = 0; r < n; ++r) {
      int m = 0;
      Tcl_Obj **values;
      Tcl_ListObjGetElements(interp_, rows[r], &m, &values);
      ASSERT_EQ((size_t)m, want[r].size()) << c.kind;
      double top = 1e-30;
      for (double v : want[r]) top = std::max(top, std::fabs(v));
      for (int j = 0; j < m; ++j) {
        double v;
        Tcl_GetDoubleFromObj(interp_, values[j], &v);
        ASSERT_NEAR(v, want[r][j], c.tolerance * top) << c.kind << " row " << r << " value " << j;
      }
    }
    Tcl_DecrRefCount(list);
  }
}

TEST_F(FeatureCmd, DimensionsInfoAndMessages) {
  struct Case {
    const char *script, *want;
  } cases[] = {
      {"set p [feature initialize {preemphasis hamming powerspec} -framesize 1.0 -windowsize 5.5 -preemphasis 0.0 "
       "-samplerate 8000]; feature info $p -framesize -windowsize -filtershape",
       "{preemphasis hamming powerspec} {-framesize 1.0} {-windowsize 5.5} {-filtershape default}"},
      {"mx dim [feature $p [wave zero 1000]]", "995 32"},
      {"set q [feature initialize {preemphasis hamming powerspec} -framesize 1.0 -windowsize 5.5]; "
       "list [catch {feature $q [mk [lrepeat 43 1]] -break} m] [catch {feature $q [mk {1}]}] "
       "[mx dim [feature $q [mk [lrepeat 8 1]]]] [catch {feature $q [mk {1}] -continue -return}]",
       "3 0 {1 32} 2"},
      {"mx dim [feature [feature initialize mel -filters 28 -output 13] [wave zero 1000]]", "100 13"},
      {"feature info [feature initialize mel -filters 28 -output 13] -firstgood -lastfilt -filters",
       "{preemphasis hamming powerspec fbankmel logspec invdct gexp} {-filters 28} {-firstgood 1} {-lastfilt 27}"},
      {"llength [feature info [feature initialize lpc]]", "16"},
      {"feature info [feature initialize plp] -order", "{hamming powerspec fbankbark equalloud invdft durbin "
                                                       "arcepstral gexp} {-order 7}"},
      {"mx dim [feature [feature initialize plp -filters 17 -output 8] [wave zero 1000]]", "100 8"},
      {"mx dim [feature [feature initialize {fbanklinear logspec} -filters 8] {{1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 "
       "16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 38 39 40 41 42 43 44 45 46 47 48 49 50 51 "
       "52 53 54 55 56 57 58 59 60 61 62 63 64}}]",
       "1 8"},
      {"feature [feature initialize {fbanklinear logspec} -filters 8] {{1 2 3}}",
       "ERR Input feature array: {1 2 3} is not compatible with feature object: feature/feature:NUM"},
      {"feature initialize {}", "ERR featureInit[0]: Feature processing type not set"},
      {"feature initialize nothing", "ERR featureInit[0]: Feature processing type not set"},
      {"feature initialize {fbankmel} -filtershape trapesium",
       "ERR featureInit[3]: Trapesium filters only supported for Bark scale filter bank."},
      {"feature initialize invdct", "ERR featureInit[1]: Frequency scale not set."},
      {"feature initialize {rasta} -scale mel -firinit {1 2 3}", "ERR wrong size for fir init array."},
      {"feature initialize {rasta} -scale mel -filters 4 -iirinit {1 2 3}", "ERR wrong size for iir init array."},
      {"feature initialize mel -framesize 0", "ERR -framesize 0 ms gives no frame shift at 8000 Hz"},
      {"feature initialize mel -windowsize 0.1", "ERR -windowsize 0.1 ms gives a window of fewer than 2 samples"},
      {"feature initialize mel -lfreq -10", "ERR -lfreq -10 must not be negative"},
      {"feature initialize plp -filters 1", "ERR -filters 1 is outside 2..4096"},
      {"feature initialize mel -scale octave", "ERR -scale must be linear, bark or mel, not \"octave\""},
      {"mx dim [feature [feature initialize lpc -order 200] [wave zero 1000]]", "100 8"},
      {"mx dim [feature [feature initialize mel -ufreq 9000] [wave zero 1000]]", "100 8"},
      {"feature reset [set r [feature initialize mel]]; expr {[feature reset $r] eq $r}", "1"},
  };
  for (const Case &c : cases) {
    std::string got = Eval(c.script);
    size_t at = got.find("feature/feature:");
    if (at != std::string::npos) got = got.substr(0, at) + "feature/feature:NUM";
    EXPECT_EQ(got, c.want) << c.script;
  }
}

TEST_F(FeatureCmd, FrameSequenceStages) {
  ASSERT_EQ(Eval("proc show {m} { concat {*}[lmap r [mx puts $m] {lmap v $r {format %.4g $v}}] }"), "");
  struct Case {
    const char *script, *want;
  } cases[] = {
      // Deltas over +-2 frames, the first frame standing for those before it, the last repeated by the flush.
      {"set d [feature delta initialize -order 2 -sigmaT2 1]; show [feature delta $d {0 1 2 3 4}]", "0.5 0.8"},
      {"show [feature delta flush $d]", "1 0.8 0.5"},
      {"feature delta reset $d; show [feature delta $d {0 1 2 3 4} -flush]", "0.5 0.8 1 0.8 0.5"},
      {"set d [feature delta initialize 1]; show [feature delta $d {0 1 2 3 4} -flush]", "2.5 4 5 4 2.5"},
      {"set d [feature delta initialize 1]; list [catch {feature delta $d {1} -break}] "
       "[catch {feature delta $d {1} -error}] [catch {feature delta $d {1} -return}]",
       "3 1 2"},
      {"feature delta reset $d; list [catch {feature delta $d {1} -continue}] [feature delta $d {1}]", "4 {}"},
      {"feature delta $d {{1 2}}", "ERR Input feature dimension does not match preset value."},
      {"feature delta", "ERR wrong args: should be initialize || info || reset || flush || deltaob %s infeats %s "
                        "deltafeats ?s"},
      {"feature delta initialize -order 0 1", "ERR -order 0 is outside 1..1000"},
      // The running mean: the first N frames their plain average, later ones the mean so far.
      {"set m [feature mean initialize -framesize 10 -delay 30 -feature 1]; feature mean $m {3 6}", ""},
      {"show [feature mean $m {9 12}]", "-3 0 3 4.5"},
      {"feature mean info $m", "10.000000 3.000000 1"},
      {"feature mean reset $m; show [feature mean $m {2 4} -flush]", "-1 1"},
      {"feature mean initialize -delay 5", "ERR -delay 5 ms holds no whole frame of -framesize 10 ms"},
      // Delay.
      {"set y [feature delay initialize 2 -feature 1]; show [feature delay $y {1 2 3 4}]", "1 2"},
      {"feature delay reset $y; show [feature delay $y {1 2 3 4} -flush]", "1 2 3 4"},
      {"feature delay info $y", "2.000000 1.000000"},
      {"feature delay initialize -1", "ERR bad flag \"-1\" should be -feature."},
      {"feature delay initialize -- -1", "ERR delay -1 is outside 0..1048576"},
      // FIR across frames: the first tap meets the newest frame; before the start the frames mirror.
      {"show [feature fir [feature fir initialize {{0 1 0}}] {5 6 7}]", "5 5 6"},
      {"show [feature fir [feature fir initialize {{0 1 0}} -causal] {5 6 7} -flush]", "5 6 7"},
      {"show [feature fir [feature fir initialize {{1 0 0}} -causal] {5 6 7} -flush]", "6 7 7"},
      {"show [feature fir [feature fir initialize {{0 1 0} {1 0 0}} -lastfilt 1] {{5 1} {6 2} {7 3}}]",
       "5 1 5 2 6 3"},
      {"show [feature fir [feature fir initialize {{0.5 0.5 0 0}}] {{4} {8}} -flush]", "4 6"},
      {"feature fir info [feature fir initialize {{0 1 0}}]", "{0.000000 1.000000 0.000000}"},
      {"list [catch {feature fir [feature fir initialize {{0 0 0 0 1}}] {1}} m] $m", "1 {}"},
      {"feature fir initialize {{0 1 0}} -lastfilt 2", "ERR -lastfilt 2 is outside 1..1 (the tap rows)"},
      {"feature fir initialize {{0 1 0} {1 0 0}} -feature 1", "ERR -feature 1 is below -lastfilt 2"},
      {"feature fir initialize {{0 1 0}} -firstgood 1", "ERR -firstgood 1 is outside 0..0"},
      // Whitening.
      {"show [feature whiten [feature whiten initialize {{2 0} {0 3}} {{1 1}}] {{3 4} {1 1}}]", "4 9 0 0"},
      {"feature whiten [feature whiten initialize {{2 0} {0 3}} {{1 1}}] {{3 4 5}}",
       "ERR Input feature dimension does not match preset value."},
      {"feature whiten initialize {{2 0 1} {0 3 1}} {{1 1}}",
       "ERR wob must be a square matrix and uob a vector of as many values"},
  };
  for (const Case &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
}

TEST_F(FeatureCmd, HmfccMatchesModel) {
  ASSERT_TRUE(th::MakeSpeech(dir_, "h.wav", "Nine bright stars.", 16000));
  std::string ours = Eval(R"(
    set w [wave read $::dir/h.wav]
    set f [open $::dir/x.raw wb]; puts -nonewline $f [binary format s* [wave print $w]]; close $f
    join [mx puts [hmfcc [hmfcc initialize] $w]] "\n"
  )");
  ASSERT_EQ(ours.rfind("ERR", 0), std::string::npos) << ours;
  auto res = th::Run("/usr/bin/python3", {HMFCC_MODEL, "x.raw", "m.txt"}, dir_.path());
  ASSERT_EQ(res.status, 0) << res.err;
  auto want = Rows(dir_.Read("m.txt")), got = Rows(ours);
  ASSERT_EQ(got.size(), want.size());
  ASSERT_GT(got.size(), 50u);
  for (size_t r = 0; r < got.size(); ++r) {
    ASSERT_EQ(got[r].size(), 13u);
    for (size_t j = 0; j < 13; ++j)
      ASSERT_NEAR(got[r][j], want[r][j], 1e-4 * std::max(1.0, std::fabs(want[r][j]))) << "row " << r << " " << j;
  }
  struct Case {
    const char *script, *want;
  } cases[] = {
      {"hmfcc [hmfcc initialize] [mk [lrepeat 399 1] 16000]",
       "ERR wave \"wave:NUM\" is shorter than one window of 400 samples"},
      {"mx dim [hmfcc [hmfcc initialize] [mk [lrepeat 400 1] 16000]]", "1 13"},
      {"hmfcc initialize -mfccSmpPeriod 0", "ERR -mfccSmpPeriod 0 must be positive"},
      {"hmfcc initialize -mfccChlNum 0", "ERR -mfccChlNum 0 is outside 2..1024"},
      {"hmfcc initialize -mfccFramePeriod 100", "ERR -mfccFramePeriod 100 gives no frame shift"},
  };
  for (const Case &c : cases) {
    std::string got = Eval(c.script);
    size_t at = got.find("wave:");
    if (at != std::string::npos) got.replace(at + 5, got.find('"', at) - at - 5, "NUM");
    EXPECT_EQ(got, c.want) << c.script;
  }
}

}  // namespace
