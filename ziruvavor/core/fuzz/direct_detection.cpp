// What a module wired straight to the port answers while the direct link
// looks for it. The input is the line's incoming side, written into a
// pseudo-terminal the proxy holds open (opening waits half a second for the
// module, so that happens once); what the proxy sent is taken back after.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "direct_port.h"
#include "protocol.h"

namespace {

int master = -1;
zv::CKirpoProxy* proxy;

// Bytes the host sent: only a prefix of "bbx " may go out.
void TakeSent() {
  std::string sent;
  char buffer[256];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) sent.append(buffer, n);
  if (std::string("bbx ").compare(0, sent.size(), sent) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int slave = -1;
  proxy = OpenDirectPort(&master, &slave);
  // Only a missing answer waits, and the bytes are there before they are asked for.
  proxy->SetDetectTimeout(20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64) return -1;
  if (size && write(master, data, size) != static_cast<ssize_t>(size)) std::abort();
  const bool found = proxy->Detect();
  const std::string name = proxy->GetDeviceName(), version = proxy->GetDeviceVersion();
  proxy->Purge();
  TakeSent();
  // A late byte can make a good answer look missing under load; a module found
  // must be one that answered the protocol's letters, and get its name.
  if (found) {
    if (size < 4 || data[1] != 'o' || data[2] != 'x') std::abort();
    if (name != (data[3] == 'A' ? "Kirpo" : "Vocamod") || version != "Rev " + std::to_string(int{data[3]} - 'A'))
      std::abort();
  } else if (!name.empty() || !version.empty() || proxy->LastError() != zv::kReplyTimeout) {
    std::abort();
  }
  return 0;
}
