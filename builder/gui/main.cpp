// Sonaplex5, the sound-table builder.
#include <QApplication>
#include <QDir>
#include <exception>
#include <iostream>

#include "program.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Sonaplex5");
  // The whole command line is one project path, blanks and all.
  std::string commandLine;
  for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
  try {
    builder::gui::Program program;
    program.window.Start(commandLine, QDir::currentPath().toStdString());
    return app.exec();
  } catch (const std::exception& e) {
    std::cerr << "Sonaplex5: " << e.what() << "\n";
    return 1;
  }
}
