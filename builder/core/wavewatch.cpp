#include "wavewatch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace builder {

namespace {

constexpr uint32_t kFileMask = IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_MASK_ADD;
constexpr uint32_t kMask = kFileMask | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                           IN_MOVE_SELF | IN_ONLYDIR;

// Network and user-space file systems do not notify of changes made elsewhere.
bool NotifiesEveryChange(const char* dir) {
  struct statfs fs;
  if (statfs(dir, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
      return false;
    default:
      return true;
  }
}

}  // namespace

SourceWaveWatch::~SourceWaveWatch() {
  if (fd_ >= 0) close(fd_);
}

void SourceWaveWatch::Disable() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  disabled_ = true;
  folders_.clear();
  known_.clear();
  files_.clear();
}

bool SourceWaveWatch::Open() {
  if (fd_ < 0 && !disabled_) fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  return fd_ >= 0;
}

void SourceWaveWatch::Forget(int wd) {
  known_.erase(wd);
  for (auto& [dir, f] : folders_)
    if (f.wd == wd) f.wd = -1;
}

void SourceWaveWatch::BeginTick() {
  inTick_ = true;
  ++tick_;
  if (!Open()) return;
  alignas(inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) known_.clear();  // events may be lost: look again at everything
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + e->len;
      if (e->mask & IN_Q_OVERFLOW) {
        for (auto& [wd, files] : known_) files.clear();
        continue;
      }
      if (auto file = files_.find(e->wd); file != files_.end()) {
        for (const auto& [wd, name] : file->second) {
          auto folder = known_.find(wd);
          if (folder == known_.end()) continue;
          auto it = folder->second.find(std::string_view(name));
          if (it != folder->second.end()) folder->second.erase(it);
        }
        if (e->mask & IN_IGNORED) files_.erase(file);
        continue;
      }
      if (e->mask & IN_IGNORED) {
        Forget(e->wd);
        continue;
      }
      auto folder = known_.find(e->wd);
      if (folder == known_.end()) continue;
      // The folder itself changed (moved, removed, its access rights): nothing in it is known any more.
      if (e->len == 0 || (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
        folder->second.clear();
        continue;
      }
      auto file = folder->second.find(std::string_view(e->name));
      if (file != folder->second.end()) folder->second.erase(file);
    }
  }
}

SourceWaveWatch::Folder* SourceWaveWatch::Confirm(std::string_view dir) {
  auto it = folders_.find(dir);
  if (it == folders_.end()) it = folders_.emplace(std::string(dir), Folder{}).first;
  Folder& f = it->second;
  if (f.checked == tick_) return f.wd >= 0 ? &f : nullptr;
  f.checked = tick_;
  // One look per folder and tick: a rename further up the path can put another folder in its place.
  const char* path = it->first.c_str();
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
    f.wd = -1;
    return nullptr;
  }
  if (f.wd >= 0 && st.st_dev == f.dev && st.st_ino == f.ino) return &f;
  f.wd = -1;
  if (!NotifiesEveryChange(path)) return nullptr;
  // The same watch before and after the stat: the folder was not swapped in between.
  int wd = inotify_add_watch(fd_, path, kMask);
  if (wd < 0 || stat(path, &st) != 0 || inotify_add_watch(fd_, path, kMask) != wd) return nullptr;
  f.wd = wd;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  return &f;
}

std::optional<DateTime> SourceWaveWatch::Look(const std::string& path) {
  if (!inTick_ || fd_ < 0) return RegularFileDateTime(path);
  const size_t slash = path.rfind('/');
  const std::string_view whole(path);
  const std::string_view dir = slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
  const std::string_view name = slash == std::string::npos ? whole : whole.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return RegularFileDateTime(path);
  Folder* f = Confirm(dir);
  if (!f) return RegularFileDateTime(path);
  Map<Known>& files = known_[f->wd];
  auto it = files.find(name);
  if (it != files.end()) return it->second.kept ? it->second.stamp : RegularFileDateTime(path);
  // A missing wave comes back through its folder; a regular file's own watch
  // also hears of changes through its other names. Anything else is asked
  // about every time.
  struct stat st;
  bool kept = false;
  if (lstat(path.c_str(), &st) != 0) {
    kept = errno == ENOENT;
  } else if (S_ISREG(st.st_mode)) {
    int wd = inotify_add_watch(fd_, path.c_str(), kFileMask | IN_DONT_FOLLOW);
    if (wd >= 0) {
      kept = true;
      auto& names = files_[wd];
      std::pair<int, std::string> entry(f->wd, std::string(name));
      if (std::find(names.begin(), names.end(), entry) == names.end()) names.push_back(std::move(entry));
    }
  }
  std::optional<DateTime> stamp = RegularFileDateTime(path);
  files.emplace(std::string(name), Known{kept, stamp});
  return stamp;
}

}  // namespace builder
