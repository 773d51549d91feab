// The nets against an int64 numpy model written from their description:
// tables, conversions, every pass (saturated and wrapping sums included),
// requantisation; the expansion, the checksum and the checks of damaged records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "harness.h"
#include "nn.h"
#include "nn_fixture.h"
#include "xmalloc.h"

namespace {

using namespace nntest;

// The tables are reached through a converted net, since NnC_ToShort supplies them. Entries are
// sampled at both ends and around the middle, 31 and 32.
TEST(Nn, TablesHoldTheDocumentedValues) {
  Fixture fx;
  InnC *c = NnC_ToShort(&fx.net);
  ASSERT_NE(c, nullptr);
  const int16_t *t = c->hiddenTable, *l = c->outputTable;
  EXPECT_EQ((std::vector<int>{t[0], t[1], t[2], t[31], t[32], t[63]}),
            (std::vector<int>{355, 407, 466, 13825, 14847, 29287}));
  EXPECT_EQ((std::vector<int>{l[0], l[1], l[31], l[32], l[63]}), (std::vector<int>{-8373, -8132, -2172, -2042, -192}));
  // With each entry above the floor, a result equal to NN_LOG_FLOOR cannot be a plain table entry.
  for (int i = 0; i < 64; ++i) EXPECT_GT(l[i], NN_LOG_FLOOR);
  // Far outside the tables: the limits.
  EXPECT_EQ(Nn_HiddenActivation(t, -100000), 0);
  EXPECT_EQ(Nn_HiddenActivation(t, 100000), 4096);
  EXPECT_EQ(Nn_HiddenActivation(t, 2000000000 >> 9), 4096);  // would wrap back into the table in 16 bits
  EXPECT_EQ(Nn_OutputActivation(l, 100000), 0);
  // An input between the two limits: the expected value is a quarter of it, neither 0 nor the
  // floor.
  EXPECT_EQ(Nn_OutputActivation(l, -12000), -3000);
  EXPECT_EQ(Nn_OutputActivation(l, -100000), NN_LOG_FLOOR);
  InnC_Free(c);
}

// One fixture goes through conversion, the passes and requantisation, each compared as text with
// the numpy model. Requantisation has to stay last, because it changes the weights and scales held
// by s, which the earlier comparisons expect in their 16-bit form.
TEST(Nn, ConversionsAndPassesMatchTheModel) {
  th::TempDir dir;
  Fixture fx;
  // The lines are keyed by the text before '='. Looking up a name the model did not write yields
  // an empty string, so the comparison fails instead of being skipped.
  auto model = ModelLines(dir, fx);
  ASSERT_FALSE(model.empty());
  InnC *s = NnC_ToShort(&fx.net);
  CnnC *c = NnC_ToChar(&fx.net);
  ASSERT_TRUE(s && c);
  EXPECT_EQ(InnC_Check(s), nullptr);
  EXPECT_EQ(CnnC_Check(c), nullptr);
  EXPECT_EQ(Join("T", s->hiddenTable, 64), model["T"]);
  EXPECT_EQ(Join("L", s->outputTable, 64), model["L"]);
  EXPECT_EQ(Join("short scales", s->scales, kH + kO), model["short scales"]);
  EXPECT_EQ(Join("short weights", s->weights, s->nweights), model["short weights"]);
  EXPECT_EQ(Join("char scales", c->scales, kH + kO), model["char scales"]);
  // Join widens the bytes to 16 bits, so they print as numbers and not as characters.
  EXPECT_EQ(Join("char weights", std::vector<int8_t>(c->weights, c->weights + c->nweights)), model["char weights"]);
  CnnC *sc = InnC_ToChar(s);
  EXPECT_EQ(Join("short to char", std::vector<int8_t>(sc->weights, sc->weights + sc->nweights)),
            model["short to char"]);
  // Going from 16 to 8 bits must keep the scales as they are: 7 hidden and 6 output units, two
  // bytes each, 26 bytes.
  EXPECT_EQ(0, memcmp(sc->scales, s->scales, 2 * (kH + kO)));
  CnnC_Free(sc);

  Inn *in = Inn_New(s);
  Cnn *cn = Cnn_New(c);
  int16_t out[kO];
  float fout[kO];
  // Eight rows: six random and two saturated. A row has kI - 1 = 19 values because the bias input
  // is not part of it.
  for (size_t r = 0; r < fx.Rows(); ++r) {
    const int16_t *row = fx.x.data() + r * (kI - 1);
    std::string n = std::to_string(r);
    Inn_Forward(in, row, out, nullptr);
    EXPECT_EQ(Join("short pass " + n, out, kO), model["short pass " + n]);
    // The mask {1, 0, 1, 1, 0, 1} leaves out outputs 1 and 4; the null mask above asks for all
    // six.
    Inn_Forward(in, row, out, fx.mask.data());
    EXPECT_EQ(Join("short pass masked " + n, out, kO), model["short pass masked " + n]);
    Cnn_Forward(cn, row, nullptr, nullptr);  // outputs stay in the runtime's buffer
    EXPECT_EQ(Join("char pass " + n, cn->io, kO), model["char pass " + n]);
    Cnn_Forward(cn, row, out, fx.mask.data());
    EXPECT_EQ(Join("char pass masked " + n, out, kO), model["char pass masked " + n]);
  }
  Nn *fn = Nn_New(&fx.net);
  for (size_t r = 0; r < fx.FloatRows(); ++r) {
    const float *row = fx.f.data() + r * (kI - 1);
    std::string n = std::to_string(r);
    Inn_ForwardFloat(in, row, fout, nullptr);
    EXPECT_EQ(Join("short float " + n, in->io, kO), model["short float " + n]);
    // Exact equality is right here: a 16-bit integer divided by a power of two has no rounding in
    // float. For example, -3000 gives -2.9296875.
    for (int o = 0; o < kO; ++o) EXPECT_EQ(fout[o], in->io[o] / 1024.0f);
    Cnn_ForwardFloat(cn, row, fout, nullptr);
    EXPECT_EQ(Join("char float " + n, cn->io, kO), model["char float " + n]);
    Nn_Forward(fn, row, fout, fx.mask.data());
    std::string line = model["float " + n];
    std::istringstream want(line.substr(line.find('=') + 1));
    for (int o = 0; o < kO; ++o) {
      double v = 0;
      want >> v;
      // The float pass is held to a tolerance, as its sums may round differently from the model's.
      EXPECT_NEAR(fout[o], v, 1e-6) << "row " << r << " output " << o;
    }
  }
  // Output 1 is masked, and fout still holds the last masked float pass, which gives 0.5 for it.
  EXPECT_EQ(fout[1], 0.5f);
  // An input that is no number enters a fixed-point net as 0.
  std::vector<float> nan(fx.f.begin(), fx.f.begin() + kI - 1), zero = nan;
  // zero was copied from nan before this line, so the two rows differ in input 3 alone.
  nan[3] = std::nanf("");
  zero[3] = 0.0f;
  int16_t a[kO], b[kO];
  Cnn_ForwardFloat(cn, nan.data(), nullptr, nullptr);
  // Both passes write to cn->io, so the first result is saved before the second replaces it.
  memcpy(a, cn->io, sizeof a);
  Cnn_ForwardFloat(cn, zero.data(), nullptr, nullptr);
  memcpy(b, cn->io, sizeof b);
  EXPECT_EQ(0, memcmp(a, b, sizeof a));

  // Requantisation to 8 bits, diagnostics on standard output.
  EXPECT_EQ(Inn_Quantize(in, 1), 1);
  EXPECT_EQ(Inn_Quantize(in, 17), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Inn_Quantize(in, 8), 0);
  fflush(stdout);
  std::string diag = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Join("quantized scales", s->scales, kH + kO), model["quantized scales"]);
  EXPECT_EQ(Join("quantized weights", s->weights, s->nweights), model["quantized weights"]);
  std::string want;
  // The model's diagnostic lines were numbered from 0 in order of appearance. count() looks
  // without inserting, so the loop ends at the first missing number.
  for (int i = 0; model.count("diag " + std::to_string(i)); ++i) want += model["diag " + std::to_string(i)] + "\n";
  EXPECT_EQ(diag, want);
  // The all-zero units keep their zero scale.
  EXPECT_EQ(s->scales[2], 0);
  EXPECT_EQ(s->scales[kH + 3], 0);

  // The runtimes are freed before the nets they were made from.
  Nn_Free(fn);
  Inn_Free(in);
  Cnn_Free(cn);
  InnC_Free(s);
  CnnC_Free(c);
}

TEST(Nn, ConversionRefusesAWeightOf64) {
  Fixture fx;
  // fx.net points at the vector's storage, so writing an element in place changes the net as well.
  // This one is a weight of output 0.
  fx.w[kI * kH + 2] = -64.0f;
  EXPECT_EQ(NnC_ToShort(&fx.net), nullptr);
  EXPECT_EQ(NnC_ToChar(&fx.net), nullptr);
  fx.w[kI * kH + 2] = -63.99f;
  CnnC *c = NnC_ToChar(&fx.net);
  ASSERT_NE(c, nullptr);
  // The scale agrees with 63.99 * 512 = 32762.88, rounded. A weight of 64 would give 32768, one
  // more than 16 bits can hold.
  EXPECT_EQ(c->scales[kH], 32763);
  CnnC_Free(c);
}

TEST(Nn, ExpansionFollowsTheDescriptor) {
  Descriptor ds;
  ASSERT_EQ(NnDescript2_Check(&ds.d), nullptr);
  struct Case {
    std::vector<uint8_t> mask;
    std::vector<int16_t> extras;
    std::vector<int16_t> want;
  } cases[] = {
      // Copy, extras, fill; the maximum of left0's 0, 1, 3 and then right1's 2, 6, 4 goes to 7.
      {{}, {-5, -6}, {-100, -20, -300, -40, -20, -5, -6, -6}},
      // No extras: the floor; masked copy and target keep what they held.
      {{1, 1, 1, 1, 0, 1, 1, 0}, {}, {-100, -20, -300, -40, 77, -999, -999, -999}},
  };
  for (const Case &c : cases) {
    // The 77s mark the entries Expand should write, so one that was passed over shows. In the
    // second case unit 4 keeps 77, but unit 7 becomes -999: the fill ignores the mask, which only
    // holds back the copy and the maximum.
    std::vector<int16_t> v = {-100, -20, -300, -40, 77, 77, 77, 77};
    // An empty vector in the table stands for a null pointer.
    Inn_ExpandOutputs(v.data(), &ds.d, c.mask.empty() ? nullptr : c.mask.data(),
                      c.extras.empty() ? nullptr : c.extras.data(), -999);
    EXPECT_EQ(v, c.want);
  }
  std::vector<float> f = {0.1f, 0.7f, 0.2f, 0.3f, 0, 0, 0, 0};
  Nn_ExpandOutputs(f.data(), &ds.d, nullptr, nullptr, 0.0f);
  // Unit 4 copies 0.7 from unit 1, and unit 7 takes the maximum of 0.1, 0.7 and 0.3. The third
  // phone's list has two entries, no more than the three phones, so it names no target.
  EXPECT_EQ(f, (std::vector<float>{0.1f, 0.7f, 0.2f, 0.3f, 0.7f, 0, 0, 0.7f}));
}

TEST(Nn, NamesChecksumMatchesTheModel) {
  Descriptor ds;
  // A bit-serial model of the checksum over the values it folds, in order.
  std::string py = "c = 0\n"
                   "def fold(v):\n"
                   "    global c\n"
                   "    for bit in range(15, -1, -1):\n"
                   "        b = (v >> bit) & 1\n"
                   "        c = (((c << 1) ^ 0xDEADBEEF) if (c >> 31) != b else (c << 1)) & 0xFFFFFFFF\n"
                   "pool = " "bytes([";
  for (char ch : ds.upool) py += std::to_string(static_cast<unsigned char>(ch)) + ",";
  // The leading values are the phone, map and unit counts. After the pool come each phone's unit,
  // durations and context lists, then the map, in the order NnNames_Crc folds them; a change there
  // has to be repeated here.
  py += "])\nfor v in [3, 1, 8]: fold(v)\n"
        "for b in pool: fold((b - 256 if b > 127 else b) & 0xFFFF)\n"
        "for v in [0, 40, 200, 0, 1, 3, 7, 2, 20, 100, 2, 6, 4, 7, 3, 10, 50, 0, 5, 1, 30, 90]: fold(v)\n"
        "print(c)\n";
  th::TempDir dir;
  dir.Write("crc.py", py);
  th::RunResult r = th::Run("/usr/bin/python3", {"crc.py"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::to_string(NnNames_Crc(&ds.d)) + "\n", r.out);
  // A byte above 127 is folded sign-extended.
  ds.upool[0] = static_cast<char>(0xE9);
  EXPECT_NE(NnNames_Crc(&ds.d), std::stoul(r.out));
}

TEST(Nn, DamagedRecordsAreNamed) {
  Fixture fx;
  InnC *s = NnC_ToShort(&fx.net);
  CnnC *c = NnC_ToChar(&fx.net);
  struct NetCase {
    const char *what;
    void (*damage)(InnC *, CnnC *, NnC *);
    const char *want;
  } nets[] = {
      {"weight count one short", [](InnC *s, CnnC *, NnC *) { --s->nweights; },
       "the weight count does not match the layer sizes"},
      {"float weight count one short", [](InnC *, CnnC *, NnC *f) { --f->nweights; },
       "the weight count does not match the layer sizes"},
      // Found by fuzzing: the conversions turned it into a 16-bit value.
      {"a weight that is no number", [](InnC *, CnnC *, NnC *f) { f->weights[7] = std::nanf(""); },
       "a weight is not a finite number"},
      {"table length 32", [](InnC *, CnnC *c, NnC *) { c->tableLength = 32; },
       "the activation tables do not hold 64 entries"},
      {"scale count 0", [](InnC *s, CnnC *, NnC *) { s->nscales = 0; }, "the scale count is not the number of units"},
      {"no inputs but the bias", [](InnC *, CnnC *c, NnC *) { c->sizes[0] = 1; }, "a layer size is too small"},
  };
  for (const NetCase &k : nets) {
    // These copies are shallow and share their arrays with s and c, so a damage function may
    // change only the record's own fields. The float weights get a vector of their own because one
    // case writes into them.
    InnC s2 = *s;
    CnnC c2 = *c;
    std::vector<float> w = fx.w;
    NnC f2 = fx.net;
    f2.weights = w.data();
    k.damage(&s2, &c2, &f2);
    // The record that differs from its original is the one to check. If neither fixed-point record
    // changed, the damage was done to the float net.
    const char *got = memcmp(&s2, s, sizeof s2) ? InnC_Check(&s2)
                      : memcmp(&c2, c, sizeof c2) ? CnnC_Check(&c2)
                                                  : NnC_Check(&f2);
    EXPECT_STREQ(got, k.want) << k.what;
  }
  InnC_Free(s);
  CnnC_Free(c);

  struct NamesCase {
    const char *what;
    void (*damage)(Descriptor &);
    const char *want;
  } names[] = {
      {"list[P] = 0xFFFF", [](Descriptor &d) { d.left0[3] = NN_NO_UNIT; }, "a context entry is not a unit"},
      {"entry past the units", [](Descriptor &d) { d.right1[0] = 8; }, "a context entry is not a unit"},
      {"no unit before P is allowed", [](Descriptor &d) { d.right1[1] = NN_NO_UNIT; }, nullptr},
      {"copy source >= B", [](Descriptor &d) { d.copies[0] = 4; }, "a copy source is not a net output"},
      {"extras past the units", [](Descriptor &d) { d.d.nextras = 4; },
       "the outputs, copies and extras do not fit the units"},
      {"pool without its NUL", [](Descriptor &d) { d.upool.back() = 'x'; }, "the unit names do not end with a NUL"},
      {"name offset past the pool", [](Descriptor &d) { d.phones[1].name = 9; }, "a phone name lies outside its pool"},
      {"unit name past the pool", [](Descriptor &d) { d.unames[7] = 16; }, "a unit name lies outside its pool"},
      {"phone unit past the units", [](Descriptor &d) { d.phones[2].unit = 8; }, "a phone's unit is not a unit"},
      {"map to no phone", [](Descriptor &d) { d.maps[0].target = 3; }, "a mapped phone's target is not a phone"},
  };
  for (const NamesCase &k : names) {
    // A new descriptor per case keeps damage from adding up. Copying a prepared one would not do,
    // since its pointers would still lead to the first one's vectors.
    Descriptor d;
    k.damage(d);
    const char *got = NnDescript2_Check(&d.d);
    // A null want marks a descriptor that has to pass.
    if (k.want) EXPECT_STREQ(got, k.want) << k.what;
    else EXPECT_EQ(got, nullptr) << k.what << ": " << got;
  }
}

TEST(Nn, DurationTriesAddFindAndFill) {
  Descriptor ds;
  NnDurModel *m = DurModel_New(&ds.d);
  // Eight units give 16 roots: 0 to 7 backward, 8 to 15 forward. Hence 8 + 2 is the forward root
  // of unit 2, and added nodes start at 16.
  ASSERT_EQ(m->nnodes, 16u);
  EXPECT_EQ(m->crc, NnNames_Crc(&ds.d));
  const uint16_t a[] = {2, 5, 1}, b[] = {2, 3}, c[] = {2, 5, 0}, bad[] = {2, 8};
  EXPECT_EQ(DurModel_Add(m, a, 3, 1, 10, 20), 0);
  EXPECT_EQ(DurModel_Add(m, b, 2, 1, 4, 8), 0);
  EXPECT_EQ(DurModel_Add(m, c, 3, 1, 30, 60), 0);
  // Unit 8 does not exist. All units are tested before any node is made, so the refusal leaves the
  // trie unchanged.
  EXPECT_EQ(DurModel_Add(m, bad, 2, 1, 1, 1), 1);
  EXPECT_EQ(m->nodes[8 + 2].nchildren, 2);  // 3 before 5: sorted by unit
  EXPECT_EQ(m->nodes[m->nodes[8 + 2].children[0]].unit, 3);
  EXPECT_EQ(DurModel_Find(m, a, 3, 0), -1);  // backward tries are separate
  // The prefix {2, 5} exists only as the path to a and c, so its durations are unset until
  // DurModel_Fill.
  int64_t n = DurModel_Find(m, a, 2, 1);
  ASSERT_GE(n, 16);
  EXPECT_EQ(m->nodes[n].mindur, 0xFFFF);
  EXPECT_EQ(NnDurModel_Check(m), nullptr);
  DurModel_Fill(m);
  EXPECT_EQ(m->nodes[n].mindur, 20);  // (10 + 30) / 2
  EXPECT_EQ(m->nodes[n].maxdur, 40);
  // Children are filled before their parent, so the root averages 4 with the 20 just computed for
  // {2, 5}, not with 0xFFFF.
  EXPECT_EQ(m->nodes[8 + 2].mindur, 12);  // (4 + 20) / 2
  EXPECT_EQ(m->nodes[0].mindur, 0xFFFF);  // a root without additions stays unset
  // A child shared by two parents (a cycle in waiting) and a root as a child are refused.
  m->nodes[8 + 3].children = static_cast<uint32_t *>(XMALLOC(4));
  m->nodes[8 + 3].nchildren = 1;
  // Forward root 3 now shares a child with forward root 2.
  m->nodes[8 + 3].children[0] = m->nodes[8 + 2].children[0];
  EXPECT_STREQ(NnDurModel_Check(m), "a node has two parents");
  m->nodes[8 + 3].children[0] = 1;
  EXPECT_STREQ(NnDurModel_Check(m), "a child is not a node below a root");
  // Freeing goes through the node array and does not follow child indices, so the damaged links do
  // not matter. The list added above came from XMALLOC, as XFREE needs.
  DurModel_Free(m);
}

}  // namespace
