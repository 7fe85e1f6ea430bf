// ChannelTable: the numbered channels 1 to 255 of the run: opening a named
// file or device for byte access or for appending text, the end test, byte
// reads, text writes with the CR LF line end, and closing. Every failure
// throws RunFailure with its failure number; the caller fills in the site.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "channels/channel.h"
#include "channels/device_name.h"
#include "channels/file_open.h"
#include "channels/host_path.h"

namespace nublo {

class ChannelTable {
 public:
  static constexpr int max_channel = 255;

  ChannelTable() = default;
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;
  // Closes what is still open, writing out what waits; never throws.
  ~ChannelTable();

  // A name is a device name ("COM1:" and the like) or a file name, which is
  // resolved to its canonical name and found on the host.

  /// Opens the file for reading bytes; a missing file is created empty.
  void open_bytes(std::string_view name, std::int16_t number);
  /// Opens the file for appending text at its first end-of-file mark in the
  /// last 128 bytes, else at its end; a missing file is created empty. A
  /// file already open on a channel, by its canonical name or as the same
  /// host file, is refused.
  void open_append(std::string_view name, std::int16_t number);

  /// -1 once a read has given fewer bytes than asked, else 0. Reads nothing.
  std::int16_t at_end(std::int16_t number);
  /// Up to count bytes from the read position, unchanged; fewer at the end.
  std::string read_bytes(std::int16_t count, std::int16_t number);
  /// Writes the text's bytes unchanged.
  void channel_write_text(std::int16_t number, std::string_view text);
  /// Writes the text and the line end CR LF.
  void channel_write_line(std::int16_t number, std::string_view text);

  /// Closes every channel in number order; what waits is written out first.
  void close_all();
  bool any_open() const;

 private:
  void open_file(std::string_view name, std::int16_t number, OpenKind kind);
  void open_device(DeviceWord word, std::int16_t number, OpenKind kind);
  void check_not_open(const std::string& canonical, const HostFile& host) const;
  static std::unique_ptr<Channel> new_channel(std::int16_t number, OpenKind kind);
  void check_number_free(std::int16_t number) const;
  // The open channel with this number; throws 52 when there is none.
  Channel& channel(std::int16_t number) const;
  void write_text(std::int16_t number, std::string_view text, bool line_end);
  void put_byte(Channel& channel, char byte) {
    if (channel.device && byte == end_of_file_mark) return;
    if (channel.fill == channel.capacity) write_out(channel);
    channel.buffer[channel.fill++] = byte;
  }
  void write_out(Channel& channel);
  void close_channel(Channel& channel);
  // Takes the channel out of the table and closes its handle, ignoring a failure.
  void discard(Channel& channel);

  std::array<std::unique_ptr<Channel>, max_channel + 1> channels_{};
};

}  // namespace nublo
