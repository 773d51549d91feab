// Number texts as the builder reads and writes them: rounding half to even,
// the number a text begins with, whole-text conversions with range checks,
// and the locale-free float form of project files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace builder {

/// Rounds to the nearest whole number; halves go to the even neighbour
/// (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
double RoundHalfEven(double value);

/// The number that `text` begins with, 0 when it begins with none: leading
/// blanks and tabs, an optional sign, digits with an optional fraction and an
/// optional exponent ("E" or "e", optional sign, digits). "7.6x" gives 7.6,
/// "COM3" gives 0.
double LeadingNumber(std::string_view text);

/// The whole text as a decimal number: optional blanks around it, an
/// optional sign, digits with an optional fraction (a digit before the point
/// is optional), an optional exponent. False when anything else is there.
bool ParseDecimal(std::string_view text, double* value);

/// `value` rounded half to even into the type's range. False and "Overflow"
/// in `err` when the rounded value does not fit.
bool RoundToInt32(double value, int32_t* out, std::string* err);
bool RoundToInt16(double value, int16_t* out, std::string* err);

/// Shortest text that reads back as the same float, "." as decimal point,
/// a digit before the point, exponent as "E+nn" / "E-nn" when one is needed.
std::string FormatFloat(float value);

/// A figure as the windows show it: up to seven significant digits, without
/// trailing zeros ("2.5", "5000", "1.234568e+07").
std::string FormatFigure(double value);

/// Reads what `FormatFloat` writes (and the forms `ParseDecimal` accepts)
/// into a float. False when the text is not a number or overflows a float.
bool ParseFloat(std::string_view text, float* value);

}  // namespace builder
