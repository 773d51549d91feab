// The host boards' proxies and the detection list against the simulated
// boards: which proxy finds which board, the module read through each, and
// each board's own paths and faults.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "bridges.h"
#include "fixtures.h"
#include "harness.h"
#include "modsim.h"
#include "programdata.h"
#include "protocol.h"

namespace {

using Board = modsim::Board;
namespace b = zv::bridge;

// Gives the tail of an expected error box: a blank line, then the C library's text for the error
// number. The tests put it after a sentence that already ends in a newline, so three newlines
// stand before the text.
std::string Sys(int err) { return "\n\n" + std::string(std::strerror(err)); }

// Spells a byte so that logs can be compared as text: 0x78 gives x, 0x02 gives \x02 and 0xEC gives
// \xEC, with upper-case hex digits. A space becomes "sp" because Host() separates its tokens with
// spaces.
std::string Token(uint8_t v) {
  if (v == ' ') return "sp";
  if (v > 0x20 && v < 0x7F) return std::string(1, static_cast<char>(v));
  char hex[8];
  snprintf(hex, sizeof hex, "\\x%02X", v);
  return hex;
}

// One simulated board and module, with the program's data layer set up against it in a temporary
// folder. The order of the fields matters: they are built from top to bottom, settings takes its
// paths from dir, and data receives pointers to settings and ui, so those have to come first.
struct Rig {
  explicit Rig(const Board& board, modsim::Content content = zvtest::Sample())
      : sim(std::move(content), board),
        settings((dir / "bin" / "Vocamod-Ziruvavor").string(), (dir / "Settings.ini").string()),
        data(&settings, &ui) {
    // The settings were given bin/Vocamod-Ziruvavor as the program, so bin/data is where
    // data/Config.ini is looked for. Bridge() relies on this folder, since opening an ofstream
    // creates no directories.
    std::filesystem::create_directories(dir / "bin" / "data");
    settings.SetComPort(sim.Path());
    // The links at a test's pace; answers awaited as a loaded machine needs.
    zv::CVoiceModule& m = data.Module();
    m.DirectProxy().SetBytePause(1);
    // The direct proxy gets a longer wait only when the module is connected without a board. With
    // a host board its detection has to run out before the Shield and Stamp proxies are tried, so
    // a longer wait would slow those tests.
    if (board.kind == Board::None) m.DirectProxy().SetDetectTimeout(2000);
    // This proxy is the first in the detection list, so with another board its wait is spent in
    // vain on each connection. 20 keeps that short; a real controller gets the full 1000.
    m.RoboNovaProxy().SetReplyTimeout(board.kind == Board::Controller ? 1000 : 20);
    m.RoboNovaProxy().SetCellPause(2);
    m.RoboNovaProxy().SetControlPause(10);
    m.RoboNovaProxy().SetEndPause(10);
    m.ShieldProxy().SetModuleSendDelay(1);
    // A Shield keeps the default detection wait of 500; with other boards the probe is expected to
    // fail and is cut to 50.
    if (board.kind != Board::Shield) m.ShieldProxy().SetDetectTimeout(50);
    m.ShieldProxy().SetHandshakeTimeout(300);
    m.StampProxy().SetFindTimeout(300);
    m.StampProxy().SetBytePause(1);
    m.StampProxy().SetReadyTimeout(1000);
    // Keeps each progress report in the order it came, as {range, position}. The lock guards bar
    // against a report that arrives while a test reads it.
    data.Progress().Attach([this](int range, int position) {
      std::lock_guard<std::mutex> hold(lock);
      bar.push_back({range, position});
    });
  }
  zv::CVoiceModule& module() { return data.Module(); }
  /// data/Config.ini naming `file` as the bridge of `section`, and the file.
  void Bridge(const std::string& section, const std::vector<uint8_t>& bytes) {
    // The value is quoted and has a backslash, while the file is written below to bridge/prog.bin,
    // so a test that uses it also needs the lookup to cope with both. The temporary stream closes
    // at the end of this statement, which puts the text on disk before anyone reads it.
    std::ofstream(dir / "bin" / "data" / "Config.ini") << "[" << section << "]\nBridge=\"bridge\\prog.bin\"\n";
    std::filesystem::create_directories(dir / "bin" / "data" / "bridge");
    std::ofstream out(dir / "bin" / "data" / "bridge" / "prog.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  /// The host's bytes since the log was cleared, as tokens.
  std::string Host() {
    std::string text;
    // Skips the module's bytes and the line events. The separator goes only between tokens, so a
    // test can compare the whole string for equality.
    for (const modsim::LogEntry& e : sim.Log())
      if (e.kind == modsim::LogEntry::Host) text += (text.empty() ? "" : " ") + Token(e.byte);
    return text;
  }
  // Counts how often a text occurs in the whole trace, line events and the module's answers
  // included. The search resumes one character after each hit, so overlapping hits count as well.
  // The token must not be empty.
  int Count(const std::string& token) {
    std::string trace = sim.Trace();
    int n = 0;
    for (size_t at = trace.find(token); at != std::string::npos; at = trace.find(token, at + 1)) ++n;
    return n;
  }
  std::string Connected(const std::string& shown) { return "Connected to " + shown + " on " + sim.Path(); }

  th::TempDir dir;
  modsim::ModuleSim sim;
  zv::CAppSettings settings;
  zvtest::FakeUi ui;
  zv::CProgramData data;
  // Guards bar; a test that reads bar takes it too.
  std::mutex lock;
  // The progress reports as {range, position}, oldest first.
  std::vector<std::pair<int, int>> bar;
};

Board Shield(Board::Loader loader) {
  Board board;
  board.kind = Board::Shield;
  board.loader = loader;
  return board;
}

// A Stamp of the given model that answers the identification with the given byte. Model 3
// answering 'p' is shown as BASIC Stamp 2p (Ver 1.0), and answering 'P' as Ver 9.0.
Board Stamp(int model, int answer) {
  Board board;
  board.kind = Board::Stamp;
  board.model = model;
  board.answer = answer;
  return board;
}

Board Controller() {
  Board board;
  board.kind = Board::Controller;
  return board;
}

// Checks the defaults on a module of its own, because Rig overwrites many of these waits. The
// list's order is a contract: WhichProxy relies on it when it expects no trace of the later
// proxies.
TEST(Bridges, DetectionOrderAndTheWaitsOfEachProxy) {
  th::TempDir dir;
  zv::CAppSettings settings((dir / "Vocamod-Ziruvavor").string(), (dir / "Settings.ini").string());
  zvtest::FakeUi ui;
  zv::CVoiceModule m(&settings, nullptr, &ui);
  EXPECT_EQ(m.DetectionList(), (std::vector<zv::CVoiceProxy*>{&m.RoboNovaProxy(), &m.DirectProxy(), &m.ShieldProxy(),
                                                              &m.StampProxy()}));
  zv::CShieldProxy& shield = m.ShieldProxy();
  EXPECT_EQ(shield.DetectTimeout(), 500);
  EXPECT_EQ(shield.HandshakeTimeout(), 100);
  EXPECT_EQ(shield.ModuleTimeout(), 1000);
  EXPECT_EQ(shield.SendDelay(), 0);
  EXPECT_EQ(shield.ModuleSendDelay(), 50);
  zv::CBasicStampProxy& stamp = m.StampProxy();
  EXPECT_EQ(stamp.FindTimeout(), 100);
  EXPECT_EQ(stamp.ReplyTimeout(), 1000);
  EXPECT_EQ(stamp.ReadyTimeout(), 3000);
  EXPECT_EQ(stamp.BytePause(), 10);
  zv::CRoboNovaProxy& robot = m.RoboNovaProxy();
  EXPECT_EQ(robot.ReplyTimeout(), 1000);
  EXPECT_EQ(robot.AckWait(), 20);
  EXPECT_EQ(robot.CellPause(), 50);
  // The Shield's sketch is installed by hand only.
  EXPECT_FALSE(shield.InstallBridge("x", nullptr));
  EXPECT_EQ(shield.LastError(), zv::kBadUnit);
  EXPECT_EQ(shield.GetBridgeFile(), "");
}

// The family's answers give their version bytes without the C library's
// character tables, also above 0x7F.
TEST(Bridges, StampFamilyVersionBytes) {
  struct Case {
    uint8_t r;
    char letter;
    bool ok;
    uint8_t v;
  } cases[] = {{'p', 'P', true, 0x10}, {'P', 'P', true, 0x90}, {'r', 'P', true, 0x12}, {'O', 'P', false, 0},
               {'i', 'I', true, 0x10}, {'t', 'T', true, 0x10}, {0xE9, 'P', true, 0x29}, {'S', 'T', false, 0}};
  // The expected bytes follow one pattern. A lower-case answer gives its distance from the family
  // letter plus 0x10: 'r' is 2 past 'P', hence 0x12. Other answers add 0x90 and keep the low eight
  // bits: 'P' gives 0x90, and 0xE9 is 0x99 past 'P', so 0x129 becomes 0x29. 'O' and 'S' lie before
  // their letter and are refused.
  for (const Case& c : cases) {
    uint8_t v = 0;
    EXPECT_EQ(zv::CBasicStampProxy::FamilyVersion(c.r, c.letter, &v), c.ok) << int(c.r);
    // For a refused answer the version byte is left unchecked, so the 0 in those rows is only a
    // filler.
    if (c.ok) {
      EXPECT_EQ(v, c.v) << int(c.r);
    }
  }
}

TEST(Bridges, LineErrorsAreDeltasOfTheDriversCounts) {
  using Counts = plat::serial::Port::ErrorCounts;
  // Only growth since the earlier reading may raise a flag. Equal counts give 0 although some are
  // not zero, the first count going from 3 to 4 gives the frame flag alone, and in the last check
  // a rise by 5 sets a single flag just like a rise by 1.
  Counts before{3, 1, 0, 2, 0};
  EXPECT_EQ(zv::CSerial::ErrorFlags(before, before), 0u);
  EXPECT_EQ(zv::CSerial::ErrorFlags(before, Counts{4, 1, 0, 2, 0}), zv::CSerial::kErrorFrame);
  EXPECT_EQ(zv::CSerial::ErrorFlags(before, Counts{3, 2, 1, 3, 5}),
            zv::CSerial::kErrorOverrun | zv::CSerial::kErrorParity | zv::CSerial::kErrorBreak |
                zv::CSerial::kErrorRxOver);
  // A pseudo-terminal keeps no counts.
  modsim::ModuleSim sim(zvtest::Sample());
  zv::CSerial port;
  ASSERT_EQ(port.Open(sim.Path()), 0);
  EXPECT_EQ(port.GetError(), 0u);
}

// One board and what the connection should make of it. WhichProxy uses every field, SameModule
// only what and board. The what text also becomes the test's name, so it has to be letters and
// digits without spaces.
struct Found {
  const char* what;
  Board board;
  // The version letter the simulated module answers with; the program counts it from 'A', so 'D'
  // is revision 3.
  int id;
  std::string shown;
  std::string notTried;  ///< a line event of a later proxy
};

// Lets a failing test name its case instead of dumping the bytes of the struct.
void PrintTo(const Found& f, std::ostream* os) { *os << f.what; }

class WhichProxy : public testing::TestWithParam<Found> {};

TEST_P(WhichProxy, FindsItsBoardAndReadsTheModuleThroughIt) {
  const Found& f = GetParam();
  modsim::Content content = zvtest::Sample();
  content.idByte = f.id;
  Rig rig(f.board, content);
  ASSERT_TRUE(rig.module().Connect()) << (rig.ui.Boxes().empty() ? "" : rig.ui.Boxes()[0].text);
  EXPECT_TRUE(rig.ui.Boxes().empty());
  ASSERT_FALSE(rig.ui.Status().empty());
  EXPECT_EQ(rig.ui.Status().back(), rig.Connected(f.shown));
  // Detection should stop at the proxy that fits. If an event that belongs to a later proxy shows
  // up in the trace, the search went on too far.
  if (!f.notTried.empty()) {
    EXPECT_EQ(rig.sim.Trace().find(f.notTried), std::string::npos) << rig.sim.Trace();
  }
  ASSERT_TRUE(rig.module().EnterControlMode());
  int id = 0;
  ASSERT_TRUE(rig.module().ReadVersionId(&id));
  // The number comes back through the proxy just found, so this shows that the board relays the
  // module: 'D' - 'A' is 3, 'E' - 'A' is 4.
  EXPECT_EQ(id, f.id - 'A');
  // The connection ends before the violations are read, so that a protocol fault made while
  // disconnecting is caught too.
  rig.module().Disconnect();
  EXPECT_TRUE(rig.sim.Violations().empty()) << rig.sim.Violations()[0];
}

// The last text of a row is an event of a proxy further down the list: a speed setting, a probe
// byte, a break or a DTR change. The Stamp rows leave it empty because their proxy is the last one
// and nothing could follow it.
INSTANTIATE_TEST_SUITE_P(
    Bridges, WhichProxy,
    testing::Values(Found{"DirectRev3", Board{}, 'D', "Vocamod (Rev 3)", "[settings 57600]"},
                    Found{"DirectEarlier", Board{}, 'A', "Kirpo (Rev 0)", "[settings 57600]"},
                    Found{"ShieldAtmega", Shield(Board::Atmega), 'D', "Vocamod Shield/Bridge (VR Module Rev 3)",
                          "[settings 115200]"},
                    Found{"ShieldOptiboot", Shield(Board::Optiboot), 'E', "Vocamod Shield/Bridge (VR Module Rev 4)",
                          "\\x1B"},
                    Found{"ShieldStk500v2", Shield(Board::Stk500v2), 'D', "Vocamod Shield/Bridge (VR Module Rev 3)",
                          "[break 1]"},
                    Found{"Bs2", Stamp(0, 0x10), 'D', "BASIC Stamp 2 (Ver 1.0)", ""},
                    Found{"Bs2e", Stamp(1, 'e'), 'D', "BASIC Stamp 2e (Ver 1.0)", ""},
                    Found{"Bs2sx", Stamp(2, 'X' + 2), 'D', "BASIC Stamp 2sx (Ver 1.2)", ""},
                    Found{"Bs2pLower", Stamp(3, 'p'), 'D', "BASIC Stamp 2p (Ver 1.0)", ""},
                    Found{"Bs2pUpper", Stamp(3, 'P'), 'D', "BASIC Stamp 2p (Ver 9.0)", ""},
                    Found{"Bs2pe", Stamp(4, 'i'), 'D', "BASIC Stamp 2pe (Ver 1.0)", ""},
                    Found{"Bs2px", Stamp(5, 't'), 'D', "BASIC Stamp 2px (Ver 1.0)", ""},
                    Found{"Controller", Controller(), 'D', "MRC3024 (Ver 2.1 - Rom(8K) Ram(64) Stack(16))",
                          "[dtr 1]"}),
    [](const testing::TestParamInfo<Found>& info) { return std::string(info.param.what); });

// After the connection and both passes, the lists hold what the module holds,
// whatever carries it; an edit reaches the module.
class SameModule : public testing::TestWithParam<Found> {};

TEST_P(SameModule, BehindEveryConnection) {
  Rig rig(GetParam().board);
  // Atomic because the count may be raised from another thread while the test polls it below.
  std::atomic<int> passes{0};
  rig.data.SetPassFinished([&] { ++passes; });
  ASSERT_TRUE(rig.data.ConnectModule({}, 3));
  // Waits at most 6000 times 10 ms, about a minute, and leaves as soon as the second pass is
  // reported. The assertion after it tells a timeout from success.
  for (int k = 0; k < 6000 && passes < 2; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(passes, 2);
  zvtest::ExpectTableEquals(rig.data.Table(), zvtest::Sample());
  std::string label = "RUN";
  // Changes the module and not just the list: the new label is looked up in the simulator's own
  // content, group 3, entry 1.
  ASSERT_TRUE(rig.module().RenameCommand(3, 1, &label));
  EXPECT_EQ(rig.sim.Snapshot().groups[3][1].label, "RUN");
  rig.data.DisconnectModule();
  EXPECT_TRUE(rig.ui.Boxes().empty()) << rig.ui.Boxes()[0].text;
  EXPECT_TRUE(rig.sim.Violations().empty()) << rig.sim.Violations()[0];
}

// One board for each proxy in the detection list. The shown name and the excluded event stay empty
// because SameModule does not look at them.
INSTANTIATE_TEST_SUITE_P(Bridges, SameModule,
                         testing::Values(Found{"Direct", Board{}, 'D', "", ""},
                                         Found{"Shield", Shield(Board::Atmega), 'D', "", ""},
                                         Found{"Stamp", Stamp(0, 0x10), 'D', "", ""},
                                         Found{"Controller", Controller(), 'D', "", ""}),
                         [](const testing::TestParamInfo<Found>& info) { return std::string(info.param.what); });

// One way through the Shield's connection: by a request left in the EEPROM, by handshake attempts,
// or failing at either the bridge or the module behind it.
struct ShieldCase {
  const char* what;
  Board board;
  bool silentModule;
  bool connects;
  int attempts;        ///< handshake attempts the sketch saw (-1: not checked)
  std::string warned;  ///< the device named in the warning when it does not connect
};

void PrintTo(const ShieldCase& c, std::ostream* os) { *os << c.what; }

class ShieldPaths : public testing::TestWithParam<ShieldCase> {};

TEST_P(ShieldPaths, EepromRequestHandshakeAndModuleSearch) {
  const ShieldCase& c = GetParam();
  Rig rig(c.board);
  if (c.silentModule) rig.sim.SetSilent(true);
  EXPECT_EQ(rig.module().Connect(), c.connects);
  modsim::BoardRecord record = rig.sim.Record();
  // When the EEPROM request works, the sketch should see no handshake attempt at all, so 0 is a
  // real expectation and only -1 skips the check.
  if (c.attempts >= 0) {
    EXPECT_EQ(record.attempts, c.attempts);
  }
  std::string host = rig.Host();
  // Both requests concern two bytes of EEPROM. The first reads them, the second writes V and B,
  // which is the request to the sketch.
  const std::string read = "t \\x00 \\x02 E sp", write = "d \\x00 \\x02 E V B sp";
  if (c.board.loader == Board::Atmega && c.board.idleMarker) {
    // The request is written only after the idle marker was read, and read back.
    ASSERT_NE(host.find(read), std::string::npos) << host;
    // The order guards the user's data: the two bytes have to be read before they are overwritten,
    // and read once more afterwards. The second search starts at the write, so the first read
    // cannot satisfy it.
    EXPECT_LT(host.find(read), host.find(write));
    EXPECT_NE(host.find(read, host.find(write)), std::string::npos);
    // At the end the idle marker is back in the EEPROM, so the request does not stay behind for
    // the next start.
    EXPECT_EQ(record.eeprom, (std::vector<uint8_t>{b::kIdleMarker[0], b::kIdleMarker[1]}));
  } else {
    // Without the marker, or with another boot loader, the EEPROM must not be written at all.
    EXPECT_EQ(host.find(write), std::string::npos);
  }
  if (c.connects) {
    EXPECT_TRUE(record.bridgeMode);
    EXPECT_TRUE(rig.ui.Boxes().empty());
    // The default delay is 0 and Rig set the module's delay to 1, so a 1 here shows that the proxy
    // changed over to the module's pace once the bridge was up.
    EXPECT_EQ(rig.module().ShieldProxy().SendDelay(), 1);
    return;
  }
  auto boxes = rig.ui.Boxes();
  // A failed connection shows two boxes in this order: the warning that names the device, then the
  // error with its reason. The name tells how far it got: the board as long as the bridge is
  // silent, the Shield once only the module is.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, "Warning");
  EXPECT_EQ(boxes[0].text, "A '" + c.warned +
                               "' device has been found, but the \"bridge\" software is not responding or it is "
                               "outdated.\n\nYou need to manually download the updated \"bridge\" software to the "
                               "device (see instructions).\n");
  EXPECT_EQ(boxes[1].text, "Could not connect to device at port \"" + rig.sim.Path() + "\".\n" + Sys(zv::kReplyTimeout));
  EXPECT_FALSE(rig.module().IsConnected());
}

// The argument from is the number of the first handshake attempt that gets an answer. The proxy
// makes five, so 5 still connects and 6 never does. With second false the first challenge is
// answered but not the one after it.
Board ShieldWith(Board::Loader loader, bool idle, int from, bool second) {
  Board board = Shield(loader);
  board.idleMarker = idle;
  board.handshakeFrom = from;
  board.secondAnswer = second;
  return board;
}

// The fourth and fifth rows end with five attempts and the warning about the board. The last row
// gets through the handshake and fails only at the module, so the Shield itself is named and the
// attempts are not checked.
INSTANTIATE_TEST_SUITE_P(
    Bridges, ShieldPaths,
    testing::Values(ShieldCase{"EepromRequest", ShieldWith(Board::Atmega, true, 1, true), false, true, 0, ""},
                    ShieldCase{"NoIdleMarkerGoesTheSimpleWay", ShieldWith(Board::Atmega, false, 1, true), false, true,
                               1, ""},
                    ShieldCase{"HandshakeOnTheFifthAttempt", ShieldWith(Board::Optiboot, true, 5, true), false, true,
                               5, ""},
                    ShieldCase{"HandshakeNeverAnswered", ShieldWith(Board::Optiboot, true, 6, true), false, false, 5,
                               "AVR/Arduino UNO"},
                    ShieldCase{"SecondChallengeNeverAnswered", ShieldWith(Board::Stk500v2, true, 1, false), false,
                               false, 5, "AVR/Arduino Mega"},
                    ShieldCase{"ModuleSilentBehindTheBridge", ShieldWith(Board::Atmega, true, 1, true), true, false,
                               -1, "Vocamod Shield/Bridge"}),
    [](const testing::TestParamInfo<ShieldCase>& info) { return std::string(info.param.what); });

// A Stamp's line echoes the version 2 probe, which mimics a boot loader's
// answer up to its size: that check is what tells them apart.
TEST(Bridges, StampEchoFailsTheShieldProbeAtTheSize) {
  Rig rig(Stamp(0, 0x10));
  zv::CShieldProxy& shield = rig.module().ShieldProxy();
  // Rig cut this wait to 50 because the board is no Shield. The echo has to arrive in full here,
  // otherwise the probe would end in a timeout and not reach the check of the size.
  shield.SetDetectTimeout(300);
  ASSERT_TRUE(shield.Open(rig.sim.Path()));
  EXPECT_FALSE(shield.Detect());
  // A bad reply and not a timeout: bytes did come back, and they were refused for what they hold.
  EXPECT_EQ(shield.LastError(), zv::kBadReply);
  // What came back, apart from the bytes sent between its bytes.
  std::string back;
  // The log holds both directions mixed. Keeping only the bytes that came back makes the echo one
  // unbroken run that can be searched for.
  for (const modsim::LogEntry& e : rig.sim.Log())
    if (e.kind == modsim::LogEntry::Module) back += Token(e.byte) + " ";
  EXPECT_NE(back.find("\\x1B \\x01 \\x00 \\x02 \\x0E \\x03 "), std::string::npos) << back;
  shield.Close();
}

TEST(Bridges, StampFramesEveryByteAndKeepsTheLanguage) {
  Rig rig(Stamp(0, 0x10));
  zv::CVoiceModule& m = rig.module();
  ASSERT_TRUE(m.Connect());
  // Drops the bytes of the connection, so that the exact comparison below sees only this one
  // command.
  rig.sim.ClearLog();
  int id = 0;
  ASSERT_TRUE(m.ReadVersionId(&id));
  EXPECT_EQ(id, 3);
  EXPECT_EQ(rig.Host(), "\\x02 x \\x03");
  rig.sim.ClearLog();
  ASSERT_TRUE(m.PlaySound(70, 32));
  // Every byte has a mark in front, 0x01 while more follow and 0x02 for the last. The sound number
  // is sent as two base-32 digits counted from 'A': 70 is 2 * 32 + 6, hence C and G.
  EXPECT_EQ(rig.Host(), "\\x01 w \\x01 C \\x01 G \\x02 B");
  // Each framed byte came back twice: the line's echo and the program's.
  std::string trace = rig.sim.Trace(false);
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // trace begins with the text. A "<" marks a byte that came back: the 0x01 is sent once and
  // returns twice before w goes out.
  EXPECT_EQ(trace.rfind("\\x01 <\\x01 <\\x01 w", 0), 0u) << trace;
  ASSERT_TRUE(m.SetLanguage(2));
  EXPECT_EQ(rig.sim.Language(), 2);
  // The language is kept in two places, the module and the board. LoadLanguage then has to give
  // back the same 2.
  EXPECT_EQ(rig.sim.Record().language, 2);
  int language = -1;
  ASSERT_TRUE(m.LoadLanguage(&language));
  EXPECT_EQ(language, 2);
  m.ShowPrompt("Speak now\n", true);
  m.ShowPrompt(nullptr, true);
  // Each ShowPrompt call leaves one digit: 1 for the text, 0 for the null pointer that takes it
  // away.
  EXPECT_EQ(rig.sim.Record().prompts, "10");
  ASSERT_TRUE(m.LeaveControlMode());
  EXPECT_TRUE(rig.sim.Violations().empty());
}

// A bridge program file: 943 bytes, the packet count, packets whose bytes
// add up to 0, then the end byte.
std::vector<uint8_t> StampFile(int packets, bool endByte = true) {
  // Builds the file with a correct checksum in each packet; the tests damage or cut the result.
  // Without the end byte the file stops right after the last packet, which is also accepted.
  std::vector<uint8_t> file(b::kStampCountOffset, 0xA5);
  file.push_back(static_cast<uint8_t>(packets));
  for (int p = 0; p < packets; ++p) {
    uint8_t sum = 0;
    for (int k = 0; k < b::kStampPacket - 1; ++k) {
      // The first byte numbers the packet from 1 and the others differ between packets, so a
      // swapped or repeated packet is noticed. Packet 0 holds 1 and then 1 to 16, which add up to
      // 137, so its last byte is 119 and the sum is 256, or 0 in eight bits.
      uint8_t v = static_cast<uint8_t>(k == 0 ? p + 1 : 7 * p + k);
      file.push_back(v);
      sum = static_cast<uint8_t>(sum + v);
    }
    file.push_back(static_cast<uint8_t>(-sum));
  }
  if (endByte) file.push_back(0);
  return file;
}

struct StampDownload {
  const char* what;
  std::vector<uint8_t> file;
  // What the simulated Stamp acknowledges a packet with; 0 is the good answer, 7 makes the
  // download fail with EIO.
  int packetAck = 0;
  // The packet, counted from 0, whose echo comes back wrong; -1 for none.
  int badEcho = -1;
  int error = 0;   ///< 0: connects
  int stored = 0;  ///< packets the Stamp stored
  // The breaks seen on the line. 1 means the file was refused before the download reset the Stamp,
  // 2 that the download had begun.
  int resets = 2;  ///< detection's and the download's
};

StampDownload BadSum() {
  StampDownload d{"BadSumInPacketThree", StampFile(4), 0, -1, EBADMSG, 2, 2};
  // Skips the header, the count byte and two whole packets, and flips one bit in byte 5 of the
  // third. Its sum is then off by one. The first two packets are already stored when this is
  // found, so the checksum is tested packet by packet and not ahead of the download.
  d.file[b::kStampCountOffset + 1 + 2 * b::kStampPacket + 5] ^= 1;
  return d;
}

StampDownload ShortPacket() {
  std::vector<uint8_t> file = StampFile(2, false);
  // Ten bytes are less than a packet of 18, and the first is not the end byte 0. The file is
  // refused before anything is stored, while the same file without them is accepted.
  file.insert(file.end(), {9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
  return {"ShortLastPacket", file, 0, -1, ENODATA, 0, 1};
}

void PrintTo(const StampDownload& d, std::ostream* os) { *os << d.what; }

class StampDownloads : public testing::TestWithParam<StampDownload> {};

TEST_P(StampDownloads, OfferedAndSentPacketByPacket) {
  const StampDownload& d = GetParam();
  Board board = Stamp(0, 0x10);
  // Without the bridge program on the Stamp the connection has to offer the download, and the
  // answer set below accepts it.
  board.program = false;
  board.packetAck = d.packetAck;
  board.badEchoPacket = d.badEcho;
  Rig rig(board);
  rig.Bridge("BASIC Stamp 2", d.file);
  rig.ui.answer = zv::kAnswerYes;
  EXPECT_EQ(rig.module().Connect(), d.error == 0);
  auto boxes = rig.ui.Boxes();
  ASSERT_GE(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Confirmation");
  EXPECT_NE(boxes[0].text.find("A 'BASIC Stamp 2' device has been found"), std::string::npos);
  modsim::BoardRecord record = rig.sim.Record();
  EXPECT_EQ(static_cast<int>(record.packets.size()), d.stored);
  // Shows whether a bad file was found before or after the Stamp was reset for the download.
  EXPECT_EQ(rig.Count("[break 1]"), d.resets);
  if (d.error) {
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Could not connect to device at port \"" + rig.sim.Path() + "\".\n" + Sys(d.error));
    EXPECT_FALSE(rig.module().IsConnected());
    return;
  }
  EXPECT_EQ(boxes.size(), 1u);
  const size_t first = b::kStampCountOffset + 1;
  // Each stored packet must equal its 18 bytes in the file, checksum included. Packet 1, for
  // example, starts 18 bytes after the one that follows the count.
  for (size_t p = 0; p < record.packets.size(); ++p)
    EXPECT_EQ(record.packets[p], std::vector<uint8_t>(d.file.begin() + static_cast<long>(first + 18 * p),
                                                      d.file.begin() + static_cast<long>(first + 18 * p + 18)));
  // The port has to be at 9600 after the download, ready to talk to the bridge that was just sent.
  EXPECT_EQ(rig.module().StampProxy().Port().GetBaudrate(), 9600);
  EXPECT_EQ(rig.ui.Status().back(), rig.Connected("BASIC Stamp 2 (Ver 1.0)"));
  // The bar moved one step a packet while the download ran.
  std::lock_guard<std::mutex> hold(rig.lock);
  // With three packets the list is {1,1}, then {4,1} to {4,4}, then {1,1}: one step more than
  // there are packets, between two reports that show a full bar.
  std::vector<std::pair<int, int>> want = {{1, 1}};
  for (int k = 1; k <= d.stored + 1; ++k) want.push_back({d.stored + 1, k});
  want.push_back({1, 1});
  EXPECT_EQ(rig.bar, want);
}

// After the file come the acknowledgement, the packet with a wrong echo, the error, the packets
// stored and the resets. The last two rows differ in when they stop: a wrong echo in packet 1
// leaves two stored, a wrong acknowledgement of the first packet leaves one.
INSTANTIATE_TEST_SUITE_P(
    Bridges, StampDownloads,
    testing::Values(StampDownload{"ThreePackets", StampFile(3), 0, -1, 0, 3, 2},
                    StampDownload{"EndsAfterAPacket", StampFile(2, false), 0, -1, 0, 2, 2}, BadSum(),
                    StampDownload{"ShortHeader", std::vector<uint8_t>(900, 1), 0, -1, ENODATA, 0, 1},
                    StampDownload{"NoPacket", StampFile(0), 0, -1, ENODATA, 0, 1}, ShortPacket(),
                    StampDownload{"WrongEcho", StampFile(3), 0, 1, EPROTO, 2, 2},
                    StampDownload{"AcknowledgedOtherwise", StampFile(3), 7, -1, EIO, 1, 2}),
    [](const testing::TestParamInfo<StampDownload>& info) { return std::string(info.param.what); });

// A controller bridge file: 125 bytes, A records, the size, the records,
// then the image: a 16-byte header under another name and its code.
std::vector<uint8_t> ControllerFile(int records, int size) {
  std::vector<uint8_t> file(b::kRecordsOffset, 0x5A);
  // Both numbers are written low byte first: 300 becomes 0x2C 0x01. The image then starts at 129 +
  // 35 * records.
  for (int v : {records & 0xFF, records >> 8, size & 0xFF, size >> 8}) file.push_back(static_cast<uint8_t>(v));
  file.insert(file.end(), static_cast<size_t>(b::kRecordSize * records), 0x33);
  for (char ch : std::string("NOTTHEIT")) file.push_back(static_cast<uint8_t>(ch));
  // Goes on at 8, after the name, so the image is exactly size bytes long as long as size is at
  // least 8.
  for (int k = 8; k < size; ++k) file.push_back(static_cast<uint8_t>(k * 13 + 1));
  return file;
}

// A controller that runs a program under another name, so the connection offers to replace it.
Board OldController() {
  Board board = Controller();
  board.programName = "OLDPROG!";
  return board;
}

TEST(Bridges, ControllerDownloadsTheBridgeInBlocks) {
  struct Case {
    // Blocks are 128 bytes and their number is size / 128 + 1: 300 gives 3 with the last one
    // partly filled, and 256 gives two full ones and the extra one.
    int size, blocks;
  } cases[] = {{300, 3}, {256, 3}};  // 256 ends on a block boundary: one zero block follows
  for (const Case& c : cases) {
    Rig rig(OldController());
    std::vector<uint8_t> file = ControllerFile(2, c.size);
    rig.Bridge("MRC3024", file);
    rig.ui.answer = zv::kAnswerYes;
    ASSERT_TRUE(rig.module().Connect()) << rig.ui.Boxes().back().text;
    modsim::BoardRecord record = rig.sim.Record();
    EXPECT_EQ(record.downloadSize, c.size);
    EXPECT_EQ(record.blocks, c.blocks);
    ASSERT_EQ(record.image.size(), static_cast<size_t>(128 * c.blocks));
    // The file carries NOTTHEIT in this place. The download must put in the name by which the
    // bridge is recognised later, so only the bytes from 8 on are compared with the file.
    EXPECT_EQ(std::string(record.image.begin(), record.image.begin() + 8), "$Kirpo.1");
    // 125 bytes and two 16-bit numbers make 129, then come two records of 35 bytes: the image
    // starts at 199.
    const size_t image = 129 + 2 * 35;
    EXPECT_TRUE(std::equal(file.begin() + static_cast<long>(image) + 8, file.end(), record.image.begin() + 8));
    // The last block is filled up with zeros: bytes 300 to 383 for the first case, 256 to 383 for
    // the second.
    for (size_t k = static_cast<size_t>(c.size); k < record.image.size(); ++k) EXPECT_EQ(record.image[k], 0) << k;
    std::string trace = rig.sim.Trace();
    // The speed may change only after the echo of 0xEC was read at the old one. The next check
    // wants the way back to 9600 to come before 0xFC is sent.
    EXPECT_NE(trace.find("\\xEC <\\xEC [settings 115200]"), std::string::npos) << trace;
    EXPECT_NE(trace.find("<E [settings 9600] \\xFC <\\xFC"), std::string::npos);
    EXPECT_EQ(rig.Count("? <!"), c.blocks);
    EXPECT_TRUE(rig.sim.Violations().empty()) << rig.sim.Violations()[0];
    EXPECT_EQ(rig.ui.Status().back(), rig.Connected("MRC3024 (Ver 2.1 - Rom(8K) Ram(64) Stack(16))"));
    // The program now relays the module.
    ASSERT_TRUE(rig.module().EnterControlMode());
    int id = 0;
    ASSERT_TRUE(rig.module().ReadVersionId(&id));
    EXPECT_EQ(id, 3);
  }
}

TEST(Bridges, ControllerDownloadFaultsLeaveTheChannelFree) {
  Board board = OldController();
  // Each block is normally answered with '!'. Any other character has to end the download with
  // EPROTO.
  board.blockAnswer = '#';
  Rig rig(board);
  rig.Bridge("MRC3024", ControllerFile(1, 200));
  rig.ui.answer = zv::kAnswerYes;
  EXPECT_FALSE(rig.module().Connect());
  auto boxes = rig.ui.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, "Could not connect to device at port \"" + rig.sim.Path() + "\".\n" + Sys(EPROTO));
  // The failed download must release the channel and close the port, or the second Connect below
  // could not use them.
  EXPECT_TRUE(rig.module().RoboNovaProxy().ChannelFree());
  EXPECT_FALSE(rig.module().RoboNovaProxy().Port().IsOpen());
  // The next connection runs; "No" goes on without the update.
  rig.ui.Clear();
  rig.ui.answer = zv::kAnswerNo;
  EXPECT_TRUE(rig.module().Connect());
  rig.module().Disconnect();

  // A file cut short sends nothing.
  Rig cut(OldController());
  std::vector<uint8_t> file = ControllerFile(3, 100);
  // Leaves 15 bytes of the image, one short of its 16-byte header, though the size field still
  // says 100.
  file.resize(129 + 3 * 35 + 15);
  cut.Bridge("MRC3024", file);
  cut.ui.answer = zv::kAnswerYes;
  EXPECT_FALSE(cut.module().Connect());
  ASSERT_EQ(cut.ui.Boxes().size(), 2u);
  EXPECT_EQ(cut.ui.Boxes()[1].text, "Could not connect to device at port \"" + cut.sim.Path() + "\".\n" + Sys(ENODATA));
  // 0xEC opens the download, so its absence shows that the file was checked before the controller
  // was touched.
  EXPECT_EQ(cut.Host().find("\\xEC"), std::string::npos);
}

// One answer of the connection's steps lost or altered: that step fails with
// its error, the port is closed, and the next Connect goes through.
struct AnswerFault {
  const char* what;
  Board board;
  uint8_t after;   ///< the host byte the answer follows
  bool first;      ///< its first occurrence in a good connection (else its last)
  int offset;      ///< module bytes after it before the answer
  bool drop;
  int err;         ///< 0: no board detected at all
};

void PrintTo(const AnswerFault& c, std::ostream* os) { *os << c.what; }

class AnswerFaults : public testing::TestWithParam<AnswerFault> {};

// Gives the proxy whose port the test inspects. Every kind other than Shield and Stamp yields the
// controller's, which fits because AnswerFaults has no row without a board.
zv::CPortProxy& ProxyOf(zv::CVoiceModule& m, Board::Kind kind) {
  if (kind == Board::Shield) return m.ShieldProxy();
  if (kind == Board::Stamp) return m.StampProxy();
  return m.RoboNovaProxy();
}

// Connects twice: a good run finds out which occurrence of the host byte the fault belongs to,
// then a second Rig repeats it with the fault set. This needs both runs to send that byte equally
// often up to that point.
TEST_P(AnswerFaults, FailTheirStepAndLeaveTheProgramUsable) {
  const AnswerFault& c = GetParam();
  int occurrence = 0;
  {
    // Which of the host's bytes the answer follows in a good connection.
    Rig good(c.board);
    ASSERT_TRUE(good.module().Connect());
    std::vector<modsim::LogEntry> log = good.sim.Log();
    good.module().Disconnect();
    int seen = 0, after = -1;
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].kind != modsim::LogEntry::Host || log[i].byte != c.after) continue;
      ++seen;
      // With first set only the first hit is taken, otherwise each hit replaces the one before and
      // the last remains. For three hits that gives 1 or 3.
      if (!c.first || occurrence == 0) occurrence = seen, after = static_cast<int>(i);
    }
    ASSERT_GT(occurrence, 0);
    int answers = 0;
    for (size_t i = after + 1; i < log.size(); ++i) answers += log[i].kind == modsim::LogEntry::Module;
    // The offset has to point at an answer that exists, or the fault would never strike and the
    // case would test nothing.
    ASSERT_LT(c.offset, answers);
  }
  Rig rig(c.board);
  rig.sim.FaultAnswer(c.after, occurrence, c.offset, c.drop);
  EXPECT_FALSE(rig.module().Connect());
  auto boxes = rig.ui.Boxes();
  ASSERT_FALSE(boxes.empty());
  if (c.err == 0) {
    // A fault during detection counts as no board found, so this message stands alone, without an
    // error text after it.
    EXPECT_EQ(boxes.back().text, "Could not detect device connected to port \"" + rig.sim.Path() + "\".\n");
  } else {
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Warning");
    EXPECT_EQ(boxes[1].text, "Could not connect to device at port \"" + rig.sim.Path() + "\".\n" + Sys(c.err));
  }
  EXPECT_FALSE(rig.module().IsConnected());
  EXPECT_FALSE(ProxyOf(rig.module(), c.board.kind).Port().IsOpen());
  rig.ui.Clear();
  // The same Rig connects again. That works only if the failed step left neither an open port nor
  // a half-finished exchange behind.
  ASSERT_TRUE(rig.module().Connect()) << (rig.ui.Boxes().empty() ? "" : rig.ui.Boxes()[0].text);
  ASSERT_TRUE(rig.module().EnterControlMode());
  int id = 0;
  ASSERT_TRUE(rig.module().ReadVersionId(&id));
  EXPECT_EQ(id, 3);
  rig.module().Disconnect();
}

// The offset picks the byte that is hit. After a Stamp's 'B', 0 is the echo and 1 the
// identification. A lost byte ends in a timeout and an altered one in a bad reply, but an altered
// program name is a bad unit, as if another program were running.
INSTANTIATE_TEST_SUITE_P(
    Bridges, AnswerFaults,
    testing::Values(
        AnswerFault{"ShieldModuleIdleLost", Shield(Board::Atmega), 'b', false, 0, true, zv::kReplyTimeout},
        AnswerFault{"ShieldModuleIdleAltered", Shield(Board::Atmega), 'b', false, 0, false, zv::kBadReply},
        AnswerFault{"ShieldModuleEchoLost", Shield(Board::Optiboot), 'x', false, 0, true, zv::kReplyTimeout},
        AnswerFault{"StampIdentificationAltered", Stamp(0, 0x10), 'B', false, 1, false, 0},
        AnswerFault{"StampEchoAltered", Stamp(0, 0x10), 'B', false, 0, false, 0},
        AnswerFault{"StampStartEchoAltered", Stamp(0, 0x10), 0x00, false, 0, false, zv::kBadReply},
        AnswerFault{"StampReadyLost", Stamp(0, 0x10), 0x00, false, 1, true, zv::kReplyTimeout},
        AnswerFault{"StampReadyAltered", Stamp(0, 0x10), 0x00, false, 1, false, zv::kBadReply},
        AnswerFault{"ControllerHeaderEchoAltered", Controller(), b::kReadF2, true, 0, false, zv::kBadReply},
        AnswerFault{"ControllerNameLost", Controller(), b::kReadF2, true, 3, true, zv::kReplyTimeout},
        AnswerFault{"ControllerNameAltered", Controller(), b::kReadF2, true, 3, false, zv::kBadUnit},
        AnswerFault{"ControllerInformationAltered", Controller(), b::kInfo, true, 1, false, 0}),
    [](const testing::TestParamInfo<AnswerFault>& info) { return std::string(info.param.what); });

TEST(Bridges, ControllerInformationCellAndPrompt) {
  {
    Board board = Controller();
    // The last three numbers are the Rom, Ram and Stack sizes a good controller shows, yet Detect
    // has to refuse the answer, so the sizes alone do not make a board acceptable.
    board.info = {2, 2, 0, 8, 64, 16};
    Rig rig(board);
    zv::CRoboNovaProxy& robot = rig.module().RoboNovaProxy();
    ASSERT_TRUE(robot.Open(rig.sim.Path()));
    EXPECT_FALSE(robot.Detect());
    robot.Close();
  }
  Rig rig(Controller());
  zv::CRoboNovaProxy& robot = rig.module().RoboNovaProxy();
  ASSERT_TRUE(rig.module().Connect());
  ASSERT_TRUE(robot.SetPromptState(true));
  const int values[] = {3, 0};
  rig.sim.ClearLog();
  ASSERT_TRUE(robot.SendCommand('e', values, 2));
  char reply = 0;
  ASSERT_TRUE(robot.ReceiveReply(&reply, 20));
  EXPECT_EQ(reply, 'o');
  std::string host = rig.Host();
  // Each byte for the module travels as a write to the same cell. With the prompt on, the command
  // e goes first, then the prompt write, then the argument 3 as D, which is 'A' + 3.
  EXPECT_LT(host.find("\\xF8 @ \\x01 e"), host.find("\\xE3 R \\x00"));
  EXPECT_LT(host.find("\\xE3 R \\x00"), host.find("\\xF8 @ \\x01 D"));
  ASSERT_TRUE(robot.SetPromptState(false));
  // In all two prompt writes are recorded, 00 before 01. The 52 is the R of the log in hex.
  EXPECT_EQ(rig.sim.Record().e3, (std::vector<std::string>{"52 00", "52 01"}));
  // A wait of 0 reads the cell once.
  rig.sim.SetSilent(true);
  ASSERT_TRUE(robot.SendCommand('x', nullptr, 0));
  rig.sim.ClearLog();
  EXPECT_FALSE(robot.ReceiveReply(&reply, 0));
  EXPECT_EQ(robot.LastError(), zv::kReplyTimeout);
  // Exactly one read request and no repeat. The exact comparison works because the log was cleared
  // after the command had been sent.
  EXPECT_EQ(rig.Host(), "\\xF7 @ \\x01 \\x00");
  // The module has to answer again before the connection is taken down.
  rig.sim.SetSilent(false);
  rig.module().Disconnect();
}

}  // namespace
