#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "block4/block4.h"

namespace {

std::vector<uint8_t> Encode(const std::vector<int>& signed_samples) {
  std::vector<uint8_t> x;
  for (int v : signed_samples) x.push_back(uint8_t(v + 128));
  uint8_t out[8] = {};
  int n = block4::EncodeBlock4(x.data(), int(x.size()), out);
  return std::vector<uint8_t>(out, out + n);
}

TEST(Block4, SilenceAndBlockSizes) {
  EXPECT_EQ(Encode(std::vector<int>(15, 0)), (std::vector<uint8_t>{0x80, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88}));
  std::vector<uint8_t> two = Encode({0, 0});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1] >> 4, 0);
  std::vector<uint8_t> fourteen = Encode(std::vector<int>(14, 0));
  ASSERT_EQ(fourteen.size(), 8u);
  EXPECT_EQ(fourteen[7] >> 4, 0);
  EXPECT_EQ(Encode(std::vector<int>(13, 0)).size(), 7u);
  EXPECT_EQ(Encode({5}).size(), 1u);
}

TEST(Block4, RangeAndCodeChoices) {
  struct Case {
    int peak, range;
  } cases[] = {{0, 0}, {7, 0}, {8, 1}, {9, 1}, {10, 2}, {11, 2}, {16, 4}, {17, 5}, {115, 14}, {116, 15}, {128, 15}};
  for (const Case& c : cases) EXPECT_EQ(Encode({c.peak})[0] & 15, c.range) << c.peak;
  EXPECT_EQ(Encode({-128})[0] & 15, 15);
  // Range 2: -8 lies between -9 (code 2) and -7 (code 3) and takes the lower code.
  EXPECT_EQ(Encode({10, -8})[1] & 15, 2);
  // Values beyond the range's peak take the end codes.
  EXPECT_EQ(Encode({-128})[0] >> 4, 1);
  EXPECT_EQ(Encode({127})[0] >> 4, 15);
}

TEST(Block4, DecodeStopsAtTheFirstZeroCode) {
  const uint8_t block[8] = {0xF2, 0x9F, 0x01, 0x88, 0x88, 0x88, 0x88, 0x88};
  int16_t out[15];
  // Range 2: codes 15, 15, 9, 1, then the zero code in byte 2's high nibble.
  EXPECT_EQ(block4::DecodeBlock4(block, 8, out), 4);
  EXPECT_EQ(out[0], 10 * 256);
  EXPECT_EQ(out[1], 10 * 256);
  EXPECT_EQ(out[2], 1 * 256);
  EXPECT_EQ(out[3], -10 * 256);
  for (int i = 4; i < 15; ++i) EXPECT_EQ(out[i], 0);
  EXPECT_EQ(block4::DecodeBlock4(block, 1, out), 1);  // a short block ends with its bytes
}

TEST(Block4, RoundTripWithinOneStep) {
  std::srand(7);
  for (int trial = 0; trial < 2000; ++trial) {
    int n = 1 + std::rand() % 15;
    int span = 1 + std::rand() % 128;
    std::vector<int> x;
    for (int i = 0; i < n; ++i) x.push_back(std::rand() % (2 * span) - span);
    std::vector<uint8_t> bytes = Encode(x);
    int16_t out[15];
    ASSERT_EQ(block4::DecodeBlock4(bytes.data(), bytes.size(), out), n);
    int r = bytes[0] & 15;
    // The largest gap between neighbouring values of the range, and the overshoot past its peak.
    int step = 0;
    for (int c = 1; c < 15; ++c) step = std::max(step, block4::Value(r, c + 1) - block4::Value(r, c));
    for (int i = 0; i < n; ++i) {
      int v = std::max(-block4::Value(r, 15), std::min(block4::Value(r, 15), x[size_t(i)]));
      EXPECT_LE(std::abs(out[i] / 256 - v), (step + 1) / 2) << "range " << r << " sample " << x[size_t(i)];
    }
  }
}

}  // namespace
