/*
 * Reads and edits INI text by byte offsets, without building a table of keys. ReadAll loads the
 * file and Split records where its lines and names lie; GetSectionNames needs no more, while
 * GetString and WriteString go on to FindSection and FindKey to pick an entry. WriteString then
 * splices the new text between untouched pieces of the old and hands the result to ReplaceFile. No
 * state is kept between calls.
 */
#include "profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace plat::profile {
namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

/// One line of the file as offsets into its text.
struct Line {
  enum Kind { Other, Header, Entry } kind = Other;
  size_t begin = 0;  ///< first byte
  size_t end = 0;    ///< end of the content, before CR LF or LF
  size_t next = 0;   ///< first byte of the next line
  size_t eq = 0;     ///< position of the first "=" of an Entry
  // A view into the text given to Split, so that text must stay alive and unchanged while the
  // lines are in use.
  std::string_view name;  ///< trimmed section or key name
};

// The lines cover the text without gaps: next of one is begin of the following one. For "[a]\r\nk
// = v\n" the header has end 3 and next 5; the entry has begin 5, eq 7, end 10 and next 11.
std::vector<Line> Split(std::string_view text) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < text.size()) {
    Line l;
    l.begin = at;
    size_t nl = text.find('\n', at);
    l.next = nl == std::string_view::npos ? text.size() : nl + 1;
    l.end = nl == std::string_view::npos ? text.size() : nl;
    if (l.end > l.begin && text[l.end - 1] == '\r') --l.end;
    std::string_view content = text.substr(l.begin, l.end - l.begin);
    std::string_view s = Trim(content);
    if (s.empty() || s.front() == ';' || s.front() == '#') {
      // blank or comment
    } else if (s.front() == '[') {
      // A "[" without a "]" stays Other even if the line holds a "=", so it neither ends a section
      // nor counts as a key.
      size_t close = s.find(']');
      if (close != std::string_view::npos) {
        l.kind = Line::Header;
        l.name = Trim(s.substr(1, close - 1));
      }
    } else if (size_t eq = content.find('='); eq != std::string_view::npos) {
      l.kind = Line::Entry;
      l.eq = l.begin + eq;
      l.name = Trim(content.substr(0, eq));
    }
    lines.push_back(l);
    at = l.next;
  }
  return lines;
}

/// Lines [first, last) of the first section named `section`; first == last
/// == npos when there is none. `first` is the header line.
struct Span {
  size_t first = std::string::npos, last = std::string::npos;
};

Span FindSection(const std::vector<Line>& lines, std::string_view section) {
  section = Trim(section);
  Span span;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != Line::Header) continue;
    if (span.first != std::string::npos) {
      span.last = i;
      return span;
    }
    if (SameName(lines[i].name, section)) span.first = i;
  }
  if (span.first != std::string::npos) span.last = lines.size();
  return span;
}

// The span must be a found one: with first at npos, first + 1 wraps to 0 and the loop would run
// past the lines. Callers check this before the call.
size_t FindKey(const std::vector<Line>& lines, Span span, std::string_view key) {
  key = Trim(key);
  for (size_t i = span.first + 1; i < span.last; ++i)
    if (lines[i].kind == Line::Entry && SameName(lines[i].name, key)) return i;
  return std::string::npos;
}

/// Reads the whole file; `*missing` tells a file that is not there.
bool ReadAll(const std::string& file, std::string* text, bool* missing, std::string* err) {
  *missing = false;
  text->clear();
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file succeeds with empty text: WriteString builds a new file from it, while the
    // readers test missing and return false.
    if (errno == ENOENT) {
      *missing = true;
      return true;
    }
    if (err) *err = "cannot read " + file + ": " + std::strerror(errno);
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (err) *err = "cannot read " + file + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buf, size_t(n));
  }
  close(fd);
  return true;
}

bool HasAny(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

const std::string_view kLineBreaks("\r\n\0", 3);

bool ReplaceFile(const std::string& file, const std::string& text, bool existed, std::string* err) {
  auto fail = [&](const char* what, int e) {
    if (err) *err = std::string(what) + " " + file + ": " + std::strerror(e);
    return false;
  };
  // Through a symbolic link the file it names is replaced, not the link.
  std::string target = file;
  mode_t mode = 0644;
  if (existed) {
    char real[PATH_MAX];
    if (realpath(file.c_str(), real)) target = real;
    struct stat st;
    if (stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    // rename needs write permission on the folder, not on the file, so without this check a
    // read-only file would be replaced.
    if (access(target.c_str(), W_OK) != 0) return fail("cannot write", errno);
  }
  std::string tmp = target + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return fail("cannot write", errno);
  // mkstemp creates the file for its owner only; this gives it the old file's mode, or 0644.
  fchmod(fd, mode);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close and unlink can change it. A write of 0 bytes counts as EIO, so
      // the loop cannot go on without progress.
      int e = n < 0 ? errno : EIO;
      close(fd);
      unlink(tmp.c_str());
      return fail("cannot write", e);
    }
    done += size_t(n);
  }
  // The bytes are flushed before rename puts the name on them, so that after a crash the name does
  // not lead to missing contents.
  if (fsync(fd) != 0) {
    int e = errno;
    close(fd);
    unlink(tmp.c_str());
    return fail("cannot write", e);
  }
  if (close(fd) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    return fail("cannot write", e);
  }
  if (rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    return fail("cannot replace", e);
  }
  return true;
}

}  // namespace

bool GetString(const std::string& file, std::string_view section, std::string_view key,
               std::string* value) {
  value->clear();
  std::string text;
  bool missing = false;
  if (!ReadAll(file, &text, &missing, nullptr) || missing) return false;
  std::vector<Line> lines = Split(text);
  Span span = FindSection(lines, section);
  if (span.first == std::string::npos) return false;
  size_t i = FindKey(lines, span, key);
  if (i == std::string::npos) return false;
  // For the line "k = v" with eq 7 and end 10, the 2 bytes from 8 are taken, " v", and trimmed to
  // "v".
  const Line& l = lines[i];
  *value = std::string(Trim(std::string_view(text).substr(l.eq + 1, l.end - l.eq - 1)));
  return true;
}

bool GetSectionNames(const std::string& file, std::vector<std::string>* names) {
  names->clear();
  std::string text;
  bool missing = false;
  if (!ReadAll(file, &text, &missing, nullptr) || missing) return false;
  for (const Line& l : Split(text)) {
    if (l.kind != Line::Header) continue;
    bool seen = false;
    for (const std::string& n : *names) seen = seen || SameName(n, l.name);
    if (!seen) names->emplace_back(l.name);
  }
  return true;
}

bool WriteString(const std::string& file, std::string_view section, std::string_view key,
                 std::string_view value, std::string* err) {
  auto refuse = [&](const char* why) {
    if (err) *err = why;
    return false;
  };
  if (HasAny(section, kLineBreaks) || HasAny(key, kLineBreaks) || HasAny(value, kLineBreaks))
    return refuse("a line break or NUL in a name or value");
  if (section.find(']') != std::string_view::npos) return refuse("\"]\" in a section name");
  if (key.find('=') != std::string_view::npos) return refuse("\"=\" in a key name");
  // The check uses the trimmed name, as Split trims a line before it looks for a comment or
  // header: " ;x" would read back as a comment.
  std::string_view name = Trim(key);
  if (!name.empty() && (name.front() == ';' || name.front() == '#' || name.front() == '['))
    return refuse("a key name that would read as a comment or a section");
  if (file.empty()) return refuse("no file name");

  std::string text;
  bool missing = false;
  if (!ReadAll(file, &text, &missing, err)) return false;
  std::string eol = "\n";
  if (size_t nl = text.find('\n'); nl != std::string::npos && nl > 0 && text[nl - 1] == '\r')
    eol = "\r\n";
  // A last line without a line break gets one, or the new text would run on in it.
  auto endLine = [&](std::string* s) {
    if (!s->empty() && s->back() != '\n') *s += eol;
  };

  std::vector<Line> lines = Split(text);
  Span span = FindSection(lines, section);
  std::string out;
  if (span.first == std::string::npos) {
    out = text;
    endLine(&out);
    out += "[" + std::string(Trim(section)) + "]" + eol;
    out += std::string(name) + "=" + std::string(value) + eol;
  } else if (size_t i = FindKey(lines, span, key); i != std::string::npos) {
    const Line& l = lines[i];
    // Cuts right after the "=" and resumes at the old line end: "k = v\r\n" set to w becomes "k
    // =w\r\n".
    out = text.substr(0, l.eq + 1);
    out += value;
    out += text.substr(l.end);
  } else {
    // Without entries this stays at the header and the key goes right below it; otherwise blank
    // lines and comments after the last key stay below the new one.
    size_t after = span.first;
    for (size_t j = span.first + 1; j < span.last; ++j)
      if (lines[j].kind == Line::Entry) after = j;
    size_t at = lines[after].next;
    out = text.substr(0, at);
    endLine(&out);
    out += std::string(name) + "=" + std::string(value) + eol;
    out += text.substr(at);
  }
  return ReplaceFile(file, out, !missing, err);
}

}  // namespace plat::profile
