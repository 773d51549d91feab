// The direct link's proxy on a pseudo-terminal, opened once per fuzz process
// (opening waits half a second for the module) with no pause between bytes.
#pragma once

#include <fcntl.h>
#include <pty.h>

#include <cstdlib>

#include "fuzzsupport.h"
#include "proxy.h"
#include "settings.h"

inline zv::CKirpoProxy* OpenDirectPort(int* master, int* slave) {
  char name[256];
  if (openpty(master, slave, name, nullptr, nullptr) != 0) std::abort();
  fcntl(*master, F_SETFL, fcntl(*master, F_GETFL) | O_NONBLOCK);
  auto* settings = new zv::CAppSettings(fz::ScratchPath("ziruvavor"), fz::ScratchPath("ziruvavor.ini"));
  auto* proxy = new zv::CKirpoProxy(settings);
  if (!proxy->Open(name)) std::abort();
  proxy->SetBytePause(0);
  return proxy;
}
