/*
 * Opens, reads, writes and splits paths that may use either slash. Opening goes through OpenFile,
 * which converts the separators, while the name functions search the path as given and share
 * NameStart and ExtensionDot. Both readers rest on AppendFile but treat a read error differently:
 * ReadWholeFile fails, ReadTextLines keeps what arrived. A file from OpenForRewrite has to end in
 * CloseRewritten, or old bytes past the new end stay.
 */
#include "toolscommon/paths.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace tc {
namespace {

size_t NameStart(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? 0 : slash + 1;
}

size_t ExtensionDot(const std::string& path) {
  size_t dot = path.rfind('.');
  // A dot before the name belongs to a folder: in "a.b/c" the dot is at 1 and the name starts at
  // 4, so there is no extension.
  return dot == std::string::npos || dot < NameStart(path) ? std::string::npos : dot;
}

}  // namespace

std::string NativePath(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(NativePath(path).c_str(), mode); }

FILE* OpenForRewrite(const std::string& path) {
  struct stat st;
  if (stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode))
    if (FILE* f = OpenFile(path, "r+b")) return f;
  return OpenFile(path, "wb");
}

bool CloseRewritten(FILE* f) {
  // Flushing comes before the cut, so that all buffered bytes are in the file when its length is
  // set. Writing 60 bytes over an old 100 leaves the position at 60, and the file is cut there.
  bool ok = std::fflush(f) == 0;
  struct stat st;
  if (ok && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t end = ftello(f);
    ok = end >= 0 && ftruncate(fileno(f), end) == 0;
  }
  // fclose stands first so that the file is closed even when an earlier step failed.
  return std::fclose(f) == 0 && ok;
}

void RemovePartialOutput(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(NativePath(path), ec)) std::filesystem::remove(NativePath(path), ec);
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  FILE* f = OpenFile(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) RemovePartialOutput(path);
  return ok;
}

namespace {

/// Appends the file's bytes to `*bytes`; false when it cannot be opened. `*read_ok` tells
/// whether reading it failed on the way.
bool AppendFile(const std::string& path, std::string* bytes, bool* read_ok) {
  FILE* f = OpenFile(path, "rb");
  if (!f) return false;
  // Straight into the string, a regular file's size at once (one more byte finds its end);
  // anything else, or what a file gains meanwhile, 64 KB at a time.
  struct stat st;
  // For a 10-byte file this asks for 11 and gets 10; the short count ends the loop without a
  // second read.
  size_t step = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) ? size_t(st.st_size) + 1 : 65536;
  for (size_t have = bytes->size();; step = 65536) {
    bytes->resize(have + step);
    const size_t n = std::fread(bytes->data() + have, 1, step, f);
    have += n;
    // A short count means end of file or an error; ferror below tells which.
    if (n < step) {
      bytes->resize(have);
      break;
    }
  }
  *read_ok = !std::ferror(f);
  std::fclose(f);
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  bool read_ok = false;
  return AppendFile(path, bytes, &read_ok) && read_ok;
}

std::string ExtensionOf(const std::string& path) {
  size_t dot = ExtensionDot(path);
  if (dot == std::string::npos) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool HasExtension(const std::string& path) { return ExtensionDot(path) != std::string::npos; }

std::string StripExtension(const std::string& path) {
  size_t dot = ExtensionDot(path);
  return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string BaseNameNoExt(const std::string& path) { return StripExtension(path.substr(NameStart(path))); }

bool ReadTextLines(const std::string& path, std::string* text, std::vector<std::string_view>* lines) {
  text->clear();
  // What was read before a read error is kept, as a stream would.
  bool read_ok = false;
  if (!AppendFile(path, text, &read_ok)) return false;
  lines->clear();
  for (size_t at = 0; at < text->size();) {
    size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The views point into `*text` and hold only while the caller leaves that string unchanged.
    lines->push_back(line);
    // Steps over the line feed, so "a\nb\n" gives two lines, with no empty third.
    at = end + 1;
  }
  return true;
}

bool ReadTextLines(const std::string& path, std::vector<std::string>* lines) {
  std::string text;
  std::vector<std::string_view> views;
  if (!ReadTextLines(path, &text, &views)) return false;
  // Copies each view into a string of its own, since `text` is gone on return.
  lines->insert(lines->end(), views.begin(), views.end());
  return true;
}

}  // namespace tc
