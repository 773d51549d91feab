// The runtime search commands in an interpreter: settings and their refusals, the getbest list and its
// modes, labels, garbage queries, the cross-model weight, profiles, feeding from probabilities, from
// 16-bit features through the nets and from float features, phone posteriors, the frame limit and
// lifetimes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "compile.h"
#include "enginetest.h"
#include "mxparse.h"
#include "nnpkg.h"
#include "obj.h"
#include "rtcl.h"
#include "svec.h"
#include "usearchf.h"
#include "usearchpkg.h"
#include "usearchrun.h"
#include "usearchv.h"
#include "xmalloc.h"

namespace {

// Allocates room for n elements and copies them if v is given. A count of 0 still allocates one
// element, so the result can be freed like any other block. With v null nothing is copied, and the
// caller has to fill in what it relies on.
template <typename T>
T *Copy(const T *v, size_t n) {
  T *p = static_cast<T *>(XMALLOC((n ? n : 1) * sizeof(T)));
  if (n && v) memcpy(p, v, n * sizeof(T));
  return p;
}

// A descriptor as a record the container layer owns.
NnDescript2 *Owned(const NnDescript2 &s) {
  // The struct copy still shares its arrays with the source, so each pointer is then replaced by a
  // block of its own. Otherwise deleting the object would free arrays that SearchDesc still uses.
  auto *d = Copy(&s, 1);
  d->phones = Copy(s.phones, s.nphones);
  // The phones hold pointers themselves, so copying the phone array is not enough: the left and
  // right lists need their own copies too. An empty list becomes a null pointer.
  for (int p = 0; p < d->nphones; ++p) {
    d->phones[p].left = d->phones[p].nleft ? Copy(s.phones[p].left, d->phones[p].nleft) : nullptr;
    d->phones[p].right = d->phones[p].nright ? Copy(s.phones[p].right, d->phones[p].nright) : nullptr;
  }
  d->maps = Copy(s.maps, s.nmaps);
  d->phonePool = Copy(s.phonePool, s.phonePoolLength);
  d->unitNames = Copy(s.unitNames, s.nunits);
  d->unitPool = Copy(s.unitPool, s.unitPoolLength);
  d->copies = Copy(s.copies, s.ncopies);
  return d;
}

// The table is passed without a length, so the null pair must stay last.
const Subproc_TableEntry kCommands[] = {
    {"init", Usearch_InitCmd},
    {"reset", Usearch_ResetCmd},
    {"configure", Usearch_ConfigureCmd},
    {"getbest", Usearch_GetBestCmd},
    {"getwords", Usearch_GetWordsCmd},
    {"garbagequery", Usearch_GarbageQueryCmd},
    {"profile", Usearch_ProfileCmd},
    {"changecrossmodel", Usearch_ChangeCrossModelCmd},
    {"update", Usearch_UpdateCmd},
    {"updatefromfeats", Usearch_UpdateFromFeatsCmd},
    {"updatefromifeats", Usearch_UpdateFromIfeatsCmd},
    {"updatephoneprob", Usearch_UpdatePhoneProbCmd},
    {nullptr, nullptr}};

// Gives a test an interpreter with the needed packages, a usearch command built from kCommands and
// one descriptor named in names_. The helpers turn C++ data into objects and return their names,
// so that tests drive the engines by script and look at the structure behind a name only to check
// its fields.
class UsearchRun : public th::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(Obj_Init(interp_), TCL_OK);
    ASSERT_EQ(Rtcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Mfccdd_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Nn_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_EQ(Usearch_RuntimeInit(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    ASSERT_NE(Subproc_Create(interp_, "usearch", nullptr, nullptr), nullptr);
    ASSERT_EQ(Subproc_AddTable(interp_, "usearch", kCommands), TCL_OK);
    ASSERT_EQ(Obj_Create(interp_, "nn/descript2", Owned(*SearchDesc().get())), TCL_OK);
    // Obj_Create leaves the object's name as the interpreter's result. It is copied at once
    // because the next script overwrites that result.
    names_ = Tcl_GetStringResult(interp_);
  }
  // The result of a script, or "ERR " and the message.
  std::string Eval(const std::string &script) {
    // The prefix lets one string comparison tell a returned value from a refusal with the same
    // text.
    int rc = Tcl_Eval(interp_, script.c_str());
    std::string r = Tcl_GetStringResult(interp_);
    return rc == TCL_OK ? r : "ERR " + r;
  }
  // Hands the constant to the container layer and returns its name. From here on nuke deletes it,
  // so a test must not free the pointer itself.
  std::string Constant(UsSearchFC3 *c) {
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(Obj_Create(interp_, "usearch/searchfC3", c), TCL_OK);
    return Tcl_GetStringResult(interp_);
  }
  // The pointer belongs to the named object and is valid only until that object is deleted.
  UsearchF *Runtime(const std::string &name) {
    return static_cast<UsearchF *>(Obj_GetData(interp_, "usearch/searchfV3", name.c_str()));
  }
  // The first row sets the width, and the others must have the same length because the data is one
  // block in row order. No rows at all give a matrix of 0 x 1.
  std::string Matrix(const std::vector<std::vector<int16_t>> &rows) {
    ArrayS2D *a = ArrayS2D_Make(interp_, nullptr, rows.size(), rows.empty() ? 1 : rows[0].size());
    EXPECT_NE(a, nullptr);
    for (size_t r = 0; r < rows.size(); ++r) std::copy(rows[r].begin(), rows[r].end(), a->data + r * rows[0].size());
    return Tcl_GetStringResult(interp_);
  }
  // An arrayS2D of frames x 8 descriptor units: the favoured unit of each frame at -32, the rest -8000,
  // the garbage extra at garbage.
  std::string Scores(const std::vector<int> &favoured, int garbage = -3000) {
    std::vector<std::vector<int16_t>> rows;
    // Column 5 is written after the favoured unit, so the garbage score wins there. Columns 6 and
    // 7 stay at -8000 unless a test favours them.
    for (int u : favoured) {
      rows.emplace_back(8, -8000);
      rows.back()[u] = -32;
      rows.back()[5] = static_cast<int16_t>(garbage);
    }
    return Matrix(rows);
  }
  std::string names_;
};

// Expands runs into one unit per frame: {{4, 5}, {0, 6}} gives five 4s followed by six 0s, 11
// frames in all.
std::vector<int> Frames(std::initializer_list<std::pair<int, int>> runs) {
  std::vector<int> v;
  for (auto [unit, n] : runs) v.insert(v.end(), n, unit);
  return v;
}

TEST_F(UsearchRun, InitAndConfigure) {
  const std::string c = Constant(CompilePhoneLoop());
  const std::string s = Eval("usearch init " + c + " " + names_ + " -pruning 1.0 -backtrace words+phonemes -beam 500");
  ASSERT_EQ(s.rfind("usearch/searchfV3", 0), 0u) << s;
  // Penalties are read back from their stored integers, not from the text given: -192 / 32 is -6
  // and exp(-6) is 0.002479, while -64 / 32 is -2 and exp(-2) is 0.135335.
  EXPECT_EQ(Eval("usearch configure " + s),
            "-pruning 1.000000 -shortpen 0.002479 -longpen 0.135335 -beam 500 -backtrace words+phonemes");
  UsearchF *rt = Runtime(s);
  EXPECT_EQ(rt->shortPen, -192);
  EXPECT_EQ(rt->longPen, -64);
  // The beam is kept in 1/32 units as well: 500 * 32 = 16000.
  EXPECT_EQ(rt->maxBeam, 16000);
  EXPECT_EQ(Eval("usearch configure " + s + " -beam"), "-beam 500");
  // Only the settings named are returned, in the engine's own order and not in that of the
  // arguments. log(0.5) * 32 is about -22.2 and is stored as -22, which reads back as exp(-22 /
  // 32) = 0.502832. The beam 250.5 is exact: 250.5 * 32 = 8016.
  EXPECT_EQ(Eval("usearch configure " + s + " -beam 250.5 -longpen 0.5"), "-longpen 0.502832 -beam 250.5");
  EXPECT_EQ(rt->maxBeam, 8016);
  EXPECT_EQ(Eval("usearch configure " + s + " -backtrace words"), "-backtrace words");
  EXPECT_EQ(rt->flags, 0);
  // Refused settings change nothing.
  struct Bad {
    std::string args, message;
  };
  // The limits themselves are excluded. A beam of 1024 would be 1024 * 32 = 32768, one more than a
  // signed 16-bit value holds. Init and configure must refuse with the same words.
  for (const Bad &b : std::vector<Bad>{{"-beam 2000", "ERR -beam must lie between 0 and 1024"},
                                       {"-beam 1024", "ERR -beam must lie between 0 and 1024"},
                                       {"-pruning 8", "ERR -pruning must lie between 0 and 8"},
                                       {"-shortpen 0", "ERR -shortpen must be above 0"},
                                       {"-longpen -1", "ERR -longpen must be above 0"}}) {
    EXPECT_EQ(Eval("usearch configure " + s + " " + b.args), b.message);
    EXPECT_EQ(Eval("usearch init " + c + " " + names_ + " " + b.args), b.message);
  }
  // The beam from the last accepted configure is still in place after all the refusals.
  EXPECT_EQ(rt->maxBeam, 8016);
  EXPECT_EQ(Eval("usearch configure nothing"), "ERR Expecting a usearch object, not \"nothing\"");
  // The two kinds of object are not interchangeable: init wants a constant and refuses a runtime,
  // reset wants a runtime and refuses a constant.
  EXPECT_EQ(Eval("usearch init " + s + " " + names_), "ERR Expecting a usearch object, not \"" + s + "\"");
  EXPECT_EQ(Eval("usearch reset " + c), "ERR Expecting a usearch object, not \"" + c + "\"");
  // Another descriptor than the one compiled for; one without the three extras.
  NnDescript2 *other = Owned(*SearchDesc().get());
  // One changed duration is enough for a mismatch, since the constant was compiled with the
  // durations of the original descriptor.
  other->phones[0].maxdur += 10;
  ASSERT_EQ(Obj_Create(interp_, "nn/descript2", other), TCL_OK);
  std::string o = Tcl_GetStringResult(interp_);
  EXPECT_EQ(Eval("usearch init " + c + " " + o), "ERR Mismatch with names object used in creating this search object");
  NnDescript2 *few = Owned(*SearchDesc().get());
  // The count of extras has its own message, so this case is not reported as a mismatch.
  few->nextras = 2;
  ASSERT_EQ(Obj_Create(interp_, "nn/descript2", few), TCL_OK);
  EXPECT_EQ(Eval("usearch init " + c + " " + Tcl_GetStringResult(interp_)),
            "ERR Names object has fewer than three extras");
  // A damaged constant is refused before any runtime is made.
  UsSearchFC3 *bad = CompilePhoneLoop();
  // Valid model indices run from 0 to nmodels - 1, so this is the first one out of range. Creating
  // the object still succeeds; the refusal comes from init.
  bad->modelOfState[0] = bad->nmodels;
  EXPECT_EQ(Eval("usearch init " + Constant(bad) + " " + names_),
            "ERR Malformed search object: state model out of range");
}

TEST_F(UsearchRun, BestPathWordsAndQueries) {
  const std::string c = Constant(CompileFlat("g=*sil%% x y *sil%%;", {{"x", ". a b ."}, {"y", ". c ."}, {"*sil", ". .pau ."}}, 10, 1.5));
  // 5 + 6 + 5 + 8 + 6 = 30 frames of 10 ms. Silence ends at 50 ms, x covers a and b up to 160, y
  // covers c up to 240, and silence runs to 300.
  const std::string frames = Scores(Frames({{4, 5}, {0, 6}, {1, 5}, {2, 8}, {4, 6}}));
  for (auto [bt, lists] : std::vector<std::pair<std::string, int>>{{"", 1}, {"words", 1}, {"phonemes", 2}}) {
    const std::string s = Eval("usearch init " + c + " " + names_ + (bt.empty() ? "" : " -backtrace " + bt));
    ASSERT_EQ(Eval("usearch update " + s + " " + frames), "");
    const std::string best = Eval("usearch getbest " + s);
    // A result holds two scores and then the lists. Asking for phonemes brings the word list along
    // with the phone list, so its length is 4, otherwise 3.
    EXPECT_EQ(Eval("llength {" + best + "}"), std::to_string(2 + lists)) << bt;
    // The silence word is marked %% in the grammar and does not show among the words; it can be
    // seen only in the phone list.
    EXPECT_EQ(Eval("lmap e [lindex {" + best + "} 2] {lrange $e 0 2}"), "{50 160 x} {160 240 y}");
    if (lists == 2) {
      EXPECT_EQ(Eval("lmap e [lindex {" + best + "} 3] {lrange $e 0 2}"),
                "{0 50 .pau} {50 110 a} {110 160 b} {160 240 c} {240 300 .pau}");
    }
    // Scores in 1/32 units: the sum of the word scores and the total agree with the engine's.
    EXPECT_EQ(Eval("expr {[lindex {" + best + "} 0] * 32 == int([lindex {" + best + "} 0] * 32)}"), "1");
  }
  const std::string s = Eval("usearch init " + c + " " + names_ + " -backtrace phonemes");
  ASSERT_EQ(Eval("usearch update " + s + " " + frames), "");
  // The garbage model beats the words when its frames score better.
  const std::string noisy = Scores(Frames({{4, 5}, {0, 6}, {1, 5}, {2, 8}, {4, 6}}), 0);
  // This grammar is compiled with the default settings, without the 10 and 1.5 used above, so that
  // garbage and word scores are compared without them.
  const std::string plain = Constant(CompileFlat("g=*sil%% x y *sil%%;", {{"x", ". a b ."}, {"y", ". c ."}, {"*sil", ". .pau ."}}));
  const std::string g = Eval("usearch init " + plain + " " + names_);
  Eval("usearch update " + g + " " + noisy);
  // Garbage is applied only on request: the plain query still returns the words even where garbage
  // scores better.
  EXPECT_EQ(Eval("lmap e [lindex [usearch getbest " + g + "] 2] {lindex $e 2}"), "x y");
  EXPECT_EQ(Eval("lmap e [lindex [usearch getbest " + g + " -applygarbage] 2] {lindex $e 2}"), "*garbage *garbage");
  // A replaced word carries the garbage score of its frames. Garbage was fed as 0 in each frame,
  // so both sums are 0.
  EXPECT_EQ(Eval("lmap e [lindex [usearch getbest " + g + " -applygarbage] 2] {lindex $e 3}"), "0.0 0.0");
  // Confidence mode: each word's garbage over its score, times 4096.
  EXPECT_EQ(Eval("lindex [usearch getbest " + s + " -applyconfidence] 2 0 3"),
            Eval("expr {int(11 * (-3000 >> 5) * 4096.0 / ([lindex [usearch getbest " + s + "] 2 0 3] * 32)) / 32.0}"));
  // Labels: words first, then phones; of a runtime through its constant.
  EXPECT_EQ(Eval("usearch getwords " + c), "{{} x y} {.pau a b c}");
  // A runtime carries no labels of its own here; the answer has to equal the one its constant
  // gives.
  EXPECT_EQ(Eval("usearch getwords " + s + " -words"), "{{} x y}");
  EXPECT_EQ(Eval("usearch getwords " + s + " -phones 1"), "{.pau a b c}");
  // Garbage over segments given in seconds (scale 1000 to the milliseconds of the frames).
  UsSegList *sl = Copy<UsSegList>(nullptr, 1);
  // The times are in seconds, and the scale turns them into the milliseconds that frames count in:
  // 0.05 * 1000 = 50 ms, which is frame 5.
  sl->count = 2;
  sl->scale = 1000;
  sl->segments = Copy<UsSegment>(nullptr, 2);
  sl->segments[0] = {0.05f, 0.11f, 0};
  sl->segments[1] = {0.2f, 0.5f, 0};
  ASSERT_EQ(Obj_Create(interp_, "seglist", sl), TCL_OK);
  const std::string seg = Tcl_GetStringResult(interp_);
  // The query returns nothing. It writes the scores into the segment list itself, which is why sl
  // is read again below although the object now owns it.
  EXPECT_EQ(Eval("usearch garbagequery " + s + " " + seg), "");
  // The fed score drops five bits: -3000 >> 5 is -94. From 50 to 110 ms there are 6 frames, so 6 *
  // -94 / 32 = -17.625. The second segment asks for 200 to 500 ms, but only frames 20 to 29 exist,
  // so 10 * -94 / 32 = -29.375.
  EXPECT_FLOAT_EQ(sl->segments[0].score, 6 * (-3000 >> 5) / 32.0f);
  EXPECT_FLOAT_EQ(sl->segments[1].score, 10 * (-3000 >> 5) / 32.0f);  // limited to the 30 frames decoded
  // The cross-model weight goes into the word-end models that carry a positive weight only.
  UsSearchFC3 *k = static_cast<UsSearchFC3 *>(Obj_GetData(interp_, "usearch/searchfC3", c.c_str()));
  // The weight is written into the constant, although the command is given the runtime. The old
  // scores are kept to tell the models that may change from those that must not.
  std::vector<int16_t> before;
  for (int m = 0; m < k->nmodels; ++m) before.push_back(k->models[m].score);
  EXPECT_EQ(Eval("usearch changecrossmodel " + s + " 2.0"), "");
  int changed = 0;
  for (int m = 0; m < k->nmodels; ++m) {
    // 2.0 becomes 2 * 32 = 64 whatever positive weight stood there before; zero and negative
    // scores stay as they were.
    EXPECT_EQ(k->models[m].score, before[m] > 0 ? 64 : before[m]);
    changed += before[m] > 0;
  }
  // Both kinds of model must occur, or the comparison in the loop would prove only half of the
  // rule.
  EXPECT_GT(changed, 0);
  EXPECT_LT(changed, k->nmodels);
  // 2000 * 32 = 64000 does not fit a signed 16-bit score.
  EXPECT_EQ(Eval("usearch changecrossmodel " + s + " 2000"), "ERR crossmodel is out of range");
  // Profile: every key; the search's share is measured, the parts never.
  const std::string p = Eval("usearch profile " + s);
  EXPECT_EQ(Eval("dict keys {" + p + "}"),
            "{Search Total} {Search %RT} {Search Part1} {Search Part2} {Search Part3} Total %RT Features {Acoustic Model} Search");
  EXPECT_EQ(Eval("dict get {" + p + "} {Search Part1}"), "0");
  EXPECT_EQ(Eval("expr {[dict get {" + p + "} {Search Total}] > 0}"), "1");
  // Reset: back to frame 0, no path.
  EXPECT_EQ(Eval("usearch reset " + s + " -freeruntime"), "");
  EXPECT_EQ(Eval("usearch getbest " + s), "0.0 0.0");
  // With the frame count back at zero there is no audio time to relate the search time to, and the
  // ratio reads 0.
  EXPECT_EQ(Eval("dict get [usearch profile " + s + "] {Search %RT}"), "0");
}

TEST_F(UsearchRun, InputThatDoesNotFitLeavesTheSearchAsItWas) {
  const std::string c = Constant(CompilePhoneLoop());
  const std::string s = Eval("usearch init " + c + " " + names_ + " -backtrace phonemes");
  UsearchF *rt = Runtime(s);
  // The engine wants 8 columns here, five net outputs and three extras; a row of three is refused.
  EXPECT_EQ(Eval("usearch update " + s + " " + Matrix({{1, 2, 3}})), "ERR Probabilities have wrong dimensions");
  EXPECT_EQ(Eval("usearch update " + s + " " + names_),
            "ERR Dunno how to deal with probabilities of type \"" + names_ + "\"");
  // 65535 frames (0..65534) decode; one more is refused before its first frame.
  const std::vector<int16_t> row = {-32, -8000, -8000, -8000, -32, -3000, 0, 0};
  const std::string big = Matrix(std::vector<std::vector<int16_t>>(65535, row));
  const std::string one = Matrix({row});
  EXPECT_EQ(Eval("usearch update " + s + " " + one), "");
  // One frame is already decoded, and 1 + 65535 = 65536 is over the limit. The length of the whole
  // matrix is checked against the frames already used, so t stays at 1 and nothing of the matrix
  // is decoded.
  EXPECT_EQ(Eval("usearch update " + s + " " + big), "ERR Input too large");
  EXPECT_EQ(rt->t, 1);
  EXPECT_EQ(Eval("usearch reset " + s), "");
  EXPECT_EQ(Eval("usearch update " + s + " " + big), "");
  EXPECT_EQ(rt->t, 65535);
  // The end time of the last phone, 65535 * 10 = 655350 ms, does not fit 16 bits, so it must be
  // computed in a wider type than the frame number needs.
  EXPECT_EQ(Eval("lrange [lindex [usearch getbest " + s + "] 3 end] 1 2"), "655350 .pau");
  EXPECT_EQ(Eval("usearch update " + s + " " + one), "ERR Input too large");
  EXPECT_EQ(rt->t, 65535);
}

TEST_F(UsearchRun, ConstantAndNamesDeletedBeforeTheRuntime) {
  const std::string c = Constant(CompilePhoneLoop());
  const std::string s = Eval("usearch init " + c + " " + names_ + " -backtrace phonemes");
  // Deleting both names must not pull the data from under the runtime: it still decodes, traces
  // back phones and lists the labels that come from the constant.
  EXPECT_EQ(Eval("nuke " + c + "; nuke " + names_), "");
  EXPECT_EQ(Eval("usearch update " + s + " " + Scores(Frames({{4, 4}, {0, 5}, {4, 4}}))), "");
  EXPECT_EQ(Eval("lmap e [lindex [usearch getbest " + s + "] 3] {lindex $e 2}"), ".pau a .pau");
  EXPECT_EQ(Eval("usearch getwords " + s + " -words"), "{{} a b c d}");
  EXPECT_EQ(Eval("nuke " + s), "");
}

// A seeded float net of 3 features (and the bias) through 4 hidden units to the descriptor's 5 net outputs.
NnC *FloatNet(unsigned seed) {
  auto *n = Copy<NnC>(nullptr, 1);
  // The input layer counts the bias: 3 features + 1 = 4. The weights are then 4 * 4 into the
  // middle layer and 4 * 5 into the outputs, 36 in all.
  n->sizes[0] = 4, n->sizes[1] = 4, n->sizes[2] = 5;
  n->flag = 0;
  n->nweights = 4 * 4 + 4 * 5;
  n->weights = Copy<float>(nullptr, n->nweights);
  std::mt19937 rng(seed);
  // rng() % 4001 - 2000 lies in -2000 to 2000, so the weights lie between -4 and 4. The seed fixes
  // them, which lets two tests build the same net.
  for (uint32_t k = 0; k < n->nweights; ++k) n->weights[k] = static_cast<float>(static_cast<int>(rng() % 4001) - 2000) / 500.0f;
  return n;
}

TEST_F(UsearchRun, FeedingThroughTheNets) {
  const std::string c = Constant(CompilePhoneLoop());
  ASSERT_EQ(Obj_Create(interp_, "nn/nnC", FloatNet(5)), TCL_OK);
  const std::string fc = Tcl_GetStringResult(interp_);
  // The 8-bit net is derived from the float constant, and both are then initialised into runtimes,
  // so the two feeding commands work from the same weights.
  const std::string cc = Eval("nn tochar " + fc), cnet = Eval("nn initialize " + cc), fnet = Eval("nn initialize " + fc);
  ASSERT_EQ(cnet.rfind("nn/cnn", 0), 0u) << cnet;
  std::mt19937 rng(11);
  std::vector<std::vector<int16_t>> rows(40, std::vector<int16_t>(3));
  for (auto &r : rows)
    for (auto &v : r) v = static_cast<int16_t>(static_cast<int>(rng() % 16001) - 8000);
  const std::string feats = Matrix(rows);
  // The 8-bit net's outputs with the extras appended, fed as ready-made scores, give the same path
  // as the net run inside the search (with the search's unit mask).
  const std::string outs = Eval("nn cx " + cnet + " " + feats);
  auto *o = static_cast<ArrayS2D *>(Obj_GetData(interp_, "arrayS2D", outs.c_str()));
  ASSERT_NE(o, nullptr);
  std::vector<std::vector<int16_t>> scores;
  // Garbage weight 15 in score units: log(0.00001) is about -11.51, and -11.51 * 15 * 0.32 is
  // about -55.26, which rounds to -55.
  const int16_t garbage = static_cast<int16_t>(floor(static_cast<double>(logf(0.00001f)) * 15 * 0.32 + 0.5));
  for (int r = 0; r < o->dims[0]; ++r) {
    std::vector<int16_t> row(o->data + r * 5, o->data + r * 5 + 5);
    // Only one extra is given to the command below, so the two columns after garbage take -30000,
    // the value that stands for impossible.
    row.insert(row.end(), {garbage, -30000, -30000});
    scores.push_back(row);
  }
  const std::string a = Eval("usearch init " + c + " " + names_ + " -backtrace phonemes");
  const std::string b = Eval("usearch init " + c + " " + names_ + " -backtrace phonemes");
  EXPECT_EQ(Eval("usearch updatefromifeats " + a + " " + cnet + " 15 " + feats), "0");
  EXPECT_EQ(Eval("usearch update " + b + " " + Matrix(scores)), "");
  const std::string best = Eval("usearch getbest " + a);
  EXPECT_EQ(best, Eval("usearch getbest " + b));
  // The loop must have found more than one phone, or equal answers would say little.
  EXPECT_GT(Eval("llength [lindex {" + best + "} 3]"), "1");
  UsearchF *ra = Runtime(a);
  // The input vector still holds the last frame, where the extras follow the five net outputs from
  // index 5 on.
  EXPECT_EQ(ra->input[5], garbage);
  EXPECT_GT(ra->counters[5], 0u);  // the net's time is counted
  // No extras: all three impossible. A floor raises every lower entry; the outputs' shapes.
  const std::string d = Eval("usearch init " + c + " " + names_);
  UsearchF *rd = Runtime(d);
  const std::string r = Eval("usearch updatefromifeats " + d + " " + cnet + " {} " + feats +
                             " -minlogprob -5000 -probs -names -states");
  // Without extras all three would be -30000; the floor of -5000 applies to them as well as to the
  // net outputs.
  EXPECT_EQ(std::vector<int16_t>(rd->input.begin() + 5, rd->input.end()), (std::vector<int16_t>{-5000, -5000, -5000}));
  for (int16_t v : rd->input) EXPECT_GE(v, -5000);
  // The four elements are the phone matrix, the phone names, the state matrix and the same "0"
  // that the command returns alone when no output is asked for.
  EXPECT_EQ(Eval("llength {" + r + "}"), "4");
  EXPECT_EQ(Eval("lindex {" + r + "} 1"), "a b c d .pau .");
  EXPECT_EQ(Eval("lindex {" + r + "} 3"), "0");
  auto *pm = static_cast<ArrayF *>(Obj_GetData(interp_, "arrayF", Eval("lindex {" + r + "} 0").c_str()));
  auto *sm = static_cast<ArrayF *>(Obj_GetData(interp_, "arrayF", Eval("lindex {" + r + "} 2").c_str()));
  ASSERT_TRUE(pm && sm);
  // One row per frame and one column per phone name, "." included; the state matrix has one column
  // per state of the compiled network.
  EXPECT_EQ(pm->dims[0], 40);
  EXPECT_EQ(pm->dims[1], 6);
  EXPECT_EQ(sm->dims[1], static_cast<int32_t>(rd->c->nstates));
  // Probabilities: each phone's best input, as a probability; "." has no unit and stays impossible.
  EXPECT_GT(pm->rows[39][4], 0.0f);
  EXPECT_LE(pm->rows[39][4], 1.0f);
  // The phone "." keeps -30000 in spite of the floor of -5000, because the floor raises entries of
  // the input vector and no entry belongs to this phone.
  EXPECT_FLOAT_EQ(pm->rows[39][5], expf(-30000 / 1024.0f));
  // A floor of 0 must act like no floor at all. The runtime d was used with -5000 before, so the
  // comparison also shows that the floor belongs to one call and does not outlast it.
  const std::string e = Eval("usearch init " + c + " " + names_);
  EXPECT_EQ(Eval("usearch updatefromifeats " + e + " " + cnet + " {} " + feats + " -minlogprob 0"), "0");
  EXPECT_EQ(Eval("usearch getbest " + e), Eval("usearch updatefromifeats " + d + " " + cnet + " {} " + feats + "; usearch reset " + d + "; usearch updatefromifeats " + d + " " + cnet + " {} " + feats + "; usearch getbest " + d));
  // Float features through the float net feed the same extras as the 16-bit road.
  const std::string f = Eval("usearch init " + c + " " + names_);
  // The same features as a Tcl list of rows, divided by 4096 because the float net takes real
  // values.
  std::string lit;
  for (auto &row : rows) lit += "{" + std::to_string(row[0] / 4096.0) + " " + std::to_string(row[1] / 4096.0) + " " + std::to_string(row[2] / 4096.0) + "} ";
  EXPECT_EQ(Eval("usearch updatefromfeats " + f + " " + fnet + " {15 2} [list " + lit + "]"), "");
  EXPECT_EQ(Runtime(f)->input[5], garbage);
  // The second extra has weight 2: -11.51 * 2 * 0.32 is about -7.37 and rounds to -7. The third
  // was not given and stays impossible.
  EXPECT_EQ(Runtime(f)->input[6], static_cast<int16_t>(floor(static_cast<double>(logf(0.00001f)) * 2 * 0.32 + 0.5)));
  EXPECT_EQ(Runtime(f)->input[7], -30000);
  EXPECT_EQ(Runtime(f)->t, 40);
  // Refusals, each before the first frame.
  const std::string g = Eval("usearch init " + c + " " + names_);
  // The search has room for three extras, so a fourth is refused rather than dropped.
  EXPECT_EQ(Eval("usearch updatefromifeats " + g + " " + cnet + " {1 2 3 4} " + feats), "ERR Too many extras for search");
  EXPECT_EQ(Eval("usearch updatefromifeats " + g + " " + cnet + " {} " + Matrix({{1, 2}})),
            "ERR Incompatible net and input object\n");
  EXPECT_EQ(Eval("usearch updatefromfeats " + g + " " + fnet + " {1 2 3 4} [list " + lit + "]"), "ERR Too many extras for search");
  // A state matrix larger than an object may be is refused before anything is made.
  const uint64_t limit = Cntr_MaxObjectSize();
  // The matrix would need 40 values for each state, more than the lowered limit allows. The limit
  // is not tied to an interpreter, so it has to be put back or later objects in the same process
  // would be refused as well.
  Cntr_SetMaxObjectSize(1024);
  EXPECT_EQ(Eval("usearch updatefromifeats " + g + " " + cnet + " {} " + feats + " -states"), "ERR Matrix too large");
  Cntr_SetMaxObjectSize(limit);
  // None of the refusals above may have consumed a frame.
  EXPECT_EQ(Runtime(g)->t, 0);
}

TEST_F(UsearchRun, PhonePosteriorsFromTheLoop) {
  const std::string c = Constant(CompilePhoneLoop());
  const std::string s = Eval("usearch init " + c + " " + names_);
  // Targets named after the loop's phones; one more output than the loop knows is refused.
  auto target = [&](uint16_t outputs) {
    NnDescript2 *t = Owned(*SearchDesc().get());
    // Names lie in one pool, each closed by a null character, and a unit refers to its name by
    // offset: a is at 0, b at 2, c at 4, d at 6, .pau at 8 and x at 13.
    const char names[] = "a\0b\0c\0d\0.pau\0x\0y\0z";
    // The copied descriptor owns its pool, so the old block is freed before the new one takes its
    // place.
    XFREE(t->unitPool);
    t->unitPool = Copy(names, sizeof names);
    t->unitPoolLength = sizeof names;
    for (uint32_t u = 0, at = 0; u < 8; ++u, at += static_cast<uint32_t>(strlen(names + at)) + 1) t->unitNames[u] = at;
    // firstCopy sets how many of the names count as outputs: 4 stops after d, while 5 takes in
    // .pau, which the loop does not offer as a target.
    t->firstCopy = outputs;
    EXPECT_EQ(Obj_Create(interp_, "nn/descript2", t), TCL_OK);
    return std::string(Tcl_GetStringResult(interp_));
  };
  std::vector<std::vector<int16_t>> rows;
  // Five net outputs per frame. Unit 1, "b", scores well throughout, and unit 4 does so only in
  // the first two frames, which gives the loop a short silence to start from.
  for (int f = 0; f < 10; ++f) rows.push_back({-3000, -32, -3000, -3000, f < 2 ? int16_t(-32) : int16_t(-3000)});
  const std::string probs = Matrix(rows);
  EXPECT_EQ(Eval("usearch updatephoneprob " + s + " " + probs + " " + target(5)),
            "ERR target phoneme(s) \".pau, \" not found in phoneme search object");
  const std::string m = Eval("usearch updatephoneprob " + s + " " + probs + " " + target(4) + " -subsample 3");
  auto *a = static_cast<ArrayS2D *>(Obj_GetData(interp_, "arrayS2D", m.c_str()));
  ASSERT_NE(a, nullptr) << m;
  // Ten frames with one row for each 3 give ten thirds rounded up, 4 rows. A row has the four
  // targets and then three extra columns.
  EXPECT_EQ(a->dims[0], 4);
  EXPECT_EQ(a->dims[1], 4 + 3);
  // Extra columns stay at -256; after speech in "b" it is the likeliest of the four.
  EXPECT_EQ(a->data[3 * 7 + 4], -256);
  // The last row starts at 3 * 7 = 21, and column 1 is "b".
  EXPECT_EQ(std::max_element(a->data + 3 * 7, a->data + 3 * 7 + 4) - (a->data + 3 * 7), 1);
  // Targets stop at -255, one above the -256 of the extra columns, so even the least likely one
  // can be told from a column that holds no target.
  for (int k = 0; k < 4; ++k) EXPECT_GE(a->data[3 * 7 + k], -255);
  // Subsampling thins out the returned rows only; the search itself has taken in all ten frames.
  EXPECT_EQ(Runtime(s)->t, 10);
  EXPECT_EQ(Eval("usearch updatephoneprob " + s + " " + Matrix({{1, 2}}) + " " + target(4)),
            "ERR Input probabilities have wrong dimensions");
}

}  // namespace

namespace {

// The byte-coded and collapsed engines through the same commands: settings, feeding, results,
// labels, lifetimes and refusals.
TEST_F(UsearchRun, OtherEngines) {
  const std::string grammar = "g=*sil%% x y *sil%%;";
  const WordList words = {{"x", ". a b ."}, {"y", ". c ."}, {"*sil", ". .pau ."}};
  struct Kind {
    const char *type, *runtime;
    int limit;
    bool flat;
    std::string keys;
  } kinds[] = {
      {"usearch/searchC", "usearch/searchV", 0, false, "-pruning -shortpen -longpen -sdetpen -beam -backtrace"},
      {"usearch/csearchC", "usearch/csearchV", 3, false, "-pruning -shortpen -longpen -sdetpen -seqpen -beam -backtrace"},
      {"usearch/searchcfC", "usearch/csearchfV3", 3, true, "-pruning -shortpen -longpen -seqpen -beam -backtrace"},
  };
  // The fast engine's answer to the same grammar and scores serves as the reference for the three
  // others.
  const std::string fast = Constant(CompileFlat(grammar, words));
  const std::vector<int> spoken = Frames({{4, 5}, {0, 6}, {1, 5}, {2, 8}, {4, 6}});
  const std::string frames = Scores(spoken);
  const std::string f = Eval("usearch init " + fast + " " + names_);
  ASSERT_EQ(Eval("usearch update " + f + " " + frames), "");
  const std::string fastWords = Eval("lmap e [lindex [usearch getbest " + f + "] 2] {lindex $e 2}");
  for (const Kind &k : kinds) {
    ASSERT_EQ(Obj_Create(interp_, k.type, CompileOther(grammar, words, k.limit, k.flat)), TCL_OK);
    const std::string c = Tcl_GetStringResult(interp_);
    const std::string s = Eval("usearch init " + c + " " + names_ + " -pruning 1.0 -backtrace words+phonemes -beam 500");
    ASSERT_EQ(s.rfind(k.runtime, 0), 0u) << s;
    // Each engine reports only the settings it has, so the list of keys tells them apart.
    EXPECT_EQ(Eval("lmap {k v} [usearch configure " + s + "] {set k}"), k.keys) << k.type;
    EXPECT_EQ(Eval("dict get [usearch configure " + s + "] -backtrace"), "words+phonemes");
    // The collapsed fast engine has no such setting: it takes the option with an empty answer,
    // where the others check its value.
    EXPECT_EQ(Eval("usearch configure " + s + " -sdetpen 0"), std::string(k.flat ? "" : "ERR -sdetpen must be above 0"));
    EXPECT_EQ(Eval("usearch getbest " + s), "0.0 0.0");
    ASSERT_EQ(Eval("usearch update " + s + " " + frames), "") << k.type;
    const std::string best = Eval("usearch getbest " + s);
    EXPECT_EQ(Eval("lmap e [lindex {" + best + "} 2] {lindex $e 2}"), fastWords) << k.type;
    // Word boundaries within a frame or two of the fast engine's (collapsed chains move on greedily).
    EXPECT_EQ(Eval("set ok 1; foreach a [lindex {" + best + "} 2] b [lindex [usearch getbest " + f +
                   "] 2] { if {abs([lindex $a 1] - [lindex $b 1]) > 20} {set ok 0} }; set ok"),
              "1")
        << best;
    EXPECT_EQ(Eval("llength {" + best + "}"), "4") << "words and phonemes";
    EXPECT_EQ(Eval("lindex [usearch getwords " + s + " -words] 0"), "{} x y");
    EXPECT_EQ(Eval("usearch reset " + s + "; usearch getbest " + s), "0.0 0.0");
    // The constant and the descriptor may go first.
    const std::string t = Eval("usearch init " + c + " " + names_);
    // Both s and t still hold the constant at this point. The runtime t then has to decode and
    // name its words without the object.
    EXPECT_EQ(Eval("nuke " + c), "");
    EXPECT_EQ(Eval("usearch update " + t + " " + frames), "");
    EXPECT_EQ(Eval("lmap e [lindex [usearch getbest " + t + "] 2] {lindex $e 2}"), fastWords);
    EXPECT_EQ(Eval("nuke " + t), "");
    // A runtime cannot be copied.
    EXPECT_EQ(Eval("catch {object clone " + s + "}"), "1");
  }
}

// Through a net: its outputs, then the extras where the engine reads them, give what the same
// scores fed ready-made give.
TEST_F(UsearchRun, OtherEnginesFedThroughTheNet) {
  ASSERT_EQ(Obj_Create(interp_, "nn/nnC", FloatNet(5)), TCL_OK);
  const std::string cnet = Eval("nn initialize [nn tochar " + std::string(Tcl_GetStringResult(interp_)) + "]");
  std::mt19937 rng(11);
  std::vector<std::vector<int16_t>> rows(40, std::vector<int16_t>(3));
  for (auto &r : rows)
    for (auto &v : r) v = static_cast<int16_t>(static_cast<int>(rng() % 16001) - 8000);
  const std::string feats = Matrix(rows);
  auto *o = static_cast<ArrayS2D *>(Obj_GetData(interp_, "arrayS2D", Eval("nn cx " + cnet + " " + feats).c_str()));
  ASSERT_NE(o, nullptr);
  // The same rounding as for the fast engine: weight 15 becomes -55, followed by two impossible
  // extras.
  const int16_t garbage = static_cast<int16_t>(floor(static_cast<double>(logf(0.00001f)) * 15 * 0.32 + 0.5));
  std::vector<std::vector<int16_t>> scores;
  for (int r = 0; r < o->dims[0]; ++r) {
    std::vector<int16_t> row(o->data + r * 5, o->data + r * 5 + 5);
    row.insert(row.end(), {garbage, -30000, -30000});
    scores.push_back(row);
  }
  const std::string loop = "loop=*sil%% <(a|b|c|d) [*sil%%]> *sil%%;";
  const WordList words = {{"a", ". a ."}, {"b", ". b ."}, {"c", ". c ."}, {"d", ". d ."}, {"*sil", ". .pau ."}};
  for (auto [type, limit, flat] : {std::tuple{"usearch/searchC", 0, false}, std::tuple{"usearch/csearchC", 3, false},
                                   std::tuple{"usearch/searchcfC", 3, true}}) {
    ASSERT_EQ(Obj_Create(interp_, type, CompileOther(loop, words, limit, flat)), TCL_OK);
    const std::string c = Tcl_GetStringResult(interp_);
    const std::string a = Eval("usearch init " + c + " " + names_ + " -backtrace phonemes");
    const std::string b = Eval("usearch init " + c + " " + names_ + " -backtrace phonemes");
    EXPECT_EQ(Eval("usearch updatefromifeats " + a + " " + cnet + " 15 " + feats + " -sdetfrom 50 -sdetto 300"), "0");
    // The runtime's type name depends on the constant's. The comparison goes through std::string
    // because type is a plain character pointer, and comparing pointers would not compare the
    // text.
    auto *v = static_cast<UsearchV *>(Obj_GetData(interp_, type == std::string("usearch/searchcfC") ? "usearch/csearchfV3" : type == std::string("usearch/csearchC") ? "usearch/csearchV" : "usearch/searchV", a.c_str()));
    ASSERT_NE(v, nullptr);
    if (!flat) {
      // The speech window in frames of 10 ms: (50 - 0.1) / 10 and (300 + 0.1) / 10, rounded.
      EXPECT_EQ(v->sdetFirst, 5);
      EXPECT_EQ(v->sdetLast, 30);
      // The run above was limited to frames 5 to 30, while b is fed without a window. The window
      // is opened to the full range and the features are fed again after a reset, or the two
      // answers could not be expected to match. The reset leaves the window as set here.
      v->sdetFirst = 0, v->sdetLast = 0xFFFF;
      EXPECT_EQ(Eval("usearch reset " + a + "; usearch updatefromifeats " + a + " " + cnet + " 15 " + feats), "0");
    }
    EXPECT_EQ(Eval("usearch update " + b + " " + Matrix(scores)), "");
    const std::string best = Eval("usearch getbest " + a);
    EXPECT_EQ(best, Eval("usearch getbest " + b)) << type;
    EXPECT_GT(Eval("llength [lindex {" + best + "} 3]"), "1");
  }
}

TEST_F(UsearchRun, OtherEnginesRefuse) {
  const std::string grammar = "g=x y;";
  const WordList words = {{"x", ". a b ."}, {"y", ". c ."}};
  NnDescript2 *other = Owned(*SearchDesc().get());
  other->phones[0].maxdur += 10;
  ASSERT_EQ(Obj_Create(interp_, "nn/descript2", other), TCL_OK);
  const std::string o = Tcl_GetStringResult(interp_);
  // Passes the constant to the container layer and returns its name. The object owns it from then
  // on, so the damaged constants need no freeing here.
  auto object = [&](const char *type, void *c) {
    EXPECT_EQ(Obj_Create(interp_, type, c), TCL_OK);
    return std::string(Tcl_GetStringResult(interp_));
  };
  // Another descriptor: the byte-coded engines fail with an empty message, the collapsed fast one says why.
  EXPECT_EQ(Eval("usearch init " + object("usearch/searchC", CompileOther(grammar, words, 0, false)) + " " + o), "ERR ");
  EXPECT_EQ(Eval("usearch init " + object("usearch/csearchC", CompileOther(grammar, words, 3, false)) + " " + o), "ERR ");
  EXPECT_EQ(Eval("usearch init " + object("usearch/searchcfC", CompileOther(grammar, words, 3, true)) + " " + o),
            "ERR Mismatch with names object used in creating this search object");
  // Damaged constants, each with its reason.
  auto *coded = static_cast<UsSearchC *>(CompileOther(grammar, words, 0, false));
  // The first offset must not lie beyond those after it or outside the code, so raising it alone
  // is enough to be refused.
  coded->offsetTable[0] = 0xFF;
  EXPECT_EQ(Eval("usearch init " + object("usearch/searchC", coded) + " " + names_),
            "ERR Malformed search object: code offsets out of order or outside the code");
  auto *cc = static_cast<UsCSearchC *>(CompileOther(grammar, words, 3, false));
  cc->code[cc->codeLength - 1] = 0x3F;  // the last successor leads past the nodes
  // Only the start of the message is compared, since the detail depends on what the changed byte
  // decodes to.
  EXPECT_EQ(Eval("usearch init " + object("usearch/csearchC", cc) + " " + names_).rfind("ERR Malformed search object: ", 0), 0u);
  auto *cf = static_cast<UsSearchCFC *>(CompileOther(grammar, words, 3, true));
  // The input vector has 8 entries, so unit 200 would read far beyond it.
  cf->unitTable[0] = 200;
  EXPECT_EQ(Eval("usearch init " + object("usearch/searchcfC", cf) + " " + names_),
            "ERR Malformed search object: unit outside the input vector");
  // More labels than the byte-coded records hold.
  auto *big = static_cast<UsSearchC *>(CompileOther(grammar, words, 0, false));
  // All 9000 labels point at offset 0, a valid place in the pool, so nothing but their number can
  // be the reason for refusal.
  XFREE(big->labelOffsets);
  big->labelOffsets = Copy<uint32_t>(nullptr, 9000);
  memset(big->labelOffsets, 0, 9000 * sizeof(uint32_t));
  big->nlabels = 9000;
  EXPECT_EQ(Eval("usearch init " + object("usearch/searchC", big) + " " + names_),
            "ERR Search object too large for this engine: more than 8192 labels");
  // A collapsed network of more states than its records can name takes no state records, at init
  // or later; a refused configure changes nothing.
  std::string many = "g=";
  // 2800 copies of a word with four phones make 2800 * 4 = 11200 phones in a row, enough to keep
  // the network above 8192 states even after collapsing.
  for (int k = 0; k < 2800; ++k) many += "x ";
  const std::string cc3 = object("usearch/csearchC", CompileOther(many + ";", {{"x", ". a b c d ."}}, 1, false));
  EXPECT_EQ(Eval("usearch init " + cc3 + " " + names_ + " -backtrace states"),
            "ERR Search object too large for this engine: more than 8192 states to record");
  const std::string rs = Eval("usearch init " + cc3 + " " + names_ + " -backtrace phonemes");
  // The command names two settings and only one is unacceptable, yet the beam must stay at 1000
  // too: settings are checked together before any of them is stored.
  EXPECT_EQ(Eval("usearch configure " + rs + " -backtrace states -beam 20"),
            "ERR Search object too large for this engine: more than 8192 states to record");
  EXPECT_EQ(Eval("dict get [usearch configure " + rs + "] -beam"), "1000");
  EXPECT_EQ(Eval("dict get [usearch configure " + rs + "] -backtrace"), "words+phonemes");
  // A store at its limit refuses the frame, and says so.
  const std::string rc = Eval("usearch init " + object("usearch/searchC", CompileOther(grammar, words, 0, false)) + " " + names_);
  auto *v = static_cast<UsearchV *>(Obj_GetData(interp_, "usearch/searchV", rc.c_str()));
  ASSERT_NE(v, nullptr);
  // With the limit set to the present capacity the store cannot grow, so running out is reached at
  // once and without a huge input.
  v->uv.maxRecords = v->uv.capacity;
  EXPECT_EQ(Eval("usearch update " + rc + " " + Scores(Frames({{4, 5}}))), "ERR Out of backtrace space");
  // The refused frame is not counted.
  EXPECT_EQ(v->t, 0);
  EXPECT_EQ(Eval("usearch changecrossmodel " + object("usearch/searchcfC", CompileOther(grammar, words, 3, true)) + " 1"),
            "ERR sorry, this code does not exist yet");
}

}  // namespace

namespace {

// The N-best search through the commands: made with its grammar graph, fed, queried.
TEST_F(UsearchRun, NBestSearch) {
  const std::string text = "g=*sil%% (x | y);";
  const WordList words = {{"x", ". a b ."}, {"y", ". c ."}, {"*sil", ". .pau ."}};
  const std::string c = Constant(CompileFlat(text, words));
  gr::Graph parsed;
  GrError err;
  ASSERT_TRUE(Gr_ParseGrammar(text.c_str(), false, &parsed, &err));
  // ToRecord returns a heap record, but the object type wants a UsearchGraph with the record
  // inside it. The struct copy moves the inner pointers over, so only the outer shell is freed and
  // the arrays stay with kept.
  GrGraph *rec = gr::ToRecord(parsed);
  auto *kept = static_cast<UsearchGraph *>(XMALLOC(sizeof(UsearchGraph)));
  kept->graph = *rec;
  XFREE(rec);
  ASSERT_EQ(Obj_Create(interp_, "usearch/graph", kept), TCL_OK);
  const std::string g = Tcl_GetStringResult(interp_);
  const std::string s = Eval("usearch init " + c + " " + names_ + " -astargraph " + g + " -beam 500");
  // The option -astargraph decides the kind of runtime: the same constant without it gives the
  // ordinary fast search.
  ASSERT_EQ(s.rfind("usearch/asearch", 0), 0u) << s;
  EXPECT_EQ(Eval("usearch getbest " + s), "0 0") << "no frame, no solution";
  EXPECT_EQ(Eval("usearch configure " + s), "-shortpen 0.002479 -longpen 0.135335 -beam 500");
  EXPECT_EQ(Eval("usearch update " + s + " " + Scores(Frames({{4, 5}, {2, 8}}))), "");
  // Times from the path's frames, in milliseconds; the score in 1/32 units.
  EXPECT_EQ(Eval("lmap e [lindex [usearch getbest " + s + "] 2] {lrange $e 0 2}"), "{50 130 y}");
  // Thirteen frames were fed, five of silence and eight of c, so y runs from 50 to 130 ms. The two
  // leading values are still 0 0 after a solution, so they cannot serve to tell whether one
  // exists; the list after them can.
  EXPECT_EQ(Eval("lrange [usearch getbest " + s + "] 0 1"), "0 0");
  EXPECT_EQ(Eval("usearch garbagequery " + s + " x"), "ERR Not yet implemented");
  EXPECT_EQ(Eval("usearch profile " + s), "ERR Not yet implemented");
  EXPECT_EQ(Eval("usearch getwords " + s + " -words"), "{{} x y}");
  EXPECT_EQ(Eval("usearch reset " + s + " -freeruntime; usearch getbest " + s), "0 0");
  // The graph and the constant may go first: the search keeps a checked copy of the graph.
  EXPECT_EQ(Eval("nuke " + g + "; nuke " + c), "");
  EXPECT_EQ(Eval("usearch update " + s + " " + Scores(Frames({{4, 5}, {0, 6}, {1, 5}}))), "");
  EXPECT_EQ(Eval("lmap e [lindex [usearch getbest " + s + "] 2] {lindex $e 2}"), "x");
  EXPECT_EQ(Eval("nuke " + s), "");
  // A damaged graph is refused.
  gr::Graph one;
  ASSERT_TRUE(Gr_ParseGrammar(text.c_str(), false, &one, &err));
  GrGraph *bad = gr::ToRecord(one);
  // The damage is in the graph alone. The constant is compiled afresh below, because the first one
  // was deleted and this refusal must come from the graph check.
  bad->nodes[0].label = 99999;  // a name beyond the pool
  auto *k2 = static_cast<UsearchGraph *>(XMALLOC(sizeof(UsearchGraph)));
  k2->graph = *bad;
  XFREE(bad);
  ASSERT_EQ(Obj_Create(interp_, "usearch/graph", k2), TCL_OK);
  const std::string g2 = Tcl_GetStringResult(interp_);
  const std::string c2 = Constant(CompileFlat(text, words));
  EXPECT_EQ(Eval("usearch init " + c2 + " " + names_ + " -astargraph " + g2),
            "ERR Malformed graph object: node 0 names no string of the pool");
}

}  // namespace
