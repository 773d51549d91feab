// The first family's build windows: the options dialog, its help, and the
// report of a whole build run from the tool bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "core/dispatch.h"
#include "core/kelvanebuild.h"
#include "core/runner.h"
#include "core/state.h"
#include "guitest.h"
#include "harness.h"
#include "kelvanedialogs.h"
#include "registry/teststores.h"

namespace builder::gui::test {
namespace {

namespace fs = std::filesystem;

// Drives the first family's options dialog, its help and the build report, alone and in a whole
// build. Options opens the dialog through the core's own dialog request, so the tests see the same
// tag and values that a build would get back. The dialog and the build both hold the thread, so
// clicks come from modal hooks or timers set up beforehand. The report is not modal and is told to
// show its OK only at the end; before that, closing its frame does nothing. Controls are found by
// object name, which must exist, since the result of the search is used unchecked.
bool On(QWidget* d, const char* name) { return d->findChild<QWidget*>(name)->isEnabled(); }

// Starts each test from the default settings of family 0 and a project called demo. The program
// folder is a scratch one with no tools in it; a test that builds has to link them in.
class KelvaneWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "app/bin");
    SetAppFolder((dir / "app").string());
    ResetProjectSettings(b.st.Project, 0);
    b.st.Project.ProjectFile = (dir / "demo.qxp").string();
  }
  void TearDown() override { SetAppFolder(""); }
  // Shows the options dialog as the build does, lets `act` work in it, and returns its answer.
  DialogAnswer Options(const std::function<void(QWidget*)>& act) {
    // Set before ShowDialog, which returns only when the dialog is closed.
    WhenModal(act);
    return b.ui.ShowDialog(DialogRequest{"frmBuildOptionsKelvane", "", "", BuildOptionValues(b.st.Project, "DEMO")});
  }

  th::TempDir dir;
  plat::reg::TestStores stores{dir.path()};
  Program p;
  Builder& b = p.w().Core();
};

// Follows the enabled state through three stages in one dialog: relocatable segment, absolute
// segment, binary output. Each click must update the controls at once, as nothing is reopened in
// between.
TEST_F(KelvaneWindows, OptionsEnableByOutputSpaceAndSegment) {
  b.st.Project.AddressSpace = "NDATA";
  b.st.Project.DataRSEG = true;
  DialogAnswer a = Options([](QWidget* d) {
    EXPECT_EQ(d->windowTitle().toStdString(), "Kelvane4x Build Options");
    EXPECT_EQ(d->findChild<QComboBox*>("cbxOther")->currentIndex(), 1);
    EXPECT_EQ(d->findChild<QLabel*>("label1")->text().toStdString(),
              "Build binary output file DEMO.BIN in project directory,\nand .QZB files in sub-directory DEMO_CMP.");
    // Another space with a relocatable segment: list and segment on, reserve group off.
    EXPECT_TRUE(On(d, "cbxOther") && On(d, "optRelocatable") && On(d, "optAbsolute"));
    EXPECT_FALSE(On(d, "chkReserve") || On(d, "txtAlign") || On(d, "txtAddress1") || On(d, "optTopDown"));
    // An absolute segment brings the reserve group and the alignment back, which were off for the
    // relocatable one.
    Click(d, "optAbsolute");
    EXPECT_TRUE(On(d, "chkReserve") && On(d, "txtTemplates") && On(d, "chkMessaging") && On(d, "txtAlign"));
    // Binary output: everything but the lip-sync box and the output choice off.
    Click(d, "optBinary");
    for (const char* c : {"optConst", "optOther", "cbxOther", "optRelocatable", "optBottomUp", "txtAddress2",
                          "chkReserve", "txtAlign"})
      EXPECT_FALSE(On(d, c)) << c;
    EXPECT_TRUE(On(d, "chksync") && On(d, "optLinkable"));
    Screenshot(d, "frmBuildOptionsKelvane");
    Click(d, "cmdOk");
  });
  EXPECT_EQ(a.tag, "OK");
  EXPECT_EQ(a.values["optBinary"], "1");
  EXPECT_EQ(a.values["optAbsolute"], "1");
  // The list was disabled by the binary output, yet its choice is still returned.
  EXPECT_EQ(a.values["cbxOther"], "1");
}

// OK has to refuse twice, for an empty and for a malformed bottom address, and leave the dialog
// open each time. The third try passes.
TEST_F(KelvaneWindows, OptionsCheckTheConstAddresses) {
  b.st.Project.LinkAddressBottom = "";
  // Accepted in spite of the blank and the capitals: it comes back as "1ffffh".
  b.st.Project.LinkAddressTop = "1FFFF h";
  int boxes = 0;
  DialogAnswer a = Options([&](QWidget* d) {
    auto* bottom = d->findChild<QLineEdit*>("txtAddress1");
    WhenModal([&](QWidget* box) {
      ++boxes;
      EXPECT_EQ(static_cast<QMessageBox*>(box)->text().toStdString(), "Error: address missing or invalid");
      static_cast<QMessageBox*>(box)->accept();
    });
    Click(d, "cmdOk");
    ASSERT_TRUE(WaitFor([&] { return boxes == 1 && d->isVisible(); }));
    // After the message the focus is on the field at fault, ready for the correction.
    EXPECT_EQ(d->focusWidget(), bottom);
    bottom->setText("12x");
    // The first hook was used up by the first box, so the second box needs one of its own.
    WhenModal([&](QWidget* box) {
      ++boxes;
      static_cast<QMessageBox*>(box)->accept();
    });
    Click(d, "cmdOk");
    ASSERT_TRUE(WaitFor([&] { return boxes == 2; }));
    bottom->setText("0");
    Click(d, "cmdOk");
  });
  EXPECT_EQ(a.tag, "OK");
  EXPECT_EQ(a.values["txtAddress1"], "0");
  EXPECT_EQ(a.values["txtAddress2"], "1ffffh");
}

TEST_F(KelvaneWindows, CancelCloseBoxAndHelp) {
  // Cancel and the close box both give an empty tag, so the caller cannot tell them apart and need
  // not.
  EXPECT_EQ(Options([](QWidget* d) { Click(d, "cmdCancel"); }).tag, "");
  EXPECT_EQ(Options([](QWidget* d) { d->close(); }).tag, "");
  bool helped = false;
  DialogAnswer a = Options([&](QWidget* d) {
    // The help opens on top of the options dialog, so its hook is set from inside the first one
    // and before the click that opens it.
    WhenModal([&](QWidget* help) {
      helped = true;
      EXPECT_EQ(help->windowTitle().toStdString(), "Select Output Type Help");
      const std::string text = help->findChild<QPlainTextEdit*>("Text1")->toPlainText().toStdString();
      EXPECT_NE(text.find("**NOTE**:  When creating binary output files, you cannot use sentences. This means that "
                          "you need to use the QzTalk function rather than PlaySnd for binary files."),
                std::string::npos);
      Screenshot(help, "frmOutputHelp");
      Click(help, "cmdOk");
    });
    Click(d, "cmdHelp");
    // The options dialog may be cancelled only after the help has been dealt with.
    ASSERT_TRUE(WaitFor([&] { return helped; }));
    Click(d, "cmdCancel");
  });
  EXPECT_TRUE(helped);
  EXPECT_EQ(a.tag, "");
}

TEST_F(KelvaneWindows, ReportOfABuildFromTheToolBar) {
  // Only the assembler is linked in, as this build makes no downloadable image.
  fs::create_symlink(th::BinPath("asmolder"), dir / "app/bin/asmolder");
  fs::create_directories(dir / "demo_cmp");
  SoundEntry s;
  s.Handle = 1, s.Checked = true, s.CmpCurrent = true, s.LabelName = "hello", s.CmpType = "QZH-4";
  s.CmpRate = 8000, s.Volume = 100;
  s.CmpName = (dir / "demo_cmp/hello_1_1.mca").string();
  std::ofstream(s.CmpName) << "#label#:\n.IF .NOT (.DEFINED _USE_QZH_)\n    .EXTRNN _USE_QZH_\n    DUMMY .SET "
                              "_USE_QZH_\n.ENDIF\n    .db1 7, 40, 1, 9, 9\n .end\n";
  b.st.Sounds.Append(s);
  b.st.Project.AddressSpace = "CONST";
  b.st.Project.LinkAddressBottom = "0";
  b.st.Project.AlignSize = 1;
  b.st.CommandBusy = false;
  auto* report = p.w().findChild<BuildReportDialog*>("frmBuild");
  ASSERT_NE(report, nullptr);
  auto* ok = report->findChild<QPushButton*>("cmdOk");
  // The build first asks for its options; they are accepted as they stand.
  WhenModal([](QWidget* d) { Click(d, "cmdOk"); });
  bool seen = false;
  // The build pumps events while it runs its tools and waits: a poll that never blocks.
  QTimer poll(report);
  QObject::connect(&poll, &QTimer::timeout, report, [&] {
    // OK is shown when the build is done. The flag makes the checks run on one tick only.
    if (seen || !ok->isVisible()) return;
    seen = report->isVisible() && !report->isModal();
    EXPECT_EQ(report->windowTitle().toStdString(), "Build Project");
    EXPECT_EQ(report->findChild<QLabel*>("label1")->text().toStdString(),
              "Building project DEMO...\n    creating DEMO.MCA ...\n    creating DEMO.MCO ...\n    creating DEMO.INC "
              "...\n    creating DEMO.H ...\nDone!");
    Screenshot(report, "frmBuild");
    report->close();  // the frame's close is OK once it shows
  });
  poll.start(10);
  // Returns after the poll has closed the report, so the checks below see the finished state.
  DispatchToolClick(b, "Build");
  EXPECT_TRUE(seen);
  EXPECT_FALSE(report->isVisible());
  EXPECT_TRUE(fs::exists(dir / "DEMO.MCO"));
  EXPECT_TRUE(fs::exists(dir / "DEMO.H"));
  EXPECT_FALSE(b.st.Project.BuildNeeded);
}

// Opens the report without a build, to check the moment before OK shows and the one after it.
TEST_F(KelvaneWindows, ReportWaitsForItsOk) {
  auto* report = p.w().findChild<BuildReportDialog*>("frmBuild");
  report->Open("Build Project", "Building project DEMO...");
  auto* ok = report->findChild<QPushButton*>("cmdOk");
  EXPECT_FALSE(ok->isVisible());
  report->close();  // while the build works the frame's close does nothing
  EXPECT_TRUE(report->isVisible());
  EXPECT_EQ(report->Tag(), "");
  report->ShowOk();
  EXPECT_TRUE(ok->isVisible() && ok->isDefault());
  // Once OK shows, Esc counts as pressing it. The tag is set, and closing the window is left to
  // the caller.
  QTest::keyClick(report, Qt::Key_Escape);
  EXPECT_EQ(report->Tag(), "OK");
  report->Close();
}

}  // namespace
}  // namespace builder::gui::test
