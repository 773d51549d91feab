// .qxp project files as the builder reads them, after their text is decoded.
#include <cstdint>
#include <string>

#include "core/qxp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  builder::ProjectFileContents contents;
  std::string err;
  builder::ParseProjectFile(text, "/p/x.qxp", "Quenlar Sonaplex 5.1.07", nullptr, &contents, &err);
  return 0;
}
