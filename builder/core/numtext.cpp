#include "numtext.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace builder {

double RoundHalfEven(double value) {
  if (!std::isfinite(value)) return value;
  double floor = std::floor(value);
  double diff = value - floor;
  if (diff < 0.5) return floor;
  if (diff > 0.5) return floor + 1.0;
  return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the number at the start of `text` (sign, digits, fraction,
// exponent), 0 when there is no digit in the mantissa.
size_t NumberLength(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    size_t expDigits = 0;
    while (j < text.size() && IsDigit(text[j])) ++j, ++expDigits;
    if (expDigits > 0) i = j;
  }
  return i;
}

double ToDouble(std::string_view number) {
  // strtod wants a terminated string; it is locale-dependent only in the
  // decimal point, which the C locale of our programs keeps as ".".
  std::string copy(number);
  return std::strtod(copy.c_str(), nullptr);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

double LeadingNumber(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  text.remove_prefix(start);
  size_t len = NumberLength(text);
  return len == 0 ? 0.0 : ToDouble(text.substr(0, len));
}

bool ParseDecimal(std::string_view text, double* value) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  size_t len = NumberLength(text);
  if (len == 0 || len != text.size()) return false;
  *value = ToDouble(text);
  return true;
}

namespace {

template <typename Int>
bool RoundToInt(double value, Int* out, std::string* err) {
  double r = RoundHalfEven(value);
  if (!(r >= static_cast<double>(std::numeric_limits<Int>::min()) &&
        r <= static_cast<double>(std::numeric_limits<Int>::max()))) {
    if (err) *err = "Overflow";
    return false;
  }
  *out = static_cast<Int>(r);
  return true;
}

}  // namespace

bool RoundToInt32(double value, int32_t* out, std::string* err) { return RoundToInt(value, out, err); }
bool RoundToInt16(double value, int16_t* out, std::string* err) { return RoundToInt(value, out, err); }

std::string FormatFigure(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", value);
  return buf;
}

std::string FormatFloat(float value) {
  if (value == 0.0f) return "0";  // also folds -0 into one form
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, res.ptr);
  size_t e = text.find('e');
  if (e != std::string::npos) text[e] = 'E';
  return text;
}

bool ParseFloat(std::string_view text, float* value) {
  double d;
  if (!ParseDecimal(text, &d)) return false;
  // Straight to float, so the shortest form written comes back bit for bit.
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  std::string copy(text);
  float f = std::strtof(copy.c_str(), nullptr);
  if (!std::isfinite(f)) return false;
  *value = f;
  return true;
}

}  // namespace builder
