// The download window, and a first-family project built and downloaded from
// the tool bar to the simulated board with the window's own refresh timer.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "boardsim.h"
#include "core/dispatch.h"
#include "core/kelvanedownload.h"
#include "core/runner.h"
#include "core/settings.h"
#include "downloaddialog.h"
#include "guitest.h"
#include "harness.h"
#include "registry/teststores.h"
#include "serial/comports.h"

namespace builder::gui::test {
namespace {

namespace fs = std::filesystem;

// Checks the download window by itself, then carries a project through build and download to a
// simulated board. The fixture gives both tests a scratch program folder and one running program,
// whose windows are found by object name. Members are made in the order they stand: the folder,
// the registry stores in it, then the program that uses them. SetUp comes after that, so the
// program folder is set when the program already exists, and TearDown unsets it. The build has to
// succeed first, as the download sends what it produced.
class DownloadWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "app/bin");
    SetAppFolder((dir / "app").string());
  }
  void TearDown() override { SetAppFolder(""); }
  DownloadDialog* Window() { return p.w().findChild<DownloadDialog*>("frmDownload"); }

  th::TempDir dir;
  plat::reg::TestStores stores{dir.path()};
  Program p;
  Builder& b = p.w().Core();
};

TEST_F(DownloadWindows, TheButtonAndTheFrameSetTheTagInEveryPhase) {
  DownloadDialog* w = Window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle().toStdString(), "Download Project");
  w->Open("Download");
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->isModal());
  EXPECT_EQ(w->windowTitle().toStdString(), "Download");
  w->SetLabel("Linking project DEMO.HEX ...\r\nTarget located, Version 4.0");
  // The label shows plain line feeds, while Label gives back the text with the carriage returns it
  // was set with.
  EXPECT_EQ(w->findChild<QLabel*>("label1")->text().toStdString(), "Linking project DEMO.HEX ...\nTarget located, Version 4.0");
  EXPECT_EQ(w->Label(), "Linking project DEMO.HEX ...\r\nTarget located, Version 4.0");
  auto* bar = w->findChild<QProgressBar*>("ProgressBar1");
  w->SetProgressRange(0, 100);
  w->SetProgress(37.5);
  // The bar counts in whole numbers, so 37.5 of 100 comes out exactly only if the bar uses finer
  // steps than the range given. Comparing the ratio leaves the choice of scale open.
  EXPECT_DOUBLE_EQ(static_cast<double>(bar->value()) / bar->maximum(), 0.375);
  auto* ok = w->findChild<QPushButton*>("cmdOk");
  for (const char* caption : {"Cancel", "Skip", "&OK"}) {
    SCOPED_TRACE(caption);
    w->SetButton(caption, true, true);
    EXPECT_EQ(ok->text().toStdString(), caption);
    // The tag is emptied before each action, or the "OK" of the one before would let the next
    // check pass.
    w->SetTag("");
    ok->click();
    EXPECT_EQ(w->Tag(), "OK");
    w->SetTag("");
    w->close();
    EXPECT_EQ(w->Tag(), "OK") << "the frame is the button";
    EXPECT_TRUE(w->isVisible()) << "the download closes it";
    w->SetTag("");
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_EQ(w->Tag(), "OK");
  }
  w->Close();
  EXPECT_FALSE(w->IsOpen());
}

TEST_F(DownloadWindows, BuildAndDownloadFromTheToolBar) {
  // The build and the download look for their tools in the program folder, so the built ones are
  // linked into it.
  for (const char* tool : {"asmolder", "imagesmith"}) fs::create_symlink(th::BinPath(tool), dir / "app/bin" / tool);
  p.w().Start("", dir.path().string());
  fs::create_directories(dir / "demo_cmp");
  ResetProjectSettings(b.st.Project, 0);
  b.st.Project.ProjectFile = (dir / "demo.qxp").string();
  SoundEntry s;
  s.Handle = 1, s.Checked = true, s.CmpCurrent = true, s.LabelName = "hello", s.CmpType = "QZH-4";
  s.CmpRate = 8000, s.Volume = 100;
  s.CmpName = (dir / "demo_cmp/hello_1_1.mca").string();
  std::ofstream(s.CmpName) << "#label#:\n    .db1 7, 40, 1, 9, 9, 3, 4, 5, 6, 7, 8, 9, 10, 11\n .end\n";
  b.st.Sounds.Append(s);
  b.st.Project.AddressSpace = "CONST";
  b.st.Project.LinkAddressBottom = "0";
  b.st.Project.AlignSize = 1;
  b.st.TechLibraryPath = CHIPLIB;
  boardsim::KelvaneBoard board;
  std::string err;
  // Ties COM port 3 to the simulated board's device; the port is then chosen in the state, so the
  // download talks to the board.
  ASSERT_TRUE(plat::serial::SetComPortDevice(kSettingsApp, 3, board.Path(), &err)) << err;
  b.st.ComPort = 3;

  // The build: its options as they are, its report closed once it is done.
  WhenModal([](QWidget* d) { Click(d, "cmdOk"); });
  auto* report = p.w().findChild<QWidget*>("frmBuild");
  QTimer closer(report);
  QObject::connect(&closer, &QTimer::timeout, report, [&] {
    auto* ok = report->findChild<QPushButton*>("cmdOk");
    // The frame's close has no effect before OK shows, so the timer waits for the button.
    if (report->isVisible() && ok->isVisible()) report->close();
  });
  closer.start(10);
  DispatchToolClick(b, "Build");
  closer.stop();
  // The flag falls only when the build went through; without its output the download below would
  // mean nothing.
  ASSERT_FALSE(b.st.Project.BuildNeeded);

  // The download: the finished window is closed by its frame.
  DownloadDialog* w = Window();
  bool finished = false;
  QTimer watch(w);
  QObject::connect(&watch, &QTimer::timeout, w, [&] {
    auto* ok = w->findChild<QPushButton*>("cmdOk");
    // The caption turns to "&OK" when the download is over. The flag keeps a later tick from
    // checking and closing again.
    if (finished || !w->isVisible() || ok->text() != "&OK") return;
    finished = true;
    EXPECT_EQ(w->windowTitle().toStdString(), "Download");
    auto* bar = w->findChild<QProgressBar*>("ProgressBar1");
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_NE(w->findChild<QLabel*>("label1")->text().toStdString().find("\nDone!\n** DEMO/EVAL BOARD INSTRUCTIONS **\n"),
              std::string::npos);
    Screenshot(w, "frmDownload");
    w->close();
  });
  watch.start(10);
  DispatchToolClick(b, "Download");
  EXPECT_TRUE(finished);
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(b.st.Project.Downloaded);

  DownloadImage image;
  // Reads the built hex file back as the reference for the board's memory; the result is the
  // highest address used, or too small a number on failure, when err tells why.
  const int32_t top = ReadHexFile((dir / "DEMO.hex").string(), "DEMO.hex", &image, &err);
  ASSERT_GT(top, 0x4000) << err;
  const std::vector<uint8_t> flash = board.Flash();
  // The highest address is itself part of the image, so top + 1 bytes are compared.
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + top + 1, flash.begin()));
  EXPECT_TRUE(board.Violations().empty());
}

}  // namespace
}  // namespace builder::gui::test
