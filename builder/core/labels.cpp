/*
 * Builds label text for sounds and converts option text to numbers and back. The label functions
 * judge bytes by one ASCII test, so the locale plays no part. AddressTextToLong picks the number
 * base and hands hexadecimal text to HexToLong, and FormatHexAddress writes the suffixed form that
 * AddressTextToLong recognises.
 */
#include "labels.h"

#include <cstdio>

#include "numtext.h"

namespace builder {

namespace {

bool IsLabelChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// UTF-8 bytes of the form 10xxxxxx continue a character that an earlier byte began.
bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// Skips continuation bytes, so "é" (C3 A9) gives a single underscore, from C3. Different texts can
// share a label: "a-b" and "a b" both become "a_b".
std::string MakeLabel(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsLabelChar(c)) {
      out += static_cast<char>(c);
    } else if (!IsContinuationByte(c)) {
      out += '_';  // one per character, however many bytes it takes
    }
  }
  return out;
}

bool IsLegalLabel(std::string_view text) {
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!IsLabelChar(c) && c != '_') return false;
  }
  return true;
}

std::string ListLabelText(const SoundEntry& s) {
  if (s.SubLabel == 0) return s.LabelName;
  return s.LabelName + " (" + std::to_string(s.SubLabel) + ")";
}

std::string QuotedLabel(const BuilderState& state, int index) {
  if (index > state.Sounds.Count()) return "";
  return "'" + ListLabelText(state.Sounds[index]) + "'";
}

bool HexToLong(std::string_view text, int32_t* value, std::string* err) {
  int64_t v = 0;
  bool digit = false;
  for (char ch : text) {
    char c = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c == ' ' || c == 'h') {
      continue;
    } else {
      *value = -1;
      return true;
    }
    v = v * 16 + d;
    // Tested after each digit, so v is at most 7fffffffh before the next multiplication and the
    // 64-bit value cannot wrap.
    if (v > 0x7FFFFFFF) {
      if (err) *err = "Overflow";
      return false;
    }
    digit = true;
  }
  *value = digit ? static_cast<int32_t>(v) : -1;
  return true;
}

// Scans backwards, and the last digit or "h" in the text decides the base for all of it: "1fh"
// meets the "h" first and gives 31, while "12" goes to ParseDecimal.
bool AddressTextToLong(std::string_view text, int32_t* value, std::string* err) {
  for (size_t i = text.size(); i-- > 0;) {
    char c = text[i];
    if (c == 'h' || c == 'H') {
      int32_t v;
      if (!HexToLong(text, &v, err)) return false;
      *value = v == -1 ? 0 : v;
      return true;
    }
    if (c >= '0' && c <= '9') {
      double d;
      if (!ParseDecimal(text, &d)) {
        if (err) *err = "Type mismatch";
        return false;
      }
      return RoundToInt32(d, value, err);
    }
  }
  *value = 0;
  return true;
}

std::string FormatHexAddress(int32_t value) {
  if (value == 0) return "0";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", static_cast<uint32_t>(value));
  std::string out = buf;
  if (out[0] == '9' || (out[0] >= 'a' && out[0] <= 'f')) out.insert(out.begin(), '0');
  return out + "h";
}

bool IsOstrelTarget(const BuilderState& state) { return state.Project.Target == kOstrel; }

}  // namespace builder
