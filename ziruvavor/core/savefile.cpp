/*
 * Writes a whole file by way of a temporary one, reserves names for temporary files and words the
 * error shown when an export fails. The error number SaveWholeFile stores is of the kind
 * ExportErrorText takes.
 */
#include "savefile.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace zv {

namespace fs = std::filesystem;

bool SaveWholeFile(const std::string& path, std::string_view text, int* err) {
  std::string temp = path + ".tmp";
  {
    // A stream can fail without setting errno; clearing it keeps an older error from being
    // reported, and EIO stands in when none was set.
    errno = 0;
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
      *err = errno ? errno : EIO;
      std::error_code ignored;
      fs::remove(temp, ignored);
      return false;
    }
  }
  std::error_code e;
  fs::rename(temp, path, e);
  if (e) {
    *err = e.value();
    // This call overwrites e, so the rename's error has to be stored before it.
    fs::remove(temp, e);
    return false;
  }
  return true;
}

bool ReserveTempFile(const std::string& prefix, std::string* path) {
  const char* tmp = getenv("TMPDIR");
  std::error_code e;
  std::string folder = tmp && *tmp ? tmp : fs::temp_directory_path(e).string();
  std::string pattern = folder + "/" + prefix + "XXXXXX.tmp";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // The 4 is the length of ".tmp", which must directly follow the six X. mkstemps writes the
  // chosen name into the buffer, hence the writable copy.
  int fd = mkstemps(buf.data(), 4);
  if (fd < 0) return false;
  // The empty file stays on disk to hold the name; removing it is up to the caller.
  close(fd);
  *path = buf.data();
  return true;
}

std::string ExportErrorText(int err) {
  std::string text = "Could not export to the specified file.\n";
  // Without a positive error number the text ends after its first sentence.
  if (err > 0) text += std::string("\nThe following system error occurred:\n") + std::strerror(err);
  return text;
}

}  // namespace zv
