// The first family's download against the simulated board, with the refresh
// timer running: link, image, the board dialogue and its faults.
#include "core/kelvanedownload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "download_rig.h"
#include "kelvane_rig.h"

namespace builder::testing {
namespace {

namespace fs = std::filesystem;
using boardsim::Fault;
using Bytes = std::vector<uint8_t>;

// Intel HEX of `data` at `base`, 16 bytes a record, with 04 records.
std::string Hex(const Bytes& data, uint32_t base = 0) {
  // With `upper` at 0, data in the first 64 KB gets no 04 record; one is written only when the
  // high half of the address changes. A base of 0xFFFE8 gives upper 0xF, so ":02000004000F" and
  // checksum EB (2 + 4 + 15 = 0x15). Records are not split at a 64 KB boundary, so base and length
  // must be chosen so that none runs across one.
  std::string out;
  char buf[64];
  uint32_t upper = 0;
  for (size_t at = 0; at < data.size(); at += 16) {
    const uint32_t a = base + static_cast<uint32_t>(at);
    if ((a >> 16) != upper) {
      upper = a >> 16;
      unsigned sum = 2 + 4 + (upper >> 8) + (upper & 0xFF);
      // The outer % 256 matters when the sum is already a multiple of 256: without it the checksum
      // would be 256 and print as three digits.
      std::snprintf(buf, sizeof buf, ":02000004%04X%02X\r\n", upper, (256 - sum % 256) % 256);
      out += buf;
    }
    const size_t n = std::min<size_t>(16, data.size() - at);
    std::snprintf(buf, sizeof buf, ":%02X%04X00", static_cast<unsigned>(n), a & 0xFFFF);
    out += buf;
    // The type byte is 00 and adds nothing to the sum. One byte 0x33 at address 5 sums to 1 + 5 +
    // 0x33 = 0x39 and gets the checksum C7, as in the hand-written records of the next test.
    unsigned sum = static_cast<unsigned>(n) + ((a >> 8) & 0xFF) + (a & 0xFF);
    for (size_t k = 0; k < n; ++k) {
      std::snprintf(buf, sizeof buf, "%02X", data[at + k]);
      out += buf;
      sum += data[at + k];
    }
    std::snprintf(buf, sizeof buf, "%02X\r\n", (256 - sum % 256) % 256);
    out += buf;
  }
  return out + ":00000001FF\r\n";
}

TEST(ReadHexFile, RecordsAndTheirRefusals) {
  // Positions count from 1, so 4 is the 'a' and the pair is "ab". In the next line position 5 is
  // the last character, its second digit is missing, and the result is 0 rather than a half-read
  // byte.
  EXPECT_EQ(HexByteAt(":10abCD", 4), 0xAB);
  EXPECT_EQ(HexByteAt(":10ab", 5), 0) << "past the end";
  EXPECT_EQ(HexWordAt(":10ABCD", 4), 0xABCD);

  DownloadImage image;
  std::string err;
  // Data across a 64 KB boundary, lower-case digits, lines to skip.
  Bytes data(40);
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k + 1);
  // The first 16 bytes fill 0xFFFF0 to 0xFFFFF and are still allowed; the second record starts at
  // 0x100000 behind a new 04 record and makes the whole read fail. The comment and the blank line
  // in front must not be what fails it.
  std::string text = "; comment\r\n\r\n" + Hex(data, 0xFFFF0);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The result is the highest address loaded, not a count: 0xFFFE8 + 24 - 1 = 0xFFFFF, the last
  // byte of the megabyte. Addresses that no record covers read 0xFF, as the byte just below the
  // data shows.
  EXPECT_EQ(ReadHexText(Hex(Bytes(24, 7), 0xFFFE8), "X.hex", &image, &err), 0xFFFFF) << err;
  EXPECT_EQ(image[0xFFFE7], 0xFF);
  EXPECT_EQ(image[0xFFFFF], 7);
  err.clear();
  EXPECT_EQ(ReadHexText(text, "X.hex", &image, &err), 0) << "a byte at 0x100000";
  EXPECT_EQ(err, "Error: address in file exceeds 1 megabyte");

  // A top of 0 is ambiguous: it comes back for a failure, for a file without data and for a single
  // byte at address 0. Only `error` tells them apart, so each row checks both. An upper word of
  // 0x9000 makes an address that is negative as a signed 32-bit number, which a plain comparison
  // with the upper limit would let through.
  struct Case {
    const char* what;
    std::string text;
    int32_t top;
    std::string error;
  } cases[] = {
      {"no data", ":00000001FF\r\n", 0, ""},
      {"after the end record", ":0100000011EE\r\n:00000001FF\r\n:0100010022DC\r\n", 0, ""},
      {"no end record", ":0100050033C7\r\n", 5, ""},
      {"bad checksum", ":0100050033C8\r\n", 0, "Error: invalid record in X.hex"},
      {"short record", ":01000500\r\n", 0, "Error: invalid record in X.hex"},
      {"long record", ":0100050033C700\r\n", 0, "Error: invalid record in X.hex"},
      {"not a digit", ":01000500G3C7\r\n", 0, "Error: invalid record in X.hex"},
      {"04 of one byte", ":0100000401FA\r\n", 0, "Error: invalid record in X.hex"},
      {"type 02 ignored", ":020000021000EC\r\n:0100050033C7\r\n", 5, ""},
      {"an upper word past 0x7FFF", ":0200000490006A\r\n:0100050033C7\r\n", 0,
       "Error: address in file exceeds 1 megabyte"},
  };
  for (const Case& c : cases) {
    err.clear();
    EXPECT_EQ(ReadHexText(c.text, "X.hex", &image, &err), c.top) << c.what;
    EXPECT_EQ(err, c.error) << c.what;
  }
}

TEST(ReadHexFile, ImageEqualsWhatSrecCatReads) {
  const std::string srec = th::RequireTool("srec_cat", "srecord");
  th::TempDir dir;
  Bytes data(70000);
  // The k * 7 part repeats every 256 bytes; the k >> 9 part gives each 512-byte block a value of
  // its own (0 to 136), so a block loaded at the wrong place shows up. The data runs from 0x3000
  // to 0x1416F and so crosses a 64 KB boundary.
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>((k * 7) ^ (k >> 9));
  dir.Write("a.hex", Hex(data, 0x3000));
  // An independent reader converts the same file to raw binary. Filling from 0 with 0xFF makes
  // file offsets equal to addresses and gaps equal to the blank value of DownloadImage; the end of
  // the fill range is exclusive, hence base plus size.
  auto r = th::Run(srec, {"a.hex", "-intel", "-fill", "0xFF", "0", std::to_string(0x3000 + data.size()), "-o", "-",
                          "-binary"},
                   dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  DownloadImage image;
  std::string err;
  const int32_t top = ReadHexFile((dir / "a.hex").string(), "A.hex", &image, &err);
  ASSERT_EQ(top, 0x3000 + 70000 - 1) << err;
  EXPECT_EQ(std::string(image.begin(), image.begin() + top + 1), r.out);
}

/// A built first-family project, the library's test applications, the
/// simulated board as Com 3 and a linker that is real or a stand-in.
class KelvaneDownload : public KelvaneRig {
 protected:
  // The refusal test calls this again for each row. It must first remove `lib` and the installed
  // linker, because copy_file without options throws when its target already exists.
  void SetUp() override {
    KelvaneRig::SetUp();
    Set("XDG_CONFIG_HOME", dir.path().string());
    fs::create_directories(project.parent_path());
    lib = dir / "lib";
    fs::create_directories(lib / "bin/pl4");
    for (const char* name : {"TESTAPP.HEX", "TESTAPPZWS.HEX"})
      fs::copy_file(fs::path(CHIPLIB) / "bin/pl4" / name, lib / "bin/pl4" / name);
    std::string err;
    ASSERT_TRUE(toolspy::Install(bin.string(), "imagesmith", &err)) << err;
    Set("TOOLSPY_IMAGESMITH", "run:" + th::BinPath("imagesmith"));
  }
  /// A linker that leaves `image` (at 0) as DEMO.hex.
  void LinkerGives(const Bytes& image) {
    th::WriteFile(dir / "image.hex", Hex(image));
    Set("TOOLSPY_IMAGESMITH", "copy:" + (dir / "image.hex").string() + ">DEMO.hex");
  }
  // The contents are no real module. That is enough for the check that BUILD left a .MCO file, and
  // the copying linker set by LinkerGives() does not read it.
  void Module() { std::ofstream(project.parent_path() / "DEMO.MCO") << "x"; }
  /// The project's state in the downloading builder, the board as its port.
  void Prepare(boardsim::KelvaneBoard& board) {
    d.b.st = fb.b.st;
    d.b.st.ComPort = 3;
    d.b.st.ComRate = 115200;
    d.b.st.TechLibraryPath = lib.string();
    d.b.st.Project.BuildNeeded = false;
    d.b.st.CommandBusy = true;
    d.UsePort(board.Path());
  }
  void Download(boardsim::KelvaneBoard& board) {
    Prepare(board);
    DownloadKelvaneProject(d.b, d.window);
  }
  std::vector<std::string> Shown() const { return d.ui.MessageTexts(); }

  fs::path lib;
  DownloadBuilder d;
};

// Values stay in 0 to 250, so 0xFF does not occur and no page counts as blank. As 251 does not
// divide 256, neighbouring pages differ: page 0 starts with 0, page 1 with 256 * 13 % 251 = 65. A
// page written to its neighbour's place is noticed.
Bytes Pattern(size_t n, int seed = 0) {
  Bytes b(n);
  for (size_t k = 0; k < n; ++k) b[k] = static_cast<uint8_t>((k * 13 + static_cast<size_t>(seed)) % 251);
  return b;
}

TEST_F(KelvaneDownload, LinksTheBuiltModuleAndTheFlashEqualsTheImage) {
  const std::string srec = th::RequireTool("srec_cat", "srecord");
  AddSpeech("hello", "", Stream(300, 40000, 1));
  AddSpeech("world", "", Stream(900, 30000, 2));
  Build();
  ASSERT_TRUE(HasOutput(".MCO")) << ::testing::PrintToString(Messages());
  // A leftover image that linking has to replace. If it survived, the text would not read as HEX
  // and the comparison further down would have no image.
  std::ofstream(project.parent_path() / "DEMO.hex") << "stale";
  boardsim::KelvaneConfig c;
  c.major = 4, c.flashId = 0x20;  // 8 Mbit, sector erase
  boardsim::KelvaneBoard board(c);
  Download(board);
  // The streamed part is evaluated only when the check fails, so Shown()[0] does not index an
  // empty vector on success. The same holds for Violations()[0].
  EXPECT_TRUE(Shown().empty()) << Shown()[0];
  EXPECT_TRUE(d.b.st.Project.Downloaded);
  EXPECT_FALSE(d.window.open);

  // temp_.cfl (form A) as the linker read it; deleted after the verified download.
  auto calls = toolspy::ReadLog((dir / "spy.log").string());
  ASSERT_FALSE(calls.empty());
  const toolspy::Call& link = calls.back();
  EXPECT_EQ(link.cwd, project.parent_path().string());
  ASSERT_EQ(link.files.size(), 1u);
  EXPECT_EQ(link.files[0].second, "-e\r\n-m \"DEMO.log\"\r\n-i \"" + (lib / "bin/pl4/TESTAPP.HEX").string() +
                                      "\"\r\n-p 4000h -a \"DEMO.MCO\"\r\n-h \"DEMO.hex\"\r\n");
  EXPECT_FALSE(fs::exists(project.parent_path() / "temp_.cfl"));

  const fs::path hex = project.parent_path() / "DEMO.hex";
  DownloadImage image;
  std::string err;
  const int32_t top = ReadHexFile(hex.string(), "DEMO.hex", &image, &err);
  // The command file places the module at 4000h, above the test application, so a top beyond
  // 0x4000 shows that the module really was linked in.
  ASSERT_GT(top, 0x4000);
  auto r = th::Run(srec, {hex.string(), "-intel", "-fill", "0xFF", "0", std::to_string(top + 1), "-o", "-", "-binary"},
                   dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes flash = board.Flash();
  EXPECT_EQ(std::string(flash.begin(), flash.begin() + top + 1), r.out);
  // A marker text inside the test application at 0x10 tells which of the two applications was
  // linked; the zero-wait test reads the longer name at the same place.
  EXPECT_EQ(std::string(flash.begin() + 0x10, flash.begin() + 0x1C), "MARK TESTAPP");
  EXPECT_TRUE(board.Violations().empty()) << board.Violations()[0];
  EXPECT_EQ(LineEvents(board.Log()).back(), "close");

  const std::string& label = d.window.label;
  // rfind with position 0 can match only at the start, so this is a "starts with" test. The byte
  // counts shown are top + 1 because the image is sent from address 0.
  EXPECT_EQ(label.rfind("Linking project DEMO.HEX ...\r\nTarget located, Version 4.0\r\nDownloading " +
                            std::to_string(top + 1) + " bytes...\r\nVerifying " + std::to_string(top + 1) +
                            " bytes...\r\nDone!\r\n** DEMO/EVAL BOARD INSTRUCTIONS **\r\n",
                        0),
            0u)
      << label;
  EXPECT_NE(label.find("\r\n\r\n** PELLIX PROGRAMMER INSTRUCTIONS **\r\n"), std::string::npos);
  // The button's captions in order: Cancel while a stop still means not downloaded, Skip during
  // verification, and OK once everything is finished.
  EXPECT_EQ(d.window.buttons, (std::vector<std::string>{"Cancel", "Skip", "&OK"}));
  EXPECT_EQ(d.window.progressSeen.back(), 100);
}

TEST_F(KelvaneDownload, ZeroWaitProjectsLinkTheZeroWaitApplication) {
  AddSpeech("hello", "", Stream(200, 40000, 1));
  Build();
  boardsim::KelvaneBoard board;
  // This is set after Build() and on the built state, which Prepare() copies, so only the choice
  // of the test application at link time depends on it.
  fb.b.st.Project.UseQZW = true;
  Download(board);
  EXPECT_TRUE(Shown().empty());
  const Bytes flash = board.Flash();
  EXPECT_EQ(std::string(flash.begin() + 0x10, flash.begin() + 0x1F), "MARK TESTAPPZWS");
  EXPECT_NE(d.window.label.find("\r\n*** Using Zero Wait State SRAM! ***\r\n"), std::string::npos);
}

// Each row starts from a project that would pass, then `change` breaks one thing. Exactly one
// message must appear and no byte may reach the board, so these checks and the linking come before
// the dialogue with it.
TEST_F(KelvaneDownload, RefusalsBeforeTheBoardIsAsked) {
  const std::string build = "Error: to use the download feature, the project must be built\r\n";
  struct Row {
    const char* what;
    std::function<void()> change;
    std::string message;
  } rows[] = {
      {"no library", [&] { fs::remove_all(lib); },
       "Error: unable to locate TESTAPP.HEX or TESTAPP.MCL: expected to be at:\r\n" + lib.string() +
           "/bin/pl4/\r\nYou must select the path of the Tarnwick library using File and Options menu."},
      {"no linker", [&] { fs::remove(bin / "imagesmith"); }, "Error: unable to locate path to linker IMAGESMITH.EXE."},
      {"DATA", [&] { fb.b.st.Project.AddressSpace = "const"; }, build + "with the address space CONST."},
      {"binary", [&] { fb.b.st.Project.BinaryOutput = true; }, build + "with linkable output option."},
      {"4000h", [&] { fb.b.st.Project.LinkAddressBottom = "4000h"; },
       build + "with options set to load at or above address 0."},
      {"not hex", [&] { fb.b.st.Project.LinkAddressBottom = "zz"; },
       build + "with options set to load at or above address 0."},
      {"top-down", [&] { fb.b.st.Project.TopDown = true; }, build + "with options set to load at or above address 0."},
      {"no module", [&] { fs::remove(project.parent_path() / "DEMO.MCO"); },
       "Error: unable to locate .MCO file created by BUILD in project directory."},
      {"only the library", [&] {
         // The lower-case testapp.mcl satisfies the search for TESTAPP.HEX or TESTAPP.MCL, so this
         // row gets past the "unable to locate" message and fails only in the linker, which cannot
         // use the contents.
         fs::remove_all(lib / "bin/pl4");
         fs::create_directories(lib / "bin/pl4");
         std::ofstream(lib / "bin/pl4/testapp.mcl") << "x";
       },
       "Error during linking! See DEMO.log"},
      {"a quote in the name", [&] {
         // The linker command file encloses names in double quotes, so a name that contains one is
         // refused while that file is being made, before the linker runs.
         SetProject("de\"mo.qxp");
         std::ofstream(project.parent_path() / "DE\"MO.MCO") << "x";
       },
       "Error: unable to create temp linker file temp_.cfl"},
      {"the linker writes nothing", [&] { Set("TOOLSPY_IMAGESMITH", "exit:0"); }, "Error during linking! See DEMO.log"},
      {"a bad record", [&] {
         th::WriteFile(dir / "image.hex", ":0100050033C8\r\n");
         Set("TOOLSPY_IMAGESMITH", "copy:" + (dir / "image.hex").string() + ">DEMO.hex");
       },
       "Error: invalid record in DEMO.hex"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(lib);
    fs::remove(bin / "imagesmith");
    SetUp();
    // A valid bottom address of 0, so that the rows about the address space and the load address
    // fail for their own change alone.
    fb.b.st.Project.LinkAddressBottom = "0h";
    Module();
    std::ofstream(project.parent_path() / "DEMO.hex") << "stale";
    row.change();
    d.ui.messages.clear();
    boardsim::KelvaneBoard board;
    Download(board);
    EXPECT_EQ(Shown(), std::vector<std::string>{row.message});
    ASSERT_FALSE(d.ui.messages.empty());
    EXPECT_EQ(d.ui.messages[0].title, "Download Error");
    EXPECT_FALSE(d.b.st.Project.Downloaded);
    EXPECT_FALSE(d.window.open);
    EXPECT_TRUE(boardsim::HostBytes(board.Log()).empty()) << "nothing sent";
    // If the old DEMO.hex were still there after a linker that wrote nothing, it would be taken
    // for the new image and sent to the board.
    if (row.message.find("linking") != std::string::npos) {
      EXPECT_FALSE(fs::exists(project.parent_path() / "DEMO.hex")) << "the stale image is gone first";
    }
  }
}

TEST_F(KelvaneDownload, TheBoardTable) {
  struct Row {
    const char* what;
    boardsim::KelvaneConfig board;
    size_t image;
    bool zeroWait;
    std::vector<std::string> messages;
    std::vector<std::string> lines;  ///< in the log, in this order
    bool downloaded;
  };
  auto cfg = [](int major, int minor, uint32_t id) {
    boardsim::KelvaneConfig c;
    c.major = major, c.minor = minor, c.flashId = id;
    if (id == 0xB9) c.bootBlockBase = 0x70000;
    return c;
  };
  const std::string generated =
      "The test application file DEMO.hex was correctly generated.\r\nSince you are using QZL or QZW technology you "
      "need to use zero wait states. \r\n";
  // The sizes sit at the limits: 131073 is one byte over 128 KB, 65536 just fits 64 KB while 65537
  // does not, and 0x80001 is one byte over 512 KB. Each excess row expects "by 1 bytes". The id
  // 366 row is refused although its image is small, because zero wait states alone rule that flash
  // out.
  Row rows[] = {
      {"loader 3", cfg(3, 0, 0), 0x5000, false, {}, {"1 Mbit Code Flash", "Erasing code flash ...", "Erasing complete", "Done!"}, true},
      {"loader 3, too big", cfg(3, 0, 0), 131073, false, {"Error: Data exceeds code flash size by 1 bytes."}, {}, false},
      {"loader 5, 0xBFD4, just fits", cfg(5, 1, 0xBFD4), 65536, false, {}, {"Done!"}, true},
      {"loader 5, id 366, zero wait", cfg(5, 0, 366), 0x5000, true,
       {generated + "The flash memory on this device does not support zero wait states. \r\nYou can use the TRAVIK or a "
                    "fast ROM emulator in the DIP socket instead."},
       {},
       false},
      {"loader 5, 0xBFD4", cfg(5, 1, 0xBFD4), 65537, false, {"Error: Data exceeds code flash size by 1 bytes."}, {}, false},
      {"loader 4, QZW, past 512 KB", cfg(4, 0, 0x20), 0x80001, true,
       {generated + "The 0WS RAM memory on the Demo/Eval v2 board is limited to 512KB. \r\nThe project exceeds the limit "
                    "by 1 bytes.\r\nYou can use the TRAVIK or a fast ROM emulator in the DIP socket instead."},
       {},
       false},
      {"loader 2.0", cfg(2, 0, 0xB9), 0x300, false, {}, {"Target located, Version 2.0", "Downloading 768 bytes..."}, true},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    d.ui.messages.clear();
    // A fresh window for each row, or the label of an earlier row could satisfy the search for the
    // expected lines.
    d.window = FakeDownloadWindow{};
    fb.b.st.Project.UseQZL = row.zeroWait;
    Module();
    LinkerGives(Pattern(row.image));
    boardsim::KelvaneBoard board(row.board);
    Download(board);
    EXPECT_EQ(Shown(), row.messages);
    if (!row.messages.empty() && row.zeroWait) {
      EXPECT_EQ(d.ui.messages[0].icon, MsgIcon::Information);
    }
    size_t at = 0;
    for (const std::string& line : row.lines) {
      size_t found = d.window.label.find("\r\n" + line + "\r\n", at);
      // The second search accepts a line with no line break after it, such as the last one. Moving
      // on by only one character lets the break that ends one line also open the next, while still
      // enforcing their order.
      if (found == std::string::npos) found = d.window.label.find("\r\n" + line, at);
      EXPECT_NE(found, std::string::npos) << line << " in\n" << d.window.label;
      at = found == std::string::npos ? at : found + 1;
    }
    EXPECT_EQ(d.b.st.Project.Downloaded, row.downloaded);
    EXPECT_EQ(LineEvents(board.Log()).back(), "close");
    EXPECT_TRUE(board.Violations().empty()) << board.Violations()[0];
    if (row.downloaded) {
      const Bytes flash = board.Flash();
      EXPECT_EQ(Bytes(flash.begin(), flash.begin() + static_cast<long>(row.image)), Pattern(row.image));
    }
    // Loaders 3 and 5 erase the whole chip; only 3, 1 and 2.0 are not asked for their flash.
    int queries = 0, chipErases = 0;
    for (const auto& op : board.Ops()) queries += op.command == 11 || op.command == 17, chipErases += op.command == 10;
    // The comparison turns into 1 or 0: loaders from 4 up and 2.1 up are asked exactly once. The
    // erase count below must be 0 for every refused row, so the size and zero-wait checks have to
    // come before the flash is erased.
    EXPECT_EQ(queries, static_cast<int>(row.board.major >= 4 || (row.board.major == 2 && row.board.minor >= 1)));
    EXPECT_EQ(chipErases, static_cast<int>(row.downloaded && (row.board.major == 3 || row.board.major >= 5)));
  }
}

TEST_F(KelvaneDownload, SectorErasePointsBlankPagesAndRetries) {
  Module();
  // Data at the start and in the three small sectors below 0x70000; the rest blank.
  Bytes image(0x6C101, 0xFF);
  for (uint32_t a : {0x0u, 0x10000u, 0x68000u, 0x6A080u, 0x6C000u})
    for (uint32_t k = 0; k < 256; ++k) image[a + k] = static_cast<uint8_t>(k ^ (a >> 12));
  // A page of one value comes back in the short reply: flag 0, V = X = 0x12.
  std::fill(image.begin() + 0x20000, image.begin() + 0x20100, 0x12);
  LinkerGives(image);
  // Flash of 0x80000 bytes with its boot block at 0x70000. The sectors are 64 KB up to 0x5FFFF,
  // then start at 0x60000, 0x68000, 0x6A000 and 0x6C000.
  boardsim::KelvaneBoard board(boardsim::KelvaneConfig{"KEL4", 4, 0, 0xB9, 0x80000, 0x70000});
  // Page writes: two failures of the data's acknowledgement, then success.
  board.AddFault({Fault::WrongAck, 5, 1, 0, 1, 2});
  Download(board);
  EXPECT_TRUE(Shown().empty()) << Shown()[0];
  EXPECT_NE(d.window.label.find("\r\n4 Mbit Code Flash\r\n"), std::string::npos);
  std::vector<uint32_t> erased, written;
  size_t reads = 0;
  for (const auto& op : board.Ops()) {
    if (op.command == 6) erased.push_back(op.address);
    if (op.command == 5) written.push_back(op.address);
    reads += op.command == 4;
  }
  // Sectors are erased even where the image is blank, such as 0x30000, up to the one holding the
  // last byte at 0x6C100. Nothing from 0x70000 on is touched.
  EXPECT_EQ(erased, (std::vector<uint32_t>{0, 0x10000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x68000, 0x6A000,
                                           0x6C000}));
  // Blank pages are not written, since erased flash already reads 0xFF. Page 0x10000 appears three
  // times for its two failed attempts, and the data at 0x6A080 straddles two pages, hence 0x6A000
  // and 0x6A100.
  EXPECT_EQ(written,
            (std::vector<uint32_t>{0, 0x10000, 0x10000, 0x10000, 0x20000, 0x68000, 0x6A000, 0x6A100, 0x6C000}));
  EXPECT_EQ(reads, 0x6C101u / 256 + 1) << "every page read back, blank ones too";
  EXPECT_TRUE(board.Violations().empty()) << board.Violations()[0];
  const Bytes flash = board.Flash();
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 0x6C101), image);
}

TEST_F(KelvaneDownload, FailuresOfTheDialogue) {
  Module();
  LinkerGives(Pattern(0x800));
  // Downloaded follows the writing, not the verification: a fault while reading back is reported
  // but leaves it true. A page gets three attempts, so three wrong check bytes are an error and
  // two pass unnoticed.
  struct Row {
    const char* what;
    Fault fault;
    std::string message;
    bool downloaded;
  } rows[] = {
      {"version not acknowledged", {Fault::WrongAck, 1, 0, 0, 0, -1}, "Error during download!", false},
      {"three failed page writes", {Fault::WrongAck, 5, 1, 0, 0, 3}, "Communication error during download", false},
      {"sector erase refused", {Fault::WrongAck, 6, 0, 0, 0, -1}, "Communication error during download", false},
      {"a flipped bit read back", {Fault::FlipBit, 4, 0, 77, 3, -1}, "Error during verification", true},
      {"a wrong check byte thrice", {Fault::WrongCheck, 4, 0, 0, 2, 3}, "Error during verification", true},
      {"a check byte wrong twice", {Fault::WrongCheck, 4, 0, 0, 2, 2}, "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    d.ui.messages.clear();
    d.window = FakeDownloadWindow{};
    boardsim::KelvaneBoard board;
    board.AddFault(row.fault);
    Download(board);
    EXPECT_EQ(Shown(), row.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.message});
    EXPECT_EQ(d.b.st.Project.Downloaded, row.downloaded);
    EXPECT_EQ(LineEvents(board.Log()).back(), "close");
    EXPECT_FALSE(d.window.open);
    // The linker command file is deleted only after a download without a message; after a failure
    // it stays on disk.
    EXPECT_EQ(fs::exists(project.parent_path() / "temp_.cfl"), !row.message.empty());
  }
}

TEST_F(KelvaneDownload, SilentBoardCancelAndSkip) {
  Module();
  LinkerGives(Pattern(0x800));
  {
    boardsim::KelvaneConfig c;
    c.ignoreWakeups = -1;
    boardsim::KelvaneBoard board(c);
    // Cancel after the third wake-up.
    int wakeups = 0;
    d.ui.onPump = [&] {
      // The count is taken anew from the whole log on every pump, so it has to start from 0 each
      // time.
      wakeups = 0;
      for (uint8_t b : boardsim::HostBytes(board.Log())) wakeups += b == 0xFF;
      if (wakeups >= 3) d.window.tag = "OK";
    };
    Download(board);
    // The lambda refers to `board` and `wakeups`, which end with this block; a later pump would
    // otherwise use dead objects.
    d.ui.onPump = nullptr;
    EXPECT_TRUE(Shown().empty());
    EXPECT_FALSE(d.b.st.Project.Downloaded);
    EXPECT_EQ(LineEvents(board.Log()).back(), "close");
    const std::string lines =
        "\r\nPress PROGRAM button to start download, or, for the\r\nPellix Programmer, switch power OFF, then "
        "select\r\nDownload Mode, then switch power ON ...";
    EXPECT_EQ(d.window.label, "Linking project DEMO.HEX ..." + lines) << "the lines once";
    // Wake-ups come one a wait of 2 ticks: at most 600 ms apart (and some room for a loaded machine).
    std::vector<double> at;
    for (const auto& e : board.Log())
      if (e.kind == boardsim::LogEntry::Host && e.byte == 0xFF) at.push_back(e.ms);
    ASSERT_GE(at.size(), 3u);
    for (size_t k = 1; k < at.size(); ++k) EXPECT_LE(at[k] - at[k - 1], 900);
  }
  {
    // Skip during the verification: no message, Downloaded stays.
    d.window = FakeDownloadWindow{};
    d.window.PressWhen("Verifying");
    d.ui.messages.clear();
    boardsim::KelvaneBoard board;
    Download(board);
    EXPECT_TRUE(Shown().empty());
    // The flag is set once writing is complete, before verification starts, so skipping the latter
    // does not take it back.
    EXPECT_TRUE(d.b.st.Project.Downloaded);
    EXPECT_EQ(d.window.buttons.back(), "Skip");
  }
  {
    // Cancel while writing: no message, not downloaded.
    d.window = FakeDownloadWindow{};
    d.window.PressWhen("Downloading");
    boardsim::KelvaneBoard board;
    Download(board);
    EXPECT_TRUE(Shown().empty());
    EXPECT_FALSE(d.b.st.Project.Downloaded);
  }
  {
    // The board's characters come from the setting; N1 and then a wrong one start over.
    boardsim::KelvaneConfig c;
    c.name = "ABC4";
    c.wrongSecond = 1;
    d.window = FakeDownloadWindow{};
    boardsim::KelvaneBoard board(c);
    // Prepare() is called directly instead of Download(), which would copy the built state again
    // and overwrite the BoardName set here.
    Prepare(board);
    d.b.st.BoardName = "ABC4";
    DownloadKelvaneProject(d.b, d.window);
    EXPECT_TRUE(Shown().empty());
    EXPECT_TRUE(d.b.st.Project.Downloaded);
    const Bytes host = boardsim::HostBytes(board.Log());
    ASSERT_GE(host.size(), 7u);
    // The trace of the restart: wake-up and 'A', then a wrong answer, so the host begins again
    // with the wake-up and sends all four characters.
    EXPECT_EQ(Bytes(host.begin(), host.begin() + 7), (Bytes{0xFF, 'A', 0xFF, 'A', 'B', 'C', '4'}));
  }
}

TEST_F(KelvaneDownload, AWaitEndsInsideItsTickWindow) {
  Module();
  LinkerGives(Pattern(0x100));
  // The version's 5 ticks end between 1.2 s and 1.5 s.
  for (int delay : {900, 1800}) {
    SCOPED_TRACE(delay);
    d.ui.messages.clear();
    d.window = FakeDownloadWindow{};
    d.ui.waits = 0;
    boardsim::KelvaneBoard board;
    board.AddFault({Fault::Delay, 1, 0, delay, 0, 1});
    Download(board);
    if (delay < 1200) {
      EXPECT_TRUE(Shown().empty());
      EXPECT_TRUE(d.b.st.Project.Downloaded);
      // The waits sleep on the port and the timer: a handful of turns a second, no spinning.
      EXPECT_LT(d.ui.waits, 100);
    } else {
      EXPECT_EQ(Shown(), std::vector<std::string>{"Error during download!"});
    }
  }
}

}  // namespace
}  // namespace builder::testing
