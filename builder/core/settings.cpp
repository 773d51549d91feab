/*
 * Moves the builder's state to and from the per-user settings, and finds chip-library folders in
 * the machine-wide ones. ReadSettings replaces unusable values before they reach the rest of the
 * program; WriteSettings stores the same keys, so a key renamed in one must be renamed in the
 * other.
 */
#include "settings.h"

#include "numtext.h"
#include "registry/registry.h"
#include "runner.h"
#include "textcode.h"

namespace builder {

std::string LookupLibraryFolder(std::string_view familyKey) {
  const char* key = familyKey == kKelvaneFamilyKey ? "Software\\Quenlar\\NK" : "Software\\Quenlar\\NKOstrel";
  auto value = plat::reg::MachineValue(key, "folder");
  if (!value || value->type != plat::reg::Type::String) return "";
  std::string folder = value->data;
  // A stored terminator, and whatever an installer left behind it, is no part of the name.
  if (size_t nul = folder.find('\0'); nul != std::string::npos) folder.resize(nul);
  // One trailing slash goes, but a lone "/" stays, since removing it would turn the root into "no
  // folder".
  if (folder.size() >= 2 && folder.back() == '/') folder.pop_back();
  return folder;
}

namespace {

std::string Get(std::string_view key) {
  return plat::reg::GetSetting(kSettingsApp, kSettingsSection, key);
}

std::string RecentKey(int n) { return "RecentFile" + std::to_string(n); }

}  // namespace

void ReadSettings(BuilderState& s) {
  double port = RoundHalfEven(LeadingNumber(plat::reg::GetSetting(kSettingsApp, kSettingsSection, "ComPort", "1")));
  // The range is tested on the double, before the narrowing cast, so a huge number cannot
  // overflow. "2.5" rounds to 2, "300" falls back to 1.
  s.ComPort = (port >= 1 && port <= 255) ? int16_t(port) : 1;

  std::string rate = plat::reg::GetSetting(kSettingsApp, kSettingsSection, "ComRate", "115200");
  s.ComRate = rate == "230400" ? 230400 : 115200;

  // Four characters or nothing: the loader's handshake has no other length.
  s.BoardName = plat::reg::GetSetting(kSettingsApp, kSettingsSection, "BoardName", "KEL4");
  if (s.BoardName.size() != 4) s.BoardName = "KEL4";

  s.WavEditor = Get("WavEditor");
  if (!FileExists(s.WavEditor)) s.WavEditor.clear();
  s.TechLibraryPath = Get("TechLibraryPath");
  s.TechLibraryPathOstrel = Get("TechLibraryPathOstrel");
  // A folder found here becomes part of the state, so WriteSettings stores it and later starts no
  // longer look it up.
  if (s.TechLibraryPath.empty()) s.TechLibraryPath = LookupLibraryFolder(kKelvaneFamilyKey);
  if (s.TechLibraryPathOstrel.empty()) s.TechLibraryPathOstrel = LookupLibraryFolder(kOstrelFamilyKey);

  s.Project.LastProject = Get("LastProject");
  std::string folder, err;
  // A last project whose path cannot be taken apart is as good as none.
  if (s.Project.LastProject.empty() || !GetPathPart(s.Project.LastProject, "100", &folder, &err))
    folder = AppFolder();
  s.LastProjectFolder = folder;
  s.LastWavPath = Get("LastWavPath");

  // Keys count from 1, the array from 0: "RecentFile1" is RecentFiles[0].
  for (int n = 1; n <= kRecentFileCount; ++n) s.RecentFiles[n - 1] = Get(RecentKey(n));
}

bool WriteSettings(const BuilderState& s, std::string* err) {
  std::string path = plat::reg::SettingsPath(kSettingsApp);
  plat::reg::IniStore store;
  // Loading first lets the new values go in among the entries already stored. If it fails, nothing
  // is saved, so an unreadable file is not overwritten.
  if (!store.Load(path, err)) return false;
  auto put = [&](std::string_view key, const std::string& text) {
    store.Set(kSettingsSection, plat::reg::Value::Str(std::string(key), text));
  };
  put("ComPort", std::to_string(s.ComPort));
  put("ComRate", std::to_string(s.ComRate));
  put("BoardName", s.BoardName);
  put("WavEditor", s.WavEditor);
  put("TechLibraryPath", s.TechLibraryPath);
  put("TechLibraryPathOstrel", s.TechLibraryPathOstrel);
  for (int n = 1; n <= kRecentFileCount; ++n) put(RecentKey(n), s.RecentFiles[n - 1]);
  put("LastProject", s.Project.LastProject);
  put("LastWavPath", s.LastWavPath);
  return store.Save(err);
}

std::string RecentFileCaption(int n, std::string_view path) {
  // The "&" makes the digit the menu's access key.
  return "&" + std::to_string(n) + " ... " + LastCharacters(path, 40);
}

}  // namespace builder
