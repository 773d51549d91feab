// Wave files as `wave read` reads them (RIFF, NIST SPHERE with shortpack and shorten,
// .au). The first byte picks the channel and whether a time range is asked for.
#include <tcl.h>

#include <cstdint>

#include "fuzzsupport.h"
#include "gs_result.h"
#include "waveio.h"
#include "xmalloc.h"

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
  Tcl_FindExecutable((*argv)[0]);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int channel = data[0] % 3;
  bool ranged = data[0] & 4;
  std::string path = fz::BytesFile(data + 1, size - 1);
  GS_Result* r = GS_NewResult();
  int16_t* samples = nullptr;
  char* header = nullptr;
  float rate = 0;
  int64_t n = WaveIO_Read(r, path.c_str(), ranged ? 2.5 : 0, ranged ? 11.0 : -1, &samples, &rate, &header, channel);
  if (n >= 0) XFREE(samples);
  if (header) XFREE(header);
  GS_FreeResult(r);
  return 0;
}
