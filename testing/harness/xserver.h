// A virtual X server for tests of GUI programs and widgets: started by the
// test itself, with a cookie of its own, on a display number no parallel run
// is using.
#pragma once

#include <sys/types.h>

#include <string>

namespace th {

class XServer {
 public:
  XServer() = default;
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  /// Starts Xvfb (1024x768, 24 bits) and waits until it takes clients; tries
  /// display numbers from `base` on. Fails the current test when it cannot.
  bool Start(int base = 30000);
  void Stop();
  /// ":N", and the file of its cookie, for DISPLAY and XAUTHORITY.
  const std::string& Display() const { return display_; }
  const std::string& AuthFile() const { return auth_; }

 private:
  bool TryStart(int number);
  pid_t pid_ = -1;
  std::string display_, auth_, dir_;
};

}  // namespace th
