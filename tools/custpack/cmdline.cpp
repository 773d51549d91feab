// Everything in front of the build: errors, tool folder, response files, options, wildcards.
#include <dirent.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "custpack.h"
#include "registry/registry.h"

namespace custpack {

namespace {

// The numbers are the exit statuses; reserved entries keep their places.
const char* const kErrors[] = {
    "",
    "Error: cannot find Sonaplex(TM) installation\n",
    "Error: unknown command line argument (%s)\n",
    "Error: unexpected command option (%s)\n",
    "Error: missing command option { -p | -b }\n",
    "Error: cannot open response file (%s)\n",
    "Error: input specified incorrectly\n",
    "Error: input already specified (%s),(%s)\n",
    "Error: unsupported input file type (%s)\n",
    "Error: cannot open input file (%s)\n",
    "Error: invalid data in input file (%s)\n",
    "Error: input files missing or empty\n",
    "Error: too many grammars (%d > %d)\n",
    "Error: cannot create output file (%s)\n",
    "Error: cannot update output file (%s)\n",
    "Error: cannot open output file (%s)\n",
    "Error: cannot read output file (%s)\n",
    "Error: invalid data in output file (%s)\n",
    "Error: unexpected format in output file (%s)\n",
    "Error: invalid checksum in output file (%s)\n",
    "Error: out of data memory in file (%s)\n",
};
// Taken from the table itself, so an added message extends the range ReportError accepts; the 21
// entries here make 0 to 20 valid.
constexpr int kErrorCount = int(sizeof kErrors / sizeof kErrors[0]);

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// On this system a leading '/' is an absolute path, so only '-' starts a switch.
bool LooksLikeSwitch(const std::string& a) { return !a.empty() && a[0] == '-'; }

bool HasBothTools(const std::filesystem::path& bin) {
  return access((bin / "asmolder").c_str(), X_OK) == 0 && access((bin / "imagesmith").c_str(), X_OK) == 0;
}

// Reads the value in the forms the registry may hold it. A missing value, another type or text
// that is empty once its trailing NULs are gone all give nullopt, which sends FindToolFolder on to
// its next source.
std::optional<std::string> FolderValue(const char* key) {
  auto v = plat::reg::MachineValue(key, "folder");
  if (!v) return std::nullopt;
  std::string text;
  switch (v->type) {
    case plat::reg::Type::String:
    case plat::reg::Type::ExpandString: text = v->data; break;
    // Only the first string of the list counts. Without a NUL, find gives npos and substr keeps
    // the whole data.
    case plat::reg::Type::MultiString: text = v->data.substr(0, v->data.find('\0')); break;
    default: return std::nullopt;
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

/// Appends the expansion of one file argument.
bool Expand(const std::string& arg, std::vector<std::string>* inputs) {
  // A plain name passes through without a check that it exists; opening it is left to the build.
  if (arg.find_first_of("*?") == std::string::npos) {
    inputs->push_back(arg);
    return true;
  }
  // Either separator ends the folder part, and dir keeps it as typed for the results: "gen\*.h"
  // gives dir "gen\" and pattern "*.h", while only the copy for opendir becomes "gen/". Wildcards
  // in the folder part are not expanded.
  size_t cut = arg.find_last_of("/\\");
  std::string dir = cut == std::string::npos ? "" : arg.substr(0, cut + 1);
  std::string pattern = cut == std::string::npos ? arg : arg.substr(cut + 1);
  std::string open_dir = dir.empty() ? "." : dir;
  std::replace(open_dir.begin(), open_dir.end(), '\\', '/');
  DIR* d = opendir(open_dir.c_str());
  if (!d) return false;
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it must
  // be zero before the loop.
  errno = 0;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Extensions are tested without regard to case elsewhere, so matching is too.
    if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) names.push_back(name);
  }
  bool failed = errno != 0;
  closedir(d);
  if (failed) return false;
  // A pattern without a match stays in the list as a literal name instead of vanishing silently.
  if (names.empty()) {
    inputs->push_back(arg);
    return true;
  }
  // readdir promises no order, yet the order of inputs decides the order of the grammar directory.
  // Names that differ only in case fall back to a byte comparison, so the result is the same on
  // every run.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int c = strcasecmp(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
  });
  for (const std::string& n : names) inputs->push_back(dir + n);
  return true;
}

}  // namespace

// The values passed must fit the conversions of the chosen message, which the compiler cannot
// check here: strings go in as c_str(), counts as int.
int ReportError(int number, ...) {
  if (number < 0 || number >= kErrorCount) {
    std::fputs("Error: unknown", stderr);
    return -1;
  }
  va_list ap;
  va_start(ap, number);
  std::vfprintf(stderr, kErrors[number], ap);
  va_end(ap);
  return number;
}

// A folder from the registry is taken as it is, without looking for the tools; only the fallback
// beside the executable tests for them.
bool FindToolFolder(const std::string& self, std::string* folder) {
  for (const char* key : {"SOFTWARE\\Quenlar\\PL5", "SOFTWARE\\Quenlar\\PL4"}) {
    if (auto v = FolderValue(key)) {
      *folder = *v;
      return true;
    }
  }
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The path as typed is used only when the link cannot be read. This call sets ec anew, so the
  // next test judges this attempt alone.
  if (ec) exe = std::filesystem::absolute(self, ec);
  if (ec) return false;
  std::filesystem::path bin = exe.parent_path();
  if (bin.filename() != "bin" || !HasBothTools(bin)) return false;
  *folder = bin.parent_path().string();
  return true;
}

std::vector<std::string> SplitResponseLine(const std::string& line) {
  std::vector<std::string> tokens;
  // The line end and the blanks before it are no part of a token, not even of a quoted one left open.
  size_t i = 0, n = line.size();
  while (n > 0 && IsBlank(line[n - 1])) --n;
  while (true) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i >= n) break;
    std::string token;
    // Quotes keep blanks inside a token: "my file.h" is one token, and "a"b c" yields a"b c
    // because the inner quote is not followed by a blank.
    if (line[i] == '"') {
      // Ends at a quote followed by white space or the end; other quotes stay in it.
      ++i;
      while (i < n && !(line[i] == '"' && (i + 1 == n || IsBlank(line[i + 1])))) token += line[i++];
      if (i < n) ++i;
    } else {
      while (i < n && !IsBlank(line[i])) token += line[i++];
    }
    // Reached for a pair of quotes with nothing between them too, so an empty token is kept and
    // can serve as an option's value.
    tokens.push_back(token);
  }
  return tokens;
}

bool OpenInputFile(const std::string& path, std::ifstream* in) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return false;
  in->open(path, std::ios::binary);
  return bool(*in);
}

// Tokens from a response file are appended as they are, so one that begins with '@' is not opened
// in turn.
int ReadResponseFile(std::vector<std::string>* list, int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.empty() || arg[0] != '@') {
      list->push_back(arg);
      continue;
    }
    std::string name = arg.substr(1);
    std::replace(name.begin(), name.end(), '\\', '/');
    std::ifstream in;
    if (!OpenInputFile(name, &in)) return i;
    std::string line;
    while (std::getline(in, line))
      for (std::string& t : SplitResponseLine(line)) list->push_back(std::move(t));
  }
  return -1;
}

int ParseArguments(const std::vector<std::string>& list, Request* request) {
  std::vector<std::string> files;
  for (size_t i = 1; i < list.size(); ++i) {
    const std::string& arg = list[i];
    if (!LooksLikeSwitch(arg)) {
      files.push_back(arg);
      continue;
    }
    // Both "-o=name" and "-o name" are accepted. Without '=', eq is npos and substr returns the
    // whole argument as the name.
    size_t eq = arg.find('=');
    std::string name = arg.substr(0, eq);
    if (name != "-o" && name != "-d") return ReportError(2, arg.c_str());
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else {
      // A separate value may not begin with '-', so a forgotten value does not swallow the next
      // option; the '=' form has no such limit.
      if (i + 1 >= list.size() || LooksLikeSwitch(list[i + 1])) return ReportError(2, arg.c_str());
      value = list[++i];
    }
    if (name == "-o") {
      request->prefix = value;
    } else {
      // Base 0 takes C notation: 0x2C000 is hexadecimal and a leading 0 means octal. Text without
      // a number gives 0, which is refused below.
      unsigned long long v = std::strtoull(value.c_str(), nullptr, 0);
      // The cast drops high bits, so v is tested as well: 0x10002C000 would otherwise pass as
      // 0x2C000.
      uint32_t address = uint32_t(v);
      // 0 would exclude the whole address space from the link, and addresses past the
      // data memory leave no room for the data.
      if (v > 0xFFFFFFFFull || address == 0 || address >= kDataMemoryEnd) return ReportError(2, arg.c_str());
      request->data_address = address;
    }
  }
  // Expanded only after the whole list is parsed, so a bad option is reported before any folder is
  // read.
  for (const std::string& f : files)
    if (!Expand(f, &request->inputs)) return ReportError(6);
  if (request->inputs.empty()) return ReportError(6);
  return 0;
}

}  // namespace custpack
