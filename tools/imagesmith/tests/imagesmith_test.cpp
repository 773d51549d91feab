/*
 * Runs asmolder and imagesmith as programs in temporary directories and compares exit status,
 * printed text, map, binary and HEX output with exact expectations. Assemble turns inline source
 * into a .mco module, Link runs imagesmith on it, and Bytes reads part of the binary image, where
 * the index is the address. HEX output also goes to srecord and objcopy, which decode it
 * independently of the linker. The runs of one test share a directory, so later links reuse
 * earlier modules, and a check that an output is absent needs a name no earlier run has written.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using Args = std::vector<std::string>;

/// Assembles `source` into `name`.mco in `dir`; the test fails when it does not assemble.
void Assemble(const th::TempDir& dir, const std::string& name, const std::string& source) {
  // The ASSERT checks below return from this helper only; the calling test is marked as failed but
  // goes on to its next statement.
  dir.Write(name + ".mca", source);
  // A fixed SOURCE_DATE_EPOCH is the usual way to keep build times out of generated files. The
  // final 1 overwrites a value already set, and the setting lasts for the rest of the process.
  setenv("SOURCE_DATE_EPOCH", "1797738490", 1);
  auto r = th::RunTool("asmolder", {name + ".mca"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(dir.Exists(name + ".mco"));
}

// The result is handed back unchecked because many callers expect the link to fail and compare its
// message.
th::RunResult Link(const th::TempDir& dir, const Args& args) { return th::RunTool("imagesmith", args, dir); }

/// The bytes of the image from `first` for `count` bytes, as unsigned values.
std::vector<unsigned> Bytes(const std::string& image, size_t first, size_t count) {
  std::vector<unsigned> v;
  // The cast through unsigned char matters where char is signed: 0xFF would otherwise widen to a
  // huge value. Stopping at the image's end gives a shorter vector, so a truncated image shows up
  // as a mismatch in the caller.
  for (size_t i = first; i < first + count && i < image.size(); ++i) v.push_back(static_cast<unsigned char>(image[i]));
  return v;
}

/// Checks a HEX file with srecord: srec_info accepts it, and srec_cat and objcopy
/// turn it into the same bytes as `binary` (our own binary output, gaps 0xFF).
/// objcopy starts its output at the lowest address, `lowest`.
void CheckHexAgainstOracles(const th::TempDir& dir, const std::string& hex, const std::string& binary, size_t lowest) {
  std::string info = th::RequireTool("srec_info", "srecord");
  std::string cat = th::RequireTool("srec_cat", "srecord");
  std::string objcopy = th::RequireTool("objcopy", "binutils");
  // An empty path means the tool was not found, and the comparison ends here.
  if (info.empty() || cat.empty() || objcopy.empty()) return;
  auto r = th::Run(info, {hex, "-Intel"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string want = dir.Read(binary);
  // The fill covers address 0 up to the size of our binary, so srec_cat's output has the same
  // start, length and 0xFF gaps, and the two can be compared whole.
  r = th::Run(cat, {hex, "-Intel", "-fill", "0xFF", "0", std::to_string(want.size()), "-o", "srec.bin", "-Binary"},
              dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.Read("srec.bin"), want);
  r = th::Run(objcopy, {"-I", "ihex", "-O", "binary", "--gap-fill", "0xff", hex, "objcopy.bin"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // For HEX data starting at 100h in a 258-byte image, objcopy writes 2 bytes, which are compared
  // with the image from offset 256 on.
  EXPECT_EQ(dir.Read("objcopy.bin"), want.substr(lowest));
}

TEST(Imagesmith, ConstantsPointerAndMap) {
  th::TempDir dir;
  // Switches act from left to right: -p sets the pointer, and each -c stores one byte there and
  // moves it on, so 1 lands at 100h and 2 at 101h. The run also covers a value joined to its
  // switch (-c2) and an upper-case -H.
  auto r = Link(dir, {"-m", "out.map", "-p", "100h", "-c", "1", "-c2", "-b", "out.bin", "-H", "out.hex"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  std::string bin = dir.Read("out.bin");
  ASSERT_EQ(bin.size(), 258u);
  EXPECT_EQ(bin.substr(0, 256), std::string(256, '\xFF'));
  EXPECT_EQ(Bytes(bin, 256, 2), (std::vector<unsigned>{1, 2}));
  EXPECT_EQ(dir.Read("out.hex"), ":020100000102FA\n:00000001FF\n");
  // In these entries the second address is one past the data, while "last address" is the last
  // byte itself: the constant at 101H is listed up to 102H, yet the last address is 101.
  EXPECT_EQ(dir.Read("out.map"),
            "Set constant:\n    00000100H - 00000101H  size 00000001H  data: 01H\n"
            "Set constant:\n    00000101H - 00000102H  size 00000001H  data: 02H\n"
            "\n\n\n0 collisions\n\nlast address = 00000101\n");
  CheckHexAgainstOracles(dir, "out.hex", "out.bin", 0x100);
}

TEST(Imagesmith, HexAcrossPagesMatchesSrecordAndObjcopy) {
  th::TempDir dir;
  std::string data;
  // 300 bytes from 0FF80h put 128 bytes below 10000h and 172 above it, so the blob has to be split
  // at the 64 KB boundary.
  for (int i = 0; i < 300; ++i) data.push_back(char(i * 7 + 3));
  dir.Write("blob.bin", data);
  // 65536 has no h and is read as decimal, which is 10000h. That address is inside the blob, so
  // the 0FFh constant replaces a byte already loaded. As hex it would have stretched the image far
  // past the 30001h bytes expected below.
  auto r = Link(dir, {"-p", "0FF80h", "-i", "blob.bin", "-p", "30000h", "-c", "0AAh", "-p", "65536", "-c", "0FFh",
                      "-b", "img.bin", "-h", "img.hex"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string hex = dir.Read("img.hex");
  // Runs are cut at 64 KB; the upper address bits are given whenever they change.
  EXPECT_NE(hex.find(":10FFF000"), std::string::npos);
  // A type 04 record carries the upper 16 address bits, so the data record after it starts again
  // at offset 0000.
  EXPECT_NE(hex.find(":020000040001F9\n:10000000"), std::string::npos);
  EXPECT_NE(hex.find(":020000040003F7\n:01000000AA55\n"), std::string::npos);
  EXPECT_EQ(hex.substr(hex.size() - 12), ":00000001FF\n");
  EXPECT_EQ(dir.Read("img.bin").size(), 0x30001u);
  CheckHexAgainstOracles(dir, "img.hex", "img.bin", 0xFF80);

  // A HEX file written by srecord, with extended linear address records, loads to the same bytes.
  std::string cat = th::RequireTool("srec_cat", "srecord");
  if (cat.empty()) return;
  // From 1FF70h the blob crosses 20000h after 144 bytes, which forces a change of the upper
  // address bits. The 32-byte blocks differ from the 16-byte records the linker writes above.
  r = th::Run(cat, {"blob.bin", "-Binary", "-offset", "0x1FF70", "-o", "in.hex", "-Intel", "-Output_Block_Size", "32"},
              dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = Link(dir, {"-m", "in.map", "-i", "in.hex", "-b", "in.bin"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string bin = dir.Read("in.bin");
  ASSERT_EQ(bin.size(), 0x1FF70u + 300);
  EXPECT_EQ(bin.substr(0x1FF70), data);
  // The range of a loaded HEX file is listed with its last byte: 1FF70H + 12CH - 1 = 2009BH.
  EXPECT_NE(dir.Read("in.map").find("Loading hex image file in.hex:\n    0001FF70H - 0002009BH  size 0000012CH\n"),
            std::string::npos);
}

TEST(Imagesmith, CollisionsAndExclusions) {
  th::TempDir dir;
  dir.Write("four.bin", "\x01\x02\x03\x04");
  dir.Write("two.hex", ":0400100005060708D6\n:00000001FF\n");
  // The exclusion comes first, so 10h and 11h are already taken when two.hex loads 10h to 13h. The
  // HEX data goes to the addresses in its own records; the binary file and the constant go to the
  // pointer.
  auto r = Link(dir, {"-m", "c.map", "-x", "10h:11h", "-i", "two.hex", "-p", "13h", "-i", "four.bin", "-p", "12h",
                      "-c", "9", "-b", "c.bin"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string map = dir.Read("c.map");
  EXPECT_NE(map.find("Excluding range\n    00000010H - 00000011H  size 00000002H\n"), std::string::npos);
  EXPECT_NE(map.find("Collision at 00000010H\nCollision at 00000011H\n"), std::string::npos);
  EXPECT_NE(map.find("Loading binary image file four.bin at address 00000013H:\n"
                     "Collision at 00000013H\n    00000013H - 00000017H  size 00000004H\n"),
            std::string::npos);
  // The four are 10h and 11h against the exclusion, 13h where four.bin meets the HEX data, and 12h
  // where the constant does. The last address is 13h + 4 - 1 = 16h.
  EXPECT_NE(map.find("\n4 collisions\n\nlast address = 00000016\n"), std::string::npos);
  // A collision is counted but does not fail the link, and the later write wins: 9 replaces 7 at
  // 12h, and 1 replaces 8 at 13h.
  EXPECT_EQ(Bytes(dir.Read("c.bin"), 0x10, 7), (std::vector<unsigned>{5, 6, 9, 1, 2, 3, 4}));
}

TEST(Imagesmith, PlacementByLinkCommands) {
  th::TempDir dir;
  // Builds a module with one relocatable segment holding the bytes 1, 2, 3 and so on, with a
  // public label at its start so that the map shows where it went. An empty `lnk` leaves out the
  // placement command.
  auto seg = [&](const std::string& name, const std::string& cls, const std::string& lnk, int bytes) {
    std::string s = " .RSEG " + name + ", " + cls + "\n";
    if (!lnk.empty()) s += " .lnkcmd '-S " + cls + "(" + lnk + ")'\n";
    s += name + "_START:\n";
    for (int i = 0; i < bytes; ++i) s += " .db1 " + std::to_string(i + 1) + "\n";
    s += " .PUBLIC " + name + "_START\n .end\n";
    Assemble(dir, name, s);
  };
  seg("LOW", "const", "LOW>8000H", 10);
  // The limit applies to the last byte: ten bytes ending at 7000h start at 6FF7h.
  seg("HIGH", "const", "HIGH<7000H", 10);
  // The %16 keeps the segment inside one 16-byte page, and the second condition adds an upper
  // limit to the lower one.
  seg("PAGED", "const", "PAGED>10000H%16,PAGED<1FFFFH", 10);
  // With no command the segment takes the first free place, which is address 0 here.
  seg("PLAIN", "const", "", 4);
  // .ALIGN takes a power of two, so 3 means 8 bytes. The first multiple of 8 above 8001h is 8008h,
  // but LOW still holds 8008h and 8009h, so 8010h is next.
  Assemble(dir, "ALN", " .RSEG ALN, const\n .lnkcmd '-S CONST(ALN>8001H)'\n .ALIGN 3\n .db1 7, 7\n .end\n");
  dir.Write("pre.bin", std::string(8, '\0'));
  auto r = Link(dir, {"-m", "p.map", "-p", "10004h", "-i", "pre.bin", "-r", "LOW.mco", "-r", "HIGH.mco", "-r",
                      "PAGED.mco", "-r", "PLAIN.mco", "-r", "ALN.mco", "-b", "p.bin", "-h", "p.hex"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string map = dir.Read("p.map");
  EXPECT_NE(map.find("\nPlacing segment LOW at address 00008000\n"), std::string::npos) << map;
  EXPECT_NE(map.find("\nPlacing segment HIGH at address 00006FF7\n"), std::string::npos) << map;
  // 10004h..1000Bh is taken; the next aligned start that keeps 10 bytes in one 16-byte page is 10010h.
  EXPECT_NE(map.find("\nPlacing segment PAGED at address 00010010\n"), std::string::npos) << map;
  EXPECT_NE(map.find("\nPlacing segment PLAIN at address 00000000\n"), std::string::npos) << map;
  // Aligned to 8 from 8001h, past LOW's 8000h..8009h.
  EXPECT_NE(map.find("\nPlacing segment ALN at address 00008010\n"), std::string::npos) << map;
  EXPECT_NE(map.find("PUBLIC HIGH_START value = 00006FF7 in segment HIGH\n"), std::string::npos);
  EXPECT_NE(map.find("  1 size =     10  align = 0  type = 2  allocation = 6  name = PAGED, >= 010000H , <= 01FFFFH , "
                     "page size = 000010H\n"),
            std::string::npos)
      << map;
  std::string bin = dir.Read("p.bin");
  EXPECT_EQ(Bytes(bin, 0x6FF7, 10), (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(Bytes(bin, 0x8000, 2), (std::vector<unsigned>{1, 2}));
  // PLAIN sits at address 0, so objcopy's output starts where the binary does.
  CheckHexAgainstOracles(dir, "p.hex", "p.bin", 0);

  // With -e a highest address is a limit: nothing fits below 8 when 0..7 is excluded.
  Assemble(dir, "TIGHT", " .RSEG TIGHT, code\n .lnkcmd '-S CODE(TIGHT<7)'\n .dcd 1, 2\n .end\n");
  r = Link(dir, {"-x", "0:7", "-r", "TIGHT.mco", "-b", "t.bin"});
  EXPECT_EQ(r.status, 0) << r.out;  // a suggestion: placed above instead
  r = Link(dir, {"-e", "-x", "0:7", "-r", "TIGHT.mco", "-b", "t2.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nError: unable to fit segment TIGHT of module TIGHT.mco\n");
  // A separate output name is needed here, since the run without -e has already written t.bin.
  EXPECT_FALSE(dir.Exists("t2.bin"));

  // Segments of one module left by opening another or by .ENDSEG keep their sizes:
  // largest first, PA at 0, PC at 3, PB at 5, with no byte overwritten.
  Assemble(dir, "PAIR",
           " .RSEG PA, const\n .db1 1, 2, 3\n .RSEG PB, const\n .db1 4\n .ENDSEG\n .ENDSEG\n"
           " .RSEG PC, const\n .db1 5, 6\n .end\n");
  r = Link(dir, {"-m", "pair.map", "-r", "PAIR.mco", "-b", "pair.bin"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(dir.Read("pair.map").find("\n0 collisions\n"), std::string::npos) << dir.Read("pair.map");
  // Seven bytes are requested but six expected: the image ends after PB's byte at 5, so the
  // comparison also shows that nothing follows it.
  EXPECT_EQ(Bytes(dir.Read("pair.bin"), 0, 7), (std::vector<unsigned>{1, 2, 3, 5, 6, 4}));
}

TEST(Imagesmith, FixupsSelectionsAndExternals) {
  th::TempDir dir;
  Assemble(dir, "defs", " .PUBLIC E\n .ASEG ABS, const\n .ORG 4000h\nE: .db1 0\n .end\n");
  Assemble(dir, "uses",
           " .EXTRN (const) E\n .RSEG U, const\n .lnkcmd '-S CONST(U>100h)'\nX .EQU 123456h\n"
           "HERE: .DB2 .HWRD X\n .DB2 E + 5\n .DB1 .LOW HERE, .HIGH HERE, .BYTE3 X\n .DB4 HERE + 1\n .DB2 .LOW E\n"
           " .end\n");
  // U starts at 100h and fills 13 bytes: two 2-byte items, three single bytes, one 4-byte item and
  // one more 2-byte item. The fourteenth byte compared below is the 0xFF fill.
  auto r = Link(dir, {"-m", "f.map", "-r", "defs.mco", "-r", "uses.mco", "-b", "f.bin"});
  ASSERT_EQ(r.status, 0) << r.out;
  // .HWRD of 123456h selects 0012h; E + 5 = 4005h; HERE = 100h; a 2-byte item with
  // a 1-byte selection ignores the selection.
  EXPECT_EQ(Bytes(dir.Read("f.bin"), 0x100, 14),
            (std::vector<unsigned>{0x12, 0, 0x05, 0x40, 0x00, 0x01, 0x12, 0x01, 0x01, 0, 0, 0x00, 0x40, 0xFF}));

  r = Link(dir, {"-r", "uses.mco", "-b", "g.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nError: external symbol E is undefined.\n");
  EXPECT_FALSE(dir.Exists("g.bin"));

  // -a fixes the first segment of a relocatable module at the pointer.
  r = Link(dir, {"-r", "defs.mco", "-p", "2345h", "-a", "uses.mco", "-b", "a.bin"});
  ASSERT_EQ(r.status, 0) << r.out;
  // Offset 4 skips the two 2-byte items and reaches .LOW HERE and .HIGH HERE, which read 45h and
  // 23h once the segment starts at 2345h.
  EXPECT_EQ(Bytes(dir.Read("a.bin"), 0x2345 + 4, 2), (std::vector<unsigned>{0x45, 0x23}));
}

TEST(Imagesmith, RefusesBadModulesAndArguments) {
  th::TempDir dir;
  // .ENDMOD closes the first module, so this single file holds two.
  Assemble(dir, "two", " .RSEG A, const\n .db1 1\n .ENDMOD\n .RSEG B, const\n .db1 2\n .end\n");
  Assemble(dir, "one", " .RSEG A, const\n .db1 1, 2, 3\n .end\n");
  Assemble(dir, "data", " .RSEG D, data\n .db1 1\n .end\n");
  // Locations are 32 bits wide: a segment can be placed past the 1 MB image.
  Assemble(dir, "high", " .ASEG HI, const\n .ORG 200000h\n .db1 1\n .end\n");
  Assemble(dir, "long", " .RSEG LO, const\n .ORG 100001h\n .db1 1\n .end\n");
  std::string one = dir.Read("one.mco");
  // The broken modules are made from a good one, so each differs from a loadable file in one
  // respect only.
  dir.Write("short.mco", one.substr(0, one.size() - 9));
  dir.Write("notmco.mco", "MCX" + one.substr(3));
  std::string wrongid = one;
  wrongid[wrongid.size() - 2] = char(0x33);  // the end-of-module block
  dir.Write("wrongid.mco", wrongid);
  std::string badseg = one;
  // The explicit length 3 keeps the zero byte in the search pattern; a plain C string would end
  // before it.
  size_t mark = badseg.find(std::string("\x0b\x01\x00", 3));
  // Without this check a failed search would make `mark + 1` wrap round to 0 and change the file's
  // first byte instead.
  ASSERT_NE(mark, std::string::npos);
  badseg[mark + 1] = 9;  // a location mark naming a segment the module does not have
  dir.Write("badseg.mco", badseg);
  dir.Write("big.bin", std::string(4, 'x'));
  // The type 04 record sets the upper bits to 0010h, so the data byte lands at 100000h, the first
  // address past the image.
  dir.Write("far.hex", ":020000040010EA\n:0100000000FF\n:00000001FF\n");
  dir.Write("bad.hex", ":02000000ZZ00FE\n");
  // The record announces four data bytes, but the line stops after one.
  dir.Write("cut.hex", ":0400000001\n");
  // `out` is the complete expected output, compared letter for letter, so a change to a message's
  // wording has to be made here too.
  struct Case {
    Args args;
    std::string out;
  } cases[] = {
      {{"-r", "two.mco"}, "\nError: IMAGESMITH does not support files with more than one module: two.mco\n"},
      {{"-r", "data.mco"}, "\nError: IMAGESMYTH only supports CODE and CONST segments, see file data.mco\n"},
      {{"-r", "short.mco"}, "\nBad or unsupported MCO format in file short.mco\n"},
      {{"-r", "badseg.mco"}, "\nBad or unsupported MCO format in file badseg.mco\n"},
      {{"-r", "high.mco"},
       "\nError: segment HI in file high.mco is placed at 00200000H, past the image's end at 000FFFFFH\n"},
      {{"-r", "long.mco"},
       "\nError: segment LO in file long.mco reaches offset 00100001H, past the image's 00100000H bytes\n"},
      {{"-r", "notmco.mco"}, "\nError: file does not appear to be a module file: notmco.mco\n"},
      {{"-r", "wrongid.mco"}, "\nError: unsupported block id (33 hex) in file wrongid.mco\n"},
      {{"-r", "none.mco"}, "\nError: unable to open input file none.mco\n"},
      {{"-p", "0FFFFEh", "-i", "big.bin"}, "\nError: image contains data past end of buffer\n"},
      {{"-i", "far.hex"}, "\nError: image contains data past end of buffer\n"},
      {{"-p", "100000h", "-c", "1"}, "\nError: image contains data past end of buffer\n"},
      {{"-x", "0:100000h"}, "\nError: image contains data past end of buffer\n"},
      {{"-x", "20h:10h"}, "\nError: bad address range: 20h:10h\n"},
      {{"-x", "20h"}, "Bad hex number: 20h\n"},
      {{"-i", "bad.hex"}, "\nError: bad hex file: bad.hex\n"},
      {{"-i", "cut.hex"}, "\nError: bad hex file: cut.hex\n"},
      {{"-p", "xyz"}, "Bad hex number: xyz\n"},
      {{"-p", "100000000h"}, "Bad hex number: 100000000h\n"},
      {{"-f", "x"}, "\nError: unknown argument: -f\n"},
      {{"-S", "CONST(A<1)"}, "\nError: unknown argument: -S\n"},
      {{"stray.mco"}, "\nError: unknown argument: stray.mco\n"},
      {{"-ex"}, "\nError: unknown argument: -ex\n"},
      {{"-b"}, "\nError: expected argument after switch: -b\n"},
      {{"-m", "no/such/dir/x.map"}, "\nError: unable to open map file no/such/dir/x.map\n"},
      {{"-c", "1", "-b", "no/such/dir/x.bin"}, "\nError: unable to create output file no/such/dir/x.bin\n"},
  };
  for (const Case& c : cases) {
    Args args = c.args;
    // Asking for a HEX file last gives every case an output to withhold, so its absence shows that
    // the error stopped the link before writing.
    args.insert(args.end(), {"-h", "out.hex"});
    // -b has to stay last to lack its argument; with -h after it, it would no longer be a switch
    // at the end of the line.
    if (c.args == Args{"-b"}) args = {"-h", "out.hex", "-b"};
    auto r = Link(dir, args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_FALSE(dir.Exists("out.hex")) << c.args[0];
  }
  // Errors are copied into the map file.
  auto r = Link(dir, {"-m", "e.map", "-q"});
  EXPECT_EQ(dir.Read("e.map"), "\nError: unknown argument: -q\n");
  // With no arguments the program prints its usage text and still reports failure.
  r = Link(dir, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, 48), "\nimagesmith [-switch arg][,-switch arg]...\n    o");
  EXPECT_NE(r.out.find("-e            enforce max address .lnkcmd, default is treat it as a suggestion.\n"),
            std::string::npos);
}

}  // namespace
