#include "mca_writer.h"

#include "toolscommon/format.h"

namespace qz {

std::string MakeMca(const Settings& s, const std::vector<uint8_t>& stream, const std::string& time_text,
                    const std::string& date_text) {
  std::string o = "; Kelvane QZ synthesis file\n";
  o += "; Generated from " + s.output + " by " + kVersion + " at " + time_text + " on " + date_text + "\n";
  o += ";\n; Copyright (c) Quenlar\n\n";
  o += "\n    .PUBLIC  " + s.symbol + "\n\n";
  o += "\n .TYPE " + s.symbol + "(.NOCHECK)\n";
  o += "\n .RSEG " + s.segment + ", " + s.area + "\n\n";
  o += "\n" + s.symbol + ":";
  const char* guard = nullptr;
  if (s.mode == kAdpcm || s.mode == kBits8) guard = "_USE_PCM_";
  if (s.mode == kQz) guard = s.pulses == 0 ? "_USE_QZM_" : "_USE_QZH_";
  if (guard) {
    const std::string g = guard;
    o += "\n.IF .NOT (.DEFINED " + g + ")\n    .EXTRNN " + g + "\n    DUMMY .SET " + g + "\n.ENDIF\n";
  }
  const char* row = "\n    .db1 ";
  o += "\n";
  o += row;
  const size_t n = stream.size();
  const bool codebook = n > 7 && stream[3] == 199;
  o.reserve(o.size() + 6 * n);
  for (size_t k = 0; k < n; ++k) {
    if (codebook && k >= 4 && k <= 6) continue;
    tc::AppendThreeColumns(&o, stream[k]);
    if (codebook && k == 3) {
      o += "\n.IF .NOT (.DEFINED QZCB)\n    .EXTRN (const) QZCB\n.ENDIF\n";
      o += row;
      o += ".LOW QZCB, .HIGH QZCB, .BYTE3 QZCB,";
      continue;
    }
    if (k + 1 < n) o += (k % 14 == 13) ? row : ", ";
  }
  o += "\n .end";
  return o;
}

}  // namespace qz
