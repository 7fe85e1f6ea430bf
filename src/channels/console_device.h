// ConsoleDevice: the terminal the run draws on, as the channels see it: its
// device number, by which an output that reaches it is known however it is
// named, and where the bytes of such an output go instead: into the
// screen's cells, so that no byte of a file reaches the terminal raw.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string_view>

namespace nublo {

struct ConsoleDevice {
  // The terminal's device number (system/terminal_device.h).
  dev_t terminal = 0;
  // Puts bytes into the screen's cells at the cursor, as the console shows
  // plain bytes.
  std::function<void(std::string_view)> show;
};

}  // namespace nublo
