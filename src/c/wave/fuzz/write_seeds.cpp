// Writes one short wave file of every kind WaveIO_Write knows into the folder named.
#include <tcl.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gs_result.h"
#include "waveio.h"

// Fills one buffer with a sine plus a small sawtooth and passes it to WaveIO_Write once for each
// kind. A kind that fails is reported and makes the exit status 1, but the later kinds are still
// written.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Tcl_FindExecutable(argv[0]);
  std::vector<int16_t> s(160);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(9000 * std::sin(0.3 * double(i)) + (i % 7) * 300);
  // Indexed by kind, so the order must follow the WAVEIO_ constants.
  const char* names[] = {"linear.sph", "shortpack.sph", "ulaw.sph", "pcm.wav", "ulaw.wav", "g721.wav"};
  GS_Result* r = GS_NewResult();
  int status = 0;
  for (int kind = WAVEIO_NIST_LINEAR; kind <= WAVEIO_RIFF_G721; ++kind) {
    std::string path = std::string(argv[1]) + "/" + names[kind];
    if (WaveIO_Write(r, path.c_str(), -1, -1, s.data(), int64_t(s.size()), 8000, kind, "seed") != 0) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), GS_GetResult(r));
      status = 1;
    }
  }
  GS_FreeResult(r);
  return status;
}
