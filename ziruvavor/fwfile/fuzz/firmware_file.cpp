// Firmware update files as the configurator and modflash check them. The
// first 8 bytes are the two constants (as Settings.ini may set them); the
// mutator writes the file's own sum into its signature line half of the
// time, so the checks behind the sum are reached too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fwfile.h"

namespace {

constexpr size_t kConstants = 8;

fw::Constants ConstantsOf(const uint8_t* data) {
  fw::Constants c;
  memcpy(&c.lineCheckStart, data, 4);
  memcpy(&c.sumMask, data + 4, 4);
  return c;
}

// The file with its signature line carrying its own sum; empty when that
// does not fit in `max_size`.
std::string WithOwnSum(const std::string& file, const fw::Constants& c, size_t max_size) {
  std::vector<std::string> lines = fw::SplitLines(file);
  size_t sig = strlen(fw::kSignature);
  if (lines.size() < 2 || lines[0].compare(0, sig, fw::kSignature) != 0) return {};
  uint32_t sum = 0;
  for (size_t k = 1; k < lines.size(); ++k) sum += fw::LineCheck(lines[k], c.lineCheckStart);
  size_t digits = sig;
  while (digits < lines[0].size() && lines[0][digits] >= '0' && lines[0][digits] <= '9') ++digits;
  std::string first = lines[0].substr(0, sig) + std::to_string(sum ^ c.sumMask) + lines[0].substr(digits);
  size_t lf = file.find('\n');
  std::string out = first + (lf == std::string::npos ? std::string() : file.substr(lf));
  // A CR that ended the first line stays with it.
  if (lf != std::string::npos && lf > 0 && file[lf - 1] == '\r') out.insert(first.size(), "\r");
  return out.size() <= max_size ? out : std::string();
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, max_size);
  if (size <= kConstants || seed % 2) return size;
  std::string file(reinterpret_cast<const char*>(data) + kConstants, size - kConstants);
  std::string fixed = WithOwnSum(file, ConstantsOf(data), max_size - kConstants);
  if (fixed.empty()) return size;
  memcpy(data + kConstants, fixed.data(), fixed.size());
  return kConstants + fixed.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kConstants) return 0;
  std::string_view file(reinterpret_cast<const char*>(data) + kConstants, size - kConstants);
  fw::Checked checked = fw::Check(file, ConstantsOf(data));
  // Only a file with its description line can pass.
  if (checked.verdict == fw::Verdict::Ok && !checked.hasDescription) abort();
  return 0;
}
