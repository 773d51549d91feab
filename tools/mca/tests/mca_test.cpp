/*
 * Checks the assembler's parts one at a time: numbers, tokens, keywords, expressions, conditional
 * nesting, link commands and object file fields. Several tests walk a table of inputs and expected
 * results and print the input when a row fails. Expression tests go through Eval, which tokenizes
 * the text and evaluates it against a FakeContext holding a few symbols. No state passes from one
 * test to another.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "blocks.h"
#include "expr.h"
#include "keywords.h"
#include "lex.h"
#include "linkcmd.h"
#include "mco.h"

namespace {

// A final B, D or H selects the base before the digits are judged: 0BH is hex 0B, 11, while 12BD
// is decimal and fails on its B. Values keep their low 32 bits, so 4294967296 gives 0. FFH passes
// here though it starts with a letter.
TEST(Numbers, EveryBaseAndSuffix) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"0", true, 0},          {"123", true, 123},      {"123d", true, 123},    {"123D", true, 123},
      {"0FFH", true, 255},     {"0ffh", true, 255},     {"1ffffh", true, 0x1FFFF},
      {"1010B", true, 10},     {"1010b", true, 10},     {"0BH", true, 11},      {"1D", true, 1},
      {"4294967296", true, 0}, {"0FFFFFFFFh", true, 0xFFFFFFFF}, {"100000000h", true, 0},
      {"12A", false, 0},       {"102B", false, 0},      {"1_0", false, 0},      {"1?", false, 0},
      {"0GH", false, 0},       {"12BD", false, 0},      {"FFH", true, 255},
  };
  for (const Case& c : cases) {
    // No row expects 12345, so a parser that reports success without storing a value is caught.
    uint32_t v = 12345;
    EXPECT_EQ(mca::ParseNumber(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

std::vector<std::pair<mca::Tok, std::string>> Lex(const std::string& line, mca::LexError* err = nullptr) {
  mca::TokenList toks;
  mca::LexError e = mca::Tokenize(line, &toks);
  if (err) *err = e;
  std::vector<std::pair<mca::Tok, std::string>> out;
  for (auto& t : toks) out.emplace_back(t.kind, std::string(t.text));
  return out;
}

TEST(Tokens, KindsAndComments) {
  using mca::Tok;
  auto t = Lex("lab?_1: .DB1 0FFh, 'a;b' ; comment");
  std::vector<std::pair<Tok, std::string>> want = {
      {Tok::Ident, "lab?_1"}, {Tok::Punct, ":"}, {Tok::Directive, ".DB1"}, {Tok::Number, "0FFh"},
      {Tok::Punct, ","},      {Tok::String, "a;b"}};
  EXPECT_EQ(t, want);
  EXPECT_EQ(Lex("\t.lnkcmd '-S CONST(A<1)").back().second, "-S CONST(A<1)");  // open string runs to the end
  EXPECT_EQ(Lex("x = $ & 3").size(), 5u);
  EXPECT_EQ(Lex(". 5")[0].first, Tok::Punct);
  EXPECT_TRUE(Lex("   ; only a comment").empty());
  mca::LexError e;
  Lex("a \"b\"", &e);
  EXPECT_EQ(e, mca::LexError::BadCharacter);
  Lex("a [1]", &e);
  EXPECT_EQ(e, mca::LexError::BadCharacter);
  // A token may have 255 characters and no more; the limit also holds for the text of a quoted
  // string.
  Lex(std::string(255, 'x'), &e);
  EXPECT_EQ(e, mca::LexError::None);
  Lex(std::string(256, 'x'), &e);
  EXPECT_EQ(e, mca::LexError::TokenTooLong);
  Lex("'" + std::string(256, 's') + "'", &e);
  EXPECT_EQ(e, mca::LexError::TokenTooLong);
}

TEST(Keywords, TableOrderIdsAndValues) {
  const auto& k = mca::Keywords();
  ASSERT_EQ(k.size(), 73u);
  EXPECT_STREQ(k[0].name, ".ASEG");
  EXPECT_STREQ(k[6].name, ".ENDSEG");  // stands in the table twice
  EXPECT_STREQ(k[72].name, ".NE");
  struct Case {
    const char* name;
    int id, type;
  } cases[] = {{".rseg", 85, 0},    {".Db1", 6, 0},       {".dcw", 10, 9},     {".DCR", 15, 12},
               {".dsp", 23, 108},   {".EXTRNP", 44, 108}, {".hwrd", 121, 0},   {".defined", 115, 0},
               {".true", 167, -1},  {".nocheck", 167, 1}, {".eq", 107, 0},     {".endmac", 31, 0}};
  for (const Case& c : cases) {
    // Lookup ignores case, and an id need not be unique: .true and .nocheck share 167 and differ
    // in type, -1 against 1.
    const mca::Keyword* kw = mca::FindKeyword(c.name);
    ASSERT_NE(kw, nullptr) << c.name;
    EXPECT_EQ(kw->id, c.id) << c.name;
    EXPECT_EQ(kw->type, c.type) << c.name;
  }
  EXPECT_EQ(mca::FindKeyword(".EXTRND")->size_class, 8);
  EXPECT_EQ(mca::FindKeyword(".LMODULE2")->module_kind, 3);
  EXPECT_EQ(mca::FindKeyword(".NOPE"), nullptr);
  EXPECT_EQ(mca::SegmentClass("const"), 6);
  EXPECT_EQ(mca::SegmentClass("BnkReg"), 4);
  EXPECT_EQ(mca::SegmentClass("rom"), 0);
  EXPECT_EQ(mca::SizeClassOfType(5), 2);
  EXPECT_EQ(mca::SizeClassOfType(9), 4);
  EXPECT_EQ(mca::SizeClassOfType(12), 8);
  EXPECT_EQ(mca::SizeClassOfType(108), 5);
  EXPECT_EQ(mca::SizeClassOfType(1), 0);
}

/// Symbols of a test: name -> value; "L" is a label at 10 of segment 1, "E" an external.
class FakeContext : public mca::ExprContext {
 public:
  std::map<std::string, mca::Value> syms{{"X", {0x123456}},
                                         {"L", {10, mca::kSegmentRel, 1}},
                                         {"E", {0, mca::kExternalRel, 1}}};
  // Set to false, it makes Location fail, which ErrorCodes uses to get error 5 for $.
  bool have_segment = true;
  bool Symbol(std::string_view name, mca::Value* out) override {
    auto it = syms.find(std::string(name));
    if (it == syms.end()) return false;
    *out = it->second;
    return true;
  }
  bool Defined(std::string_view name) override { return syms.count(std::string(name)) > 0; }
  bool Location(mca::Value* out) override {
    *out = {0x40, mca::kSegmentRel, 1};
    return have_segment;
  }
};

// stop is the index of the first token the evaluator did not consume, not a character offset.
struct Result {
  int err;
  mca::Value v;
  size_t stop;
};

Result Eval(const std::string& text, FakeContext& ctx) {
  mca::TokenList toks;
  EXPECT_EQ(mca::Tokenize(text, &toks), mca::LexError::None) << text;
  size_t pos = 0;
  Result r{};
  r.err = mca::Evaluate(toks, &pos, ctx, &r.v);
  r.stop = pos;
  return r;
}

// Operators have no precedence: 10+2*3 is (10+2)*3 = 36. The left operand decides the relocation
// of a sum, so L + 5 is segment relative but 5 + L absolute, while L - L cancels to absolute. Byte
// operators leave the value whole and only record the choice: sel_index is the highest chosen
// byte, counted from 0 at the low end, and sel_count the number of bytes.
TEST(Expressions, LeftToRightValuesAndRelocation) {
  FakeContext ctx;
  struct Case {
    const char* text;
    uint32_t value;
    mca::Reloc reloc;
    int sel_index, sel_count;
  } cases[] = {
      {"10+2*3", 36, mca::kAbsolute, 0, 0},
      {"10 + 2 * 3", 36, mca::kAbsolute, 0, 0},
      {"2*(3+4)", 14, mca::kAbsolute, 0, 0},
      {"-2+3", 1, mca::kAbsolute, 0, 0},
      {"7 & 3 * 2", 6, mca::kAbsolute, 0, 0},
      {"5 - 7", 0xFFFFFFFE, mca::kAbsolute, 0, 0},
      {"L + 5", 15, mca::kSegmentRel, 0, 0},
      {"L - L", 0, mca::kAbsolute, 0, 0},
      {"5 + L", 15, mca::kAbsolute, 0, 0},
      {"E + 5", 5, mca::kExternalRel, 0, 0},
      {"$ & 3", 0, mca::kSegmentRel, 0, 0},
      {"3 .EQ 3", 0xFFFFFFFF, mca::kAbsolute, 0, 0},
      {"3 .ne 3", 0, mca::kAbsolute, 0, 0},
      {".NOT 0", 0xFFFFFFFF, mca::kAbsolute, 0, 0},
      {".not (.defined X)", 0, mca::kAbsolute, 0, 0},
      {".NOT (.DEFINED NOPE)", 0xFFFFFFFF, mca::kAbsolute, 0, 0},
      {".LOW X", 0x123456, mca::kAbsolute, 0, 1},
      {".HIGH 1234H", 0x1234, mca::kAbsolute, 1, 1},
      {".BYTE3 X", 0x123456, mca::kAbsolute, 2, 1},
      {".BYTE4 X", 0x123456, mca::kAbsolute, 3, 1},
      {".LWRD X", 0x123456, mca::kAbsolute, 1, 2},
      {".HWRD X", 0x123456, mca::kAbsolute, 3, 2},
      {".HIGH E + 5", 5, mca::kExternalRel, 1, 1},
      {".CHAR + .TRUE", 3, mca::kAbsolute, 0, 0},
      {"(((1)))", 1, mca::kAbsolute, 0, 0},
  };
  for (const Case& c : cases) {
    Result r = Eval(c.text, ctx);
    ASSERT_EQ(r.err, 0) << c.text;
    EXPECT_EQ(r.v.v, c.value) << c.text;
    EXPECT_EQ(r.v.reloc, c.reloc) << c.text;
    EXPECT_EQ(r.v.sel_index, c.sel_index) << c.text;
    EXPECT_EQ(r.v.sel_count, c.sel_count) << c.text;
  }
  EXPECT_EQ(Eval("E + 5", ctx).v.number, 1);
  EXPECT_EQ(Eval("1, 2", ctx).stop, 1u);  // stops before the comma
}

// Code 1 is an operand that never comes, 2 an unclosed parenthesis, 3 a malformed number, 4 a
// token that cannot stand there, 5 an undefined name or a $ without a segment, 6 an operator not
// allowed at that place or on that operand, as in -L.
TEST(Expressions, ErrorCodes) {
  FakeContext ctx;
  struct Case {
    const char* text;
    int err;
  } cases[] = {
      {"", 1},        {"1 +", 1},       {"(1", 2},       {"(1 + 2", 2},  {"12Q", 3},    {"0GH", 3},
      {"1 2", 4},     {"~1", 4},        {".INV 1", 4},   {".DB1", 4},    {"'s'", 4},    {"NOPE", 5},
      {"$", 5},       {"-L", 6},        {"1 * -2", 6},   {"1 .NOT 2", 6}, {"1 / 2", 6},  {"* 2", 6},
      {".DEFINED 5", 4},
  };
  ctx.have_segment = false;
  for (const Case& c : cases) EXPECT_EQ(Eval(c.text, ctx).err, c.err) << c.text;
  // With this set, an undefined name counts as 0 instead of giving error 5, so NOPE + 4 is 4.
  ctx.undefined_is_zero = true;
  Result r = Eval("NOPE + 4", ctx);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.v.v, 4u);
  EXPECT_EQ(mca::ExprErrorMessage(1, 7), "\nError: missing expression on line 7\n");
  EXPECT_EQ(mca::ExprErrorMessage(6, 3), "\nError on line 3: operator not valid here.\n");
}

// Index and count are the pair that the byte operators record: 0x123456 with index 3 and count 2
// takes bytes 3 and 2, 00 and 12, giving 0x12; index 1 and count 2 takes 34 and 56, giving 0x3456.
TEST(Expressions, Selection) {
  EXPECT_EQ(mca::ApplySelection(0x1234, 1, 1), 0x12u);
  EXPECT_EQ(mca::ApplySelection(0x123456, 3, 2), 0x12u);
  EXPECT_EQ(mca::ApplySelection(0x123456, 1, 2), 0x3456u);
  EXPECT_EQ(mca::ApplySelection(0x12345678, 3, 1), 0x12u);
  EXPECT_EQ(mca::ApplySelection(0x12345678, 0, 1), 0x78u);
}

TEST(CondStack, NestingAndElse) {
  mca::CondStack c;
  c.If(true);
  EXPECT_FALSE(c.Skipping());
  c.If(false);
  EXPECT_TRUE(c.Skipping());
  c.If(true);  // inside a skipped side: stays skipped, even after its .ELSE
  EXPECT_TRUE(c.Skipping());
  EXPECT_TRUE(c.Else());
  EXPECT_TRUE(c.Skipping());
  EXPECT_TRUE(c.EndIf());
  // The innermost block is closed, so this .ELSE belongs to If(false) and turns its other side on;
  // the outer side is still active.
  EXPECT_TRUE(c.Else());
  EXPECT_FALSE(c.Skipping());
  EXPECT_FALSE(c.Else());  // a second .ELSE
  EXPECT_TRUE(c.EndIf());
  EXPECT_TRUE(c.Else());
  EXPECT_TRUE(c.Skipping());
  EXPECT_TRUE(c.EndIf());
  EXPECT_FALSE(c.Skipping());
  // With no block open, both .ENDIF and .ELSE are refused.
  EXPECT_FALSE(c.EndIf());
  EXPECT_FALSE(c.Else());
}

TEST(LinkCommands, SegmentLimits) {
  std::vector<mca::LinkEntry> e;
  ASSERT_EQ(mca::ParseLinkCommand("-S CONST(SEG_A>8000H)", &e), mca::LinkParse::Ok);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].segment, "SEG_A");
  EXPECT_TRUE(e[0].has_low && !e[0].has_high && !e[0].has_page);
  // The limit is stored as written: > 8000H gives low 0x8000, not 0x8001.
  EXPECT_EQ(e[0].low, 0x8000u);
  ASSERT_EQ(mca::ParseLinkCommand("-S CONST(WTSEG_BANK1>10000H%65536,WTSEG_BANK1<1FFFFH)", &e),
            mca::LinkParse::Ok);
  // Two entries and not three: the call replaces what the vector held.
  ASSERT_EQ(e.size(), 2u);
  EXPECT_TRUE(e[0].has_low && e[0].has_page && e[0].low == 0x10000 && e[0].page == 65536);
  EXPECT_TRUE(e[1].has_high && e[1].high == 0x1FFFF);
  EXPECT_EQ(mca::ParseLinkCommand("-s const( S < 1ffffh )", &e), mca::LinkParse::Ok);
  for (const char* other : {"-C DATA", "-H NDATA(NDA)", "", "S CONST(A<1)"})
    EXPECT_EQ(mca::ParseLinkCommand(other, &e), mca::LinkParse::NotSegmentCommand) << other;
  for (const char* bad : {"-S CONST", "-S CONST(A)", "-S CONST(A<)", "-S CONST(A<1", "-S CONST(A=1)",
                          "-S CONST(A%0)", "-S CONST(A<1) x", "-S CONST(A<1G)", "-S (A<1)"})
    EXPECT_EQ(mca::ParseLinkCommand(bad, &e), mca::LinkParse::Malformed) << bad;
}

TEST(ObjectFormat, PackedTimeAndFields) {
  // 2026-12-20 03:48:10 UTC
  uint32_t t = mco::PackDosTime(1797738490, true);
  // Seconds are stored halved to fit five bits, so 10 becomes 5 and odd seconds are lost; the year
  // counts from 1980, so 2026 becomes 46.
  EXPECT_EQ(t & 31, 5u);
  EXPECT_EQ((t >> 5) & 63, 48u);
  EXPECT_EQ((t >> 11) & 31, 3u);
  EXPECT_EQ((t >> 16) & 31, 20u);
  EXPECT_EQ((t >> 21) & 15, 12u);
  EXPECT_EQ(t >> 25, 46u);
  EXPECT_EQ(mco::PackDosTime(0, true), (1u << 16) | (1u << 21));  // before 1980: clamped
  mco::Writer w;
  w.U8(0x1FF);
  w.U16(0x1234);
  w.U32(0xA1B2C3D4);
  w.Name("AB");
  // Integers go out low byte first, and U8 keeps only the low eight bits, so 0x1FF becomes FF. The
  // literal is split before AB because those letters would otherwise join the hex escape.
  EXPECT_EQ(w.bytes, std::string("\xFF\x34\x12\xD4\xC3\xB2\xA1\x02" "AB", 10));
  mco::Reader r{reinterpret_cast<const unsigned char*>(w.bytes.data()), w.bytes.size()};
  uint32_t a, b, c;
  std::string name;
  ASSERT_TRUE(r.U8(&a) && r.U16(&b) && r.U32(&c) && r.Name(&name));
  EXPECT_EQ(a, 0xFFu);
  EXPECT_EQ(b, 0x1234u);
  EXPECT_EQ(c, 0xA1B2C3D4u);
  EXPECT_EQ(name, "AB");
  EXPECT_FALSE(r.U8(&a));
  // The length byte promises five characters and only two follow, so the read must fail rather
  // than run past the end.
  mco::Reader shortName{reinterpret_cast<const unsigned char*>("\x05" "ab"), 3};
  EXPECT_FALSE(shortName.Name(&name));
}

}  // namespace
