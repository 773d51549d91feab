// Fatal reports, tracked allocation, numbered buffers and UTF-8.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "crand.h"
#include "dbpanic.h"
#include "strfmt.h"
#include "tmpspf.h"
#include "utf8.h"
#include "xmalloc.h"

// A failed huge allocation must come back as NULL so that xmalloc reports it.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

void ShowBox(const char *title, const char *text) {
  fprintf(stderr, "BOX[%s]{%s}\n", title, text);
}

TEST(DBPanicDeath, ReportsTimeMessageAndLocation) {
  EXPECT_DEATH(DBPanic("bad %s %d", "src/x.c", 42, "state", 7),
               "[0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2} bad state 7\n\twhile executing code in "
               "file src/x.c on line 42\n");
  // Without a file there is no location part.
  EXPECT_DEATH(DBPanic("no place", nullptr, 0), "[0-9] no place\n$");
}

TEST(DBPanicDeath, ShowsOnlyTheLast128CharactersOfTheFile) {
  std::string file = std::string(72, 'a') + std::string(128, 'b');
  EXPECT_DEATH(DBPanic("m", file.c_str(), 1), "in file b{128} on line 1\n");
}

TEST(DBPanicDeath, CutsLongTextsAndCallsTheBoxHook) {
  EXPECT_EXIT(
      {
        DBPanic_SetBoxProc(ShowBox);
        DBPanic("%s", nullptr, 0, std::string(400, 'z').c_str());
      },
      testing::KilledBySignal(SIGABRT),
      // 18 characters of time, then the message cut so the text is 255 long.
      "BOX\\[DBPanic!\\]\\{[0-9]{8} [0-9:]{8} z{237}\\}");
}

TEST(XmallocDeath, ZeroSizeAndFailureAreFatalWithTheCallersPlace) {
  EXPECT_DEATH(xmalloc(0, "obj.c", 17),
               "Trying to allocate 0 bytes\n\twhile executing code in file obj.c on line 17");
  EXPECT_DEATH(xrealloc(nullptr, 0, "obj.c", 18), "Trying to allocate 0 bytes");
  size_t huge = SIZE_MAX / 2;
  std::string want = "Unable to malloc " + std::to_string(huge) +
                     " bytes\n\n\twhile executing code in file mu.c on line 5";
  EXPECT_DEATH(xmalloc(huge, "mu.c", 5), want);
  EXPECT_DEATH(
      {
        void *p = xmalloc(16, "mu.c", 6);
        xrealloc(p, huge, "mu.c", 7);
      },
      "Unable to realloc [0-9]+ bytes\n\n\twhile executing code in file mu.c on line 7");
}

TEST(Xmalloc, BlocksAreUsableAndInterchangeableWithFree) {
  char *p = static_cast<char *>(XREALLOC(nullptr, 8));
  memcpy(p, "abcdefg", 8);
  p = static_cast<char *>(XREALLOC(p, 4096));
  EXPECT_STREQ(p, "abcdefg");
  free(p);
  XFREE(nullptr);
  void *q = XMALLOC(1);
  XFREE(q);
}

TEST(TmpSpf, BuffersAreSeparateAndReusedByNumber) {
  char *a = TmpSpf(0, "%s:%d", "wave", 1);
  char *b = TmpSpf(1, "%s:%d", "wave", 2);
  EXPECT_STREQ(a, "wave:1");
  EXPECT_STREQ(b, "wave:2");
  EXPECT_EQ(TmpSpf(0, "%d", 3), a);
  EXPECT_STREQ(a, "3");
  EXPECT_STREQ(b, "wave:2");
}

TEST(TmpSpf, OverlongTextIsCutNeverOverrun) {
  std::string fits(255, 'x');
  EXPECT_EQ(TmpSpf(9, "%s", fits.c_str()), fits);
  std::string longer(1000, 'y');
  char *before = TmpSpf(8, "guard");
  EXPECT_EQ(std::string(TmpSpf(7, "%s", longer.c_str())), std::string(255, 'y'));
  EXPECT_STREQ(before, "guard");
}

TEST(TmpSpfDeath, BufferNumberOutsideTheTenIsFatal) {
  EXPECT_DEATH(TmpSpf(10, "x"), "illegal buffer number 10 in TmpSpf");
  EXPECT_DEATH(TmpSpf(-1, "x"), "illegal buffer number -1 in TmpSpf");
}

struct Utf8Case {
  int code;
  std::string bytes;
};

TEST(Utf8, EncodesAndDecodesEveryLength) {
  const Utf8Case cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
  };
  for (const Utf8Case &c : cases) {
    char buf[8] = {};
    uint16_t pos = 2;
    ASSERT_EQ(Utf8_Encode(c.code, buf, &pos, 8), 0) << c.code;
    EXPECT_EQ(pos, 2 + c.bytes.size()) << c.code;
    EXPECT_EQ(std::string(buf + 2, c.bytes.size()), c.bytes) << c.code;
    uint16_t rpos = 2;
    EXPECT_EQ(Utf8_Decode(buf, &rpos, pos), c.code);
    EXPECT_EQ(rpos, pos);
  }
}

TEST(Utf8, DecodesFiveAndSixByteForms) {
  const char five[] = "\xF8\x88\x80\x80\x80";
  const char six[] = "\xFD\xBF\xBF\xBF\xBF\xBF";
  uint16_t pos = 0;
  EXPECT_EQ(Utf8_Decode(five, &pos, 5), 0x200000);
  EXPECT_EQ(pos, 5);
  pos = 0;
  EXPECT_EQ(Utf8_Decode(six, &pos, 6), 0x7FFFFFFF);
  EXPECT_EQ(pos, 6);
}

TEST(Utf8, RefusesBadOrCutBytesAndLeavesThePosition) {
  struct Bad {
    std::string bytes;
    uint16_t limit;
  } cases[] = {
      {"\xC3\x41", 2},          // lead byte without a continuation
      {"\xE2\x82\xAC", 2},      // limit cuts the character
      {"\x80", 1},              // stray continuation byte
      {"\xFE\x80", 2},          // no such lead byte
      {"A", 0},                 // nothing before the limit
      {"\xF0\x9F\x98\x80", 3},  // four-byte form cut short
  };
  for (const Bad &c : cases) {
    uint16_t pos = 0;
    EXPECT_EQ(Utf8_Decode(c.bytes.data(), &pos, c.limit), -1) << c.bytes;
    EXPECT_EQ(pos, 0);
  }
  EXPECT_EQ(Utf8_Decode("A", nullptr, 1), -1);
}

TEST(Utf8, EncodeWithoutRoomWritesNothing) {
  char buf[4] = {'.', '.', '.', '.'};
  uint16_t pos = 1;
  EXPECT_EQ(Utf8_Encode(0x20AC, buf, &pos, 3), -1);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(std::string(buf, 4), "....");
  EXPECT_EQ(Utf8_Encode(0x41, buf, nullptr, 4), -1);
  // Beyond the 21-bit range: nothing written, success.
  EXPECT_EQ(Utf8_Encode(0x200000, buf, &pos, 4), 0);
  EXPECT_EQ(Utf8_Encode(-1, buf, &pos, 4), 0);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(std::string(buf, 4), "....");
}

}  // namespace

namespace {

// Random bytes decoded up to an exact-size heap block: no read past the
// limit (ASan), positions only move forward by 1 to 6, and what the encoder
// writes decodes back.
TEST(Utf8, RandomBytesDecodeWithinTheLimit) {
  uint32_t seed = 99;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (unsigned char)(seed >> 16);
  };
  for (int round = 0; round < 2000; round++) {
    uint16_t size = (uint16_t)(1 + next() % 12);
    std::unique_ptr<char[]> buf(new char[size]);
    for (uint16_t i = 0; i < size; i++) {
      // Mostly lead and continuation bytes, to reach the longer forms.
      unsigned char b = next();
      buf[i] = (char)(i % 3 == 0 ? (b | 0xC0) : (b & 0xBF) | 0x80);
      if (next() % 5 == 0) buf[i] = (char)b;
    }
    uint16_t pos = 0;
    while (pos < size) {
      uint16_t before = pos;
      int c = Utf8_Decode(buf.get(), &pos, size);
      if (c < 0) {
        ASSERT_EQ(pos, before);
        pos++;
        continue;
      }
      ASSERT_GT(pos, before);
      ASSERT_LE(pos - before, 6);
      if (c < 0x200000) {
        char out[4];
        uint16_t opos = 0;
        ASSERT_EQ(Utf8_Encode(c, out, &opos, 4), 0);
        uint16_t rpos = 0;
        EXPECT_EQ(Utf8_Decode(out, &rpos, opos), c);
      }
    }
  }
}


// The sequence every seeded script relies on: the runtime generator's first
// values from its initial state, and after seeding.
TEST(CRand, FollowsTheRuntimeSequence) {
  const int from_start[] = {41, 18467, 6334, 26500, 19169};
  for (int v : from_start) EXPECT_EQ(CRand_Next(), v);
  CRand_Seed(5);
  const int from_five[] = {54, 28693, 12255};
  for (int v : from_five) EXPECT_EQ(CRand_Next(), v);
  CRand_Seed(0xFFFFFFFFu);
  for (int i = 0; i < 10000; ++i) {
    int v = CRand_Next();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, CRAND_MAX);
  }
}

}  // namespace

// Messages carry names of any length: nothing is cut, short or long.
TEST(StrFormat, GrowsToFitTheText) {
  EXPECT_EQ(StrFormat("object \"%s\" has %d rows", "w1", 3), "object \"w1\" has 3 rows");
  const std::string name(1000, 'n');
  const std::string text = StrFormat("bad name \"%s\"", name.c_str());
  EXPECT_EQ(text, "bad name \"" + name + "\"");
  EXPECT_EQ(StrFormat("%s", ""), "");
}
