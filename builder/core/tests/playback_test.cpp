// The playback window's walk over the selection through the file sound
// device, the two play commands, and playing a sound on a simulated board.
#include "core/playback.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "audio/audio.h"
#include "core/sentences.h"
#include "core/serialport.h"
#include "core/settings.h"
#include "serial/comports.h"
#include "serial/serial.h"
#include "soundlist_rig.h"

namespace builder {
namespace {

using testing::Rig;
using Texts = std::vector<std::string>;

/// Runs the session as the window would: ticks, device ends, and a test's
/// action after each file started.
struct LoopWindow : PlaybackWindow {
  // Borrowed from PlayRig, which owns the device. It must be set before ShowPlaying runs, since
  // the loop dereferences it.
  PlayerDevice* device = nullptr;
  std::function<void(PlaybackSession&, int started)> onStart;
  Texts labels;
  std::string caption;
  void ShowPlaying(PlaybackSession& s) override {
    caption = s.Caption();
    int started = 0;
    // The cap on passes lets a session that never hides fail its test instead of looping for ever.
    for (int spins = 0; !s.Hidden() && spins < 2000; ++spins) {
      s.Tick();
      if (s.State() == "Wait" || s.State() == "WaitCompressed") {
        // A session stays in its wait state over many ticks, so a label is taken when it differs
        // from the last one. This counts each file once provided the labels were empty at the
        // start, which is why a test that plays again clears them first.
        if (labels.empty() || labels.back() != s.Label() || started < static_cast<int>(labels.size())) {
          labels.push_back(s.Label());
          ++started;
          // Called between two ticks of the same session, so a test can press Next or Cancel while
          // the file just counted is still playing.
          if (onStart) onStart(s, started);
        }
      }
      device->Player().WaitAndDispatch(20);
    }
  }
};

struct PlayRig : Rig {
  std::string out;
  std::unique_ptr<PlayerDevice> device;
  LoopWindow window;
  explicit PlayRig(bool realtime = false) {
    out = (dir / "plays").string();
    // The variable has to be in place before the device is constructed and is removed straight
    // after, so that it reaches no other device made in this process.
    setenv(plat::audio::kAudioVar, ("file:" + out + (realtime ? ",realtime" : "")).c_str(), 1);
    device = std::make_unique<PlayerDevice>();
    unsetenv(plat::audio::kAudioVar);
    window.device = device.get();
    soundList.device = device.get();
    soundList.window = &window;
  }
  // Reduces each line of plays.log to its first field, the path, and the outcome. A line with a
  // field "stopped" between two tabs gives "<path> stopped"; any other line counts as completed. A
  // last line without a newline is left out.
  Texts Log() {
    Texts lines;
    std::string text = th::ReadFile(out + "/plays.log");
    for (size_t a = 0, nl; (nl = text.find('\n', a)) != std::string::npos; a = nl + 1) {
      std::string line = text.substr(a, nl - a);
      lines.push_back(line.substr(0, line.find('\t')) + " " +
                      (line.find("\tstopped\t") != std::string::npos ? "stopped" : "completed"));
    }
    return lines;
  }
};

TEST(Playback, RecordedFormsOfTheSelection) {
  PlayRig r;
  std::vector<int16_t> hello = th::Sine(440, 8000, 400, 5000);
  r.Add("hello", kSpeechSound, r.Wave("hello.wav", hello));
  r.Add("tune", kMidiSound, r.Path("tune.mid"));
  r.Add("vo", kVoiceOverSound, r.Wave("vo.wav", {1, 2, 3}));
  r.Sentence("greet", "hello $200 #hi");
  r.Sentence("bad", "nosuch");
  // Rows count from 1. Row 2 is the MIDI file and row 5 the sentence with the unknown label, so
  // three of the five rows reach the device.
  r.Select({1, 2, 3, 4, 5});
  r.soundList.PlaySelectedSounds();
  EXPECT_EQ(r.window.caption, "Play Uncompressed");
  EXPECT_EQ(r.window.labels, (Texts{"Playing file " + r.Path("hello.wav"), "Playing file " + r.Path("vo.wav"),
                                    "Playing sentence 'greet'"}));
  EXPECT_EQ(r.Log(), (Texts{r.Path("hello.wav") + " completed", r.Path("vo.wav") + " completed",
                            r.Path("tmp_.wav") + " completed"}));
  std::vector<int16_t> want = hello;
  // The $200 pause is 200 ms, which at 8000 samples a second is 1600 zeros, or 25 * 64. The text
  // from # on adds no samples.
  want.insert(want.end(), 25 * 64, 0);
  EXPECT_EQ(th::ReadWav16(th::ReadFile(r.out + "/play-003.wav")).samples, want);
  // The sentence of an unknown label: its box, and it is passed over.
  ASSERT_EQ(r.ui.messages.size(), 1u);
  EXPECT_EQ(r.ui.messages[0].title, "Sentence Error");
  EXPECT_EQ(r.ui.messages[0].text, "Error: unknown label referenced in sentence 'bad':\n --> nosuch");

  // Only MIDI selected: the window opens and closes without a play.
  r.Select({2});
  r.soundList.PlaySelectedSounds();
  // The log still holds the three plays of the first run, so the MIDI row added none.
  EXPECT_EQ(r.Log().size(), 3u);
  r.Select({});
  r.soundList.PlaySelectedSounds();
  EXPECT_EQ(r.ui.messages.back().text, "No sounds selected!");
}

TEST(Playback, NextAndCancelWhileAFilePlays) {
  PlayRig r(true);
  // Twenty seconds each: pressed at once, Next and Cancel fall mid-file under any load.
  std::vector<int16_t> longWave(160000, 7);
  for (const char* l : {"a", "b", "c"}) r.Add(l, kSpeechSound, r.Wave(std::string(l) + ".wav", longWave));
  r.Select({1, 2, 3});
  // Next ends a.wav and moves on to b.wav; Cancel ends b.wav and the whole walk. Both files are
  // therefore logged as stopped, and c.wav gets neither a label nor a log line.
  r.window.onStart = [](PlaybackSession& s, int started) {
    if (started == 1) s.Next();
    if (started == 2) s.Cancel();
  };
  r.soundList.PlaySelectedSounds();
  EXPECT_EQ(r.Log(), (Texts{r.Path("a.wav") + " stopped", r.Path("b.wav") + " stopped"}));
  EXPECT_EQ(r.window.labels.size(), 2u);
}

TEST(Playback, CompressedFormsAndTheCompressQuestion) {
  PlayRig r;
  std::string sim = r.Wave("sim.wav", {9, 8, 7});
  int a = r.Add("a");
  // The compressed state is set by hand: a current flag and a simulation wave are what the
  // compressed play needs, so no tool has to run.
  r.st.Sounds[a].CmpCurrent = true;
  r.st.Sounds[a].SimName = sim;
  r.Add("raw");
  int m = r.Add("tune", kMidiSound);
  r.st.Sounds[m].CmpCurrent = true;
  r.st.Sounds[m].SimName = sim;
  int usesRaw = r.Sentence("s", "raw");
  int quiet = r.Sentence("q", "$200");
  const std::string ask =
      "Warning: one or more sounds have not been compressed.\n\nDo you want to compress them now, or skip them? ";

  r.Select({1, 2, 3});
  r.Answer("Skip");
  r.soundList.PlayCompressedSounds();
  EXPECT_EQ(r.ui.dialogs.back().form, "frmWantToCompress");
  EXPECT_EQ(r.ui.dialogs.back().prompt, ask);
  // Row 2 is 'raw', the one selected sound that is not current.
  EXPECT_EQ(r.ui.fileList.Tag(2), 1);
  EXPECT_EQ(r.window.caption, "Play Compressed");
  EXPECT_EQ(r.window.labels, (Texts{"Playing compressed sound 'a'", "Playing music sound 'tune'"}));

  // Compress: the run, then the question again while the sound is still not current.
  r.window.labels.clear();
  // The first answer starts the compression. The fake only records the call and leaves 'raw' not
  // current, so the question comes back, and the second, empty answer ends the command without a
  // play.
  r.Answer("OK");
  r.Answer("");
  r.soundList.PlayCompressedSounds();
  EXPECT_EQ(r.processing.calls.back(), "CompressSounds 4");
  EXPECT_TRUE(r.window.labels.empty());
  // A sentence using an uncompressed sound: its error, nothing plays.
  r.ui.messages.clear();
  r.Select({usesRaw});
  r.soundList.PlayCompressedSounds();
  EXPECT_EQ(r.ui.MessageTexts(), Texts{"Error: uncompressed sound referenced in sentence 's':\n --> raw"});
  r.ui.messages.clear();
  // A sentence made of a pause alone refers to no sound, and the command answers as it does for an
  // empty selection.
  r.Select({quiet});
  r.soundList.PlayCompressedSounds();
  EXPECT_EQ(r.ui.MessageTexts(), Texts{"No sounds selected!"});
  EXPECT_TRUE(r.window.labels.empty());
}

/// A builder whose serial control is a real port.
struct BoardRig : Rig {
  struct PortUi : fakes::FakeUi {
    PortSerialControl port;
    // Code under test reaches the port through the same call as with the fake, so nothing else in
    // the rig has to change.
    SerialControl& Serial() override { return port; }
  };
  PortUi pui;
  SoundList list;
  // Built from pui and list, so it must stay declared after them: members are initialised in the
  // order of their declaration. The link back from list to board is set in the constructor body
  // for the same reason.
  Builder board{pui, list, processing, other, other};
  int master = -1, slave = -1;
  std::string pty;
  std::vector<std::string> events;  ///< "open", "close", "baud 9600"

  BoardRig() {
    list.b = &board;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
    pty = name;
    // Without this, Received would block once the pty is drained instead of returning what it has.
    fcntl(master, F_SETFL, O_NONBLOCK);
    // Sends the COM port table to the temporary folder, so the user's own settings are not touched
    // when port 3 is mapped to the pty.
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    std::string err;
    plat::serial::SetComPortDevice(kSettingsApp, 3, pty, &err);
    board.st.ComPort = 3;
    // Differs from both speeds the tests expect, 9600 and 115200, which shows that the play
    // command does not take its speed from here.
    board.st.ComRate = 230400;
    plat::serial::SetObserver([this](const std::string& path, plat::serial::LineEvent e,
                                     const plat::serial::LineState& s) {
      if (path != pty) return;
      if (e == plat::serial::LineEvent::Open) events.push_back("open");
      if (e == plat::serial::LineEvent::Close) events.push_back("close");
      if (e == plat::serial::LineEvent::Settings) events.push_back("baud " + std::to_string(s.baud));
    });
  }
  ~BoardRig() {
    // The observer holds a pointer to this rig and must be gone before the rig is.
    plat::serial::SetObserver({});
    unsetenv("XDG_CONFIG_HOME");
    close(master);
    close(slave);
  }
  std::string Received() {
    std::string got;
    char buf[64];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
  }
  // Replaces the whole sound list with s0, s1 and so on. The flags are indexed from 0 but the
  // selected rows from 1, so row 3 is s2.
  void Sounds(const std::vector<bool>& checked, const std::vector<int>& selected) {
    board.st.Sounds.Clear();
    for (size_t i = 0; i < checked.size(); ++i) {
      SoundEntry s;
      s.LabelName = "s" + std::to_string(i);
      s.Checked = checked[i];
      board.st.Sounds.Append(s);
    }
    list.FillSoundList();
    for (int r : selected) pui.fileList.SetSelected(r, true);
  }
};

TEST(BoardPlayback, CommandLineSettingsAndThePortClosedAfter) {
  EXPECT_EQ(BoardCommand(7), "SND0007");
  // The number is padded to at least four digits and is not cut when it has more.
  EXPECT_EQ(BoardCommand(123), "SND0123");
  EXPECT_EQ(BoardCommand(12345), "SND12345");
  BoardRig r;
  // Row 3 is the second sound with a check mark, and the number sent counts checked sounds only:
  // SND0002, not SND0003.
  r.Sounds({true, false, true}, {3});
  PlaySoundOnBoard(r.board);
  EXPECT_EQ(r.Received(), "SND0002");
  EXPECT_EQ(r.events, (Texts{"open", "baud 9600", "close"}));
  EXPECT_FALSE(r.pui.port.PortOpen());

  r.events.clear();
  r.board.st.Project.Target = kOstrel;
  // With rows 2 and 3 selected only the first of them is sent. The other target also raises the
  // speed to 115200.
  r.Sounds({true, true, true}, {2, 3});
  PlaySoundOnBoard(r.board);
  EXPECT_EQ(r.Received(), "SND0002");
  EXPECT_EQ(r.events, (Texts{"open", "baud 115200", "close"}));

  // A selected sound without a check mark is passed over; none: nothing is sent.
  r.events.clear();
  r.Sounds({true, false}, {2});
  PlaySoundOnBoard(r.board);
  EXPECT_EQ(r.Received(), "");
  EXPECT_TRUE(r.events.empty());
  // A port that cannot be opened: nothing, silently.
  r.board.st.ComPort = 250;
  r.Sounds({true}, {1});
  PlaySoundOnBoard(r.board);
  EXPECT_TRUE(r.pui.messages.empty());
  EXPECT_FALSE(r.pui.port.PortOpen());
}

TEST(BoardPlayback, APortAlreadyOpenSendsNothing) {
  Rig r;
  r.Add("a");
  r.Select({1});
  // An open port belongs to someone else, so the command must neither write to it nor close it.
  r.ui.serial.open = true;
  PlaySoundOnBoard(r.b);
  EXPECT_EQ(r.ui.serial.written, "");
  r.ui.serial.open = false;
  PlaySoundOnBoard(r.b);
  EXPECT_EQ(r.ui.serial.written, "SND0001");
  EXPECT_EQ(r.ui.serial.settings, "9600,N,8,1");
  EXPECT_FALSE(r.ui.serial.open);
  int baud, bits, stop;
  char parity;
  EXPECT_TRUE(ParseLineSettings("115200,N,8,1", &baud, &parity, &bits, &stop));
  EXPECT_EQ(baud, 115200);
  // All four fields are required, and the parity letter must be a known one.
  EXPECT_FALSE(ParseLineSettings("9600,N,8", &baud, &parity, &bits, &stop));
  EXPECT_FALSE(ParseLineSettings("9600,Q,8,1", &baud, &parity, &bits, &stop));
}

}  // namespace
}  // namespace builder
