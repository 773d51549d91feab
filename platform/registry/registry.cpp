/*
 * Keeps named values in INI-style text files, for one user's applications and for the whole
 * machine. IniStore::Load turns each line of the file into a Line and IniStore::Save writes them
 * back, untouched lines from their raw text and dirty ones formatted anew, so what FormatData
 * writes has to be readable by ParseData. The functions that read or change settings and machine
 * values hold no state between calls: they work out the path from the environment, load a store of
 * their own and, after a change, save it. Load has to come before Save, since it sets the path
 * that Save writes to.
 */
#include "registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace plat::reg {
namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a double-quoted text with escapes from the front of `s`; on success
// `s` is left just past the closing quote.
bool ReadQuoted(std::string_view& s, std::string* out) {
  if (s.empty() || s.front() != '"') return false;
  out->clear();
  size_t i = 1;
  while (i < s.size()) {
    char c = s[i++];
    if (c == '"') {
      s.remove_prefix(i);
      return true;
    }
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (i >= s.size()) return false;
    char e = s[i++];
    switch (e) {
      case '\\': out->push_back('\\'); break;
      case '"': out->push_back('"'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case '0': out->push_back('\0'); break;
      case 'x': {
        if (i + 2 > s.size()) return false;
        int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(char(hi * 16 + lo));
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return false;
}

// Inverse of ReadQuoted. Control bytes become escapes, so the result has no line break and fits on
// one line of the file, while bytes from 0x80 up pass unchanged. The loop variable is unsigned
// because a signed char would be negative for those bytes, pass the < 0x20 test and index hex out
// of range.
std::string Quote(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string q = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\\': q += "\\\\"; break;
      case '"': q += "\\\""; break;
      case '\n': q += "\\n"; break;
      case '\r': q += "\\r"; break;
      case '\t': q += "\\t"; break;
      case '\0': q += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          q += "\\x";
          q += hex[c >> 4];
          q += hex[c & 15];
        } else {
          q += char(c);
        }
    }
  }
  q += '"';
  return q;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Parses the data part of a value line (after the '=').
bool ParseData(std::string_view s, Value* v) {
  s = Trim(s);
  // Reads the view s through the reference, so a prefix has to be removed before the call. Only
  // blanks may follow the closing quote, and v changes only once the whole text has been accepted.
  auto quotedRest = [&](Type t) {
    std::string text;
    if (!ReadQuoted(s, &text) || !Trim(s).empty()) return false;
    v->type = t;
    v->data = std::move(text);
    return true;
  };
  if (StartsWith(s, "\"")) return quotedRest(Type::String);
  if (StartsWith(s, "expand:")) {
    s.remove_prefix(7);
    return quotedRest(Type::ExpandString);
  }
  if (StartsWith(s, "multi:")) {
    s.remove_prefix(6);
    return quotedRest(Type::MultiString);
  }
  if (StartsWith(s, "dword:")) {
    s = Trim(s.substr(6));
    // Eight hex digits are the most that fit 32 bits, so n cannot overflow. Short forms are
    // accepted: "2a" gives 2 * 16 + 10 = 42.
    if (s.empty() || s.size() > 8) return false;
    uint32_t n = 0;
    for (char c : s) {
      int d = HexDigit(c);
      if (d < 0) return false;
      n = n * 16 + uint32_t(d);
    }
    *v = Value::Num(v->name, n);
    return true;
  }
  if (StartsWith(s, "hex:")) {
    s = Trim(s.substr(4));
    std::string bytes;
    while (!s.empty()) {
      size_t comma = s.find(',');
      std::string_view item = Trim(s.substr(0, comma));
      if (item.size() != 2 || HexDigit(item[0]) < 0 || HexDigit(item[1]) < 0) return false;
      bytes.push_back(char(HexDigit(item[0]) * 16 + HexDigit(item[1])));
      // Without a comma this was the last byte. A trailing comma also ends the list, because the
      // rest is then empty: "01," gives one byte, while "01,," fails on the empty item.
      if (comma == std::string_view::npos) break;
      s.remove_prefix(comma + 1);
    }
    v->type = Type::Binary;
    v->data = std::move(bytes);
    return true;
  }
  // Text with no known prefix is a plain string, as in a hand-written name=text line. A known
  // prefix with bad data has already returned false above and does not end up here.
  v->type = Type::String;
  v->data = std::string(s);
  return true;
}

std::string FormatData(const Value& v) {
  static const char* hex = "0123456789abcdef";
  switch (v.type) {
    case Type::String: return Quote(v.data);
    case Type::ExpandString: return "expand:" + Quote(v.data);
    case Type::MultiString: return "multi:" + Quote(v.data);
    case Type::Dword: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "dword:%08x", unsigned(v.Dword()));
      return buf;
    }
    case Type::Binary: {
      std::string s = "hex:";
      for (size_t i = 0; i < v.data.size(); ++i) {
        unsigned char c = v.data[i];
        if (i) s += ',';
        s += hex[c >> 4];
        s += hex[c & 15];
      }
      return s;
    }
  }
  return Quote(v.data);
}

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// The name becomes a single folder below the configuration folder. A slash, "." or ".." would lead
// elsewhere, and a NUL would cut the path short in system calls.
bool ValidAppName(std::string_view app) {
  return !app.empty() && app != "." && app != ".." && app.find('/') == std::string_view::npos &&
         app.find('\0') == std::string_view::npos;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// ---- Value

uint32_t Value::Dword() const {
  if (type != Type::Dword || data.size() != 4) return 0;
  // Going through unsigned char stops sign extension: a byte 0xff held in a signed char would
  // widen to 0xffffffff and fill the bits of the higher bytes.
  auto b = [&](int i) { return uint32_t(static_cast<unsigned char>(data[i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

Value Value::Str(std::string name, std::string text, Type type) {
  return Value{std::move(name), type, std::move(text)};
}

Value Value::Num(std::string name, uint32_t n) {
  // Low byte first, as Dword() expects, whatever the byte order of the machine: 42 is stored as 2a
  // 00 00 00.
  std::string d(4, '\0');
  for (int i = 0; i < 4; ++i) d[i] = char((n >> (8 * i)) & 0xff);
  return Value{std::move(name), Type::Dword, std::move(d)};
}

// ---- Key paths

std::string NormaliseKey(std::string_view key) {
  std::string out;
  bool first = true;
  while (!key.empty()) {
    size_t sep = key.find('\\');
    std::string_view part = key.substr(0, sep);
    key = sep == std::string_view::npos ? std::string_view() : key.substr(sep + 1);
    if (part.empty()) continue;
    if (first && (SameName(part, "HKEY_LOCAL_MACHINE") || SameName(part, "HKLM"))) {
      first = false;
      continue;
    }
    first = false;
    if (!out.empty()) out += '\\';
    out += part;
  }
  return out;
}

// ---- IniStore

bool IniStore::Load(const std::string& path, std::string* err) {
  path_ = path;
  lines_.clear();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in || std::filesystem::is_directory(path, ec)) {
    if (err) *err = "cannot read " + path + ": " + std::strerror(errno ? errno : EISDIR);
    return false;
  }
  std::string raw;
  while (std::getline(in, raw)) {
    // The carriage return is dropped from raw as well, so a file with CR LF line ends is written
    // back by Save with LF alone.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    Line line;
    line.raw = raw;
    std::string_view s = Trim(raw);
    if (s.empty() || s.front() == ';' || s.front() == '#') {
      // comment or blank: kept as it stands
    } else if (s.front() == '[') {
      // The last bracket closes the header, so a key path may itself contain "]". A line without
      // one stays Other, and the entries after it still belong to the section before.
      size_t close = s.rfind(']');
      if (close != std::string_view::npos && close > 0) {
        line.kind = Line::Section;
        line.section = NormaliseKey(s.substr(1, close - 1));
      }
    } else {
      Value v;
      bool named = false;
      // A quoted name may contain "=", so its end is found by ReadQuoted; a plain name ends at the
      // first "=", and the rest, further "=" included, is data.
      if (s.front() == '"') {
        named = ReadQuoted(s, &v.name);
        s = Trim(s);
        named = named && !s.empty() && s.front() == '=';
        if (named) s.remove_prefix(1);
      } else if (size_t eq = s.find('='); eq != std::string_view::npos) {
        v.name = std::string(Trim(s.substr(0, eq)));
        s.remove_prefix(eq + 1);
        named = true;
      }
      // A line whose data does not parse, such as "broken"=dword:xyz, stays Other: lookups pass
      // over it and Save writes its raw text back.
      if (named && ParseData(s, &v)) {
        line.kind = Line::Entry;
        line.value = std::move(v);
      }
    }
    lines_.push_back(std::move(line));
  }
  if (in.bad()) {
    if (err) *err = "cannot read " + path;
    return false;
  }
  return true;
}

bool IniStore::Save(std::string* err) const {
  // The message takes its reason from errno, so the failure paths below keep errno across close
  // and unlink, which may change it.
  auto fail = [&](const std::string& what) {
    if (err) *err = what + " " + path_ + ": " + std::strerror(errno);
    return false;
  };
  std::string text;
  for (const Line& l : lines_) {
    if (!l.dirty) {
      text += l.raw;
    } else if (l.kind == Line::Section) {
      text += "[" + l.section + "]";
    } else if (l.kind == Line::Entry) {
      text += Quote(l.value.name) + "=" + FormatData(l.value);
    }
    text += '\n';
  }

  std::filesystem::path target(path_);
  std::error_code ec;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  // The temporary file lies in the target's own folder because rename cannot move a file across
  // file systems. mkstemp overwrites the six X in place, so tmp then holds the real name.
  std::string tmp = path_ + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return fail("cannot write");
  struct stat st;
  // mkstemp creates the file with mode 0600, which would shut other users out of a rewritten
  // store. An existing file therefore passes its mode on, and a new one gets 0644.
  mode_t mode = 0644;
  if (stat(path_.c_str(), &st) == 0) mode = st.st_mode & 07777;
  fchmod(fd, mode);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      close(fd);
      unlink(tmp.c_str());
      errno = e;
      return fail("cannot write");
    }
    done += size_t(n);
  }
  // The data goes to disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (fsync(fd) != 0 || close(fd) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    errno = e;
    return fail("cannot write");
  }
  if (rename(tmp.c_str(), path_.c_str()) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    errno = e;
    return fail("cannot replace");
  }
  return true;
}

int IniStore::FindSection(std::string_view section) const {
  std::string key = NormaliseKey(section);
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].kind == Line::Section && SameName(lines_[i].section, key)) return int(i);
  return -1;
}

// Walks through all blocks of the section, as each header sets inside anew, and returns the first
// match; FindSection by contrast stops at the first block's header.
int IniStore::FindEntry(std::string_view section, std::string_view name) const {
  std::string key = NormaliseKey(section);
  bool inside = key.empty();  // entries above every header belong to the unnamed section
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    if (l.kind == Line::Section) inside = SameName(l.section, key);
    else if (inside && l.kind == Line::Entry && SameName(l.value.name, name)) return int(i);
  }
  return -1;
}

bool IniStore::HasSection(std::string_view section) const { return FindSection(section) >= 0; }

std::vector<Value> IniStore::Values(std::string_view section) const {
  std::vector<Value> out;
  std::string key = NormaliseKey(section);
  bool inside = key.empty();
  for (const Line& l : lines_) {
    if (l.kind == Line::Section) {
      inside = SameName(l.section, key);
    } else if (inside && l.kind == Line::Entry) {
      bool seen = false;  // a repeated name: the first one counts, as in Get
      for (const Value& v : out) seen = seen || SameName(v.name, l.value.name);
      if (!seen) out.push_back(l.value);
    }
  }
  return out;
}

std::optional<Value> IniStore::Get(std::string_view section, std::string_view name) const {
  int i = FindEntry(section, name);
  if (i < 0) return std::nullopt;
  return lines_[i].value;
}

void IniStore::Set(std::string_view section, const Value& value) {
  if (int i = FindEntry(section, value.name); i >= 0) {
    Value& old = lines_[i].value;
    std::string keptName = old.name;  // the case first written stays
    old = value;
    old.name = keptName;
    lines_[i].dirty = true;
    return;
  }
  Line entry;
  entry.kind = Line::Entry;
  entry.value = value;
  entry.dirty = true;
  int head = FindSection(section);
  if (head < 0) {
    // A blank line sets the new section off from text above it. Line{} is not dirty and has an
    // empty raw, so Save writes just the line end.
    if (!lines_.empty() && !Trim(lines_.back().raw).empty()) lines_.push_back(Line{});
    Line h;
    h.kind = Line::Section;
    h.section = NormaliseKey(section);
    h.dirty = true;
    lines_.push_back(h);
    lines_.push_back(entry);
    return;
  }
  // After the last value of the section's first block, before blank lines
  // and comments that separate it from the next section.
  size_t at = size_t(head) + 1;
  // With the header at index 3, values at 4 and 6 and a blank line at 7, at ends as 7 and the new
  // line goes before the blank one. If the section has no value, at stays right below the header.
  for (size_t i = at; i < lines_.size() && lines_[i].kind != Line::Section; ++i)
    if (lines_[i].kind == Line::Entry) at = i + 1;
  lines_.insert(lines_.begin() + long(at), entry);
}

bool IniStore::Remove(std::string_view section, std::string_view name) {
  int i = FindEntry(section, name);
  if (i < 0) return false;
  lines_.erase(lines_.begin() + i);
  return true;
}

bool IniStore::RemoveKey(std::string_view section) {
  std::string key = NormaliseKey(section);
  // The backslash after the prefix is what marks a subkey: for the key Software\NK, Software\NK\X
  // matches and Software\NKOstrel does not.
  auto under = [&](const std::string& s) {
    return SameName(s, key) || (s.size() > key.size() && s[key.size()] == '\\' &&
                                SameName(std::string_view(s).substr(0, key.size()), key));
  };
  bool removed = false, dropping = false;
  std::vector<Line> kept;
  for (Line& l : lines_) {
    // Each header decides afresh, so comments and blanks after a dropped header go with it, and
    // lines above the first header stay.
    if (l.kind == Line::Section) dropping = under(l.section);
    if (dropping) removed = true;
    else kept.push_back(std::move(l));
  }
  // Needed even when nothing was removed, since the loop has moved the lines out of lines_.
  lines_ = std::move(kept);
  return removed;
}

// ---- Per-user settings

std::string SettingsPath(std::string_view app) {
  if (!ValidAppName(app)) return "";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base = (xdg && xdg[0] == '/') ? std::string(xdg) : HomeDir() + "/.config";
  return base + "/" + std::string(app) + "/settings.ini";
}

std::string GetSetting(std::string_view app, std::string_view section, std::string_view key,
                       std::string_view def) {
  std::string path = SettingsPath(app);
  IniStore store;
  if (path.empty() || !store.Load(path, nullptr)) return std::string(def);
  auto v = store.Get(section, key);
  return v ? v->data : std::string(def);
}

bool SaveSetting(std::string_view app, std::string_view section, std::string_view key,
                 std::string_view value, std::string* err) {
  std::string path = SettingsPath(app);
  if (path.empty()) {
    if (err) *err = "invalid application name";
    return false;
  }
  IniStore store;
  // Stops here when an existing file cannot be read; saving a nearly empty store over it would
  // lose its contents.
  if (!store.Load(path, err)) return false;
  store.Set(section, Value::Str(std::string(key), std::string(value)));
  return store.Save(err);
}

bool DeleteSetting(std::string_view app, std::string_view section, std::string_view key,
                   std::string* err) {
  std::string path = SettingsPath(app);
  IniStore store;
  if (path.empty() || !store.Load(path, err)) return false;
  // An absent setting counts as deleted, and the file is then neither created nor rewritten.
  if (!store.Remove(section, key)) return true;
  return store.Save(err);
}

// ---- Machine-wide keys

std::string MachineStorePath() {
  if (const char* over = std::getenv(kMachineStoreVar); over && *over) return over;
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string list = (dirs && *dirs) ? dirs : "/etc/xdg";
  std::string first;
  std::stringstream ss(list);
  for (std::string dir; std::getline(ss, dir, ':');) {
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/quenlar/registry.ini";
    // first is only the fallback; a later folder that already holds the file wins. For "/a:rel:/b"
    // with a file in /b alone the result lies in /b, with no file at all in /a, and rel is skipped
    // as not absolute.
    if (first.empty()) first = candidate;
    if (std::filesystem::exists(candidate)) return candidate;
  }
  return first.empty() ? "/etc/xdg/quenlar/registry.ini" : first;
}

namespace {
bool LoadMachine(IniStore* store, std::string* err) {
  return store->Load(MachineStorePath(), err);
}
}  // namespace

// Needs a header for exactly this key: one that merely has subkeys in the file does not count as
// existing, and a store that cannot be read also gives false.
bool MachineKeyExists(std::string_view key) {
  IniStore store;
  return LoadMachine(&store, nullptr) && store.HasSection(key);
}

std::vector<Value> MachineValues(std::string_view key) {
  IniStore store;
  if (!LoadMachine(&store, nullptr)) return {};
  return store.Values(key);
}

std::optional<Value> MachineValue(std::string_view key, std::string_view name) {
  IniStore store;
  if (!LoadMachine(&store, nullptr)) return std::nullopt;
  return store.Get(key, name);
}

std::optional<std::string> MachineString(std::string_view key, std::string_view name) {
  auto v = MachineValue(key, name);
  if (!v || (v->type != Type::String && v->type != Type::ExpandString)) return std::nullopt;
  return v->data;
}

bool SetMachineValue(std::string_view key, const Value& value, std::string* err) {
  IniStore store;
  if (!LoadMachine(&store, err)) return false;
  store.Set(key, value);
  return store.Save(err);
}

bool DeleteMachineValue(std::string_view key, std::string_view name, std::string* err) {
  IniStore store;
  if (!LoadMachine(&store, err)) return false;
  if (!store.Remove(key, name)) return true;
  return store.Save(err);
}

bool DeleteMachineKey(std::string_view key, std::string* err) {
  IniStore store;
  if (!LoadMachine(&store, err)) return false;
  if (!store.RemoveKey(key)) return true;
  return store.Save(err);
}

}  // namespace plat::reg
