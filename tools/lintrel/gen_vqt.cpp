// Trains the QZL line-spectral-frequency codebooks (4 stages of 7, 7, 6 and 6
// bits) on recordings, with lintrel's own analysis for the features, and writes
// them as a .vqt table. Deterministic: LBG from one centroid by fixed splits, a
// fixed number of Lloyd passes, ties to the lowest index, no random numbers.
//
//   gen_vqt OUT.vqt HEADER.txt WAV...
//
// Lines of HEADER.txt are copied into the table as "//" comments. Temporary raw
// files are written in the working folder.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "analysis.h"
#include "msvq.h"

namespace {

using qzl::kOrder;
using Vec = std::vector<double>;  // rows of kOrder

struct Set {
  Vec x, w;  // targets and their weights
  size_t Size() const { return x.size() / kOrder; }
};

double Dist(const double* x, const double* w, const double* c) {
  double d = 0;
  for (int i = 0; i < kOrder; ++i) d += w[i] * (x[i] - c[i]) * (x[i] - c[i]);
  return d;
}

// Tries every codeword from the first on, so book must hold at least one row. The strict test
// keeps the earlier of two equally near codewords.
size_t Nearest(const Vec& book, const double* x, const double* w, double* dist) {
  size_t best = 0;
  double bd = Dist(x, w, &book[0]);
  for (size_t k = 1; k < book.size() / kOrder; ++k) {
    const double d = Dist(x, w, &book[k * kOrder]);
    if (d < bd) bd = d, best = k;
  }
  if (dist) *dist = bd;
  return best;
}

// Weighted centroids of the cells; an empty cell takes the worst-coded vector.
void Lloyd(const Set& s, Vec& book) {
  const size_t k = book.size() / kOrder, n = s.Size();
  Vec num(book.size(), 0.0), den(book.size(), 0.0);
  std::vector<size_t> count(k, 0);
  size_t worst = 0;
  // Below zero, so that the first vector becomes the worst even if every distortion is 0.
  double worst_d = -1;
  for (size_t j = 0; j < n; ++j) {
    double d;
    const size_t c = Nearest(book, &s.x[j * kOrder], &s.w[j * kOrder], &d);
    ++count[c];
    for (int i = 0; i < kOrder; ++i) {
      num[c * kOrder + i] += s.w[j * kOrder + i] * s.x[j * kOrder + i];
      den[c * kOrder + i] += s.w[j * kOrder + i];
    }
    if (d > worst_d) worst_d = d, worst = j;
  }
  // The book changes only after every vector has been assigned, or the cells would shift under the
  // later ones. Several empty cells get the same replacement; in the next pass ties go to the
  // lowest of them.
  for (size_t c = 0; c < k; ++c) {
    for (int i = 0; i < kOrder; ++i) {
      if (count[c])
        book[c * kOrder + i] = num[c * kOrder + i] / den[c * kOrder + i];
      else
        book[c * kOrder + i] = s.x[worst * kOrder + i] + 1;  // beside the worst-coded vector
    }
  }
}

// Doubles a one-row book once per bit, with 12 Lloyd passes after each doubling: 7 bits give 128
// rows after 84 passes. The set must not be empty, as its size is a divisor.
Vec Train(const Set& s, int bits) {
  Vec book(kOrder, 0.0);
  Vec sd(kOrder, 0.0);
  {
    Vec num(kOrder, 0.0), den(kOrder, 0.0), mean(kOrder, 0.0);
    for (size_t j = 0; j < s.Size(); ++j)
      for (int i = 0; i < kOrder; ++i) {
        num[i] += s.w[j * kOrder + i] * s.x[j * kOrder + i];
        den[i] += s.w[j * kOrder + i];
        mean[i] += s.x[j * kOrder + i];
      }
    for (int i = 0; i < kOrder; ++i) {
      book[i] = num[i] / den[i];
      mean[i] /= static_cast<double>(s.Size());
    }
    // The spread is taken about the plain mean, which needs a second pass; the starting codeword
    // is the weighted mean.
    for (size_t j = 0; j < s.Size(); ++j)
      for (int i = 0; i < kOrder; ++i) sd[i] += (s.x[j * kOrder + i] - mean[i]) * (s.x[j * kOrder + i] - mean[i]);
    for (int i = 0; i < kOrder; ++i) sd[i] = std::sqrt(sd[i] / static_cast<double>(s.Size()));
  }
  for (int level = 0; level < bits; ++level) {
    // Codeword c becomes rows 2c and 2c + 1, each component moved by a twentieth of its spread
    // plus 1: a spread of 200 gives +11 and -11. The 1 keeps the two apart where the spread is 0.
    Vec split;
    for (size_t c = 0; c < book.size() / kOrder; ++c)
      for (double sign : {1.0, -1.0})
        for (int i = 0; i < kOrder; ++i) split.push_back(book[c * kOrder + i] + sign * (0.05 * sd[i] + 1));
    book = split;
    for (int pass = 0; pass < 12; ++pass) Lloyd(s, book);
  }
  // Rounded before Residual uses the book, so that the next stage learns the rounding error too.
  for (double& v : book) v = std::round(v);
  return book;
}

// Targets minus their nearest codewords.
Set Residual(const Set& s, const Vec& book) {
  // The copy carries the weights along unchanged; just the targets are reduced.
  Set r = s;
  for (size_t j = 0; j < s.Size(); ++j) {
    const size_t c = Nearest(book, &s.x[j * kOrder], &s.w[j * kOrder], nullptr);
    for (int i = 0; i < kOrder; ++i) r.x[j * kOrder + i] -= book[c * kOrder + i];
  }
  return r;
}

void Append(Set* s, const double* x, const double* w) {
  s->x.insert(s->x.end(), x, x + kOrder);
  s->w.insert(s->w.end(), w, w + kOrder);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: gen_vqt OUT.vqt HEADER.txt WAV...\n");
    return 2;
  }
  Set all, voiced;
  for (int a = 3; a < argc; ++a) {
    qzl::AnalysisSettings s;
    s.input = argv[a];
    qzl::Signal x;
    std::string err;
    if (!qzl::PrepareSignal(s, &x, &err)) {
      std::fprintf(stderr, "gen_vqt: %s", err.c_str());
      return 1;
    }
    for (const qzl::AnalysisFrame& f : qzl::AnalyzeSignal(x, true)) {
      if (f.cls == 0 || !f.lsf_ok) continue;
      double w[kOrder];
      qzl::LsfWeights(f.a, f.lsf, w);
      Append(&all, f.lsf, w);
      if (f.voicing) Append(&voiced, f.lsf, w);
    }
  }
  std::fprintf(stderr, "gen_vqt: %zu frames, %zu voiced\n", all.Size(), voiced.Size());
  // Voiced frames are also in all, so this bounds both sets and keeps Train from dividing by a
  // size of 0.
  if (voiced.Size() < 1000) {
    std::fprintf(stderr, "gen_vqt: too few frames to train on\n");
    return 1;
  }

  // Each stage trains on what the stages before it leave over, so the order is fixed.
  const Vec b0 = Train(all, qzl::kStageBits[0]);
  const Set r1 = Residual(all, b0);
  const Vec b1 = Train(r1, qzl::kStageBits[1]);
  // Unvoiced frames use the first two stages only: the last two learn voiced residuals.
  const Set r2 = Residual(Residual(voiced, b0), b1);
  const Vec b2 = Train(r2, qzl::kStageBits[2]);
  const Vec b3 = Train(Residual(r2, b2), qzl::kStageBits[3]);

  // Whole numbers, as LoadMsvqTable adds them back to stage 0: codeword 1430 with mean 1400 is
  // written as 30 and loads as 1430.
  long mean[kOrder];
  for (int i = 0; i < kOrder; ++i) {
    double m = 0;
    for (size_t j = 0; j < all.Size(); ++j) m += all.x[j * kOrder + i];
    mean[i] = std::lround(m / static_cast<double>(all.Size()));
  }

  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::fprintf(stderr, "gen_vqt: cannot write %s\n", argv[1]);
    return 1;
  }
  std::ifstream header(argv[2]);
  // Header lines must stay within 251 characters: the loader reads 254 at a time, and numbers
  // beyond that would count as table entries.
  for (std::string line; std::getline(header, line);) std::fprintf(out, "// %s\n", line.c_str());
  std::fprintf(out, "// trained on %zu frames (%zu voiced)\n", all.Size(), voiced.Size());
  // LoadMsvqTable takes the numbers strictly in this order and refuses other stage, width or bit
  // values, so these literals must agree with kStages, kOrder and kStageBits.
  std::fprintf(out, "// stages, width\n4 10\n// bits per stage\n7 7 6 6\n// scales\n1 1 1 1\n// mean\n");
  for (int i = 0; i < kOrder; ++i) std::fprintf(out, "%ld%s", mean[i], i + 1 < kOrder ? " " : "\n");
  const Vec* books[4] = {&b0, &b1, &b2, &b3};
  for (int s = 0; s < 4; ++s) {
    std::fprintf(out, "// stage %d%s\n", s + 1, s == 0 ? " (less the mean)" : "");
    const Vec& b = *books[s];
    for (size_t c = 0; c < b.size() / kOrder; ++c)
      for (int i = 0; i < kOrder; ++i)
        std::fprintf(out, "%ld%s", std::lround(b[c * kOrder + i] - (s == 0 ? mean[i] : 0)),
                     i + 1 < kOrder ? " " : "\n");
  }
  // Buffered text may first fail to be written at the close, so its result decides the exit code.
  return std::fclose(out) == 0 ? 0 : 1;
}
