// Combined-model project files, read for the names of the grammars whose
// outputs are looked for beside the project.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "custdata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const std::string& name : zv::CombinedGrammarNames(std::string(reinterpret_cast<const char*>(data), size)))
    if (name.find_first_of("/\\") != std::string::npos) abort();  // a name never leads into a folder
  return 0;
}
