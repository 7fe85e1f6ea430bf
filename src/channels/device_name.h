// Device names: the nine words that, followed by a colon, name one of the
// system's own devices instead of a file.
#pragma once

#include <cstdint>
#include <string_view>

namespace nublo {

enum class DeviceWord : std::uint8_t {
  none,      // the name is a file name
  keyboard,  // KYBD
  screen,    // SCRN
  console,   // CONS
  printer,   // LPT1, LPT2, LPT3
  serial_1,  // COM1
  serial_2,  // COM2
  pipe,      // PIPE
};

// The device that the name names: its first four characters, in any case,
// are a device word and the fifth is a colon. What follows plays no part.
DeviceWord device_word(std::string_view name);

// The host's serial port for COM1 and COM2.
inline constexpr const char* serial_port_path(DeviceWord word) {
  return word == DeviceWord::serial_1 ? "/dev/ttyS0" : "/dev/ttyS1";
}

}  // namespace nublo
