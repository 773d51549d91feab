// Vocamod-Ziruvavor: configures the voice-recognition module on a serial port.
#include <QApplication>

#include "mainframe.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  zv::CAppSettings settings;
  settings.EnumPorts();
  settings.LoadComPort();
  zv::CMainFrame frame(&settings);
  frame.show();
  return app.exec();
}
