// Channel: the record of one open channel, and the fixed sizes of the
// channels' buffers and marks.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "channels/input_reader.h"

namespace nublo {

enum class ChannelMode : std::uint8_t {
  writing_text = 2,  // an appending open that met a character device
  appending = 8,     // appending text to a file
  byte_access = 32,  // reading bytes
};

// Text for a file goes out in writes of this many bytes.
inline constexpr std::size_t output_buffer_size = 512;
// A character device gets each byte as soon as its write request ends.
inline constexpr std::size_t device_buffer_size = 1;
// An appending open looks for an end-of-file mark in this many last bytes.
inline constexpr std::size_t mark_search_window = 128;
inline constexpr char end_of_file_mark = 26;

struct Channel {
  std::uint8_t number = 0;
  ChannelMode mode = ChannelMode::byte_access;
  int handle = -1;
  // What the system said right after the open.
  bool device = false;          // a character device rather than a file
  bool console_output = false;  // that device is a terminal
  // The terminal settings to put back at close, for a terminal set to raw transfer.
  std::optional<termios> saved_terminal;
  // The host file's identity, for the test that a file is not appended to itself.
  dev_t host_device = 0;
  ino_t host_inode = 0;
  // The name after resolution; empty for a channel opened on a device name.
  std::string canonical_name;

  // Byte access: the read position, more_data and the read-ahead.
  std::optional<InputReader> reader;

  // Writing: the bytes waiting to be written and how many there are.
  std::array<char, output_buffer_size> buffer{};
  std::size_t capacity = 0;
  std::size_t fill = 0;
};

}  // namespace nublo
