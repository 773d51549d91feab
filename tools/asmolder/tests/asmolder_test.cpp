/*
 * Runs the asmolder tool on small sources written to a scratch directory, then checks its exit
 * status, its exact output and the bytes of the object modules. A source goes through Assemble,
 * which writes it, fixes the creation time and starts the tool. ModuleBlocks then reads the module
 * back and has Blocks cut it into id and body pairs, which OfId can narrow to one id. Expected
 * blocks are built from LE16, LE32, Name, Item and Mark, so the tests compare whole blocks.
 * Sources given in groups, as a list file or by name alone go to the tool directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

/// One block of an object module: its id and the bytes after the id.
struct Block {
  int id;
  std::string body;
  // Compares id and body together; EXPECT_EQ on blocks and vectors, and std::find, depend on it.
  bool operator==(const Block&) const = default;
};

/// Walks a module file by the block sizes of the format; stops at a block it does not know.
std::vector<Block> Blocks(const std::string& f, bool* ok) {
  std::vector<Block> out;
  *ok = f.size() >= 5 && f.compare(0, 5, std::string("MCO\x1c\x01", 5)) == 0;
  // The first five bytes are the signature checked above. If it does not match, the loop below
  // never runs and the result is empty with *ok false.
  size_t p = 5;
  // Size of a length-prefixed name at a file offset: the length byte plus what it counts. The cast
  // keeps lengths above 127 from turning negative. An offset past the end gives 1, which still
  // makes the block overrun the file, so the size check below rejects it.
  auto name = [&](size_t at) { return at < f.size() ? 1 + size_t(static_cast<unsigned char>(f[at])) : 1; };
  // A step moves on by the id byte plus n, so even blocks with an empty body (12 and 14) advance
  // and the loop ends.
  while (*ok && p < f.size()) {
    int id = static_cast<unsigned char>(f[p]);
    size_t n;
    switch (id) {
      // The body starts at p + 1, so a name after k fixed bytes lies at p + 1 + k. Here k is 7,
      // hence p + 8; the other named blocks follow the same rule, such as 15 fixed bytes and p +
      // 16 for id 68.
      case 0: n = 7 + name(p + 8); break;
      case 64: n = 3; break;
      case 1: n = 2 + name(p + 3); break;
      case 2: n = 1 + name(p + 2); break;
      case 70: n = 16; break;
      case 11: n = 6; break;
      case 15: case 71: n = 1; break;
      case 4: n = 2; break;
      case 5: case 6: case 8: n = 7; break;
      case 23: n = name(p + 1); break;
      case 3: n = 6 + name(p + 7); break;
      case 68: n = 15 + name(p + 16); break;
      case 12: case 14: n = 0; break;
      // Without a known size there is no way to find the next block, so the walk gives up and
      // returns what it has.
      default: *ok = false; return out;
    }
    // Must come before substr, which would quietly shorten a cut-off body instead of failing.
    if (p + 1 + n > f.size()) {
      *ok = false;
      return out;
    }
    out.push_back({id, f.substr(p + 1, n)});
    p += 1 + n;
  }
  return out;
}

// Low byte first: 0x0102 becomes 02 01. The braces build the string from two characters, so zero
// bytes are kept.
std::string LE16(unsigned v) { return {char(v & 255), char(v >> 8 & 255)}; }
// The low half comes first: 0x100001 becomes 01 00 10 00.
std::string LE32(unsigned v) { return LE16(v & 0xFFFF) + LE16(v >> 16); }
// One length byte, then the characters: "SEG" becomes 03 S E G. The length has to fit in a byte,
// so s may have at most 255 characters.
std::string Name(const std::string& s) { return std::string(1, char(s.size())) + s; }
// A value block, with id 5, 6 or 8 for one, two or four bytes of output. reloc is 0 for a plain
// number, 1 for an offset in segment `number` and 2 for an offset from external `number`. The body
// is 1 + 2 + 4 = 7 bytes whatever the output size, and the low byte of the value is body[3].
Block Item(int id, int reloc, unsigned number, unsigned value) {
  return {id, std::string(1, char(reloc)) + LE16(number) + LE32(value)};
}
// A location mark: segment number, counted from 1 in its module, and offset in that segment.
Block Mark(unsigned seg, unsigned off) { return {11, LE16(seg) + LE32(off)}; }

/// Assembles `source` as `name` in `dir` with a fixed creation time.
th::RunResult Assemble(const th::TempDir& dir, const std::string& name, const std::string& source) {
  dir.Write(name, source);
  // The module header holds the creation time, so its bytes can only be compared if the time is
  // fixed. The variable stays set in this process after the call.
  setenv("SOURCE_DATE_EPOCH", "1797738490", 1);
  return th::RunTool("asmolder", {name}, dir);
}

std::vector<Block> ModuleBlocks(const th::TempDir& dir, const std::string& mco) {
  // Left unset here because Blocks assigns it before anything else.
  bool ok;
  auto b = Blocks(dir.Read(mco), &ok);
  // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns one. The blocks read before a failure are still returned.
  EXPECT_TRUE(ok) << mco;
  return b;
}

// Keeps file order, so a result can be compared with a list as a sequence.
std::vector<Block> OfId(const std::vector<Block>& all, int id) {
  std::vector<Block> r;
  for (const Block& b : all)
    if (b.id == id) r.push_back(b);
  return r;
}

TEST(Asmolder, SmallModuleBlockByBlock) {
  th::TempDir dir;
  auto r = Assemble(dir, "seg.mca",
                    "; one constant segment\n"
                    "\t.PUBLIC  TAB\n"
                    "\t.RSEG SEG_A, const\n"
                    "TAB .DCW 1, 2\n"
                    "\t.db1 .HIGH EXT + 5\n"
                    "\t.EXTRN (const) EXT\n"
                    "\t.EXTRN (const) UNUSED\n"
                    "\t.DB2 TAB + 10\n"
                    "\t.LNKCMD '-S CONST(SEG_A<1FFFFH)'\n"
                    " .end\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "\nProcessing file seg.mca...\n");
  // In the packed time the seconds are halved (10 becomes 5) and the year counts from 1980 (46).
  // Literals with zero bytes are given an explicit length, because without one std::string would
  // stop at the first zero.
  std::vector<Block> want = {
      // header: kind 1, 4, 41, 2026-12-20 03:48:10 packed, name from the file
      {0, std::string("\x01\x04\x29", 3) + LE32(5 | 48 << 5 | 3 << 11 | 20 << 16 | 12 << 21 | 46u << 25) + Name("SEG")},
      {64, std::string(3, '\0')},
      {1, std::string("\x02\x06", 2) + Name("SEG_A")},
      {2, std::string("\x06", 1) + Name("EXT")},  // UNUSED gets no block
  };
  // Nine fixed type blocks in this order come between the external declarations and the code. A
  // body has 2 + 3 + 4 + 7 = 16 bytes, the size Blocks expects for id 70.
  for (int type : {2, 4, 5, 8, 9, 10, 11, 12, 1})
    want.push_back({70, LE16(type) + std::string("\x01\0\0", 3) + LE32(2) + std::string(7, '\0')});
  // .HIGH becomes block 4 in front of the item it acts on, and that item holds external 1 plus 5.
  // TAB + 10 becomes segment 1 plus 10, as TAB is at offset 0. The closing mark is at 7: two
  // words, one byte and one more word, 4 + 1 + 2; the linker command takes no space. Symbol
  // records come after it, then 12 for the module's end and 14 for the file's.
  std::vector<Block> body = {
      Mark(1, 0),
      Item(6, 0, 0, 1),
      Item(6, 0, 0, 2),
      {4, std::string("\x01\x01", 2)},
      Item(5, 2, 1, 5),
      Item(6, 1, 1, 10),
      {23, Name("-S CONST(SEG_A<1FFFFH)")},
      Mark(1, 7),
      {68, std::string("\0\0\0\x05\0\0\x02\0\x02", 9) + LE16(1) + LE32(0) + Name("EXT")},
      {3, LE16(1) + LE32(0) + Name("TAB")},
      {68, std::string("\0\0\0\x05", 4) + LE16(9) + std::string("\x02\0\x01", 3) + LE16(1) + LE32(0) + Name("TAB")},
      {71, std::string("\x04", 1)},
      {12, ""},
      {14, ""},
  };
  want.insert(want.end(), body.begin(), body.end());
  std::vector<Block> got = ModuleBlocks(dir, "seg.mco");
  // Fatal on a mismatch, because the loop below indexes both vectors with the same i.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "block " << i << " id " << want[i].id;
}

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

TEST(Asmolder, ErrorMessagesEndTheSourceAndRemoveTheModule) {
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {" .RSEG S, const\n .db1\n .end\n", "\nError: missing expression on line 2\n"},
      {" .RSEG S, const\n .db1 (1+2\n .end\n", "\nError: missing close parenthesis on line 2\n"},
      {" .RSEG S, const\n .db1 12Q\n .end\n", "\nError: bad number on line 2\n"},
      {" .RSEG S, const\n .db1 1 2\n .end\n", "\nError: syntax error on line 2\n"},
      {" .RSEG S, const\n .db1 NOWHERE\n .end\n", "\nError: undefined expression on line 2\n"},
      {" .RSEG S, const\nL: .db1 -L\n .end\n", "\nError on line 2: operator not valid here.\n"},
      {" .RSEG S, const\n .db1 [1]\n .end\n", "\nError: syntax error on line 2\n"},
      {" .RSEG S, const\n .db1 ~1\n .end\n", "\nError: syntax error on line 2\n"},
      {"X:\n .end\n", "\nError: label cannot be used if no segment declared, line 1\n"},
      {" .RSEG S, const\nX:\nX: .db1 1\n .end\n", "\nError at line 3: label X is already defined.\n"},
      {"A .EQU 1\nA .EQU 2\n .end\n", "\nError: symbol on line 2 already defined.\n"},
      {" .RSEG S, const\nL: .db1 0\nL .SET 1\n .end\n", "\nError: symbol on line 3 already defined.\n"},
      {" .FOO 1\n .end\n", "\nError: unknown directive on line 1:\n.FOO\n"},
      {" .low 1\n .end\n", "\nError: unknown directive on line 1:\n.low\n"},
      {" .RSEG S, const\nX .PUBLIC Y\n .end\n", "\nError: directive on line 2 does not accept a label.\n"},
      {"\n  LONELY  ; nothing else\n .end\n", "\nError: label on empty line, line 2\n"},
      {" .RSEG S, const\n .db1 1\n", "\nError: missing .END directive\n"},
      {" .ENDSEG\n .end\n", "\nError: .ENDSEG without segment declared, line 1\n"},
      {" .RSEG S\n .end\n", "missing or bad allocation on line 1\n"},
      {" .RSEG S, rom\n .end\n", "missing or bad allocation on line 1\n"},
      {" .RSEG S, const\n .ASEG S, const\n .end\n", "unexpected rseg/aseg type or allocation on line 2\n"},
      {" .RSEG S, const\n .RSEG S, data\n .end\n", "unexpected rseg/aseg type or allocation on line 2\n"},
      {" .ALIGN 2\n .end\n", "\nError at line 1: no segment.\n"},
      {" .ORG 10\n .end\n", "\nError at line 1: no segment.\n"},
      {" .RSEG S, const\n .ALIGN 16\n .end\n", "\nError: syntax error on line 2\n"},
      {" .RSEG S, const\n .PUBLIC GONE\n .end\n", "\nError: public symbol undefined at line 2: GONE\n"},
      {" .RSEG S, const\n .PMODULE LATE\n .end\n", "\nError: missing .ENDMOD at line 2\n"},
      {" .RSEG S, const\n .IF LATER\n .ENDIF\nLATER: .end\n", "\nError: undefined expression on line 2\n"},
      {" .RSEG S, const\n .ELSE\n .end\n", "\nError: syntax error on line 2\n"},
      {" .RSEG S, const\n .ENDIF\n .end\n", "\nError: syntax error on line 2\n"},
      {" .RSEG S, const\n .ENDMAC\n .end\n", "\nError: syntax error on line 2\n"},
      {" .RSEG S, const\n .REPT 2\n .REPT 2\n .ENDMAC\n .ENDMAC\n .end\n", "\nError: syntax error on line 3\n"},
      {" .RSEG S, const\n .LNKCMD -S\n .end\n", "\nError: syntax error on line 2\n"},
      {" .RSEG S, const\n .REPT 2 3\n .end\n", "\nError: syntax error on line 2\n"},
      // Blocks left open where the module ends, and a second .ELSE, on either side of a block.
      {" .RSEG S, const\n .IF 1\n .db1 1\n .end\n", "\nError: .IF on line 2 has no .ENDIF\n"},
      {" .RSEG S, const\n .IF 0\n .db1 1\n .end\n", "\nError: .IF on line 2 has no .ENDIF\n"},
      {" .RSEG S, const\n .IF 1\n .IF 0\n .ENDIF\n .ENDMOD\n .end\n", "\nError: .IF on line 2 has no .ENDIF\n"},
      {" .RSEG S, const\n .REPT 2\n .db1 1\n .end\n", "\nError: .REPT on line 2 has no .ENDMAC\n"},
      {" .RSEG S, const\n .IF 1\n .ELSE\n .ELSE\n .ENDIF\n .end\n", "\nError: syntax error on line 4\n"},
      {" .RSEG S, const\n .IF 0\n .ELSE\n .ELSE\n .ENDIF\n .end\n", "\nError: syntax error on line 4\n"},
      {" .RSEG S, const\n .IF 0\n .IF 1\n .ELSE\n .ELSE\n .ENDIF\n .ENDIF\n .end\n",
       "\nError: syntax error on line 5\n"},
  };
  // The cases share one directory, and a run replaces e.mca. As no case may leave e.mco behind,
  // the check at the end of a round also holds for the next one.
  th::TempDir dir;
  for (const Case& c : cases) {
    auto r = Assemble(dir, "e.mca", c.source);
    EXPECT_EQ(r.status, 1) << c.source;
    EXPECT_EQ(r.out, std::string("\nProcessing file e.mca...\n") + c.message) << c.source;
    EXPECT_FALSE(dir.Exists("e.mco")) << c.source;
  }
  // Fields of 255 characters are limits, not places to truncate.
  struct Limit {
    // The sources go just or well past a bound. 256 characters is one more than a token may have.
    // For the replay bound, 50 lines of 6 bytes a million times make 300,000,000 bytes, and a line
    // of 908 bytes 40,000 times makes 36,320,000; both exceed 33,554,432. The count 0FFFFFFFFh is
    // refused for itself, as its block has no lines to replay.
    std::string source;
    const char* message;
  } limits[] = {
      {" .RSEG S, const\n .db1 " + std::string(256, '1') + "\n .end\n",
       "\nError: token longer than 255 characters on line 2\n"},
      {" .RSEG S, const\n .lnkcmd '" + std::string(256, 'x') + "'\n .end\n",
       "\nError: token longer than 255 characters on line 2\n"},
      {" .RSEG S, const\n .db1 1" + std::string(1100, ' ') + "\n .end\n",
       "\nError: line 2 is longer than 1023 characters\n"},
      {" .RSEG S, const\n .REPT 0FFFFFFFFh\n .ENDMAC\n .end\n", "\nError: repeat count too large on line 2\n"},
      // Blocks that would replay more than 32 MiB of source are refused at their first end,
      // before the work: fifty lines a million times ran for minutes.
      {" .RSEG S, const\n .REPT 1000000\n" + Repeat("X = 1\n", 50) + " .ENDMAC\n .end\n",
       "\nError: repeat block on line 2 repeats more than 33554432 bytes of source\n"},
      {" .RSEG S, const\n .db1 0\n .REPT 40000\n .db1 " + Repeat("1,", 450) + "1\n .ENDMAC\n .end\n",
       "\nError: repeat block on line 3 repeats more than 33554432 bytes of source\n"},
  };
  for (const Limit& c : limits) {
    auto r = Assemble(dir, "e.mca", c.source);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("\nProcessing file e.mca...\n") + c.message);
    EXPECT_FALSE(dir.Exists("e.mco"));
  }
}

TEST(Asmolder, TableLimits) {
  th::TempDir dir;
  std::string externs;
  for (int i = 0; i < 4097; ++i) externs += " .EXTRNN E" + std::to_string(i) + "\n";
  auto r = Assemble(dir, "x.mca", externs + " .end\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nProcessing file x.mca...\n\nError: exceeded 65535 external symbols\n");
  EXPECT_FALSE(dir.Exists("x.mco"));

  // A full symbol table ends the whole run: the second source is not attempted.
  std::string labels = " .RSEG S, const\n";
  for (int i = 0; i < 5000; ++i) labels += "L" + std::to_string(i) + ": .db1 0\n";
  dir.Write("many.mca", labels + " .end\n");
  // A valid source, so the lack of ok.mco below can only come from the run ending early. The
  // output, with a single progress line, shows the same.
  dir.Write("ok.mca", " .end\n");
  r = th::RunTool("asmolder", {"many.mca", "ok.mca"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nProcessing file many.mca...\n\nError: too many symbols\n");
  EXPECT_FALSE(dir.Exists("many.mco"));
  EXPECT_FALSE(dir.Exists("ok.mco"));
}

TEST(Asmolder, BlocksRepeatsAndForwardReferences) {
  th::TempDir dir;
  auto r = Assemble(dir, "blk.mca",
                    " .RSEG S, const\n"
                    " .IF .DEFINED LATER\n"  // not defined yet in either pass
                    " .db1 99\n"
                    " .ELSE\n"
                    " .db1 1\n"
                    "   .IF 0\n"
                    "SKIPPED: .db1 98\n"
                    "     .IF 1\n"
                    "     .db1 97\n"
                    "     .ENDIF\n"
                    "   .ELSE\n"
                    " .db1 2\n"
                    "   .ENDIF\n"
                    " .ENDIF\n"
                    "N = 3\n"
                    " .REPT N - 1\n"
                    " .db1 N\n"
                    " .ENDMAC\n"
                    " .REPT 0\n"
                    " .db1 4\n"
                    " .ENDMAC\n"
                    " .REPT 2\n"
                    " .db1 5, 6\n"
                    " .ENDMAC\n"
                    " .db2 LATER - $\n"  // forward reference
                    "LATER: .db1 .DEFINED SKIPPED, .DEFINED LATER\n"
                    " .ALIGN 3\n"
                    " .ORG 20h\n"
                    " .end\n");
  ASSERT_EQ(r.status, 0) << r.out;
  auto blocks = ModuleBlocks(dir, "blk.mco");
  // Gathers the low byte of one-byte and two-byte items in file order, which is enough for the
  // small values used here. The cast makes 0xFF read as 255 and not as a negative number.
  std::vector<unsigned> values;
  for (const Block& b : blocks)
    if (b.id == 5 || b.id == 6) values.push_back(static_cast<unsigned char>(b.body[3]));
  // The false outer .IF gives 1, and its inner .ELSE gives 2. N - 1 is 2, so 3 comes twice. The
  // block with count 0 is still assembled once and gives 4; then 5, 6 comes twice. These are 9
  // bytes, so $ is 9 at the .db2, LATER is 11 and the difference is 2. SKIPPED was never defined,
  // hence 0, while a defined name gives 255 in the low byte.
  EXPECT_EQ(values, (std::vector<unsigned>{1, 2, 3, 3, 4, 5, 6, 5, 6, 2, 0, 255}));
  // .ALIGN 3 from 13: marks at 13 and 16 with the exponent between; .ORG: 16 then 32.
  std::vector<Block> tail(blocks.end() - 8, blocks.end());
  EXPECT_EQ(tail[0], Mark(1, 13));
  // The operand is a power of two: 3 means a boundary of 8, so 13 moves up to 16.
  EXPECT_EQ(tail[1], (Block{15, "\x03"}));
  EXPECT_EQ(tail[2], Mark(1, 16));
  EXPECT_EQ(tail[3], Mark(1, 16));
  EXPECT_EQ(tail[4], Mark(1, 32));
  // The same offset again: the mark before it ends the .ORG, and this one closes the segment at
  // the end of the module.
  EXPECT_EQ(tail[5], Mark(1, 32));

  // A label with its colon may be followed by an assignment on the same line.
  r = Assemble(dir, "lab.mca", " .RSEG S, const\n .db1 1\nHERE: M = 7\n .db1 M, HERE\n .end\n");
  ASSERT_EQ(r.status, 0) << r.out;
  // Emptied for reuse, or the values of the first source would stay in front.
  values.clear();
  for (const Block& b : ModuleBlocks(dir, "lab.mco"))
    if (b.id == 5) values.push_back(static_cast<unsigned char>(b.body[3]));
  // HERE stands after one byte, so its offset is 1; the assignment between label and .db1 takes no
  // space.
  EXPECT_EQ(values, (std::vector<unsigned>{1, 7, 1}));
}

TEST(Asmolder, SegmentsModulesAndNames) {
  th::TempDir dir;
  auto r = Assemble(dir, "two.src.mca",
                    " .LMODULE2 first\n"
                    " .ASEG A, data\n"
                    " .ORG 100h\n"
                    "HERE: .dcb 1\n"
                    " .RSEG R, code\n"
                    " .dcd HERE\n"
                    " .ENDSEG\n"
                    " .dcb 2\n"
                    " .ENDMOD\n"
                    " .RSEG Z, const\n"
                    " .dcb 3\n"
                    " .end\n"
                    "after the end nothing is read \"\n");
  ASSERT_EQ(r.status, 0) << r.out;
  auto b = ModuleBlocks(dir, "two.src.mco");
  auto headers = OfId(b, 0);
  ASSERT_EQ(headers.size(), 2u);
  // The first header byte is the module kind: 3 for .LMODULE2 and 1 where no module directive was
  // given. The name starts at byte 7 and is in upper case. The second module takes the file's name
  // without its last extension only, hence TWO.SRC.
  EXPECT_EQ(headers[0].body.substr(0, 1), "\x03");
  EXPECT_EQ(headers[0].body.substr(7), Name("FIRST"));
  EXPECT_EQ(headers[1].body.substr(0, 1), "\x01");
  EXPECT_EQ(headers[1].body.substr(7), Name("TWO.SRC"));
  // Block 12 ends a module and comes once for each of the two; block 14 ends the file and comes
  // once, last.
  EXPECT_EQ(OfId(b, 12).size(), 2u);
  EXPECT_EQ(OfId(b, 14).size(), 1u);
  EXPECT_EQ(b.back().id, 14);
  auto segs = OfId(b, 1);
  ASSERT_EQ(segs.size(), 3u);
  // First byte: 1 for .ASEG, 2 for .RSEG. Second byte: the allocation, 2 for data and 1 for code,
  // the same numbers that external declarations use.
  EXPECT_EQ(segs[0].body, std::string("\x01\x02", 2) + Name("A"));
  EXPECT_EQ(segs[1].body, std::string("\x02\x01", 2) + Name("R"));
  // A label of an absolute segment is an absolute value; .ENDSEG returns to A at 101h.
  auto items = OfId(b, 8);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], Item(8, 0, 0, 0x100));
  // Trace of the full list below: A opens at 0, and .ORG marks both the old place 0 and the new
  // one 100h. One byte later, opening R closes A at 101h. R runs from 0 to 4, then .ENDSEG closes
  // it and reopens A at 101h, which ends at 102h with the module. Segment numbers start again in
  // the second module, so Z is 1 and runs from 0 to 1.
  auto marks = OfId(b, 11);
  EXPECT_NE(std::find(marks.begin(), marks.end(), Mark(1, 0x101)), marks.end());
  // A segment that is left, by opening another or by .ENDSEG, gets a mark at its end:
  // the linker takes a segment's size from its marks.
  EXPECT_EQ(marks, (std::vector<Block>{Mark(1, 0), Mark(1, 0), Mark(1, 0x100), Mark(1, 0x101), Mark(2, 0),
                                       Mark(2, 4), Mark(1, 0x101), Mark(1, 0x102), Mark(1, 0), Mark(1, 1)}));

  // Sources named on the command line are all attempted; the status reports any failure.
  dir.Write("bad.mca", " .RSEG S, const\n .db1 1\n");
  // The failing source comes first, so good.mco proves that the run went on after a failure.
  dir.Write("good.mca", " .RSEG S, const\n .db1 1\n .end\n");
  r = th::RunTool("asmolder", {"bad.mca", "good.mca"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.Exists("bad.mco"));
  EXPECT_TRUE(dir.Exists("good.mco"));
  // A Windows path: the module is named after the file alone.
  r = Assemble(dir, "C:\\work\\table.mca", " .end\n");
  ASSERT_EQ(r.status, 0) << r.out;
  // The backslashes are part of the file name here, and the module lies beside its source under
  // the same name. Only the header name drops what precedes the last backslash.
  EXPECT_EQ(OfId(ModuleBlocks(dir, "C:\\work\\table.mco"), 0)[0].body.substr(7), Name("TABLE"));
  dir.Write("noext", " .end\n");
  EXPECT_EQ(th::RunTool("asmolder", {"noext"}, dir).status, 0);
  EXPECT_TRUE(dir.Exists("noext.mco"));
  r = th::RunTool("asmolder", {"missing.mca"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nProcessing file missing.mca...\n\nError: unable to open input file missing.mca\n");
}

TEST(Asmolder, LocationsAreThirtyTwoBitsAndWrap) {
  // Data spaces lie beyond the image the linker builds; where a segment may
  // go is the linker's to say.
  th::TempDir dir;
  auto r = Assemble(dir, "far.mca",
                    " .RSEG D, data\n"
                    " .ORG 100001h\n"
                    "FAR: .db2 1\n"
                    " .ORG 0FFFFFFFFh\n"
                    " .db2 FAR\n"
                    "WRAP: .db1 WRAP\n"
                    " .end\n");
  ASSERT_EQ(r.status, 0) << r.out;
  auto b = ModuleBlocks(dir, "far.mco");
  // .ORG marks the place it leaves and the place it goes to. The two bytes at 0FFFFFFFFh carry the
  // offset over to 1 without a mark of their own; WRAP is therefore 1, and the segment closes at
  // 2.
  EXPECT_EQ(OfId(b, 11), (std::vector<Block>{Mark(1, 0), Mark(1, 0), Mark(1, 0x100001), Mark(1, 0x100003),
                                             Mark(1, 0xFFFFFFFF), Mark(1, 2)}));
  // The item keeps the full 32-bit offset of FAR although .db2 puts out only two bytes.
  EXPECT_EQ(OfId(b, 6), (std::vector<Block>{Item(6, 0, 0, 1), Item(6, 1, 1, 0x100001)}));
  EXPECT_EQ(OfId(b, 5), (std::vector<Block>{Item(5, 1, 1, 1)}));
}

TEST(Asmolder, DirectiveTypesAndSizeClasses) {
  th::TempDir dir;
  std::string src = " .LMODULE lib\n .LSTOUT anything at all\n .RSEG S, CODE\n";
  struct Label {
    const char* directive;
    // size is how far the statement moves the offset of the next label, type is the number in
    // symbol block 68, and size_class is the byte in block 71, with 0 meaning that no such block
    // follows.
    int size, type, size_class;
  } labels[] = {{".DB1", 1, 0, 0},   {".DB2", 2, 0, 0},   {".DB4", 4, 0, 0},   {".DCB", 1, 5, 2},
                {".DCC", 1, 4, 2},   {".DCI", 2, 8, 4},   {".DCW", 2, 9, 4},   {".DCL", 4, 10, 8},
                {".DCD", 4, 11, 8},  {".DCR", 4, 12, 8},  {".DS", 0, 0, 0},    {".DSW", 0, 0, 0},
                {".DSP", 0, 0, 0}};
  int n = 0;
  for (const Label& l : labels) {
    std::string name = "L" + std::to_string(n++);
    // A label must be public to get the blocks 3 and 68 looked up below.
    src += " .PUBLIC " + name + "\n" + name + " " + l.directive + " 1\n";
  }
  struct Ext {
    const char* directive;
    // cls is the class byte of block 2 and type the number in block 68. An unknown class name such
    // as (nowhere) is accepted and gives 0, as does leaving the class out.
    int cls, type;
  } externs[] = {{".EXTRN (code)", 1, 0}, {".EXTRNB (data)", 2, 5}, {".EXTRNC (reg)", 3, 4},
                 {".EXTRND (bnkreg)", 4, 11}, {".EXTRNI (ydata)", 5, 8}, {".EXTRNL (const)", 6, 10},
                 {".EXTRNP (const)", 6, 108}, {".EXTRNR (const)", 6, 12}, {".EXTRNW (const)", 6, 9},
                 {".EXTRNN", 0, 0}, {".EXTRN (nowhere)", 0, 0}};
  n = 0;
  for (const Ext& e : externs) {
    std::string name = "X" + std::to_string(n++);
    // The .DB1 uses the external; one that is only declared would get no block at all.
    src += " " + std::string(e.directive) + " " + name + "\n .DB1 " + name + "\n";
  }
  src += " .TYPE L0(.UINT), L1 (.FLOAT + 1)\n .END\n";
  auto r = Assemble(dir, "lib.mca", src);
  ASSERT_EQ(r.status, 0) << r.out;
  auto blocks = ModuleBlocks(dir, "lib.mco");
  EXPECT_EQ(OfId(blocks, 0)[0].body.substr(0, 1), "\x02");
  uint32_t offset = 0;
  n = 0;
  for (const Label& l : labels) {
    std::string name = "L" + std::to_string(n);
    // .TYPE at the end of the source replaces the types of the first two labels: .UINT is 9, and
    // .FLOAT + 1 is 13, which shows that an expression is allowed. Their size class does not
    // change, so they still have no block 71.
    int type = n == 0 ? 9 : n == 1 ? 13 : l.type;
    ++n;
    // The search needs the exact offset, so it also checks the sizes of all labels before this
    // one.
    auto at = std::find(blocks.begin(), blocks.end(), Block{3, LE16(1) + LE32(offset) + Name(name)});
    ASSERT_NE(at, blocks.end()) << name;
    ASSERT_EQ(at[1].id, 68);
    EXPECT_EQ(at[1].body.substr(4, 2), LE16(type)) << name;
    if (l.size_class) {
      EXPECT_EQ(at[2], (Block{71, std::string(1, char(l.size_class))})) << name;
    } else {
      // at[2] exists even for the last label, since the end blocks 12 and 14 still follow.
      EXPECT_NE(at[2].id, 71) << name;
    }
    // Added only after the checks, because a label has the offset at which its own statement
    // starts.
    offset += l.size;
  }
  auto ext = OfId(blocks, 2);
  // Fatal on a mismatch, as the loop uses the same index for externs.
  ASSERT_EQ(ext.size(), std::size(externs));
  for (size_t i = 0; i < ext.size(); ++i) {
    std::string name = "X" + std::to_string(i);
    EXPECT_EQ(ext[i].body, std::string(1, char(externs[i].cls)) + Name(name));
    auto sym = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) {
      // The id has to be tested first: substr throws when the body is shorter than 15 bytes, as
      // many other blocks are. Blocks has made sure that a body of id 68 is long enough.
      return b.id == 68 && b.body.substr(15) == Name(name);
    });
    ASSERT_NE(sym, blocks.end()) << name;
    EXPECT_EQ(sym->body.substr(4, 2), LE16(externs[i].type)) << name;
  }

  // .DEFINED is a use: an external named there before its declaration gets both blocks.
  r = Assemble(dir, "def.mca", " .RSEG S, const\n .IF .DEFINED LATE\n .ENDIF\n .EXTRN (const) LATE\n .END\n");
  ASSERT_EQ(r.status, 0) << r.out;
  blocks = ModuleBlocks(dir, "def.mco");
  EXPECT_EQ(OfId(blocks, 2), (std::vector<Block>{{2, "\x06" + Name("LATE")}}));
  auto syms = OfId(blocks, 68);
  ASSERT_EQ(syms.size(), 1u);
  // Byte 8 tells how the symbol is placed, 2 for an external, and the two bytes after it are the
  // external's number.
  EXPECT_EQ(syms[0].body.substr(8, 3), "\x02" + LE16(1));
}

TEST(Asmolder, ListFileAndUsage) {
  th::TempDir dir;
  dir.Write("a.mca", " .end\n");
  dir.Write("b c.mca", " .end\n");
  std::filesystem::create_directory(dir.path() / "sub");
  dir.Write("sub/d.mca", " .end\n");
  // Covers the clean-up of list lines: outer blanks and the carriage return go, an empty line is
  // skipped, quotes are removed while the blank inside "b c.mca" stays, and the backslash becomes
  // a slash.
  dir.Write("list.txt", "  a.mca  \r\n\r\n\"b c.mca\"\nsub\\d.mca\n");
  auto r = th::RunTool("asmolder", {"@list.txt"}, dir);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(dir.Exists("a.mco"));
  EXPECT_TRUE(dir.Exists("b c.mco"));
  // The module goes beside its source in sub, not into the directory the tool runs in.
  EXPECT_TRUE(dir.Exists("sub/d.mco"));
  r = th::RunTool("asmolder", {"@nolist.txt"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nError: unable to open file list: nolist.txt\n");
  // With no arguments the tool prints its usage and returns 1, like a failed run.
  r = th::RunTool("asmolder", {}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nasmolder <in.mca>[, <in.mca>, ...]\n or \nasmolder @<list.txt>\n");
}

}  // namespace
