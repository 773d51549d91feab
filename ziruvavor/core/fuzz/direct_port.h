// The direct link's proxy on a pseudo-terminal, opened once per fuzz process
// (opening waits half a second for the module) with no pause between bytes,
// and the line the targets write the module's answers into.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzsupport.h"
#include "proxy.h"
#include "settings.h"

namespace direct {

inline int master = -1, slave = -1;
inline zv::CKirpoProxy* proxy;

/// Opens the proxy on a new pseudo-terminal. The line runs at its fastest: the
/// proxy waits for an answer as long as the bytes take to cross the line, which
/// only an answer that is not there pays, and the answers are there before they
/// are asked for. What is left of a missing answer's wait is its time-out.
inline void Open() {
  char name[256];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) std::abort();
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  auto* settings = new zv::CAppSettings(fz::ScratchPath("ziruvavor"), fz::ScratchPath("ziruvavor.ini"));
  proxy = new zv::CKirpoProxy(settings);
  if (!proxy->Open(name)) std::abort();
  proxy->SetBytePause(0);
  if (proxy->Port().Setup(921600, 8, plat::serial::Parity::None, plat::serial::StopBits::One) != 0) std::abort();
}

// Bytes written to the master reach the port's side a moment later: wait
// until the line holds them all, so that no answer counts as missing or
// stays behind for the next input.
inline size_t Queued() {
  int queued = 0;
  if (ioctl(slave, FIONREAD, &queued) != 0) std::abort();
  return static_cast<size_t>(queued);
}

inline bool AwaitLine(size_t count) {
  for (int tries = 0; tries < 2000; ++tries) {
    if (Queued() >= count) return true;
    usleep(50);
  }
  return false;
}

/// What the host sent, up to `want` bytes, waiting up to `waitMs` for each
/// piece: they too reach the master a moment later, and purging the port would
/// drop those still on their way.
inline std::string TakeSent(size_t want, int waitMs) {
  std::string sent;
  char buffer[256];
  while (sent.size() < want) {
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, waitMs) <= 0) break;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    sent.append(buffer, static_cast<size_t>(n));
  }
  return sent;
}

/// The input's answers onto the line, after anything of the last input: false
/// when the machine is too busy to get them there, and nothing is checked.
inline bool PutOnLine(const uint8_t* answers, size_t count) {
  TakeSent(SIZE_MAX, 0);
  for (int tries = 0; Queued() > 0; ++tries) {
    if (tries == 2000) return false;
    proxy->Purge();
    usleep(50);
  }
  size_t done = 0;
  for (int tries = 0; done < count; ++tries) {
    if (tries == 2000) return false;
    const ssize_t n = write(master, answers + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN) {
      std::abort();
    } else {
      usleep(50);
    }
  }
  return AwaitLine(count);
}

}  // namespace direct
