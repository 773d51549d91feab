// The command lines and sources of the sound-table builder and the custom-data
// builder, run as those programs run them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

/// Data bytes of an Intel HEX text by address, checking every record's checksum
/// and that only types 00, 01 and 04 occur.
std::map<uint32_t, uint8_t> ReadHex(const std::string& text) {
  std::map<uint32_t, uint8_t> bytes;
  std::istringstream in(text);
  std::string line;
  uint32_t upper = 0;
  bool ended = false;
  while (std::getline(in, line)) {
    EXPECT_FALSE(ended) << "record after the end record";
    EXPECT_EQ(line[0], ':');
    EXPECT_EQ(line.find_first_of("abcdef"), std::string::npos) << line;
    std::vector<unsigned> b;
    for (size_t i = 1; i + 1 < line.size(); i += 2) b.push_back(unsigned(std::stoul(line.substr(i, 2), nullptr, 16)));
    unsigned sum = 0;
    for (unsigned v : b) sum += v;
    EXPECT_EQ(sum & 0xFF, 0u) << line;
    EXPECT_EQ(b.size(), b[0] + 5u) << line;
    EXPECT_LE(b[0], 16u);
    unsigned type = b[3];
    if (type == 4) upper = b[4] << 8 | b[5];
    else if (type == 1) ended = true;
    else if (type == 0)
      for (unsigned i = 0; i < b[0]; ++i) bytes[(upper << 16) + (b[1] << 8 | b[2]) + i] = uint8_t(b[4 + i]);
    else ADD_FAILURE() << "record type " << type;
  }
  EXPECT_TRUE(ended);
  return bytes;
}

void SrecInfoAccepts(const th::TempDir& dir, const std::string& hex) {
  std::string info = th::RequireTool("srec_info", "srecord");
  if (info.empty()) return;
  auto r = th::Run(info, {hex, "-Intel"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A linkable Kelvane table module in every construct the build writes: a CONST table
// linked top-down, and a data-space table with reserve, templates, messaging and alignment.
const char kConstTable[] =
    ";--------------------------------------\r\n"
    "; Project:   MY DEMO\r\n"
    ";--------------------------------------\r\n"
    "\r\n"
    "    .PMODULE QZ_MY_DEMO_MOD\r\n"
    "    .PUBLIC SNDTBL_MY_DEMO\r\n"
    "    .TYPE SNDTBL_MY_DEMO (.NOCHECK)\r\n"
    "\r\n"
    "    .PUBLIC QZ_hello\r\n"
    "    .TYPE QZ_hello(.NOCHECK)\r\n"
    "\r\n"
    "    .RSEG SegSNDTBL_MY_DEMO, const\r\n"
    "\r\n"
    ".lnkcmd '-S CONST(SegSNDTBL_MY_DEMO<1ffffh)'\r\n"
    "\r\n"
    "SNDTBL_MY_DEMO:\r\n"
    "    .dcw 2   ; number of sounds\r\n"
    "    .dcw sen_hello - SNDTBL_MY_DEMO\r\n"
    "    .dcw sen_two - SNDTBL_MY_DEMO\r\n"
    "\r\n"
    "sen_hello:\r\n"
    "    .dcb 1\r\n"
    "    .dcd QZ_hello\r\n"
    "    .dcb 255\r\n"
    "sen_two:\r\n"
    "    .dcb 1\r\n"
    "    .dcd QZ_hello\r\n"
    "    .dcb 0\r\n"
    "    .dcw 25\r\n"
    "    .dcb 255\r\n"
    "\r\n"
    "USE_QZM .EQU 1\r\n"
    "QZ_hello:\r\n"
    ".IF .NOT (.DEFINED _USE_QZM_)\r\n"
    "    .EXTRNN _USE_QZM_\r\n"
    "    DUMMY .SET _USE_QZM_\r\n"
    ".ENDIF\r\n"
    "    .db1   7, 128,   1, 199\r\n"
    ".IF .NOT (.DEFINED QZCB)\r\n"
    "    .EXTRN (const) QZCB\r\n"
    ".ENDIF\r\n"
    "    .db1 .LOW QZCB, .HIGH QZCB, .BYTE3 QZCB,  12, 192\r\n"
    "\r\n"
    ".end\r\n";

const char kDataTable[] =
    "    .PMODULE QZ_DATA_MOD\n"
    "    .PUBLIC SNDTBL_DATA\n"
    "    .TYPE SNDTBL_DATA (.NOCHECK)\n"
    "    .PUBLIC SNDEND_DATA\n"
    "    .TYPE SNDEND_DATA (.NOCHECK)\n"
    "    .PUBLIC TEMPLATES\n"
    "    .TYPE TEMPLATES(.NOCHECK)\n"
    "    .PUBLIC flashFat\n"
    "    .TYPE flashFat(.NOCHECK)\n"
    "    .PUBLIC flashDir\n"
    "    .TYPE flashDir(.NOCHECK)\n"
    "    .PUBLIC flashMessages\n"
    "    .TYPE flashMessages(.NOCHECK)\n"
    "\n"
    "    .ASEG SegSNDTBL_DATA, data\n"
    "\n"
    "RESERVED_PAGES = 2\n"
    "    .ORG RESERVED_PAGES * 256\n"
    "\n"
    ".lnkcmd '-C NDATA'\n"
    ".lnkcmd '-H NDATA(NDA)'\n"
    ".lnkcmd '-H FDATA(FDA)'\n"
    "\n"
    "TEMPLATES:\n"
    "NUM_TEMPLATES = 3\n"
    "    .rept NUM_TEMPLATES * 256\n"
    "       .dcb 255\n"
    "    .endmac\n"
    "\n"
    "flashDir:\n"
    "    .rept 1 * 256\n"
    "       .dcb 255\n"
    "    .endmac\n"
    "flashFat:\n"
    "    .rept 1 * 256\n"
    "       .dcb 255\n"
    "    .endmac\n"
    "\n"
    "SNDTBL_DATA:\n"
    "    .dcw 1   ; number of sounds\n"
    "    .dcw sen_a - SNDTBL_DATA\n"
    "sen_a:\n"
    "    .dcb 0\n"
    "    .dcw 3\n"
    "    .dcb 255\n"
    "ALIGN_SIZE = 16\n"
    "ADDRESS_MASK = ALIGN_SIZE - 1\n"
    "CURRENT_ADDRESS_MASKED = $ & ADDRESS_MASK\n"
    "    .if  CURRENT_ADDRESS_MASKED .ne 0\n"
    "       .rept  ALIGN_SIZE - CURRENT_ADDRESS_MASKED\n"
    "          .dcb 255\n"
    "       .endmac\n"
    "    .endif\n"
    "flashMessages:\n"
    "SNDEND_DATA:\n"
    "\n"
    ".END\n";

TEST(Callers, KelvaneBuildAssemblesItsTableModule) {
  th::TempDir bin;
  bin.Write("TEMP.MCA", kConstTable);
  auto r = th::RunTool("asmolder", {"TEMP.MCA"}, bin);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(bin.Exists("TEMP.MCO"));  // the name the build looks for
  bin.Write("DATA.MCA", kDataTable);
  r = th::RunTool("asmolder", {"DATA.MCA"}, bin);
  ASSERT_EQ(r.status, 0) << r.out;
  // The data table's layout shows in its public symbols (segment 1, offset): 2 reserved
  // pages, 3 template pages, two messaging pages, the table and its padding to 16 bytes.
  std::string mco = bin.Read("DATA.MCO");
  auto pub = [](unsigned offset, const std::string& name) {
    std::string b = {char(3), 1, 0, char(offset & 255), char(offset >> 8 & 255), 0, 0, char(name.size())};
    return b + name;
  };
  EXPECT_NE(mco.find(pub(0x200, "TEMPLATES")), std::string::npos);
  EXPECT_NE(mco.find(pub(0x500, "flashDir")), std::string::npos);
  EXPECT_NE(mco.find(pub(0x600, "flashFat")), std::string::npos);
  EXPECT_NE(mco.find(pub(0x700, "SNDTBL_DATA")), std::string::npos);
  EXPECT_NE(mco.find(pub(0x710, "SNDEND_DATA")), std::string::npos);
  EXPECT_NE(mco.find(pub(0x710, "flashMessages")), std::string::npos);
  for (const char* cmd : {"-C NDATA", "-H NDATA(NDA)", "-H FDATA(FDA)"})
    EXPECT_NE(mco.find(std::string(1, char(23)) + char(std::strlen(cmd)) + cmd), std::string::npos) << cmd;
}

TEST(Callers, KelvaneDownloadLinksWithTheTestApplication) {
  th::TempDir project;
  project.Write("MY DEMO.mca", kConstTable);
  ASSERT_EQ(th::RunTool("asmolder", {"MY DEMO.mca"}, project).status, 0);
  // The chip library's codebook module and test application, the latter as srecord writes HEX.
  project.Write("lib.mca", " .PUBLIC QZCB\n .RSEG CB, const\nQZCB: .db1 1, 2, 3\n .end\n");
  ASSERT_EQ(th::RunTool("asmolder", {"lib.mca"}, project).status, 0);
  std::string app(0x3000, '\0');
  for (size_t i = 0; i < app.size(); ++i) app[i] = char(i * 13);
  project.Write("app.bin", app);
  std::string cat = th::RequireTool("srec_cat", "srecord");
  if (cat.empty()) return;
  ASSERT_EQ(th::Run(cat, {"app.bin", "-Binary", "-o", "TESTAPP.HEX", "-Intel"}, project.path()).status, 0);
  project.Write("temp_.cfl",
                "-e\r\n"
                "-m \"MY DEMO.log\"\r\n"
                "-i \"TESTAPP.HEX\"\r\n"
                "-r .\\lib.mco\r\n"
                "-p 4000h -a \"MY DEMO.mco\"\r\n"
                "-h \"MY DEMO.hex\"\r\n");
  auto r = th::RunTool("imagesmith", {"@temp_.cfl"}, project);
  ASSERT_EQ(r.status, 0) << r.out;
  SrecInfoAccepts(project, "MY DEMO.hex");
  auto hex = ReadHex(project.Read("MY DEMO.hex"));
  for (size_t i = 0; i < app.size(); i += 0x7FF) EXPECT_EQ(hex[uint32_t(i)], uint8_t(app[i]));
  // The table at 4000h: count, two entry offsets, then the first entry's sound address.
  std::vector<unsigned> table;
  for (uint32_t a = 0x4000; a < 0x400B; ++a) table.push_back(hex[a]);
  EXPECT_EQ(table, (std::vector<unsigned>{2, 0, 6, 0, 12, 0, 1, 0x15, 0x40, 0, 0}));
  std::string log = project.Read("MY DEMO.log");
  EXPECT_NE(log.find("\nPlacing segment SegSNDTBL_MY_DEMO at address 00004000\n"), std::string::npos) << log;
  // The codebook went below 1FFFFh; its address is in the sound data.
  EXPECT_NE(log.find("\n0 collisions\n"), std::string::npos);

  // The second form of the file starts with a switch the linker does not take: no HEX.
  project.Write("temp_.cfl", "-FI\r\n-m\r\n-E \"MY DEMO\"\r\n");
  std::remove((project.path() / "MY DEMO.hex").c_str());
  r = th::RunTool("imagesmith", {"@temp_.cfl"}, project);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nError: unknown argument: -FI\n");
  EXPECT_FALSE(project.Exists("MY DEMO.hex"));
}

TEST(Callers, CustomDataBuildLinksAndPlacesItsImage) {
  th::TempDir dir;
  // The custom-data source for data address 2C000h with one sound table and no grammar.
  dir.Write("wavetable.mca",
            ".aseg SNDTABLE_DATA, const\n.org 02C000h\n\n"
            ".extrn (const) SNDTBL_DEMO\n\t.dcd SNDTBL_DEMO\n\n"
            ".dcb 4 ,68,69,77,79\n\n"
            ".aseg GRAMMAR_DATA, const\n.org 02C030h\n\n"
            "\t.dcw 0FFFFh, 0\n\n"
            ".end\n");
  dir.Write("demo.mca",
            "    .PUBLIC SNDTBL_DEMO\n    .RSEG SegSNDTBL_DEMO, const\n"
            ".lnkcmd '-S CONST(SegSNDTBL_DEMO<1ffffh)'\nSNDTBL_DEMO:\n    .dcw 0\n    .dcb 0FFh\n.end\n");
  ASSERT_EQ(th::RunTool("asmolder", {"wavetable.mca"}, dir).status, 0);
  ASSERT_EQ(th::RunTool("asmolder", {"demo.mca"}, dir).status, 0);
  auto r = th::RunTool("imagesmith",
                       {"-m", "wavetable.map", "-x", "0:02BFFFh", "-x", "080000h:0FFFFFh", "-r", "wavetable.mco",
                        "-r", "demo.mco", "-b", "wavetable.bin", "-h", "wavetable.hex"},
                       dir);
  ASSERT_EQ(r.status, 0) << r.out;
  SrecInfoAccepts(dir, "wavetable.hex");
  auto hex = ReadHex(dir.Read("wavetable.hex"));
  // The excluded ranges are taken addresses and travel as 0xFF; the table module went
  // to the first free place above the descriptor and the directory.
  EXPECT_EQ(hex.size(), 0x2C000u + 9 + 4 + 3 + 0x80000);
  std::vector<unsigned> desc;
  for (uint32_t a = 0x2C000; a < 0x2C009; ++a) desc.push_back(hex[a]);
  EXPECT_EQ(desc, (std::vector<unsigned>{0x09, 0xC0, 0x02, 0x00, 4, 68, 69, 77, 79}));
  EXPECT_EQ(hex[0x2C009], 0);
  EXPECT_EQ(hex[0x2C00B], 0xFF);
  EXPECT_EQ(hex[0x2C030], 0xFF);
  EXPECT_EQ(dir.Read("wavetable.bin").size(), 0x100000u);

  // Image form: the data region placed at the data address.
  dir.Write("region.bin", std::string("\x09\xC0\x02\x00\x04" "DEMO", 9));
  r = th::RunTool("imagesmith", {"-p", "02C000h", "-i", "region.bin", "-h", "region.hex"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.Read("region.hex"), ":020000040002F8\n:09C00000" "09C0020004" "44454D4F" "43\n:00000001FF\n");
  SrecInfoAccepts(dir, "region.hex");
}

TEST(Callers, AudioTokenDialogCommandLine) {
  th::TempDir dir;
  for (const char* a : {"3", "6"}) {
    auto r = th::RunTool("chirpmint", {"4", "0", "2", std::string("tok") + a, "-u", "6", "-d", "6", "-a", a}, dir);
    EXPECT_EQ(r.status, 0) << r.out;
  }
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"tok3_000.wav", "tok3_001.wav", "tok3_002.wav", "tok6_000.wav",
                                                  "tok6_001.wav", "tok6_002.wav"}));
}

}  // namespace
