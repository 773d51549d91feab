// The QZL coder's parts on small hand-made inputs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

#include "analysis.h"
#include "decoder.h"
#include "frames.h"
#include "harness.h"
#include "msvq.h"
#include "stream.h"
#include "toolscommon/preprocess.h"

namespace {

// The tests' own reproducible numbers: next(range) is below range.
struct Lcg {
  uint32_t seed;
  uint32_t operator()(uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  }
};

// A table text of the stream's shape; `tweak` edits the numbers before they are written.
std::string TableText(const std::vector<long>& head, size_t drop_at_end = 0) {
  std::vector<long> v = head;
  for (int i = 0; i < 10; ++i) v.push_back(1000 + 1400 * i);  // mean
  for (int s = 0; s < 4; ++s)
    for (int k = 0; k < (1 << qzl::kStageBits[s]); ++k)
      for (int i = 0; i < 10; ++i) v.push_back(s == 0 ? (k - 64) * 4 : (k % 7) - 3 + i);
  v.resize(v.size() - drop_at_end);
  std::string t = "// a table for tests\n";
  for (size_t i = 0; i < v.size(); ++i) t += std::to_string(v[i]) + (i % 10 == 9 ? "\n" : " ");
  return t;
}

const std::vector<long> kGoodHead = {4, 10, 7, 7, 6, 6, 1, 1, 1, 1};

bool Load(const th::TempDir& dir, const std::string& text, qzl::MsvqTable* t, std::string* err) {
  dir.Write("t.vqt", text);
  return qzl::LoadMsvqTable((dir / "t.vqt").string(), 10, t, err);
}

TEST(LintrelMsvq, LoaderRefusesTablesTheStreamCannotCarry) {
  th::TempDir dir;
  const std::string stages = "\nError: bad number of stages in MSVQ text file\n";
  const std::string bits = "\nError: stages of MSVQ text file must have 7, 7, 6 and 6 bits\n";
  const std::string cut = "\nError: MSVQ text file " + (dir / "t.vqt").string() + " ends before its last vector\n";
  struct Case {
    std::string text, message;
  } cases[] = {
      {TableText({9, 10, 7, 7, 6, 6, 1, 1, 1, 1}), stages},
      {TableText({0, 10, 7, 7, 6, 6, 1, 1, 1, 1}), stages},
      {"// nothing but words\nstages width\n", stages},
      {TableText({2, 10, 7, 7, 1, 1}), stages},
      {TableText({4, 12, 7, 7, 6, 6, 1, 1, 1, 1}), "\nError: vector width in MSVQ file does not match expected order 10\n"},
      {TableText({4, 10, 8, 7, 6, 6, 1, 1, 1, 1}), bits},
      {TableText({4, 10, 30, 7, 6, 6, 1, 1, 1, 1}), bits},
      {TableText(kGoodHead, 1), cut},
      {"4 10 7 7 6 6 1 1 1 1\n", cut},
  };
  for (const Case& c : cases) {
    qzl::MsvqTable t;
    std::string err;
    EXPECT_FALSE(Load(dir, c.text, &t, &err)) << c.text.substr(0, 60);
    EXPECT_EQ(err, c.message) << c.text.substr(0, 60);
  }
  qzl::MsvqTable t;
  std::string err;
  EXPECT_FALSE(qzl::LoadMsvqTable((dir / "none.vqt").string(), 10, &t, &err));
  EXPECT_EQ(err, "\nError: unable to open MSVQ text file " + (dir / "none.vqt").string() + "\n");
}

TEST(LintrelMsvq, LoaderSkipsCommentsAndWordsAndAppliesScales) {
  th::TempDir dir;
  std::string text = TableText({4, 10, 7, 7, 6, 6, 2, 3, 1, 1});
  text.insert(text.find('\n') + 1, "stages: // 99 99 99 ignored\n");
  qzl::MsvqTable t;
  std::string err;
  ASSERT_TRUE(Load(dir, text, &t, &err)) << err;
  EXPECT_EQ(t.stages, 4);
  EXPECT_EQ(t.mean[3], 1000 + 1400 * 3);
  EXPECT_EQ(t.Vector(0, 0)[3], 1000 + 1400 * 3 + (0 - 64) * 4 * 2);  // mean + value x scale
  EXPECT_EQ(t.Vector(1, 1)[0], ((1 % 7) - 3) * 3);
}

TEST(LintrelMsvq, LoaderWrapsValuesPastTheDecodersWords) {
  // Value times scale plus the mean, each past 64 bits here, wraps as the decoder's 32-bit words do.
  th::TempDir dir;
  std::string text = TableText({4, 10, 7, 7, 6, 6, 3, 1, 1, 1});
  const size_t vector0 = text.find('\n', text.find('\n', text.find('\n') + 1) + 1) + 1;
  text.replace(vector0, text.find(' ', vector0) - vector0, "9223372036854775807");
  qzl::MsvqTable t;
  std::string err;
  ASSERT_TRUE(Load(dir, text, &t, &err)) << err;
  EXPECT_EQ(t.Vector(0, 0)[0], int32_t(uint32_t(0xFFFFFFFDu + 1000u)));
}

TEST(LintrelMsvq, GenericTableHasTheStreamShapeAndOrderedMean) {
  qzl::MsvqTable t;
  std::string err;
  ASSERT_TRUE(qzl::LoadMsvqTable(GENERIC_VQT, 10, &t, &err)) << err;
  for (int i = 1; i < 10; ++i) EXPECT_GT(t.mean[i], t.mean[i - 1] + qzl::kMinSpacing / 2);
  EXPECT_GT(t.mean[0], 0);
  EXPECT_LT(t.mean[9], 16384);
}

TEST(LintrelMsvq, RebuildKeepsNeighboursApartAndSearchDropsEqualCandidates) {
  th::TempDir dir;
  qzl::MsvqTable t;
  std::string err;
  ASSERT_TRUE(Load(dir, TableText(kGoodHead), &t, &err)) << err;
  // A vector of equal frequencies becomes a ladder from 205 up.
  for (int i = 0; i < 10; ++i) t.books[0][i] = 100;
  uint8_t idx[4] = {0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) t.books[1][i] = 0;
  uint16_t f[10];
  qzl::RebuildLsf(t, idx, 2, f);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(f[i], 205 * (i + 1));
  qzl::RebuildLsf(t, idx, 0, f);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(f[i], t.mean[i]);

  // Stage 1 vectors 7 and 14 equal vector 0: from one survivor they give equal
  // candidates, so the search never holds two paths to the same vector.
  double target[10], w[10], q[10];
  for (int i = 0; i < 10; ++i) target[i] = t.Vector(0, 70)[i] + t.Vector(1, 0)[i], w[i] = 1;
  uint8_t got[4];
  EXPECT_EQ(qzl::SearchMsvq(t, 2, target, w, q, got), 2);
  EXPECT_EQ(got[0], 70);
  EXPECT_EQ(got[1], 0);  // the first of the equal vectors
  for (int i = 0; i < 10; ++i) EXPECT_EQ(q[i], target[i]);
}

// The M-best search one candidate at a time, each with its whole distortion,
// from four equal zero paths: what the fast search must always choose.
int PlainSearch(const qzl::MsvqTable& t, int stages, const double* target, const double* w, double* q,
                uint8_t* idx) {
  struct Path {
    std::vector<double> v = std::vector<double>(10, 0.0);
    std::vector<uint8_t> idx = std::vector<uint8_t>(4, 0);
    double dist = 0;
  };
  std::vector<Path> surv(4);
  for (int r = 0; r < stages; ++r) {
    std::vector<Path> list;
    for (const Path& u : surv)
      for (int j = 0; j < t.Size(r); ++j) {
        Path c = u;
        c.idx[r] = static_cast<uint8_t>(j);
        c.dist = 0;
        for (int i = 0; i < 10; ++i) {
          c.v[i] = u.v[i] + t.Vector(r, j)[i];
          const double e = target[i] - c.v[i];
          c.dist += w[i] * e * e;
        }
        bool same = false;
        for (const Path& l : list) same |= l.v == c.v;
        if (same) continue;
        if (list.size() < 4) {
          list.push_back(c);
          continue;
        }
        size_t worst = 0;
        for (size_t l = 1; l < list.size(); ++l)
          if (list[l].dist > list[worst].dist) worst = l;
        if (c.dist < list[worst].dist) list[worst] = c;
      }
    surv = list;
  }
  size_t best = 0;
  for (size_t l = 1; l < surv.size(); ++l)
    if (surv[l].dist < surv[best].dist) best = l;
  std::copy(surv[best].v.begin(), surv[best].v.end(), q);
  std::copy(surv[best].idx.begin(), surv[best].idx.begin() + stages, idx);
  return stages;
}

// The search skips candidates that cannot enter its list (runs of eight bounded
// in single precision first) and compares components only on equal distortions; it must choose what the plain search chooses, also
// among ties (equal vectors, zero weights, whole-number targets on a table whose
// vectors repeat) and on the targets and weights of real frames.
TEST(LintrelMsvq, SearchChoosesWhatThePlainSearchChooses) {
  th::TempDir dir;
  qzl::MsvqTable generic, repeating;
  std::string err;
  ASSERT_TRUE(qzl::LoadMsvqTable(GENERIC_VQT, 10, &generic, &err)) << err;
  ASSERT_TRUE(Load(dir, TableText(kGoodHead), &repeating, &err)) << err;
  Lcg next{2024};
  int cases = 0;
  for (const qzl::MsvqTable* t : {&generic, &repeating}) {
    for (int run = 0; run < 900; ++run) {
      double target[10], w[10];
      // Mostly ties on the table made for them.
      const int kind = t == &repeating && run % 3 != 0 ? 4 + run % 2 : run % 6;
      const double offset = static_cast<double>(next(256)) - 128 + (kind == 4 ? 0.0 : 0.5);
      for (int i = 0; i < 10; ++i) {
        // Near a path through the table, or anywhere; weights of a real frame's
        // range, all equal, or some zero.
        double near = 0;
        for (int s = 0; s < 4; ++s) near += t->Vector(s, static_cast<int>(next(static_cast<uint32_t>(t->Size(s)))))[i];
        target[i] = kind == 5   ? t->mean[i] + offset + i  // halfway between two paths of two stages
                    : kind == 4 ? t->mean[i] + offset      // on or between stage 0's vectors
                    : kind == 3 ? static_cast<double>(next(16384))
                                : near + (kind == 2 ? 0.0 : next(2001) / 10.0 - 100);
        w[i] = kind == 1 || kind == 5 ? 1.0 : kind == 2 && next(3) == 0 ? 0.0 : 0.05 + next(1000) / 400.0;
      }
      if (kind == 0) {
        double a[10];
        for (int i = 0; i < 10; ++i) a[i] = (static_cast<double>(next(2001)) - 1000) / 2000.0 / (i + 1);
        std::sort(target, target + 10);
        qzl::LsfWeights(a, target, w);
      }
      // Weights at the edges of single precision's range (the search bounds
      // distortions in it before it sums them in full).
      const double scale = run % 7 == 3 ? 1e-41 : run % 7 == 5 ? 1e33 : 1.0;
      for (double& v : w) v *= scale;
      for (int stages : {2, 4}) {
        double q[10], pq[10];
        uint8_t got[4] = {}, want[4] = {};
        qzl::SearchMsvq(*t, stages, target, w, q, got);
        PlainSearch(*t, stages, target, w, pq, want);
        for (int s = 0; s < stages; ++s) ASSERT_EQ(got[s], want[s]) << "run " << run << " stage " << s;
        for (int i = 0; i < 10; ++i) ASSERT_EQ(q[i], pq[i]) << "run " << run;
        ++cases;
      }
    }
  }
  EXPECT_EQ(cases, 3600);  // every case ran
}

TEST(LintrelFrames, PitchIndexScale) {
  const std::pair<double, int> cases[] = {{10, 0}, {150, 127}, {5, 0}, {0, 0}, {-3, 0}, {200, 127}, {50, 75},
                                          {NAN, 0}, {INFINITY, 127}};
  for (auto [p, idx] : cases) EXPECT_EQ(qzl::PitchIndex(p), idx) << p;
}

// The last frame at twice the pitch of the three before it bridges to the end,
// which is itself: the pass must still end.
TEST(LintrelFrames, BridgeToTheLastFrameEnds) {
  std::vector<qzl::AnalysisFrame> fr(6);
  for (auto& f : fr) {
    f.cls = 2;
    f.voicing = 5;
    f.gain = 20;
    f.pitch = 40;
  }
  fr.back().pitch = 80;
  EXPECT_EXIT(
      {
        alarm(20);
        qzl::SmoothFrames(fr, 40);
        bool same = true;
        for (const auto& f : fr) same = same && f.smoothed == f.pitch;
        std::exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LintrelFrames, ParameterTextReadsToItsEndAndRefusesBadRows) {
  th::TempDir dir;
  const std::string path = (dir / "p.par").string();
  auto read = [&](const std::string& text, std::vector<qzl::QzlRecord>* r, std::string* err) {
    dir.Write("p.par", text);
    return qzl::ReadParFile(path, r, err);
  };
  std::vector<qzl::QzlRecord> r;
  std::string err;
  ASSERT_TRUE(read("0 0 12 3 80.000 1 2 3 4\r\n1 128 5 0 99.0 9 8 0 0\n\n2 256 7 7 1 1 1 1 1\n", &r, &err)) << err;
  ASSERT_EQ(r.size(), 2u);  // the empty line ends the data
  EXPECT_EQ(r[0].gain, 12);
  EXPECT_EQ(r[0].voicing, 3);
  EXPECT_EQ(r[0].pitch, qzl::PitchIndex(80));
  EXPECT_EQ(r[0].index[3], 4);
  EXPECT_EQ(r[1].pitch, 75);  // unvoiced: the code of 50 whatever the field says
  ASSERT_TRUE(read("0,0,1,1,20,0,0,0,0\n1 128 31\n2 256 99 1 1 1 1 1\n", &r, &err)) << err;
  EXPECT_EQ(r.size(), 1u);  // gain 31 ends the data like the end of the file

  const std::string at = "\nError: line 2 of parameter file " + path;
  const std::pair<std::string, std::string> bad[] = {
      {"0 0 1 1 20 0 0 0\n", "\nError: line 1 of parameter file " + path + " has fewer than 9 fields\n"},
      {"0 0 1 1 20 0 0 0 0\n1 128 40 1 20 0 0 0 0\n", at + ": gain index must be 0 to 30\n"},
      {"0 0 1 1 20 0 0 0 0\n1 128 -1 1 20 0 0 0 0\n", at + ": gain index must be 0 to 30\n"},
      {"0 0 1 1 20 0 0 0 0\n1 128 3 6 20 0 0 0 0\n", at + ": voicing must be 0 to 5\n"},
      {"0 0 1 1 20 0 0 0 0\n1 128 3 1 20 128 0 0 0\n", at + ": stage 1 index must be 0 to 127\n"},
      {"0 0 1 1 20 0 0 0 0\n1 128 3 1 20 0 0 0 64\n", at + ": stage 4 index must be 0 to 63\n"},
      {"0 0 1 1 20 0 0 -1 0\n", "\nError: line 1 of parameter file " + path + ": stage 3 index must be 0 to 63\n"},
      {"\n", "\nError: no frames in parameter file " + path + "\n"},
  };
  for (const auto& [text, message] : bad) {
    EXPECT_FALSE(read(text, &r, &err)) << text;
    EXPECT_EQ(err, message) << text;
    EXPECT_TRUE(r.empty());
  }
}

// The parameter text is written without a formatted print per field: each line
// must be what the row format prints, past five- and six-digit frame numbers too.
TEST(LintrelFrames, ParameterTextLinesAreWhatTheRowFormatPrints) {
  std::vector<qzl::AnalysisFrame> frames(100005);
  const double pitches[] = {0, 50, 10.0005, 149.9995, 1234.5678, -0.0004, NAN};
  // Pitches whose thousandths are exact ties (sixteenths), both signs, the zeros,
  // values next to the widths and to the printed ones' limits, tiny and huge ones,
  // and random bit patterns over many magnitudes.
  const double exact[] = {-0.0,    0.0625, 0.1875, 2.5625, -2.5625, 999.9995, 9999.9995, 1e-310,
                          -1e-10, 0x1p30, 0x1p30 - 0x1p-22, 123456.7895, 1e300, -INFINITY, INFINITY};
  Lcg next{11};
  for (size_t t = 0; t < frames.size(); ++t) {
    qzl::AnalysisFrame& f = frames[t];
    f.gain = static_cast<uint8_t>(t % 31);
    f.voicing = static_cast<uint8_t>(t % 6);
    if (t < 20000)
      f.smoothed = pitches[t % 7] + static_cast<double>(t % 1000) / 7;
    else if (t < 40000)
      f.smoothed = static_cast<double>(t - 30000) / 16;
    else if (t < 40000 + std::size(exact))
      f.smoothed = exact[t - 40000];
    else
      f.smoothed = std::ldexp(next(1u << 24) * 0x1p24 + next(1u << 24) + 1, static_cast<int>(next(90)) - 80);
    for (int s = 0; s < 4; ++s) f.index[s] = static_cast<uint8_t>((t * (s + 3)) % (s < 2 ? 128 : 64));
  }
  th::TempDir dir;
  ASSERT_TRUE(qzl::WriteParFile((dir / "p.par").string(), frames));
  const std::string text = dir.Read("p.par");
  char line[512];
  size_t at = 0;
  for (size_t t = 0; t < frames.size(); ++t) {
    const qzl::AnalysisFrame& f = frames[t];
    const int len = std::snprintf(line, sizeof line, "%-5d %-6d %2d %1d %7.3f %3d %3d %3d %3d\n", static_cast<int>(t),
                                  static_cast<int>(t * 128), f.gain, f.voicing, f.smoothed, f.index[0], f.index[1],
                                  f.index[2], f.index[3]);
    ASSERT_EQ(text.substr(at, len), line) << "frame " << t;
    at += len;
  }
  EXPECT_EQ(at, text.size());
}

TEST(LintrelFrames, RecordsOfTheWrittenTextAreWhatReadingItBackGives) {
  Lcg next{5};
  std::vector<qzl::AnalysisFrame> frames(30000);
  for (size_t t = 0; t < frames.size(); ++t) {
    qzl::AnalysisFrame& f = frames[t];
    f.gain = static_cast<uint8_t>(next(31));
    f.voicing = static_cast<uint8_t>(next(6));
    // Sixteenths (ties in the thousandths), any value in and around the pitch range, both zeros.
    f.smoothed = t % 3 == 0 ? static_cast<double>(next(4000)) / 16
                 : t % 3 == 1 ? (static_cast<double>(next(1u << 24)) - 2e6) / 7e4
                              : t % 2 ? -0.0 : 0.0;
    for (int s = 0; s < 4; ++s) f.index[s] = static_cast<uint8_t>(next(1u << qzl::kStageBits[s]));
  }
  th::TempDir dir;
  const std::string path = (dir / "p.par").string();
  std::vector<qzl::QzlRecord> written, read;
  std::string err;
  ASSERT_TRUE(qzl::WriteParFile(path, frames, &written));
  ASSERT_TRUE(qzl::ReadParFile(path, &read, &err)) << err;
  ASSERT_EQ(written.size(), frames.size());
  ASSERT_EQ(read.size(), written.size());
  for (size_t t = 0; t < read.size(); ++t)
    ASSERT_EQ(std::memcmp(&read[t], &written[t], sizeof read[t]), 0) << "frame " << t << ", pitch " << frames[t].smoothed;

  // Lines that might not read back as written give no records: the caller reads the text.
  frames[7].smoothed = 1e300;
  ASSERT_TRUE(qzl::WriteParFile(path, frames, &written));
  EXPECT_TRUE(written.empty());
  frames[7].smoothed = 50;
  frames[9].index[2] = 64;
  ASSERT_TRUE(qzl::WriteParFile(path, frames, &written));
  EXPECT_TRUE(written.empty());
}

TEST(LintrelStream, FramesPackToTheirWidthsAndReadBack) {
  qzl::QzlRecord silent, unvoiced, voiced;
  unvoiced.gain = 9;
  unvoiced.index[0] = 127;
  unvoiced.index[1] = 1;
  voiced.gain = 30;
  voiced.voicing = 5;
  voiced.pitch = 127;
  voiced.index[0] = 5;
  voiced.index[1] = 127;
  voiced.index[2] = 63;
  voiced.index[3] = 1;
  EXPECT_EQ(qzl::PackStream({silent}, 7, 0x1234), (std::vector<uint8_t>{7, 0x34, 0x12, 201, 0, 192}));
  const std::vector<uint8_t> v = qzl::PackStream({voiced}, 7, 256);
  ASSERT_EQ(v.size(), 4u + 7u);  // 41 + 8 bits in 7 bytes
  EXPECT_EQ(v[4], 190);
  EXPECT_EQ(qzl::PackStream({unvoiced, unvoiced, unvoiced, unvoiced}, 7, 0).size(), 4u + 12u);  // 88 + 8 bits

  th::TempDir dir;
  qzl::SourceNames names{"in.wav", "LINTREL v1.4", "lab", "SEG_lab", "CONST"};
  const std::string path = (dir / "s.mca").string();
  const std::vector<qzl::QzlRecord> recs = {voiced, silent, unvoiced, voiced};
  const size_t bytes = qzl::WriteVqSource(recs, 7, 4660, names, path);
  EXPECT_EQ(bytes, (32 + 41 + 8 + 22 + 41 + 8 + 7) / 8u);
  // Capitals and other dialects: only ".db1" rows in any case carry bytes.
  std::string text = dir.Read("s.mca");
  for (size_t p; (p = text.find(".db1")) != std::string::npos;) text.replace(p, 4, ".DB1");
  text.insert(text.find("    .DB1"), " db1 9, 9, 9\n; .db1 9, 9\n");
  dir.Write("s.mca", text);
  std::vector<qzl::QzlRecord> back;
  uint16_t scale = 0;
  std::string err;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(qzl::ReadVqSource(path, &back, &scale, &err)) << err;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "version id = 7\nscale factor = 4660\nnum frames = 4\n");
  EXPECT_EQ(scale, 4660);
  ASSERT_EQ(back.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(back[i].gain, recs[i].gain);
    EXPECT_EQ(back[i].voicing, recs[i].voicing);
    EXPECT_EQ(back[i].pitch, recs[i].voicing ? recs[i].pitch : 0);
    for (int s = 0; s < 4; ++s) EXPECT_EQ(back[i].index[s], recs[i].index[s]);
  }
}

TEST(LintrelDecoder, PowerOfTenInFixedPoint) {
  EXPECT_EQ(qzl::Pow10Fixed(-1, 1), 0);
  EXPECT_EQ(qzl::Pow10Fixed(20480, 1), 32767);
  EXPECT_EQ(qzl::Pow10Fixed(0, 1), 2);  // the gain of a silent frame
  EXPECT_EQ(qzl::Pow10Fixed(0, 12), 4096);
  EXPECT_EQ(qzl::Pow10Fixed(4096, 13), 32767);  // 81920 does not fit
  EXPECT_EQ(qzl::Pow10Fixed(4096 * 3, 1), 2000);
  for (int lp : {4096, 6959, 8000, 8921}) {
    const double want = 16 * std::pow(10.0, lp / 4096.0);  // period in 1/16 samples
    EXPECT_NEAR((qzl::Pow10Fixed(static_cast<int16_t>(lp), 7) + 4) >> 3, want, want * 0.002 + 1) << lp;
  }
}

TEST(LintrelDecoder, EveryRunStartsFromTheSameStateAndSilenceStaysQuiet) {
  qzl::MsvqTable t;
  std::string err;
  ASSERT_TRUE(qzl::LoadMsvqTable(GENERIC_VQT, 10, &t, &err)) << err;
  std::vector<qzl::QzlRecord> recs(6);
  for (int i = 1; i < 5; ++i) {
    recs[i].gain = static_cast<uint8_t>(20 + i);
    recs[i].voicing = static_cast<uint8_t>(i + 1);
    recs[i].pitch = static_cast<uint8_t>(40 + 10 * i);
    for (int s = 0; s < 4; ++s) recs[i].index[s] = static_cast<uint8_t>(3 * i + s);
  }
  for (bool post : {false, true}) {
    uint32_t p1, p2;
    std::vector<int16_t> a, b;
    EXPECT_EQ(qzl::RunQzlDecoder(t, recs, 300, post, &p1, &a), 6u * 128);
    qzl::RunQzlDecoder(t, recs, 300, post, &p2, &b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(p1, p2);
    EXPECT_GT(p1, 100u);
  }
  uint32_t peak;
  std::vector<int16_t> quiet;
  qzl::RunQzlDecoder(t, std::vector<qzl::QzlRecord>(8), 256, false, &peak, &quiet);
  EXPECT_LT(peak, 40u);
}

TEST(LintrelAnalysis, IntegerSearchFindsThePeriodAndKeepsTheLongerOfEqualLags) {
  std::vector<double> s(1200, 0.0);
  for (size_t i = 0; i < s.size(); ++i) s[i] = (i % 57 == 0) ? 1000 : 0;
  const qzl::PitchResult r = qzl::FindIntegerPitch(&s[600], 40, 150, 150);
  EXPECT_EQ(r.pitch, 114);  // 57 and 114 correlate equally: the longer lag wins
  EXPECT_NEAR(r.corr, 1, 1e-9);
  const qzl::PitchResult f = qzl::RefinePitch(&s[600], 57, 5, 10, 150, 62);
  EXPECT_NEAR(f.pitch, 57, 0.5);
  std::vector<double> zero(1200, 0.0);
  const qzl::PitchResult z = qzl::FindIntegerPitch(&zero[600], 40, 150, 150);
  EXPECT_EQ(z.pitch, 150);
  EXPECT_EQ(z.corr, 0);
}

// An inner product in the order the searches sum it, one product at a time:
// sixteen running sums over blocks of sixteen (sum k % 16 takes sample k), up to
// three more blocks of four into sums 0-3, 4-7 and 8-11, the four groups of four
// added pairwise, their lanes pairwise, then the last samples one by one.
double OrderedDot(const double* x, const double* y, int n) {
  double acc[16] = {};
  int i = 0;
  for (; i + 16 <= n; i += 16)
    for (int k = 0; k < 16; ++k) acc[k] += x[i + k] * y[i + k];
  for (int b = 0; i + 4 <= n; i += 4, ++b)
    for (int l = 0; l < 4; ++l) acc[4 * b + l] += x[i + l] * y[i + l];
  double lane[4];
  for (int l = 0; l < 4; ++l) lane[l] = (acc[l] + acc[4 + l]) + (acc[8 + l] + acc[12 + l]);
  double r = (lane[0] + lane[1]) + (lane[2] + lane[3]);
  for (; i < n; ++i) r += x[i] * y[i];
  return r;
}

// The integer search one lag at a time, as the rule states it.
qzl::PitchResult PlainIntegerSearch(const double* s, int lo, int hi, int n) {
  int i = -((hi + n) / 2), j = i + hi;
  double e1 = OrderedDot(s + i, s + i, n), e2 = OrderedDot(s + j, s + j, n), best = 0;
  int lag = hi;
  for (int k = hi; k >= lo; --k) {
    const double c = OrderedDot(s + i, s + j, n), e = e1 * e2;
    const double r = c > 0.01 && e > 0 ? c * c / e : 0;
    if (k & 1) {
      e2 += s[j - 1] * s[j - 1] - s[j - 1 + n] * s[j - 1 + n];
      --j;
    } else {
      e1 += s[i + n] * s[i + n] - s[i] * s[i];
      ++i;
    }
    if (r > best) best = r, lag = k;
  }
  return {static_cast<double>(lag), std::sqrt(best)};
}

// The fractional refinement as the rule states it, on the same products.
qzl::PitchResult PlainRefinement(const double* s, double pitch, int range, int lo, int hi, int n0) {
  int t = static_cast<int>(std::floor(pitch + 0.5));
  if (range != 0)
    t = static_cast<int>(PlainIntegerSearch(s, std::max(lo, t - range), std::min(hi, t + range), std::max(t, n0)).pitch);
  if (t >= hi) t = hi - 1;
  const int n = std::max(t, n0), o = -((n + t) / 2);
  const double* x = s + o;
  const double c0 = OrderedDot(x, s + o + t - 1, n), c1 = OrderedDot(x, s + o + t, n), c2 = OrderedDot(x, s + o + t + 1, n);
  double ct = c1, ct1 = c2;
  if (c0 > c2) --t, ct = c0, ct1 = c1;
  const double* y = s + o + t;
  const double ey = OrderedDot(y, y, n), ey1 = OrderedDot(y + 1, y + 1, n), cyy = OrderedDot(y, y + 1, n),
               ex = OrderedDot(x, x, n);
  const double d = ct * (ey1 - cyy) + ct1 * (ey - cyy);
  const double delta = std::clamp(d > 0.01 ? (ct1 * ey - ct * cyy) / d : 0.5, -1.0, 2.0);
  const double p = std::clamp(t + delta, static_cast<double>(lo), static_cast<double>(hi)), dd = p - t;
  const double e = ex * ((1 - dd) * (1 - dd) * ey + 2 * dd * (1 - dd) * cyy + dd * dd * ey1);
  return {p, e > 0.01 ? ((1 - dd) * ct + dd * ct1) / std::sqrt(e) : 0};
}

// The searches take lags four at a time and products side by side, eight lanes
// wide where the machine has them; each must give the bits of one product at a
// time, on voiced-like and noisy signals, every window length the coder uses
// and the odd ones around them.
TEST(LintrelAnalysis, PitchSearchesGiveTheBitsOfOneProductAtATime) {
  Lcg next{77};
  std::vector<double> s(1400);
  for (int run = 0; run < 60; ++run) {
    const double period = 20 + next(130);
    for (size_t t = 0; t < s.size(); ++t)
      s[t] = (run % 3 ? 3000 * std::sin(2 * M_PI * t / period) : 0.0) + static_cast<double>(next(2001)) - 1000;
    const double* c = s.data() + 700;
    for (int n : {40, 47, 67, 100, 101, 150, 151, 163}) {
      const int lo = 10 + static_cast<int>(next(40)), hi = lo + static_cast<int>(next(120));
      const qzl::PitchResult got = qzl::FindIntegerPitch(c, lo, hi, n), want = PlainIntegerSearch(c, lo, hi, n);
      ASSERT_EQ(got.pitch, want.pitch) << run << " " << n;
      ASSERT_EQ(got.corr, want.corr) << run << " " << n;
    }
    // The refinement's own products, with and without its integer search.
    const double p = 12 + next(1300) / 10.0;
    for (int range : {0, 5}) {
      const int n0 = 40 + static_cast<int>(next(30));
      const qzl::PitchResult got = qzl::RefinePitch(c, p, range, 10, 150, n0),
                             want = PlainRefinement(c, p, range, 10, 150, n0);
      ASSERT_EQ(got.pitch, want.pitch) << run << " " << range;
      ASSERT_EQ(got.corr, want.corr) << run << " " << range;
    }
  }
}

// The integer search passes over lags whose single-precision bound is below a
// bar; it must still find the lag and the bits of the search over every lag:
// on exact ties (the longest lag wins), correlations around the 0.01 floor,
// an onset from near silence, a tail decaying below the normal floats, and lag
// ranges and windows longer than the coder's.
TEST(LintrelAnalysis, PrunedIntegerSearchFindsWhatEveryLagFinds) {
  Lcg next{5};
  std::vector<double> s(4000);
  double table[50];
  enum Shape { kConstant, kRepeating, kFloor, kOnset, kTail, kShapes };
  int checked = 0, found = 0;
  for (int run = 0; run < 10 * kShapes; ++run) {
    for (double& v : table) v = static_cast<double>(next(2001)) - 1000;
    for (size_t t = 0; t < s.size(); ++t) {
      const double noise = static_cast<double>(next(2001)) - 1000;
      switch (run % kShapes) {
        case kConstant: s[t] = 1000; break;
        case kRepeating: s[t] = table[t % 50]; break;
        case kFloor: s[t] = 1e-5 * (noise + 300 * std::sin(t * 0.1)); break;
        case kOnset: s[t] = t < 2000 ? 1e-3 * noise : 3000 * std::sin(2 * M_PI * t / (40 + run)) + noise; break;
        default: s[t] = t < 1800 ? noise : noise * std::pow(0.7, static_cast<double>(t - 1800)); break;
      }
    }
    const double* c = s.data() + 2000;
    struct Range {
      int lo, hi, n;
    } ranges[] = {{40, 150, 150}, {40, 100, 100}, {40, 67, 67}, {10 + static_cast<int>(next(30)), 45, 50},
                  {10, 400, 700}, {10, 150, 163}};
    for (const Range& r : ranges) {
      const qzl::PitchResult got = qzl::FindIntegerPitch(c, r.lo, r.hi, r.n), want = PlainIntegerSearch(c, r.lo, r.hi, r.n);
      ASSERT_EQ(got.pitch, want.pitch) << run << " " << r.lo << ".." << r.hi << " " << r.n;
      ASSERT_EQ(got.corr, want.corr) << run << " " << r.lo << ".." << r.hi << " " << r.n;
      ++checked;
      found += want.corr > 0;
    }
  }
  EXPECT_GT(found, checked / 2);  // most cases found a lag, not the empty result
}

// The signal made again in stretches, side by side, from the kept filter states
// must be the one filter run once over the recording, bit for bit, with zeros
// outside it, wherever the window slides.
TEST(LintrelAnalysis, SignalWindowGivesTheFilterRunOnce) {
  Lcg next{31};
  const long kPad = qzl::Signal::kSignalPad;
  const size_t lengths[] = {128, 1024, 1152, 4096, 4224, 3 * 4096 + 1920, 9 * 1024 + 128 * 5};
  for (int run = 0; run < 14; ++run) {
    const size_t n = lengths[run % 7];
    // The recording: as long, shorter (the filter rings on into zeros) or longer (cut).
    const size_t got = run % 3 == 0 ? n : run % 3 == 1 ? n - std::min<size_t>(n, 1 + next(700)) : n + 500;
    std::vector<int16_t> rec(got);
    for (size_t m = 0; m < got; ++m)
      rec[m] = run % 2 ? static_cast<int16_t>(static_cast<int>(next(65536)) - 32768)
                       : static_cast<int16_t>(9000 * std::sin(0.05 * m) + static_cast<int>(next(200)));
    std::vector<double> want(n);
    double sum = 0;
    tc::HighPassState hp(tc::kHighPass50Hz8k);
    for (size_t m = 0; m < n; ++m) sum += want[m] = hp.Step(m < std::min(got, n) ? rec[m] : 0) / 2;
    const qzl::Signal x(rec, n);
    ASSERT_EQ(x.size(), n);
    EXPECT_EQ(sum, x.Sum()) << run;
    qzl::SignalWindow w(x);
    long lo = -kPad, checked = 0;
    while (lo < static_cast<long>(n) + kPad) {
      const long hi = std::min(lo + 1 + static_cast<long>(next(qzl::SignalWindow::kSpan)), static_cast<long>(n) + kPad);
      w.Cover(lo, hi);
      for (long s = lo; s < hi; ++s) {
        const double v = s >= 0 && s < static_cast<long>(n) ? want[s] : 0.0;
        ASSERT_EQ(std::memcmp(w.At(s), &v, sizeof v), 0) << run << " sample " << s << " of " << n;
        ++checked;
      }
      lo += static_cast<long>(next(static_cast<uint32_t>(hi - lo + 1)));
    }
    EXPECT_GE(checked, static_cast<long>(n));
  }
}

}  // namespace

namespace {

// Seeded inputs of every shape the fields allow: the sanitizer run fails on any
// signed overflow or read outside a table, and nothing may come out as NaN.
TEST(LintrelFuzz, DecoderTakesEveryFieldValueAndAnalysisEverySignal) {
  qzl::MsvqTable t;
  std::string err;
  ASSERT_TRUE(qzl::LoadMsvqTable(GENERIC_VQT, 10, &t, &err)) << err;
  Lcg next{12345};
  for (int run = 0; run < 40; ++run) {
    std::vector<qzl::QzlRecord> recs(20);
    for (qzl::QzlRecord& r : recs) {
      r.gain = static_cast<uint8_t>(next(32));  // 31 can come from a stream head
      r.voicing = static_cast<uint8_t>(next(6));
      r.pitch = static_cast<uint8_t>(next(128));
      for (int s = 0; s < 4; ++s) r.index[s] = static_cast<uint8_t>(next(1u << qzl::kStageBits[s]));
    }
    if (run % 4 == 0) {
      // Wild frequencies: every component anywhere in 16 bits.
      for (int s = 0; s < 4; ++s)
        for (int32_t& v : t.books[s]) v = static_cast<int32_t>(next(65536)) - (s ? 32768 : 0);
    }
    uint32_t peak;
    std::vector<int16_t> out;
    qzl::RunQzlDecoder(t, recs, static_cast<uint16_t>(next(65536)), run % 2 == 1, &peak, &out);
    EXPECT_EQ(out.size(), recs.size() * 128);
  }

  ASSERT_TRUE(qzl::LoadMsvqTable(GENERIC_VQT, 10, &t, &err)) << err;
  for (int run = 0; run < 12; ++run) {
    std::vector<int16_t> x(128 * 12);
    for (size_t i = 0; i < x.size(); ++i) {
      switch (run % 4) {
        case 0: x[i] = static_cast<int16_t>(static_cast<int>(next(65536)) - 32768); break;  // noise
        case 1: x[i] = (i / (3 + run)) % 2 ? 32767 : -32768; break;                          // square wave
        case 2: x[i] = i % (40 + run) == 0 ? 32767 : 0; break;                               // pulses
        default: x[i] = i > 700 && next(40) == 0 ? 1 : 0;                                     // near silence
      }
    }
    const qzl::Signal signal(std::move(x), 128 * 12);
    std::vector<qzl::AnalysisFrame> frames = qzl::AnalyzeSignal(signal, run % 3 != 0);
    qzl::QuantizeFrames(t, frames);
    for (const qzl::AnalysisFrame& f : frames) {
      EXPECT_TRUE(std::isfinite(f.pitch) && std::isfinite(f.smoothed) && std::isfinite(f.low_band)) << run;
      EXPECT_LE(f.gain, 30);
      EXPECT_LE(f.voicing, 5);
      EXPECT_GE(f.pitch, 10);
      EXPECT_LE(f.pitch, 150);
    }
  }
}

TEST(LintrelFuzz, StreamReaderTakesAnyBytes) {
  th::TempDir dir;
  uint32_t seed = 99;
  for (int run = 0; run < 200; ++run) {
    std::string text = "    .db1 7, 0, 1, 201";
    const int n = 1 + run % 30;
    for (int i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += ", " + std::to_string((seed >> 8) % (run % 5 == 0 ? 1000 : 256));
    }
    dir.Write("f.mca", text + "\n");
    std::vector<qzl::QzlRecord> recs;
    uint16_t scale;
    std::string err;
    testing::internal::CaptureStdout();
    const bool ok = qzl::ReadVqSource((dir / "f.mca").string(), &recs, &scale, &err);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, !recs.empty());
    for (const qzl::QzlRecord& r : recs) {
      EXPECT_LT(r.gain, 32);
      EXPECT_LE(r.voicing, 5);
    }
  }
}

}  // namespace
