// The voice-activation front end: the shipped detectors on speech, the frame
// step against a numpy model, the channel filters against their cascades
// (scipy), and damaged detectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "enginetest.h"
#include "harness.h"
#include "obfile.h"
#include "speech.h"
#include "voiceactivation.h"
#include "wavfix.h"
#include "xmalloc.h"

namespace {

// The first character decides which speech a detector is given below: names starting with 2 get
// 8000 Hz, the others 18656 Hz.
const char *const kSets[] = {"2_20_20_20", "0_13_13_13", "0_27_27_27", "0_13_27_27", "0_13_13_27",
                             "0_13_20_20", "0_13_20_27", "0_13_20_34", "1_13_13_13", "1_27_27_27",
                             "1_13_27_27", "1_13_13_27", "1_13_20_20", "1_13_20_27", "1_13_20_34"};

// Registers the container types before a detector is read, and owns every entry that Load returns
// a detector from, so tests use plain Va12 pointers and free nothing themselves. Those pointers
// are good until TearDown.
class Va12Test : public th::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    r_ = GS_NewResult();
    ASSERT_EQ(Cntr_MachineSetup(r_), 0) << GS_GetResult(r_);
    ASSERT_EQ(Va12_TypeInit(r_, &type_), 0) << GS_GetResult(r_);
  }
  void TearDown() override {
    // The entries go first, since freeing them still needs r_.
    for (ObjEntry *e : entries_) Cntr_FreeObject(r_, e);
    GS_FreeResult(r_);
    EngineTest::TearDown();
  }
  /// A detector of the shipped file, prepared.
  Va12 *Load(const std::string &name) {
    // The file is opened and read anew on each call, so loading one name twice asks for two
    // separate detectors, which TwoDetectorsKeepTheirOwnState relies on.
    ObFile *f = ObFile_Open(r_, VA12_OB, 0);
    EXPECT_NE(f, nullptr) << GS_GetResult(r_);
    if (!f) return nullptr;
    ObjEntry *e = ObFile_Read(r_, f, name.c_str());
    ObFile_Close(r_, f);
    EXPECT_NE(e, nullptr) << name << ": " << GS_GetResult(r_);
    if (!e) return nullptr;
    // Recorded before the check, so a detector that Va12_Prepare refuses is still freed in
    // TearDown.
    entries_.push_back(e);
    Va12 *va = static_cast<Va12 *>(e->data);
    const char *why = Va12_Prepare(va);
    // The text after EXPECT_EQ is built only on failure, when why is not null.
    EXPECT_EQ(why, nullptr) << name << ": " << why;
    return why ? nullptr : va;
  }
  /// The detector's serial form.
  std::vector<unsigned char> Serial(ObjEntry *e) {
    uint64_t size = 0;
    EXPECT_EQ(Cntr_SerialSize(r_, e, &size), 0);
    std::vector<unsigned char> bytes(size);
    size_t pos = 0;
    EXPECT_EQ(Cntr_Serialize(r_, e, bytes.data(), &pos), 0) << GS_GetResult(r_);
    return bytes;
  }
  // Synthesised speech with padSeconds of zeros before and after: 1.0 at 18656 Hz adds 18656
  // samples on each side. Each call writes s.wav again, so only the returned samples outlast the
  // next call.
  std::vector<int16_t> Speech(int rate, double padSeconds, const std::string &text) {
    EXPECT_TRUE(th::MakeSpeech(dir_, "s.wav", text, rate));
    std::vector<int16_t> s = th::ReadWav16(dir_.Read("s.wav")).samples;
    std::vector<int16_t> out(size_t(rate * padSeconds), 0);
    out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), size_t(rate * padSeconds), 0);
    return out;
  }
  GS_Result *r_ = nullptr;
  Cntr *type_ = nullptr;
  std::vector<ObjEntry *> entries_;
};

/// What the detector did at each frame.
struct Trace {
  // Starts from lastEvent 0, so a detector whose event stays 0 leaves this list empty; eventAt
  // holds the value at every frame instead.
  std::vector<int> events;  ///< each change of the last event
  std::vector<std::vector<uint8_t>> records;
  std::vector<std::vector<uint16_t>> levels;
  std::vector<std::vector<int16_t>> vectors;
  std::vector<int> states, eventAt;
  int lastEvent = 0;
};

// Callback for Va12_Feed that copies the frame's results out of the detector. Copies are needed
// because the ring slot is chosen by frameCount modulo VA12_RING and is used again after that many
// frames.
int Record(Va12 *va, void *user) {
  Trace *t = static_cast<Trace *>(user);
  const uint8_t *rec = va->work->ring[va->frameCount % VA12_RING];
  t->records.emplace_back(rec, rec + VA12_RECORD);
  t->levels.emplace_back(va->work->level, va->work->level + VA12_CHANNELS);
  std::vector<int16_t> v(VA12_VECTOR);
  Va12_GetFrame(va, v.data(), nullptr);
  t->vectors.push_back(v);
  t->states.push_back(va->state);
  t->eventAt.push_back(va->event);
  if (va->event != t->lastEvent) t->events.push_back(va->event);
  t->lastEvent = va->event;
  return 0;
}

// Runs the generator into the temporary directory and compares its output with the stored
// channels.inc byte for byte, so a change to channels.txt or to the script fails here until the
// stored file is generated again.
TEST_F(Va12Test, ChannelCodeIsGeneratedFromTheTable) {
  auto res = th::Run("/usr/bin/python3",
                     {std::string(VA_DIR) + "/gen_channels.py", std::string(VA_DIR) + "/channels.txt",
                      (dir_.path() / "channels.inc").string()},
                     dir_.path());
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_EQ(dir_.Read("channels.inc"), th::ReadFile(std::string(VA_DIR) + "/channels.inc"));
}

TEST_F(Va12Test, EveryTimingSetCutsItsFrames) {
  // frames made by twelve blocks of noise: one a block, one in two, two in three (the
  // 34- and 27-ms windows make none on the very first block)
  const std::vector<std::pair<std::string, int>> cases = {
      {"2_20_20_20", 12}, {"0_13_13_13", 12}, {"1_27_27_27", 12}, {"0_13_13_27", 12}, {"1_13_27_27", 6},
      {"0_13_20_20", 8},  {"1_13_20_34", 7},  {"0_13_20_27", 7}};
  std::mt19937 rng(12);
  for (const auto &[name, frames] : cases) {
    Va12 *va = Load(name);
    ASSERT_NE(va, nullptr);
    std::vector<int16_t> noise(size_t(12 * va->blockSamples));
    // The cast to int comes before the subtraction because rng() is unsigned; without it, values
    // under 10000 would wrap instead of going negative. The range is -10000 to 10000.
    for (auto &s : noise) s = int16_t(int(rng() % 20001) - 10000);
    EXPECT_EQ(Va12_Feed(va, noise.data(), noise.size(), nullptr, nullptr), frames) << name;
    EXPECT_EQ(va->frameCount, frames) << name;
    // The input was a whole number of blocks, so no samples may be left waiting.
    EXPECT_EQ(va->blockSampleCount, 0) << name;
  }
}

TEST_F(Va12Test, BlockSetupForeseesTheFramesOfEqualTimings) {
  // past the first four frames, without a flush, the frames n more samples make
  std::mt19937 rng(4);
  for (const char *name : {"0_13_13_13", "1_27_27_27", "2_20_20_20"}) {
    Va12 *va = Load(name);
    ASSERT_NE(va, nullptr);
    std::vector<int16_t> noise(30000);
    for (auto &s : noise) s = int16_t(int(rng() % 2001) - 1000);
    EXPECT_EQ(Va12_BlockSetup(va, 600, 0), 0) << name;  // the first frames are held back
    // Five blocks get past the frames held back at the start, and the 17 extra samples leave a
    // block partly filled, so the forecasts below have to count what is already waiting.
    Va12_Feed(va, noise.data(), size_t(5 * va->blockSamples + 17), nullptr, nullptr);
    for (size_t n : {size_t(1), size_t(255), size_t(1000), size_t(7777)}) {
      // Asked before the feed, because feeding moves the block position the forecast starts from.
      // Each n continues from where the previous one stopped.
      const int want = Va12_BlockSetup(va, int(n), 0);
      EXPECT_EQ(Va12_Feed(va, noise.data(), n, nullptr, nullptr), want) << name << " " << n;
    }
    EXPECT_EQ(Va12_BlockSetup(va, 0, 1), 4) << name;  // a flush owes the four frames of look-ahead
  }
}

TEST_F(Va12Test, SpeechGivesOnsetEndAndDoneAtTheEnergyEdges) {
  for (int rate : {18656, 8000}) {
    std::vector<int16_t> s = Speech(rate, 1.0, "The quick brown fox jumps over the lazy dog.");
    ASSERT_FALSE(s.empty());
    for (const char *name : kSets) {
      // Skips a detector whose rate is not the one of this speech: at 8000 Hz only names starting
      // with 2 go on, at 18656 Hz only the others.
      if ((rate == 8000) != (name[0] == '2')) continue;
      Va12 *va = Load(name);
      ASSERT_NE(va, nullptr);
      Trace t;
      Va12_Feed(va, s.data(), s.size(), Record, &t);
      // Compares the whole list of changes, so an extra, missing or repeated change fails as well
      // as a wrong order.
      EXPECT_EQ(t.events, (std::vector<int>{5, 2, 3})) << name;
      // the energy's edges: the first frame within 30 dB of the loudest, one past the last
      const size_t fs = size_t(va->frameSamples), frames = s.size() / fs;
      std::vector<double> energy(frames, 0.0);
      for (size_t f = 0; f < frames; f++)
        for (size_t k = f * fs; k < (f + 1) * fs; k++) energy[f] += double(s[k]) * s[k];
      // A thousandth of the peak energy is 30 dB down, as 10 * log10(1000) = 30.
      const double floor = *std::max_element(energy.begin(), energy.end()) / 1000;
      int on = -1, off = -1;
      for (size_t f = 0; f < frames; f++)
        if (energy[f] > floor) {
          if (on < 0) on = int(f);
          // Moves on with every loud frame, so pauses between words do not end the speech; the
          // last value is one past the final loud frame.
          off = int(f) + 1;
        }
      EXPECT_NEAR(va->speechStart, on, 2) << name;
      EXPECT_NEAR(va->silenceStart, off, 2) << name;
      EXPECT_EQ(va->state, VA12_DONE) << name;
    }
  }
}

// Feeds speech to the detector, hands its settings and the channel levels it saw to a Python
// model, and compares the two results line by line as text. The levels come from the detector
// itself, so the filters are not under test here, only what is computed from their output.
TEST_F(Va12Test, FrameStepAgreesWithTheNumpyModel) {
  std::vector<int16_t> s = Speech(18656, 0.4, "Seven tall ships sailed home.");
  s.resize(std::min(s.size(), size_t(2 * 18656)));
  for (const char *name : {"0_13_13_13", "1_13_20_27", "0_27_27_27"}) {
    Va12 *va = Load(name);
    ASSERT_NE(va, nullptr);
    // The settings are written before the feed, so the model starts from the values the detector
    // started with.
    std::ostringstream in;
    in << int(va->frameMs) << ' ' << va->floorScale << ' ' << va->noiseGate << ' ' << va->noiseLevel << ' '
       << va->minSpeechFrames << ' ' << va->endSilenceFrames << ' ' << va->endCheckFrames << ' ' << va->minLength
       << ' ' << va->minPeak << ' ' << int(va->maxSpeechFrames) << ' ' << int(va->rejectShort) << '\n';
    for (int k = 0; k < 256; k++) in << int(va->noiseWeights[k]) << (k == 255 ? '\n' : ' ');
    Trace t;
    Va12_Feed(va, s.data(), s.size(), Record, &t);
    // Keeps the comparison from passing on a handful of frames.
    ASSERT_GT(t.records.size(), 60u);
    std::ostringstream ours;
    // Each frame adds one line to both texts: its levels for the model, and in ours the record
    // bytes, state, event and vector. The model must print its fields in this same order and
    // spacing.
    for (size_t f = 0; f < t.records.size(); f++) {
      for (int i = 0; i < VA12_CHANNELS; i++) in << t.levels[f][i] << (i == 10 ? '\n' : ' ');
      // Read as int because a uint8_t would be printed as a character.
      for (int b : t.records[f]) ours << b << ' ';
      ours << t.states[f] << ' ' << t.eventAt[f];
      for (int v : t.vectors[f]) ours << ' ' << v;
      ours << '\n';
    }
    dir_.Write("levels.txt", in.str());
    auto res = th::Run("/usr/bin/python3",
                       {std::string(VA_DIR) + "/tests/va12_model.py", (dir_.path() / "levels.txt").string(),
                        (dir_.path() / "model.txt").string()},
                       dir_.path());
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    std::istringstream want(dir_.Read("model.txt")), got(ours.str());
    std::string a, b;
    for (int f = 0; std::getline(want, a); f++) {
      ASSERT_TRUE(std::getline(got, b)) << name;
      ASSERT_EQ(b, a) << name << " frame " << f;
    }
    // The loop ends with the model's last line, so this catches frames that only the detector
    // made.
    EXPECT_FALSE(std::getline(got, b)) << name;
    // the speech was heard
    EXPECT_NE(std::find(t.states.begin(), t.states.end(), VA12_SPEECH), t.states.end()) << name;
  }
}

// Measures the mean accumulator value of each channel for steady sine tones in two detectors, then
// lets the script judge the figures against the table in channels.txt; its exit status is the
// verdict.
TEST_F(Va12Test, ChannelsFollowTheirCascades) {
  const double amp = 1000, rate = 18656;
  std::ostringstream out;
  out << rate << ' ' << amp << '\n';
  for (const char *name : {"0_13_13_13", "1_13_13_13"}) {
    Va12 *va = Load(name);
    ASSERT_NE(va, nullptr);
    for (int k = 0; k < 60; k++) {
      // Sixty tones at equal ratios from 120 to 9200 Hz, each about 7.6 percent above the last.
      // The top one stays below half the sample rate, 9328 Hz.
      double freq = 120 * std::pow(9200.0 / 120, k / 59.0);
      // Clears the filter memory so that the previous tone does not ring into this one.
      memset(va->work->filt, 0, sizeof va->work->filt);
      auto tone = [&](int n) { return int16_t(std::lround(amp * std::sin(2 * M_PI * freq * n / rate))); };
      // The first 6000 samples only let the filters settle; the accumulators are cleared after
      // them, and the measured run goes on from sample 6000 so the sine has no jump in phase.
      for (int n = 0; n < 6000; n++) Va12_ProcessSample(va, tone(n));
      memset(va->work->acc, 0, sizeof va->work->acc);
      // One second at this rate, long enough to hold at least 120 periods of each tone.
      const int count = 18656;
      for (int n = 6000; n < 6000 + count; n++) Va12_ProcessSample(va, tone(n));
      for (int ch = 0; ch < VA12_CHANNELS; ch++)
        out << int(va->mode) << ' ' << ch + 1 << ' ' << freq << ' ' << double(va->work->acc[ch]) / count << '\n';
    }
  }
  dir_.Write("measured.txt", out.str());
  auto res = th::Run("/usr/bin/python3",
                     {std::string(VA_DIR) + "/tests/channel_response.py", std::string(VA_DIR) + "/channels.txt",
                      (dir_.path() / "measured.txt").string()},
                     dir_.path());
  EXPECT_EQ(res.status, 0) << res.out << res.err;
}

TEST_F(Va12Test, PortableAndVectorChannelsGiveTheSameBits) {
  int16_t probe[VA12_CHANNELS][7] = {};
  uint32_t probeAcc[VA12_CHANNELS] = {};
  // A run over zero samples touches no input, hence the null pointer, and its return value tells
  // whether the vector form can be used.
  if (!Va12_RunChannels(0, 1, probe, nullptr, 0, probeAcc)) GTEST_SKIP() << "no AVX2 on this processor";
  // speech, then inputs that drive every addition into saturation, from random states
  std::mt19937 rng(39);
  std::vector<int16_t> in = Speech(18656, 0.1, "Seven lights off.");
  // Every third sample is 0 and the others are full scale with a random sign. The later loops add
  // plain noise and a full-scale square wave that flips every 21 samples.
  for (int k = 0; k < 20000; k++) in.push_back(int16_t(k % 3 ? (rng() & 1 ? 32767 : -32768) : 0));
  for (int k = 0; k < 20000; k++) in.push_back(int16_t(rng()));
  for (int k = 0; k < 20000; k++) in.push_back(int16_t((k / 21) % 2 ? 32767 : -32768));
  for (int set = 0; set < 2; set++) {
    int16_t portable[VA12_CHANNELS][7], vector[VA12_CHANNELS][7];
    for (auto &channel : portable)
      for (auto &v : channel) v = int16_t(rng());
    // Both forms start from the same random state and sums, so any later difference comes from the
    // arithmetic.
    memcpy(vector, portable, sizeof portable);
    uint32_t accP[VA12_CHANNELS], accV[VA12_CHANNELS];
    for (auto &a : accP) a = uint32_t(rng());
    memcpy(accV, accP, sizeof accP);
    // Uneven run lengths, used in turn, make the state carry over between calls at many positions,
    // including runs as short as a single sample.
    const size_t runs[] = {1, 7, 256, 1000, 3};
    for (size_t at = 0, r = 0; at < in.size(); r++) {
      const size_t n = std::min(runs[r % 5], in.size() - at);
      ASSERT_EQ(Va12_RunChannels(set, 0, portable, in.data() + at, n, accP), 1);
      ASSERT_EQ(Va12_RunChannels(set, 1, vector, in.data() + at, n, accV), 1);
      at += n;
      // Compared after every run rather than at the end, so a failure names the first run that
      // differs.
      ASSERT_EQ(memcmp(portable, vector, sizeof portable), 0) << "set " << set << " after sample " << at;
      ASSERT_EQ(memcmp(accP, accV, sizeof accP), 0) << "set " << set << " after sample " << at;
    }
  }
}

TEST_F(Va12Test, TwoDetectorsKeepTheirOwnState) {
  std::vector<int16_t> s = Speech(18656, 0.3, "One two three.");
  Va12 *a = Load("0_13_13_13"), *b = Load("0_13_13_13"), *alone = Load("0_13_13_13");
  ASSERT_TRUE(a && b && alone);
  std::vector<int16_t> quiet(s.size(), 0);
  // The second signal is the speech backwards at a third of its level, so state leaking from b
  // into a would show.
  for (size_t i = 0; i < quiet.size(); i++) quiet[i] = int16_t(s[s.size() - 1 - i] / 3);
  Trace ta, tb, talone;
  // The two detectors take turns in pieces of 1000 samples while the third hears everything in one
  // call. Equal traces therefore also show that the size of the pieces does not matter.
  for (size_t at = 0; at < s.size(); at += 1000) {
    size_t n = std::min<size_t>(1000, s.size() - at);
    Va12_Feed(a, s.data() + at, n, Record, &ta);
    Va12_Feed(b, quiet.data() + at, n, Record, &tb);
  }
  Va12_Feed(alone, s.data(), s.size(), Record, &talone);
  EXPECT_EQ(ta.records, talone.records);
  EXPECT_EQ(ta.states, talone.states);
}

TEST_F(Va12Test, SilenceKeepsTheMachineQuiet) {
  Va12 *va = Load("0_13_20_20");
  ASSERT_NE(va, nullptr);
  std::vector<int16_t> zeros(18656, 0);
  Trace t;
  Va12_Feed(va, zeros.data(), zeros.size(), Record, &t);
  ASSERT_FALSE(t.records.empty());
  for (const auto &rec : t.records) {
    EXPECT_EQ(rec[0] & 1, 0);
    // Compares bytes 1 to VA12_RECORD - 2 with byte 1; the first byte is tested apart and the last
    // one is left out.
    for (int i = 2; i < VA12_RECORD - 1; i++) EXPECT_EQ(rec[i], rec[1]);  // every band alike
  }
  for (int i = 0; i < VA12_CHANNELS; i++) EXPECT_EQ(va->work->acc[i], 0u);
  EXPECT_EQ(va->state, VA12_SILENCE);
  EXPECT_TRUE(t.events.empty());
}

TEST_F(Va12Test, DamagedDetectorsAreRefusedWithWhatIsWrong) {
  struct Case {
    const char *what;
    void (*damage)(Va12 *);
    const char *message;
  };
  // The messages are matched exactly, so rewording one in Va12_Prepare means changing it here too.
  // Each case damages a freshly loaded detector, so faults do not add up.
  const Case cases[] = {
      {"block length 0", [](Va12 *v) { v->blockSamples = 0; }, "block length in samples is not 128, 160, 256 or 512"},
      {"timing 13/27/20", [](Va12 *v) { v->frameMs = 27, v->windowMs = 20; },
       "unsupported block, frame and window lengths"},
      {"frame length 0", [](Va12 *v) { v->frameSamples = 0; }, "frame or window length in samples is not positive"},
      {"window below frame", [](Va12 *v) { v->windowSamples = 100; }, "window shorter than the frame"},
      {"mode 9", [](Va12 *v) { v->mode = 9; }, "unknown mode"},
      {"state 4", [](Va12 *v) { v->state = 4; }, "unknown state"},
      {"sample count past the block", [](Va12 *v) { v->blockSampleCount = 300; },
       "block sample count outside the block"},
      {"floor phase 7", [](Va12 *v) { v->floorPhase = 7; }, "floor phase outside 0..3"},
      {"block phase 5 of 3", [](Va12 *v) { v->blockPhase = 5; }, "block phase outside its cycle"},
      {"look-back past the ring", [](Va12 *v) { v->leadFrames = 200; }, "frame counts outside their range"},
      {"rate 0", [](Va12 *v) { v->sampleRate = 0; }, "sample rate is not positive"},
      {"negative frame count", [](Va12 *v) { v->frameCount = -3; }, "negative frame count"},
  };
  for (const Case &c : cases) {
    Va12 *va = Load("0_13_20_20");
    ASSERT_NE(va, nullptr);
    // Load has already prepared this detector; its work area is released so that the null check
    // below tells about the refused call.
    Va12_FreeWork(va);
    c.damage(va);
    const char *why = Va12_Prepare(va);
    EXPECT_STREQ(why, c.message) << c.what;
    EXPECT_EQ(va->work, nullptr) << c.what;
  }
}

// Damages the serial form at random and expects Va12_Prepare either to refuse the detector or to
// let it run over noise within a bounded number of frames. The fixed seed makes every run repeat
// the same trials.
TEST_F(Va12Test, SeededByteDamageIsRefusedOrRuns) {
  Load("1_13_20_34");
  std::vector<unsigned char> good = Serial(entries_.back());
  std::mt19937 rng(39);
  std::vector<int16_t> noise(4000);
  for (auto &s : noise) s = int16_t(int(rng() % 60001) - 30000);
  int refused = 0, ran = 0;
  // 4 + 17 + 2 = 23 bytes at the front stay untouched, so that the type name can still be read and
  // only the detector's own bytes are hit.
  const size_t header = 4 + strlen("voiceactivation12") + 2;
  for (int trial = 0; trial < 400; trial++) {
    std::vector<unsigned char> bad = good;
    // One to four hits per trial. The mask is 1 to 255, never 0, so a single hit always changes
    // its byte.
    for (int k = 0, n = 1 + int(rng() % 4); k < n; k++) bad[header + rng() % (bad.size() - header)] ^= uint8_t(1 + rng() % 255);
    size_t pos = 0;
    ObjEntry *e = Cntr_Deserialize(r_, nullptr, bad.data(), &pos, bad.size());
    ASSERT_NE(e, nullptr) << GS_GetResult(r_);  // fixed-size fields: any bytes read
    Va12 *va = static_cast<Va12 *>(e->data);
    if (Va12_Prepare(va)) {
      refused++;
    } else {
      ran++;
      Trace t;
      Va12_Feed(va, noise.data(), noise.size(), Record, &t);
      // 128 is the shortest block length Va12_Prepare names in its message, so 4000 samples fill
      // at most 31 blocks; the extra one allows for a block that a changed sample count left
      // partly filled.
      EXPECT_LE(t.records.size(), noise.size() / 128 + 1);
    }
    // These objects are not in entries_, so each trial frees its own.
    Cntr_FreeObject(r_, e);
  }
  // Both outcomes must occur, or the trials would have tested only one of the two paths.
  EXPECT_GT(refused, 0);
  EXPECT_GT(ran, 0);
}

}  // namespace
