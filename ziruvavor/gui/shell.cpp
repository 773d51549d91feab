// The program's run: main windows one after the other, each built in the
// interface language the last one asked for.
#include <QApplication>
#include <QTranslator>
#include <memory>

#include "mainframe.h"

namespace zv {

bool LoadLanguageModule(CAppSettings* settings, const std::string& path) {
  static std::unique_ptr<QTranslator> current;
  std::unique_ptr<QTranslator> next;
  if (path != settings->ProgramPath()) {
    next = std::make_unique<QTranslator>();
    if (!next->load(QString::fromStdString(path))) return false;
  }
  if (current) QCoreApplication::removeTranslator(current.get());
  current = std::move(next);
  if (current) QCoreApplication::installTranslator(current.get());
  return true;
}

int RunFrames(CAppSettings* settings, const std::function<void(CMainFrame&)>& shown) {
  auto load = [settings](const std::string& path) { return LoadLanguageModule(settings, path); };
  for (;;) {
    int code = 0;
    {
      CMainFrame frame(settings);
      frame.show();
      if (shown) shown(frame);
      code = QApplication::exec();
    }
    if (code < kRestartInLanguage) return code;
    // A module that cannot be loaded leaves the old language in place.
    settings->SetLanguage(code - kRestartInLanguage, load);
  }
}

}  // namespace zv
