// asmolder: assembles chip assembler sources into object modules, one beside each source.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "assembler.h"

namespace {

/// Source paths of a list file: one a line, trimmed of blanks, control characters and quotes.
bool ReadList(const std::string& path, std::vector<std::string>* sources) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string line;
  auto take = [&] {
    size_t b = 0, e = line.size();
    auto trim = [](char c) { return static_cast<unsigned char>(c) < '!' || c == '"'; };
    while (b < e && trim(line[b])) ++b;
    while (e > b && trim(line[e - 1])) --e;
    if (e > b) {
      std::string path = line.substr(b, e - b);
      std::replace(path.begin(), path.end(), '\\', '/');  // lists written on Windows open here too
      sources->push_back(path);
    }
    line.clear();
  };
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n') take();
    else line.push_back(char(c));
  }
  take();
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("\nasmolder <in.mca>[, <in.mca>, ...]\n");
    std::printf(" or ");
    std::printf("\nasmolder @<list.txt>\n");
    return 1;
  }
  std::vector<std::string> sources;
  if (argc == 2 && argv[1][0] == '@') {
    if (!ReadList(argv[1] + 1, &sources)) {
      std::printf("\nError: unable to open file list: %s\n", argv[1] + 1);
      return 1;
    }
  } else {
    sources.assign(argv + 1, argv + argc);
  }
  int status = 0;
  for (const std::string& s : sources) {
    asmolder::Outcome o = asmolder::AssembleFile(s);
    if (o == asmolder::Outcome::Fatal) return 1;
    if (o == asmolder::Outcome::Failed) status = 1;
  }
  std::fflush(stdout);
  return status;
}
