/*
 * Speaks the text into a scratch WAV with one program and has a second convert that into the
 * requested file, stopping at the first step that fails.
 */
#include "speech.h"

#include <gtest/gtest.h>

namespace th {

bool MakeSpeech(const TempDir& dir, const std::string& name, const std::string& text, int rate) {
  std::string espeak = RequireTool("espeak-ng", "espeak-ng");
  std::string sox = RequireTool("sox", "sox");
  if (espeak.empty() || sox.empty()) return false;
  std::string said = "_said_" + name;
  RunResult r = Run(espeak, {"-w", said, text}, dir.path());
  if (r.status != 0) {
    ADD_FAILURE() << "espeak-ng failed: " << r.err;
    return false;
  }
  r = Run(sox, {"-D", said, "-r", std::to_string(rate), "-c", "1", "-b", "16", name}, dir.path());
  // Removed before the status is looked at, so a failed conversion leaves no scratch file either.
  std::filesystem::remove(dir / said);
  if (r.status != 0) {
    ADD_FAILURE() << "sox failed: " << r.err;
    return false;
  }
  return true;
}

}  // namespace th
