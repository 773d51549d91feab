// The project's instrument list: the chip library's standard set, custom
// zone files, and the rule that a new instrument unchecks the checked ones
// whose zones it overlaps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace builder {

struct BuilderState;
struct InstrumentEntry;

/// The zone file of an instrument: a standard one's path joined to the
/// library's instruments folder, a custom one's path as stored.
std::string InstrumentFile(const BuilderState& st, const InstrumentEntry& in);

/// The next decimal number of `text` from `pos` (1-based), skipping what is
/// not a digit; `pos` is left after it. 0 when no digit follows.
int32_t ParseNextNumber(std::string_view text, size_t& pos);

/// Unchecks every other checked instrument that plays a (program, note) of
/// instrument `index`'s zones. A zone file that cannot be read, or a number
/// out of range, ends it quietly.
void UncheckOverlappingInstruments(BuilderState& st, int index);

/// Puts a checked instrument at the top of the list and applies the rule.
void AddInstrument(BuilderState& st, const std::string& path, bool standard);

/// Adds the library's standard set (first family only): the ".zon" files of
/// each folder of the instruments folder, both in sorted order.
void AddStandardInstruments(BuilderState& st);

}  // namespace builder
