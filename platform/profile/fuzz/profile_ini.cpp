// Profile (INI) files: the input's first line is "section=key", the rest the file.
// A key read, then written and read back: what was written must be what is read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "profile/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t nl = text.find('\n');
  if (nl == std::string::npos) return 0;
  std::string names = text.substr(0, nl);
  size_t eq = names.find('=');
  std::string section = names.substr(0, eq), key = eq == std::string::npos ? "Key" : names.substr(eq + 1);
  std::string file = fz::ScratchFile("profile.ini", data + nl + 1, size - nl - 1);
  std::string value;
  std::vector<std::string> sections;
  plat::profile::GetSectionNames(file, &sections);
  plat::profile::GetString(file, section, key, &value);
  if (plat::profile::WriteString(file, section, key, "written value")) {
    if (!plat::profile::GetString(file, section, key, &value) || value != "written value") std::abort();
  }
  return 0;
}
