/*
 * Adapts a platform serial port to the main window's serial control, and sends a board its
 * playback command. Port number and line settings are just stored until SetPortOpen parses and
 * applies them, so they must be set before opening. Received bytes move from the device into
 * held_, from which Input hands them out.
 */
#include "serialport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "builder.h"
#include "labels.h"
#include "serial/comports.h"
#include "serial/serial.h"
#include "settings.h"

namespace builder {

namespace ps = plat::serial;

PortSerialControl::PortSerialControl() : port(std::make_unique<ps::Port>()) {}
PortSerialControl::~PortSerialControl() = default;

bool ParseLineSettings(const std::string& text, int* baud, char* parity, int* dataBits, int* stopBits) {
  char p = 0;
  int n = 0;
  // %n gives the characters consumed, so trailing text is refused: "9600,N,8,1x" converts four
  // fields but n is 10 and the size 11.
  if (std::sscanf(text.c_str(), "%d,%c,%d,%d%n", baud, &p, dataBits, stopBits, &n) != 4 ||
      n != static_cast<int>(text.size())) {
    return false;
  }
  *parity = static_cast<char>(p >= 'a' && p <= 'z' ? p - 'a' + 'A' : p);
  return *baud > 0 && std::strchr("NOEMS", *parity) && *dataBits >= 5 && *dataBits <= 8 &&
         (*stopBits == 1 || *stopBits == 2);
}

bool PortSerialControl::SetPortOpen(bool open, std::string* err) {
  // Cleared on opening and closing alike, so input of one session never turns up in the next.
  held_.clear();
  if (!open) {
    port->Close();
    return true;
  }
  int baud, data, stop;
  char parity;
  if (!ParseLineSettings(settings_, &baud, &parity, &data, &stop)) {
    if (err) *err = "Invalid property value";
    return false;
  }
  const std::string device = ps::ComPortDevice(kSettingsApp, port_);
  int rc = port->Open(device);
  if (rc == 0) {
    static const char kParities[] = "NOEMS";
    // The letter's place in kParities is cast to the enumeration ('E' gives 1), so both must keep
    // the same order. ParseLineSettings admits only these letters, so strchr finds one.
    rc = port->Setup(baud, data, static_cast<ps::Parity>(std::strchr(kParities, parity) - kParities),
                     stop == 2 ? ps::StopBits::Two : ps::StopBits::One);
    if (rc != 0) port->Close();
  }
  if (rc != 0 && err) *err = device + ": " + std::strerror(rc);
  return rc == 0;
}

bool PortSerialControl::PortOpen() const { return port->IsOpen(); }

int PortSerialControl::InBufferCount() const {
  size_t n = 0;
  port->Pending(&n);
  return static_cast<int>(n + held_.size());
}

void PortSerialControl::Take() {
  size_t n = 0;
  if (port->Pending(&n) != 0 || n == 0) return;
  const size_t at = held_.size();
  held_.resize(at + n);
  size_t got = 0;
  port->Read(held_.data() + at, n, &got, 0);
  // Trims to what Read delivered: 10 held and 6 pending grow to 16, and a read of 4 leaves 14.
  held_.resize(at + got);
}

void PortSerialControl::ClearInBuffer() {
  // Taken first, so bytes still in the device are dropped too.
  Take();
  held_.clear();
}

std::string PortSerialControl::Input() {
  Take();
  size_t n = held_.size();
  // A limit of 0 or less returns everything held; a limit of 4 with 10 held returns 4 and keeps 6.
  if (inputLen_ > 0 && n > static_cast<size_t>(inputLen_)) n = static_cast<size_t>(inputLen_);
  std::string out = held_.substr(0, n);
  held_.erase(0, n);
  return out;
}

void PortSerialControl::Output(const std::string& bytes) {
  size_t written = 0;
  int rc = port->Write(bytes.data(), bytes.size(), &written, 5000);
  outputError_ = rc == 0 ? "" : std::strerror(rc);
}

int PortSerialControl::OutBufferCount() const {
  size_t n = 0;
  port->Queued(&n);
  return static_cast<int>(n);
}

int PortSerialControl::WaitHandle(int count) {
  if (!port->IsOpen()) return -1;
  // What came is held here, so the device counts only what is still to come.
  Take();
  // Waiting for 10 with 4 held wakes at 6 more; never below 1, even when enough is held.
  port->SetWakeCount(std::max(1, count - static_cast<int>(held_.size())));
  return port->Fd();
}

std::string BoardCommand(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "SND%04d", n);
  return buf;
}

void PlaySoundOnBoard(Builder& b) {
  BuilderState& st = b.st;
  ListView& list = b.ui.FileList();
  int number = 0, count = 0;
  for (int r = 1; r <= st.Sounds.Count() && r <= list.RowCount(); ++r) {
    if (!list.Checked(r)) continue;
    ++count;
    // With rows 1, 3 and 4 checked and row 4 selected, the number is 3. Selected rows without a
    // check mark are passed over.
    if (list.Selected(r)) {
      number = count;
      break;
    }
  }
  if (number == 0) return;
  SerialControl& port = b.ui.Serial();
  // A port already open is in use elsewhere and is left alone.
  if (port.PortOpen()) return;
  port.SetCommPort(st.ComPort);
  port.SetSettings(IsOstrelTarget(st) ? "115200,N,8,1" : "9600,N,8,1");
  std::string err;
  if (!port.SetPortOpen(true, &err)) return;
  port.Output(BoardCommand(number));
  // A port that never drains must not hold the window for ever.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoardDrainMs);
  while (port.OutBufferCount() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  port.SetPortOpen(false, &err);
}

}  // namespace builder
