// The numbered ports of programs that name a port "Com n": each number maps
// to a device through a per-user setting, by default /dev/ttyS<n-1>; serial
// devices of other kinds (USB adapters) get the numbers after 16.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat::serial {

/// Settings section of an application that holds the mapping: values
/// "Com<n>" naming a device ("ttyUSB0" or a path).
inline constexpr const char* kComPortSection = "Ports";
/// Numbers that stand for the machine's own UARTs, ttyS0 to ttyS15.
inline constexpr int kUartNumbers = 16;

/// One numbered port.
struct ComPort {
  int number = 0;
  std::string device;  ///< a path, "/dev/ttyUSB0"
};

/// The device that port `number` (1 or more) of application `app` stands
/// for: the setting "Com<number>" when there is one, else the USB or other
/// non-UART device that the list gives that number, else /dev/ttyS<number-1>.
std::string ComPortDevice(std::string_view app, int number);

/// The numbered ports of this machine for `app`, by number: every port of
/// `ListPorts` (ttyS<k> as k+1 unless a setting gives it another number,
/// the other devices in natural order from 17 upwards, skipping numbers in
/// use) and every port a setting names.
std::vector<ComPort> ListComPorts(std::string_view app);

/// Stores the device of port `number` for `app`; an empty device removes the
/// setting, so the default applies again.
bool SetComPortDevice(std::string_view app, int number, const std::string& device, std::string* err);

}  // namespace plat::serial
