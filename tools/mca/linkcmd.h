// Link commands carried from .LNKCMD to the image linker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mca {

/// Placement limits of one segment named in a "-S CLASS(...)" command.
struct LinkEntry {
  std::string segment;
  bool has_low = false, has_high = false, has_page = false;
  uint32_t low = 0, high = 0, page = 0;
};

enum class LinkParse {
  NotSegmentCommand,  ///< another kind of link command: carried, ignored
  Ok,
  Malformed,
};

/// Reads "-S CLASS(SEG>lo, SEG<hi, SEG%page ...)"; an entry may chain limits
/// ("SEG>10000H%65536"). Numbers use the source syntax.
LinkParse ParseLinkCommand(std::string_view text, std::vector<LinkEntry>* entries);

}  // namespace mca
