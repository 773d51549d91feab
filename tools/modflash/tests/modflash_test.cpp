// modflash as a process against the simulated boot loader in this one.
#include <gtest/gtest.h>
#include <zlib.h>

#include <set>

#include "bootsim.h"
#include "harness.h"
#include "process/process.h"
#include "serial/serial.h"

namespace {

using modsim::BootFault;
using modsim::BootOptions;
using modsim::BootSim;

// Start and size are multiples of the 256-byte page, so the image needs no 0xFF fill; the range
// ends just below 0x30000.
constexpr uint32_t kStart = 0x2C000;
constexpr uint32_t kSize = 0x4000;  // 64 pages

// A linear congruential generator: the same size and seed give the same bytes again, so a test can
// rebuild the expected content later. The bytes come from bits 16 to 23, as the low bits of such a
// generator repeat after short periods.
std::vector<uint8_t> Data(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> d(size);
  for (auto& b : d) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return d;
}

// An Intel HEX file of `data` at kStart, written by srec_cat.
std::string WriteHex(const th::TempDir& dir, const std::vector<uint8_t>& data, const std::string& name = "data.hex") {
  dir.Write("data.bin", std::string(data.begin(), data.end()));
  std::string srec = th::RequireTool("srec_cat", "srecord");
  char offset[16];
  snprintf(offset, sizeof offset, "0x%X", kStart);
  th::RunResult r = th::Run(srec, {"data.bin", "-binary", "-offset", offset, "-o", name, "-intel"}, dir.path());
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(r.status, 0) << r.err;
  return (dir / name).string();
}

// The module's range equals the file, as srec_cmp sees it.
void ExpectStored(BootSim& sim, const th::TempDir& dir, const std::string& hex) {
  // The comparison tool reads the HEX file itself, so this check does not lean on modflash's own
  // reader.
  std::vector<uint8_t> mem = sim.Memory();
  dir.Write("stored.bin", std::string(mem.begin() + kStart, mem.begin() + kStart + kSize));
  char offset[16];
  snprintf(offset, sizeof offset, "0x%X", kStart);
  th::RunResult r = th::Run(th::RequireTool("srec_cmp", "srecord"),
                            {hex, "-intel", "stored.bin", "-binary", "-offset", offset}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

th::RunResult Flash(BootSim& sim, const th::TempDir& dir, const std::string& file, bool fast = true) {
  std::vector<std::string> args = {"-p", sim.Path(), "-c", file};
  if (!fast) args.push_back("-nofast");
  // The settings directory is pointed at the temporary one, so the constants for firmware files do
  // not depend on the settings of the user who runs the tests.
  return th::RunTool("modflash", args, dir, "", {{"XDG_CONFIG_HOME", dir.path().string()}});
}

// Content outside the range that a download must leave alone.
std::vector<uint8_t> Factory(BootSim& sim) {
  // One block lies at address 0 and one directly behind the range, at 0x30000, so a write or erase
  // that runs past the end shows up in ExpectOutsideKept.
  std::vector<uint8_t> app = Data(0x2000, 7);
  sim.Load(0, app);
  sim.Load(kStart + kSize, app);
  return sim.Memory();
}

void ExpectOutsideKept(BootSim& sim, const std::vector<uint8_t>& before) {
  std::vector<uint8_t> now = sim.Memory();
  // `before` must be a snapshot of the whole memory, as Factory returns it: the comparison takes
  // its length from `now`.
  EXPECT_TRUE(std::equal(now.begin(), now.begin() + kStart, before.begin()));
  EXPECT_TRUE(std::equal(now.begin() + kStart + kSize, now.end(), before.begin() + kStart + kSize));
}

// Lists the addresses of the W frames that were acted on, in order and with repeats. `from` skips
// the frames of earlier runs, since the simulator's list keeps growing.
std::vector<uint32_t> Written(const std::vector<modsim::BootFrame>& frames, size_t from = 0) {
  std::vector<uint32_t> pages;
  for (size_t k = from; k < frames.size(); ++k)
    if (frames[k].kind == 'W' && frames[k].acted) pages.push_back(frames[k].address);
  return pages;
}

class Speeds : public ::testing::TestWithParam<bool> {};

TEST_P(Speeds, WritesTheRangeAndCommitsIt) {
  bool fast = GetParam();
  BootSim sim;
  std::vector<uint8_t> before = Factory(sim);
  th::TempDir dir;
  std::string hex = WriteHex(dir, Data(kSize, 1));
  th::RunResult r = Flash(sim, dir, hex, fast);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Connecting to " + sim.Path() + "...\n");
  // Progress lines end in a carriage return and overwrite each other; the newline comes after
  // 100%.
  EXPECT_NE(r.out.find("Writing 0%\r"), std::string::npos);
  EXPECT_NE(r.out.find("Writing 100%\r\nVerifying...\nDone.\n"), std::string::npos) << r.out;
  ExpectStored(sim, dir, hex);
  ExpectOutsideKept(sim, before);
  EXPECT_TRUE(sim.ImageCommitted());
  EXPECT_FALSE(sim.InBootLoader());
  EXPECT_TRUE(sim.Violations().empty());
  bool sawSpeed = false;
  for (const auto& f : sim.Frames()) sawSpeed |= f.kind == 'S';
  // An S frame must appear in the fast run and must be absent with -nofast.
  EXPECT_EQ(sawSpeed, fast);
  // 0x4000 bytes in pages of 256 make 64 writes, with no page sent twice on a clean line.
  EXPECT_EQ(Written(sim.Frames()).size(), 64u);
  // The entry from the application: SYNC unanswered three times, then the escape.
  EXPECT_EQ(sim.LooseBytes().substr(0, 26), "7E 7E 7E 62 62 1B 4C 44 7E");
}
INSTANTIATE_TEST_SUITE_P(FastAndSlow, Speeds, ::testing::Bool());

TEST(Modflash, FirmwareFileIsCheckedThenItsImageLinesWritten) {
  BootSim sim;
  th::TempDir dir;
  std::string hex = WriteHex(dir, Data(kSize, 2));
  // WriteHex's default name is relied on here and in the script arguments below.
  std::string lines = dir.Read("data.hex");
  // The sum is computed by python's zlib, apart from our own CRC code.
  dir.Write("sum.py",
            "import sys, zlib\n"
            "lines = open(sys.argv[1], 'rb').read().split(b'\\n')[:-1]\n"
            "lines = [b'# test image'] + [l.rstrip(b'\\r') for l in lines]\n"
            "s = sum(zlib.crc32(l, 0xFFFFFFFF ^ 0xFFFFFFFF) ^ 0xFFFFFFFF for l in lines) & 0xFFFFFFFF\n"
            "off = int(sys.argv[2])\n"
            "open(sys.argv[3], 'wb').write(b'# Vocamod FW @%d\\n' % ((s + off) & 0xFFFFFFFF) + b'\\n'.join(lines) + b'\\n')\n");
  std::string py = th::RequireTool("python3", "python3");
  ASSERT_EQ(th::Run(py, {"sum.py", "data.hex", "0", "good.QVMFW"}, dir.path()).status, 0);
  // The last number is added to the sum, so the bad file differs from the good one in its header
  // alone, by one.
  ASSERT_EQ(th::Run(py, {"sum.py", "data.hex", "1", "bad.QVMFW"}, dir.path()).status, 0);

  // The bad file has to go first: the empty byte log proves that no traffic started, which could
  // not be seen after a good download.
  th::RunResult bad = Flash(sim, dir, (dir / "bad.QVMFW").string());
  EXPECT_EQ(bad.status, 4);
  EXPECT_EQ(bad.out, "Error: " + (dir / "bad.QVMFW").string() + ": Checksum verification failed.\n");
  EXPECT_EQ(sim.LooseBytes(), "");  // nothing went out

  th::RunResult good = Flash(sim, dir, (dir / "good.QVMFW").string());
  EXPECT_EQ(good.status, 0) << good.out;
  ExpectStored(sim, dir, hex);
  EXPECT_TRUE(sim.ImageCommitted());
}

TEST(Modflash, PlainModuleWithoutBootLoaderIsLeftAsItIs) {
  BootSim sim(BootOptions{.bootLoader = false});
  std::vector<uint8_t> before = Factory(sim);
  th::TempDir dir;
  th::RunResult r = Flash(sim, dir, WriteHex(dir, Data(kSize, 3)));
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("Error: no boot loader answers on " + sim.Path() + ".\n"), std::string::npos) << r.out;
  // Eight bytes and no ninth: in a successful entry another 7E follows the escape, here modflash
  // has given up.
  EXPECT_EQ(sim.LooseBytes(), "7E 7E 7E 62 62 1B 4C 44");
  EXPECT_EQ(sim.Memory(), before);
}

TEST(Modflash, PortErrorsUsageAndBadFiles) {
  BootSim sim;
  th::TempDir dir;
  std::string hex = WriteHex(dir, Data(kSize, 4));
  th::RunResult star = th::RunTool("modflash", {"-p", "*", "-c", hex}, dir);
  EXPECT_EQ(star.status, 2);
  EXPECT_EQ(star.out, "Connecting to *...\nError: no serial port is selected.\n");

  // While this process holds the port, the child's Open must fail as busy. It is closed again
  // before the later runs, so that they fail for their own reasons.
  plat::serial::Port holder;
  ASSERT_EQ(holder.Open(sim.Path()), 0);
  th::RunResult busy = Flash(sim, dir, hex);
  EXPECT_EQ(busy.status, 2);
  EXPECT_NE(busy.out.find("Device or resource busy"), std::string::npos) << busy.out;
  holder.Close();

  EXPECT_EQ(th::RunTool("modflash", {"-p", sim.Path()}, dir).status, 1);
  EXPECT_EQ(th::RunTool("modflash", {"-p", sim.Path(), "-c", hex, "-fast"}, dir).status, 1);
  // The first 300 characters leave out the end record. The exact message depends on where the cut
  // falls, so just its beginning is checked.
  dir.Write("cut.hex", dir.Read("data.hex").substr(0, 300));
  th::RunResult cut = Flash(sim, dir, (dir / "cut.hex").string());
  EXPECT_EQ(cut.status, 4);
  EXPECT_EQ(cut.out.rfind("Error: ", 0), 0u) << cut.out;
  // Checked once at the end, for all the runs above: none of them may have sent a byte.
  EXPECT_EQ(sim.LooseBytes(), "");
}

TEST(Modflash, DamagedAndLostFramesAreSentAgainAndProgrammedOnce) {
  BootSim sim;
  th::TempDir dir;
  std::string hex = WriteHex(dir, Data(kSize, 5));
  // Frames: I 0, S 1, B 2, Q 3, then W from 4.
  sim.AddFault({BootFault::FlipByte, 5, 100});
  sim.AddFault({BootFault::DropAck, 8, 0});
  sim.AddFault({BootFault::DropFrame, 12, 0});
  // This fault hits the Q frame, so sending again is tried outside the page writes too.
  sim.AddFault({BootFault::FlipByte, 3, 1});
  th::RunResult r = Flash(sim, dir, hex);
  EXPECT_EQ(r.status, 0) << r.out;
  ExpectStored(sim, dir, hex);
  EXPECT_TRUE(sim.Violations().empty());
  EXPECT_EQ(sim.PagesProgrammed(), 64);  // the repeat after the lost ACK was not programmed again
}

TEST(Modflash, VerifyFailureAndRefusedSpeed) {
  BootSim sim;
  th::TempDir dir;
  std::string hex = WriteHex(dir, Data(kSize, 6));
  sim.AddFault({BootFault::RefuseSpeed, 0, 0});
  sim.AddFault({BootFault::FlipStored, 0, 0});
  th::RunResult r = Flash(sim, dir, hex);
  // Status 6 also shows that the refused speed did not end the run: it went on as far as
  // verification.
  EXPECT_EQ(r.status, 6) << r.out;
  EXPECT_NE(r.out.find("Verifying...\nError: verification failed"), std::string::npos) << r.out;
  // After a failed verification the image stays uncommitted and the module remains in its boot
  // loader, ready for another download.
  EXPECT_FALSE(sim.ImageCommitted());
  EXPECT_TRUE(sim.InBootLoader());
}

// Runs modflash and kills its process group once it printed `mark`.
void CancelAt(BootSim& sim, const std::string& hex, const std::string& mark) {
  plat::proc::Process p;
  plat::proc::StartOptions o;
  o.stdoutTo = plat::proc::Output::Pipe;
  std::string err;
  ASSERT_TRUE(p.Start({th::BinPath("modflash"), "-p", sim.Path(), "-c", hex}, o, &err)) << err;
  std::string out, chunk;
  // The mark is searched in all the output so far, as it may be split between two chunks. A read
  // that brings no data ends the loop, so a child that exits or falls silent fails the check below
  // instead of hanging the test.
  while (out.find(mark) == std::string::npos) {
    if (p.ReadOutput(&chunk, 5000) != plat::proc::Process::ReadResult::Data) break;
    out += chunk;
  }
  EXPECT_NE(out.find(mark), std::string::npos) << out;
  p.Terminate();
  // The caller inspects the module and opens the port again, so the child must be gone first.
  p.Wait();
}

TEST(Modflash, CancelledDownloadIsResumedWithoutRewritingEqualPages) {
  BootSim sim(BootOptions{.pacing = true});
  std::vector<uint8_t> before = Factory(sim);
  th::TempDir dir;
  std::string hex = WriteHex(dir, Data(kSize, 8));
  CancelAt(sim, hex, "Writing 40%");
  EXPECT_TRUE(sim.InBootLoader());
  EXPECT_FALSE(sim.ImageCommitted());

  // The unequal pages are worked out from the memory as the cancelled run left it, before the
  // second run changes it.
  std::vector<uint8_t> mem = sim.Memory();
  std::vector<uint8_t> want = Data(kSize, 8);
  std::vector<uint32_t> unequal;
  for (uint32_t p = 0; p < kSize / 256; ++p)
    if (!std::equal(want.begin() + p * 256, want.begin() + (p + 1) * 256, mem.begin() + kStart + p * 256))
      unequal.push_back(kStart + p * 256);
  // Forty percent of 64 pages is 25.6, so with 25 pages stored 39 are unequal, just under the
  // limit.
  EXPECT_LT(unequal.size(), 40u);

  size_t from = sim.Frames().size();
  th::RunResult r = Flash(sim, dir, hex);
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<modsim::BootFrame> frames = sim.Frames();
  bool scanned = false;
  for (size_t k = from; k < frames.size(); ++k) scanned |= frames[k].kind == 'Q';
  EXPECT_TRUE(scanned);
  std::vector<uint32_t> written = Written(frames, from);
  // Sets leave order and repeats aside. Equality holds both ways: each unequal page was written,
  // and no page that already matched.
  EXPECT_EQ(std::set<uint32_t>(written.begin(), written.end()), std::set<uint32_t>(unequal.begin(), unequal.end()));
  ExpectStored(sim, dir, hex);
  ExpectOutsideKept(sim, before);
  EXPECT_TRUE(sim.ImageCommitted());
}

class Interrupted : public ::testing::TestWithParam<BootFault::Kind> {};

TEST_P(Interrupted, FailsAsTransferAndTheNextDownloadEndsEqual) {
  {
    BootFault::Kind kind = GetParam();
    BootSim sim;
    th::TempDir dir;
    std::string hex = WriteHex(dir, Data(kSize, 9));
    // With writes starting at frame 4, frame 20 falls on the 17th of the 64 pages, so the range is
    // left partly written.
    sim.AddFault({kind, 20, 0});
    th::RunResult r = Flash(sim, dir, hex);
    EXPECT_EQ(r.status, 5) << r.out;
    // The newline before the error matters: it ends the progress line, which the message would
    // otherwise overwrite.
    EXPECT_NE(r.out.find("\nError: no answer from the module"), std::string::npos) << r.out;
    sim.Restart();
    // A module with an uncommitted image comes up in the boot loader, which is what lets the next
    // download begin.
    EXPECT_TRUE(sim.InBootLoader());
    th::RunResult again = Flash(sim, dir, hex);
    EXPECT_EQ(again.status, 0) << again.out;
    ExpectStored(sim, dir, hex);
    EXPECT_TRUE(sim.ImageCommitted());
  }
}
INSTANTIATE_TEST_SUITE_P(StallAndPowerCut, Interrupted, ::testing::Values(BootFault::Stall, BootFault::PowerCut));

}  // namespace
