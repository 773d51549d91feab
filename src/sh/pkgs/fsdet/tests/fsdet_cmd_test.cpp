// The fsdet commands in an interpreter with the real packages: the detectors' cases as one table
// (energies made here), both detectors on both front ends over espeak-ng speech against its phone
// times, frame times, the messages, ratio mode on silence, getnet and lifetimes.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "harness.h"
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
  /// A sentence said by espeak-ng at the rate, padded with pad seconds of silence on both sides, and the
  /// synthesiser's times of its first phone and of the pause after its last, in ms of the padded wave.
  std::vector<int16_t> Speech(int rate, double pad, double *start, double *end, const char *voice = "en-us+m4",
                              const char *text = "The quick brown fox jumps over the lazy dog.") {
    dir_.Write("s.txt", text);
    EXPECT_EQ(th::Run(th::BinPath("espeak_phones"), {voice, "45", "155", "s.txt", "e.wav", "e.phn"}, dir_.path())
                  .status,
              0);
    EXPECT_EQ(th::Run(th::RequireTool("sox", "sox"), {"-D", "e.wav", "-r", std::to_string(rate), "-b", "16", "s.wav"},
                      dir_.path())
                  .status,
              0);
    const th::WavContents said = th::ReadWav16(dir_.Read("e.wav"));
    // "<sample>\t<phoneme>" per phoneme; pauses are named from "_"
    std::istringstream phn(dir_.Read("e.phn"));
    long at, first = -1, last = -1;
    std::string name;
    bool inSpeech = false;
    while (phn >> at >> name) {
      if (name[0] != '_') {
        if (first < 0) first = at;
        inSpeech = true;
        last = -1;
      } else if (inSpeech && last < 0) {
        last = at;
      }
    }
    if (last < 0) last = long(said.samples.size());
    EXPECT_GE(first, 0);
    *start = 1000.0 * (pad + double(first) / said.rate);
    *end = 1000.0 * (pad + double(last) / said.rate);
    auto s = th::ReadWav16(dir_.Read("s.wav")).samples;
    std::vector<int16_t> x(size_t(pad * rate), 0);
    x.insert(x.end(), s.begin(), s.end());
    x.insert(x.end(), size_t(pad * rate), 0);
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

/// A front end's rows and per-frame energies over a whole wave, row c being frame c.
struct Stream {
  std::vector<int16_t> rows, narrow, energy;
  int width = 0;
  int64_t frames() const { return int64_t(energy.size()); }
};

// The voice-activation detector's vectors come four frames late: row c is the vector of frame c, the
// last four read at the end.
Stream VaStream(Va12 *va, const std::vector<int16_t> &x) {
  Stream got;
  got.width = VA12_VECTOR;
  Va12_Feed(va, x.data(), x.size(),
            [](Va12 *v, void *u) {
              auto &g = *static_cast<Stream *>(u);
              g.energy.push_back(int16_t(std::min(v->frameEnergy, 32767)));
              if (v->frameCount < 4) return 0;
              int16_t vec[VA12_VECTOR];
              Va12_GetFrame(v, vec, nullptr);
              g.rows.insert(g.rows.end(), vec, vec + VA12_VECTOR);
              g.narrow.insert(g.narrow.end(), vec, vec + 24);
              return 0;
            },
            &got);
  const int newest = va->frameCount - 1;
  for (int c = std::max(0, newest - 3); c <= newest; ++c) {
    int16_t vec[VA12_VECTOR];
    Va12_GetFrameAt(va, c, newest, vec);
    got.rows.insert(got.rows.end(), vec, vec + VA12_VECTOR);
    got.narrow.insert(got.narrow.end(), vec, vec + 24);
  }
  return got;
}

TEST_F(FsdetCmd, BothDetectorsOnBothFrontEndsFindTheSynthesisersEdges) {
  struct Case {
    const char *front;  // "mfcc" or a timing set of va12.ob
    const char *options;
    bool timed;  // within 50 ms of the synthesiser's edges
  };
  // The energy detector's default 240-ms short-term average lags the end of a short utterance by more
  // than 50 ms; a 40-ms one follows the energy.
  const Case cases[] = {
      {"mfcc", "", true},
      {"mfcc", "-energy -shortTermMs 40", true},
      {"mfcc", "-energy", false},
      {"0_13_20_20", "", true},
      {"1_13_13_13", "", true},
      // ratio mode over the frame energies: speech from 1.5 times the background, quiet below a fifth of it
      {"0_13_20_20", "-energy -eSilenceT 1.5 -eSpeechT 0.2 -shortTermMs 30", true},
  };
  for (const char *text : {"The quick brown fox jumps over the lazy dog.", "Seven pink pigs."}) {
    Stream mfcc, va;
    double start, end;
    Speech(8000, 2.0, &start, &end, "en-us+m4", text);
    ASSERT_EQ(Eval("lassign [imfccdd update [imfccdd initialize $k] [wave read $dir/p.wav] -shortout -energy] "
                   "rows en; string range $rows 0 7"),
              "arrayS2D");
    const auto *a = static_cast<ArrayS2D *>(Obj_GetData(interp_, "arrayS2D", Eval("set rows").c_str()));
    const auto *en = static_cast<ArrayS2D *>(Obj_GetData(interp_, "arrayS2D", Eval("set en").c_str()));
    ASSERT_TRUE(a && en);
    mfcc.width = a->dims[1];
    mfcc.rows.assign(a->data, a->data + int64_t(a->dims[0]) * a->dims[1]);
    mfcc.narrow = mfcc.rows;
    mfcc.energy.assign(en->data, en->data + a->dims[0]);
    const std::vector<int16_t> x = Speech(18656, 2.0, &start, &end, "en-us+m4", text);
    for (const Case &c : cases) {
      const std::string what = std::string(c.front) + " " + c.options + " on \"" + text + "\"";
      const bool energy = std::string(c.options).find("-energy") != std::string::npos;
      const bool onVa = std::string(c.front) != "mfcc";
      if (onVa) {
        ASSERT_EQ(Eval(std::string("set fe [field $va12 ") + c.front + "]; string range $fe 0 16"), "voiceactivation12");
        Va12 *v = static_cast<Va12 *>(Obj_GetData(interp_, "voiceactivation12", Eval("set fe").c_str()));
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(Va12_Prepare(v), nullptr);
        va = VaStream(v, x);
      } else {
        Eval("set fe $k");
      }
      const Stream &st = onVa ? va : mfcc;
      const int width = energy && onVa ? 24 : st.width;
      const std::vector<int16_t> &rows = energy && onVa ? st.narrow : st.rows;
      ASSERT_EQ(Eval(std::string("set d [fsdet create $fe ") + c.options + "]; string range $d 0 1"), energy ? "ef" : "fs")
          << what;
      // a frame a call, as a stream arrives: the frame of each change is known
      std::vector<std::string> states;
      int64_t speechAt = -1, doneAt = -1, passed = 0;
      std::vector<int16_t> firstPassed;
      for (int64_t f = 0; f < st.frames(); ++f) {
        Matrix("row", std::vector<int16_t>(rows.begin() + f * width, rows.begin() + (f + 1) * width), 1, width);
        Matrix("e", {st.energy[size_t(f)]}, 1, 1);
        std::istringstream out(Eval(energy ? "fsdet update $d $e $row" : "fsdet update $d $row"));
        std::string state, name;
        out >> state >> name;
        if (!name.empty()) {
          const ArrayS2D *p = static_cast<ArrayS2D *>(Obj_GetData(interp_, "arrayS2D", name.c_str()));
          ASSERT_NE(p, nullptr);
          if (passed == 0 && p->dims[0] > 0) firstPassed.assign(p->data, p->data + width);
          passed += p->dims[0];
          Eval("nuke " + name);
        }
        Eval("nuke $row $e");
        if (states.empty() || states.back() != state) {
          states.push_back(state);
          if (state == "speech") speechAt = f;
          if (state == "done") doneAt = f;
        }
      }
      ASSERT_EQ(states, (std::vector<std::string>{"quiet", "speech", "done"})) << what;
      const double period = std::stod(Eval("dict get [fsdet state $d] -time")) / double(st.frames());
      const double s0 = std::stod(Eval("dict get [fsdet state $d] -start"));
      const double s1 = std::stod(Eval("dict get [fsdet state $d] -stop"));
      auto frames = [&](const char *option) {
        return std::lround(std::stod(Eval(std::string("lindex [fsdet configure $d ") + option + "] 1")) / period);
      };
      const int64_t startF = std::lround(s0 / period), stopF = std::lround(s1 / period);
      const int64_t hold = frames("-thi"), tsil = frames("-tsilence"), backoff = frames("-backoff");
      // "speech" is decided a hold after the start, "done" a trailing silence after the end, the times
      // dated back to them
      EXPECT_EQ(speechAt, startF + hold) << what;
      EXPECT_EQ(doneAt, stopF + tsil) << what;
      if (c.timed) {
        EXPECT_NEAR(s0, start, 50) << what;
        EXPECT_NEAR(double(doneAt) * period, end + 500, 50) << what;
      } else {
        // a lagging average ends late, never early
        EXPECT_GT(double(doneAt) * period, end + 500 - 50) << what;
      }
      // the utterance with the back-off before it and the trailing silence after it, from the first frame
      const int64_t first = std::max<int64_t>(0, startF - backoff);
      EXPECT_EQ(passed, stopF + tsil - first) << what;
      EXPECT_TRUE(std::equal(firstPassed.begin(), firstPassed.end(), rows.begin() + first * width)) << what;
    }
  }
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

TEST_F(FsdetCmd, TimesCountTheFrontEndsFrames) {
  // a voice-activation frame is a whole number of samples, not of milliseconds; an MFCC frame may be
  // a fraction of one
  Matrix("rows", std::vector<int16_t>(200 * 36, 0), 200, 36);
  Matrix("narrow", std::vector<int16_t>(200 * 24, 0), 200, 24);
  Matrix("wide", std::vector<int16_t>(200 * 39, 0), 200, 39);
  Matrix("e", std::vector<int16_t>(200, 0), 1, 200);
  for (const char *set : {"0_13_13_13", "0_13_20_20", "1_27_27_27", "mfcc 12.5"}) {
    double frame;
    std::vector<std::string> updates;
    if (std::string(set) == "mfcc 12.5") {
      Eval("set fe [imfccdd create -rate 8000 -nfilts 22 -framesize 12.5 -windowsize 20]");
      frame = 12.5;
      updates = {"fsdet update [set d [fsdet create $fe]] $wide",
                 "fsdet update [set d [fsdet create $fe -energy]] $e $wide"};
    } else {
      Eval(std::string("set fe [field $va12 ") + set + "]");
      const Va12 *va = static_cast<Va12 *>(Obj_GetData(interp_, "voiceactivation12", Eval("set fe").c_str()));
      ASSERT_NE(va, nullptr);
      frame = va->frameSamples * 1000.0 / va->sampleRate;
      updates = {"fsdet update [set d [fsdet create $fe]] $rows",
                 "fsdet update [set d [fsdet create $fe -energy -eSilenceT 1.5]] $e $narrow"};
    }
    for (const std::string &update : updates) {
      Eval(update);
      EXPECT_NEAR(std::stod(Eval("dict get [fsdet state $d] -time")), 200 * frame, 0.2) << set << ": " << update;
      EXPECT_NEAR(std::stod(Eval("lindex [fsdet configure $d -tsilence] 1")), std::round(500 / frame) * frame, 0.01)
          << set << ": " << update;
    }
  }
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
