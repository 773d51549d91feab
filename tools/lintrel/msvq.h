// The multi-stage vector quantiser of the line spectral frequencies: its table
// file (.vqt), the perceptual weights, the M-best search and the decoder's rebuild.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qzl {

constexpr int kOrder = 10;   ///< line spectral frequencies per frame
constexpr int kStages = 4;   ///< stages the stream carries
constexpr int kStageBits[kStages] = {7, 7, 6, 6};
constexpr int kMinSpacing = 205;  ///< smallest distance the decoder keeps between neighbours

/// One loaded table: per stage 2^bits vectors of kOrder components. Stage 0's
/// vectors include the mean; the later stages hold differences.
struct MsvqTable {
  int stages = 0;
  std::array<int32_t, kOrder> mean{};
  std::vector<std::vector<int32_t>> books;  ///< [stage][vector * kOrder + component]

  int Size(int stage) const { return 1 << kStageBits[stage]; }
  const int32_t* Vector(int stage, int index) const { return &books[stage][static_cast<size_t>(index) * kOrder]; }
};

/// Reads a table file. Only tables of 4 stages of 7, 7, 6 and 6 bits and of the
/// expected width are taken, and every number must be present.
bool LoadMsvqTable(const std::string& path, int width, MsvqTable* table, std::string* err);

/// Weights |A(e^jw)|^-0.6 at each frequency, A(z) = 1 - a1 z^-1 - ..., the top two lowered.
void LsfWeights(const double* a, const double* freq, double* weights);

/// Keeps the 4 best paths through the first `stages` stages; writes the chosen
/// vector and its stage indices. Returns `stages`.
int SearchMsvq(const MsvqTable& table, int stages, const double* target, const double* weights, double* quantised,
               uint8_t* indices);

/// The same search over a table's codebooks converted once, for the frames of a run.
class MsvqSearch {
 public:
  explicit MsvqSearch(const MsvqTable& table);
  int Run(int stages, const double* target, const double* weights, double* quantised, uint8_t* indices) const;

 private:
  std::vector<double> cols_;  ///< [stage][component][vector]
  std::vector<float> rough_;  ///< the same in single precision, for bounds
};

/// Frequencies of the decoder from the first `stages` stage indices (0: the mean),
/// in 16 bits, pushed at least kMinSpacing apart from 0 upward.
void RebuildLsf(const MsvqTable& table, const uint8_t* indices, int stages, uint16_t* freq);

}  // namespace qzl
