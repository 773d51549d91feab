// A code template and its tag pattern (the first line), run over a table with
// labels of every kind. A pattern outside the subset must copy the template.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codegen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t end = bytes.find('\n');
  std::string_view pattern = bytes.substr(0, end), templ = end == bytes.npos ? "" : bytes.substr(end + 1);
  static const zv::CodeSource source = [] {
    zv::CodeSource s;
    s.language = 3;
    s.labels[0] = {"ROBOT"};
    s.labels[3] = {"LED^B", "", "A^", "^^"};
    s.labels[16] = std::vector<std::string>(32, std::string(31, 'X'));
    return s;
  }();
  std::string out, error;
  bool ok = zv::GenerateCode(templ, pattern, source, &out, &error);
  if (!ok && (!out.empty() || error.empty())) abort();
  if (!zv::IsTagPattern(pattern)) {
    std::string copy(templ);
    for (size_t at = 0; (at = copy.find("\r\n", at)) != std::string::npos;) copy.erase(at, 1);
    if (!ok || out != copy) abort();
  }
  return 0;
}
