#include "alsaconf.h"

#include <stdlib.h>

#include "harness.h"

namespace th {

std::string UseOwnAlsaConfig(const std::filesystem::path& dir, const std::string& extra) {
  // Only what the tests open; the library's own alsa.conf would pull in every
  // plugin configuration installed on the machine.
  static const char kBase[] =
      "defaults.namehint.showall off\n"
      "defaults.namehint.basic on\n"
      "defaults.namehint.extended off\n"
      "ctl.hw { @args [ CARD ] @args.CARD { type string default \"0\" } type hw card $CARD }\n"
      "pcm.null { type null hint { show on description \"Discard all samples\" } }\n"
      "pcm.file { @args [ FILE FORMAT ] @args.FILE { type string } @args.FORMAT { type string default raw }\n"
      "           type file slave.pcm null file $FILE format $FORMAT }\n";
  const std::filesystem::path path = dir / "asound.conf";
  WriteFile(path, kBase + extra);
  setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  return path.string();
}

}  // namespace th
