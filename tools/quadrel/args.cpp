/*
 * Collects one argument from each chunk that fgets delivers; a line too long for the buffer
 * continues as further chunks, each yielding its own token.
 */
#include "args.h"

#include <cstdio>
#include <cstring>

namespace qz {

bool ReadArgumentList(const std::string& path, std::vector<std::string>* args) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char line[128];
  while (std::fgets(line, sizeof line, f)) {
    const char* p = line;
    while (*p == ' ' || *p == '\r' || *p == '\n') ++p;
    size_t n = std::strcspn(p, " \r\n");
    if (n) args->emplace_back(p, n);
  }
  std::fclose(f);
  return true;
}

}  // namespace qz
