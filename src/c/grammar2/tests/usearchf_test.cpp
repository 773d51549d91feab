// The fast decoder on hand-made and compiled networks: start, penalties, the adaptive beam, the best
// path and its modes, the word model, the frame limit, the 32-bit switch and damaged constants.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "compile.h"
#include "nn.h"
#include "usearchf.h"

namespace {

/// A network written by hand: states with their model, predecessor and successor lists.
struct HandNet {
  std::vector<UsAModel> models;
  std::vector<uint16_t> modelOf;
  std::vector<int16_t> nsucc, npred;
  std::vector<uint32_t> arcStart, arcs, starts, ends;
  std::vector<uint32_t> offsets{0};
  std::string pool = std::string("w\0", 2);
  UsSearchFC3 c{};
  /// preds/succs: -1 alone stands for the implied neighbour; symbols are S + index.
  void State(uint16_t model, std::vector<int32_t> preds, std::vector<int32_t> succs) {
    modelOf.push_back(model);
    arcStart.push_back(static_cast<uint32_t>(arcs.size()));
    for (auto *l : {&preds, &succs}) {
      auto &count = l == &preds ? npred : nsucc;
      if (l->size() == 1 && (*l)[0] == -1) {
        count.push_back(-1);
        continue;
      }
      count.push_back(static_cast<int16_t>(l->size()));
      for (int32_t x : *l) arcs.push_back(static_cast<uint32_t>(x));
    }
  }
  const UsSearchFC3 *Get(uint32_t back = 0) {
    c = UsSearchFC3{};
    c.nmodels = static_cast<uint16_t>(models.size());
    c.nstarts = static_cast<uint16_t>(starts.size());
    c.nends = static_cast<uint16_t>(ends.size());
    c.nsymbols = 1;
    c.nwords = 1;
    c.inputLength = 4;
    c.nstates = static_cast<uint32_t>(modelOf.size());
    c.nback = back;
    c.narcs = static_cast<uint32_t>(arcs.size());
    c.symbolPoolLength = static_cast<uint32_t>(pool.size());
    c.framesize = 10;
    c.crc = NnNames_Crc(SearchDesc().get());
    c.models = models.data();
    c.symbolOffsets = offsets.data();
    c.symbolPool = pool.data();
    c.modelOfState = modelOf.data();
    c.nsucc = nsucc.data();
    c.npred = npred.data();
    c.arcStart = arcStart.data();
    c.arcs = arcs.data();
    c.starts = starts.data();
    c.ends = ends.data();
    return &c;
  }
};

struct Owned {
  UsSearchFC3 *c;
  explicit Owned(UsSearchFC3 *p) : c(p) {}
  ~Owned() { Gr_FreeSearchF(c); }
};

int16_t Pen(double p) { return static_cast<int16_t>(floor(log(p) * 32 + 0.5)); }

UsearchF *New(const UsSearchFC3 *c, uint16_t flags = USF_PHONES, double pruning = 1.0, double beam = 1023.9,
              double shortPen = 1.0, double longPen = 1.0) {
  UsearchF *s = UsearchF_New(c, SearchDesc().get(), static_cast<int16_t>(floor(pruning * 4096 + 0.5)),
                             static_cast<int16_t>(floor(beam * 32 + 0.5)), Pen(shortPen), Pen(longPen), flags);
  EXPECT_NE(s, nullptr);
  return s;
}

void Feed(UsearchF *s, const std::vector<int16_t> &row) {
  std::copy(row.begin(), row.end(), s->input.begin());
  UsearchF_Update(s);
}

std::string Words(const UsfResult &r, int k = 0) {
  std::string out;
  for (auto &e : r.lists[k]) out += e.name + "@" + std::to_string(e.start) + "-" + std::to_string(e.end) + " ";
  return out;
}

TEST(UsearchF, ResetActivatesStartStatesAndTheirSuccessors) {
  Owned c(CompileFlat("g=x y;", {{"x", ". a b ."}, {"y", ". c ."}}));
  ASSERT_NE(c.c, nullptr);
  ASSERT_EQ(UsearchF_CheckConstant(c.c), nullptr);
  UsearchF *s = New(c.c);
  ASSERT_EQ(c.c->nstarts, 1);
  const uint32_t start = c.c->starts[0];
  for (uint32_t j = 0; j < c.c->nstates; ++j) {
    bool isSucc = j + 1 == start;  // the chain runs downwards
    if (j == start) {
      EXPECT_EQ(s->entry[j], 0);
      EXPECT_EQ(s->score[j], 0);
    } else if (isSucc) {
      EXPECT_EQ(s->entry[j], 0);
      EXPECT_EQ(s->score[j], kUsNoPath);
    } else {
      EXPECT_EQ(s->entry[j], USF_INACTIVE) << j;
    }
  }
  // The net is asked for the units of the two active states only.
  std::vector<uint8_t> mask(c.c->inputLength, 0);
  mask[c.c->models[c.c->modelOfState[start]].unit] = 1;
  mask[c.c->models[c.c->modelOfState[start - 1]].unit] = 1;
  EXPECT_EQ(s->mask, mask);
  // No frame yet: no path.
  UsfResult r;
  int32_t score = 0, conf = 0;
  EXPECT_EQ(UsearchF_GetBest(s, &r, &score, &conf, 0), 0u);
  EXPECT_FALSE(r.present[0]);
  UsearchF_Free(s);
}

TEST(UsearchF, DurationPenalties) {
  // One state (1..2 frames) that stays: the long penalty once per frame beyond its maximum.
  {
    HandNet n;
    n.models = {{1, 2, 0, 0}};
    n.State(0, {}, {1});
    n.starts = {0};
    n.ends = {0};
    UsearchF *s = New(n.Get(), 0, 1.0, 500, 1.0, 0.135);
    for (int f = 0; f < 6; ++f) Feed(s, {0, 0, 0, 0});
    // Dwell t - entry + 1 passes 2 from frame 2 on.
    EXPECT_EQ(std::vector<int32_t>(s->bestsum.begin(), s->bestsum.begin() + 6),
              (std::vector<int32_t>{0, 0, -64, -128, -192, -256}));
    UsearchF_Free(s);
  }
  // A chain 1 -> 0 whose first state (3..9 frames) is left early: (minimum - dwell) short penalties.
  // State 1 scores -1 (>> 5 of -32) a frame, state 0 nothing; every frame both paths are compared.
  {
    HandNet n;
    n.models = {{3, 9, 0, 0}, {1, 255, 1, 0}};
    n.State(1, {-1}, {2});  // state 0: model 1, from state 1, to the word
    n.State(0, {}, {-1});   // state 1: model 0, to state 0
    n.starts = {1};
    n.ends = {0};
    UsearchF *s = New(n.Get(), 0, 1.0, 500, 0.0025, 1.0);
    std::vector<std::string> got;
    for (int f = 0; f < 5; ++f) {
      Feed(s, {-32, 0, 0, 0});
      got.push_back(std::to_string(s->entry[0]) + "/" + std::to_string(s->bestsum[f]));
    }
    // Frame 0: entering at once costs (3 - 1) x -192 = -384; state 1 stays at -1, the best.
    // Frame 1: leaving after one frame costs -1 + 1 x -192; staying -2 stays best. From frame 2 on
    // state 1 has its minimum and state 0 is entered free: its best path left at frame 2.
    EXPECT_EQ(got, (std::vector<std::string>{"1/-1", "2/-2", "3/-2", "3/-2", "3/-2"}));
    UsfResult r;
    int32_t score = 0, conf = 0;
    ASSERT_EQ(UsearchF_GetBest(s, &r, &score, &conf, 0), 1u);
    EXPECT_EQ(score, -2);
    EXPECT_EQ(Words(r), "w@0-5 ");
    UsearchF_Free(s);
  }
}

TEST(UsearchF, AdaptiveBeam) {
  Owned c(CompilePhoneLoop());
  ASSERT_NE(c.c, nullptr);
  ASSERT_GT(c.c->nback, 0u);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> score(-6000, 0);
  for (double pruning : {1.0, 0.3, 0.05}) {
    UsearchF *s = New(c.c, USF_PHONES, pruning, 400);
    bool shrank = false;
    for (int f = 0; f < 200; ++f) {
      std::vector<int16_t> row(c.c->inputLength);
      for (auto &v : row) v = static_cast<int16_t>(score(rng));
      Feed(s, row);
      EXPECT_GE(s->beam, 80);
      EXPECT_LE(s->beam, 12800);
      shrank |= s->beam < 12800;
    }
    // With every state allowed the beam never falls; a small target prunes.
    EXPECT_EQ(shrank, pruning < 1.0) << pruning;
    UsearchF_Free(s);
  }
}

TEST(UsearchF, BestPathLimitAndModes) {
  Owned c(CompileFlat("g=*sil%% x *sil%%;", {{"x", ". a b ."}, {"*sil", ". .pau ."}}));
  ASSERT_NE(c.c, nullptr);
  auto run = [&](int16_t garbage, int16_t speech) {
    UsearchF *s = New(c.c, USF_PHONES);
    for (int f = 0; f < 30; ++f) {
      std::vector<int16_t> row(c.c->inputLength, -8000);
      bool sil = f < 5 || f >= 25;
      row[4] = sil ? -32 : -8000;
      row[0] = (!sil && f < 15) ? speech : -8000;
      row[1] = (!sil && f >= 15) ? speech : -8000;
      row[5] = garbage;
      Feed(s, row);
    }
    return s;
  };
  UsearchF *s = run(-3000, -100);
  UsfResult r;
  int32_t score = 0, conf = 0;
  ASSERT_EQ(UsearchF_GetBest(s, &r, &score, &conf, 0), 3u);
  EXPECT_EQ(Words(r), "@0-5 x@5-25 @25-30 ");
  EXPECT_EQ(Words(r, 1), ".pau@0-5 a@5-15 b@15-25 .pau@25-30 ");
  EXPECT_EQ(r.total[0], score);
  // Confidence: all frames' garbage (30 x -94) x 4096 over the score.
  EXPECT_EQ(conf, static_cast<int32_t>(int64_t(30 * (-3000 >> 5)) * 4096 / score));
  // A limit at the path's own score rejects it; one above takes it.
  int32_t limit = score;
  EXPECT_EQ(UsearchF_GetBest(s, &r, &limit, &conf, 0), 0u);
  limit = score + 1;
  EXPECT_EQ(UsearchF_GetBest(s, &r, &limit, &conf, 0), 3u);
  // Mode 2: each score becomes its frames' garbage x 4096 over it.
  int32_t sc = 0;
  ASSERT_EQ(UsearchF_GetBest(s, &r, &sc, &conf, 2), 3u);
  EXPECT_EQ(r.lists[0][1].score, static_cast<int32_t>(int64_t(20 * (-3000 >> 5)) * 4096 / (-100 >> 5) / 20));
  UsearchF_Free(s);

  // Speech worse than the garbage model: the word and its phones come back as garbage.
  s = run(-64, -6000);
  sc = 0;
  ASSERT_EQ(UsearchF_GetBest(s, &r, &sc, &conf, 1), 3u);
  EXPECT_EQ(Words(r), "@0-5 *garbage@5-25 @25-30 ");
  EXPECT_EQ(r.lists[0][1].score, 20 * (-64 >> 5));
  EXPECT_EQ(Words(r, 1), ".pau@0-5 .garbage@5-15 .garbage@15-25 .pau@25-30 ");
  UsearchF_Free(s);
}

TEST(UsearchF, WordModelDecidesTheOrder) {
  // Two words in either order whose phones score alike: only the word model tells them apart.
  Owned c(CompileFlat("g=*sil%% (x y | y x) *sil%%;", {{"x", ". a ."}, {"y", ". b ."}, {"*sil", ". .pau ."}}));
  ASSERT_NE(c.c, nullptr);
  auto id = [&](const char *name) {
    for (uint16_t k = 0; k < c.c->nwords; ++k)
      if (strcmp(c.c->symbolPool + c.c->symbolOffsets[k], name) == 0) return k;
    return uint16_t(0xFFFF);
  };
  const uint32_t W = c.c->nwords, V = 4 * 7 + 1;
  auto table = [&](uint16_t first, uint16_t second) {
    std::vector<uint16_t> lm(V, 0);
    for (uint32_t g = 0; g < 7; ++g) lm[4 * g + 3] = 0x7FFF;
    auto put = [&](uint32_t q, uint32_t p, uint32_t w, int16_t v) {
      uint64_t h = ((((uint64_t(q) * (W + 1)) + p) * (W + 1) + w) * 179) % ((V - 1) >> 2) * 4;
      while (lm[h + 3] != 0x7FFF) h = h + 4 + 5 > V ? 0 : h + 4;
      lm[h] = static_cast<uint16_t>(q), lm[h + 1] = static_cast<uint16_t>(p), lm[h + 2] = static_cast<uint16_t>(w);
      lm[h + 3] = static_cast<uint16_t>(v);
    };
    put(W, W, first, 0);
    put(W, first, second, 0);
    lm[V - 1] = static_cast<uint16_t>(-500);
    return lm;
  };
  for (auto [first, second] : {std::pair<const char *, const char *>{"y", "x"}, {"x", "y"}}) {
    std::vector<uint16_t> lm = table(id(first), id(second));
    c.c->lm = lm.data();
    c.c->lmLength = V;
    UsearchF *s = New(c.c, 0);
    for (int f = 0; f < 30; ++f) {
      std::vector<int16_t> row(c.c->inputLength, -8000);
      row[4] = (f < 5 || f >= 25) ? -32 : -8000;
      row[0] = row[1] = (f >= 5 && f < 25) ? -32 : -8000;
      Feed(s, row);
    }
    UsfResult r;
    int32_t score = 0, conf = 0;
    ASSERT_EQ(UsearchF_GetBest(s, &r, &score, &conf, 0), 4u);
    EXPECT_EQ(r.lists[0][1].name + r.lists[0][2].name, std::string(first) + second) << Words(r);
    UsearchF_Free(s);
  }
  // A table with no empty group and no match gives the back-off after one round.
  std::vector<uint16_t> full(V, 1);
  full[V - 1] = static_cast<uint16_t>(-77);
  c.c->lm = full.data();
  UsearchF *s = New(c.c, 0);
  EXPECT_EQ(UsearchF_LmScore(s, s->bt.None(), id("x")), -77);
  UsearchF_Free(s);
  c.c->lm = nullptr;
  c.c->lmLength = 0;
}

TEST(UsearchF, FrameLimit) {
  HandNet n;
  n.models = {{1, 255, 0, 0}};
  n.State(0, {}, {1});
  n.starts = {0};
  n.ends = {0};
  UsearchF *s = New(n.Get(), 0);
  for (int f = 0; f < 65536; ++f) Feed(s, {-32, 0, 0, 0});
  // Frames 0..65534 decode, the next is not taken.
  EXPECT_EQ(s->t, 65535);
  UsfResult r;
  int32_t score = 0, conf = 0;
  ASSERT_EQ(UsearchF_GetBest(s, &r, &score, &conf, 0), 1u);
  EXPECT_EQ(Words(r), "w@0-65535 ");
  EXPECT_EQ(score, -65535);
  UsearchF_Free(s);
}

TEST(UsearchF, NarrowStoreSwitchingGivesTheWideResult) {
  // A phone loop whose best phone changes every frame keeps more than 32766 records alive.
  Owned c(CompileFlat("loop=*sil%% <(a|b|c|d) [*sil%%]> *sil%%;",
                      {{"a", ". a ."}, {"b", ". b ."}, {"c", ". c ."}, {"d", ". d ."}, {"*sil", ". .pau ."}}, 20));
  ASSERT_NE(c.c, nullptr);
  UsearchF *narrow = New(c.c, 0), *wide = New(c.c, 0);
  Bt_Widen(&wide->bt, &wide->links);
  ASSERT_FALSE(narrow->bt.wide);
  std::mt19937 rng(3);
  for (int f = 0; f < 34000; ++f) {
    std::vector<int16_t> row(c.c->inputLength, -9000);
    row[f % 4] = static_cast<int16_t>(-(rng() % 200));
    if (f < 3 || f >= 33997) row[4] = 0;
    Feed(narrow, row);
    Feed(wide, row);
  }
  EXPECT_TRUE(narrow->bt.wide);
  EXPECT_GT(Bt_LiveCount(&narrow->bt), 32766u);
  UsfResult a, b;
  int32_t sa = 0, sb = 0, conf = 0;
  ASSERT_GT(UsearchF_GetBest(narrow, &a, &sa, &conf, 0), 30000u);
  ASSERT_GT(UsearchF_GetBest(wide, &b, &sb, &conf, 0), 30000u);
  EXPECT_EQ(sa, sb);
  EXPECT_TRUE(Words(a) == Words(b));
  UsearchF_Free(narrow);
  UsearchF_Free(wide);
}

TEST(UsearchF, DamagedConstantsAreRefused) {
  struct Case {
    const char *what;
    std::function<void(UsSearchFC3 *)> damage;
  };
  const std::vector<Case> cases = {
      {"predecessor out of range", [](UsSearchFC3 *c) { c->arcs[c->arcStart[0]] = c->nstates; }},
      {"state model out of range", [](UsSearchFC3 *c) { c->modelOfState[1] = c->nmodels; }},
      {"acoustic model unit outside the input vector", [](UsSearchFC3 *c) { c->models[0].unit = c->inputLength; }},
      {"symbol name outside the pool", [](UsSearchFC3 *c) { c->symbolOffsets[0] = c->symbolPoolLength; }},
      {"start state out of range", [](UsSearchFC3 *c) { c->starts[0] = c->nstates; }},
      {"end state out of range", [](UsSearchFC3 *c) { c->ends[0] = c->nstates + 5; }},
      {"back-arc state count beyond the states", [](UsSearchFC3 *c) { c->nback = c->nstates + 1; }},
      {"states not ordered for the back-arc rule", [](UsSearchFC3 *c) { c->nback = 0; }},
      {"implied predecessor beyond the last state", [](UsSearchFC3 *c) { c->npred[c->nstates - 1] = -1; }},
      {"implied successor before the first state", [](UsSearchFC3 *c) { c->nsucc[0] = -1; }},
      {"arc list outside the arcs", [](UsSearchFC3 *c) { c->arcStart[0] = c->narcs; }},
      {"negative arc count", [](UsSearchFC3 *c) { c->nsucc[0] = -2; }},
      {"fewer than three input entries", [](UsSearchFC3 *c) { c->inputLength = 2; }},
      {"more words than symbols", [](UsSearchFC3 *c) { c->nwords = c->nsymbols + 1; }},
      {"successor out of range", [](UsSearchFC3 *c) { c->arcs[c->narcs - 1] = c->nstates + c->nsymbols; }},
  };
  for (const Case &k : cases) {
    Owned c(CompilePhoneLoop());
    ASSERT_NE(c.c, nullptr);
    ASSERT_EQ(UsearchF_CheckConstant(c.c), nullptr);
    k.damage(c.c);
    const char *why = UsearchF_CheckConstant(c.c);
    EXPECT_STREQ(why ? why : "(accepted)", k.what);
  }
}

TEST(UsearchF, ChecksumMismatchMakesNoRuntime) {
  Owned c(CompilePhoneLoop());
  ASSERT_NE(c.c, nullptr);
  c.c->crc ^= 1;
  EXPECT_EQ(UsearchF_New(c.c, SearchDesc().get(), 4096, 16000, -192, -64, 0), nullptr);
}

}  // namespace
