// Label files as `label read` takes them, over a fixed array whose columns hold
// four hills each, so that peak numbers and ranges are checked against real peaks.
#include <cstdint>
#include <string>
#include <vector>

#include "labels.h"

namespace {

struct Fixture {
  std::vector<float> data;
  lyre::PeakTable cols, rows;
  std::vector<lyre::LabelClass> classes = lyre::ParseLabelClasses("bl^P 1.0 0.0 0.0\r\nh$A_r+v 0.0 0.0 1.0\r\n");
  Fixture() {
    for (int i = 0; i < 20; ++i)
      for (float v : {1.f, 5.f, 1.f, 4.f, 1.f, 3.f, 1.f, 2.f}) data.push_back(v + static_cast<float>(i % 3));
    lyre::BuildColumnPeaks(data.data(), 20, 8, &cols);
    lyre::BuildRowPeaks(data.data(), 20, 8, &rows);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Fixture f;
  std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<lyre::Label> labels;
  int type = 1;
  std::string err;
  lyre::ReadLabelFile(text, "nasals/f01.wav", 1000, f.classes, 20, 8, f.cols, [] { return &f.rows; }, &labels,
                      &type, &err);
  return 0;
}
