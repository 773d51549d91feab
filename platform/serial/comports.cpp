/*
 * Gives numbered ports a device by merging two sources: the application's stored settings and the
 * serial devices found on the machine. Settings are read afresh on each call and win over the
 * defaults. A UART without a setting gets its index plus one, and the remaining devices fill free
 * numbers above the UART range. Looking up one number uses the same settings first and builds the
 * full list only for high numbers.
 */
#include "serial/comports.h"

#include <algorithm>
#include <map>
#include <set>

#include "registry/registry.h"
#include "serial/serial.h"

namespace plat::serial {

namespace {

std::string Key(int number) { return "Com" + std::to_string(number); }

// "ttyS<k>" with k a plain decimal number: that k, else -1.
int UartIndex(const std::string& shortName) {
  // At most four digits may follow the prefix, so k stays at or below 9999 and cannot overflow.
  if (shortName.rfind("ttyS", 0) != 0 || shortName.size() == 4 || shortName.size() > 8) return -1;
  int k = 0;
  for (size_t i = 4; i < shortName.size(); ++i) {
    if (shortName[i] < '0' || shortName[i] > '9') return -1;
    k = k * 10 + (shortName[i] - '0');
  }
  return k;
}

// Numbers the settings give, by number.
std::map<int, std::string> Configured(std::string_view app) {
  std::map<int, std::string> out;
  std::string path = reg::SettingsPath(app);
  if (path.empty()) return out;
  reg::IniStore store;
  std::string err;
  // An unreadable store counts as one without settings, so callers fall back to the default
  // numbers.
  if (!store.Load(path, &err)) return out;
  for (const reg::Value& v : store.Values(kComPortSection)) {
    if (v.name.size() < 4 || !reg::SameName(v.name.substr(0, 3), "Com")) continue;
    int n = 0;
    bool digits = true;
    for (size_t i = 3; i < v.name.size() && digits; ++i) {
      // The bound is tested before the multiplication: "Com12" runs through 1 to 12, while a
      // seventh significant digit clears `digits` long before an int could overflow.
      digits = v.name[i] >= '0' && v.name[i] <= '9' && n < 100000;
      n = n * 10 + (v.name[i] - '0');
    }
    if (digits && n >= 1 && !v.data.empty()) out[n] = DevicePath(v.data);
  }
  return out;
}

}  // namespace

std::vector<ComPort> ListComPorts(std::string_view app) {
  std::map<int, std::string> byNumber = Configured(app);
  // Holds device paths rather than numbers, so a device that a setting already names is not listed
  // again under its default number.
  std::set<std::string> mapped;
  for (const auto& [n, dev] : byNumber) mapped.insert(dev);
  std::vector<std::string> others;
  for (const std::string& name : ListPorts()) {
    std::string dev = DevicePath(name);
    if (mapped.count(dev)) continue;
    int k = UartIndex(ShortName(dev));
    // ttyS2 gives k = 2 and takes number 3. If a setting has given 3 to another device, ttyS2
    // joins the others and gets a number from 17 up.
    if (k >= 0 && k < kUartNumbers && !byNumber.count(k + 1)) {
      byNumber[k + 1] = dev;
      mapped.insert(dev);
    } else {
      others.push_back(dev);
    }
  }
  int next = kUartNumbers + 1;
  for (const std::string& dev : others) {
    while (byNumber.count(next)) ++next;
    byNumber[next] = dev;
  }
  std::vector<ComPort> out;
  for (const auto& [n, dev] : byNumber) out.push_back({n, dev});
  return out;
}

std::string ComPortDevice(std::string_view app, int number) {
  std::map<int, std::string> configured = Configured(app);
  auto it = configured.find(number);
  if (it != configured.end()) return it->second;
  // Up to 16 the default follows from the number alone, so 5 gives /dev/ttyS4 without listing the
  // ports.
  if (number > kUartNumbers) {
    for (const ComPort& p : ListComPorts(app)) {
      if (p.number == number) return p.device;
    }
  }
  return "/dev/ttyS" + std::to_string(number - 1);
}

bool SetComPortDevice(std::string_view app, int number, const std::string& device, std::string* err) {
  if (device.empty()) {
    reg::DeleteSetting(app, kComPortSection, Key(number), nullptr);
    return true;
  }
  return reg::SaveSetting(app, kComPortSection, Key(number), device, err);
}

}  // namespace plat::serial
