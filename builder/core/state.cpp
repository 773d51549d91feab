/*
 * Holds the rules for the shared project state: file times, build defaults, handles, change flags
 * and the recent-project list. The functions work on the records passed to them and keep nothing
 * between calls.
 */
#include "state.h"

#include <sys/stat.h>

#include <ctime>
#include <limits>

#include "qxp.h"

namespace builder {

namespace {

std::optional<DateTime> StatDateTime(const std::string& path, bool regularOnly) {
  struct stat st;
  // `stat` follows symbolic links, so a link to an ordinary file passes the regular-file test.
  if (path.empty() || stat(path.c_str(), &st) != 0) return std::nullopt;
  if (regularOnly && !S_ISREG(st.st_mode)) return std::nullopt;
  std::tm tm{};
  if (!localtime_r(&st.st_mtime, &tm)) return std::nullopt;
  // `tm` counts years from 1900 and months from 0, so 124 and 0 become January 2024.
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

std::optional<DateTime> FileDateTime(const std::string& path) { return StatDateTime(path, false); }
std::optional<DateTime> RegularFileDateTime(const std::string& path) { return StatDateTime(path, true); }

std::string DefaultAddressSpace(int16_t target) { return target == kKelvane ? "CONST" : ".sdata"; }

void ResetProjectSettings(ProjectState& p, int16_t target) {
  p.Target = target;
  p.AddressSpace = DefaultAddressSpace(target);
  p.BinaryOutput = false;
  p.UseQZL = false;
  p.UseQZW = false;
  p.LinkAddressBottom = "0";
  p.LinkAddressTop = "1ffffh";
  p.DeleteQZBFiles = true;
  p.SizePrefix = false;
  p.PointerTable = false;
  p.DataRSEG = false;
  p.TopDown = false;
  p.IncludeReserve = false;
  p.IncludeTemplates = false;
  p.IncludeMessaging = false;
  p.NumReserve = 1;
  p.NumTemplates = 31;
  p.AlignSize = 1;
  p.IncludeSync = true;
}

bool TakeNextHandle(BuilderState& state, int32_t* handle, std::string* err) {
  // The largest value is never handed out: raising `NextHandle` past it would overflow, and it
  // must stay greater than every handle in use.
  if (state.NextHandle == std::numeric_limits<int32_t>::max()) {
    if (err) *err = "Overflow";
    return false;
  }
  *handle = state.NextHandle++;
  return true;
}

void MarkProjectChanged(ProjectState& project) {
  project.ProjectModified = true;
  project.BuildNeeded = true;
}

namespace {

// Folds only the letters A to Z; other bytes, such as those of accented letters in UTF-8, must
// match exactly.
bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// With A, B, C, D, E in the list, opening C first gives A, B, D, E, E and then, after the shift,
// C, A, B, D, E.
void UpdateRecentFiles(BuilderState& state, const std::string& path) {
  state.Project.LastProject = path;
  state.LastProjectFolder = FolderOf(path);
  auto& r = state.RecentFiles;
  // Removing an entry moves the later ones up; the last keeps its value,
  // which the shift below then pushes out.
  for (int i = 0; i < kRecentFileCount; ++i) {
    if (SameNoCase(r[i], path)) {
      for (int k = i; k + 1 < kRecentFileCount; ++k) r[k] = r[k + 1];
      // The next entry has moved into this slot, so the same index is looked at again.
      --i;
      // The last slot keeps its value during the move, so a match there would be found again and
      // again unless it is cleared.
      if (SameNoCase(r[kRecentFileCount - 1], path)) r[kRecentFileCount - 1].clear();
    }
  }
  for (int i = kRecentFileCount - 1; i > 0; --i) r[i] = r[i - 1];
  r[0] = path;
}

}  // namespace builder
