#include "windowtest.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace th::gui {

void WhenModal(std::function<void(QWidget*)> act) {
  // Owned by the application, so a test that ends before the timer fires does not leak it.
  auto* poll = new QTimer(QCoreApplication::instance());
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  QObject::connect(poll, &QTimer::timeout, [poll, act, started] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) {
      if (started->elapsed() > 10000) {
        poll->stop();
        poll->deleteLater();
        ADD_FAILURE() << "no modal window opened";
      }
      return;
    }
    poll->stop();
    poll->deleteLater();
    act(modal);
  });
  poll->start(10);
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

void ChooseFile(QWidget* fileDialog, const std::string& path) {
  auto* dialog = qobject_cast<QFileDialog*>(fileDialog);
  ASSERT_NE(dialog, nullptr);
  QPointer<QFileDialog> open(dialog);
  // Dies with the dialog when the dialog closes before the next tick.
  auto* retry = new QTimer(dialog);
  QString file = QString::fromStdString(path);
  QObject::connect(retry, &QTimer::timeout, [retry, open, file] {
    if (!open || !open->isVisible()) {
      retry->stop();
      retry->deleteLater();
      return;
    }
    // selectFile() leaves a name box that has the focus alone: type it there.
    if (auto* name = open->findChild<QLineEdit*>("fileNameEdit")) name->setText(file);
    else open->selectFile(file);
    QMetaObject::invokeMethod(open, "accept");
  });
  retry->start(50);
}

void Click(QWidget* parent, const char* objectName) {
  auto* button = parent->findChild<QAbstractButton*>(objectName);
  ASSERT_NE(button, nullptr) << objectName;
  button->click();
}

}  // namespace th::gui
