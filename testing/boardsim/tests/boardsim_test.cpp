/*
 * Checks both simulated boards from the host's side, byte by byte over a real serial port opened
 * on the board's pseudo-terminal. Host supplies the traffic, and small builders make the packets
 * with their check bytes. The tests compare replies with literal bytes, then look into the board
 * for its memory, handshakes and violations. Faults are queued before the requests they should
 * hit, so the order of requests within a test matters. The last test runs the finished program as
 * a separate process.
 */
#include "boardsim.h"

#include <gtest/gtest.h>

#include <fstream>

#include "harness.h"
#include "serial/serial.h"

namespace {

using boardsim::Fault;
using boardsim::Hex;
namespace ps = plat::serial;

using Bytes = std::vector<uint8_t>;

// A host that sends bytes and takes what comes back within a time.
struct Host {
  ps::Port port;
  explicit Host(const std::string& path, int baud = 115200) {
    EXPECT_EQ(port.Open(path), 0);
    EXPECT_EQ(port.Setup(baud, 8, ps::Parity::None, ps::StopBits::One), 0);
  }
  void Send(const Bytes& b) {
    size_t n = 0;
    ASSERT_EQ(port.Write(b.data(), b.size(), &n, 2000), 0);
  }
  // The read's result is ignored on purpose: after a timeout the vector shrinks to what did
  // arrive, and an empty one means that the board kept silent. Tests that expect silence pass a
  // short time, since they wait all of it.
  Bytes Take(size_t n, int ms = 1000) {
    Bytes b(n);
    size_t got = 0;
    port.Read(b.data(), n, &got, ms);
    b.resize(got);
    return b;
  }
  Bytes Ask(const Bytes& b, size_t n, int ms = 1000) {
    Send(b);
    return Take(n, ms);
  }
  // The board answers the wake-up 0xFF with the first character, and each echo with the next. For
  // "ABC4" the host sends FF, A, B, C and reads A, B, C, 4; the final echo of 4 gets no answer, so
  // it is only sent.
  void Handshake(const std::string& name = "KEL4") {
    ASSERT_EQ(Ask({0xFF}, 1), Bytes{static_cast<uint8_t>(name[0])});
    for (size_t k = 0; k < 3; ++k)
      ASSERT_EQ(Ask({static_cast<uint8_t>(name[k])}, 1), Bytes{static_cast<uint8_t>(name[k + 1])});
    Send({static_cast<uint8_t>(name[3])});
  }
};

// The check byte is the XOR of the three address bytes and leaves the command out. 0x69F00 gives
// 00, 9F, 06 and the check 99. Page reads and writes carry an extra zero after the command, the
// sector erase does not.
Bytes Address(uint8_t command, uint32_t a, bool zero) {
  uint8_t lo = a & 0xFF, mid = (a >> 8) & 0xFF, hi = (a >> 16) & 0xFF;
  if (!zero) return {command, lo, mid, hi, static_cast<uint8_t>(lo ^ mid ^ hi)};
  return {command, 0, lo, mid, hi, static_cast<uint8_t>(lo ^ mid ^ hi)};
}

// Appends the XOR of the page's bytes; the address packet before it has a check byte of its own.
Bytes PageData(const Bytes& page) {
  Bytes d = page;
  uint8_t x = 0;
  for (uint8_t v : page) x ^= v;
  d.push_back(x);
  return d;
}

TEST(KelvaneBoard, HandshakeVersionAndFlashQueriesByConfiguration) {
  // One-byte flash ids are asked for with command 11; the two-byte id uses 17 and comes back high
  // byte first.
  struct Row {
    int major, minor;
    uint32_t id;
    uint8_t query;
    Bytes idReply;
  } rows[] = {{4, 0, 0xB9, 11, {0xB9, 'A'}}, {5, 2, 0xBFD4, 17, {0xBF, 0xD4, 'A'}}, {2, 1, 0xDA, 11, {0xDA, 'A'}}};
  for (const Row& r : rows) {
    boardsim::KelvaneConfig c;
    c.name = "ABC4";
    c.major = r.major, c.minor = r.minor, c.flashId = r.id;
    // The two wake-ups sent by hand below use this up, so the full handshake that follows is the
    // first to be answered and the only one counted.
    c.ignoreWakeups = 2;
    boardsim::KelvaneBoard board(c);
    Host host(board.Path());
    EXPECT_TRUE(host.Ask({0xFF}, 1, 100).empty());
    EXPECT_TRUE(host.Ask({0xFF}, 1, 100).empty());
    host.Handshake("ABC4");
    // The minor number comes before the major one.
    EXPECT_EQ(host.Ask({1}, 4), (Bytes{static_cast<uint8_t>(r.minor), static_cast<uint8_t>(r.major), 0, 'A'}));
    EXPECT_EQ(host.Ask({r.query}, r.idReply.size()), r.idReply);
    EXPECT_EQ(board.Handshakes(), 1);
    EXPECT_TRUE(board.Violations().empty());
  }
}

TEST(KelvaneBoard, WrongEchoStartsOverAndAWrongSecondCharacterIsConfigured) {
  boardsim::KelvaneConfig c;
  // Only the first handshake gets '?' as its second character; the later one must run normally.
  c.wrongSecond = 1;
  boardsim::KelvaneBoard board(c);
  Host host(board.Path());
  EXPECT_EQ(host.Ask({0xFF}, 1), Bytes{'K'});
  EXPECT_EQ(host.Ask({'K'}, 1), Bytes{'?'});
  // A wrong echo: the board waits for a wake-up again.
  EXPECT_TRUE(host.Ask({'X'}, 1, 100).empty());
  host.Handshake();
  // The attempt that was broken off does not count as a handshake.
  EXPECT_EQ(board.Handshakes(), 1);
}

TEST(KelvaneBoard, NorFlashEraseWriteAndReadBack) {
  boardsim::KelvaneConfig c;
  c.bootBlockBase = 0x70000;
  c.flashBytes = 0x80000;
  boardsim::KelvaneBoard board(c);
  Host host(board.Path());
  host.Handshake();
  // Sector at 0x68000 reaches up to the next point, 0x6A000.
  EXPECT_EQ(host.Ask(Address(6, 0x68000, false), 2), (Bytes{'A', 'A'}));
  Bytes page(256);
  // 7 is odd, so k * 7 modulo 256 takes each byte value once, and a shifted or repeated byte would
  // show up in the comparison.
  for (size_t k = 0; k < 256; ++k) page[k] = static_cast<uint8_t>(k * 7);
  // The last page of the erased sector, ending at 0x6A000. The address is acknowledged on its own
  // before the data may follow.
  EXPECT_EQ(host.Ask(Address(5, 0x69F00, true), 1), Bytes{'A'});
  EXPECT_EQ(host.Ask(PageData(page), 1), Bytes{'A'});
  // Read back: a page of different bytes in full, X = flag ^ bytes.
  Bytes full = host.Ask(Address(4, 0x69F00, true), 260);
  // Acknowledgement, flag, 256 data bytes, check byte and closing acknowledgement make 260.
  ASSERT_EQ(full.size(), 260u);
  EXPECT_EQ(full[0], 'A');
  EXPECT_NE(full[1], 0);
  EXPECT_EQ(Bytes(full.begin() + 2, full.begin() + 258), page);
  uint8_t x = full[1];
  for (uint8_t v : page) x ^= v;
  EXPECT_EQ(full[258], x);
  EXPECT_EQ(full[259], 'A');
  // An erased page comes back short: flag 0, V, X = V, "A".
  EXPECT_EQ(host.Ask(Address(4, 0x68000, true), 5), (Bytes{'A', 0, 0xFF, 0xFF, 'A'}));
  // Outside the erased sector the old content stays.
  EXPECT_EQ(host.Ask(Address(4, 0x6A000, true), 5), (Bytes{'A', 0, 0x5A, 0x5A, 'A'}));
  EXPECT_TRUE(board.Violations().empty());
  auto flash = board.Flash();
  EXPECT_EQ(Bytes(flash.begin() + 0x69F00, flash.begin() + 0x6A000), page);
  // The byte just below the sector shows that the erase did not reach downwards.
  EXPECT_EQ(flash[0x67FFF], 0x5A);

  // A write over unerased cells ANDs and is a violation; bad packets get no reply.
  Bytes ones(256, 0xA5);
  EXPECT_EQ(host.Ask(Address(5, 0x6A000, true), 1), Bytes{'A'});
  EXPECT_EQ(host.Ask(PageData(ones), 1), Bytes{'A'});
  // 0x5A and 0xA5 share no set bit, so the cell ends up as 0.
  EXPECT_EQ(board.Flash()[0x6A000], 0x5A & 0xA5);
  Bytes bad = Address(6, 0x10000, false);
  // In the form without the extra zero, index 4 is the check byte.
  bad[4] ^= 1;
  EXPECT_TRUE(host.Ask(bad, 2, 100).empty());
  // The check byte is right here, so it is the address that the board refuses.
  EXPECT_TRUE(host.Ask(Address(6, 0x10100, false), 2, 100).empty());
  auto v = board.Violations();
  // Violations are listed in the order they happened, which the indexes below rely on.
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], "page write at 0x6A000 without an erase");
  EXPECT_EQ(v[1], "wrong check byte of command 6");
  EXPECT_EQ(v[2], "sector erase at 0x10100, no sector start");
}

TEST(KelvaneBoard, ChipEraseAndFaultsPerCommand) {
  boardsim::KelvaneConfig c;
  c.chipEraseMs = 150;
  boardsim::KelvaneBoard board(c);
  Host host(board.Path());
  host.Handshake();
  const double t0 = board.Now();
  EXPECT_EQ(host.Ask({10}, 1), Bytes{'A'});
  EXPECT_GE(board.Now() - t0, 150);
  EXPECT_EQ(board.Flash()[12345], 0xFF);

  // The version: silent, wrong acknowledgement, cut, stale bytes, then two
  // failures before success.
  const Bytes version{0, 4, 0, 'A'};
  // The fifth value says how many matching requests pass first and the sixth how many are then
  // hit, so these four faults strike four successive version requests and the fifth request is
  // answered normally.
  board.AddFault({Fault::Silent, 1, 0, 0, 0, 1});
  board.AddFault({Fault::WrongAck, 1, 0, 0, 1, 1});
  board.AddFault({Fault::Cut, 1, 0, 2, 2, 1});
  board.AddFault({Fault::Stale, 1, 0, 2, 3, 1});
  EXPECT_TRUE(host.Ask({1}, 4, 150).empty());
  EXPECT_EQ(host.Ask({1}, 4), (Bytes{0, 4, 0, 'N'}));
  // The cut's value of 2 is the number of bytes that still arrive.
  EXPECT_EQ(host.Ask({1}, 4, 150), (Bytes{0, 4}));
  // The stale fault's value of 2 adds two more bytes after the complete reply.
  EXPECT_EQ(host.Ask({1}, 6), (Bytes{0, 4, 0, 'A', 'A', 'A'}));
  EXPECT_EQ(host.Ask({1}, 4), version);
  board.AddFault({Fault::Delay, 1, 0, 200, 0, 1});
  const double t1 = board.Now();
  EXPECT_EQ(host.Ask({1}, 4), version);
  EXPECT_GE(board.Now() - t1, 200);

  // Page read: a flipped bit with a check byte that agrees, and a wrong check byte.
  board.AddFault({Fault::FlipBit, 4, 0, 9, 0, 1});
  board.AddFault({Fault::WrongCheck, 4, 0, 0, 1, 1});
  // After the chip erase this page would come back in the short 5-byte form; the flipped bit makes
  // its bytes differ, so the full 260 are expected.
  Bytes r = host.Ask(Address(4, 0, true), 260);
  ASSERT_EQ(r.size(), 260u);
  // Value 9 means bit 1 of data byte 1, and the data starts at index 2, after the acknowledgement
  // and the flag.
  EXPECT_EQ(r[2 + 1], 0xFF ^ 2);
  uint8_t x = r[1];
  for (size_t k = 2; k < 258; ++k) x ^= r[k];
  EXPECT_EQ(r[258], x);
  // The second read is uniform again and short; its check byte 0xFF arrives as 0xFE.
  EXPECT_EQ(host.Ask(Address(4, 0, true), 5), (Bytes{'A', 0, 0xFF, 0xFE, 'A'}));
  // Page write: the data's reply fails twice, then succeeds.
  board.AddFault({Fault::WrongAck, 5, 1, 0, 0, 2});
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(host.Ask(Address(5, 0x100, true), 1), Bytes{'A'});
    EXPECT_EQ(host.Ask(PageData(Bytes(256, 0x12)), 1), Bytes{static_cast<uint8_t>(k < 2 ? 'N' : 'A')});
  }
  // Repeating a page write after a failed reply must not be reported as a write without an erase.
  EXPECT_TRUE(board.Violations().empty());
}

TEST(OstrelBoard, PacketsVersionWriteReadAndFaults) {
  boardsim::OstrelConfig c;
  c.versionAfter = 1;
  boardsim::OstrelBoard board(c);
  Host host(board.Path());
  // Sync, command 0 with its complement, length 0 with its complement, and no checksum because
  // there is no payload.
  const Bytes version{0xAA, 0x55, 0x99, 0x66, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF};
  EXPECT_TRUE(host.Ask(version, 5, 150).empty());
  EXPECT_EQ(host.Ask(version, 5), (Bytes{'0', '1', '.', '0', '5'}));
  // Write 4 bytes (2 words) at word address 3,072 of the serial flash.
  auto packet = [](uint8_t command, const Bytes& payload) {
    Bytes p{0xAA, 0x55, 0x99, 0x66, command, static_cast<uint8_t>(255 - command)};
    uint16_t l = static_cast<uint16_t>(payload.size());
    p.push_back(l & 0xFF), p.push_back(l >> 8);
    p.push_back((65535 - l) & 0xFF), p.push_back((65535 - l) >> 8);
    p.insert(p.end(), payload.begin(), payload.end());
    uint32_t sum = 0;
    for (size_t k = 0; k < payload.size(); k += 2) sum += payload[k] | (payload[k + 1] << 8);
    // The negated sum brings the total to 0 modulo 65536. The write below sums to 0xB309, so its
    // check is 0x4CF7.
    uint16_t check = static_cast<uint16_t>(-sum);
    p.push_back(check & 0xFF), p.push_back(check >> 8);
    return p;
  };
  // Destination 3, the fixed 0xA5, a count of 2 words, word address 0x000C00 and a closing zero.
  const Bytes header{3, 0xA5, 2, 0, 0x00, 0x0C, 0x00, 0};
  Bytes write = header;
  write.insert(write.end(), {1, 2, 3, 0});
  EXPECT_EQ(host.Ask(packet(2, write), 2), (Bytes{'A', 'A'}));
  Bytes read = header;
  // Reads address the serial flash as 7, four more than writes.
  read[0] = 7;
  EXPECT_EQ(host.Ask(packet(3, read), 5), (Bytes{'A', 1, 2, 3, 0}));
  const Bytes serial = board.Memory(3);
  EXPECT_EQ(Bytes(serial.begin() + 6144, serial.begin() + 6148), (Bytes{1, 2, 3, 0}));
  EXPECT_EQ(board.Memory(1).size(), boardsim::OstrelBoard::kChip);

  // Each fault counts only requests of its own command, so the order of these three calls does not
  // matter.
  board.AddFault({Fault::Cut, 2, 0, 1, 0, 1});
  board.AddFault({Fault::Stale, 0, 0, 1, 0, 1});
  board.AddFault({Fault::FlipBit, 3, 0, 9, 0, 1});
  EXPECT_EQ(host.Ask(packet(2, write), 2, 150), Bytes{'A'});
  EXPECT_EQ(host.Ask(version, 6), (Bytes{'0', '1', '.', '0', '5', 'A'}));
  EXPECT_EQ(host.Ask(packet(3, read), 5), (Bytes{'A', 1, 2 ^ 2, 3, 0}));
  // A damaged checksum and noise before a packet: no answer, violations.
  Bytes bad = packet(2, write);
  // Changing the high checksum byte shifts the sum by 256; the header stays valid, so the checksum
  // test is the one that fails.
  bad.back() ^= 1;
  EXPECT_TRUE(host.Ask(bad, 2, 150).empty());
  // Two stray bytes, but the run is expected to give a single violation.
  Bytes noisy{0x00, 0x13};
  noisy.insert(noisy.end(), version.begin(), version.end());
  EXPECT_EQ(host.Ask(noisy, 5), (Bytes{'0', '1', '.', '0', '5'}));
  EXPECT_EQ(board.Violations(), (std::vector<std::string>{"bad checksum of command 2", "stray bytes before a packet"}));
  // The first packet is the version request that was left unanswered: packets are kept whether or
  // not a reply follows.
  EXPECT_EQ(Hex(board.Packets().front()), "AA 55 99 66 00 FF 00 00 FF FF");
}

TEST(Boardsim, PacingHoldsTheLineRate) {
  boardsim::KelvaneBoard board;
  board.SetPacing(true);
  Host host(board.Path(), 9600);
  host.Handshake();
  // Five bytes of 10 bits at 9600 baud take about 5.2 ms, and half a millisecond is allowed for
  // tolerance.
  const double t0 = board.Now();
  EXPECT_EQ(host.Ask({1}, 4), (Bytes{0, 4, 0, 'A'}));
  // One byte out and four back, 10 bits each at 9600 baud.
  EXPECT_GE(board.Now() - t0, 5 * 10 * 1000.0 / 9600 - 0.5);
}

TEST(Boardsim, ProgramPrintsItsPortAndDumpsItsMemories) {
  th::TempDir dir;
  th::Background sim;
  ASSERT_TRUE(sim.Start(BOARDSIM, {"--ostrel", "--version", "02.00", "--dump", (dir / "m").string()}, dir.path()));
  std::string path;
  // The path must arrive while the program is still running, which depends on its flush.
  ASSERT_TRUE(sim.ReadLine(&path, 5000));
  {
    // The inner scope closes the port before the simulator is told to stop.
    Host host(path);
    EXPECT_EQ(host.Ask({0xAA, 0x55, 0x99, 0x66, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF}, 5),
              (Bytes{'0', '2', '.', '0', '0'}));
  }
  // Status 0 also means that both dump files were written.
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  EXPECT_EQ(th::ReadFile(dir / "m.chip").size(), boardsim::OstrelBoard::kChip);
  EXPECT_EQ(th::ReadFile(dir / "m.serial").size(), boardsim::OstrelBoard::kFlash);
  EXPECT_EQ(th::Run(BOARDSIM, {"--other"}, dir.path()).status, 2);
}

}  // namespace
