/*
 * Reads and sets single values in ini-style text files. Both public calls load the whole file as
 * lines and walk them from the top, using the same helpers to tell a section header from a key
 * line. No state is kept between calls, so a read sees whatever is on disk at that moment. A write
 * changes or adds one key in memory, puts the whole text into a temporary file and renames that
 * over the old one, so a reader finds either the old or the new content.
 */
#include "profile.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <vector>

namespace zv {

namespace {

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

std::vector<std::string> Lines(const std::string& path, bool* exists) {
  std::ifstream in(path, std::ios::binary);
  *exists = static_cast<bool>(in);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // Trim strips only blanks and tabs, so a carriage return left here would end up in the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// "[name]" gives name; other lines nothing.
std::optional<std::string> SectionOf(const std::string& line) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  size_t close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  return Trim(t.substr(1, close - 1));
}

bool KeyOf(const std::string& line, std::string* key, std::string* value) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(line.substr(0, eq));
  *value = Trim(line.substr(eq + 1));
  // A line such as ";Port=1" counts as a comment, and "=1" has no name to match.
  return !key->empty() && (*key)[0] != ';';
}

}  // namespace

std::optional<std::string> ReadProfileString(const std::string& path, const std::string& section,
                                             const std::string& key) {
  bool exists = false;
  bool inside = false;
  for (const std::string& line : Lines(path, &exists)) {
    if (auto s = SectionOf(line)) {
      inside = SameName(*s, section);
      continue;
    }
    std::string k, v;
    if (inside && KeyOf(line, &k, &v) && SameName(k, key)) return v;
  }
  return std::nullopt;
}

bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value) {
  bool exists = false;
  std::vector<std::string> lines = Lines(path, &exists);
  int header = -1, end = -1;
  bool done = false;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    if (auto s = SectionOf(lines[i])) {
      if (header >= 0) break;
      if (SameName(*s, section)) header = end = static_cast<int>(i);
      continue;
    }
    std::string k, v;
    if (header < 0) continue;
    // Remembers the last line with text, so a new key goes in before the blank lines that separate
    // sections: with "[A]", "x=1", "", "[B]" end is 1 and the key lands at index 2.
    if (!Trim(lines[i]).empty()) end = static_cast<int>(i);
    if (KeyOf(lines[i], &k, &v) && SameName(k, key)) {
      lines[i] = k + "=" + value;
      done = true;
    }
  }
  if (!done) {
    if (header < 0) {
      if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
      lines.push_back("[" + section + "]");
      lines.push_back(key + "=" + value);
    } else {
      lines.insert(lines.begin() + end + 1, key + "=" + value);
    }
  }
  std::string text;
  // Lines read with a carriage return are written back with a bare newline.
  for (const std::string& l : lines) text += l + "\n";
  std::string temp = path + ".tmp" + std::to_string(getpid());
  {
    // The stream lives in its own block so that it is closed before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out || !(out << text) || !out.flush()) {
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace zv
