#include "core/volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "harness.h"
#include "trackfix.h"

namespace builder {
namespace {

using testing::DecodeSyncBlock;
using testing::Track;

struct ScaleCase {
  bool second;
  std::string first_row;
  int volume;
  std::string expected;  // the rows written in place of the first, or "fail"
};

TEST(VolumeTest, GainRowsOfBothFamilies) {
  const ScaleCase cases[] = {
      {false, "    .db1  200, 52, 1, 7, 9", 150, "; PL volume factor = 150\n\n    .db1  200, 206, 1\n    .db1 7, 9\n"},
      {false, "    .db1  200, 52, 1, 7, 9", 100, "; PL volume factor = 100\n\n    .db1  200, 52, 1\n    .db1 7, 9\n"},
      {false, "    .db1  200, 52, 1, 7", 0, "; PL volume factor = 0\n\n    .db1  200, 0, 0\n    .db1 7\n"},
      {false, "    .db1  3, 50, 0, 1", 29, "; PL volume factor = 29\n\n    .db1  3, 14, 0\n    .db1 1\n"},
      // A gain past 16 bits is the loudest gain, not a wrapped quiet one.
      {false, "    .db1  3, 64, 156, 1", 200, "; PL volume factor = 200\n\n    .db1  3, 255, 255\n    .db1 1\n"},
      // Numbers far past a byte clamp the same way instead of overflowing.
      {false, "    .db1  200, 5, 133333333333333333, 1", 200, "; PL volume factor = 200\n\n    .db1  200, 255, 255\n    .db1 1\n"},
      {false, "    .db1  3, 5, -133333333333333333, 1", 100, "; PL volume factor = 100\n\n    .db1  3, -255, -255\n    .db1 1\n"},
      // Volumes outside the dialog's range are taken as its ends.
      {false, "    .db1  3, 100, 0, 1", 1000, "; PL volume factor = 200\n\n    .db1  3, 200, 0\n    .db1 1\n"},
      {false, "    .db1  200, 52, 1", 150, "fail"},
      {true, "    .word 2112, 480, 5", 150, "// PL volume factor = 150\n\n    .word 2272, 480\n    .word  5\n"},
      {true, "    .word 2048, 65280, 5", 200, "// PL volume factor = 200\n\n    .word 2303, 65280\n    .word  5\n"},
      {true, "    .word 5, -133333333333333333, 1", 100, "// PL volume factor = 100\n\n    .word -255, -65365\n    .word  1\n"},
      {true, "    .word -1, -9223372036854775808, 1", 200, "// PL volume factor = 200\n\n    .word -255, -65280\n    .word  1\n"},
      {true, "    .word 2048, 480", 150, "fail"},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.first_row + " at " + std::to_string(c.volume));
    th::TempDir dir;
    // The data row is the last line of one of them: it counts all the same.
    for (const std::string tail : {"    .end\n", ""}) {
      const std::string head = c.second ? "// made\n#label#:\n" : "; made\n#label#:\n";
      dir.Write("in", head + c.first_row + "\n" + tail);
      const std::string src = (dir / "in").string(), dst = (dir / "out").string();
      const bool ok = c.second ? ScaleWordVolume(src, dst, c.volume, "") : ScaleDb1Volume(src, dst, c.volume, "");
      if (c.expected == "fail") {
        EXPECT_FALSE(ok);
        continue;
      }
      ASSERT_TRUE(ok);
      EXPECT_EQ(dir.Read("out"), head + c.expected + tail);
    }
  }
}

TEST(VolumeTest, NoDataRowFailsAfterTheCopiedLinesAndCrLfStays) {
  th::TempDir dir;
  dir.Write("in", "; a\r\n; b\r\n");
  EXPECT_FALSE(ScaleDb1Volume((dir / "in").string(), (dir / "out").string(), 100, ""));
  EXPECT_EQ(dir.Read("out"), "; a\r\n; b\r\n");
  EXPECT_FALSE(ScaleWordVolume((dir / "missing").string(), (dir / "out2").string(), 100, ""));
  dir.Write("in", "; a\r\n    .db1  1, 2, 3, 4\r\n");
  ASSERT_TRUE(ScaleDb1Volume((dir / "in").string(), (dir / "out").string(), 100, (dir / "no-such-track").string()));
  EXPECT_EQ(dir.Read("out"), "; a\r\n; PL volume factor = 100\r\n\r\n    .db1  1, 2, 3\r\n    .db1 4\r\n");
}

TEST(VolumeTest, TrackKeysAsWritten) {
  th::TempDir dir;
  // Keys {0, 50} and {1300, 20}: a key, two fillers of 511, then 278.
  const std::vector<uint16_t> words = {trackfile::KeyWord(0, 50), trackfile::KeyWord(511, 101),
                                       trackfile::KeyWord(511, 101), trackfile::KeyWord(278, 20)};
  const std::vector<int32_t> expect = {0, 50 * 65536, 20 * 65536 + 1300, 127 * 65536 + 65535};
  dir.Write("plain.prj", Track("a text\n", words));
  EXPECT_EQ(ReadSyncKeys((dir / "plain.prj").string()), expect);
  dir.Write("config.prj", Track("config:: 1.0 2 3\n\n", words));
  EXPECT_EQ(ReadSyncKeys((dir / "config.prj").string()), expect);
  // No end word, and an odd byte at the end.
  dir.Write("open.prj", Track("\n", words, false) + "x");
  EXPECT_EQ(ReadSyncKeys((dir / "open.prj").string()), std::vector<int32_t>(expect.begin(), expect.end() - 1));
  // Past 65535 the time stays at 65535.
  std::vector<uint16_t> longer(130, trackfile::KeyWord(511, 101));
  longer.push_back(trackfile::KeyWord(10, 7));
  longer.push_back(trackfile::KeyWord(10, 8));
  dir.Write("long.prj", Track("\n", longer));
  EXPECT_EQ(ReadSyncKeys((dir / "long.prj").string()),
            (std::vector<int32_t>{0, 7 * 65536 + 65535, 8 * 65536 + 65535, 127 * 65536 + 65535}));
  dir.Write("empty.prj", "only a line without end");
  EXPECT_EQ(ReadSyncKeys((dir / "empty.prj").string()), std::vector<int32_t>{0});
}

// The golden track of the lip-sync program's writer reads back as its keys.
TEST(VolumeTest, GoldenTrackOfTheWriter) {
  std::istringstream in(th::ReadFile(LIPSYNC "/golden.keys"));
  std::vector<int32_t> expect = {0};
  double time, value;
  while (in >> time >> value) {
    const int percent = std::max(0, std::min(100, static_cast<int>(value + 0.5)));
    expect.push_back(percent * 65536 + static_cast<int32_t>(time));
  }
  ASSERT_GT(expect.size(), 10u);
  expect.push_back(127 * 65536 + 65535);
  EXPECT_EQ(ReadSyncKeys(LIPSYNC "/golden.prj"), expect);
}

// More keys than the block's count can hold: the scaling fails rather than
// write a count the chip would misread.
TEST(VolumeTest, TooManyKeysForTheBlock) {
  th::TempDir dir;
  dir.Write("in", "    .db1  1, 0, 1, 9\n");
  for (size_t keys : {21844u, 21845u}) {  // with the end key: 21845 fit, 21846 do not
    dir.Write("t.prj", Track("\n", std::vector<uint16_t>(keys, trackfile::KeyWord(1, 50))));
    EXPECT_EQ(ScaleDb1Volume((dir / "in").string(), (dir / "out").string(), 100, (dir / "t.prj").string()),
              keys == 21844u)
        << keys;
  }
}

TEST(VolumeTest, SyncBlockDecodesToTheTrackKeys) {
  th::TempDir dir;
  dir.Write("t.prj", Track("\n", {trackfile::KeyWord(100, 50), trackfile::KeyWord(200, 20)}));
  dir.Write("in", "    .db1  1, 0, 1, 9\n");
  ASSERT_TRUE(ScaleDb1Volume((dir / "in").string(), (dir / "out").string(), 100, (dir / "t.prj").string()));
  const std::string out = dir.Read("out");
  // Three keys (two and the end key): count 8; rows of four values.
  std::vector<std::string> rows;
  for (size_t p = 0, lf; (lf = out.find('\n', p)) != std::string::npos; p = lf + 1) rows.push_back(out.substr(p, lf - p));
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[3], "    .db1 215, 8, 0");
  EXPECT_EQ(rows[7], "    .db1 9");
  std::vector<int> values;
  for (int r = 3; r <= 6; ++r) {
    ASSERT_EQ(rows[r].rfind("    .db1 ", 0), 0u);
    std::string rest = rows[r].substr(9);
    for (size_t p = 0; p < rest.size();) {
      values.push_back(std::stoi(rest.substr(p)));
      size_t c = rest.find(", ", p);
      p = c == std::string::npos ? rest.size() : c + 2;
    }
  }
  ASSERT_EQ(values.size(), 12u);
  for (int v : values) EXPECT_GE(v, -128);
  const std::vector<int32_t> keys = DecodeSyncBlock(values, 0);
  EXPECT_EQ(keys, (std::vector<int32_t>{50 * 65536 + 100, 20 * 65536 + 300, 127 * 65536 + 65535}));
}

}  // namespace
}  // namespace builder
