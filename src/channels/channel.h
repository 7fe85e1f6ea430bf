// Channel: one open channel: what it is (its number, and what the system
// said of its file at the open), the handle it owns, and its reading side
// (byte access) or its writing side (text output).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "channels/channel_handle.h"
#include "channels/channel_writer.h"
#include "channels/input_reader.h"

namespace nublo {

struct ChannelIdentity {
  std::uint8_t number = 0;
  bool device = false;  // a character device rather than a file
  // The host file's identity, for the test that a file is not appended to itself.
  dev_t host_device = 0;
  ino_t host_inode = 0;
  // The name after resolution; empty for a channel opened on a device name.
  std::string canonical_name;
};

struct Channel {
  Channel(std::uint8_t number, ChannelHandle&& owned) : handle(std::move(owned)) {
    identity.number = number;
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  // The writer's and the reader's threads end before the handle they call
  // on is closed.
  ~Channel() { end_writer_and_reader(); }
  /// Ends the writer and the reader, then closes the handle: 0, or the
  /// error of the close.
  int close() {
    end_writer_and_reader();
    return handle.close();
  }

  ChannelIdentity identity;
  ChannelHandle handle;
  // Byte access: the read position, more_data and the read-ahead.
  std::optional<InputReader> reader;
  // Text output: the bytes waiting to be written, the batches, a full disk.
  std::optional<ChannelWriter> writer;

 private:
  void end_writer_and_reader() noexcept {
    if (writer) writer->before_close();
    writer.reset();
    reader.reset();
  }
};

}  // namespace nublo
