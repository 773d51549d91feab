// The configurator's settings for the whole run: its fixed paths, the user's
// Settings.ini, the serial port list with the chosen port, and the two
// host-board values of data/Config.ini.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zv {

/// A window's placement as Settings.ini keeps it.
struct WindowPlacement {
  int left = 0, top = 0, right = 0, bottom = 0;
  int show = 1, flags = 0, minX = 0, minY = 0;
};

/// An interface language: its module beside the program.
struct LanguageEntry {
  int id = 1033;      ///< language identifier (primary language in the low 10 bits)
  std::string path;   ///< the module; the program itself for its own texts
  std::string name;   ///< the language's English name
};

/// A Template entry of data/Config.ini taken apart; missing fields are empty.
struct DataFile {
  std::string templatePath;  ///< in the data folder beside the program
  std::string extension;     ///< of the generated file, without the dot
  std::string fileTypes;     ///< "description^pattern^" pairs of the save dialog
  std::string tagPattern;    ///< recognises and rebuilds a line's tag
};

/// English name of a language identifier, "" when none is known.
std::string LanguageName(int id);

class CAppSettings {
 public:
  /// Loads a language module; false when it cannot be loaded.
  using LanguageLoader = std::function<bool(const std::string& path)>;

  /// The running program's own paths: the settings file in the per-user
  /// folder "Arvenna/Vocamod Ziruvavor" under $XDG_CONFIG_HOME (or ~/.config),
  /// or beside the program as <program>.ini when there is no such folder.
  CAppSettings();
  /// Given paths, for tests and other installations.
  CAppSettings(std::string programPath, std::string settingsPath);

  const std::string& ProgramPath() const { return program_; }
  const std::string& SettingsPath() const { return settings_; }
  const std::string& ConfigPath() const { return config_; }
  /// The folder the program lies in.
  std::string GetAppFolder() const;

  /// Reads the port list afresh (natural order, no duplicates).
  bool EnumPorts();
  const std::vector<std::string>& Ports() const { return ports_; }
  /// The stored port; when it is absent from a non-empty list the first port
  /// of the list is used, while the stored value stays until the user picks.
  void LoadComPort();
  std::string GetComPort() const;
  void SetComPort(const std::string& name);

  bool SaveWindowPos(const WindowPlacement& placement, bool normal);
  /// False, and nothing changed, unless exactly eight numbers are stored.
  bool LoadWindowPos(WindowPlacement* placement, bool normal) const;
  bool SaveSplitPos(int position);
  int LoadSplitPos() const;  ///< -1 when absent
  bool SaveLangVR(int language);
  int LoadLangVR() const;    ///< 0 when absent
  int LoadLangID() const;    ///< 1033 when absent

  /// Adds the modules "<program>-<digits><anything>.qm" beside the program,
  /// in the order the folder gives them; entry 0 is the program itself.
  void FindLanguages();
  const std::vector<LanguageEntry>& Languages() const { return languages_; }
  /// Loads the stored language (the last entry of its id that loads).
  void LoadLanguage(const LanguageLoader& load);
  /// Loads entry `index` and stores its id; false, nothing changed, when
  /// it cannot be loaded.
  bool SetLanguage(int index, const LanguageLoader& load);
  int GetLanguageIndex() const { return language_; }

  /// From the section of a host board's device name in data/Config.ini;
  /// empty when absent.
  std::string GetBridgeFile(const std::string& section) const;
  std::string GetTemplate(const std::string& section) const;
  /// Every section of data/Config.ini in file order; none without the file.
  std::vector<std::string> GetConfigSections() const;
  /// Splits a Template entry at its '|'; the template's name may use '\\'.
  DataFile GetDataFile(const std::string& entry) const;

 private:
  std::string Get(const std::string& key, const std::string& def) const;
  bool Put(const std::string& key, const std::string& value);
  int GetInt(const std::string& key, int def) const;
  std::string ConfigValue(const std::string& section, const std::string& key, size_t limit) const;

  std::string program_, settings_, config_;
  std::vector<std::string> ports_;
  std::string port_ = "*";
  std::vector<LanguageEntry> languages_;
  int language_ = -1;
  mutable std::mutex lock_;  // the settings file: the module layer writes it too
};

}  // namespace zv
