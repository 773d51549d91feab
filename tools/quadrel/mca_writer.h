// The packed stream as chip assembler source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings.h"

namespace qz {

/// The whole source text for `stream`; `when` is the "at %s on %s" time and date.
std::string MakeMca(const Settings& s, const std::vector<uint8_t>& stream, const std::string& time_text,
                    const std::string& date_text);

}  // namespace qz
