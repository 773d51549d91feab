/*
 * Picks what the desktop is asked to open and builds paths and addresses for it; opening a web
 * page is left to the caller's function.
 */
#include "desktop.h"

#include <unistd.h>

#include "registry/registry.h"
#include "runner.h"
#include "settings.h"

namespace builder {

std::string ChooseTextViewer(const std::string& windowsDir) {
  std::string viewer = windowsDir + "/xdg-open";
  // A file that exists but may not be executed by this user counts as no viewer.
  return FileExists(viewer) && access(viewer.c_str(), X_OK) == 0 ? viewer : "";
}

std::string WebAddressToOpen(std::string_view address) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Addresses under four characters cannot match, which also keeps the loop's index in range.
  bool http = address.size() >= 4;
  for (size_t i = 0; http && i < 4; ++i) http = lower(address[i]) == "http"[i];
  return http ? std::string(address) : "http://" + std::string(address);
}

bool OpenWebAddress(std::string_view address, const std::function<bool(const std::string&)>& open) {
  return open(WebAddressToOpen(address));
}

std::string MakerWebAddress() {
  return plat::reg::GetSetting(kSettingsApp, kSettingsSection, "WebAddress", "www.quenlar.example");
}

std::string HelpFilePath() { return BinFolder() + "/Sonaplex5.html"; }

}  // namespace builder
