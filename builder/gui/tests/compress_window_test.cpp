// The compression's windows over the core's run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <filesystem>

#include "compressdialogs.h"
#include "core/compressrun.h"
#include "core/dispatch.h"
#include "core/mainwindow.h"
#include "core/runner.h"
#include "core/stats.h"
#include "guitest.h"
#include "harness.h"
#include "registry/teststores.h"
#include "soundlistview.h"
#include "speech.h"

namespace builder::gui::test {
namespace {

// Runs the core's compression, volume and statistics commands in a whole program and checks what
// their windows show and answer; one test drives the log window alone. A command keeps the thread
// until it is finished, so whatever plays the user is set up first, as a timer or a modal hook,
// and acts while the command turns the event loop. The click or close made there is what lets the
// command return. Tools are found through a scratch program folder, which has to be unset again
// before the next test. Loudness is judged by measuring the simulation files themselves.
TEST(CompressWindow, RunLogAndTheOkThatEndsIt) {
  th::TempDir dir;
  plat::reg::TestStores stores{dir.path()};
  // The run's work folders go beside the programs: a scratch program folder
  // keeps them out of the build's, which the install test copies meanwhile.
  std::filesystem::create_directories(dir / "app/bin");
  SetAppFolder((dir / "app").string());
  // Unsets the program folder however the test ends, also when a failed ASSERT returns early.
  // Declared before the program, it is destroyed after it.
  struct Reset {
    ~Reset() { SetAppFolder(""); }
  } reset;
  Program p;
  Builder& b = p.w().Core();
  b.st.Project.ProjectFile = (dir / "demo.qxp").string();
  auto* w = p.w().findChild<CompressDialog*>("frmCompress");
  ASSERT_NE(w, nullptr);
  auto* ok = w->findChild<QPushButton*>("cmdOk");
  auto* abort = w->findChild<QPushButton*>("cmdCancel");
  auto* log = w->findChild<QPlainTextEdit*>("txtCompress");
  EXPECT_EQ(abort->text().toStdString(), "&Abort Request");
  EXPECT_EQ(abort->toolTip().toStdString(), "Interrupt compression at next possible opportunity");
  bool seen = false;
  // Once the run waits, its frame's close is the OK button. The run turns
  // the event loop before that too, so each turn looks.
  QTimer look;
  look.setInterval(5);
  QObject::connect(&look, &QTimer::timeout, [&] {
    // OK stays disabled until the run waits for the user, so earlier ticks do nothing. The timer
    // is stopped before the checks so that they run once.
    if (!ok->isEnabled()) return;
    look.stop();
    seen = w->isVisible() && !abort->isEnabled() && !w->isModal();
    EXPECT_EQ(w->windowTitle().toStdString(), "Compressing");
    EXPECT_EQ(log->toPlainText().toStdString(), "Cleaning up old files...\n0 file(s) encoded.");
    EXPECT_EQ(log->palette().color(QPalette::Text), QColor(0, 128, 0));
    Screenshot(w, "frmCompress");
    // Without this close the run would keep waiting and CompressSounds would not return.
    w->close();
  });
  look.start();
  int which = kCompressSelected;
  CompressSounds(b, which);
  EXPECT_TRUE(seen);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->Tag(), "OK");
}

// Drives the window without a run and counts its two callbacks. The same frame close is an abort
// at first and an OK after SetButtons(true, false); hiding the window is left to Close.
TEST(CompressWindow, FrameCloseWhileTheRunWorksIsTheAbortRequest) {
  int oks = 0, aborts = 0;
  CompressDialog w(nullptr, [&] { ++oks; }, [&] { ++aborts; });
  w.Open("Compressing");
  w.SetLog("Compressing file a.wav...\r\n");
  // Log returns the text as it was set, line break included, while the box shows it without the
  // final break.
  EXPECT_EQ(w.Log(), "Compressing file a.wav...\r\n");
  EXPECT_EQ(w.findChild<QPlainTextEdit*>("txtCompress")->toPlainText().toStdString(), "Compressing file a.wav...");
  w.close();
  EXPECT_EQ(aborts, 1);
  EXPECT_TRUE(w.isVisible()) << "only the run hides it";
  w.SetButtons(true, false);
  w.close();
  EXPECT_EQ(oks, 1);
  w.Close();
  EXPECT_FALSE(w.IsOpen());
}

// Measures a file's loudness as the RMS amplitude that sox's stat effect reports. The figures come
// on the error stream, since the output goes to the null file.
double RmsOf(const std::string& wav) {
  const th::RunResult r = th::Run(th::RequireTool("sox", "sox"), {wav, "-n", "stat"}, "/");
  const size_t at = r.err.find("RMS     amplitude:");
  EXPECT_NE(at, std::string::npos) << r.err;
  // The label searched for is 18 characters long, and stod skips the blanks before the number. A
  // missing label has already failed the test; 0 only avoids parsing from a bad position.
  return at == std::string::npos ? 0 : std::stod(r.err.substr(at + 18));
}

// A sound compressed through the tool (its comment box refusing edits
// meanwhile), then given a new volume: frmReSim names it while its
// simulation is made again, louder.
TEST(ReSimWindow, NewVolumeOfACompressedSound) {
  namespace fs = std::filesystem;
  th::TempDir dir;
  plat::reg::TestStores stores{dir.path()};
  fs::create_directories(dir / "app/bin");
  for (const char* tool : {"resample", "quadrel", "quadplay"}) fs::create_symlink(th::BinPath(tool), dir / "app/bin" / tool);
  SetAppFolder((dir / "app").string());
  ASSERT_TRUE(th::MakeSpeech(dir, "hello.wav", "Hello.", 8000));
  Program p;
  p.w().Start("", dir.path().string());
  Builder& b = p.w().Core();
  b.st.Project.ProjectFile = (dir / "demo.qxp").string();
  SoundEntry s;
  s.Handle = b.st.NextHandle++;
  s.LabelName = "hello";
  s.SrcName = (dir / "hello.wav").string();
  s.SrcSampleRate = 8000;
  s.CmpType = "QZ-6";
  s.CmpRate = 8000;
  s.Volume = 50;
  s.Checked = true;
  s.Comment = "about hello";
  b.st.Sounds.Append(s);
  p.soundList.FillSoundList();
  p.w().List().SetSelected(1, true);
  // The tick is run by hand so that the box holds the selected sound's comment before the next
  // line reads it.
  RefreshTick(b);
  ASSERT_EQ(p.w().SoundBox()->toPlainText().toStdString(), "about hello");

  // The run turns the event loop while it works: the OK is pressed on a
  // turn once it is offered.
  // While it works, typing in the comment box is set back.
  auto* ok = p.w().findChild<CompressDialog*>("frmCompress")->findChild<QPushButton*>("cmdOk");
  std::string typed;
  QTimer reader;
  QObject::connect(&reader, &QTimer::timeout, [&] {
    // Types only once, on the first tick that finds the window up with OK still disabled, which
    // means the run is working. What the box then holds is kept for the check after the run.
    if (ok->isVisible() && !ok->isEnabled() && typed.empty()) {
      QTest::keyClicks(p.w().SoundBox(), "xy");
      typed = p.w().SoundBox()->toPlainText().toStdString();
    }
    if (ok->isEnabled() && ok->isVisible()) ok->click();
  });
  reader.start(1);
  DispatchToolClick(b, "Compress");
  reader.stop();
  // A reference, so the checks after the volume change read the entry's new values. Sounds count
  // from 1.
  const SoundEntry& sound = b.st.Sounds[1];
  ASSERT_TRUE(sound.CmpCurrent);
  EXPECT_EQ(typed, "about hello");
  EXPECT_EQ(sound.Comment, "about hello");
  QTest::keyClicks(p.w().SoundBox(), "z");
  EXPECT_NE(sound.Comment, "about hello") << "the box takes edits again";
  // A copy, because the old name is needed after the new simulation is made, to see that its file
  // is gone.
  const std::string before = sound.SimName;
  const double quiet = RmsOf(before);

  // What the progress window shows while the tools run.
  std::string caption, label;
  // The progress window is up only while the tools run, so a fast poll notes its texts and the
  // checks come after the command.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "frmProgress" || !w->isVisible()) continue;
      caption = w->windowTitle().toStdString();
      label = w->findChild<QLabel*>()->text().toStdString();
    }
  });
  watch.start(1);
  WhenModal([&](QWidget* d) {
    d->findChild<QLineEdit*>("txtVolume")->setText("100");
    Click(d, "cmdOk");
  });
  DispatchToolClick(b, "EditVolume");
  watch.stop();
  SetAppFolder("");
  EXPECT_EQ(caption, "Re-creating Simulation Files");
  EXPECT_EQ(label, "Creating simulation file for sound 'hello'");
  EXPECT_TRUE(sound.CmpCurrent);
  EXPECT_EQ(sound.Volume, 100);
  EXPECT_FALSE(fs::exists(before));
  ASSERT_TRUE(fs::exists(sound.SimName));
  // Going from volume 50 to 100 doubles the amplitude, which is 20*log10(2), about 6.02 dB. The
  // measured gain may be off by 0.5 dB either way.
  EXPECT_NEAR(20 * std::log10(RmsOf(sound.SimName) / quiet), 20 * std::log10(2.0), 0.5);
  EXPECT_EQ(p.w().List().RowTexts(1)[3], "100");
}

TEST(InfoWindow, ShowsTheFiguresUntilOk) {
  th::TempDir dir;
  plat::reg::TestStores stores{dir.path()};
  Program p;
  Builder& b = p.w().Core();
  SoundEntry s;
  s.Checked = true;
  s.CmpCurrent = true;
  // 1000 bytes are 8000 bits, and over 2 seconds that makes the 4000 bits per second expected
  // below.
  s.CmpSeconds = 2;
  s.CmpSize = 1000;
  b.st.Sounds.Append(s);
  bool shown = false;
  WhenModal([&](QWidget* m) {
    EXPECT_EQ(m->objectName().toStdString(), "frmInfo");
    EXPECT_EQ(m->windowTitle().toStdString(), "Compressed Sounds Information");
    const std::string pad(15, ' ');
    EXPECT_EQ(m->findChild<QLabel*>("lblInfo")->text().toStdString(),
              "1 check-marked sound that is compressed:\n\n" + pad + "2  seconds\n" + pad + "1000  bytes\n" + pad +
                  "4000  bits per second");
    shown = true;
    Screenshot(m, "frmInfo");
    Click(m, "cmdOk");
  });
  ShowStatsChecked(b);
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace builder::gui::test
