// A zone file read by the overlap rule of the instrument list, as the new
// instrument and as a checked one.
#include <cstdint>

#include "core/instruments.h"
#include "core/state.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string plain = [] {
    const char z[] = "zone\n0\n0 127\nzone\n128\n35 81\n";
    return fz::ScratchFile("plain.zon", reinterpret_cast<const uint8_t*>(z), sizeof z - 1);
  }();
  const std::string zone = fz::BytesFile(data, size);
  builder::BuilderState st;
  st.Instruments.Append(builder::InstrumentEntry{plain, true, false});
  builder::AddInstrument(st, zone, false);
  builder::AddInstrument(st, plain, false);
  return 0;
}
