// Module content text of the stand-alone simulated module: what it reads it
// writes back, and reads again to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "modsim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  modsim::Content content;
  std::string err;
  if (!modsim::ParseContent(std::string(reinterpret_cast<const char*>(data), size), &content, &err)) return 0;
  std::string text = modsim::FormatContent(content);
  modsim::Content again;
  if (!modsim::ParseContent(text, &again, &err) || modsim::FormatContent(again) != text) std::abort();
  return 0;
}
