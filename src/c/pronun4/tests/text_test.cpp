// The text layer: characters, the pattern language, the text state and its iterators.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "fixture.h"
#include "text.h"
#include "xmalloc.h"

namespace {

// Exercises the text layer from single characters up to whole sentences. The first tests cover
// UTF-8 and the pattern matcher, on which the iterators for sentences, phrases, words and spans
// rest; the others cover tone digits, text loading, replacement and the small buffer helpers. The
// iterators share one Text_State, and a sentence is cut in place while it is being visited, so
// their order of calls matters. Lengths and offsets are in bytes, not characters.
TEST(Utf8, EncodeAndDecode) {
  char out[8];
  ASSERT_EQ(Utf8_EncodeChar(0x1F600, out), 4);
  EXPECT_EQ(std::string(out, 4), "\xF0\x9F\x98\x80");
  struct {
    int32_t code;
    // The values lie on both sides of each change in length: 0x7F is the last with one byte and
    // 0x80 the first with two.
    int bytes;
  } cases[] = {{0x41, 1}, {0x7F, 1}, {0x80, 2}, {0x7FF, 2}, {0x800, 3}, {0xFFFF, 3}, {0x10000, 4}, {0x1FFFFF, 4}};
  for (auto &c : cases) {
    ASSERT_EQ(Utf8_EncodeChar(c.code, out), c.bytes) << c.code;
    // The encoder returns the number of bytes, and the test adds the terminator itself before
    // reading them back.
    out[c.bytes] = 0;
    int32_t back = -1;
    EXPECT_EQ(Utf8_DecodeChar(out, &back), c.bytes) << c.code;
    EXPECT_EQ(back, c.code);
  }
  // Encoding stops at four bytes and returns 0 above that, although the decoder below accepts a
  // longer form.
  EXPECT_EQ(Utf8_EncodeChar(0x200000, out), 0);
  int32_t c;
  // The end of a string counts as a character with the value 0 and a length of one byte, which
  // sets it apart from a failed decode that returns 0.
  EXPECT_EQ(Utf8_DecodeChar("", &c), 1);
  EXPECT_EQ(c, 0);
  // Stray and missing continuation bytes, a byte that cannot start a character, and forms longer
  // than the value needs are all refused.
  for (const char *bad : {"\x80", "\xC3", "\xC3\x41", "\xE2\x82", "\xFE", "\xC1\xA1", "\xE0\x80\xAF"})
    EXPECT_EQ(Utf8_DecodeChar(bad, &c), 0) << bad;
  EXPECT_EQ(Utf8_DecodeChar("\xF8\x88\x80\x80\x80", &c), 5);  // five-byte forms decode
  EXPECT_EQ(c, 0x200000);
}

TEST(Pattern, Table) {
  TextModel tm;
  // The result is the number of bytes matched at the start of the text, 0 for no match or an empty
  // one, and -1 when the pattern or the text is malformed. For "(a(b|c)*)+d" on "abcabd" the group
  // takes "abc", then "ab", and "d" completes the 6.
  struct {
    const char *pattern, *text;
    int result;
  } cases[] = {
      {"x+", "x", 1},                 // a single x at the very end
      {"a(b)", "ab", 2},
      {"a(b)", "b", 0},
      {"[^0-9]*", "12ab", 0},         // empty match reported as no match
      {"[^0-9]*", "ab12", 2},
      {"(ab)+", "ababx", 4},
      {"(ab)?", "x", 0},
      {"(ab)?x", "x", 1},
      {"a*a", "aaa", 0},              // the run is never given back
      {"(a|ab)c", "abc", 0},          // first alternative wins for good
      {"(ab|a)c", "abc", 3},
      {"cat|ca", "cab", 2},
      {"a.", "a", 1},                 // "." at the end consumes nothing
      {"a$", "a", 1},
      {"a$", "ab", 0},
      {"a.$", "ab", 2},
      {"^a", "a", 1},
      {"[a-c]+", "abcd", 3},
      {"[-a]+", "-a-b", 3},
      {"[a-c-]+", "c-d", 2},
      {"[\\]]", "]", 1},
      {"\\.+", "..a", 2},
      {"[ ]+x", " \t\nx", 4},         // a blank member is every blank
      {" x", "\tx", 0},               // a blank item is itself
      {"é+", "éé!", 4},
      {"[à-ä]", "\xC3\xA2", 2},
      {"(a(b|c)*)+d", "abcabd", 6},
      {"[0-9]+(st|th|rd|th|nd|ST|TH|RD|TH|ND)", "21st", 4},
      {" *(a|A|p|P)(m|M)", "  pm", 4},
      {"D*M*C*D*L*C*X*L*V*X*I*V*I*", "XIV", 3},
      {"D*M*C*D*L*C*X*L*V*X*I*V*I*", "IX", 1},
      {"a", "\xC3", -1},              // text that does not decode
      {"\xC3", "a", -1},              // pattern that does not decode
      {"(a", "a", -1},
      {"a)", "a", -1},
      {"[ab", "a", -1},
      {"a|b(", "a", -1},
      {"", "a", 0},
      {"[(]a)", "(a", -1},            // a "(" in a class opens no group
      {"([)]|x)y", ")y", 2},
  };
  // A pattern read once for many positions gives what it gives read at each call.
  for (auto &c : cases) {
    EXPECT_EQ(Text_Match(&tm.m, c.text, c.pattern), c.result) << c.pattern << " on " << c.text;
    EXPECT_EQ(Text_Pattern(c.pattern).Match(&tm.m, c.text), c.result) << c.pattern << " read once, on " << c.text;
  }
  EXPECT_EQ(Text_Match(&tm.m, "AB", "ab"), 0);
  EXPECT_EQ(Text_MatchFold(&tm.m, "AB", "ab"), 2);
  EXPECT_EQ(Text_Pattern("ab").Match(&tm.m, "AB", true), 2);
  // The count comes from the text, where "É" takes two bytes and "A" one.
  EXPECT_EQ(Text_MatchFold(&tm.m, "ÉA", "é[a]"), 3);
  EXPECT_EQ(Text_Pattern("é[a]").Match(&tm.m, "ÉA", true), 3);
  EXPECT_EQ(Text_MatchFold(&tm.m, "b", "[a-z]"), 1);
  EXPECT_EQ(Text_Pattern(nullptr).Match(&tm.m, "b"), 0);
  // A long pattern whose class holds a ")" that must not close the group. The match is 126 letters
  // plus "b", "c", ")" and "d", 130 in all; one more ")" after the pattern has nothing to close
  // and makes it malformed.
  const std::string longer = std::string(126, 'a') + "(b|[c)])+d", text = std::string(126, 'a') + "bc)d!";
  EXPECT_EQ(Text_Match(&tm.m, text.c_str(), longer.c_str()), 130);
  EXPECT_EQ(Text_Pattern(longer.c_str()).Match(&tm.m, text.c_str()), 130);
  EXPECT_EQ(Text_Pattern((longer + ")").c_str()).Match(&tm.m, text.c_str()), -1);
  EXPECT_EQ(Text_SkipBlanks(&tm.m, " \t\nx "), 3);
  EXPECT_EQ(Text_MapChar(&tm.m, 'Q'), 'q');
  EXPECT_EQ(Text_MapChar(&tm.m, 'q'), 'q');
}

TEST(Pinyin, ToneDigitRewritesTheSyllable) {
  TextModel tm;
  // The alphabet has no accented "e", which lets the second syllable show what happens when the
  // wanted letter is missing.
  for (int32_t c : {0xE0, 0xF2}) tm.alphabet.push_back(c);  // à ò
  // The pointer and count are renewed after the additions, which may have moved the vector's
  // storage.
  tm.m.alphabet = tm.alphabet.data();
  tm.m.nalphabet = static_cast<uint16_t>(tm.alphabet.size());
  auto index = [&](int32_t c) {
    for (size_t i = 0; i < tm.alphabet.size(); ++i)
      if (tm.alphabet[i] == c) return static_cast<int>(i);
    return -1;
  };
  uint8_t sym[16] = {0};
  int start = 5, pos = 0, error = 0;
  // The position returned is passed into the next call. Seven characters give five symbols,
  // because a tone digit alters the letters already stored and adds none itself.
  for (int32_t c : {'h', 'a', 'o', '3', 'h', 'e', '3'}) pos = Text_PinyinTone(&tm.m, c, sym, &start, pos, &error);
  ASSERT_EQ(pos, 5);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(sym[0], index('h'));
  EXPECT_EQ(sym[1], index(0xE0));
  EXPECT_EQ(sym[2], index(0xF2));
  EXPECT_EQ(sym[4], index('e'));  // è is not in the alphabet: e stays
  EXPECT_EQ(start, 5);
  // A character outside the alphabet stores nothing, leaves the position alone and raises the
  // error flag.
  pos = Text_PinyinTone(&tm.m, 0x4E2D, sym, &start, pos, &error);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(error, 1);
}

TEST(TextSet, CopiesCutsAndMapsTheFirstLetter) {
  TextModel tm;
  Text_State s;
  Text_Init(&s, &tm.m);
  std::string big(40000, 'a');
  Text_Set(&s, big.c_str());
  // Longer text is cut to 32766 bytes and still terminated.
  EXPECT_EQ(s.length, 32766);
  EXPECT_EQ(strlen(s.text), 32766u);
  // A character cut by the limit is dropped whole.
  big = std::string(32765, 'a') + "é";
  Text_Set(&s, big.c_str());
  EXPECT_EQ(s.length, 32765);
  Text_Set(&s, "  \tHello World");
  // Leading blanks are kept and passed over; only the first letter is mapped, so the "W" stays a
  // capital.
  EXPECT_STREQ(s.text, "  \thello World");
  Text_Set(&s, "Éa\xC3(b");
  // The copy ends at the byte that does not decode, and the two characters before it make 3 bytes.
  EXPECT_STREQ(s.text, "éa");
  EXPECT_EQ(s.length, 3);
  Text_Clear(&s);
  EXPECT_EQ(s.text, nullptr);
  // A cleared state has no text, and asking it for a sentence gives null.
  EXPECT_EQ(Text_NextSentence(&s), nullptr);
}

TEST(TextIterators, SentencesPhrasesWordsAndTokens) {
  // The length is given because the list contains zero bytes; without it the string would end
  // after the first item. An item's place is the class of a phrase: "." is 0, "," is 1 and "?" is
  // 2.
  std::string punct("\\.\0,\0\\?\0", 8);
  TextModel tm({"[.?!]", "[.,?!]", "[a-z0-9']+|[^ a-z0-9']", punct});
  Text_State s;
  Text_Init(&s, &tm.m);
  Text_Set(&s, "one, two three.  four five? ");
  std::vector<std::string> sentences;
  std::vector<int> bases;
  while (const char *t = Text_NextSentence(&s)) sentences.push_back(t), bases.push_back(s.sentenceBase);
  ASSERT_EQ(sentences.size(), 2u);  // the trailing blank is no sentence
  EXPECT_EQ(sentences[0], "one, two three.");
  EXPECT_EQ(sentences[1], "four five?");
  // The first sentence has 15 bytes and two blanks follow it, so the next one starts at 17.
  EXPECT_EQ(bases[1], 17);
  EXPECT_STREQ(s.text, "one, two three.  four five? ");  // every cut written back

  // After the null that ended the loop above, the iterator starts again at the first sentence.
  char *sentence = const_cast<char *>(Text_NextSentence(&s));
  ASSERT_NE(sentence, nullptr);
  int start = 0, cursor = 0;
  struct Phrase {
    int cls, start, cursor;
    std::string text;
  };
  std::vector<Phrase> phrases;
  // The first call names the sentence and later calls pass null to go on from the cursor. The text
  // is copied at once, because the phrase is terminated inside the sentence only for as long as it
  // is current.
  for (int cls = Text_NextPhrase(&s, sentence, &start, &cursor); cls >= 0;
       cls = Text_NextPhrase(&s, nullptr, &start, &cursor))
    phrases.push_back({cls, start, cursor, std::string(sentence + start)});
  ASSERT_EQ(phrases.size(), 2u);
  EXPECT_EQ(phrases[0].cls, 1);
  EXPECT_EQ(phrases[0].text, "one,");
  EXPECT_EQ(phrases[0].cursor, 4);
  EXPECT_EQ(phrases[1].cls, 0);
  EXPECT_EQ(phrases[1].start, 5);
  EXPECT_EQ(phrases[1].text, "two three.");

  // Type 6, start 9 and length 5; the word iterator then returns this stretch with its type in
  // place of what the expression would find.
  ASSERT_TRUE(Text_AddToken(&s, 6, 9, 5));  // "three" as one unit
  std::vector<std::pair<int, std::string>> words;
  int ws = 0, we = 0;
  // Setting the start to the previous end is what moves the iterator on, and a negative type ends
  // it.
  for (int type; (type = Text_NextWord(&s, &ws, &we)) >= 0; ws = we)
    words.push_back({type, std::string(sentence + ws, we - ws)});
  ASSERT_EQ(words.size(), 5u);
  EXPECT_EQ(words[0], std::make_pair(0, std::string("one")));
  EXPECT_EQ(words[1], std::make_pair(0, std::string(",")));
  EXPECT_EQ(words[3], std::make_pair(6, std::string("three")));
  EXPECT_EQ(words[4], std::make_pair(0, std::string(".")));

  ws = 0;
  const char *span = Text_NextSpan(&s, &ws, &we);
  ASSERT_NE(span, nullptr);
  EXPECT_EQ(ws, 0);
  EXPECT_EQ(we, 3);  // from the first match to the end of the next one
  // Runs the sentences to their end before the state is cleared.
  while (Text_NextSentence(&s)) {
  }
  Text_Clear(&s);
}

// A normaliser's rewrite may put a byte that does not decode into the text (the model's words);
// the span iterator once copied all that followed it into a buffer of eight.
TEST(TextIterators, SpansPastAByteThatDoesNotDecode) {
  TextModel tm({"[.?!]", "[.,?!]", "[a-z0-9']+|[^ a-z0-9']"});
  struct {
    // The literal is written in two pieces because "c", "d", "e" and "f" are hex digits and would
    // otherwise be read as part of the escape.
    const char *before, *rewrite;
    bool found;
    int start, end;
  } cases[] = {{"  z", "\xff" "cdefghijklmn", false, 0, 0}, {"x z", "\xff" "cdefghijklmn", true, 0, 15},
               {"  z", "\xff" "ab", false, 0, 0}};
  for (auto &c : cases) {
    Text_State s;
    Text_Init(&s, &tm.m);
    Text_Set(&s, c.before);
    // The byte has to come in through a replacement, as Text_Set would cut the text in front of
    // it. The 13 bytes put in at offset 2 make the text 15 long, which is the end expected in the
    // second case.
    Text_Replace(&s, 2, 3, c.rewrite, static_cast<int>(strlen(c.rewrite)));
    int ws = 0, we = 0;
    const char *span = Text_NextSpan(&s, &ws, &we);
    EXPECT_EQ(span != nullptr, c.found) << c.before;
    if (span) {
      EXPECT_EQ(std::make_pair(ws, we), std::make_pair(c.start, c.end)) << c.before;
    }
    Text_Clear(&s);
  }
}

TEST(TextIterators, WithoutExpressionsTheRestIsOneUnit) {
  TextModel tm;
  Text_State s;
  Text_Init(&s, &tm.m);
  Text_Set(&s, "a b. c");
  const char *t = Text_NextSentence(&s);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "a b. c");
  EXPECT_EQ(Text_NextSentence(&s), nullptr);
  int start = 0, cursor = 0;
  // With no phrase expression the whole sentence is one phrase of class 7, and the cursor stands
  // at its end, so the next call returns -1.
  EXPECT_EQ(Text_NextPhrase(&s, s.text, &start, &cursor), 7);
  EXPECT_EQ(cursor, 6);
  EXPECT_EQ(Text_NextPhrase(&s, nullptr, &start, &cursor), -1);
  Text_Clear(&s);
}

TEST(TextBuffers, ReplaceAppendAndListItems) {
  TextModel tm;
  Text_State s;
  Text_Init(&s, &tm.m);
  Text_Set(&s, "pay $5 now");
  // The return value is the change in length, 12 - 2 = 10, which a caller can use to move offsets
  // behind the spot. Deleting four bytes gives -4.
  EXPECT_EQ(Text_Replace(&s, 4, 6, "five dollars", 12), 10);
  EXPECT_STREQ(s.text, "pay five dollars now");
  EXPECT_EQ(s.length, 20);
  EXPECT_EQ(Text_Replace(&s, 0, 4, "", 0), -4);
  EXPECT_STREQ(s.text, "five dollars now");
  Text_Clear(&s);

  char *buf = nullptr;
  int cap = Text_Append(&buf, 0, "abc");
  // A null buffer is allocated with 1024 bytes to spare beyond text and terminator. The second
  // call fits and keeps the capacity; the third needs 6 + 2000 + 1 bytes and grows to that plus
  // 1024.
  EXPECT_EQ(cap, 4 + 1024);
  cap = Text_Append(&buf, cap, "def");
  EXPECT_EQ(cap, 1028);
  EXPECT_STREQ(buf, "abcdef");
  std::string big(2000, 'x');
  cap = Text_Append(&buf, cap, big.c_str());
  EXPECT_EQ(cap, 2007 + 1024);
  EXPECT_EQ(strlen(buf), 2006u);
  xfree(buf, __FILE__);

  // Two zero bytes in a row hold an empty item, which is found as "" and does not end the list;
  // only the given size does. Cut to 6 bytes, the list stops inside "two", so that item is
  // refused.
  const char list[] = "one\0two\0\0four";
  EXPECT_STREQ(Text_ListItem(list, sizeof list, 1), "two");
  EXPECT_STREQ(Text_ListItem(list, sizeof list, 2), "");
  EXPECT_STREQ(Text_ListItem(list, sizeof list, 3), "four");
  EXPECT_EQ(Text_ListItem(list, sizeof list, 4), nullptr);
  EXPECT_EQ(Text_ListItem(list, 6, 1), nullptr);  // an item not terminated inside the list
}

}  // namespace
