/*
 * Carries settings from BuilderState into the texts of an OptionsForm and back. LoadOptions fills
 * the form and ApplyOptions parses and stores it; CheckOptionsPath and FindLibrary serve the boxes
 * in between and leave the state alone. ApplyOptions does not check paths, so a caller that wants
 * them checked must do so before.
 */
#include "options.h"

#include <cmath>

#include "numtext.h"
#include "runner.h"
#include "settings.h"
#include "state.h"

namespace builder {

OptionsForm LoadOptions(const BuilderState& st) {
  OptionsForm f;
  for (int n = 1; n <= 16; ++n) f.ports.push_back("Com " + std::to_string(n));
  f.port = "Com " + std::to_string(st.ComPort);
  f.rates = {"115200", "230400"};
  f.rate = std::to_string(st.ComRate);
  f.kelvaneLibrary = st.TechLibraryPath;
  f.ostrelLibrary = st.TechLibraryPathOstrel;
  f.waveEditor = st.WavEditor;
  return f;
}

std::string CheckOptionsPath(OptionsBox box, const std::string& text) {
  if (text.empty()) return "";
  bool ok = box == OptionsBox::WaveEditor ? FileExists(text) : FolderExists(text);
  return ok ? "" : "The path '" + text + "' doesn't exist!";
}

std::string FindLibrary(OptionsBox box, std::string* message) {
  bool kelvane = box == OptionsBox::KelvaneLibrary;
  std::string folder = LookupLibraryFolder(kelvane ? kKelvaneFamilyKey : kOstrelFamilyKey);
  message->clear();
  if (folder.empty()) {
    *message = kelvane ? "Unable to find Quenlar Tarnwick for Kelvane4 Path in the Registry"
                       : "Unable to find Quenlar Tarnwick for Tolvar Path in the Registry";
  }
  return folder;
}

namespace {

// The digits the text ends with; false when it ends with none or they do
// not fit a port number.
bool TrailingNumber(const std::string& text, int16_t* out) {
  // Walks back over the digits: for "Com 12" it stops at index 4, and the loop below builds 1,
  // then 12.
  size_t start = text.size();
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  if (start == text.size()) return false;
  long value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    value = value * 10 + (text[i] - '0');
    // Tested after each digit, so a long run of digits cannot overflow `value`.
    if (value > INT16_MAX) return false;
  }
  *out = static_cast<int16_t>(value);
  return true;
}

// The number the text begins with, rounded; false when it begins with none.
bool LeadingRate(const std::string& text, int32_t* out) {
  // LeadingNumber returns 0 both for "0" and for text without a number, so this scan first makes
  // sure a number is there. "230400 baud" gives 230400.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i < text.size() && text[i] == '.') ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  std::string err;
  // A number too large for int32_t also returns false, which keeps the old rate.
  return RoundToInt32(LeadingNumber(text), out, &err);
}

}  // namespace

void ApplyOptions(const OptionsForm& f, BuilderState& st) {
  int16_t port;
  if (TrailingNumber(f.port, &port)) st.ComPort = port;
  int32_t rate;
  if (LeadingRate(f.rate, &rate)) st.ComRate = rate;
  st.TechLibraryPath = f.kelvaneLibrary;
  st.TechLibraryPathOstrel = f.ostrelLibrary;
  st.WavEditor = f.waveEditor;
}

}  // namespace builder
