// modflash: writes an Intel HEX file or a firmware update file into the
// module's flash through its boot loader.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "fwfile.h"
#include "hexfile.h"
#include "loader.h"
#include "serial/serial.h"

namespace {

int Usage() {
  fputs("Usage: modflash -p PORT -c FILE [-nofast]\n", stdout);
  return modflash::kUsage;
}

int Error(int status, const std::string& text) {
  fputs(("Error: " + text + "\n").c_str(), stdout);
  fflush(stdout);
  return status;
}

// The configurator's settings, where the firmware file constants can be set.
std::string SettingsPath() {
  // An unset or empty XDG_CONFIG_HOME falls back to .config under HOME; without HOME the path
  // starts at /.config.
  const char* xdg = getenv("XDG_CONFIG_HOME");
  const char* home = getenv("HOME");
  std::string base = xdg && *xdg ? xdg : std::string(home ? home : "") + "/.config";
  return base + "/Arvenna/Vocamod Ziruvavor/Settings.ini";
}

}  // namespace

int main(int argc, char** argv) {
  std::string port, file;
  bool fast = true;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    // An option that comes last, with no value after it, fails this test and ends in the usage
    // text. A repeated option keeps its last value.
    if ((a == "-p" || a == "-c") && k + 1 < argc) (a == "-p" ? port : file) = argv[++k];
    else if (a == "-nofast") fast = false;
    else return Usage();
  }
  if (port.empty() || file.empty()) return Usage();

  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  if (!in || !(text << in.rdbuf())) return Error(modflash::kFile, "cannot read " + file + ".");
  std::string content = text.str();
  // Content shorter than the signature compares unequal and goes on to the Intel HEX reader.
  if (content.compare(0, strlen(fw::kSignature), fw::kSignature) == 0) {
    fw::Checked checked = fw::Check(content, fw::ReadConstants(SettingsPath()));
    if (checked.verdict != fw::Verdict::Ok) return Error(modflash::kFile, file + ": " + fw::VerdictText(checked.verdict));
    // The image lines replace the file's text, so one reader serves both formats; a line number in
    // its error then counts image lines, not lines of the file.
    content.clear();
    for (const std::string& line : checked.imageLines) content += line + "\n";
  }
  modflash::Image image;
  std::string err;
  // The image is parsed in full before the port is opened, so a bad file ends the run with nothing
  // sent to the module.
  if (!modflash::ReadIntelHex(content, &image, &err)) return Error(modflash::kFile, file + ": " + err + ".");

  printf("Connecting to %s...\n", port.c_str());
  fflush(stdout);
  if (port == "*") return Error(modflash::kPort, "no serial port is selected.");
  plat::serial::Port line;
  // Open returns 0 or an errno value, which strerror turns into the reason.
  if (int e = line.Open(port); e != 0) return Error(modflash::kPort, "cannot open " + port + ": " + strerror(e) + ".");
  if (line.Setup(9600, 8, plat::serial::Parity::None, plat::serial::StopBits::One) != 0)
    return Error(modflash::kPort, "cannot set up " + port + ".");
  modflash::PortWire wire(&line);
  int status = modflash::Download(&wire, port, image, fast);
  line.Close();
  return status;
}
