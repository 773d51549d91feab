// The refresh timer's view of the source waves. Their folders are watched for
// changes, so a tick asks the file system only about waves something touched
// since it last looked; a folder that cannot be watched, a queue that
// overflowed or a system without notifications falls back to asking about
// every wave, as before.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "state.h"

namespace builder {

class SourceWaveWatch {
 public:
  SourceWaveWatch() = default;
  ~SourceWaveWatch();
  SourceWaveWatch(const SourceWaveWatch&) = delete;
  SourceWaveWatch& operator=(const SourceWaveWatch&) = delete;

  /// Takes the notifications that arrived since the last tick. Looks between
  /// BeginTick and EndTick may answer from what is known; outside them every
  /// look asks the file system.
  void BeginTick();
  void EndTick() { inTick_ = false; }
  /// What RegularFileDateTime(path) says now.
  std::optional<DateTime> Look(const std::string& path);
  /// Asks the file system every time from now on, as where notifications
  /// are not available.
  void Disable();
  /// True once notifications are set up and not disabled.
  bool Watching() const { return fd_ >= 0; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <class V>
  using Map = std::unordered_map<std::string, V, Hash, std::equal_to<>>;
  struct Known {
    bool kept;  ///< false: asked again every time
    std::optional<DateTime> stamp;
  };
  struct Folder {
    int wd = -1;  ///< -1: not watched (yet)
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t checked = 0;  ///< the tick that last confirmed the path still names this folder
  };

  bool Open();
  Folder* Confirm(std::string_view dir);
  void Forget(int wd);

  int fd_ = -1;
  bool disabled_ = false;
  bool inTick_ = false;
  uint64_t tick_ = 0;
  Map<Folder> folders_;
  std::unordered_map<int, Map<Known>> known_;  ///< by folder watch: what each file's look gave
  /// By file watch: the folder watches and names that file's changes make stale (a second name
  /// elsewhere changes it without a word to its folder).
  std::unordered_map<int, std::vector<std::pair<int, std::string>>> files_;
};

}  // namespace builder
