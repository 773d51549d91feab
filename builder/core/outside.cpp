/*
 * Picks the command line for Speex encoding: a user's own program must exist and be executable,
 * otherwise speexenc is used with the raw format spelled out.
 */
#include "outside.h"

#include <unistd.h>

#include "runner.h"

namespace builder {

std::vector<std::string> SpeexEncoderArgs(const std::string& quality, const std::string& raw, const std::string& spx) {
  const std::string own = BinFolder() + "/tolvar/spexpress";
  if (FileExists(own) && access(own.c_str(), X_OK) == 0) return {own, "-w", "--quality", quality, raw, spx};
  return {"speexenc", "-w", "--quality", quality, "--rate", "16000", "--le", raw, spx};
}

}  // namespace builder
