// Texture maps as Morph decodes them: JPEG bytes into RGBA pixels.
#include <cstdint>
#include <string>

#include "morphpkg.h"
#include "xmalloc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MorphTexture texture{};
  std::string error;
  if (morphpkg::DecodeJpeg(data, size, &texture, &error)) XFREE(texture.pixels);
  return 0;
}
