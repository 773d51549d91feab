// Result collector: inline and heap texts, free modes, bounded formats.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "gs_result.h"
#include "xmalloc.h"

namespace {

int released = 0;
std::string releasedText;

// Frees nothing, so it can stand in as the release procedure for an array on the stack; the text
// is copied to be checked later.
void CountRelease(char *text) {
  released++;
  releasedText = text;
}

TEST(GSResult, NewAndResetHoldTheEmptyInlineText) {
  GS_Result *r = GS_NewResult();
  EXPECT_EQ(r->text, r->inlineText);
  EXPECT_STREQ(r->text, "");
  EXPECT_EQ(r->freeProc, GS_STATIC);
  EXPECT_EQ(r->status, 0);
  // 300 characters force a heap block, so the reset has something to release. The temporary string
  // dies with this statement, which only a copying mode allows.
  GS_SetResult(r, std::string(300, 'q').c_str(), GS_VOLATILE);
  r->status = 5;
  GS_ResetResult(r);
  EXPECT_EQ(r->text, r->inlineText);
  EXPECT_STREQ(r->text, "");
  EXPECT_EQ(r->status, 0);
  GS_FreeResult(r);
  GS_FreeResult(nullptr);
}

TEST(GSResult, VolatileTextsUpTo199BytesStayInline) {
  GS_Result *r = GS_NewResult();
  // The two sides of the limit: 199 characters and the terminator fill the 200 inline bytes
  // exactly, while 200 characters need 201.
  std::string t199(199, 'a'), t200(200, 'b');
  GS_SetResult(r, t199.c_str(), GS_VOLATILE);
  EXPECT_EQ(r->text, r->inlineText);
  EXPECT_EQ(r->freeProc, GS_STATIC);
  EXPECT_EQ(GS_GetResult(r), t199);
  GS_SetResult(r, t200.c_str(), GS_VOLATILE);
  EXPECT_NE(r->text, r->inlineText);
  EXPECT_NE(r->text, t200.c_str());
  EXPECT_EQ(r->freeProc, GS_DYNAMIC);
  EXPECT_EQ(GS_GetResult(r), t200);
  // Setting its own text again: copied before the old one goes.
  GS_SetResult(r, r->text, GS_VOLATILE);
  EXPECT_EQ(GS_GetResult(r), t200);
  // The source lies in the heap block being replaced: 200 - 150 leaves 50 characters, which move
  // inline before that block is released.
  GS_SetResult(r, r->text + 150, GS_VOLATILE);
  EXPECT_EQ(GS_GetResult(r), std::string(50, 'b'));
  EXPECT_EQ(r->text, r->inlineText);
  GS_SetResult(r, nullptr, GS_VOLATILE);
  EXPECT_STREQ(GS_GetResult(r), "");
  GS_FreeResult(r);
  GS_SetResult(nullptr, "x", GS_STATIC);
}

TEST(GSResult, KeptTextsAreReleasedByTheirModeWhenReplaced) {
  GS_Result *r = GS_NewResult();
  static const char kStatic[] = "static text";
  GS_SetResult(r, kStatic, GS_STATIC);
  EXPECT_EQ(r->text, kStatic);

  // Five letters and the terminator. The collector owns the block from the set on, so the test
  // does not free it; the set with CountRelease does.
  char *owned = static_cast<char *>(XMALLOC(6));
  strcpy(owned, "owned");
  GS_SetResult(r, owned, GS_DYNAMIC);  // ASan reports it if never freed
  EXPECT_EQ(r->text, owned);

  char procText[] = "by procedure";
  // The counter is shared by the whole test program, so it starts afresh here.
  released = 0;
  GS_SetResult(r, procText, CountRelease);
  EXPECT_EQ(released, 0);
  // Joining gives 12 + 9 = 21 characters, held inline. The collector then no longer uses procText,
  // so its procedure runs once, with the unchanged old text.
  GS_AppendResult(r, " and more", static_cast<char *>(nullptr));
  EXPECT_STREQ(GS_GetResult(r), "by procedure and more");
  EXPECT_EQ(released, 1);
  EXPECT_EQ(releasedText, "by procedure");

  // The text replaced here is inline and releases nothing, so the count stays at 1 until freeing
  // the collector makes it 2.
  GS_SetResult(r, procText, CountRelease);
  GS_FreeResult(r);
  EXPECT_EQ(released, 2);
}

TEST(GSResult, AppendMovesToTheHeapAtTwoHundredBytes) {
  GS_Result *r = GS_NewResult();
  // 100 + 99 = 199 characters still fit inline; the "c" appended next makes 200 and moves the text
  // to the heap.
  std::string a(100, 'a'), b(99, 'b');
  GS_AppendResult(r, a.c_str(), b.c_str(), static_cast<char *>(nullptr));
  EXPECT_EQ(r->text, r->inlineText);
  GS_AppendResult(r, "c", static_cast<char *>(nullptr));
  EXPECT_EQ(r->freeProc, GS_DYNAMIC);
  EXPECT_EQ(GS_GetResult(r), a + b + "c");
  // Appending its own text doubles it.
  GS_AppendResult(r, r->text, "!", static_cast<char *>(nullptr));
  // 200 + 200 + 1 = 401 characters: the old block was read in full before it was released.
  EXPECT_EQ(GS_GetResult(r), a + b + "c" + a + b + "c!");
  GS_FreeResult(r);
}

TEST(GSResult, FormattedResultsAndErrnoText) {
  GS_Result *r = GS_NewResult();
  GS_SpfResult(r, "\"%s\" object \"%s\" does not exist", "wave", "wave:3");
  GS_ApfResult(r, " (%d)", 7);
  EXPECT_STREQ(GS_GetResult(r), "\"wave\" object \"wave:3\" does not exist (7)");
  // The longest text that fits: with its terminator it fills the 16348-byte buffer.
  std::string big(16347, 'x');
  GS_SpfResult(r, "%s", big.c_str());
  EXPECT_EQ(GS_GetResult(r), big);
  GS_FreeResult(r);
  // Set directly before the check, since library calls in between could change errno.
  errno = ENOENT;
  EXPECT_STREQ(GS_ErrnoText(), strerror(ENOENT));
}

// Uses the first and last buffer numbers; the first text must survive a full write to the other
// buffer.
TEST(GSSpf, BuffersHoldUpTo255Characters) {
  char *a = GS_Spf(0, "%d", 1);
  char *b = GS_Spf(9, "%s", std::string(255, 'n').c_str());
  EXPECT_STREQ(a, "1");
  EXPECT_EQ(std::string(b), std::string(255, 'n'));
}

TEST(GSSpfDeath, MisuseIsFatal) {
  EXPECT_DEATH(GS_Spf(10, "x"), "illegal buffer number 10 in GS_Spf");
  // The newline in the pattern ends the name, so the message of GS_SpfResult would not match.
  EXPECT_DEATH(GS_Spf(0, "%s", std::string(256, 'n').c_str()), "static buffer overrun in GS_Spf\n");
  GS_Result *r = GS_NewResult();
  // One character more than fits. Each death statement runs in a child process, so r stays usable
  // here afterwards.
  std::string over(16348, 'x');
  EXPECT_DEATH(GS_SpfResult(r, "%s", over.c_str()), "static buffer overrun in GS_SpfResult");
  EXPECT_DEATH(GS_ApfResult(r, "%s", over.c_str()), "static buffer overrun in GS_ApfResult");
  // Without a collector nothing is formatted, so nothing overruns.
  GS_SpfResult(nullptr, "%s", over.c_str());
  GS_ApfResult(nullptr, "%s", over.c_str());
  GS_FreeResult(r);
}

}  // namespace
