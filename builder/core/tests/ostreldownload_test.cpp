// The second family's download against the simulated board, with the
// refresh timer running: packets byte for byte, capacities, versions, faults.
#include "core/ostreldownload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/ostrelbuild.h"
#include "download_rig.h"
#include "kelvane_rig.h"

namespace builder::testing {
namespace {

namespace fs = std::filesystem;
using boardsim::Fault;
using boardsim::Hex;
using Bytes = std::vector<uint8_t>;

// The multiplier 29 shares no factor with 253, so the bytes repeat only after 253 positions. A
// 2,048-byte block shifts that cycle by 24, so neighbouring blocks differ and a block stored at
// its neighbour's address fails the comparison.
Bytes Pattern(size_t n, int seed) {
  Bytes b(n);
  for (size_t k = 0; k < n; ++k) b[k] = static_cast<uint8_t>((k * 29 + static_cast<size_t>(seed)) % 253);
  return b;
}

TEST(OstrelPackets, VersionWriteAndReadHeaders) {
  std::vector<uint8_t> p;
  BuildPacket(0, 0, p);
  EXPECT_EQ(Hex(p), "AA 55 99 66 00 FF 00 00 FF FF");
  // 2,056 is 8 header bytes plus 2,048 data bytes; with the 10 leading bytes and a 2-byte checksum
  // the packet is 2,068 long. The length goes low byte first and then inverted: 0x0808 gives 08 08
  // F7 F7. A packet of length 0 has no checksum.
  BuildPacket(2, 2056, p);
  ASSERT_EQ(p.size(), 2068u);
  EXPECT_EQ(Hex(Bytes(p.begin() + 4, p.begin() + 10)), "02 FD 08 08 F7 F7");
  const Bytes header{7, 0xA5, 0x00, 0x04, 0, 0, 0, 0};
  BuildPacket(3, 8, p);
  // The expected checksum makes the 16-bit little-endian words add up to zero: 0xA507 + 0x0400 =
  // 0xA907, whose negative is 0x56F9, sent as F9 56.
  PacketChecksum(header, 0, 8, p);
  EXPECT_EQ(Hex(p), "AA 55 99 66 03 FC 08 00 F7 FF 07 A5 00 04 00 00 00 00 F9 56");

  // A valid reply is exactly two digits, a dot and two digits. The text drops a leading zero of
  // the major part and trailing zeros of the minor part but keeps the dot, so "02.00" becomes "2."
  // and "00.05" becomes ".05".
  struct V {
    const char* reply;
    bool ok;
    std::string text;
  } versions[] = {{"01.05", true, "1.05"}, {"01.50", true, "1.5"}, {"02.00", true, "2."}, {"00.05", true, ".05"},
                  {"12.01", true, "12.01"}, {"1.2.3", false, ""}, {"1a.05", false, ""}, {" 1.05", false, ""},
                  {"01.5", false, ""}};
  for (const V& v : versions) {
    int major = -1, minor = -1;
    EXPECT_EQ(ParseVersion(v.reply, &major, &minor), v.ok) << v.reply;
    if (v.ok) {
      EXPECT_EQ(VersionText(major, minor), v.text) << v.reply;
    }
  }
}

/// A project folder with BASE.BIN, the library's test application and the
/// board as Com 3.
class OstrelDownloadTest : public ::testing::Test {
 protected:
  // The test application is copied into the temporary library so that a test can overwrite it
  // without touching the fixture under CHIPLIB. The project is demo.qxp while its image is
  // DEMO.BIN, the upper-case name the download looks for.
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    fs::create_directories(dir / "proj");
    fs::create_directories(dir / "lib/bin/pl5");
    fs::copy_file(fs::path(CHIPLIB) / "bin/pl5/testApp.bin", dir / "lib/bin/pl5/testApp.bin");
    d.b.st.Project.ProjectFile = (dir / "proj/demo.qxp").string();
    d.b.st.Project.Target = kOstrel;
    d.b.st.TechLibraryPathOstrel = (dir / "lib").string();
    Image(Pattern(5000, 1));
  }
  // The environment belongs to the whole process; left set, it would point later tests at a folder
  // that is gone.
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  // Replaces any earlier DEMO.BIN and keeps the bytes for comparison. The stream is a temporary,
  // so the file is closed before this returns; an empty vector leaves a file of length zero.
  void Image(const Bytes& bytes) {
    image = bytes;
    std::ofstream(dir / "proj/DEMO.BIN", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Messages and window start fresh on each call, but the project state carries over, Downloaded
  // included. Anything set on the window beforehand is lost, so a test that arms a button press
  // has to do these steps itself.
  void Download(boardsim::OstrelBoard& board) {
    d.UsePort(board.Path());
    d.ui.messages.clear();
    d.window = FakeDownloadWindow{};
    DownloadOstrelProject(d.b, d.window);
  }
  std::vector<std::string> Shown() const { return d.ui.MessageTexts(); }
  Bytes TestApp() const {
    std::string s = th::ReadFile(fs::path(CHIPLIB) / "bin/pl5/testApp.bin");
    return Bytes(s.begin(), s.end());
  }

  // Declared before the builder and therefore destroyed after it.
  th::TempDir dir;
  DownloadBuilder d;
  Bytes image;
};

TEST_F(OstrelDownloadTest, ImageToSerialFlashAndTestApplicationToTheChip) {
  boardsim::OstrelBoard board;
  Download(board);
  // The streamed Shown()[0] is evaluated only when the expectation fails, which is when there is a
  // message to index.
  EXPECT_TRUE(Shown().empty()) << Shown()[0];
  EXPECT_TRUE(d.b.st.Project.Downloaded);
  const Bytes serial = board.Memory(3), chip = board.Memory(1);
  EXPECT_EQ(Bytes(serial.begin(), serial.begin() + 5000), image);
  const Bytes app = TestApp();
  // 6,145 bytes are sent as 3,073 words, or 6,146 bytes. With an even fixture the check for the
  // padding byte below would look past what was sent.
  ASSERT_EQ(app.size() % 2, 1u) << "the fixture is odd";
  EXPECT_EQ(Bytes(chip.begin(), chip.begin() + static_cast<long>(app.size())), app);
  EXPECT_EQ(chip[app.size()], 0) << "padded with 0";
  EXPECT_TRUE(board.Violations().empty()) << board.Violations()[0];
  EXPECT_EQ(LineEvents(board.Log()).back(), "close");

  // Packets: version, 3 blocks written and 3 read for the image; version, 4 and 4 for the application.
  auto packets = board.Packets();
  ASSERT_EQ(packets.size(), 16u);
  EXPECT_EQ(Hex(packets[0]), "AA 55 99 66 00 FF 00 00 FF FF");
  EXPECT_EQ(packets[1].size(), 2068u);
  EXPECT_EQ(Hex(Bytes(packets[1].begin() + 4, packets[1].begin() + 18)), "02 FD 08 08 F7 F7 03 A5 00 04 00 00 00 00");
  // The third block starts at byte 4,096, word 0x0800, and carries the remaining 904 bytes, or 452
  // = 0x01C4 words. Count and address are both in words, low byte first.
  EXPECT_EQ(Hex(Bytes(packets[3].begin() + 10, packets[3].begin() + 18)), "03 A5 C4 01 00 08 00 00");
  EXPECT_EQ(Hex(packets[4]), "AA 55 99 66 03 FC 08 00 F7 FF 07 A5 00 04 00 00 00 00 F9 56");
  EXPECT_EQ(d.window.label,
            "Downloading project data file to serial flash: \r\nLoading File DEMO.bin\r\n5000 bytes loaded.\r\n"
            "Retrieving version number ...\r\nVersion 1.05\r\nDownloading 5000 bytes to Serial Flash...\r\n"
            "Verifying ...\r\nDownloading test application: \r\nLoading File testApp.bin\r\n6145 bytes loaded.\r\n"
            "Retrieving version number ...\r\nVersion 1.05\r\nDownloading 6146 bytes to Tolvar...\r\nVerifying ..."
            "\r\n\r\nDone!\r\n\r\n** Tolvar D/E BOARD INSTRUCTIONS **\r\nPress RUN to start test application\r\n"
            "Then press button A to play current phrase\r\nThen press button B to back up one phrase\r\n"
            "Then press button C to advance one phrase\r\nThen press button D to change volume level:\r\n"
            "     0 dB, -12 dB, -6 dB, -3 dB\r\nOr, select a checkmarked sound and press CTRL+R");
  // Matches the four blocks of the test application, which is sent last; the image had three.
  EXPECT_EQ(d.window.maximum, 4);
  EXPECT_EQ(d.window.buttons, (std::vector<std::string>{"Cancel", "&OK"}));
}

TEST_F(OstrelDownloadTest, BlocksAndCapacities) {
  // Each size sits at an edge. 6,146 is three full blocks and one word; 131,071 is padded to
  // 131,072 and just fits; 131,073 is too large, and no block of it may reach the chip.
  struct Row {
    size_t size;
    std::vector<std::string> messages;
    size_t blocks;
  } rows[] = {
      {3, {}, 1},
      {6144 + 2, {}, 4},
      {131072, {}, 64},
      {131071, {}, 64},
      {131073, {"Error: data size exceeds chip capacity of 131072 bytes!"}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    // The chip takes the test application: make it the size under test.
    const Bytes app = Pattern(row.size, 3);
    std::ofstream(dir / "lib/bin/pl5/testApp.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(app.data()), static_cast<std::streamsize>(app.size()));
    // A two-byte image takes one write and one read, so the chip's first write is at index 4
    // whatever the size under test.
    Image(Pattern(2, 5));
    boardsim::OstrelBoard board;
    Download(board);
    EXPECT_EQ(Shown(), row.messages);
    std::vector<uint32_t> written;
    for (const auto& op : board.Ops())
      if (op.command == 2 && op.destination == 1) written.push_back(op.address);
    ASSERT_EQ(written.size(), row.blocks);
    // A refused application has no chip write, so the packet indexes below would not be valid.
    if (row.blocks == 0) continue;
    const Bytes chip = board.Memory(1);
    EXPECT_EQ(Bytes(chip.begin(), chip.begin() + static_cast<long>(row.size)), app);
    auto packets = board.Packets();
    // The chip's first write is the fourth packet: version, the image's write and read, version.
    const Bytes& first = packets[4];
    // Rounds up to whole words and stops at one block: 3 bytes give 2 words, 6,146 give 1,024.
    const size_t words = (std::min<size_t>(row.size, 2048) + 1) / 2;
    EXPECT_EQ(first[12] | (first[13] << 8), static_cast<int>(words));
    if (row.size == 3) {
      // Data starts at offset 18, after 10 packet bytes and 8 header bytes. For size 3 the bytes
      // are 03 20 3D and a zero that fills the second word.
      EXPECT_EQ(Hex(Bytes(first.begin() + 18, first.begin() + 22)), Hex({app[0], app[1], app[2], 0}));
    }
    if (row.blocks >= 4) {
      // Chip writes start at index 4, so index 7 is the fourth. Byte 6,144 is word 3,072 = 0x0C00,
      // hence 00 0C 00.
      const Bytes& fourth = packets[7];  // the block at byte offset 6,144
      EXPECT_EQ(Hex(Bytes(fourth.begin() + 14, fourth.begin() + 17)), "00 0C 00");
    }
  }
}

TEST_F(OstrelDownloadTest, AnotherBoardAndTheProgramButton) {
  {
    boardsim::OstrelConfig c;
    c.version = "12.01";
    boardsim::OstrelBoard board(c);
    Download(board);
    EXPECT_EQ(Shown(), std::vector<std::string>{"Error: cannot download to this type of board!"});
    EXPECT_FALSE(d.b.st.Project.Downloaded);
    EXPECT_EQ(LineEvents(board.Log()).back(), "close");
  }
  {
    // An unanswered request stands for the user pressing PROGRAM, then a
    // reply that is no version ("01.5N"); the line shows once.
    boardsim::OstrelConfig c;
    c.versionAfter = 1;
    c.version = "01.50";
    boardsim::OstrelBoard board(c);
    board.AddFault({Fault::WrongAck, 0, 0, 0, 0, 1});
    Download(board);
    EXPECT_TRUE(Shown().empty());
    const std::string& label = d.window.label;
    const std::string press = "\r\nPress PROGRAM on the DE board to establish communication ...";
    const size_t first = label.find(press);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(label.find(press, first + 1), std::string::npos);
    EXPECT_NE(label.find(press + "\r\nVersion 1.5\r\n"), std::string::npos);
    EXPECT_TRUE(d.b.st.Project.Downloaded);
    // The image takes 3 version requests, 3 writes and 3 reads; the application takes 1, 4 and 4,
    // for 18 in all.
    EXPECT_EQ(board.Packets().size(), 3u + 6u + 9u) << "three version requests for the image";
  }
}

TEST_F(OstrelDownloadTest, ABoardThatNeverAnswersIsCancelled) {
  boardsim::OstrelConfig c;
  c.versionAfter = 1000;
  boardsim::OstrelBoard board(c);
  d.UsePort(board.Path());
  d.window = FakeDownloadWindow{};
  // Runs while the download waits and pumps events. Changing the window's tag is how this test
  // cancels, since the board leaves its first 1,000 version requests unanswered.
  d.ui.onPump = [&] {
    if (d.ui.ticks >= 3) d.window.tag = "OK";
  };
  DownloadOstrelProject(d.b, d.window);
  d.ui.onPump = nullptr;
  EXPECT_TRUE(Shown().empty());
  EXPECT_FALSE(d.b.st.Project.Downloaded);
  EXPECT_EQ(LineEvents(board.Log()).back(), "close");
  EXPECT_FALSE(d.window.open);
  // The first wait of 10 ticks ran out before the cancel was seen.
  EXPECT_GE(d.ui.ticks, 10);
}

TEST_F(OstrelDownloadTest, AWriteAnsweredByOneAckTwice) {
  boardsim::OstrelBoard board;
  // A write is answered by two "A" bytes. The reply is cut after one of them on both attempts, and
  // the second failure ends the download.
  board.AddFault({Fault::Cut, 2, 0, 1, 0, 2});
  Download(board);
  EXPECT_EQ(Shown(), std::vector<std::string>{"Communication error during download!"});
  EXPECT_EQ(d.ui.messages[0].title, "Download Errror");
  EXPECT_FALSE(d.b.st.Project.Downloaded);
  EXPECT_EQ(LineEvents(board.Log()).back(), "close");
}

/// The port with a stale "A" put into its receive buffer right after the
/// version reply was read, as a board that answers once too often leaves it.
class StaleAfterVersion : public SerialControl {
 public:
  explicit StaleAfterVersion(SerialControl& port) : port_(port) {}
  void SetCommPort(int16_t p) override { port_.SetCommPort(p); }
  int16_t CommPort() const override { return port_.CommPort(); }
  void SetSettings(const std::string& s) override { port_.SetSettings(s); }
  void SetInputLen(int n) override {
    len_ = n;
    port_.SetInputLen(n);
  }
  void SetInputBinary(bool b) override { port_.SetInputBinary(b); }
  bool SetPortOpen(bool open, std::string* err) override { return port_.SetPortOpen(open, err); }
  bool PortOpen() const override { return port_.PortOpen(); }
  // Counts the stale byte as received, so the code under test sees it like any byte waiting in the
  // port.
  int InBufferCount() const override { return static_cast<int>(stale_.size()) + port_.InBufferCount(); }
  // Drops the stale byte together with the real input, so a caller that clears the buffer before
  // sending is rid of it.
  void ClearInBuffer() override {
    stale_.clear();
    port_.ClearInBuffer();
  }
  std::string Input() override {
    if (!stale_.empty()) {
      std::string out = stale_;
      stale_.clear();
      // A one-byte read is already filled by the stale byte; for other lengths the port's own
      // input follows it.
      if (len_ != 1) out += port_.Input();
      return out;
    }
    std::string in = port_.Input();
    // Length 5 marks the read of a version reply such as "01.05". The flag limits this to the
    // first such read, so the application's version request gets no stale byte.
    if (len_ == 5 && !injected_) stale_ = "A", injected_ = true;
    return in;
  }
  void Output(const std::string& bytes) override { port_.Output(bytes); }
  int OutBufferCount() const override { return port_.OutBufferCount(); }
  // The stale byte is already here, so a wait for 2 bytes asks the port for only 1.
  int WaitHandle(int count) override { return port_.WaitHandle(count - static_cast<int>(stale_.size())); }

 private:
  SerialControl& port_;
  std::string stale_;
  int len_ = 0;
  bool injected_ = false;
};

// The first write is answered by "A" and a wrong byte. A leftover "A" in front would make the
// first two bytes read "AA", a false success that skips the resend.
TEST_F(OstrelDownloadTest, AStaleAckIsNoSuccess) {
  boardsim::OstrelBoard board;
  // The first write's second byte is wrong.
  board.AddFault({Fault::WrongAck, 2, 0, 0, 0, 1});
  StaleAfterVersion stale(d.ui.port);
  d.ui.serial = &stale;
  Download(board);
  // The wrapper is a local that dies before the fixture's builder, so the pointer to it must not
  // stay behind.
  d.ui.serial = nullptr;
  EXPECT_TRUE(Shown().empty());
  int firstBlockWrites = 0;
  // Testing the command first keeps the 10-byte version packets from being indexed at 10. The
  // second block's word address is 0x0400, so its p[15] is 4 and it is not counted.
  for (const auto& p : board.Packets()) firstBlockWrites += p[4] == 2 && p[10] == 3 && p[14] == 0 && p[15] == 0;
  EXPECT_EQ(firstBlockWrites, 2) << "the failed attempt is sent again";
}

TEST_F(OstrelDownloadTest, CommunicationFaults) {
  // The last number of a fault is how often it strikes. One failure is made good by a second
  // attempt, two in a row end the download. The flipped bit is counted in bits: 0x7FF * 8 lies in
  // the last byte of the first block.
  struct Row {
    const char* what;
    Fault fault;
    std::string message, title;
  } rows[] = {
      {"the second A wrong once", {Fault::WrongAck, 2, 0, 0, 0, 1}, "", ""},
      {"read-back differs twice at 0x7FF", {Fault::FlipBit, 3, 0, 0x7FF * 8, 0, 2}, "Mismatch at byte address 7FF",
       "Download Error"},
      {"read-back differs once", {Fault::FlipBit, 3, 0, 0x7FF * 8, 0, 1}, "", ""},
      {"read-back not acknowledged twice", {Fault::WrongAck, 3, 0, 0, 0, 2}, "Communication error during download!",
       "Download Errror"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    boardsim::OstrelBoard board;
    board.AddFault(row.fault);
    Download(board);
    EXPECT_EQ(Shown(), row.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.message});
    if (!row.message.empty()) {
      EXPECT_EQ(d.ui.messages[0].title, row.title);
    }
    // The rows alternate between success and failure on the same project, so the download has to
    // set the flag both ways.
    EXPECT_EQ(d.b.st.Project.Downloaded, row.message.empty());
    EXPECT_EQ(LineEvents(board.Log()).back(), "close");
    // Holds for the failing rows too: all blocks are written before the first is read back, and
    // those faults only alter the read-back replies.
    const Bytes serial = board.Memory(3);
    EXPECT_EQ(Bytes(serial.begin(), serial.begin() + 5000), image);
  }
}

TEST_F(OstrelDownloadTest, RefusalsAndCancel) {
  {
    boardsim::OstrelBoard board;
    d.b.st.TechLibraryPathOstrel = "";
    Download(board);
    EXPECT_EQ(Shown(), std::vector<std::string>{"Cannot find test application file TESTAPP.BIN in NK for Tolvar "
                                                "folders,\r\nUse the FILE\\OPTIONS menu to set the path to the "
                                                "current NK for Tolvar Library Release."});
    EXPECT_EQ(d.ui.messages[0].icon, MsgIcon::Information);
    d.b.st.TechLibraryPathOstrel = (dir / "lib").string();
    fs::remove(dir / "proj/DEMO.BIN");
    Download(board);
    EXPECT_EQ(Shown(), std::vector<std::string>{"Error: unable to locate .BIN file created by BUILD in project "
                                                "directory."});
    Image(Bytes{});
    Download(board);
    EXPECT_EQ(Shown(), std::vector<std::string>{"Error: file DEMO.bin has zero length."});
    EXPECT_EQ(d.ui.messages[0].title, "Open Error");
    EXPECT_FALSE(d.window.open);
    // One board serves all three refusals, so this covers each of them.
    EXPECT_TRUE(boardsim::HostBytes(board.Log()).empty()) << "nothing sent";
  }
  {
    // A port another program holds.
    boardsim::OstrelBoard board;
    // Must stay open while Download runs. DEMO.BIN is still the empty file from above, so getting
    // the port message shows that the port is opened before the image's length is checked.
    plat::serial::Port holder;
    ASSERT_EQ(holder.Open(board.Path()), 0);
    Download(board);
    EXPECT_EQ(Shown(), std::vector<std::string>{"Error: unable to open com port 3.\r\nPort may be in use by another "
                                                "application."});
    EXPECT_EQ(d.window.opened, 0);
    EXPECT_TRUE(boardsim::HostBytes(board.Log()).empty());
  }
  {
    // Cancel during the image: the test application is not sent.
    Image(Pattern(20000, 2));
    boardsim::OstrelBoard board;
    d.UsePort(board.Path());
    d.ui.messages.clear();
    d.window = FakeDownloadWindow{};
    // Armed after the window is replaced; going through Download() would discard it.
    d.window.PressWhen("Verifying");
    DownloadOstrelProject(d.b, d.window);
    EXPECT_TRUE(Shown().empty());
    EXPECT_FALSE(d.b.st.Project.Downloaded);
    for (const auto& op : board.Ops()) EXPECT_NE(op.destination, 1);
    EXPECT_EQ(LineEvents(board.Log()).back(), "close");
  }
}

/// A second-family project built by the build, then downloaded.
class OstrelBuiltProject : public KelvaneRig {};

TEST_F(OstrelBuiltProject, SerialFlashHoldsTheBuiltImage) {
  ResetProjectSettings(fb.b.st.Project, kOstrel);
  fb.b.st.Project.Target = kOstrel;
  SetProject("p.qxp");
  for (int k = 0; k < 3; ++k) {
    SoundEntry& s = AddSpeech("s" + std::to_string(k), "", {});
    s.CmpType = "QZW-5";
    s.CmpName = (cmp / ("s" + std::to_string(k) + ".src")).string();
    std::string words;
    // 7919 is odd, so no word repeats within a file, and adding k makes the files differ. The
    // three hold 700 + 1,400 + 2,100 words, 8,400 bytes, so the image spans several blocks.
    for (int w = 0; w < 700 * (k + 1); ++w) words += (w ? ", " : "") + std::to_string((w * 7919 + k) % 65536);
    std::ofstream(s.CmpName) << "// rate 8000\n#label#:\n    .word " << words << "\n.end\n";
  }
  BuildOstrelProject(fb.b, &report);
  ASSERT_TRUE(HasOutput(".BIN")) << ::testing::PrintToString(Messages());
  const std::string built = Output(".BIN");

  Set("XDG_CONFIG_HOME", dir.path().string());
  DownloadBuilder d;
  // Copying the build's state overwrites the builder's own, so the port number, library path and
  // busy flag are set after it.
  d.b.st = fb.b.st;
  d.b.st.ComPort = 3;
  d.b.st.TechLibraryPathOstrel = fs::path(CHIPLIB).string();
  d.b.st.CommandBusy = true;
  boardsim::OstrelBoard board;
  d.UsePort(board.Path());
  DownloadOstrelProject(d.b, d.window);
  EXPECT_TRUE(d.ui.MessageTexts().empty());
  EXPECT_TRUE(d.b.st.Project.Downloaded);
  ASSERT_GT(built.size(), 8000u);
  const Bytes serial = board.Memory(3), chip = board.Memory(1);
  EXPECT_EQ(std::string(serial.begin(), serial.begin() + static_cast<long>(built.size())), built);
  const std::string app = th::ReadFile(fs::path(CHIPLIB) / "bin/pl5/testApp.bin");
  EXPECT_EQ(std::string(chip.begin(), chip.begin() + static_cast<long>(app.size())), app);
  EXPECT_NE(d.window.label.find("Loading File P.bin\r\n"), std::string::npos);
  EXPECT_TRUE(board.Violations().empty());
}

}  // namespace
}  // namespace builder::testing
