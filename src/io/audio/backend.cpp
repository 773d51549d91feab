// The backend a setting names.
#include <filesystem>

#include "sound.h"

namespace snd {

Status MakeBackend(const std::string &setting, std::unique_ptr<Backend> *backend) {
  backend->reset();
  if (setting.empty() || setting == "alsa") {
    *backend = MakeAlsaBackend("");
    return "";
  }
  if (setting.rfind("alsa:", 0) == 0) {
    *backend = MakeAlsaBackend(setting.substr(5));
    return "";
  }
  if (setting == "null") {
    *backend = MakeNullBackend();
    return "";
  }
  if (setting.rfind("file:", 0) == 0) {
    std::string folder = setting.substr(5);
    bool realtime = false;
    const std::string suffix = ",realtime";
    if (folder.size() >= suffix.size() && folder.compare(folder.size() - suffix.size(), suffix.size(), suffix) == 0) {
      realtime = true;
      folder.resize(folder.size() - suffix.size());
    }
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
      return "sound file folder \"" + folder + "\" does not exist";
    *backend = MakeFileBackend(folder, realtime);
    return "";
  }
  return "unknown sound backend \"" + setting + "\": should be alsa, alsa:<pcm>, null or file:<folder>";
}

}  // namespace snd
