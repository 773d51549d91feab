// Vocamod-Ziruvavor: configures the voice-recognition module on a serial port.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "mainframe.h"

int main(int argc, char** argv) {
  // Without a display Qt would abort; say why instead.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    std::fputs("Vocamod-Ziruvavor needs a display: DISPLAY is not set.\n", stderr);
    return 1;
  }
  QApplication app(argc, argv);
  zv::CAppSettings settings;
  settings.FindLanguages();
  settings.LoadLanguage([&](const std::string& path) { return zv::LoadLanguageModule(&settings, path); });
  settings.EnumPorts();
  settings.LoadComPort();
  return zv::RunFrames(&settings);
}
