// Argument-file lines (`prog @file`): the tokenizer every tool's ProgramArgs uses.
#include <cstdint>
#include <string_view>

#include "toolscommon/argfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  for (auto tok = tc::NextArgToken(line); tok; tok = tc::NextArgToken()) {
  }
  return 0;
}
