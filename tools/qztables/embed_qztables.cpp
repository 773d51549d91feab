// Build step: checks a table file and turns it into C++ definitions.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "qztables.h"

namespace {

// Writes a count of thousandths as a decimal. The sign is printed apart from the digits because
// the whole part of a small negative value is 0 and would lose it: -5 gives "-0.005".
std::string Thousandths(int v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%d.%03d", v < 0 ? "-" : "", (v < 0 ? -v : v) / 1000, (v < 0 ? -v : v) % 1000);
  return buf;
}

// Takes values of zero or more, as there is no sign handling here: 12345 gives "1.2345".
std::string TenThousandths(int v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%04d", v / 10000, v % 10000);
  return buf;
}

// What one unit of a table's integers stands for, and so how `Rows` prints them.
enum class Unit { kWhole, kThousandths, kTenThousandths };

// Appends a table stored row after row, so `v` must hold `rows * cols` values. Inner braces appear
// only when both dimensions exceed 1; a table with a single column becomes a flat list with one
// value per line.
void Rows(std::string& out, const std::vector<int>& v, int rows, int cols, Unit unit) {
  for (int r = 0; r < rows; ++r) {
    out += rows > 1 && cols > 1 ? "    {" : "    ";
    for (int c = 0; c < cols; ++c) {
      int x = v[static_cast<size_t>(r) * cols + c];
      out += unit == Unit::kThousandths      ? Thousandths(x)
             : unit == Unit::kTenThousandths ? TenThousandths(x)
                                             : std::to_string(x);
      if (c + 1 < cols) out += ", ";
    }
    out += rows > 1 && cols > 1 ? "},\n" : ",\n";
  }
}

}  // namespace

// Returns 2 for wrong arguments and 1 when reading, parsing or writing fails, so the build step
// stops on either.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_qztables tables.txt out.cpp\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  qzt::RawTables t;
  std::string err;
  // A failed open shows in `in` itself, which also decides between the two messages below.
  if (!in || !qzt::ParseTables(text.str(), &t, &err)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], in ? err.c_str() : "cannot read");
    return 1;
  }
  // The whole text is built in memory, and the output file is opened only after the tables have
  // parsed, so a bad table file leaves the previous output in place.
  std::string out = "// Made from the table file by embed_qztables; edit the table file instead.\n"
                    "#include \"qztables.h\"\n\nnamespace qzt {\n\n";
  out += "const double kNoise[kNoiseVectors][kNoiseLength] = {\n";
  // Each call passes the same constants that the emitted declaration names as its bounds; the two
  // have to be changed together.
  Rows(out, t.noise, qzt::kNoiseVectors, qzt::kNoiseLength, Unit::kThousandths);
  out += "};\n\nconst double kRatioLtpOff[kRatioRows][kRatioColumns] = {\n";
  Rows(out, t.ratio_ltp_off, qzt::kRatioRows, qzt::kRatioColumns, Unit::kThousandths);
  out += "};\n\nconst double kRatioLtpOn[kRatioRows][kRatioColumns] = {\n";
  Rows(out, t.ratio_ltp_on, qzt::kRatioRows, qzt::kRatioColumns, Unit::kThousandths);
  out += "};\n\nconst double kCelp[kCelpSize] = {\n";
  Rows(out, t.celp, qzt::kCelpSize, 1, Unit::kThousandths);
  out += "};\n\nconst int kLtpGain[kLtpRows][kLtpTaps] = {\n";
  Rows(out, t.ltp, qzt::kLtpRows, qzt::kLtpTaps, Unit::kWhole);
  out += "};\n\nconst int kQzwNoise[kQzwNoiseSize] = {\n";
  Rows(out, t.qzw_noise, qzt::kQzwNoiseSize, 1, Unit::kWhole);
  out += "};\n\nconst double kQzwRatio[kQzwRatioRows][kQzwRatioColumns] = {\n";
  Rows(out, t.qzw_ratio, qzt::kQzwRatioRows, qzt::kQzwRatioColumns, Unit::kTenThousandths);
  out += "};\n\n}  // namespace qzt\n";
  FILE* f = std::fopen(argv[2], "wb");
  // `fclose` is checked as well, since buffered data may reach the disk, and fail to, only at that
  // point.
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
