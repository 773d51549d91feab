// The sound list's windows in the real main window: adding waves through the
// dialogs, refusals, sentences played through the file sound device, the
// playback window's Next and Cancel, and label edits that rename files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "audio/audio.h"
#include "core/dispatch.h"
#include "core/mainwindow.h"
#include "core/projectcmds.h"
#include "guitest.h"
#include "harness.h"
#include "registry/teststores.h"
#include "soundlistview.h"
#include "wavfix.h"

namespace builder::gui::test {
namespace {

namespace fs = std::filesystem;

/// The sound device is chosen before the program starts.
struct AudioChoice {
  // Folder of the file device's output: plays.log and the numbered play-001.wav files.
  std::string out;
  // Needs `dir` already built and must run before the program is constructed. A real-time choice
  // gives "file:<dir>/plays,realtime"; the final 1 makes setenv replace an earlier value.
  AudioChoice(const th::TempDir& dir, bool realtime) {
    out = (dir / "plays").string();
    setenv(plat::audio::kAudioVar, ("file:" + out + (realtime ? ",realtime" : "")).c_str(), 1);
  }
  // Runs after the program's destructor, since `audio` is declared before `p`, and keeps the
  // choice from leaking into later tests.
  ~AudioChoice() { unsetenv(plat::audio::kAudioVar); }
};

// Member order matters: folder, stores and sound device have to be in place before Program is
// built, and `b` refers into `p`.
struct SoundWindowTest : ::testing::Test {
  th::TempDir dir;
  plat::reg::TestStores stores{dir.path()};
  AudioChoice audio;
  Program p;
  Builder& b = p.w().Core();

  // The pace is a constructor argument: a virtual call from the base's
  // member initialisers would always reach the base's answer.
  explicit SoundWindowTest(bool realtime = false) : audio(dir, realtime) {}
  void SetUp() override {
    p.w().Start("", dir.path().string());
    b.st.Project.ProjectFile = (dir / "demo.qxp").string();
    b.st.LastWavPath = dir.path().string();
    p.soundList.FillSoundList();
  }
  // Writes the samples as a 16-bit PCM file in the test folder and returns its full path. With two
  // channels the samples are interleaved, so 40 of them make 20 frames.
  std::string Wave(const std::string& name, const std::vector<int16_t>& samples, uint16_t channels = 1) {
    th::WavShape shape;
    shape.channels = channels;
    dir.Write(name, th::MakeWav(shape, th::Pcm16(samples)));
    return (dir / name).string();
  }
  // Appends straight to the program's state, past the dialogs and their checks. The count returned
  // is the new sound's index, as sounds are counted from 1. The view does not follow until
  // FillSoundList runs, which Select does.
  int AddSound(const std::string& label, const std::string& src, int16_t type = kSpeechSound) {
    SoundEntry s;
    s.Handle = b.st.NextHandle++;
    s.Type = type;
    s.LabelName = label;
    s.SrcName = src;
    s.SrcSampleRate = 8000;
    s.CmpType = "QZ-6";
    s.Volume = 100;
    s.Checked = true;
    b.st.Sounds.Append(s);
    return b.st.Sounds.Count();
  }
  // The list is rebuilt first so that its rows match the sounds; rows count from 1.
  void Select(const std::vector<int>& rows) {
    p.soundList.FillSoundList();
    for (int r : rows) p.w().List().SetSelected(r, true);
  }
  std::string Log() { return th::ReadFile(audio.out + "/plays.log"); }
};

// With real-time pace a play lasts as long as its wave, which leaves time to click in the playback
// window.
struct RealTimeTest : SoundWindowTest {
  RealTimeTest() : SoundWindowTest(true) {}
};

/// `WhenModal` for the modal window whose title begins with `title`: one
/// that is still closing is passed over.
void WhenTitled(const std::string& title, std::function<void(QWidget*)> act) {
  // Title and action are captured by value because this function returns before the handler runs.
  // A window with another title arms a fresh wait; rfind with position 0 tests the beginning only,
  // so "Play" also accepts "Play Uncompressed".
  WhenModal([title, act](QWidget* m) {
    if (m->windowTitle().toStdString().rfind(title, 0) != 0) return WhenTitled(title, act);
    act(m);
  });
}

// A missing child is recorded as a failure, but the test goes on and the caller receives null.
template <typename T>
T* Find(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

// Both files are chosen at once, and each dialog is answered a single time with OK for all, so the
// second sound must take its settings from the first answer.
TEST_F(SoundWindowTest, AddTwoWavesWithOneDialogOfEachKind) {
  Wave("a.wav", std::vector<int16_t>(300, 1));
  Wave("my voice-1.wav", std::vector<int16_t>(500, 2));
  std::string caption, label;
  int methods = 0;
  QString method;
  // Starts as the opposite of what is expected, so the handler must really have run.
  bool postFilterShown = true;
  // Each handler arms the next one before it closes its own dialog, because the next dialog may
  // open as soon as this one is gone.
  WhenModal([&](QWidget* files) {
    WhenTitled("Compression Info", [&](QWidget* info) {
      caption = info->windowTitle().toStdString();
      auto* list = Find<QListWidget>(info, "lstCompressionMethod");
      methods = list->count();
      method = list->currentItem() ? list->currentItem()->text() : "";
      postFilterShown = Find<QCheckBox>(info, "chkPostFilter")->isVisible();
      WhenTitled("Request for Label", [&](QWidget* ask) {
        label = Find<QLineEdit>(ask, "txtLabel")->text().toStdString();
        Click(ask, "cmdOKForAll");
      });
      Click(info, "cmdOKForAll");
    });
    // The names carry no folder, so the chooser has to be showing the test folder.
    ChooseFile(files, "\"a.wav\" \"my voice-1.wav\"");
  });
  DispatchToolClick(b, "Add");
  WaitFor([] { return false; }, 150);  // the file chooser's timer goes once the dialog has
  EXPECT_EQ(caption, "Compression Info - a.wav");
  EXPECT_EQ(methods, 20);
  EXPECT_EQ(method.toStdString(), "QZ-6  8K");
  EXPECT_FALSE(postFilterShown);
  EXPECT_EQ(label, "a");
  ASSERT_EQ(b.st.Sounds.Count(), 2);
  EXPECT_EQ(b.st.Sounds[1].LabelName, "a");
  // The label comes from the file name without its extension, with space and hyphen turned into
  // underscores.
  EXPECT_EQ(b.st.Sounds[2].LabelName, "my_voice_1");
  EXPECT_EQ(b.st.Sounds[2].CmpType, "QZ-6");
  // The size counts samples; the same data takes 1000 bytes.
  EXPECT_EQ(b.st.Sounds[2].SrcSize, 500);
  EXPECT_EQ(p.w().List().RowTexts(2)[0], "my_voice_1");
  // Saved: both sounds with their settings.
  SaveProject(b, false);
  std::string saved = th::ReadFile(dir / "demo.qxp");
  EXPECT_NE(saved.find("\"my_voice_1\""), std::string::npos);
  EXPECT_NE(saved.find("\"QZ-6\""), std::string::npos);
  Screenshot(&p.w(), "soundlist-added");
}

TEST_F(SoundWindowTest, RefusalsShowTheirBoxes) {
  Wave("stereo.wav", std::vector<int16_t>(40, 1), 2);
  th::WavShape low;
  // One below the 8000 used by the other tests' waves.
  low.rate = 7999;
  dir.Write("low.wav", th::MakeWav(low, std::string(40, '\0')));
  dir.Write("text.wav", "no wave at all\n");
  // A valid wave, so only its name can be the cause of the refusal.
  Wave("-x.wav", {1, 2});
  // Each row gives the file to choose, the exact title of the message box and a piece of text it
  // must contain.
  struct {
    const char* file;
    const char* title;
    const char* line;
  } cases[] = {
      {"stereo.wav", "Wrong Wav file format", "   Channels: 2\n"},
      {"low.wav", "Wrong Wav file format", "   Sample rate: 7999\n"},
      {"text.wav", "File error", ""},
      {"-x.wav", "Wrong file name", "starts with '-'"},
  };
  for (const auto& c : cases) {
    std::string text, title;
    WhenModal([&](QWidget* files) {
      WhenTitled(c.title, [&](QWidget* box) {
        text = qobject_cast<QMessageBox*>(box)->text().toStdString();
        title = box->windowTitle().toStdString();
        qobject_cast<QMessageBox*>(box)->accept();
      });
      ChooseFile(files, (dir / c.file).string());
    });
    DispatchToolClick(b, "Add");
    WaitFor([] { return false; }, 150);  // the file chooser's timer goes once the dialog has
    EXPECT_EQ(title, c.title) << c.file;
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    // A refused file leaves no entry, so each case also starts with an empty list.
    EXPECT_EQ(b.st.Sounds.Count(), 0) << c.file;
  }
  // A second sound of one label: numbered, and the newcomer unchecked.
  AddSound("hello", Wave("old.wav", {1}));
  p.soundList.FillSoundList();
  Wave("hello.wav", {1, 2, 3});
  WhenModal([&](QWidget* files) {
    WhenTitled("Compression Info", [&](QWidget* info) {
      WhenTitled("Request for Label", [&](QWidget* ask) { Click(ask, "cmdOk"); });
      Click(info, "cmdOk");
    });
    ChooseFile(files, (dir / "hello.wav").string());
  });
  DispatchToolClick(b, "Add");
  WaitFor([] { return false; }, 150);
  ASSERT_EQ(b.st.Sounds.Count(), 2);
  // The existing sound gets a number too once its label is shared.
  EXPECT_EQ(p.w().List().RowTexts(1)[0], "hello (1)");
  EXPECT_EQ(p.w().List().RowTexts(2)[0], "hello (2)");
  EXPECT_FALSE(p.w().List().Checked(2));
}

TEST_F(SoundWindowTest, SentencesPlayTheirWaveAndReportUnknownLabels) {
  // The length, 321 samples, returns in the play log below.
  std::vector<int16_t> hello = th::Sine(440, 8000, 321, 6000);
  AddSound("hello", Wave("hello.wav", hello));
  // A definition typed into the sound box of the selected sentence.
  std::string label, def;
  WhenModal([&](QWidget* ask) {
    Find<QLineEdit>(ask, "txtLabel")->setText("greet");
    Click(ask, "cmdOk");
  });
  DispatchToolClick(b, "AddSentence");
  ASSERT_EQ(b.st.Sounds.Count(), 2);
  // The sound box edits the current sound, so the text may be typed only once the new sentence has
  // become current.
  ASSERT_TRUE(WaitFor([&] { return b.st.CurrentSoundHandle == b.st.Sounds[2].Handle; }));
  p.w().SoundBox()->setPlainText("hello $200 #hi");
  EXPECT_EQ(b.st.Sounds[2].Comment, "hello $200 #hi");
  DispatchToolClick(b, "Play");
  ASSERT_TRUE(WaitFor([&] { return !Log().empty(); }));
  // The tab-separated fields are path, rate, channels, sample count, outcome and recorded file.
  // The $200 adds 200 ms of silence, 1600 samples at 8000 Hz, while #hi adds none: 321 + 1600 =
  // 1921.
  EXPECT_EQ(Log(), (dir / "tmp_.wav").string() + "\t8000\t1\t" + std::to_string(321 + 25 * 64) +
                       "\tcompleted\tplay-001.wav\n");
  std::vector<int16_t> want = hello;
  want.insert(want.end(), 25 * 64, 0);
  // Sample for sample, the wave is played unchanged and followed by zeros.
  EXPECT_EQ(th::ReadWav16(th::ReadFile(audio.out + "/play-001.wav")).samples, want);

  // Set directly in the state, without the sound box.
  b.st.Sounds[2].Comment = "nosuch";
  std::string text, title;
  WhenTitled("Sentence Error", [&](QWidget* box) {
    text = qobject_cast<QMessageBox*>(box)->text().toStdString();
    title = box->windowTitle().toStdString();
    qobject_cast<QMessageBox*>(box)->accept();
  });
  DispatchToolClick(b, "Play");
  EXPECT_EQ(title, "Sentence Error");
  EXPECT_EQ(text, "Error: unknown label referenced in sentence 'greet':\n --> nosuch");
  // The unknown label stops the sentence before anything reaches the device.
  EXPECT_EQ(Log().find("play-002"), std::string::npos);
}

TEST_F(RealTimeTest, PlaybackWindowNextAndCancelMidFile) {
  std::vector<int16_t> longWave(160000, 3);  // twenty seconds each
  for (const char* l : {"a", "b", "c"}) AddSound(l, Wave(std::string(l) + ".wav", longWave));
  // This file is never written; Cancel during b.wav comes before its turn.
  AddSound("m", (dir / "m.mid").string(), kMidiSound);
  Select({1, 2, 3, 4});
  std::vector<std::string> seen;
  WhenTitled("Play", [&](QWidget* w) {
    seen.push_back(w->windowTitle().toStdString());
    auto* label = Find<QLabel>(w, "label1");
    // Next is clicked only after the window names a.wav, so that it skips the first file and not
    // something earlier.
    ASSERT_TRUE(WaitFor([&] { return label->text().endsWith("a.wav"); }));
    Click(w, "cmdNext");
    ASSERT_TRUE(WaitFor([&] { return label->text().endsWith("b.wav"); }));
    seen.push_back(label->text().toStdString());
    Click(w, "cmdCancel");
  });
  DispatchToolClick(b, "Play");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "Play Uncompressed");
  EXPECT_EQ(seen[1], "Playing file " + (dir / "b.wav").string());
  std::string log = Log();
  EXPECT_NE(log.find((dir / "a.wav").string() + "\t8000\t1\t"), std::string::npos);
  EXPECT_EQ(log.find("c.wav"), std::string::npos);
  size_t stops = 0;
  // Stepping one past each match counts every entry once. Two are expected: a.wav stopped by Next
  // and b.wav by Cancel.
  for (size_t at = 0; (at = log.find("\tstopped\t", at)) != std::string::npos; ++at) ++stops;
  EXPECT_EQ(stops, 2u) << log;
}

// Renaming one of two equal labels has three effects: the simulation file moves with it, the other
// sound loses its number, and the saved project holds the new file name.
TEST_F(SoundWindowTest, LabelEditRenamesTheDerivedFiles) {
  fs::create_directories(dir / "demo_sim");
  AddSound("hello", Wave("h1.wav", {1}));
  int two = AddSound("hello", Wave("h2.wav", {2}));
  b.st.Sounds[1].SubLabel = 1;
  // Taken after the last AddSound, so it does not depend on whether appending moves the entries.
  SoundEntry& s = b.st.Sounds[two];
  s.SubLabel = 2;
  s.Version = 3;
  s.CmpCurrent = true;
  s.SimName = (dir / "demo_sim" / "'hello (2)'_2_3.wav").string();
  // The file has to exist on disk, since the test later looks for it under its new name.
  dir.Write("demo_sim/'hello (2)'_2_3.wav", "sim");
  Select({2});
  std::string prompt;
  WhenModal([&](QWidget* ask) {
    prompt = Find<QLabel>(ask, "label1")->text().toStdString();
    Find<QLineEdit>(ask, "txtLabel")->setText("world");
    Click(ask, "cmdOk");
  });
  DispatchToolClick(b, "EditLabel");
  EXPECT_EQ(prompt, "Edit label for sound 'hello (2)'");
  // Only one "hello" is left, so its sub-label goes back to 0 and the list shows the bare label.
  EXPECT_EQ(b.st.Sounds[1].SubLabel, 0);
  EXPECT_EQ(b.st.Sounds[2].LabelName, "world");
  // Only the quoted part changes; the ending _2_3 stays.
  EXPECT_TRUE(dir.Exists("demo_sim/'world'_2_3.wav"));
  EXPECT_EQ(p.w().List().RowTexts(1)[0], "hello");
  SaveProject(b, false);
  EXPECT_NE(th::ReadFile(dir / "demo.qxp").find("'world'_2_3.wav"), std::string::npos);
}

TEST_F(SoundWindowTest, RemoveCutPasteSortMoveKeepOneCheckPerLabel) {
  for (const char* l : {"snd10", "a", "Snd2", "a", "snd9"}) AddSound(l, Wave(std::string(l) + ".wav", {1}));
  // The second "a" starts unchecked, so the rule of one check per label holds from the beginning.
  b.st.Sounds[4].Checked = false;
  // The saved order of labels, and one check mark per label, after every step.
  auto saved = [&] {
    SaveProject(b, false);
    std::string file = th::ReadFile(dir / "demo.qxp");
    std::vector<std::string> order;
    for (size_t at = 0; (at = file.find("LabelName\r\n\"", at)) != std::string::npos;) {
      // The pattern is 12 characters long, 9 for the name, 2 for the line end and 1 for the quote,
      // so this lands on the label's first character.
      at += 12;
      order.push_back(file.substr(at, file.find('"', at) - at));
    }
    std::map<std::string, int> checks;
    // A check mark adds 1 to its label's sum; a sum of 0 is allowed, as after the checked "a" is
    // cut.
    for (const SoundEntry& s : b.st.Sounds) checks[s.LabelName] += s.Checked;
    for (const auto& [label, n] : checks) EXPECT_LE(n, 1) << label;
    return order;
  };
  using V = std::vector<std::string>;
  Select({1, 2});
  DispatchToolClick(b, "Cut");
  EXPECT_EQ(saved(), (V{"Snd2", "a", "snd9"}));
  // Row 2 is now the remaining "a". Checking it sets up a conflict with the checked "a" on the
  // clipboard, and the pasted one must give way.
  Select({2});
  DispatchToolClick(b, "Check");
  // With no row selected, the pasted sounds go to the end.
  Select({});
  DispatchToolClick(b, "Paste");
  EXPECT_EQ(saved(), (V{"Snd2", "a", "snd9", "snd10", "a"}));
  EXPECT_FALSE(b.st.Sounds[5].Checked);
  DispatchToolClick(b, "SortLabel");
  // Sorting ignores case and compares digits as numbers, so snd9 comes before snd10.
  EXPECT_EQ(saved(), (V{"a", "a", "Snd2", "snd9", "snd10"}));
  // Rows 4 and 5 are snd9 and snd10. Ctrl+Up lifts the pair above Snd2, and the selection moves
  // with it to rows 3 and 4.
  Select({4, 5});
  OnFileListKeyDown(b, kKeyUp, kCtrlMask);
  EXPECT_EQ(saved(), (V{"a", "a", "snd9", "snd10", "Snd2"}));
  EXPECT_EQ(p.w().List().RowTexts(3)[0], "snd9");
  EXPECT_TRUE(p.w().List().Selected(3) && p.w().List().Selected(4));
  Select({1, 2, 3});
  // One answer covers all three selected rows: both "a" and snd9.
  WhenTitled("Remove", [&](QWidget* d) {
    EXPECT_EQ(Find<QLabel>(d, "label1")->text().toStdString(), "Remove sound 'a (1)' ?");
    Click(d, "cmdYesForAll");
  });
  DispatchToolClick(b, "Remove");
  EXPECT_EQ(saved(), (V{"snd10", "Snd2"}));
  // Two sounds remain, and the list has one row more than there are sounds.
  EXPECT_EQ(p.w().List().RowCount(), 3);
}

// With a plain and a voice-over sound selected, one command opens a different dialog for each in
// turn, which is why the handlers are nested.
TEST_F(SoundWindowTest, DetailsVoiceOverAndVolumeDialogs) {
  int a = AddSound("a", Wave("a.wav", {1}));
  b.st.Sounds[a].CmpType = "QZH-3";
  b.st.Sounds[a].CmpRate = 9300;
  int v = AddSound("v", Wave("v.wav", {1}), kVoiceOverSound);
  b.st.Sounds[v].CmpType = "4-BIT LA";
  Select({1, 2});
  QString shown;
  // Both start as the opposite of the expected value, so a handler that never ran would fail the
  // test.
  bool emphasisBefore = true, emphasisAfter = false;
  std::string loopShown;
  WhenTitled("Compression Info - a", [&](QWidget* info) {
    auto* list = Find<QListWidget>(info, "lstCompressionMethod");
    shown = list->currentItem()->text();
    emphasisBefore = Find<QComboBox>(info, "cbxPreemphasis")->isEnabled();
    list->setCurrentRow(7);  // "4-BIT ADPCM 8K"
    emphasisAfter = Find<QComboBox>(info, "cbxPreemphasis")->isEnabled();
    Find<QComboBox>(info, "cbxPreemphasis")->setCurrentIndex(2);
    WhenTitled("Voice-Over Encoding - v", [&](QWidget* vo) {
      // Finds the loop button that is set on opening; type "4-BIT LA" must show as optAttackLoop.
      for (const char* name : {"optLoopOnly", "optAttackLoop", "optLoopEntire", "optNoLoop"}) {
        if (Find<QRadioButton>(vo, name)->isChecked()) loopShown = name;
      }
      Find<QRadioButton>(vo, "opt8Bit")->setChecked(true);
      Find<QRadioButton>(vo, "optLoopEntire")->setChecked(true);
      Click(vo, "cmdOk");
    });
    Click(info, "cmdOk");
  });
  DispatchToolClick(b, "EditDetails");
  EXPECT_EQ(shown.toStdString(), "QZ-3  9.3K");
  EXPECT_FALSE(emphasisBefore);
  EXPECT_TRUE(emphasisAfter);
  EXPECT_EQ(loopShown, "optAttackLoop");
  EXPECT_EQ(b.st.Sounds[a].CmpType, "4-BIT");
  EXPECT_EQ(b.st.Sounds[a].CmpRate, 8000);
  EXPECT_EQ(b.st.Sounds[a].Preemphasis, 2);
  // 8-bit with the entire wave looped is stored as "8-BIT LE".
  EXPECT_EQ(b.st.Sounds[v].CmpType, "8-BIT LE");
  // The stored type is just "4-BIT"; the list builds the longer text from type and rate.
  EXPECT_EQ(p.w().List().RowTexts(1)[2], "4-BIT ADPCM  8K");

  Select({1});
  WhenTitled("Set Playback Volume - a", [&](QWidget* d) {
    // With a single sound selected there is nothing for an OK for all to cover.
    EXPECT_FALSE(Find<QPushButton>(d, "cmdOKForAll")->isVisible());
    auto* text = Find<QLineEdit>(d, "txtVolume");
    text->setFocus();
    text->setText("12.5");
    // Return only ends the edit: 12.5 is cut to 12 and the dialog stays open.
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_TRUE(d->isVisible()) << "Enter is no OK";
    EXPECT_EQ(text->text().toStdString(), "12");
    // Above the upper limit; OK stores 200 instead.
    text->setText("250");
    Click(d, "cmdOk");
  });
  DispatchToolClick(b, "EditVolume");
  EXPECT_EQ(b.st.Sounds[a].Volume, 200);
  EXPECT_EQ(p.w().List().RowTexts(1)[3], "200");
}

}  // namespace
}  // namespace builder::gui::test
