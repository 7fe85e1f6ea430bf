// Channel: the record of one open channel, and the fixed sizes of the
// channels' buffers and marks.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <array>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "channels/background_io.h"
#include "channels/input_reader.h"
#include "channels/page_buffer.h"

namespace nublo {

enum class ChannelMode : std::uint8_t {
  writing_text = 2,  // an appending open that met a character device
  appending = 8,     // appending text to a file
  byte_access = 32,  // reading bytes
};

// Text for a file goes out in writes of this many bytes, each ending at a
// multiple of this size in the text the run appends.
inline constexpr std::size_t output_buffer_size = 512;
// While the copy batches its writes, this many bytes can wait for a commit:
// the output of 512 KiB of input, form feeds doubled. Only the pages that are
// written to take memory.
inline constexpr std::size_t batch_buffer_size = 1024 * 1024 + 1024;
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
  PageBuffer buffer;
  std::size_t capacity = 0;
  std::size_t fill = 0;
  // How many bytes can be put before the slow path must act: the end of the
  // current 512-byte piece, the batch buffer's end, or 0 when every put must
  // be looked at.
  std::size_t room = 0;
  // Bytes of this run's text that reached the file.
  std::int64_t written = 0;
  // Writes wait for commit_output() instead of going out every 512 bytes.
  bool batched = false;
  // A batch handed to the writer by submit_output(): its bytes, in `spare`,
  // are being written while the next batch fills `buffer`. The writer goes
  // (and its write ends) before the buffers do.
  PageBuffer spare;
  std::unique_ptr<BackgroundIo> writer;
  std::size_t in_flight = 0;
  // After a batched write came back short: the index, in this run's text, of
  // the byte whose put fails as the 512-byte writes would have failed, and
  // the count of bytes put so far.
  std::optional<std::int64_t> fail_at;
  std::int64_t put_count = 0;
};

}  // namespace nublo
