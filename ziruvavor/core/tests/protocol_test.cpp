// How values travel: one table of values and the bytes on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol.h"

namespace {

// Checks the protocol helpers against fixed tables of values, wire bytes and error texts, with no
// module attached. Each row of the first test is encoded, turned back into what it came from, and
// its bytes compared with the row. The later tests start from received values or codes and also
// cover input that must be refused.
TEST(Protocol, ValuesAndTheirWireBytes) {
  struct Case {
    const char* what;
    int value;
    std::string wire;
  } cases[] = {
      {"value", 0, "A"},
      {"value", 25, "Z"},
      {"value", 31, "\x60"},
      {"value", -1, "\x40"},
      {"value", 17, "R"},
      {"value", 32, "a"},
      {"two-part", 70, "CG"},       // sound index 70: 2, 6
      {"two-part", 1023, "\x60\x60"},
      {"two-part", 31, "A\x60"},
      {"token units", 10, "AB"},    // 10 ms rounds to 0 and is raised to 1 unit
      {"token units", 0, "AA"},
      {"token units", 1000, "BE"},  // 36 units
      {"token units", 28090, "\x60\x60"},
      {"label", 0, "LED^B"},        // "LED1"
  };
  for (const Case& c : cases) {
    std::string wire;
    if (std::strcmp(c.what, "value") == 0) {
      // In these rows the wire byte is the value plus 0x41: -1 gives 0x40, 0 gives 'A' and 31
      // gives 0x60.
      wire.push_back(static_cast<char>(zv::EncodeValue(c.value)));
      EXPECT_EQ(zv::DecodeValue(static_cast<uint8_t>(wire[0])), c.value);
    } else if (std::strcmp(c.what, "label") == 0) {
      wire = zv::EncodeLabel("LED1");
      // A digit travels as '^' and the letter for its value, so '1' becomes "^B" and the label
      // must come back whole.
      EXPECT_EQ(zv::DecodeLabel(wire), "LED1");
      // The cost counts bytes on the wire: 'A', '_' and 'B' take one each and '1' takes two, which
      // makes 5.
      EXPECT_EQ(zv::LabelCost("A1_B"), 5);
    } else {
      // Token rows hold milliseconds and are turned into units first; two-part rows already hold
      // the number to split.
      int n = std::strcmp(c.what, "two-part") == 0 ? c.value : zv::TokenUnits(c.value);
      int high = 0, low = 0;
      // The number is split in base 32: 70 is 2 * 32 + 6, sent as 'C' and 'G'. The largest pair,
      // 31 and 31, gives 1023.
      zv::SplitNumber(n, &high, &low);
      wire.push_back(static_cast<char>(zv::EncodeValue(high)));
      wire.push_back(static_cast<char>(zv::EncodeValue(low)));
      EXPECT_EQ(zv::JoinNumber(high, low), n);
    }
    EXPECT_EQ(wire, c.wire) << c.what << " " << c.value;
  }
}

TEST(Protocol, CountsMasksAndReceivedBytes) {
  // The byte 0x40 decodes to -1, which as a count means 32. Other values pass unchanged, even the
  // negative -2 from '?'.
  EXPECT_EQ(zv::NormaliseCount(zv::DecodeValue(0x40)), 32);
  EXPECT_EQ(zv::NormaliseCount(zv::DecodeValue('?')), -2);
  EXPECT_EQ(zv::NormaliseCount(zv::DecodeValue('C')), 2);

  int nibbles[8] = {9, 0, 0, 0, 1, 0, 0, 0};  // 'J','A','A','A','B', ...
  uint32_t mask = 0;
  ASSERT_TRUE(zv::JoinMask(nibbles, &mask));
  // The first nibble is the lowest: 9 stays in bits 0 to 3, and the 1 at index 4 moves up 16 bits,
  // giving 0x10009.
  EXPECT_EQ(mask, 0x10009u);
  int bad[8] = {0, 0x3E, 0, 0, 0, 0, 0, 0};  // the byte 0x7F
  mask = 7;
  EXPECT_FALSE(zv::JoinMask(bad, &mask));
  // A refused mask must leave the caller's variable as it was, hence the 7 set beforehand.
  EXPECT_EQ(mask, 7u);
  int negative[8] = {-1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(zv::JoinMask(negative, &mask));

  EXPECT_EQ(zv::DecodeLabel("GO^J^A"), "GO90");
}

TEST(Protocol, ModuleErrorTable) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0x02, "too long (memory overflow)"}, {0x03, "too noisy"}, {0x04, "spoke too soft"},
      {0x05, "spoke too loud"}, {0x06, "spoke too soon"}, {0x07, "too many segments/too complex"},
      {0x09, "invalid setup"}, {0x11, "recognition failed"}, {0x12, "recognition result is inaccurate"},
      {0x13, "recognition result is doubtful"}, {0x14, "invalid SD/SV template"},
      {0x17, "bad pattern durations"}, {0x22, "Kelvane code/ROM versions don't match"},
      {0x23, "reached limit of available RAM"}, {0x25, "ran out of time to process"},
      {0x2A, "net structure incompatibility"}, {0x2D, "trigger recognized Out of Vocabulary"},
      {0x80, "none of the above"},
  };
  int with_text = 0;
  for (const Case& c : cases) {
    ASSERT_NE(zv::ModuleErrorText(c.code), nullptr) << c.code;
    EXPECT_STREQ(zv::ModuleErrorText(c.code), c.text);
  }
  // Counting over a wide range, with -1 and codes past one byte, proves that no code outside the
  // table has a text. A new text needs a new row and a new count.
  for (int code = -1; code < 300; ++code) with_text += zv::ModuleErrorText(code) != nullptr;
  EXPECT_EQ(with_text, 18);
  EXPECT_EQ(zv::kTrained, static_cast<int32_t>(0xEBAD0000u));
  EXPECT_LT(zv::kNotTrained, -1);
}

}  // namespace
