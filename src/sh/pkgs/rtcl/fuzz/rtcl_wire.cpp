// What a remote-Tcl peer sends, as a connection reads it: the bytes come through the
// socket end (one of a socket pair here), then the login line (64 bytes at most), then whole objects
// rebuilt from their serial forms.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "rtclwire.h"
#include "setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpContainers();
  return 0;
}

// The objects after the login line keep their length words right through mutations.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  const auto* end = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
  return fz::MutateLengthPrefixed(data, size, max_size, seed, end ? size_t(end - data) + 1 : 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60000) return -1;  // what the socket holds at once, written before it is read
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  if (write(fds[1], data, size) != ssize_t(size)) std::abort();
  close(fds[1]);
  RtclWire wire;
  RtclWire_Attach(&wire, fds[0]);
  while (RtclWire_Fill(&wire, 1 << 16) > 0) {
  }
  std::string line;
  if (RtclWire_TakeLine(&wire, 64, &line) > 0) {
    const unsigned char* body = nullptr;
    size_t length = 0;
    while (RtclWire_PeekObject(&wire, &body, &length) > 0) {
      GS_Result* r = GS_NewResult();
      ObjEntry* e = Cntr_DeserializeBody(r, nullptr, body, length);
      RtclWire_Consume(&wire, length);
      if (e) Cntr_FreeObject(r, e);
      GS_FreeResult(r);
      if (!e) break;
    }
  }
  close(fds[0]);
  return 0;
}
