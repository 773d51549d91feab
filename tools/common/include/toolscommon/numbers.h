// Numbers in text inputs, read as atoi reads them but never wrapped.
#pragma once

namespace tc {

/// The number at the start of `text` as atoi reads it (blanks, a sign, digits;
/// 0 when there are none) into `value`; false, and `value` untouched, when it
/// lies outside [lo, hi], however many digits it has.
bool LeadingInt(const char* text, long long lo, long long hi, int* value);

}  // namespace tc
