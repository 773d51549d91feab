/*
 * Keeps the user's settings in one ini file and reads the program's own configuration from another
 * in the data folder beside the executable. The typed load and save methods go through Get and
 * Put, which lock the mutex around each access to the settings file. The port and language choices
 * depend on lists that have to be filled first: EnumPorts before LoadComPort, FindLanguages before
 * LoadLanguage. The language list starts with a built-in English entry, and translation files
 * found beside the program are added behind it.
 */
#include "settings.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "profile/profile.h"
#include "serial/serial.h"

namespace zv {

namespace {

const char kSection[] = "Settings";

std::string SelfPath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // This fallback has no slash, so GetAppFolder() then gives ".".
  return ec ? std::string("Vocamod-Ziruvavor") : p.string();
}

std::string UserSettingsPath(const std::string& program) {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as its specification asks; HOME is held to the same
  // rule.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.config";
  }
  if (!base.empty()) {
    std::filesystem::path folder = std::filesystem::path(base) / "Arvenna" / "Vocamod Ziruvavor";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec) return (folder / "Settings.ini").string();
  }
  // Reached when neither variable is usable or the folder cannot be created: /opt/app/tool then
  // keeps its settings in /opt/app/tool.ini.
  return std::filesystem::path(program).replace_extension(".ini").string();
}

}  // namespace

CAppSettings::CAppSettings() : CAppSettings(SelfPath(), "") {}

CAppSettings::CAppSettings(std::string programPath, std::string settingsPath)
    : program_(std::move(programPath)), settings_(std::move(settingsPath)) {
  if (settings_.empty()) settings_ = UserSettingsPath(program_);
  // Needs program_ to be set already, as the folder is cut from it.
  config_ = GetAppFolder() + "/data/Config.ini";
  // The built-in language has no translation file, so the program's own path stands in its place
  // and is what the loader receives.
  languages_.push_back({1033, program_, LanguageName(1033)});
}

std::string CAppSettings::GetAppFolder() const {
  size_t slash = program_.rfind('/');
  return slash == std::string::npos ? std::string(".") : program_.substr(0, slash);
}

std::string CAppSettings::Get(const std::string& key, const std::string& def) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::string value;
  return plat::profile::GetString(settings_, kSection, key, &value) ? value : def;
}

bool CAppSettings::Put(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> hold(lock_);
  return plat::profile::WriteString(settings_, kSection, key, value);
}

int CAppSettings::GetInt(const std::string& key, int def) const {
  std::string text = Get(key, "");
  // Text without a leading number gives def, as a missing key does; trailing text is ignored, so
  // "12abc" reads as 12.
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str()) return def;
  return static_cast<int>(v);
}

bool CAppSettings::EnumPorts() {
  ports_ = plat::serial::ListPorts();
  return true;
}

void CAppSettings::LoadComPort() {
  // Get locks the mutex itself, so it has to be called before the lock below is taken.
  std::string stored = Get("ComPort", "*");
  bool listed = false;
  for (const std::string& p : ports_) listed = listed || p == stored;
  std::lock_guard<std::mutex> hold(lock_);
  // A stored port that is not listed gives way to the first one listed. With an empty list the
  // stored name stays, which is "*" when nothing was saved. The replacement is not written back to
  // the settings.
  port_ = (!listed && !ports_.empty()) ? ports_.front() : stored;
}

std::string CAppSettings::GetComPort() const {
  std::lock_guard<std::mutex> hold(lock_);
  return port_;
}

void CAppSettings::SetComPort(const std::string& name) {
  // Put takes and releases the lock on its own; calling it under the lock below would deadlock.
  Put("ComPort", name);
  std::lock_guard<std::mutex> hold(lock_);
  port_ = name;
}

bool CAppSettings::SaveWindowPos(const WindowPlacement& p, bool normal) {
  // Eight ints of up to 11 characters, seven commas and the terminator need at most 96 bytes.
  char text[160];
  // With `normal` the last four fields are fixed, so a window at 10,20 to 810,620 is stored as
  // "10,20,810,620,1,0,0,0".
  snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d,%d,%d", p.left, p.top, p.right, p.bottom, normal ? 1 : p.show,
           normal ? 0 : p.flags, normal ? 0 : p.minX, normal ? 0 : p.minY);
  return Put("MainWndPos", text);
}

bool CAppSettings::LoadWindowPos(WindowPlacement* placement, bool normal) const {
  std::string text = Get("MainWndPos", "*");
  int v[8];
  char tail = 0;
  // The extra %c catches trailing text: it would make the result 9, so exactly eight numbers and
  // nothing after them pass. The default "*" matches none, and on failure *placement is left as it
  // was.
  if (sscanf(text.c_str(), "%d,%d,%d,%d,%d,%d,%d,%d%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
             &tail) != 8)
    return false;
  *placement = WindowPlacement{v[0], v[1], v[2], v[3], normal ? 1 : v[4], normal ? 0 : v[5], v[6], v[7]};
  return true;
}

bool CAppSettings::SaveSplitPos(int position) { return Put("SplitPos", std::to_string(position)); }
// -1 tells the caller that no usable position is stored.
int CAppSettings::LoadSplitPos() const { return GetInt("SplitPos", -1); }
bool CAppSettings::SaveLangVR(int language) { return Put("LangVR", std::to_string(language)); }
int CAppSettings::LoadLangVR() const { return GetInt("LangVR", 0); }
// The default is the id of the built-in entry, so a first start selects English.
int CAppSettings::LoadLangID() const { return GetInt("LangID", 1033); }

std::string LanguageName(int id) {
  // By primary language: the sublanguage would name a country, not a language.
  static const std::pair<int, const char*> names[] = {
      {0x01, "Arabic"},    {0x02, "Bulgarian"},  {0x03, "Catalan"},    {0x04, "Chinese"},   {0x05, "Czech"},
      {0x06, "Danish"},    {0x07, "German"},     {0x08, "Greek"},      {0x09, "English"},   {0x0A, "Spanish"},
      {0x0B, "Finnish"},   {0x0C, "French"},     {0x0D, "Hebrew"},     {0x0E, "Hungarian"}, {0x0F, "Icelandic"},
      {0x10, "Italian"},   {0x11, "Japanese"},   {0x12, "Korean"},     {0x13, "Dutch"},     {0x14, "Norwegian"},
      {0x15, "Polish"},    {0x16, "Portuguese"}, {0x18, "Romanian"},   {0x19, "Russian"},   {0x1A, "Croatian"},
      {0x1B, "Slovak"},    {0x1C, "Albanian"},   {0x1D, "Swedish"},    {0x1E, "Thai"},      {0x1F, "Turkish"},
      {0x20, "Urdu"},      {0x21, "Indonesian"}, {0x22, "Ukrainian"},  {0x23, "Belarusian"}, {0x24, "Slovenian"},
      {0x25, "Estonian"},  {0x26, "Latvian"},    {0x27, "Lithuanian"}, {0x29, "Persian"},   {0x2A, "Vietnamese"},
      {0x2B, "Armenian"},  {0x2D, "Basque"},     {0x2F, "Macedonian"}, {0x36, "Afrikaans"}, {0x37, "Georgian"},
      {0x38, "Faroese"},   {0x39, "Hindi"},      {0x3E, "Malay"},      {0x41, "Swahili"},   {0x56, "Galician"},
  };
  // The low ten bits hold the primary language: 1033 (0x409) and 2057 (0x809) both give 0x09,
  // English.
  for (const auto& [primary, name] : names)
    if (primary == (id & 0x3FF)) return name;
  // FindLanguages relies on the empty name to pass over ids that are not in the table.
  return "";
}

// Adds to the list without clearing it, so a second call would list the same files again.
void CAppSettings::FindLanguages() {
  std::filesystem::path program(program_);
  // The program's base name: on this system it usually has no extension.
  std::string base = program.stem().string() + "-";
  std::error_code ec;
  // If the folder cannot be opened, ec takes the error and the loop has nothing to visit.
  for (const auto& file : std::filesystem::directory_iterator(program.parent_path(), ec)) {
    std::string name = file.path().filename().string();
    if (file.path().extension() != ".qm" || name.compare(0, base.size(), base) != 0) continue;
    std::string title = file.path().stem().string();
    // The id is what follows the last dash: for a program called tool, "tool-1031.qm" gives
    // "1031", and 1031 & 0x3FF is 7, German.
    std::string tail = title.substr(title.rfind('-') + 1);
    size_t digits = 0;
    while (digits < tail.size() && digits < 9 && tail[digits] >= '0' && tail[digits] <= '9') ++digits;
    if (digits == 0) continue;
    // At most nine digits were counted, so the value fits an int and stoi cannot throw.
    int id = std::stoi(tail.substr(0, digits));
    std::string english = LanguageName(id);
    if (english.empty()) continue;
    languages_.push_back({id, file.path().string(), english});
  }
}

void CAppSettings::LoadLanguage(const LanguageLoader& load) {
  int id = LoadLangID();
  // Goes through the whole list, so if several files carry the stored id, the last one that loads
  // becomes the current language. If none loads, language_ keeps its value.
  for (size_t k = 0; k < languages_.size(); ++k)
    if (languages_[k].id == id && load(languages_[k].path)) language_ = static_cast<int>(k);
}

bool CAppSettings::SetLanguage(int index, const LanguageLoader& load) {
  if (index < 0 || index >= static_cast<int>(languages_.size())) return false;
  // Loading comes first: when it fails, both the current language and the stored id stay as they
  // were.
  if (!load(languages_[static_cast<size_t>(index)].path)) return false;
  language_ = index;
  Put("LangID", std::to_string(languages_[static_cast<size_t>(index)].id));
  return true;
}

std::string CAppSettings::ConfigValue(const std::string& section, const std::string& key, size_t limit) const {
  std::string value;
  // The length check keeps a value that is a single quote character from counting as its own pair.
  plat::profile::GetString(config_, section, key, &value);
  // As the system's profile reader does: one pair of enclosing quotes goes.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  // The limit counts bytes and applies after the quotes are gone.
  return value.substr(0, limit);
}

std::string CAppSettings::GetBridgeFile(const std::string& section) const { return ConfigValue(section, "Bridge", 260); }
std::string CAppSettings::GetTemplate(const std::string& section) const { return ConfigValue(section, "Template", 520); }

std::vector<std::string> CAppSettings::GetConfigSections() const {
  std::vector<std::string> names;
  plat::profile::GetSectionNames(config_, &names);
  return names;
}

DataFile CAppSettings::GetDataFile(const std::string& entry) const {
  std::string fields[4];
  size_t at = 0;
  // Splits at the first three bars; the fourth field takes the rest, bars included.
  // "x\\y.t|inc|Text|A|B" gives "x\\y.t", "inc", "Text" and "A|B". Fields the entry lacks stay
  // empty.
  for (int k = 0; k < 4 && at <= entry.size(); ++k) {
    size_t bar = k < 3 ? entry.find('|', at) : std::string::npos;
    if (bar == std::string::npos) bar = entry.size();
    fields[k] = entry.substr(at, bar - at);
    // After the last field this lands one past the end, which stops the loop; an entry ending in a
    // bar still gets its empty field.
    at = bar + 1;
  }
  // Only the path field has its backslashes turned; in the other fields they are kept as written.
  std::replace(fields[0].begin(), fields[0].end(), '\\', '/');
  DataFile file;
  // An empty path stays empty, so the caller can tell it from the data folder itself.
  file.templatePath = fields[0].empty() ? "" : GetAppFolder() + "/data/" + fields[0];
  file.extension = fields[1];
  file.fileTypes = fields[2];
  file.tagPattern = fields[3];
  return file;
}

}  // namespace zv
