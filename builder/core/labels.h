// Labels of sounds and the address texts of build options.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state.h"

namespace builder {

/// `text` with every character other than A-Z, a-z and 0-9 replaced by one
/// "_" (a multi-byte character counts as one). Case and leading digits stay.
std::string MakeLabel(std::string_view text);

/// True when every character is A-Z, a-z, 0-9 or "_"; the empty text is legal.
bool IsLegalLabel(std::string_view text);

/// The label as the sound list shows it: with " (n)" after it when the
/// sub-label n is not 0.
std::string ListLabelText(const SoundEntry& sound);

/// "'" label "'" of sound `index` (counted from 1), with " (n)" before the
/// closing apostrophe when its sub-label n is not 0; "" past the last sound.
/// An index below 1 throws std::out_of_range (a subscript error).
std::string QuotedLabel(const BuilderState& state, int index);

/// Value of the hexadecimal digits of `text` (either case; blanks and "h"
/// anywhere are skipped); -1 when another character occurs or no digit does.
/// A value past 7fffffffh is an overflow: false, "Overflow" in `err`.
bool HexToLong(std::string_view text, int32_t* value, std::string* err);

/// A count or size typed as decimal, or as hexadecimal with an "h" suffix.
/// Empty or digit-free text gives 0; hexadecimal text that `HexToLong`
/// refuses gives 0. A decimal text that is not a number fails with "Type
/// mismatch", one out of range with "Overflow".
bool AddressTextToLong(std::string_view text, int32_t* value, std::string* err);

/// Lower-case hexadecimal followed by "h", with a "0" in front of a leading
/// 9 or letter (1ffffh, 09000h, 0a000h); 0 gives "0".
std::string FormatHexAddress(int32_t value);

/// True when the open project targets the second chip family.
bool IsOstrelTarget(const BuilderState& state);

}  // namespace builder
