// The voice-activated driver's start on speech: where the search starts (the look-back, clamped to
// the detector's ring), what the skipped frames hold (the engine's own garbage entry, zero running
// sums) and that a stream in blocks gives the frames of one call.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "compile.h"
#include "enginetest.h"
#include "nn.h"
#include "obfile.h"
#include "speech.h"
#include "udrive.h"
#include "usearchf.h"
#include "voiceactivation.h"
#include "wavfix.h"

namespace {

struct Owned {
  UsSearchFC3 *c;
  explicit Owned(UsSearchFC3 *p) : c(p) {}
  ~Owned() { Gr_FreeSearchF(c); }
};

// A runtime with neutral penalties and the widest beam.
UsearchF *New(const UsSearchFC3 *c) {
  UsearchF *s = UsearchF_New(c, SearchDesc().get(), 4096, 32767, 0, 0, USF_PHONES);
  EXPECT_NE(s, nullptr);
  return s;
}

class VaDrive : public th::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    r_ = GS_NewResult();
    ASSERT_EQ(Cntr_MachineSetup(r_), 0) << GS_GetResult(r_);
    Cntr *type;
    ASSERT_EQ(Va12_TypeInit(r_, &type), 0) << GS_GetResult(r_);
    // A seeded net on the detector's vector with the descriptor's five net outputs.
    NnC f{};
    f.sizes[0] = VA12_VECTOR + 1;
    f.sizes[1] = 4;
    f.sizes[2] = 5;
    f.nweights = (VA12_VECTOR + 1) * 4 + 4 * 5;
    std::vector<float> w(f.nweights);
    std::mt19937 rng(5);
    for (float &x : w) x = std::uniform_real_distribution<float>(-0.1f, 0.1f)(rng);
    f.weights = w.data();
    netC_ = NnC_ToShort(&f);
    ASSERT_NE(netC_, nullptr);
    net_ = Inn_New(netC_);
    ASSERT_TRUE(th::MakeSpeech(dir_, "s.wav", "Hello world.", 18656));
    speech_.assign(2 * 18656, 0);
    auto s = th::ReadWav16(dir_.Read("s.wav")).samples;
    speech_.insert(speech_.end(), s.begin(), s.end());
    speech_.insert(speech_.end(), 18656, 0);
  }
  void TearDown() override {
    for (ObjEntry *e : entries_) Cntr_FreeObject(r_, e);
    Inn_Free(net_);
    InnC_Free(netC_);
    GS_FreeResult(r_);
    EngineTest::TearDown();
  }
  Va12 *Load(const char *name) {
    ObFile *f = ObFile_Open(r_, VA12_OB, 0);
    ObjEntry *e = f ? ObFile_Read(r_, f, name) : nullptr;
    if (f) ObFile_Close(r_, f);
    EXPECT_NE(e, nullptr) << GS_GetResult(r_);
    if (!e) return nullptr;
    entries_.push_back(e);
    Va12 *va = static_cast<Va12 *>(e->data);
    EXPECT_EQ(Va12_Prepare(va), nullptr);
    return va;
  }
  /// The frame at which the detector alone first reaches speech.
  int SpeechFrame(const char *name) {
    Va12 *va = Load(name);
    int at = -1;
    Va12_Feed(va, speech_.data(), speech_.size(),
              [](Va12 *v, void *u) {
                int &a = *static_cast<int *>(u);
                if (a < 0 && v->state == VA12_SPEECH) a = v->frameCount;
                return 0;
              },
              &at);
    return at;
  }
  GS_Result *r_ = nullptr;
  InnC *netC_ = nullptr;
  Inn *net_ = nullptr;
  std::vector<int16_t> speech_;
  std::vector<ObjEntry *> entries_;
};

TEST_F(VaDrive, SearchStartsAtTheLookBackWithTheEnginesGarbage) {
  Owned c(CompileFlat("g=x y;", {{"x", ". a b ."}, {"y", ". c ."}}, 13));
  ASSERT_NE(c.c, nullptr);
  const int speech = SpeechFrame("0_13_13_13");
  ASSERT_GT(speech, 100);
  // 19 frames of lead: the search starts 4 + 15 frames before the speech frame; with a lead past
  // the ring, 90 frames before it
  for (int lead : {19, 91}) {
    Va12 *va = Load("0_13_13_13");
    va->leadFrames = lead;
    UsearchF *s = New(c.c);
    const DriveEngine e = Drive_FastEngine(s);
    const int16_t extras[3] = {-300, -1000, -2000};
    std::vector<int> statuses;
    for (size_t at = 0; at < speech_.size(); at += 1000) {
      const size_t n = std::min<size_t>(1000, speech_.size() - at);
      int st = Drive_VoiceActivated(va, speech_.data() + at, int64_t(n), net_, extras, &e, 0, at + n == speech_.size());
      if (statuses.empty() || statuses.back() != st) statuses.push_back(st);
    }
    EXPECT_EQ(statuses, (std::vector<int>{DRIVE_BEFORE, DRIVE_SPEECH, DRIVE_DONE})) << lead;
    const int start = speech - 4 - std::min(lead - 4, VA12_RING - 9);
    EXPECT_EQ(va->driverOffset, start) << lead;
    for (int f = 0; f < start; ++f) {
      ASSERT_EQ(s->garbage[f], -300 >> 5) << lead << " frame " << f;
      ASSERT_EQ(s->bestsum[f], 0) << lead << " frame " << f;
    }
    EXPECT_NE(s->bestsum[start], 0) << lead;
    // the search ran to the detector's end frame
    EXPECT_EQ(int(s->t), va->driverMark2 + 1) << lead;
    UsfResult res;
    int32_t score = 0, conf = 0;
    ASSERT_GT(UsearchF_GetBest(s, &res, &score, &conf, 0), 0u) << lead;
    EXPECT_GE(res.lists[0].front().start, start) << lead;
    UsearchF_Free(s);
  }
}

}  // namespace
