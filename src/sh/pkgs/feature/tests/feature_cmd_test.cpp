// The feature commands: pipelines against numpy, scipy and SPTK on speech,
// dimensions, info, the featureInit messages and refused settings.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "featurepkg.h"
#include "harness.h"
#include "speech.h"
#include "wave_fixture.h"

namespace {

// Drives the commands through Tcl scripts in a fresh interpreter and checks what they print.
// Numeric output is parsed into rows and held against a Python model or the SPTK tools, run as
// separate processes on the same samples; small inputs are held against literal strings. A failing
// script comes back from Eval as text starting with "ERR", so error messages are compared like any
// other result. The case tables run top to bottom in one interpreter, and later scripts use
// variables and stage state left by earlier ones, so their order matters.
class FeatureCmd : public WaveTest {
 protected:
  // The base set-up goes first because Feature_Init works on the interpreter it provides.
  void SetUp() override {
    WaveTest::SetUp();
    ASSERT_EQ(Feature_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  }
};

// Splits text into one row per line. An empty line gives an empty row, and reading a line stops at
// the first word that isn't a number, so a stray message shows up as a wrong row size.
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


// Rows as native floats, the way the signal-processing tools read them.
std::string Floats(const std::vector<std::vector<double>> &rows) {
  std::string bytes;
  for (const auto &row : rows)
    for (double v : row) {
      // Narrowed to 32 bits first, since appending the double itself would write eight bytes per
      // value.
      float f = (float)v;
      bytes.append((const char *)&f, sizeof f);
    }
  return bytes;
}

// Width counts values, not bytes. A tail too short for a whole row is dropped, so lost output
// shows as a smaller row count in the comparison.
std::vector<std::vector<double>> FloatRows(const std::string &bytes, size_t width) {
  std::vector<std::vector<double>> rows;
  const size_t n = bytes.size() / sizeof(float);
  for (size_t i = 0; i + width <= n; i += width) {
    std::vector<double> row(width);
    for (size_t j = 0; j < width; ++j) {
      float f;
      // Copied bytewise because the character buffer has no alignment promise for floats.
      memcpy(&f, bytes.data() + (i + j) * sizeof f, sizeof f);
      row[j] = f;
    }
    rows.push_back(row);
  }
  return rows;
}

// Each value within tolerance of the row's largest magnitude.
void ExpectRowsNear(const std::vector<std::vector<double>> &got, const std::vector<std::vector<double>> &want,
                    double tolerance, const char *what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t r = 0; r < got.size(); ++r) {
    ASSERT_EQ(got[r].size(), want[r].size()) << what << " row " << r;
    // The tiny floor keeps the tolerance above zero for a row of zeros, which then has to be
    // matched almost exactly. For a row whose largest value is 50, a tolerance of 1e-4 allows
    // 0.005 on each value, the small ones included.
    double top = 1e-30;
    for (double v : want[r]) top = std::max(top, std::fabs(v));
    for (size_t j = 0; j < got[r].size(); ++j)
      ASSERT_NEAR(got[r][j], want[r][j], tolerance * top) << what << " row " << r << " value " << j;
  }
}

TEST_F(FeatureCmd, PipelinesMatchModelsOnSpeech) {
  ASSERT_TRUE(th::MakeSpeech(dir_, "s.wav", "Seven green ships.", 8000));
  // The samples are dumped as little-endian 16-bit integers, so the model starts from the same
  // numbers as the commands. The variable w stays set for the scripts below.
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
    // Each script sits inside a command substitution, so a leading "set p ...;" is run but only
    // the last command's rows are joined, one per line.
    std::string ours = Eval(std::string("join [") + c.script + "] \\n");
    // Looks for ERR at the very start only, to report a script's own message before it is parsed
    // as numbers.
    ASSERT_EQ(ours.rfind("ERR", 0), std::string::npos) << ours;
    // The model runs inside the test directory, which is why plain file names are enough for its
    // input and output.
    auto res = th::Run("/usr/bin/python3", {FEATURE_MODEL, c.kind, "8000", "x.raw", "m.txt"}, dir_.path());
    ASSERT_EQ(res.status, 0) << res.err;
    auto want = Rows(dir_.Read("m.txt"));
    ExpectRowsNear(Rows(ours), want, c.tolerance, c.kind);
  }
}

// Each LPC stage and the delta stage against SPTK, every stage fed what the one before it gave ours.
TEST_F(FeatureCmd, LpcStagesAndDeltasMatchSptk) {
  const std::string sptk = "/usr/libexec/sptk/bin/";
  ASSERT_TRUE(th::MakeSpeech(dir_, "s.wav", "Seven green ships.", 8000));
  auto rows = [&](const char *words, const char *options) {
    // Each call builds a new pipeline and reads the wave again, so the chains share no state and
    // row r is the same frame in all of them.
    return Rows(Eval(std::string("join [mx puts [feature [feature initialize {") + words + "} -windowsize 20 " +
                     options + "] [wave read $::dir/s.wav]]] \\n"));
  };
  // Silent frames have no predictor: SPTK refuses them, ours gives 1 and zeros.
  auto framed = rows("hamming", "");
  // Keeps the indices of frames whose windowed energy exceeds 1000, not the frames themselves, so
  // one choice can be applied to the output of every stage.
  std::vector<size_t> voiced;
  for (size_t r = 0; r < framed.size(); ++r) {
    double e = 0;
    for (double v : framed[r]) e += v * v;
    if (e > 1e3) voiced.push_back(r);
  }
  // Guards against a comparison that passes because hardly any frames were left.
  ASSERT_GT(voiced.size(), 50u);
  auto pick = [&](const std::vector<std::vector<double>> &all) {
    std::vector<std::vector<double>> some;
    // Using at() makes a stage that returned too few rows throw instead of reading past the end.
    for (size_t r : voiced) some.push_back(all.at(r));
    return some;
  };
  // 20 ms at 8000 Hz is 160 samples, the frame length that acorr is given below.
  ASSERT_EQ(framed[0].size(), 160u);
  // Order 10 gives lags 0 to 10, hence the 11 values per row read back from SPTK.
  auto acorr = pick(rows("hamming autocorr", "-order 10"));
  auto durbin = pick(rows("hamming autocorr durbin", "-order 10"));
  auto cepstra = pick(rows("hamming autocorr durbin arcepstral", "-order 10 -output 13"));

  // Ours normalises by r[0].
  auto res = th::Run(sptk + "acorr", {"-m", "10", "-l", "160"}, dir_.path(), Floats(pick(framed)));
  ASSERT_EQ(res.status, 0) << res.err;
  auto want = FloatRows(res.out, 11);
  // r0 has to be a copy: the first division sets row[0] to 1, and a reference would leave the
  // other lags undivided.
  for (auto &row : want)
    for (double r0 = row[0]; double &v : row) v /= r0;
  ExpectRowsNear(acorr, want, 1e-5, "acorr");

  // SPTK gives the gain K = sqrt(E); ours 1 / E.
  res = th::Run(sptk + "levdur", {"-m", "10"}, dir_.path(), Floats(acorr));
  ASSERT_EQ(res.status, 0) << res.err;
  want = FloatRows(res.out, 11);
  // For K = 2 the energy E is 4, so the first value becomes 0.25; the predictor coefficients after
  // it stay as they are.
  for (auto &row : want) row[0] = 1 / (row[0] * row[0]);
  ExpectRowsNear(durbin, want, 1e-3, "levdur");

  // From ours: the gain back to K; SPTK's c0 is ln K, ours ln E.
  auto lpc = durbin;
  // Undoes the conversion above on our own rows: 1 / E = 0.25 gives K = 2.
  for (auto &row : lpc) row[0] = std::sqrt(1 / row[0]);
  // -M 12 asks for c0 to c12, which makes the 13 values per row of the arcepstral output.
  res = th::Run(sptk + "lpc2c", {"-m", "10", "-M", "12"}, dir_.path(), Floats(lpc));
  ASSERT_EQ(res.status, 0) << res.err;
  want = FloatRows(res.out, 13);
  // ln E = ln K^2 = 2 ln K, so only c0 needs doubling.
  for (auto &row : want) row[0] *= 2;
  ExpectRowsNear(cepstra, want, 1e-4, "lpc2c");

  // The regression deltas over +-2 frames, the ends repeated on both sides.
  std::string script = "set d [feature delta initialize -order 2 -sigmaT2 13]; join [mx puts [feature delta $d {";
  for (const auto &row : cepstra) {
    script += "{";
    for (double v : row) script += std::to_string(v) + " ";
    script += "} ";
  }
  // The flush brings out the frames still waiting for later context, so there are as many delta
  // rows as cepstral rows.
  script += "} -flush]] \\n";
  auto deltas = Rows(Eval(script));
  // The same values as Tcl read them.
  std::vector<std::vector<double>> input;
  for (const auto &row : cepstra) {
    input.push_back({});
    // The script carries six decimals per value, so the same rounding is applied here; otherwise
    // SPTK would work on slightly different input.
    for (double v : row) input.back().push_back(std::stod(std::to_string(v)));
  }
  // The weights are k / (2 * (1 + 4)) for k from -2 to 2, the divisor that -sigmaT2 selects in the
  // script.
  res = th::Run(sptk + "delta", {"-m", "12", "-d", "-0.2", "-0.1", "0", "0.1", "0.2"}, dir_.path(), Floats(input));
  ASSERT_EQ(res.status, 0) << res.err;
  want.clear();
  // SPTK puts the 13 static values before the 13 deltas, so the first half of each row is skipped.
  for (auto &row : FloatRows(res.out, 26)) want.push_back(std::vector<double>(row.begin() + 13, row.end()));
  ExpectRowsNear(deltas, want, 1e-4, "delta");
}

TEST_F(FeatureCmd, DimensionsInfoAndMessages) {
  // The q cases count samples at 8000 Hz, where a 5.5 ms window is 44 and a 1 ms shift is 8. After
  // 43 samples there is no row, so -break gives code 3; one more completes the window, and another
  // 8 give exactly one row. With -continue and -return both set the result is 2, so return wins.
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
    // The object's number depends on what was created before, so it is replaced by NUM. The rest
    // of the text goes with it, which means nothing after the name is compared.
    size_t at = got.find("feature/feature:");
    if (at != std::string::npos) got = got.substr(0, at) + "feature/feature:NUM";
    // A mismatch doesn't end the loop, but one failed case can make later ones fail through the
    // variables they share.
    EXPECT_EQ(got, c.want) << c.script;
  }
}

TEST_F(FeatureCmd, FrameSequenceStages) {
  // Flattens the rows into a single list with four significant digits, so the expected strings
  // don't show where a row ends: "4 9 0 0" is two rows of two values.
  ASSERT_EQ(Eval("proc show {m} { concat {*}[lmap r [mx puts $m] {lmap v $r {format %.4g $v}}] }"), "");
  // For 0 1 2 3 4 the first delta is (1 - 0) + 2 * (2 - 0) = 5, with frame 0 standing in for those
  // before it. Divided by 10 under -sigmaT2 that is 0.5, and without the flag the result is 2.5.
  // The run gives two rows and the flush the other three.
  struct Case {
    // In the mean cases the average of 3 6 9 is 6, giving -3 0 3; the fourth frame uses all four
    // values, so 12 - 7.5 = 4.5. For the taps 0.5 0.5 0 0 the frame before the start mirrors the
    // first, so 4 and 8 give (4 + 4) / 2 = 4 and (8 + 4) / 2 = 6.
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
  // The stage objects keep their frames from one case to the next: the first flush case returns
  // what the case before it left waiting, and the resets mark where a clean start is needed.
  for (const Case &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
}

TEST_F(FeatureCmd, HmfccMatchesModel) {
  ASSERT_TRUE(th::MakeSpeech(dir_, "h.wav", "Nine bright stars.", 16000));
  // The raw dump and the features come from the same wave object, so the model and the command see
  // identical samples.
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
  // Rules out agreement on an almost empty output.
  ASSERT_GT(got.size(), 50u);
  for (size_t r = 0; r < got.size(); ++r) {
    ASSERT_EQ(got[r].size(), 13u);
    // The allowed error is absolute for small values and relative for large ones: 1e-4 up to a
    // magnitude of 1, and 0.002 for an expected 20.
    for (size_t j = 0; j < 13; ++j)
      ASSERT_NEAR(got[r][j], want[r][j], 1e-4 * std::max(1.0, std::fabs(want[r][j]))) << "row " << r << " " << j;
  }
  // The first two cases sit on either side of the window length: 399 samples are refused, while
  // 400 give exactly one frame of 13 values.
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
    // Replaces just the number between "wave:" and the closing quote, five being the length of
    // "wave:", so the rest of the message is still compared.
    if (at != std::string::npos) got.replace(at + 5, got.find('"', at) - at - 5, "NUM");
    EXPECT_EQ(got, c.want) << c.script;
  }
}

}  // namespace
