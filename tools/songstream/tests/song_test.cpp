// The song stream's deltas, event framing in both layouts, and the song text reader.
#include <gtest/gtest.h>

#include <random>

#include "songstream/song.h"

namespace {

// Takes ints so that byte values above 127 can be listed without a cast each.
std::vector<uint8_t> V(std::initializer_list<int> bytes) {
  std::vector<uint8_t> v;
  for (int b : bytes) v.push_back(static_cast<uint8_t>(b));
  return v;
}

// Each value is written, compared byte for byte and read back. The cases sit on both sides of the
// points where a group is added: 127 and 128, 0x3FFF and 0x4000.
TEST(SongDelta, GroupsMostSignificantFirst) {
  struct Case {
    uint64_t ticks;
    std::vector<uint8_t> bytes;
  } cases[] = {{0, V({0})},
               {127, V({0x7F})},
               {128, V({0x81, 0x00})},
               {0x3FFF, V({0xFF, 0x7F})},
               {0x4000, V({0x81, 0x80, 0x00})}};
  for (const Case& c : cases) {
    std::string out;
    song::AppendDelta(&out, c.ticks);
    std::vector<uint8_t> v(out.begin(), out.end());
    EXPECT_EQ(v, c.bytes) << c.ticks;
    song::Reader r(v);
    uint32_t ticks = 0;
    size_t size = 0;
    ASSERT_TRUE(r.ReadDelta(&ticks, &size));
    EXPECT_EQ(size, v.size());
    // Three groups read as the player reads them, which is not the value written.
    EXPECT_EQ(ticks, c.ticks <= song::kMaxDelta ? c.ticks : 128u);
  }
}

// Six known events, each with its delta, then an unknown status with the end event right behind
// it.
TEST(SongReader, FramesEveryEventOfTheSongLayout) {
  std::vector<uint8_t> s = V({0xC0, 5,    0,    0x93, 60, 100, 0x81, 0x00, 0xB3, 7, 90, 1, 0xE3, 0x03, 0,
                              0xFF, 0x51, 0x7B, 0x08, 0,  0x83, 60,   2,    0xA0, 0xFF, 0x2F});
  song::Reader r(s);
  const song::Event::Kind kinds[] = {song::Event::kProgram, song::Event::kNoteOn, song::Event::kController,
                                     song::Event::kPitchBend, song::Event::kTempo, song::Event::kNoteOff};
  // The 128 is the one delta of two bytes here, 81 00.
  const uint32_t deltas[] = {0, 128, 1, 0, 0, 2};
  for (size_t i = 0; i < 6; ++i) {
    song::Event ev;
    ASSERT_TRUE(r.ReadEvent(&ev));
    EXPECT_EQ(ev.kind, kinds[i]) << i;
    uint32_t d;
    ASSERT_TRUE(r.ReadDelta(&d));
    EXPECT_EQ(d, deltas[i]) << i;
  }
  song::Event ev;
  ASSERT_TRUE(r.ReadEvent(&ev));
  EXPECT_EQ(ev.kind, song::Event::kUnknown);  // no data taken
  EXPECT_EQ(ev.size, 1u);
  // No delta is read in between, because A0 and FF stand side by side in the bytes. Had the
  // unknown status taken data, the end event would be lost.
  ASSERT_TRUE(r.ReadEvent(&ev));
  EXPECT_EQ(ev.kind, song::Event::kEnd);
  EXPECT_TRUE(r.AtEnd());
  EXPECT_FALSE(r.ReadEvent(&ev));
}

// The same bytes are read under both layouts, to show that the caller has to know which one a file
// uses.
TEST(SongReader, OlderLayoutHasLongerTempoAndBend) {
  std::vector<uint8_t> s = V({0xFF, 0x51, 7, 0xA1, 0x20, 0, 0xE0, 0x00, 0x40, 0, 0xFF, 0x2F});
  song::Reader older(s, song::Layout::kOlder);
  song::Event ev;
  uint32_t d;
  ASSERT_TRUE(older.ReadEvent(&ev) && older.ReadDelta(&d));
  EXPECT_EQ(ev.kind, song::Event::kTempo);
  // FF, 51 and the three data bytes 07 A1 20.
  EXPECT_EQ(ev.size, 5u);
  ASSERT_TRUE(older.ReadEvent(&ev) && older.ReadDelta(&d));
  EXPECT_EQ(ev.kind, song::Event::kPitchBend);
  EXPECT_EQ(ev.data_size, 2);
  ASSERT_TRUE(older.ReadEvent(&ev));
  EXPECT_EQ(ev.kind, song::Event::kEnd);
  // Read with the song rules the same bytes lose their framing.
  song::Reader newer(s);
  ASSERT_TRUE(newer.ReadEvent(&ev) && newer.ReadDelta(&d));
  // The song layout takes only 07 and A1 as tempo data, so the third byte, 20, is read as the
  // delta.
  EXPECT_EQ(d, 0x20u);
  ASSERT_TRUE(newer.ReadEvent(&ev));
  // The true delta, 00, now stands where a status should be.
  EXPECT_EQ(ev.kind, song::Event::kUnknown);
}

TEST(SongReader, EndsInsideAnEventOrDelta) {
  // The bytes run out in turn within a note's data, before the type byte after FF, and after a
  // delta group that promises another.
  for (auto s : {V({0x90, 60}), V({0xFF}), V({0xC0, 1, 0x81})}) {
    song::Reader r(s);
    song::Event ev;
    uint32_t d;
    bool whole = r.ReadEvent(&ev) && r.ReadDelta(&d) && r.ReadEvent(&ev);
    EXPECT_FALSE(whole);
  }
}

TEST(SongText, ValuesOfKeywordRowsOnly) {
  const std::string text =
      ".PUBLIC x\r\n"
      "x:\n"
      ".DB1 090h,03ch,064h     ;Note On    Ch  1: 60\n"
      "  .db1 0x7F 12, 300 -1\n"
      ".DB1 0ffh;02fh 5\n"
      "BYTE 1,2\n"
      "; .DB1 9\n"
      ".DB1 0a0h,\t0Bh\r\n"
      ".DB1";
  // 300 wraps to 44 and -1 to 255. The row with "0ffh;02fh 5" gives only FF, since the semicolon
  // ends the line, and the last row, a keyword alone, gives nothing.
  EXPECT_EQ(song::SongTextValues(text, song::Carrier::kDb1Rows),
            V({0x90, 0x3C, 0x64, 0x7F, 12, 300 % 256, 255, 0xFF, 0xA0, 0x0B}));
  EXPECT_EQ(song::SongTextValues(text, song::Carrier::kByteRows), V({1, 2}));
  // One long row with no line end, to check that neither its length nor the missing LF loses
  // values.
  std::string longrow = ".DB1";
  for (int i = 0; i < 100; ++i) longrow += " 0" + std::to_string(i % 10) + "h";
  EXPECT_EQ(song::SongTextValues(longrow, song::Carrier::kDb1Rows).size(), 100u);
}

// Damaged songs and texts: every read stays inside the bytes, and the reader
// only moves forward.
TEST(SongReader, DamagedInputStaysInBounds) {
  // A fixed seed makes a failing round repeat.
  std::mt19937 rng(7);
  // Mostly characters that the text reader treats specially, so that random text forms keywords
  // and numbers more often than random bytes would.
  const char alphabet[] = ".DB1BYTEdbhxX0123456789abcdefH;,- \t\r\n";
  for (int round = 0; round < 500; ++round) {
    // Lengths run from 0 to 63, so empty input is tried too.
    std::vector<uint8_t> bytes(rng() % 64);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    for (song::Layout layout : {song::Layout::kSong, song::Layout::kOlder}) {
      song::Reader r(bytes, layout);
      song::Event ev;
      uint32_t d;
      while (r.ReadEvent(&ev)) {
        ASSERT_EQ(ev.offset + ev.size, r.Position());
        // An event of no bytes could keep this loop from ending.
        ASSERT_GE(ev.size, 1u);
        if (ev.kind == song::Event::kEnd || !r.ReadDelta(&d)) break;
      }
      ASSERT_LE(r.Position(), bytes.size());
    }
    std::string text(rng() % 200, ' ');
    // The - 1 leaves out the string's closing null.
    for (char& c : text) c = alphabet[rng() % (sizeof alphabet - 1)];
    // Each value comes from a token of at least one character, so there can never be more values
    // than characters.
    for (song::Carrier carrier : {song::Carrier::kDb1Rows, song::Carrier::kByteRows})
      ASSERT_LE(song::SongTextValues(text, carrier).size(), text.size());
  }
}

TEST(SongNames, TwoSpellingsOfProgram71) {
  EXPECT_STREQ(song::ProgramName(0), "Acoustic Grand Piano");
  EXPECT_STREQ(song::ProgramName(71), "Calrinet");
  EXPECT_STREQ(song::ProgramName(71, song::Spelling::kClarinet), "Clarinet");
  EXPECT_STREQ(song::ProgramName(127), "Gunshot");
  EXPECT_STREQ(song::ProgramName(128), "Drumkit");
  // 129 is the first number past the table, whose last entry is the drum kit at 128.
  EXPECT_STREQ(song::ProgramName(129), "");
  EXPECT_STREQ(song::ProgramName(240), "");
}

}  // namespace
