#include "state.h"

#include <sys/stat.h>

#include <ctime>
#include <limits>

namespace builder {

std::optional<DateTime> FileDateTime(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return std::nullopt;
  std::tm tm{};
  if (!localtime_r(&st.st_mtime, &tm)) return std::nullopt;
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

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

}  // namespace builder
