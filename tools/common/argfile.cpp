#include "toolscommon/argfile.h"

#include <cstdio>

#include "toolscommon/options.h"
#include "toolscommon/paths.h"

namespace tc {
namespace {

// Signed-char view of the byte: everything below 33 (controls, blank, and the
// bytes 128..255) separates tokens, as do commas.
bool IsSeparator(char c) { return static_cast<signed char>(c) < 33 || c == ','; }

struct Tokenizer {
  std::string line;
  size_t cursor = 0;
};

Tokenizer& LineState() {
  static Tokenizer t;
  return t;
}

struct FileState {
  bool opened = false;
  FILE* file = nullptr;
  bool in_line = false;  // a line is being tokenized
};

FileState& ArgFileState() {
  static FileState s;
  return s;
}

// Reads the next piece of at most kArgLinePiece characters of the file, ending
// after a line feed when one comes first. False at end of file.
bool ReadPiece(FILE* f, std::string* piece) {
  piece->clear();
  int c;
  while (piece->size() < kArgLinePiece && (c = std::fgetc(f)) != EOF) {
    piece->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !piece->empty();
}

}  // namespace

std::optional<std::string> NextArgToken(std::optional<std::string_view> line) {
  Tokenizer& t = LineState();
  if (line) {
    t.line.assign(line->data(), line->size());
    t.cursor = 0;
  }
  const std::string& s = t.line;
  size_t i = t.cursor;
  bool quoted = false;
  while (i < s.size() && (IsSeparator(s[i]) || s[i] == '"')) {
    if (s[i] == '"') {
      quoted = true;
      ++i;
      break;
    }
    ++i;
  }
  if (i >= s.size()) {
    t.cursor = s.size();
    return std::nullopt;
  }
  size_t end = i;
  if (quoted) {
    while (end < s.size() && s[end] != '"') ++end;
  } else {
    while (end < s.size() && !IsSeparator(s[end])) ++end;
  }
  std::string token = s.substr(i, end - i);
  if (end < s.size()) ++end;  // the closing quote or separator is used up
  t.cursor = end;
  return token;
}

std::optional<std::string> GetFileArg(const std::string& path) {
  FileState& st = ArgFileState();
  if (!st.opened) {
    st.opened = true;
    st.file = OpenFile(path, "r");
    if (!st.file) {
      std::printf("\nError: unable to open input text file %s\n", path.c_str());
      std::fflush(stdout);
    }
  }
  if (!st.file) return std::nullopt;
  std::string piece;
  for (;;) {
    if (!st.in_line) {
      if (!ReadPiece(st.file, &piece)) return std::nullopt;
      st.in_line = true;
      if (auto tok = NextArgToken(piece)) return tok;
    } else if (auto tok = NextArgToken()) {
      return tok;
    }
    st.in_line = false;
  }
}

std::vector<std::string> ProgramArgs(int argc, char** argv) {
  std::vector<std::string> args;
  if (argc == 2 && argv[1][0] == '@') {
    while (auto tok = GetFileArg(argv[1] + 1)) args.push_back(*tok);
    return args;
  }
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace tc
