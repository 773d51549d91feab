#include "guitest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <cstdlib>

namespace builder::gui::test {

void Screenshot(QWidget* widget, const std::string& name) {
  QDir().mkpath(GUI_ARTIFACT_DIR);
  QString path = QString(GUI_ARTIFACT_DIR) + "/" + QString::fromStdString(name) + ".png";
  EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}

}  // namespace builder::gui::test

int main(int argc, char** argv) {
  // No display is needed: every test runs on Qt's offscreen platform.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
