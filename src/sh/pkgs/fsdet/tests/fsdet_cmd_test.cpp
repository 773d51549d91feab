// The fsdet commands in an interpreter with the real packages: the detectors' cases as one table
// (energies made here), both detectors on both front ends over espeak-ng speech, the messages,
// ratio mode on silence, getnet and lifetimes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "enginetest.h"
#include "fsdetpkg.h"
#include "mfccpkg.h"
#include "nn.h"
#include "nnpkg.h"
#include "obfile.h"
#include "obj.h"
#include "rtcl.h"
#include "speech.h"
#include "svec.h"
#include "voiceactivation.h"
#include "wavepkg.h"
#include "wavfix.h"

namespace {

class FsdetCmd : public th::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    for (auto init : {Rtcl_Init, Wave_Init, Mfccdd_Init, Nn_Init, Fsdet_Init})
      ASSERT_EQ(init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    Tcl_SetVar(interp_, "va12", VA12_OB, TCL_GLOBAL_ONLY);
    Tcl_SetVar(interp_, "float", ACOUSTIC_NET, TCL_GLOBAL_ONLY);
    ASSERT_EQ(Eval("proc field {file name} { set f [obfile open $file]; set o [obfile read $f $name]; "
                   "obfile close $f; return $o }; "
                   "set k [imfccdd create -rate 8000 -nfilts 22 -framesize 10 -windowsize 16]; "
                   "string range $k 0 16"),
              "mfccdd/iconstant5");
  }
  /// An arrayS2D of rows x cols named by the variable.
  void Matrix(const std::string &var, const std::vector<int16_t> &v, int64_t rows, int64_t cols) {
    ArrayS2D *a = ArrayS2D_Make(interp_, nullptr, rows, cols);
    ASSERT_NE(a, nullptr);
    if (!v.empty()) memcpy(a->data, v.data(), v.size() * 2);
    Tcl_SetVar(interp_, var.c_str(), Tcl_GetStringResult(interp_), TCL_GLOBAL_ONLY);
  }
  /// Speech padded with silence, and the synthesiser's speech edges in ms: the first 10-ms frame within 30 dB of
  /// the loudest, and the end of the last.
  std::vector<int16_t> Speech(int rate, double pad, double *start, double *end) {
    EXPECT_TRUE(th::MakeSpeech(dir_, "s.wav", "The quick brown fox jumps over the lazy dog.", rate));
    auto s = th::ReadWav16(dir_.Read("s.wav")).samples;
    std::vector<int16_t> x(size_t(pad * rate), 0);
    x.insert(x.end(), s.begin(), s.end());
    x.insert(x.end(), size_t(pad * rate), 0);
    const size_t fs = size_t(rate / 100), frames = x.size() / fs;
    std::vector<double> energy(frames, 0);
    for (size_t f = 0; f < frames; ++f)
      for (size_t k = f * fs; k < (f + 1) * fs; ++k) energy[f] += double(x[k]) * x[k];
    double top = 0;
    for (double e : energy) top = std::max(top, e);
    int a = -1, b = -1;
    for (size_t f = 0; f < frames; ++f)
      if (energy[f] > top / 1000) {
        if (a < 0) a = int(f);
        b = int(f) + 1;
      }
    *start = 10.0 * a;
    *end = 10.0 * b;
    th::WavShape shape;
    shape.rate = uint32_t(rate);
    dir_.Write("p.wav", th::MakeWav(shape, std::string(reinterpret_cast<const char *>(x.data()), x.size() * 2)));
    return x;
  }
};

TEST_F(FsdetCmd, DefaultsInFrames) {
  EXPECT_EQ(Eval("fsdet configure [fsdet create $k]"),
            "-lsilence 5000.000000 -tsilence 500.000000 -backoff 200.000000 -maxrec 10000.000000 -thi 40.000000 "
            "-minduration 100.000000 -energyThreshold 0.500000 -speechThreshold 0.250000");
  EXPECT_EQ(Eval("fsdet configure [fsdet create $k -energy]"),
            "-lsilence 5000.000000 -tsilence 500.000000 -backoff 200.000000 -maxrec 10000.000000 -thi 40.000000 "
            "-minduration 100.000000 -eSilenceT 0.400000 -eSpeechT 0.000000");
  EXPECT_EQ(Eval("fsdet configure [fsdet create $k] -thi 50 -backoff"), "-backoff 200.000000 -thi 50.000000");
}

TEST_F(FsdetCmd, TheMachinesCases) {
  // A net that hears speech where a row's first value is +1.0 and quiet where it is -1.0.
  NnC f{};
  f.sizes[0] = 4;
  f.sizes[1] = 1;
  f.sizes[2] = 2;
  float w[] = {8, 0, 0, 0, -8, 8};
  f.nweights = 6;
  f.weights = w;
  ASSERT_EQ(Obj_Create(interp_, "nn/innC", NnC_ToShort(&f)), TCL_OK);
  Tcl_SetVar(interp_, "hand", Tcl_GetStringResult(interp_), TCL_GLOBAL_ONLY);
  // 10-ms frames: hold 4, minimum duration 10, trailing silence 50, leading silence 500, maximum 1000,
  // back-off 20 frames. Rows hold their frame number (from 1) in their second value.
  struct Case {
    const char *what;
    std::vector<std::pair<int, bool>> runs;  // (frames, speech)
    const char *state, *update;
    int passed;  // -1: any
  };
  const Case cases[] = {
      {"a burst shorter than the hold", {{100, false}, {3, true}, {200, false}}, "before", "quiet", 0},
      {"an utterance", {{100, false}, {80, true}, {100, false}}, "done", "done", 150},
      {"an utterance shorter than the minimum", {{100, false}, {7, true}, {100, false}}, "tooshort", "ignore", 77},
      {"no speech for the leading silence", {{520, false}}, "silence", "silence", 0},
      // the cut at 1000 frames counts as an end: the trailing silence after it is passed on too
      {"speech past the maximum", {{100, false}, {1200, true}}, "maxrec", "done", 1070},
      {"speech from the first frame", {{60, true}, {100, false}}, "done", "done", 110},
  };
  for (const Case &c : cases) {
    std::vector<int16_t> rows;
    for (auto [n, speech] : c.runs)
      for (int k = 0; k < n; ++k) rows.insert(rows.end(), {int16_t(speech ? 4096 : -4096), int16_t(rows.size() / 3 + 1), 0});
    const int64_t n = int64_t(rows.size() / 3);
    Matrix("r", rows, n, 3);
    ASSERT_EQ(Eval("set d [fsdet create [imfccdd create -rate 8000 -nfilts 22 -framesize 10 -windowsize 16 "
                   "-noutput 1] -net $hand]; string range $d 0 5"),
              "fsdet3");
    const std::string out = Eval("set u [fsdet update $d $r]; list [lindex $u 0] [dict get [fsdet state $d] -state] "
                                 "[expr {[llength $u] > 1 ? [lindex [svec dim [lindex $u 1]] 0] : 0}] "
                                 "[expr {[llength $u] > 1 ? [svec value [lindex $u 1] 0 1] : 0}]");
    std::istringstream in(out);
    std::string u, state;
    int passed = -1, first = -1;
    in >> u >> state >> passed >> first;
    EXPECT_EQ(u, c.update) << c.what << ": " << out;
    EXPECT_EQ(state, c.state) << c.what << ": " << out;
    EXPECT_EQ(passed, c.passed) << c.what << ": " << out;
    if (passed > 0) {
      // up to the back-off before the speech, never before the first frame
      const int speech = c.runs[0].second ? 1 : c.runs[0].first + 1;
      EXPECT_EQ(first, std::max(1, speech - 20)) << c.what;
    }
  }
}

TEST_F(FsdetCmd, BothDetectorsOnTheMfccFrontEnd) {
  double start, end;
  Speech(8000, 2.0, &start, &end);
  // the rows and each frame's log energy, as imfccdd gives them
  ASSERT_EQ(Eval("lassign [imfccdd update [imfccdd initialize $k] [wave read $dir/p.wav] -shortout -energy] rows en; "
                 "string range $rows 0 7"),
            "arrayS2D");
  const ArrayS2D *a = static_cast<ArrayS2D *>(Obj_GetData(interp_, "arrayS2D", Eval("set rows").c_str()));
  const ArrayS2D *en = static_cast<ArrayS2D *>(Obj_GetData(interp_, "arrayS2D", Eval("set en").c_str()));
  ASSERT_TRUE(a && en);
  const int n = a->dims[0], w = a->dims[1];
  for (const char *create : {"fsdet create $k", "fsdet create $k -energy -eSilenceT 0.3"}) {
    ASSERT_EQ(Eval(std::string("set d [") + create + "]; string length $d") != "", true);
    const bool energy = std::string(create).find("energy") != std::string::npos;
    std::vector<std::string> states;
    int passed = 0;
    // ten frames a call, as a stream arrives
    for (int at = 0; at < n; at += 10) {
      const int m = std::min(10, n - at);
      Matrix("part", std::vector<int16_t>(a->data + int64_t(at) * w, a->data + int64_t(at + m) * w), m, w);
      std::vector<int16_t> e;
      for (int r = 0; r < m; ++r) e.push_back(en->data[at + r]);
      Matrix("e", e, 1, m);
      std::string out = Eval(energy ? "fsdet update $d $e $part" : "fsdet update $d $part");
      std::istringstream in(out);
      std::string st, name;
      in >> st >> name;
      if (!name.empty()) passed += std::stoi(Eval("lindex [svec dim " + name + "] 0"));
      if (states.empty() || states.back() != st) states.push_back(st);
    }
    EXPECT_EQ(states, (std::vector<std::string>{"quiet", "speech", "done"})) << create;
    const double s0 = std::stod(Eval("dict get [fsdet state $d] -start"));
    const double s1 = std::stod(Eval("dict get [fsdet state $d] -stop"));
    // the energy detector's short-term average lags the energy by a few frames
    EXPECT_NEAR(s0, start, energy ? 100 : 50) << create;
    EXPECT_NEAR(s1, end, energy ? 100 : 50) << create;
    // the utterance, with up to the back-off before it and the trailing silence after it
    EXPECT_GE(passed, int((s1 - s0) / 10)) << create;
    EXPECT_LE(passed, int((s1 - s0) / 10) + 20 + 50 + 1) << create;
  }
}

TEST_F(FsdetCmd, BothDetectorsOnTheVoiceActivationFrontEnd) {
  double start, end;
  std::vector<int16_t> x = Speech(18656, 2.0, &start, &end);
  // the detector's net vectors and frame energies, as a driver reads them
  ASSERT_EQ(Eval("set va [field $va12 0_13_20_20]; string range $va 0 16"), "voiceactivation12");
  Va12 *va = static_cast<Va12 *>(Obj_GetData(interp_, "voiceactivation12", Eval("set va").c_str()));
  ASSERT_NE(va, nullptr);
  ASSERT_EQ(Va12_Prepare(va), nullptr);
  struct Collect {
    std::vector<int16_t> rows, narrow, energy;
  } got;
  Va12_Feed(va, x.data(), x.size(),
            [](Va12 *v, void *u) {
              auto &g = *static_cast<Collect *>(u);
              int16_t vec[VA12_VECTOR];
              Va12_GetFrame(v, vec, nullptr);
              g.rows.insert(g.rows.end(), vec, vec + VA12_VECTOR);
              g.narrow.insert(g.narrow.end(), vec, vec + 24);
              g.energy.push_back(int16_t(std::min(v->frameEnergy, 32767)));
              return 0;
            },
            &got);
  const int64_t n = int64_t(got.energy.size());
  Matrix("rows", got.rows, n, VA12_VECTOR);
  Matrix("narrow", got.narrow, n, 24);
  Matrix("energies", got.energy, 1, n);
  const std::string out = Eval(R"tcl(
set net [fsdet create $va]
set en [fsdet create $va -energy -eSilenceT 1.5 -eSpeechT 1.2]
lassign [fsdet update $net $rows] a m
lassign [fsdet update $en $energies $narrow] b m2
list $a [dict get [fsdet state $net] -start] [dict get [fsdet state $net] -stop] \
     $b [dict get [fsdet state $en] -start] [dict get [fsdet state $en] -stop] [fsdet configure $net -thi]
)tcl");
  std::istringstream in(out);
  std::string a, b, flag;
  double n0, n1, e0, e1, thi;
  in >> a >> n0 >> n1 >> b >> e0 >> e1 >> std::ws;
  in.ignore(1);
  in >> flag >> thi;
  // the detector's vector of frame c is read at frame c + 4 (80 ms late) and spans frames c - 4 to c + 4:
  // the net's edges lie within 150 ms
  EXPECT_EQ(a, "done") << out;
  EXPECT_NEAR(n0 - 80, start, 150) << out;
  EXPECT_NEAR(n1 - 80, end, 150) << out;
  EXPECT_EQ(b, "done") << out;
  EXPECT_NEAR(e0, start, 50 + 60) << out;  // the averages lag the energy
  EXPECT_NEAR(e1, end, 50 + 60) << out;
  // 20-ms frames: 40 ms of hold is two frames
  EXPECT_EQ(thi, 40.0) << out;
}

TEST_F(FsdetCmd, MessagesAndRefusals) {
  Matrix("narrow", std::vector<int16_t>(20 * 24, 0), 20, 24);
  Matrix("wide", std::vector<int16_t>(20 * 39, 0), 20, 39);
  Matrix("e2", std::vector<int16_t>(40, 0), 2, 20);
  Matrix("e", std::vector<int16_t>(20, 0), 1, 20);
  Matrix("e10", std::vector<int16_t>(10, 0), 1, 10);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fsdet create $k -energy -speechT 0.3",
       "ERR Incompatible arguments, specify either energy or imfccdd speech detector parameters, not both"},
      {"fsdet create $k -eSilenceT 0.3 -net x",
       "ERR Incompatible arguments, specify either energy or imfccdd speech detector parameters, not both"},
      {"fsdet create $e", "ERR object \"" + Eval("set e") + "\" is not a feature object"},
      {"fsdet create $k -thi 0", "ERR parameter error"},
      {"fsdet create $k -backoff 1000000", "ERR parameter error"},
      {"fsdet create $k -speechT 2", "ERR parameter error"},
      {"fsdet create $k -maxrec 50", "ERR parameter error"},
      {"fsdet create $k -energy -shortTermMs 2000", "ERR parameter error"},
      {"fsdet create [imfccdd create -rate 8000 -nfilts 22 -framesize 10 -windowsize 16 -noutput 10]",
       "ERR error incompatible"},
      {"fsdet create [field $va12 2_20_20_20]", "ERR error incompatible"},
      {"fsdet create [field $va12 2_20_20_20] -energy -eSilenceT 0", "ERR parameter error"},
      {"fsdet update [fsdet create $k] $narrow", "ERR Incompatible input"},
      {"fsdet update [fsdet create $k] $wide $wide", "ERR Extra input argument: \"" + Eval("set wide") + "\""},
      {"fsdet update [fsdet create $k -energy] $e2", "ERR Strange dimensionality of energy input"},
      {"fsdet update [fsdet create $k -energy] $e10 $wide", "ERR Different size energy and feature vectors"},
      {"fsdet update [fsdet create $k -energy] $e $narrow", "ERR Incompatible input"},
      {"fsdet configure [fsdet create $k] -maxrec 1000000", "ERR parameter error"},
  };
  for (const auto &[script, want] : cases) EXPECT_EQ(Eval(script), want) << script;
  // detectors of modes 3 and 4 (the mode byte of a 20-ms detector changed): mode 3 has a 25-input net
  // reading 24 values, mode 4 none
  Matrix("rows24", std::vector<int16_t>(20 * 24, 0), 20, 24);
  Matrix("rows36", std::vector<int16_t>(20 * 36, 0), 20, 36);
  EXPECT_EQ(Eval("proc mode {m} { global va12; set q [object pack [field $va12 0_13_20_20]]; raw char $q 46 $m; "
                 "object unpack $q }; set d3 [fsdet create [mode 3]]; lindex [nn configure [fsdet getnet $d3]] 0"),
            "25 5 2");
  EXPECT_EQ(Eval("lindex [fsdet update $d3 $rows24] 0"), "quiet");
  EXPECT_EQ(Eval("fsdet update $d3 $rows36"), "ERR Incompatible input");
  EXPECT_EQ(Eval("fsdet create [mode 4]"), "ERR error incompatible");
  // a refused configure changes nothing
  EXPECT_EQ(Eval("set d [fsdet create $k]; catch {fsdet configure $d -thi 30 -maxrec 1e9}; fsdet configure $d -thi"),
            "-thi 40.000000");
}

TEST_F(FsdetCmd, RatioModeOnSilence) {
  // the first filter set's detector: mode 0, a level of 1000 x current / background
  // 13.7-ms frames: the leading silence is 364 frames
  Matrix("e", std::vector<int16_t>(200, 0), 1, 200);
  Matrix("rows", std::vector<int16_t>(200 * 24, 0), 200, 24);
  EXPECT_EQ(Eval("set d [fsdet create [field $va12 0_13_13_13] -energy]; fsdet update $d $e $rows"), "quiet");
  EXPECT_EQ(Eval("fsdet update $d $e $rows"), "silence");
  EXPECT_EQ(Eval("fsdet reset $d -keeptime; dict get [fsdet state $d] -state"), "before");
  EXPECT_EQ(Eval("fsdet update $d $e; fsdet update $d $e"), "silence");
  EXPECT_EQ(Eval("dict get [fsdet state $d] -time"), Eval("expr {800 * 13.722}"));
}

TEST_F(FsdetCmd, GetNetAndLifetimes) {
  Matrix("wide", std::vector<int16_t>(30 * 39, 100), 30, 39);
  // the runtime getnet gives works on its own copy: deleting either leaves the other working
  EXPECT_EQ(Eval("set d [fsdet create $k]; set n [fsdet getnet $d]; llength [nn configure $n]"), "7");
  EXPECT_EQ(Eval("svec dim [nn ix $n $wide]"), "30 2");
  EXPECT_EQ(Eval("nuke $n; lindex [fsdet update $d $wide] 0"), "quiet");
  EXPECT_EQ(Eval("set n [fsdet getnet $d]; nuke $d; svec dim [nn ix $n $wide]"), "30 2");
  // a detector made with -net keeps the net when the constant goes
  EXPECT_EQ(Eval("set c [nn toshort [field $float __nnet__]]; string range $c 0 6"), "nn/innC");
  EXPECT_EQ(Eval("set d [fsdet create $k -net $c]; nuke $c; lindex [fsdet update $d $wide] 0"), "quiet");
  EXPECT_EQ(Eval("catch {object clone $d} m"), "1");
  EXPECT_EQ(Eval("fsdet reset $d; dict get [fsdet state $d] -time"), "0.0");
}

}  // namespace
