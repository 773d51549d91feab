/*
 * Checks that the Intel HEX reader turns records into whole 256-byte pages filled with 0xFF, and
 * that it refuses damaged, unsupported, empty or unfinished text with an exact message.
 */
#include "hexfile.h"

#include <gtest/gtest.h>

namespace {

using modflash::Image;
using modflash::ReadIntelHex;

TEST(ReadIntelHex, ImageIsWholePagesFilledWithFF) {
  // Two bytes at 0x2_00FF and one at 0x2_0100, reached through a 04 record, CR LF lines.
  std::string text = ":020000040002F8\r\n:0100FF00AA56\r\n\r\n:01010000BB43\r\n:00000001FF\r\n";
  Image image;
  std::string err;
  ASSERT_TRUE(ReadIntelHex(text, &image, &err)) << err;
  // The data lies at 0x200FF and 0x20100, on both sides of a page boundary, so the image runs from
  // 0x20000 through 0x201FF, two pages.
  EXPECT_EQ(image.start, 0x20000u);
  ASSERT_EQ(image.bytes.size(), 512u);
  EXPECT_EQ(image.bytes[0xFF], 0xAA);
  EXPECT_EQ(image.bytes[0x100], 0xBB);
  EXPECT_EQ(image.bytes[0], 0xFF);
  EXPECT_EQ(image.bytes[511], 0xFF);
}

TEST(ReadIntelHex, RefusesWhatIsNotAWholeGoodFile) {
  struct Case {
    const char* text;
    const char* err;
  } cases[] = {
      {":0100FF00AA57\n:00000001FF\n", "line 1: bad record checksum"},
      {":0100FF00AA56\n:020000021000EC\n:00000001FF\n", "line 2: record type 02 is not supported"},
      {":0100FF00AA56\n", "the end record is missing"},
      {":00000001FF\n", "the file holds no data"},
      {":0200FF00AA56\n:00000001FF\n", "line 1: record length does not match its count"},
      {" :0100FF00AA56\n", "line 1: not an Intel HEX record"},
      {":0100FF00AG56\n", "line 1: not an Intel HEX record"},
  };
  for (const Case& c : cases) {
    Image image;
    std::string err;
    EXPECT_FALSE(ReadIntelHex(c.text, &image, &err)) << c.text;
    // The messages carry no final full stop, since main adds it when printing.
    EXPECT_EQ(err, c.err) << c.text;
  }
}

}  // namespace
