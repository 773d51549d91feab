/*
 * Reads a table file's text into integer vectors and accepts it only if it holds each known table
 * once, in the right shape and with values in range. One list of shapes drives the work: each
 * heading is looked up there, and the entry's member pointer picks the vector to fill. Tables may
 * come in any order, since a flag per entry records what was read and a last pass looks for gaps.
 */
#include <sstream>

#include "qztables.h"

namespace qzt {

namespace {

struct Shape {
  const char* name;
  int rows, cols, lo, hi;
  std::vector<int> RawTables::*field;
};

const Shape kShapes[] = {
    {"noise", kNoiseVectors, kNoiseLength, -999, 999, &RawTables::noise},
    {"ratio_ltp_off", kRatioRows, kRatioColumns, 0, 999, &RawTables::ratio_ltp_off},
    {"ratio_ltp_on", kRatioRows, kRatioColumns, 0, 999, &RawTables::ratio_ltp_on},
    {"celp", kCelpSize, 1, -9999, 9999, &RawTables::celp},
    {"ltp", kLtpRows, kLtpTaps, -32768, 32767, &RawTables::ltp},
    {"qzw_noise", kQzwNoiseSize, 1, -64, 63, &RawTables::qzw_noise},
    {"qzw_ratio", kQzwRatioRows, kQzwRatioColumns, 0, 10000, &RawTables::qzw_ratio},
};

}  // namespace

// On failure `out` keeps whatever was stored up to that point, so callers must not use it; `err`
// is written only on failure.
bool ParseTables(const std::string& text, RawTables* out, std::string* err) {
  std::istringstream lines(text);
  std::string line, pending;
  // Drop comments, keep the rest as one token stream.
  std::string body;
  while (std::getline(lines, line)) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    body += line;
    // Without the newline the last number of one line would join the first of the next.
    body += '\n';
  }
  std::istringstream in(body);
  std::string word;
  std::vector<bool> seen(std::size(kShapes), false);
  while (in >> word) {
    if (word != "table") {
      *err = "expected 'table', found '" + word + "'";
      return false;
    }
    std::string name;
    int rows = 0, cols = 0;
    if (!(in >> name >> rows >> cols)) {
      *err = "incomplete table heading";
      return false;
    }
    size_t k = 0;
    while (k < std::size(kShapes) && name != kShapes[k].name) ++k;
    if (k == std::size(kShapes)) {
      *err = "unknown table " + name;
      return false;
    }
    const Shape& s = kShapes[k];
    if (seen[k]) {
      *err = "table " + name + " given twice";
      return false;
    }
    if (rows != s.rows || cols != s.cols) {
      *err = "table " + name + " must be " + std::to_string(s.rows) + " x " + std::to_string(s.cols);
      return false;
    }
    std::vector<int>& v = out->*(s.field);
    v.assign(static_cast<size_t>(rows) * cols, 0);
    // Takes exactly rows x cols numbers. A surplus one stays in the stream and fails as the next
    // word with "expected 'table'".
    for (int& x : v) {
      if (!(in >> x)) {
        *err = "table " + name + " has too few values";
        return false;
      }
      if (x < s.lo || x > s.hi) {
        *err = "table " + name + " value " + std::to_string(x) + " out of range";
        return false;
      }
    }
    seen[k] = true;
  }
  for (size_t k = 0; k < std::size(kShapes); ++k)
    if (!seen[k]) {
      *err = std::string("table ") + kShapes[k].name + " missing";
      return false;
    }
  return true;
}

}  // namespace qzt
