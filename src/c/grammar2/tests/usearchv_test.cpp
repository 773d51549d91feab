// The byte-coded and collapsed decoders against the fast one: the same grammar compiled five ways
// and fed the same frames. Frames are drawn at random along a random path of the grammar, each
// phone's unit clearly best in its own frames, so every engine must find that path.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "compile.h"
#include "usearchv.h"
#include "xmalloc.h"

namespace {

int16_t Pen(double p) { return static_cast<int16_t>(floor(log(p) * 32 + 0.5)); }

/// Phones a-h (units 0-7), ".pau" (unit 8), "." without a unit; units 9-11 are the extras.
std::vector<TestPhone> WidePhones() {
  // Phone names are looked up in sorted order.
  std::vector<TestPhone> phones = {{".", 0, 0, NN_NO_UNIT, {}, {}}, {".pau", 20, 200, 8, {}, {}}};
  for (int k = 0; k < 8; ++k)
    phones.push_back({std::string(1, static_cast<char>('a' + k)), 20, 60, static_cast<uint16_t>(k), {}, {}});
  return phones;
}
const TestDescriptor &WideDesc() {
  // Built in place: the descriptor points into its own arrays.
  static TestDescriptor d(WidePhones(), {}, 12);
  auto *nd = const_cast<NnDescript2 *>(d.get());
  nd->firstCopy = 9;
  nd->nextras = 3;
  return d;
}

/// The five compiled forms of one grammar, freed at the end.
struct Forms {
  UsSearchFC3 *flat = nullptr;
  UsSearchC *coded = nullptr;
  UsCSearchC *ccoded[2] = {nullptr, nullptr};   ///< chain limits 1 and 3
  UsSearchCFC *cflat[2] = {nullptr, nullptr};
  const NnDescript2 *d;
  Forms(const std::string &grammar, const WordList &words, const NnDescript2 *desc = SearchDesc().get()) : d(desc) {
    GrError err;
    gr::Graph g;
    CompileUnits(grammar, words, &g, d);
    flat = Gr_EncodeSearchF(g, 10, 0, d, &err);
    coded = Gr_EncodeSearchC(g, 10, 0, d, &err);
    for (int k = 0; k < 2; ++k) {
      gr::Graph h = g;
      std::vector<GrCollapsed> c = Gr_CollapseStates(&h, k ? 3 : 1);
      ccoded[k] = Gr_EncodeCSearch(h, c, 10, 0, d, &err);
      cflat[k] = Gr_EncodeCSearchF(h, c, 10, 0, d, &err);
    }
    EXPECT_TRUE(flat && coded && ccoded[0] && ccoded[1] && cflat[0] && cflat[1]) << err.message;
  }
  ~Forms() {
    Gr_FreeSearchF(flat);
    Gr_FreeSearchC(coded);
    for (int k = 0; k < 2; ++k) Gr_FreeCSearch(ccoded[k]), Gr_FreeCSearchF(cflat[k]);
  }
};

// Neutral duration penalties and the widest beam; collapsed states pay for the units they leave out.
UsearchV *NewV(UsvKind kind, const void *c, uint16_t flags = USF_PHONES, double seq = 12.0,
               const NnDescript2 *d = SearchDesc().get()) {
  const char *why = nullptr;
  UsearchV *s = UsearchV_New(kind, c, d, 4096, static_cast<int16_t>(floor(1023.9 * 32 + 0.5)), 0,
                             0, Pen(seq), 0, flags, &why);
  EXPECT_NE(s, nullptr) << (why ? why : "checksum");
  return s;
}

/// Frames for the spoken phone sequence: each unit best in its frames, the others far below.
std::vector<std::vector<int16_t>> Frames(const std::vector<uint16_t> &units, std::mt19937 *rng, size_t width) {
  std::vector<std::vector<int16_t>> out;
  std::uniform_int_distribution<int> len(3, 5), noise(-300, 0);
  for (uint16_t u : units) {
    const int n = len(*rng);
    for (int f = 0; f < n; ++f) {
      std::vector<int16_t> row(width, 0);
      for (size_t k = 0; k < width; ++k) row[k] = static_cast<int16_t>(-6000 + noise(*rng));
      row[u] = static_cast<int16_t>(-100 + noise(*rng) / 3);
      row[width - 3] = -4000;  // garbage, far below the spoken unit
      out.push_back(row);
    }
  }
  return out;
}

// The units of a pronunciation's phones (a-d are units 0-3, .pau unit 4).
std::vector<uint16_t> PronUnits(const std::string &pron) {
  std::vector<uint16_t> out;
  size_t at = 0;
  while (at < pron.size()) {
    size_t end = pron.find(' ', at);
    if (end == std::string::npos) end = pron.size();
    const std::string p = pron.substr(at, end - at);
    if (p == ".pau") out.push_back(8);
    else if (p.size() == 1 && p[0] >= 'a' && p[0] <= 'h') out.push_back(static_cast<uint16_t>(p[0] - 'a'));
    at = end + 1;
  }
  return out;
}

std::string Words(const UsfResult &r, int k = 0) {
  std::string out;
  for (auto &e : r.lists[k])
    if (!e.name.empty()) out += e.name + " ";
  return out;
}

// Word ends in frames, the empty labels left out.
std::vector<int> Ends(const UsfResult &r) {
  std::vector<int> out;
  for (auto &e : r.lists[0])
    if (!e.name.empty()) out.push_back(e.end);
  return out;
}

// Alternatives share phones, but no word's phones end another's and begin its successor's.
const WordList kWords = {{"one", ". a b ."},  {"two", ". c d ."}, {"three", ". e d b ."}, {"four", ". f ."},
                         {"five", ". g h ."}, {"six", ". a g ."}, {"*sil", ". .pau ."}};
const char *kGrammar = "g=*sil%% (one | two | three) [four] (five | six) *sil%%;";

TEST(UsearchV, EnginesAgreeOnSeparatedScores) {
  Forms forms(kGrammar, kWords, WideDesc().get());
  const char *firsts[] = {"one", "two", "three"}, *lasts[] = {"five", "six"};
  std::mt19937 rng(7);
  for (int trial = 0; trial < 24; ++trial) {
    std::vector<std::string> said = {"*sil", firsts[rng() % 3]};
    if (rng() % 2) said.push_back("four");
    said.push_back(lasts[rng() % 2]);
    said.push_back("*sil");
    std::vector<uint16_t> units;
    std::string expect;
    for (const std::string &w : said) {
      if (w != "*sil") expect += w + " ";
      for (auto &[name, pron] : kWords)
        if (name == w) {
          const std::vector<uint16_t> u = PronUnits(pron);
          units.insert(units.end(), u.begin(), u.end());
        }
    }
    // One vector serves all: no copies, so the flat input positions are the descriptor's units.
    auto frames = Frames(units, &rng, 12);
    UsearchF *f = UsearchF_New(forms.flat, WideDesc().get(), 4096, static_cast<int16_t>(floor(1023.9 * 32 + 0.5)),
                               0, 0, USF_PHONES);
    ASSERT_NE(f, nullptr);
    const NnDescript2 *d = WideDesc().get();
    UsearchV *v[5] = {NewV(USV_CODED, forms.coded, USF_PHONES, 12, d), NewV(USV_CCODED, forms.ccoded[0], USF_PHONES, 12, d),
                      NewV(USV_CCODED, forms.ccoded[1], USF_PHONES, 12, d), NewV(USV_CFLAT, forms.cflat[0], USF_PHONES, 12, d),
                      NewV(USV_CFLAT, forms.cflat[1], USF_PHONES, 12, d)};
    for (auto &row : frames) {
      std::copy(row.begin(), row.end(), f->input.begin());
      UsearchF_Update(f);
      for (UsearchV *e : v) {
        std::copy(row.begin(), row.end(), e->input.begin());
        ASSERT_TRUE(UsearchV_Update(e));
      }
    }
    UsfResult rf;
    int32_t score = 0, conf;
    ASSERT_GT(UsearchF_GetBest(f, &rf, &score, &conf, 0), 0u);
    EXPECT_EQ(Words(rf), expect) << trial;
    const std::vector<int> fastEnds = Ends(rf);
    for (int k = 0; k < 5; ++k) {
      UsfResult r;
      int32_t sc = 0;
      ASSERT_GT(UsearchV_GetBest(v[k], &r, &sc, &conf, 0), 0u) << trial << " engine " << k;
      EXPECT_EQ(Words(r), expect) << trial << " engine " << k;
      // Phone labels ride along with the words.
      EXPECT_EQ(r.present[1], true);
      const std::vector<int> ends = Ends(r);
      ASSERT_EQ(ends.size(), fastEnds.size()) << trial << " engine " << k;
      // Collapsed chains move on greedily, the push engines count dwell one frame differently.
      for (size_t i = 0; i < ends.size(); ++i) EXPECT_LE(abs(ends[i] - fastEnds[i]), 2) << trial << " engine " << k;
      UsearchV_Free(v[k]);
    }
    UsearchF_Free(f);
  }
}

TEST(UsearchV, ListsAndModes) {
  Forms forms("g=x y;", {{"x", ". a b ."}, {"y", ". c ."}});
  std::mt19937 rng(3);
  auto frames = Frames({0, 1, 2}, &rng, 8);
  struct Case {
    UsvKind kind;
    const void *c;
    bool statesList;
  } cases[] = {{USV_CODED, forms.coded, false}, {USV_CCODED, forms.ccoded[1], true}, {USV_CFLAT, forms.cflat[1], true}};
  for (const Case &k : cases) {
    UsearchV *s = NewV(k.kind, k.c, USF_PHONES | USF_STATES | USF_MODELS);
    UsfResult r;
    int32_t score = 0, conf = 0;
    EXPECT_EQ(UsearchV_GetBest(s, &r, &score, &conf, 0), 0u) << "no frame, no path";
    for (auto &row : frames) {
      std::copy(row.begin(), row.end(), s->input.begin());
      ASSERT_TRUE(UsearchV_Update(s));
    }
    ASSERT_EQ(UsearchV_GetBest(s, &r, &score, &conf, 0), 2u);
    EXPECT_EQ(Words(r), "x y ");
    EXPECT_EQ(Words(r, 1), "a b c ");
    EXPECT_EQ(Words(r, 2), "u0 u1 u2 ") << "units named by the descriptor";
    EXPECT_EQ(r.present[3], k.statesList);
    // The lists end at the last frame and their scores add up to the path's.
    EXPECT_EQ(r.lists[0].back().end, frames.size());
    int64_t sum = 0;
    for (auto &e : r.lists[0]) sum += e.score;
    EXPECT_EQ(sum, score);
    // A limit at the path's own score refuses it.
    int32_t limit = score;
    EXPECT_EQ(UsearchV_GetBest(s, &r, &limit, &conf, 0), 0u);
    // Garbage far above every unit: mode 1 names the words "*garbage".
    UsearchV_Reset(s, true);
    for (auto &row : frames) {
      std::copy(row.begin(), row.end(), s->input.begin());
      if (k.kind == USV_CFLAT) s->input[5] = 0;
      ASSERT_TRUE(UsearchV_Update(s));
    }
    score = 0;
    ASSERT_EQ(UsearchV_GetBest(s, &r, &score, &conf, 1), 2u);
    if (k.kind == USV_CFLAT) EXPECT_EQ(Words(r), "*garbage *garbage ");
    else EXPECT_EQ(Words(r), "x y ") << "no .garbage unit: no garbage model";
    EXPECT_EQ(UsearchV_WordspotScore(s), 0.0f);
    UsearchV_Free(s);
  }
}

TEST(UsearchV, SequencePenaltyIsPaidForUnitsLeftOut) {
  // One word of three phones collapsed into one state: leaving before its last unit costs.
  Forms forms("g=x;", {{"x", ". a b c ."}});
  std::mt19937 rng(5);
  auto frames = Frames({0, 1, 2}, &rng, 8);
  int32_t scores[2];
  for (int k = 0; k < 2; ++k) {
    UsearchV *s = NewV(USV_CFLAT, forms.cflat[1], 0, k ? 12.0 : 1.0);
    ASSERT_EQ(s->net.S, 1u);
    ASSERT_EQ(s->net.unitStart[1], 3u);
    for (auto &row : frames) {
      std::copy(row.begin(), row.end(), s->input.begin());
      ASSERT_TRUE(UsearchV_Update(s));
    }
    EXPECT_EQ(s->pos[0], 2) << "the chain reached its last unit";
    UsfResult r;
    int32_t conf;
    scores[k] = 0;
    ASSERT_EQ(UsearchV_GetBest(s, &r, &scores[k], &conf, 0), 1u);
    UsearchV_Free(s);
  }
  EXPECT_EQ(scores[0], scores[1]) << "at the chain's end nothing is left out";
}

TEST(UsearchV, SpeechWindowCostsOutsideOnly) {
  Forms forms("g=x y;", {{"x", ". a b ."}, {"y", ". c ."}});
  std::mt19937 rng(9);
  auto frames = Frames({0, 1, 2}, &rng, 8);
  int32_t scores[3];
  for (int k = 0; k < 3; ++k) {
    const char *why;
    UsearchV *s = UsearchV_New(USV_CODED, forms.coded, SearchDesc().get(), 4096, 32000, 0, 0, 0, Pen(0.5), 0, &why);
    ASSERT_NE(s, nullptr);
    for (size_t f = 0; f < frames.size(); ++f) {
      if (f == 0 && k == 1) s->sdetLast = static_cast<uint16_t>(frames.size());  // all inside
      if (f == 0 && k == 2) s->sdetLast = static_cast<uint16_t>(frames.size() - 3);  // the last two outside
      std::copy(frames[f].begin(), frames[f].end(), s->input.begin());
      ASSERT_TRUE(UsearchV_Update(s));
    }
    UsfResult r;
    int32_t conf;
    scores[k] = 0;
    ASSERT_EQ(UsearchV_GetBest(s, &r, &scores[k], &conf, 0), 2u);
    UsearchV_Free(s);
  }
  EXPECT_EQ(scores[0], scores[1]);
  // Outside the window every unit but the spared one costs the penalty: the path pays it twice.
  EXPECT_EQ(scores[2], scores[0] + 2 * Pen(0.5));
}

// Byte damage of every kind of constant: refused with a reason or decoded, never a wild read.
TEST(UsearchV, DamagedConstantsAreRefusedOrDecoded) {
  Forms forms(kGrammar, kWords, WideDesc().get());
  std::mt19937 rng(11);
  int refused = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int kind = trial % 3;
    std::vector<uint8_t> *bytes = nullptr;
    std::vector<uint8_t> code, table;
    UsSearchC c = *forms.coded;
    UsCSearchC cc = *forms.ccoded[1];
    UsSearchCFC cf = *forms.cflat[1];
    std::vector<uint32_t> arcs(cf.arcs, cf.arcs + cf.narcs);
    std::vector<uint16_t> units(cf.unitTable, cf.unitTable + cf.unitTableLength);
    std::vector<int16_t> nsucc(cf.nsucc, cf.nsucc + cf.nstates);
    if (kind == 0 || kind == 1) {
      const uint8_t *src = kind ? cc.code : c.code;
      const uint32_t n = kind ? cc.codeLength : c.codeLength;
      code.assign(src, src + n);
      const uint8_t *ts = kind ? cc.offsetTable : c.offsetTable;
      table.assign(ts, ts + (kind ? cc.offsetTableLength : c.offsetTableLength));
      bytes = rng() % 2 ? &code : &table;
      for (int k = 0; k < 3; ++k) (*bytes)[rng() % bytes->size()] = static_cast<uint8_t>(rng());
      (kind ? cc.code : c.code) = code.data();
      (kind ? cc.offsetTable : c.offsetTable) = table.data();
    } else {
      arcs[rng() % arcs.size()] = rng() % (cf.nstates + cf.nsymbols + 3);
      units[rng() % units.size()] = static_cast<uint16_t>(rng() % 16);
      nsucc[rng() % nsucc.size()] = static_cast<int16_t>(static_cast<int>(rng() % 6) - 1);
      cf.arcs = arcs.data();
      cf.unitTable = units.data();
      cf.nsucc = nsucc.data();
    }
    const void *p = kind == 0 ? static_cast<const void *>(&c) : kind == 1 ? static_cast<const void *>(&cc) : &cf;
    const char *why = nullptr;
    UsearchV *s = UsearchV_New(static_cast<UsvKind>(kind), p, forms.d, 4096, 32000, -192, -64, 80, -22,
                               USF_PHONES | USF_STATES | USF_MODELS, &why);
    if (!s) {
      ASSERT_NE(why, nullptr);
      ++refused;
      continue;
    }
    std::vector<int16_t> row(s->input.size(), -3000);
    for (int f = 0; f < 30; ++f) {
      for (auto &x : row) x = static_cast<int16_t>(-(rng() % 8000));
      std::copy(row.begin(), row.end(), s->input.begin());
      ASSERT_TRUE(UsearchV_Update(s));
    }
    UsfResult r;
    int32_t score = 0, conf;
    UsearchV_GetBest(s, &r, &score, &conf, 1);
    UsearchV_WordspotScore(s);
    UsearchV_Free(s);
  }
  EXPECT_GT(refused, 30);
}

TEST(UsearchV, RefusalsTable) {
  Forms forms("g=x y;", {{"x", ". a b ."}, {"y", ". c ."}});
  struct Case {
    const char *what;
    std::function<const void *(UsSearchC *, std::vector<uint8_t> *, std::vector<uint32_t> *)> damage;
    const char *why;
  };
  const Case cases[] = {
      {"offset past the code",
       [](UsSearchC *c, std::vector<uint8_t> *t, std::vector<uint32_t> *) {
         (*t)[0] = 0xFF;
         c->offsetTable = t->data();
         return static_cast<const void *>(c);
       },
       "code offsets out of order or outside the code"},
      {"model index beyond the models",
       [](UsSearchC *c, std::vector<uint8_t> *, std::vector<uint32_t> *) {
         c->nmodels = 1;
         return static_cast<const void *>(c);
       },
       "state model out of range"},
      {"more than 8192 labels",
       [](UsSearchC *c, std::vector<uint8_t> *, std::vector<uint32_t> *o) {
         o->assign(9000, 0);
         c->nlabels = 9000;
         c->labelOffsets = o->data();
         return static_cast<const void *>(c);
       },
       "more than 8192 labels"},
      {"start beyond the states",
       [](UsSearchC *c, std::vector<uint8_t> *, std::vector<uint32_t> *o) {
         o->assign(1, 99);
         c->starts = o->data();
         return static_cast<const void *>(c);
       },
       "start state out of range"},
  };
  for (const Case &k : cases) {
    UsSearchC c = *forms.coded;
    std::vector<uint8_t> table(c.offsetTable, c.offsetTable + c.offsetTableLength);
    std::vector<uint32_t> extra;
    const void *p = k.damage(&c, &table, &extra);
    const char *why = nullptr;
    EXPECT_EQ(UsearchV_New(USV_CODED, p, SearchDesc().get(), 4096, 32000, 0, 0, 0, 0, 0, &why), nullptr) << k.what;
    EXPECT_STREQ(why, k.why) << k.what;
  }
  // Another descriptor: no runtime, no reason (the caller's mismatch message).
  TestDescriptor other({{"a", 20, 60, 0, {}, {}}}, {}, 8);
  const char *why = "x";
  EXPECT_EQ(UsearchV_New(USV_CODED, forms.coded, other.get(), 4096, 32000, 0, 0, 0, 0, 0, &why), nullptr);
  EXPECT_EQ(why, nullptr);
}


// The byte-coded engines' own store: its growth and per-state links follow the options.
TEST(UsearchV, OwnStoreFollowsTheOptions) {
  Forms forms("g=x y;", {{"x", ". a b ."}, {"y", ". c ."}});
  struct Case {
    UsvKind kind;
    const void *c;
    uint16_t flags;
    uint32_t growth;
  } cases[] = {{USV_CODED, forms.coded, 0, 100},           {USV_CODED, forms.coded, USF_PHONES, 1000},
               {USV_CODED, forms.coded, USF_STATES, 100},  {USV_CODED, forms.coded, USF_MODELS, 1000},
               {USV_CCODED, forms.ccoded[1], 0, 100},      {USV_CCODED, forms.ccoded[1], USF_PHONES, 1000},
               {USV_CCODED, forms.ccoded[1], USF_STATES, 1000}, {USV_CCODED, forms.ccoded[1], USF_MODELS, 1000}};
  for (const Case &k : cases) {
    UsearchV *s = NewV(k.kind, k.c, k.flags);
    EXPECT_EQ(s->uv.growth, k.growth) << k.kind << " " << k.flags;
    EXPECT_EQ(s->uv.capacity, k.growth);
    EXPECT_FALSE(s->uv.wide);
    EXPECT_EQ(s->uv.RecordBytes(), 8u);
    EXPECT_EQ(s->links.wide, k.growth == 1000) << k.kind << " " << k.flags;
    EXPECT_EQ(s->links.Get(0), UV_NONE16);
    UsearchV_Free(s);
  }
  // Asked for later, the same options widen the per-state links; the records stay narrow.
  UsearchV *s = NewV(USV_CODED, forms.coded, 0);
  ASSERT_EQ(UsearchV_SetFlags(s, USF_PHONES), nullptr);
  EXPECT_TRUE(s->links.wide);
  EXPECT_EQ(s->links.Get(0), UV_NONE16);
  EXPECT_FALSE(s->uv.wide);
  UsearchV_Free(s);
}

// A phone loop whose best phone changes every frame keeps every entry's records alive.
std::vector<std::vector<int16_t>> EveryFrameAnotherPhone(size_t width, int frames) {
  std::vector<std::vector<int16_t>> rows;
  std::mt19937 rng(3);
  for (int f = 0; f < frames; ++f) {
    std::vector<int16_t> row(width, -9000);
    row[f % 4] = static_cast<int16_t>(-(rng() % 200));
    if (f < 3 || f >= frames - 3) row[4] = 0;
    rows.push_back(row);
  }
  return rows;
}

struct Decoded {
  UsfResult r;
  int32_t score = 0;
  size_t words = 0;
};

Decoded Decode(UsearchV *s, const std::vector<std::vector<int16_t>> &rows) {
  for (const auto &row : rows) {
    std::copy(row.begin(), row.end(), s->input.begin());
    EXPECT_TRUE(UsearchV_Update(s));
  }
  Decoded d;
  int32_t conf = 0;
  d.words = UsearchV_GetBest(s, &d.r, &d.score, &conf, 0);
  return d;
}

void ExpectSame(const Decoded &a, const Decoded &b, const std::string &what) {
  EXPECT_EQ(a.score, b.score) << what;
  ASSERT_EQ(a.words, b.words) << what;
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(a.r.present[k], b.r.present[k]) << what << " list " << k;
    ASSERT_EQ(a.r.lists[k].size(), b.r.lists[k].size()) << what << " list " << k;
    for (size_t i = 0; i < a.r.lists[k].size(); ++i) {
      const auto &x = a.r.lists[k][i], &y = b.r.lists[k][i];
      ASSERT_TRUE(x.name == y.name && x.start == y.start && x.end == y.end && x.score == y.score)
          << what << " list " << k << " entry " << i;
    }
  }
}

// The store made to switch at another count (0: wide from the start), empty again.
void SwitchAt(UsearchV *s, uint32_t narrow) {
  s->uv.narrowRecords = narrow;
  Uv_Init(&s->uv, s->uv.growth, s->uv.growth);
  s->links.wide = s->links.wide || s->uv.wide;
  UsearchV_Reset(s, false);
}

TEST(UsearchV, OwnStoreSwitchGivesTheSameLists) {
  Forms forms("loop=*sil%% <(a|b|c|d) [*sil%%]> *sil%%;",
              {{"a", ". a ."}, {"b", ". b ."}, {"c", ". c ."}, {"d", ". d ."}, {"*sil", ". .pau ."}});
  const size_t width = SearchDesc().get()->nunits;
  // The store's own test passes 65535 records; here a switch past 1500 (the per-frame marking of
  // 65535 records through 30,000 frames would take half a minute).
  const auto rows = EveryFrameAnotherPhone(width, 3000);
  struct Case {
    UsvKind kind;
    const void *c;
    uint16_t flags;
  } cases[] = {{USV_CODED, forms.coded, USF_PHONES | USF_MODELS},
               {USV_CCODED, forms.ccoded[1], USF_PHONES | USF_STATES | USF_MODELS}};
  for (const Case &k : cases) {
    UsearchV *narrow = NewV(k.kind, k.c, k.flags), *past = NewV(k.kind, k.c, k.flags), *wide = NewV(k.kind, k.c, k.flags);
    SwitchAt(past, 1500);
    SwitchAt(wide, 0);
    ASSERT_TRUE(wide->uv.wide);
    ASSERT_FALSE(past->uv.wide);
    const Decoded a = Decode(narrow, rows), b = Decode(past, rows), c = Decode(wide, rows);
    EXPECT_FALSE(narrow->uv.wide);
    EXPECT_TRUE(past->uv.wide);
    EXPECT_GT(Uv_LiveCount(&past->uv), 3000u) << "the records live after the switch";
    ASSERT_GT(a.words, 2000u);
    ExpectSame(a, b, "switched past 1500");
    ExpectSame(a, c, "wide from the start");
    // After a reset the store keeps its records (free) and width; after a freeing reset it is
    // empty and narrow. Either way the next utterance decodes as in a new engine.
    const auto shortRows = EveryFrameAnotherPhone(width, 200);
    UsearchV *fresh = NewV(k.kind, k.c, k.flags);
    const Decoded d = Decode(fresh, shortRows);
    const uint32_t capacity = past->uv.capacity;
    UsearchV_Reset(past, false);
    EXPECT_TRUE(past->uv.wide);
    EXPECT_EQ(past->uv.capacity, capacity);
    EXPECT_EQ(Uv_LiveCount(&past->uv), 0u);
    EXPECT_EQ(past->links.Get(0), UV_NONE32);
    ExpectSame(Decode(past, shortRows), d, "after a reset");
    UsearchV_Reset(past, true);
    EXPECT_FALSE(past->uv.wide);
    EXPECT_EQ(past->uv.capacity, 0u);
    EXPECT_TRUE(past->links.wide) << "these options keep 32-bit per-state links";
    EXPECT_EQ(past->links.Get(0), UV_NONE16);
    ExpectSame(Decode(past, shortRows), d, "after a freeing reset");
    for (UsearchV *s : {narrow, past, wide, fresh}) UsearchV_Free(s);
  }
  // Without those options a freeing reset gives the per-state links back their 16 bits.
  UsearchV *s = NewV(USV_CODED, forms.coded, 0);
  SwitchAt(s, 0);
  ASSERT_TRUE(s->links.wide);
  UsearchV_Reset(s, true);
  EXPECT_FALSE(s->links.wide);
  EXPECT_EQ(s->links.Get(0), UV_NONE16);
  UsearchV_Free(s);
}

TEST(UsearchV, OwnStoreLimits) {
  // A collapsed network of more states than a record can name takes no state records.
  std::string grammar = "g=";
  for (int k = 0; k < 2800; ++k) grammar += "x ";
  grammar += ";";
  Forms forms(grammar, {{"x", ". a b c ."}});
  ASSERT_GT(forms.ccoded[0]->nstates, 8192u);
  const char *why = nullptr;
  EXPECT_EQ(UsearchV_New(USV_CCODED, forms.ccoded[0], SearchDesc().get(), 4096, 32000, 0, 0, 0, 0, USF_STATES, &why),
            nullptr);
  EXPECT_STREQ(why, "more than 8192 states to record");
  UsearchV *s = NewV(USV_CCODED, forms.ccoded[0], USF_PHONES | USF_MODELS);
  EXPECT_STREQ(UsearchV_SetFlags(s, USF_STATES), "more than 8192 states to record");
  EXPECT_EQ(s->flags, USF_PHONES | USF_MODELS) << "a refused setting changes nothing";
  UsearchV_Free(s);
  // The byte-coded network names no state: any size is fine.
  s = NewV(USV_CODED, forms.coded, USF_STATES);
  UsearchV_Free(s);
  // A store that cannot take a frame's records refuses the frame before it is made.
  Forms small("g=x y;", {{"x", ". a b ."}, {"y", ". c ."}});
  s = NewV(USV_CODED, small.coded, USF_PHONES);
  s->uv.maxRecords = s->uv.capacity + 3;
  std::fill(s->input.begin(), s->input.end(), 0);
  EXPECT_FALSE(UsearchV_Update(s));
  EXPECT_TRUE(s->full);
  EXPECT_EQ(s->t, 0) << "the frame was not counted";
  UsearchV_Free(s);
}

}  // namespace
