// The compression's windows over the core's run.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "compressdialogs.h"
#include "core/compressrun.h"
#include "core/stats.h"
#include "guitest.h"
#include "harness.h"
#include "registry/teststores.h"

namespace builder::gui::test {
namespace {

TEST(CompressWindow, RunLogAndTheOkThatEndsIt) {
  th::TempDir dir;
  plat::reg::TestStores stores{dir.path()};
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
  // Once the run waits, its frame's close is the OK button.
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(WaitFor([&] { return ok->isEnabled(); }));
    seen = w->isVisible() && !abort->isEnabled() && !w->isModal();
    EXPECT_EQ(w->windowTitle().toStdString(), "Compressing");
    EXPECT_EQ(log->toPlainText().toStdString(), "Cleaning up old files...\n0 file(s) encoded.");
    EXPECT_EQ(log->palette().color(QPalette::Text), QColor(0, 128, 0));
    Screenshot(w, "frmCompress");
    w->close();
  });
  int which = kCompressSelected;
  CompressSounds(b, which);
  EXPECT_TRUE(seen);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->Tag(), "OK");
}

TEST(CompressWindow, FrameCloseWhileTheRunWorksIsTheAbortRequest) {
  int oks = 0, aborts = 0;
  CompressDialog w(nullptr, [&] { ++oks; }, [&] { ++aborts; });
  w.Open("Compressing");
  w.SetLog("Compressing file a.wav...\r\n");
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

TEST(InfoWindow, ShowsTheFiguresUntilOk) {
  th::TempDir dir;
  plat::reg::TestStores stores{dir.path()};
  Program p;
  Builder& b = p.w().Core();
  SoundEntry s;
  s.Checked = true;
  s.CmpCurrent = true;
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
