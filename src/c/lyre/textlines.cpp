/*
 * Cuts text at each LF, dropping one CR before the cut; empty lines are kept, and empty text gives
 * none.
 */
#include "textlines.h"

namespace lyre {

std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    size_t e = j;
    if (e > i && text[e - 1] == '\r') --e;
    out.push_back(text.substr(i, e - i));
    i = j + 1;
  }
  return out;
}

}  // namespace lyre
