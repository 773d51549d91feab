/*
 * Checks that project text ends up as UTF-8: valid UTF-8 is kept, other bytes are read as
 * Windows-1252, and a leading byte order mark is dropped. Cutting a text to its last characters
 * must not split one.
 */
#include "core/textcode.h"

#include <gtest/gtest.h>

namespace builder {
namespace {

TEST(Utf8, ValidityTable) {
  struct Case { const char* bytes; bool valid; } cases[] = {
      {"plain", true}, {"caf\xC3\xA9", true}, {"\xE2\x82\xAC", true}, {"\xF0\x9F\x8E\xB5", true},
      {"caf\xE9", false}, {"\xC0\xAF", false},        // overlong
      {"\xED\xA0\x80", false},                        // surrogate
      {"\xF4\x90\x80\x80", false},                    // past U+10FFFF
      {"\xE2\x82", false}, {"\x80", false}, {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(Windows1252, MapsTheHighHalf) {
  // Byte 81 has no character in Windows-1252 and becomes U+0081 instead of being lost.
  EXPECT_EQ(Windows1252ToUtf8("Caf\xE9 \x80 \x9F \xFF \x81"),
            "Caf\xC3\xA9 \xE2\x82\xAC \xC5\xB8 \xC3\xBF \xC2\x81");
  EXPECT_EQ(DecodeProjectText("\xEF\xBB\xBF[Misc]"), "[Misc]");
  EXPECT_EQ(DecodeProjectText("a\xC3\xA9"), "a\xC3\xA9");
  EXPECT_EQ(DecodeProjectText("a\xE9"), "a\xC3\xA9");
}

}  // namespace
}  // namespace builder

namespace builder {
namespace {

TEST(LastCharacters, CountsCharactersNotBytes) {
  EXPECT_EQ(LastCharacters("abcdef", 3), "def");
  EXPECT_EQ(LastCharacters("ab", 40), "ab");
  // The last two characters take 2 + 3 = 5 bytes.
  EXPECT_EQ(LastCharacters("x\xC3\xA9\xE2\x82\xAC", 2), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(LastCharacters("", 5), "");
}

}  // namespace
}  // namespace builder
