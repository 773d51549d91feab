// The remote-Tcl password handshake: tokens and responses.
#include <crypt.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "rtclauth.h"

const char kRtclTokenAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxy";

bool RtclAuth_Token(std::string *token, std::string *err) {
  const unsigned n = sizeof kRtclTokenAlphabet - 1;  // 61
  // The largest multiple of n below 256: bytes above it are drawn again, so
  // every character is equally likely.
  const unsigned limit = 256 - 256 % n;
  token->clear();
  while (token->size() < 9) {
    unsigned char bytes[32];
    ssize_t got = getrandom(bytes, sizeof bytes, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      *err = std::string("no random source: ") + strerror(errno);
      return false;
    }
    for (ssize_t i = 0; i < got && token->size() < 9; ++i)
      if (bytes[i] < limit) token->push_back(kRtclTokenAlphabet[bytes[i] % n]);
  }
  return true;
}

bool RtclAuth_Response(const std::string &token, const std::string &password, std::string *response,
                       std::string *err) {
  // A salt text this short never comes from a server of ours (tokens have
  // nine characters); any five letters will do.
  std::string salt = token.size() > 2 ? token : std::string("Qvmbr");
  std::string key = salt.substr(2);
  for (size_t i = 0; i < key.size() && i < password.size() && key[i] && password[i]; ++i) {
    int k = (static_cast<unsigned char>(key[i]) ^ static_cast<unsigned char>(password[i])) & 0x7F;
    if (k < '0') k += '0';
    key[i] = static_cast<char>(k);
  }
  if (key.size() > 8) key.resize(8);
  auto data = std::make_unique<crypt_data>();
  memset(data.get(), 0, sizeof *data);
  const char *out = crypt_r(key.c_str(), salt.c_str(), data.get());
  if (!out || out[0] == '*' || strlen(out) != 13) {
    *err = "cannot compute the response to token \"" + token + "\"";
    return false;
  }
  *response = out;
  return true;
}
