#include "msvq.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolscommon/paths.h"
#include "lanes.h"

namespace qzl {
namespace {

// Numbers of a table file in order: lines of at most 254 characters split at
// blanks, commas, tabs and line ends; "//" ends a line; words are skipped.
class NumberReader {
 public:
  explicit NumberReader(FILE* f) : f_(f) {}

  bool Next(int64_t* v) {
    for (;;) {
      if (!line_ || !*cur_) {
        if (!std::fgets(buf_, sizeof buf_, f_)) return false;
        line_ = true;
        cur_ = buf_;
      }
      cur_ += std::strspn(cur_, " ,\t\r\n");
      if (!*cur_) continue;
      const size_t len = std::strcspn(cur_, " ,\t\r\n");
      const char* tok = cur_;
      cur_ += len;
      if (len >= 2 && tok[0] == '/' && tok[1] == '/') {
        cur_ += std::strlen(cur_);
        continue;
      }
      if (tok[0] == '-' || (tok[0] >= '0' && tok[0] <= '9')) {
        *v = std::strtoll(tok, nullptr, 10);
        return true;
      }
    }
  }

 private:
  FILE* f_;
  char buf_[255];
  bool line_ = false;
  char* cur_ = buf_;
};

}  // namespace

bool LoadMsvqTable(const std::string& path, int width, MsvqTable* table, std::string* err) {
  FILE* f = tc::OpenFile(path, "r");
  if (!f) {
    *err = "\nError: unable to open MSVQ text file " + path + "\n";
    return false;
  }
  NumberReader in(f);
  const std::string short_msg = "\nError: MSVQ text file " + path + " ends before its last vector\n";
  bool ok = false;
  int64_t v = 0;
  do {
    if (!in.Next(&v) || v != kStages) {
      *err = "\nError: bad number of stages in MSVQ text file\n";
      break;
    }
    if (!in.Next(&v) || v != width) {
      *err = "\nError: vector width in MSVQ file does not match expected order " + std::to_string(width) + "\n";
      break;
    }
    bool bits_ok = true;
    for (int s = 0; s < kStages; ++s) {
      if (!in.Next(&v)) {
        bits_ok = false;
        break;
      }
      if (v != kStageBits[s]) bits_ok = false;
    }
    if (!bits_ok) {
      *err = "\nError: stages of MSVQ text file must have 7, 7, 6 and 6 bits\n";
      break;
    }
    int64_t scale[kStages];
    bool complete = true;
    for (int s = 0; s < kStages && complete; ++s) complete = in.Next(&scale[s]);
    for (int k = 0; k < kOrder && complete; ++k) {
      complete = in.Next(&v);
      table->mean[k] = static_cast<int32_t>(v);
    }
    table->books.assign(kStages, {});
    for (int s = 0; s < kStages && complete; ++s) {
      table->books[s].resize(static_cast<size_t>(table->Size(s)) * kOrder);
      for (size_t i = 0; i < table->books[s].size() && complete; ++i) {
        complete = in.Next(&v);
        // Stored as the decoder's 32-bit words: wrap, never overflow.
        uint64_t c = static_cast<uint64_t>(v) * static_cast<uint64_t>(scale[s]);
        if (s == 0) c += static_cast<uint64_t>(int64_t{table->mean[i % kOrder]});
        table->books[s][i] = static_cast<int32_t>(c);
      }
    }
    if (!complete) {
      *err = short_msg;
      break;
    }
    table->stages = kStages;
    ok = true;
  } while (false);
  std::fclose(f);
  return ok;
}

void LsfWeights(const double* a, const double* freq, double* weights) {
  for (int i = 0; i < kOrder; ++i) {
    const double w = freq[i] * M_PI / 16384.0;
    const double c1 = std::cos(w), s1 = std::sin(w);
    double re = 1, im = 0, ck = 1, sk = 0;
    for (int k = 1; k <= kOrder; ++k) {
      // cos kw and sin kw by turning through w once more
      const double c = ck * c1 - sk * s1;
      sk = sk * c1 + ck * s1;
      ck = c;
      re -= a[k - 1] * ck;
      im += a[k - 1] * sk;
    }
    weights[i] = std::pow(re * re + im * im, -0.3);
  }
  weights[8] *= 0.64;
  weights[9] *= 0.16;
}

namespace {

constexpr int kPaths = 4;
typedef double V4 __attribute__((vector_size(32)));
constexpr int kMaxSize = 128;  // vectors of the largest stage

// The search over codebooks held as columns of doubles (cols[stage][component][vector]).
// Built for more than one instruction set; every variant sums in the same order.
__attribute__((LINTREL_CLONES)) int SearchColumns(
    const double* cols, const float* rough, int stages, const double* target, const double* weights,
    double* quantised, uint8_t* indices) {
  typedef float F8 __attribute__((vector_size(32)));
  typedef int32_t I8 __attribute__((vector_size(32)));
  float wf[kOrder];
  for (int i = 0; i < kOrder; ++i) wf[i] = static_cast<float>(weights[i]);
  struct Path {
    double v[kOrder];
    uint8_t idx[kStages];
    double dist;
  };
  // A list entry names its survivor and codebook vector; its components are
  // added up only when compared or kept. The entries' distortions lie side by
  // side (ld), so that the tests against all of them take one vector.
  struct Entry {
    int u, j;
  };
  static_assert(kPaths == 4);
  Path surv[kPaths];
  Entry list[kPaths];
  typedef int64_t I4 __attribute__((vector_size(32)));
  double ld[kPaths] = {};
  V4 held = {};  // ld as one vector, kept in step with it in a register
  std::memset(surv, 0, sizeof surv);
  // The four starting paths are equal: their candidates would all be dropped as copies.
  int nsurv = 1;
  double dist[kMaxSize];
  for (int r = 0; r < stages; ++r) {
    const int size = 1 << kStageBits[r];
    const double(*col)[kMaxSize] = reinterpret_cast<const double(*)[kMaxSize]>(cols + r * kOrder * kMaxSize);
    auto vector_of = [&](int u, int j, double* v) {
      for (int i = 0; i < kOrder; ++i) v[i] = surv[u].v[i] + col[i][j];
    };
    const float(*rcol)[kMaxSize] = reinterpret_cast<const float(*)[kMaxSize]>(rough + r * kOrder * kMaxSize);
    // Each vector's weighted energy, in single precision.
    float energy[kMaxSize];
    for (int j = 0; j < size; ++j) energy[j] = 0;
    for (int i = 0; i < kOrder; ++i)
      for (int j = 0; j < size; ++j) energy[j] += wf[i] * rcol[i][j] * rcol[i][j];
    int n = 0;
    int worst = 0;
    for (int u = 0; u < nsurv; ++u) {
      // The distortion is also e + E - 2 x (e the survivor's weighted energy
      // off the target, E the vector's, x their weighted product). Taken in
      // single precision it is within 4e-6 (e + E) of the one summed in full
      // (whose own rounding is far less: paths and vectors are whole numbers,
      // so each candidate's components are exact); a run of eight none of which
      // comes within 2e-5 (e + E) of the list's worst entry cannot enter the
      // list, and is passed over.
      float wr[kOrder], e = 0;
      for (int i = 0; i < kOrder; ++i) {
        const double off = target[i] - surv[u].v[i];
        wr[i] = static_cast<float>(weights[i] * off);
        e += static_cast<float>(weights[i] * off * off);
      }
      // Every run's bounds first: they do not depend on the list, and taken
      // apart from its tests they need not wait for each other.
      float low[kMaxSize];
      for (int j0 = 0; j0 < size; j0 += 8) {
        F8 x = {}, c, en;
        for (int i = 0; i < kOrder; ++i) {
          std::memcpy(&c, rcol[i] + j0, sizeof c);
          x += wr[i] * c;
        }
        std::memcpy(&en, energy + j0, sizeof en);
        const F8 total = e + en;
        const F8 l = (total - 2 * x) - (2e-5f * total + 1e-20f);
        std::memcpy(low + j0, &l, sizeof l);
      }
      for (int j0 = 0; j0 < size; j0 += 8) {
        if (n == kPaths) {
          F8 l;
          std::memcpy(&l, low + j0, sizeof l);
          // Not below the worst distortion, whatever the rounding to single precision.
          const float bar = static_cast<float>(ld[worst]) * (1 + 0x1p-22f);
          const I8 near = ~(l >= bar);  // a sum out of single precision's range is kept
          uint64_t halves[4];
          std::memcpy(halves, &near, sizeof halves);
          if ((halves[0] | halves[1] | halves[2] | halves[3]) == 0) continue;
        }
        // Eight candidates' distortions at once, each summed in component order.
        // Once the list is full, a candidate enters only below its worst entry.
        V4 lo = {0, 0, 0, 0}, hi = {0, 0, 0, 0};
        auto add = [&](int i) {
          const double base = surv[u].v[i], t = target[i], w = weights[i];
          V4 c;
          std::memcpy(&c, col[i] + j0, sizeof c);
          const V4 e0 = t - (base + c);
          lo += w * e0 * e0;
          std::memcpy(&c, col[i] + j0 + 4, sizeof c);
          const V4 e1 = t - (base + c);
          hi += w * e1 * e1;
        };
        for (int i = 0; i < kOrder; ++i) add(i);
        std::memcpy(dist + j0, &lo, sizeof lo);
        std::memcpy(dist + j0 + 4, &hi, sizeof hi);
        // The candidates below the worst entry as the run begins (all while the
        // list fills), taken in order; few runs hold any.
        unsigned below = 0xff;
        if (n == kPaths) {
          const double bar = ld[worst];
          below = 0;
          for (int j = 0; j < 8; ++j) below |= static_cast<unsigned>(dist[j0 + j] < bar) << j;
        }
        for (; below != 0; below &= below - 1) {
          const int j = j0 + __builtin_ctz(below);
          const double d = dist[j];
          if (n == kPaths && !(d < ld[worst])) continue;
          // Equal vectors have equal distortions: only entries whose distortion is
          // not ordered against this one (rarely any) need their components compared.
          const I4 unordered = ~((held < d) | (held > d));
          unsigned tie = 0;
          for (int l = 0; l < kPaths; ++l) tie |= static_cast<unsigned>(unordered[l] & 1) << l;
          tie &= (1u << n) - 1;
          bool same = false;
          for (; tie != 0 && !same; tie &= tie - 1) {
            const int l = __builtin_ctz(tie);
            double a[kOrder], b[kOrder];
            vector_of(u, j, a);
            vector_of(list[l].u, list[l].j, b);
            same = std::memcmp(a, b, sizeof a) == 0;
          }
          if (same) continue;
          const int slot = n < kPaths ? n++ : worst;
          list[slot] = {u, j};
          ld[slot] = d;
          {
            const I4 at = I4{0, 1, 2, 3} == slot;
            const V4 dv = V4{} + d;
            I4 hb, db;
            std::memcpy(&hb, &held, sizeof hb);
            std::memcpy(&db, &dv, sizeof db);
            hb = (db & at) | (hb & ~at);
            std::memcpy(&held, &hb, sizeof held);
          }
          // The first of the greatest, without a branch per entry.
          worst = 0;
          double most = ld[0];
          for (int l = 1; l < n; ++l) {
            const bool more = ld[l] > most;
            most = more ? ld[l] : most;
            worst = more ? l : worst;
          }
        }
      }
    }
    Path next[kPaths];
    for (int l = 0; l < n; ++l) {
      vector_of(list[l].u, list[l].j, next[l].v);
      std::memcpy(next[l].idx, surv[list[l].u].idx, sizeof next[l].idx);
      next[l].idx[r] = static_cast<uint8_t>(list[l].j);
      next[l].dist = ld[l];
    }
    std::copy(next, next + n, surv);
    nsurv = n;
  }
  int best = 0;
  for (int l = 1; l < nsurv; ++l)
    if (surv[l].dist < surv[best].dist) best = l;
  for (int i = 0; i < kOrder; ++i) quantised[i] = surv[best].v[i];
  for (int s = 0; s < stages; ++s) indices[s] = surv[best].idx[s];
  return stages;
}

}  // namespace

MsvqSearch::MsvqSearch(const MsvqTable& table)
    : cols_(static_cast<size_t>(kStages) * kOrder * kMaxSize, 0.0), rough_(cols_.size(), 0.0f) {
  for (int r = 0; r < table.stages; ++r)
    for (int j = 0; j < table.Size(r); ++j)
      for (int i = 0; i < kOrder; ++i) cols_[(static_cast<size_t>(r) * kOrder + i) * kMaxSize + j] = table.Vector(r, j)[i];
  for (size_t k = 0; k < cols_.size(); ++k) rough_[k] = static_cast<float>(cols_[k]);
}

int MsvqSearch::Run(int stages, const double* target, const double* weights, double* quantised,
                    uint8_t* indices) const {
  return SearchColumns(cols_.data(), rough_.data(), stages, target, weights, quantised, indices);
}

int SearchMsvq(const MsvqTable& table, int stages, const double* target, const double* weights, double* quantised,
               uint8_t* indices) {
  return MsvqSearch(table).Run(stages, target, weights, quantised, indices);
}

void RebuildLsf(const MsvqTable& table, const uint8_t* indices, int stages, uint16_t* freq) {
  if (stages == 0) {
    for (int i = 0; i < kOrder; ++i) freq[i] = static_cast<uint16_t>(table.mean[i]);
    return;
  }
  for (int i = 0; i < kOrder; ++i) {
    uint16_t f = 0;
    for (int s = 0; s < stages; ++s) {
      // Indices come from checked fields; mask them anyway so no input reaches past a stage.
      const int idx = indices[s] & (table.Size(s) - 1);
      f = static_cast<uint16_t>(f + static_cast<uint16_t>(table.Vector(s, idx)[i]));
    }
    freq[i] = f;
  }
  uint16_t prev = 0;
  for (int i = 0; i < kOrder; ++i) {
    if (static_cast<int16_t>(static_cast<uint16_t>(freq[i] - prev)) < kMinSpacing)
      freq[i] = static_cast<uint16_t>(prev + kMinSpacing);
    prev = freq[i];
  }
}

}  // namespace qzl
