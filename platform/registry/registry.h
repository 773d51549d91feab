// Settings stores of the tool set: the per-user application settings and the
// machine-wide keys that installers write (library folders, tool folders,
// engine settings). Both live in INI-style text files under the XDG folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::reg {

/// The kind of data a machine-wide value holds.
enum class Type { String, ExpandString, MultiString, Dword, Binary };

/// One named value of a key. `data` holds the bytes as stored: the text of a
/// string (no terminator unless one was stored explicitly), the strings of a
/// multi-string each ended by a NUL, the four little-endian bytes of a dword.
struct Value {
  std::string name;
  Type type = Type::String;
  std::string data;

  uint32_t Dword() const;  ///< 0 unless `type` is Dword with four bytes
  static Value Str(std::string name, std::string text, Type type = Type::String);
  static Value Num(std::string name, uint32_t n);
};

/// An INI-style file of sections ("[key path]") holding named values. Section
/// and value names compare without regard to case and keep the case they were
/// first written in. Lines the reader does not understand (comments, stray
/// text) are kept as they stand when the file is written back.
///
/// Value lines: `name=text` (a plain string, blanks around both trimmed) or
/// `"name"=<data>` with <data> one of `"text"`, `expand:"text"`,
/// `multi:"a\0b\0"`, `dword:0000002a`, `hex:01,ff`; quoted texts know the
/// escapes \\ \" \n \r \t \0 and \xHH.
class IniStore {
 public:
  /// Reads `path`; a missing file is an empty store, an unreadable one an error.
  bool Load(const std::string& path, std::string* err);
  /// Writes the store back to the path it was loaded from, through a
  /// temporary file in the same folder renamed over the old one, so a
  /// failed write never loses the old file. Missing folders are created.
  bool Save(std::string* err) const;

  bool HasSection(std::string_view section) const;
  std::vector<Value> Values(std::string_view section) const;  ///< in file order
  std::optional<Value> Get(std::string_view section, std::string_view name) const;
  void Set(std::string_view section, const Value& value);
  bool Remove(std::string_view section, std::string_view name);  ///< false when absent
  /// Removes the key's section and the sections of its subkeys ("key\\..."),
  /// with the lines that follow each header; false when there was none.
  bool RemoveKey(std::string_view section);

 private:
  struct Line {
    enum Kind { Other, Section, Entry } kind = Other;
    std::string raw;      ///< as read; empty for lines made here
    std::string section;  ///< normalised key path, for Section lines
    Value value;          ///< for Entry lines
    bool dirty = false;   ///< written afresh instead of `raw`
  };
  int FindSection(std::string_view section) const;  ///< index of its header line, or -1
  int FindEntry(std::string_view section, std::string_view name) const;

  std::string path_;
  std::vector<Line> lines_;
};

/// Whether two key or value names are the same: ASCII letters compare
/// without regard to case, every other byte as it is.
bool SameName(std::string_view a, std::string_view b);

/// Key path in the form stores use: parts separated by single backslashes,
/// no leading or trailing separator, a leading "HKEY_LOCAL_MACHINE" or
/// "HKLM" root dropped.
std::string NormaliseKey(std::string_view key);

/// Name of a key's default (unnamed) value, as component registrations use
/// it; stored as `""=...`.
inline constexpr std::string_view kDefaultValue = "";

// ---- Per-user settings: application, section, key, text value.

/// The file of one application's settings: $XDG_CONFIG_HOME/<app>/settings.ini
/// ($HOME/.config when XDG_CONFIG_HOME is unset or not absolute). Empty when
/// the application name cannot be a folder name.
std::string SettingsPath(std::string_view app);
/// The stored text, or `def` when the store, section or key is missing.
std::string GetSetting(std::string_view app, std::string_view section, std::string_view key,
                       std::string_view def = "");
bool SaveSetting(std::string_view app, std::string_view section, std::string_view key,
                 std::string_view value, std::string* err = nullptr);
bool DeleteSetting(std::string_view app, std::string_view section, std::string_view key,
                   std::string* err = nullptr);

// ---- Machine-wide keys.

/// Environment variable that names the machine-wide file instead of the
/// XDG location (tests, and installations kept elsewhere).
inline constexpr const char* kMachineStoreVar = "QUENLAR_MACHINE_REGISTRY";

/// $QUENLAR_MACHINE_REGISTRY when set, else quenlar/registry.ini in the first
/// folder of $XDG_CONFIG_DIRS (default /etc/xdg) that holds one, else in the
/// first folder.
std::string MachineStorePath();
bool MachineKeyExists(std::string_view key);
std::vector<Value> MachineValues(std::string_view key);  ///< empty when the key is missing
std::optional<Value> MachineValue(std::string_view key, std::string_view name);
/// The text of a String or ExpandString value, nothing for other kinds.
std::optional<std::string> MachineString(std::string_view key, std::string_view name);
bool SetMachineValue(std::string_view key, const Value& value, std::string* err = nullptr);
bool DeleteMachineValue(std::string_view key, std::string_view name, std::string* err = nullptr);
/// Removes a key with its values and all its subkeys; a missing key is no error.
bool DeleteMachineKey(std::string_view key, std::string* err = nullptr);

}  // namespace plat::reg
