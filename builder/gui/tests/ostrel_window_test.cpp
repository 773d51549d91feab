// The second family's build windows: the options dialog and the report of
// a whole build run from the tool bar.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "core/dispatch.h"
#include "core/kelvanebuild.h"
#include "core/ostrelbuild.h"
#include "core/runner.h"
#include "core/state.h"
#include "guitest.h"
#include "harness.h"
#include "kelvanedialogs.h"
#include "registry/teststores.h"

namespace builder::gui::test {
namespace {

namespace fs = std::filesystem;

// The name must exist in the dialog, because the result of findChild is used without a null check.
// isEnabled is also false when a parent widget is disabled.
bool On(QWidget* d, const char* name) { return d->findChild<QWidget*>(name)->isEnabled(); }
bool Checked(QWidget* d, const char* name) { return d->findChild<QRadioButton*>(name)->isChecked(); }

// Holds an Ostrel project in a temporary folder and a whole program around it. Members are built
// in order and destroyed in reverse, so the folder and the registry stores outlive the program.
class OstrelWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "app/bin");
    SetAppFolder((dir / "app").string());
    ResetProjectSettings(b.st.Project, kOstrel);
    b.st.Project.Target = kOstrel;
    // Lower case with a space: the tests expect the upper-case form, MY PROJ, in labels and output
    // files.
    b.st.Project.ProjectFile = (dir / "my proj.qxp").string();
  }
  void TearDown() override { SetAppFolder(""); }
  // The handler is armed first because ShowDialog returns only when the dialog has closed, so
  // `act` has to end by closing it.
  DialogAnswer Options(const std::function<void(QWidget*)>& act) {
    WhenModal(act);
    return b.ui.ShowDialog(
        DialogRequest{"frmBuildOptionsOstrel", "", "", OstrelOptionValues(b.st.Project, "MY PROJ")});
  }

  th::TempDir dir;
  plat::reg::TestStores stores{dir.path()};
  Program p;
  Builder& b = p.w().Core();
};

TEST_F(OstrelWindows, OptionsShowTheSettingsAndEnableByKind) {
  // This is neither of the two listed sections, and the dialog is expected to open on optOther
  // with .extserial.
  b.st.Project.AddressSpace = ".rdata";  // an edited project
  DialogAnswer a = Options([](QWidget* d) {
    EXPECT_EQ(d->windowTitle().toStdString(), "Tolvar Build Options");
    auto* list = d->findChild<QComboBox*>("cbxOther");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0).toStdString(), ".extmem -- external parallel memory");
    EXPECT_EQ(list->currentText().toStdString(), ".extserial -- external serial flash");
    EXPECT_TRUE(Checked(d, "optOther") && Checked(d, "optLinkable"));
    EXPECT_FALSE(Checked(d, "optSDATA") || Checked(d, "optBinary"));
    EXPECT_EQ(d->findChild<QLabel*>("lblLinkable")->text().toStdString(),
              "Build source file module MY PROJ.S in project directory.");
    EXPECT_EQ(d->findChild<QLabel*>("lblBinary")->text().toStdString(),
              "Build combined binary file MY PROJ.BIN in project directory,\nand individual .QZB files in "
              "sub-directory MY PROJ_CMP.");
    EXPECT_TRUE(On(d, "optSDATA") && On(d, "optOther") && On(d, "cbxOther"));
    Click(d, "optSDATA");
    EXPECT_FALSE(On(d, "cbxOther"));
    Click(d, "optOther");
    // Index 0 differs from the opening choice, so the .extmem checked at the end must come from
    // this step.
    list->setCurrentIndex(0);
    // Binary output disables the section controls and keeps their values.
    Click(d, "optBinary");
    EXPECT_FALSE(On(d, "optSDATA") || On(d, "optOther") || On(d, "cbxOther"));
    EXPECT_TRUE(Checked(d, "optOther"));
    Screenshot(d, "frmBuildOptionsOstrel");
    Click(d, "cmdOk");
  });
  EXPECT_EQ(a.tag, "OK");
  EXPECT_EQ(a.values["optBinary"], "1");
  // The section is still delivered although its controls were disabled when OK was clicked.
  EXPECT_EQ(GetOstrelSectionName(a.values), ".extmem");
  // Cancel and closing the window both give an empty tag, so a caller can tell them from OK.
  EXPECT_EQ(Options([](QWidget* d) { Click(d, "cmdCancel"); }).tag, "");
  EXPECT_EQ(Options([](QWidget* d) { d->close(); }).tag, "");
}

TEST_F(OstrelWindows, ReportOfABuildFromTheToolBar) {
  fs::create_directories(dir / "my proj_cmp");
  SoundEntry s;
  s.Handle = 1, s.Checked = true, s.CmpCurrent = true, s.LabelName = "hello", s.CmpType = "QZP-7";
  s.CmpRate = 16000, s.Volume = 100;
  s.CmpName = (dir / "my proj_cmp/hello_1_1.src").string();
  // Three 16-bit words make the 6 data bytes counted in the size of the .BIN file below.
  std::ofstream(s.CmpName) << "#label#:\n    .word 1, 2, 3\n.end\n";
  b.st.Sounds.Append(s);
  b.st.CommandBusy = false;
  // Cleared so that the flag found set afterwards is the build's doing.
  b.st.Project.ProjectModified = false;
  auto* report = p.w().findChild<BuildReportDialog*>("frmBuild");
  ASSERT_NE(report, nullptr);
  auto* ok = report->findChild<QPushButton*>("cmdOk");
  WhenModal([](QWidget* d) {
    d->findChild<QComboBox*>("cbxOther")->setCurrentIndex(1);
    Click(d, "optOther");
    Click(d, "cmdOk");
  });
  bool seen = false;
  // The options dialog is answered through WhenModal, the report by this timer, which fires while
  // the tool click is still running. It is a local declared after `seen`, so it is gone before the
  // variables its handler refers to and before its parent.
  QTimer poll(report);
  QObject::connect(&poll, &QTimer::timeout, report, [&] {
    // The OK button becoming visible marks the finished report; `seen` keeps later ticks from
    // checking and clicking again.
    if (seen || !ok->isVisible()) return;
    seen = report->isVisible();
    // The only sound is of type QZP-7, so _USE_QZP_ alone is 1.
    EXPECT_EQ(report->findChild<QLabel*>("label1")->text().toStdString(),
              "Building project MY PROJ...\n    creating MY PROJ.S ...\n    creating MY PROJ.H ...\n    creating "
              "MY PROJ.BIN ...\nDone!\n\nEdit config.c parameters to include the following decoders:\n\n  #define "
              "_USE_QZW_ 0\n  #define _USE_QZL_ 0\n  #define _USE_PCM_ 0\n  #define _USE_QZP_ 1\n");
    Screenshot(report, "frmBuild-Tolvar");
    Click(report, "cmdOk");
  });
  poll.start(10);
  DispatchToolClick(b, "Build");
  EXPECT_TRUE(seen);
  EXPECT_FALSE(report->isVisible());
  // Index 1 of the list, picked in the options dialog, has reached the project.
  EXPECT_EQ(b.st.Project.AddressSpace, ".extserial");
  EXPECT_TRUE(b.st.Project.ProjectModified);
  EXPECT_NE(th::ReadFile(dir / "MY PROJ.S").find("    .section .extserial, \"a\"\r\n"), std::string::npos);
  EXPECT_EQ(fs::file_size(dir / "MY PROJ.BIN"), 8u + 6);
  EXPECT_FALSE(b.st.Project.BuildNeeded);
}

}  // namespace
}  // namespace builder::gui::test
