// The small dialogs answer with their tags.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include "core/version.h"
#include "dialogs.h"
#include "guitest.h"

namespace builder::gui::test {
namespace {

// Opens each small dialog modally, answers it as a user would and reads the tag it leaves behind.
// The hook that answers is set before exec, because exec returns only when the dialog is closed.
// Every case makes a new dialog, so no tag is carried over from an earlier answer. Leaving through
// Esc and through the frame's close box are told apart: the first gives "Cancel", the second an
// empty tag.
TEST(AskForTargetDialog, AnswersTheFamilyOrCancel) {
  {
    AskForTargetDialog d(nullptr);
    WhenModal([](QWidget* m) { QTest::keyClick(m, Qt::Key_Return); });
    d.exec();
    EXPECT_EQ(d.tag(), "0") << "Kelvane4 is chosen when it opens; Enter confirms";
  }
  {
    AskForTargetDialog d(nullptr);
    WhenModal([](QWidget* m) {
      m->findChild<QRadioButton*>("optOstrelFamily")->click();
      EXPECT_TRUE(m->findChild<QAbstractButton*>("cmdOk")->hasFocus()) << "a choice moves the focus to OK";
      Click(m, "cmdOk");
    });
    d.exec();
    EXPECT_EQ(d.tag(), "1");
  }
  {
    AskForTargetDialog d(nullptr);
    WhenModal([](QWidget* m) { QTest::keyClick(m, Qt::Key_Escape); });
    d.exec();
    EXPECT_EQ(d.tag(), "Cancel");
  }
  {
    AskForTargetDialog d(nullptr);
    WhenModal([](QWidget* m) { m->close(); });
    d.exec();
    EXPECT_EQ(d.tag(), "") << "the close box answers nothing";
  }
}

TEST(WaveErrorDialog, OnlyAButtonAnswers) {
  // Each button ends the dialog, so each gets a dialog of its own.
  for (const char* button : {"cmdBrowse", "cmdDelete", "Command1"}) {
    WaveErrorDialog d(nullptr, "The following file is invalid or has not been found:\n/x.wav\n");
    EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(d.windowTitle().toStdString(), "Wave File Error");
    EXPECT_EQ(d.findChild<QLabel*>("label1")->text().toStdString(),
              "The following file is invalid or has not been found:\n/x.wav\n");
    bool stillOpen = false;
    WhenModal([&](QWidget* m) {
      QTest::keyClick(m, Qt::Key_Escape);
      // Noted while the dialog is still running, since after exec it is closed in any case.
      stillOpen = m->isVisible();
      Click(m, button);
    });
    d.exec();
    EXPECT_TRUE(stillOpen) << "Esc does not close it";
    // Command1 is the button that must answer "DeleteAll".
    std::string want = std::string(button) == "cmdBrowse" ? "Browse" : std::string(button) == "cmdDelete" ? "Delete"
                                                                                                          : "DeleteAll";
    EXPECT_EQ(d.tag().toStdString(), want);
  }
}

TEST(AboutDialog, ShowsTheReleaseAndAnyClickCloses) {
  AboutDialog d(nullptr);
  EXPECT_EQ(d.findChild<QLabel*>("lblPL")->text().toStdString(), "Quenlar Sonaplex (release: " + ProgramVersion() + ")");
  WhenModal([](QWidget* m) {
    Screenshot(m, "about");
    // The click lands on a label rather than on the dialog itself, so it shows that clicks on the
    // child widgets close the window too.
    QTest::mouseClick(m->findChild<QLabel*>("lblDisclaimer"), Qt::LeftButton);
  });
  EXPECT_EQ(d.exec(), QDialog::Accepted);
}

}  // namespace
}  // namespace builder::gui::test
