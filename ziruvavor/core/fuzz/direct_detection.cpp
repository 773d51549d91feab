// What a module wired straight to the port answers while the direct link
// looks for it. The input is the line's incoming side, written into a
// pseudo-terminal the proxy holds open (opening waits half a second for the
// module, so that happens once); what the proxy sent is taken back after.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "direct_port.h"
#include "protocol.h"

using direct::proxy;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  direct::Open();
  // Only a missing answer waits, and the bytes are on the line before they are asked for.
  proxy->SetDetectTimeout(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64) return -1;
  if (!direct::PutOnLine(data, size)) {
    proxy->Purge();
    return 0;
  }
  const bool found = proxy->Detect();
  const std::string name = proxy->GetDeviceName(), version = proxy->GetDeviceVersion();
  // What the host sends: 'b', and after an answer 'b' again, after 'o' an 'x', after 'x' a blank.
  std::string expected = "b";
  if (size >= 1) expected += 'b';
  if (size >= 2 && data[1] == 'o') expected += 'x';
  if (size >= 3 && data[1] == 'o' && data[2] == 'x') expected += ' ';
  const std::string sent = direct::TakeSent(expected.size(), found ? 200 : 1);
  proxy->Purge();
  if (expected.compare(0, sent.size(), sent) != 0) std::abort();
  // A module found must be one that answered the protocol's letters, and get its name.
  if (found) {
    if (size < 4 || data[1] != 'o' || data[2] != 'x' || sent != expected) std::abort();
    if (name != (data[3] == 'A' ? "Kirpo" : "Vocamod") || version != "Rev " + std::to_string(int{data[3]} - 'A'))
      std::abort();
  } else if (!name.empty() || !version.empty() || proxy->LastError() != zv::kReplyTimeout) {
    std::abort();
  }
  return 0;
}
