/*
 * Starts the builder's tools as child processes, finds the folders that they and the temporary
 * files live in, and takes paths apart or matches them without regard to case. RunCommand resolves
 * a bare tool name through ToolPath, which looks in BinFolder, which in turn depends on AppFolder.
 * The state kept between calls is the folder override behind folderLock, so SetAppFolder changes
 * what later tool and folder lookups return. The case-blind helpers rest on SameText, and failures
 * come back as a status, false or an empty text.
 */
#include "runner.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "process/process.h"

namespace fs = std::filesystem;

namespace builder {
namespace {

// Guards appFolderOverride, which SetAppFolder may replace while another thread reads it in
// AppFolder.
std::mutex folderLock;
std::string appFolderOverride;

// The file type is tested too, because access with X_OK also succeeds on a folder that may be
// entered.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Folds A to Z only, so the bytes of letters outside ASCII must match exactly and the locale plays
// no part.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Fold(x) == Fold(y); });
}

size_t FindFrom(std::string_view text, std::string_view delim, size_t from, CompareMode mode) {
  if (mode == CompareMode::Binary) return text.find(delim, from);
  // The bound is a sum because text.size() - delim.size() would wrap around when the delimiter is
  // the longer one.
  for (size_t i = from; i + delim.size() <= text.size(); ++i)
    if (SameText(text.substr(i, delim.size()), delim)) return i;
  return std::string_view::npos;
}

}  // namespace

// ---- Running tools

int32_t RunCommand(const Command& cmd, int16_t mode, const std::function<void()>& pump,
                   std::string* err) {
  // Both early exits share this value. -1 lies outside the range of exit statuses, so a caller can
  // tell it from a tool that ran and failed.
  const int32_t notStarted = mode == kRunLogged ? 127 : -1;
  if (cmd.Args.empty()) {
    if (err) *err = "File not found";
    return notStarted;
  }
  std::vector<std::string> argv = cmd.Args;
  // Only the program name is resolved; the other arguments go to the child unchanged.
  argv[0] = ToolPath(argv[0]);

  plat::proc::StartOptions opts;
  opts.workDir = cmd.WorkDir;
  opts.hidden = mode == kRunLogged || mode == kRunHidden;
  if (!cmd.AppendLog.empty()) {
    fs::path log(cmd.AppendLog);
    // With WorkDir "/p" the name "out.log" becomes "/p/out.log"; without a WorkDir it stays
    // relative.
    if (log.is_relative() && !cmd.WorkDir.empty()) log = fs::path(cmd.WorkDir) / log;
    opts.stdoutTo = plat::proc::Output::AppendFile;
    opts.logPath = log.string();
  }
  // Stop wins over PumpOnce: it has to be asked again and again, which a single sleeping wait
  // cannot do.
  opts.waitOnly = cmd.PumpOnce && !cmd.Stop;
  plat::proc::Process child;
  std::string why;
  if (!child.Start(argv, opts, &why)) {
    if (err) *err = "File not found: " + why;
    return notStarted;
  }
  if (cmd.PumpOnce && !cmd.Stop) {
    if (pump) pump();
    return child.Wait();
  }
  // Sleeps on the child between two pumps: the window stays alive and no
  // core is spent on asking for the status.
  return child.Wait(
      [&] {
        // The pump runs before Stop is asked, so a cancel handled among the pending events takes
        // effect in the same round.
        if (pump) pump();
        if (cmd.Stop && cmd.Stop()) child.Terminate();
      },
      20);
}

std::string AppFolder() {
  {
    // The lock ends with this block, so the search for the executable below runs without it.
    std::lock_guard<std::mutex> hold(folderLock);
    if (!appFolderOverride.empty()) return appFolderOverride;
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec).string();
  fs::path dir = exe.parent_path();
  // "/opt/x/bin/builder" gives "/opt/x", while "/opt/x/builder" also gives "/opt/x".
  if (dir.filename() == "bin" && dir.has_parent_path() && dir.parent_path() != dir)
    return dir.parent_path().string();
  return dir.string();
}

std::string BinFolder() { return AppFolder() + "/bin"; }

void SetAppFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(folderLock);
  // Trailing slashes go because BinFolder appends "/bin"; a lone "/" is kept, since an empty text
  // would mean no override.
  appFolderOverride = folder;
  while (appFolderOverride.size() > 1 && appFolderOverride.back() == '/') appFolderOverride.pop_back();
}

std::string ToolPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  std::string inBin = BinFolder() + "/" + name;
  return IsExecutableFile(inBin) ? inBin : name;
}

std::string WorkFolder() {
  std::string bin = BinFolder();
  // Creating files in a folder takes both write and search permission, so both are asked for.
  if (FolderExists(bin) && access(bin.c_str(), W_OK | X_OK) == 0) return bin;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_CACHE_HOME is ignored, and an unset or empty HOME falls back to "/tmp/.cache".
  std::string base = (xdg && xdg[0] == '/') ? xdg : std::string(home && *home ? home : "/tmp") + "/.cache";
  std::string work = base + "/Sonaplex5";
  std::error_code ec;
  fs::create_directories(work, ec);
  return work;
}

// ---- Path helpers

bool GetPathPart(std::string_view path, std::string_view mode, std::string* part,
                 std::string* err, bool shortPath) {
  std::string p(path);
  if (shortPath) p = GetShortPath(p);
  size_t slash = p.rfind('/');
  size_t dot = slash == std::string::npos ? std::string::npos : p.rfind('.');
  // The dot must come after the last slash: "/a.b/c" fails because its only dot belongs to the
  // folder. "/a/b.tar.gz" splits into "/a", "b.tar" and "gz".
  if (slash == std::string::npos || dot == std::string::npos || dot < slash) {
    if (err) *err = kInvalidArgument;
    return false;
  }
  std::string folder = p.substr(0, slash);
  std::string base = p.substr(slash + 1, dot - slash - 1);
  std::string ext = p.substr(dot + 1);
  if (mode == "001") *part = ext;
  else if (mode == "010") *part = base;
  else if (mode == "011") *part = base + "." + ext;
  else if (mode == "100") *part = folder;
  else if (mode == "110") *part = folder + "/" + base;
  else if (mode == "111") *part = folder + "/" + base + "." + ext;
  else part->clear();
  return true;
}

std::vector<std::string> SplitNonEmpty(std::string_view text, std::string_view delimiter, int limit,
                                       CompareMode compare) {
  std::vector<std::string> pieces;
  if (text.empty() || limit == 0) return pieces;
  if (delimiter.empty()) return {std::string(text)};
  size_t from = 0;
  for (;;) {
    // Once limit - 1 pieces are cut, the rest is taken whole. "a,b,c" with limit 2 cuts "a" and
    // "b,c", and the second is then dropped for its comma, leaving only "a".
    size_t at = (limit > 0 && int(pieces.size()) == limit - 1)
                    ? std::string_view::npos
                    : FindFrom(text, delimiter, from, compare);
    if (at == std::string_view::npos) {
      pieces.emplace_back(text.substr(from));
      break;
    }
    pieces.emplace_back(text.substr(from, at - from));
    from = at + delimiter.size();
  }
  // Empty pieces go, and so does a last piece that still holds the delimiter.
  std::erase_if(pieces, [&](const std::string& s) {
    return s.empty() || s.find(delimiter) != std::string::npos;
  });
  return pieces;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string GetWindowsDir() { return "/usr/bin"; }

std::string GetShortPath(const std::string& path) {
  struct stat st;
  return (!path.empty() && stat(path.c_str(), &st) == 0) ? path : "";
}

std::string GetLongPath(const std::string& path) {
  if (path.empty()) return "";
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec).lexically_normal();
  if (ec) return "";
  std::string result;
  std::string dir = "/";
  for (const fs::path& partPath : abs.relative_path()) {
    std::string part = partPath.string();
    if (part.empty()) continue;  // the trailing separator of a folder path
    std::string found;
    struct stat st;
    std::string exact = (dir == "/" ? dir : dir + "/") + part;
    // An exact spelling wins over names that differ in case, and lstat lets a link count even when
    // its target is gone.
    if (lstat(exact.c_str(), &st) == 0) {
      found = part;
    } else if (DIR* d = opendir(dir.c_str())) {
      // The first of the names that differ only in case, in sorted order, so
      // the answer does not depend on the order the folder lists them in.
      while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != ".." && SameText(n, part) && (found.empty() || n < found))
          found = std::string(n);
      }
      closedir(d);
    }
    if (found.empty()) return "";
    result += "/" + found;
    dir = result;
  }
  return result.empty() ? "/" : result;
}

namespace {

std::vector<std::string> NamesNoCase(const std::string& folder, const std::string& name) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    const std::string n = it->path().filename().string();
    if (SameText(n, name) && it->is_regular_file(fec)) found.push_back(n);
  }
  // Sorting makes the front element, which FindNoCase returns, independent of the order the folder
  // lists its names in.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::string FindNoCase(const std::string& folder, const std::string& name) {
  const std::vector<std::string> found = NamesNoCase(folder, name);
  return found.empty() ? "" : folder + "/" + found.front();
}

void DeleteNoCase(const std::string& folder, const std::string& name) {
  std::error_code ec;
  // The names are all collected before the first removal, so the folder is not changed while it is
  // being read.
  for (const std::string& n : NamesNoCase(folder, name)) fs::remove(folder + "/" + n, ec);
}

}  // namespace builder
