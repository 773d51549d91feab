// The module layer and the direct link against the simulated module.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "fixtures.h"
#include "harness.h"
#include "modsim.h"
#include "programdata.h"
#include "protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

// Gives the tests the module layer without starting the readers, so the trace holds only what a
// test asks for. `data` is declared last and thus destroyed first, while the settings and the
// interface it points to still exist. The silent-line and wire-trace tests pass a byte pause of 50
// ms, the others keep 2.
struct Rig {
  explicit Rig(modsim::Content content, int pauseMs = 2)
      : sim(std::move(content)),
        settings((dir / "bin" / "Vocamod-Ziruvavor").string(), (dir / "Settings.ini").string()),
        data(&settings, &ui) {
    settings.SetComPort(sim.Path());
    data.Module().DirectProxy().SetBytePause(pauseMs);
    // The controller is asked first on every connection; its wait is not
    // what these tests are about.
    data.Module().RoboNovaProxy().SetReplyTimeout(kProbeMs);
  }
  static constexpr int kProbeMs = 20;
  // What the controller's probe leaves in the trace. It stands in front of every connection, so
  // expected traces start with it.
  static constexpr const char* kProbe = "[open] [settings 9600] [purge] \\xF0 [close] ";
  zv::CVoiceModule& module() { return data.Module(); }
  // The tail a message gets when an error code is known: an empty line, then the system's text for
  // the code.
  std::string Sys(int err) { return "\n\n" + std::string(std::strerror(err)); }

  th::TempDir dir;
  modsim::ModuleSim sim;
  zv::CAppSettings settings;
  zvtest::FakeUi ui;
  zv::CProgramData data;
};

// Every connection kind is tried in its order, at its speeds, with the
// waits the connections prescribe; then one box.
TEST(VoiceModule, SilentLineTriesEveryConnectionInOrder) {
  Rig rig(zvtest::Sample(), 50);
  // Replaces the short probe wait of the rig, because this test measures the real waits.
  rig.module().RoboNovaProxy().SetReplyTimeout(1000);
  rig.sim.SetSilent(true);
  auto start = Clock::now();
  EXPECT_FALSE(rig.module().Connect());
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  // Controller 1.0 s, direct 0.8 s, three boot loaders 0.7 s each, six Stamps 0.19 s each.
  EXPECT_GT(s, 5.0);
  // The waits come to 1.0 + 0.8 + 3 * 0.7 + 6 * 0.19 = 5.04 s. Leaving out a single Stamp would
  // give 4.85 s and fall below the lower bound; the upper one leaves room for a loaded machine.
  EXPECT_LT(s, 8.0);
  EXPECT_FALSE(rig.module().IsConnected());
  auto boxes = rig.ui.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Could not detect device connected to port \"" + rig.sim.Path() + "\".\n");
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_EQ(boxes[0].type, zv::kBoxError);
  // The line signals sent before the probes: a pulse on RTS and DTR ahead of each boot loader, a
  // break with a DTR pulse ahead of each Stamp. The purge at the end drops whatever arrived during
  // the signals.
  const std::string reset = "[rts 0] [dtr 0] [rts 1] [dtr 1] [purge] ", stamp = "[break 1] [dtr 1] [dtr 0] [break 0] [purge] ";
  EXPECT_EQ(rig.sim.Trace(), std::string(Rig::kProbe) + "[open] [settings 9600] [dtr 1] [purge] b [close] " +
                                 "[open] [settings 9600] [purge] [settings 57600] " + reset + "0 sp [settings 115200] " +
                                 reset + "A \\x81 sp [settings 115200] " + reset +
                                 "\\x1B \\x01 \\x00 \\x02 \\x0E \\x03 \\x91 \\x84 [close] [open] [settings 9600] " +
                                 stamp + "B " + stamp + "e " + stamp + "X " + stamp + "P " + stamp + "I " + stamp +
                                 "[settings 19200] T [close]");
  // Each probe went out at the speed its board listens at.
  std::map<uint8_t, int> speeds;
  // Only the last speed of each byte is kept, so the checks below pick bytes that a single probe
  // sends.
  for (const modsim::LogEntry& e : rig.sim.Log())
    if (e.kind == modsim::LogEntry::Host) speeds[e.byte] = e.baud;
  EXPECT_EQ(speeds[0xF0], 9600);
  EXPECT_EQ(speeds['0'], 57600);
  EXPECT_EQ(speeds['A'], 115200);
  EXPECT_EQ(speeds[0x1B], 115200);
  EXPECT_EQ(speeds['I'], 9600);
  EXPECT_EQ(speeds['T'], 19200);
}

TEST(VoiceModule, PortThatCannotBeOpened) {
  Rig rig(zvtest::Sample());
  rig.settings.SetComPort("/dev/ttyNoSuchPort9");
  EXPECT_FALSE(rig.module().Connect());
  auto boxes = rig.ui.Boxes();
  // One box although several connection kinds use the same port: a port that will not open is
  // reported once, with the system's reason, and no message about detection follows.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Could not open the port \"/dev/ttyNoSuchPort9\".\n" + rig.Sys(ENOENT));
}

TEST(VoiceModule, DirectConnectionWireTrace) {
  struct Case {
    int id;
    std::string shown;
  } cases[] = {{'D', "Vocamod (Rev 3)"}, {'A', "Kirpo (Rev 0)"}};
  for (const Case& c : cases) {
    modsim::Content content;
    content.idByte = c.id;
    Rig rig(content, 50);
    zv::CVoiceModule& m = rig.module();
    ASSERT_TRUE(m.Connect());
    ASSERT_TRUE(m.EnterControlMode());
    int id = 0, language = -1;
    ASSERT_TRUE(m.ReadVersionId(&id));
    // The id is the letter's distance from 'A': 'D' is 3 and is shown as Rev 3, 'A' is 0.
    EXPECT_EQ(id, c.id - 'A');
    ASSERT_TRUE(m.SetTimeout(5));
    ASSERT_TRUE(m.LoadLanguage(&language));
    EXPECT_EQ(language, 0);
    // Sent as 'B' and also stored, so the next LoadLanguage would find it in the settings.
    ASSERT_TRUE(m.SetLanguage(1));
    EXPECT_EQ(rig.settings.LoadLangVR(), 1);
    ASSERT_TRUE(m.SetTimeout(-1));
    ASSERT_TRUE(m.LeaveControlMode());
    m.Disconnect();
    EXPECT_TRUE(rig.ui.Boxes().empty());
    std::string port = rig.sim.Path();
    // The first status appears without the revision, so the expected name is cut at the first
    // space: "Vocamod (Rev 3)" becomes "Vocamod".
    EXPECT_EQ(rig.ui.Status(), (std::vector<std::string>{"Detected " + c.shown.substr(0, c.shown.find(' ')) +
                                                             " on " + port + "...",
                                                         "Connected to " + c.shown + " on " + port, "Disconnected"}));
    std::string id_byte(1, static_cast<char>(c.id));
    // Bytes marked '<' come from the module, and "sp" is the space the host sends to fetch the
    // next one. The calls follow in order: detection with two breaks and the version, control
    // mode, the version again, timeout 5 as 'F', language 1 as 'B', timeout -1 as '@', then two
    // breaks and the close. The purges keep leftover bytes from being taken for a reply.
    EXPECT_EQ(rig.sim.Trace(),
              std::string(Rig::kProbe) + "[open] [settings 9600] [dtr 1] [purge] b <o b <o x <x sp <" + id_byte +
                  " [purge] b <o b <o [purge] x <x sp <" + id_byte +
                  " [purge] o F <o [purge] [purge] l B <o [purge] o @ <o [purge] b <o b <o [close]");
    EXPECT_EQ(rig.sim.Language(), 1);
    EXPECT_TRUE(rig.sim.Violations().empty());
  }
}

TEST(VoiceModule, DirectLinkHasNoBridgeToInstall) {
  Rig rig(zvtest::Sample());
  zv::CKirpoProxy& direct = rig.module().DirectProxy();
  EXPECT_FALSE(direct.InstallBridge("bridge.bin", &rig.data.Progress()));
  // The refusal comes as an error code, and the link can still be connected afterwards.
  EXPECT_EQ(direct.LastError(), zv::kBadUnit);
  EXPECT_EQ(direct.GetBridgeFile(), "");
  EXPECT_TRUE(direct.Connect());
}

TEST(VoiceModule, SecondBreakAnsweredOtherwiseIsNoModule) {
  Rig rig(zvtest::Sample());
  // The skip of 1 lets the first break be acknowledged, so only the second gets the wrong answer.
  // One good reply is thus not enough to accept a module.
  rig.sim.AddFault({'b', 1, 1, false, "x", 0});
  EXPECT_FALSE(rig.module().Connect());
  ASSERT_EQ(rig.ui.Boxes().size(), 1u);
  EXPECT_EQ(rig.ui.Boxes()[0].text, "Could not detect device connected to port \"" + rig.sim.Path() + "\".\n");
  // The direct link is left; the boards' probes follow.
  std::string trace = rig.sim.Trace();
  std::string direct = std::string(Rig::kProbe) + "[open] [settings 9600] [dtr 1] [purge] b <o b <x [close] [open]";
  EXPECT_EQ(trace.substr(0, direct.size()), direct);
  // The port is free again, and the next attempt finds the module.
  EXPECT_TRUE(rig.module().Connect());
}

// Each fault gives its message, and the next exchange works again.
TEST(VoiceModule, InjectedFaultsAndTheirMessages) {
  Rig rig(zvtest::Sample());
  ASSERT_TRUE(rig.module().Connect());
  const std::string timeout = rig.Sys(zv::kReplyTimeout), bad = rig.Sys(zv::kBadReply);
  using Op = std::function<bool(zv::CVoiceModule&)>;
  // Small wrappers give the calls one signature, so the table below can pair any of them with an
  // altered reply.
  Op count3 = [](zv::CVoiceModule& m) { int n; return m.ReadCommandCount(3, &n); };
  Op command0 = [](zv::CVoiceModule& m) {
    std::string l;
    int t, q;
    bool h;
    return m.ReadCommand(3, 0, &l, &t, &h, &q);
  };
  Op mask = [](zv::CVoiceModule& m) { uint32_t k; return m.ReadGroupMask(&k); };
  Op words = [](zv::CVoiceModule& m) {
    int f, n;
    std::vector<std::string> l;
    return m.ReadWordset(4, &f, &n, &l);
  };
  Op sounds = [](zv::CVoiceModule& m) {
    std::string name;
    int n;
    return m.ReadSoundTable(&name, &n);
  };
  Op version = [](zv::CVoiceModule& m) { int id; return m.ReadVersionId(&id); };
  // Silence or a reply cut short ends in the timeout text, a value out of range in the bad-reply
  // text, and an unexpected first byte is shown in hex without a system text. "dAAELE" announces a
  // label of 'E' = 4 letters and sends two, so it times out. "zAi" announces 40 words and
  // "zAB\x73" a label of 50 letters, both too many. The mask string is split because the hex
  // escape would otherwise take in the letters A behind it.
  struct Case {
    modsim::Fault fault;
    Op op;
    std::string message;
  } cases[] = {
      {{'c', 0, 1, true, "", 0}, count3, "Could not read command count for group 3.\n" + timeout},
      {{'c', 0, 1, false, "Z", 0}, count3, "Unexpected reply (0x5A).\n"},
      {{'x', 0, 1, false, "x", 0}, version, "Could not read version ID.\n" + timeout},
      {{'p', 0, 1, false, "dAA", 0}, command0, "Could not read params for command 0 of group 3.\n" + timeout},
      {{'p', 0, 1, false, "dAAELE", 0}, command0, "Could not read label for command 0 of group 3.\n" + timeout},
      {{'m', 0, 1, false, "kAAA\x7F" "AAAA", 0}, mask, "Could not read active group mask.\n" + bad},
      {{'z', 0, 1, false, "zAi", 0}, words, "Could not read grammar 4 words count.\n" + bad},
      {{'z', 0, 1, false, "zAB\x73", 0}, words, "Could not read word 0 label in grammar 4.\n" + bad},
      {{'z', 0, 1, false, "zABDYE", 0}, words, "Could not read word 0 label in grammar 4.\n" + timeout},
      {{'z', 0, 1, false, "z", 0}, words, "Unexpected reply (0x7A).\n"},
      {{'h', 0, 1, false, "hAB}", 0}, sounds, "Could not read label for sound table.\n" + bad},
      {{'h', 0, 1, false, "hA@A", 0}, sounds, "Read invalid params for sound table.\n" + bad},
      {{'h', 0, 1, false, "hA", 0}, sounds, "Could not read params for sound table.\n" + timeout},
      {{'h', 0, 1, true, "", 0}, sounds, "Could not read optional sound table.\n" + timeout},
  };
  for (const Case& c : cases) {
    // Emptied for every case, so the count of one box belongs to this case alone.
    rig.ui.Clear();
    rig.sim.AddFault(c.fault);
    EXPECT_FALSE(c.op(rig.module())) << c.message;
    auto boxes = rig.ui.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << c.message;
    EXPECT_EQ(boxes[0].text, c.message);
    EXPECT_EQ(boxes[0].caption, "Error");
    // The altered reply was good for one request, so the same call now gets the true one. It
    // succeeds only if no bytes of the broken reply were left to be read as the new answer.
    EXPECT_TRUE(c.op(rig.module())) << "after " << c.message;
  }
}

TEST(VoiceModule, RepliesThatStillFit) {
  Rig rig(zvtest::Sample());
  ASSERT_TRUE(rig.module().Connect());
  zv::CVoiceModule& m = rig.module();
  // The starting values are ones the module would not give, so an output that is written can be
  // told from one left alone. Without a conflict the call leaves `conflict` untouched at 99.
  std::string label = "x";
  int trained = -5, conflict = 99;
  bool has = true;
  // A label length beyond 31 gives an empty label and no requests for it.
  rig.sim.AddFault({'p', 0, 1, false, "dAA\x61", 0});
  ASSERT_TRUE(m.ReadCommand(3, 0, &label, &trained, &has, &conflict));
  EXPECT_EQ(label, "");
  EXPECT_EQ(trained, 0);
  EXPECT_FALSE(has);
  EXPECT_EQ(conflict, 99);
  ASSERT_TRUE(m.ReadCommand(3, 0, &label, &trained, &has, &conflict));  // flags 15: 7 trainings, like command 1
  EXPECT_EQ(label, "LED^B");
  EXPECT_EQ(trained, 7);
  EXPECT_TRUE(has);
  EXPECT_EQ(conflict, 1);
  ASSERT_TRUE(m.ReadCommand(3, 1, &label, &trained, &has, &conflict));  // bit 4: like trigger word 2
  EXPECT_EQ(conflict, -3);
  ASSERT_TRUE(m.ReadCommand(3, 2, &label, &trained, &has, &conflict));  // flags 7 are none
  EXPECT_EQ(trained, 0);
  EXPECT_FALSE(has);

  int count = 0;
  // '@' lies one before 'A' and would be -1; it stands for a full group of 32.
  rig.sim.AddFault({'c', 0, 1, false, "c\x40", 0});
  ASSERT_TRUE(m.ReadCommandCount(1, &count));
  EXPECT_EQ(count, 32);
  std::string name = "x";
  // This answer means that there is no sound table, which is a success with an empty name and no
  // sounds, not an error.
  rig.sim.AddFault({'h', 0, 1, false, "m", 0});
  ASSERT_TRUE(m.ReadSoundTable(&name, &count));
  EXPECT_EQ(name, "");
  EXPECT_EQ(count, 0);
  ASSERT_TRUE(m.ReadSoundTable(&name, &count));
  EXPECT_EQ(name, "DEMO");
  EXPECT_EQ(count, 40);
  int first = 0;
  std::vector<std::string> labels;
  ASSERT_TRUE(m.ReadWordset(5, &first, &count, &labels));
  EXPECT_EQ(labels, (std::vector<std::string>{"RED", "GREEN", "BLUE"}));
  // '?' lies two before 'A'. Unlike '@' it stands for no size, and the grammar counts as empty
  // without a message.
  rig.sim.AddFault({'z', 0, 1, false, "zA?", 0});
  ASSERT_TRUE(m.ReadWordset(5, &first, &count, &labels));
  EXPECT_TRUE(labels.empty());
  EXPECT_TRUE(rig.ui.Boxes().empty());
}

TEST(VoiceModule, TimeoutSettingKeepsItsValueUnlessAcknowledged) {
  Rig rig(zvtest::Sample());
  ASSERT_TRUE(rig.module().Connect());
  zv::CVoiceModule& m = rig.module();
  EXPECT_EQ(m.RecognitionTimeout(), 30);
  ASSERT_TRUE(m.SetTimeout(5));
  // The value is kept in tenths of a second, so 5 seconds become 50 and the initial 30 are 3
  // seconds.
  EXPECT_EQ(m.RecognitionTimeout(), 50);
  ASSERT_TRUE(m.SetTimeout(-1));  // sent at disconnect: no wait of -10 tenths
  EXPECT_EQ(m.RecognitionTimeout(), 50);
  // The module answers 'e' instead of the acknowledgement, so the 7 is not taken over and the
  // earlier 50 stays in force.
  rig.sim.AddFault({'o', 0, 1, false, "eAC", 0});
  EXPECT_FALSE(m.SetTimeout(7));
  EXPECT_EQ(m.RecognitionTimeout(), 50);
  ASSERT_EQ(rig.ui.Boxes().size(), 1u);
  EXPECT_EQ(rig.ui.Boxes()[0].text, "Unexpected reply (0x65).\n");
}

// The user-interface thread, wanting the module while a reader shows a
// message, handles the message itself instead of waiting for the lock.
class PumpingUi : public zvtest::FakeUi {
 public:
  int MessageBox(const std::string& text, const std::string& caption, int type) override {
    // The user-interface thread must not queue its own message, since nobody would be left to pump
    // it.
    if (IsUiThread()) return FakeUi::MessageBox(text, caption, type);
    std::unique_lock<std::mutex> hold(queueLock);
    queued.push_back(text);
    // The wait releases `queueLock`, which lets Pump take it and empty the queue. Only then is the
    // box recorded, still from the reader's thread.
    answered.wait(hold, [&] { return queued.empty(); });
    FakeUi::MessageBox(text, caption, type);
    return zv::kAnswerOk;
  }
  void Pump() override {
    std::lock_guard<std::mutex> hold(queueLock);
    if (!queued.empty()) {
      // Counts only calls that found a message, so idle pumping while waiting for the lock does
      // not show.
      ++pumped;
      queued.clear();
      answered.notify_all();
    }
  }
  std::mutex queueLock;
  std::condition_variable answered;
  std::deque<std::string> queued;
  std::atomic<int> pumped{0};
};

TEST(VoiceModule, UiThreadServesReaderMessagesWhileWaitingForTheLock) {
  modsim::ModuleSim sim(zvtest::Sample());
  th::TempDir dir;
  zv::CAppSettings settings((dir / "p").string(), (dir / "Settings.ini").string());
  settings.SetComPort(sim.Path());
  PumpingUi ui;
  zv::CProgressTracker progress;
  // Built by hand instead of with the rig, because the module has to be given the pumping
  // interface.
  zv::CVoiceModule module(&settings, &progress, &ui);
  module.DirectProxy().SetBytePause(2);
  ASSERT_TRUE(module.Connect());
  // Set after connecting, so that it is the reader's count request that fails and raises the
  // message.
  sim.AddFault({'c', 0, 1, false, "Z", 0});
  std::thread reader([&] {
    int n;
    module.ReadCommandCount(3, &n);
  });
  // Goes on only when the reader has queued its message and so sits inside its module call. The
  // guard ends with each round, before the sleep, or the reader could not get at the queue.
  for (bool waiting = true; waiting; std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
    std::lock_guard<std::mutex> hold(ui.queueLock);
    waiting = ui.queued.empty();
  }
  int id = 0;
  EXPECT_TRUE(module.ReadVersionId(&id));  // would wait for ever on a plain lock
  // The reader records its box after being woken, so it has to be joined before the boxes are
  // counted.
  reader.join();
  // Exactly one message was served, and by this thread while it waited for the module.
  EXPECT_EQ(ui.pumped, 1);
  auto boxes = ui.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Unexpected reply (0x5A).\n");
  EXPECT_TRUE(sim.Violations().empty());
}

}  // namespace
