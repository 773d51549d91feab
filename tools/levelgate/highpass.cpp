/*
 * Filters a raw file of 16-bit samples into a second file, 256 samples at a time, and records the
 * largest output magnitude. The filter is recursive: its four past terms in `w` live outside the
 * read loop, so block boundaries leave no trace in the result. Both files close on every return
 * path.
 */
#include "highpass.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "toolscommon/paths.h"
#include "toolscommon/wavfile.h"

namespace levelgate {

bool HighPassRaw(const std::string& src, const std::string& dst, uint32_t* peak, std::string* err) {
  static const double kB[5] = {0.968873257574937, -3.875119502215254, 5.812492507282206, -3.875119502215252,
                               0.968873257574936};
  static const double kA[4] = {-3.936378392847541, 5.811523908817312, -3.813860335953871, 0.938715389243872};
  using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;
  FilePtr in(tc::OpenFile(src, "rb"), std::fclose);
  FilePtr out(tc::OpenFile(dst, "wb"), std::fclose);
  if (!in || !out) {
    *err = "\nError in preprocessor: unable to open file " + (in ? dst : src) + "\n";
    return false;
  }
  double w[5] = {0, 0, 0, 0, 0};  // w[0] newest
  std::vector<int16_t> buf(256);
  *peak = 0;
  size_t got;
  while ((got = tc::ReadSamples(in.get(), buf.data(), buf.size())) > 0) {
    for (size_t i = 0; i < got; ++i) {
      double w0 = buf[i] - (kA[0] * w[1] + kA[1] * w[2] + kA[2] * w[3] + kA[3] * w[4]);
      double y = kB[0] * w0 + kB[1] * w[1] + kB[2] * w[2] + kB[3] * w[3] + kB[4] * w[4];
      // The shift must follow the output sum, which still needs the four previous terms in w[1] to
      // w[4].
      std::copy_backward(w, w + 4, w + 5);
      w[1] = w0;
      // Clamping precedes the cast because converting an out-of-range double is undefined.
      int16_t s = static_cast<int16_t>(std::clamp(y, -32768.0, 32767.0));
      buf[i] = s;
      *peak = std::max<uint32_t>(*peak, static_cast<uint32_t>(s < 0 ? -s : s));
    }
    if (!tc::WriteSamples(out.get(), buf.data(), got)) {
      *err = "\nError in preprocessor: unable to write file " + dst + "\n";
      return false;
    }
  }
  return true;
}

}  // namespace levelgate
