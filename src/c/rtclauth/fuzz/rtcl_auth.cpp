// The handshake as a client meets it: the server's greeting line is the token, and the
// response is computed from it with the password (the input's second line).
#include <cstdint>
#include <string>

#include "rtclauth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t nl = text.find('\n');
  std::string token = text.substr(0, nl);
  std::string password = nl == std::string::npos ? "secret" : text.substr(nl + 1);
  std::string response, err;
  RtclAuth_Response(token, password, &response, &err);
  return 0;
}
