// ChannelTable: the numbered channels 1 to 255 of the run: opening a named
// file or device for byte access or for appending text, the end test, byte
// reads, text writes with the CR LF line end, and closing. Every failure
// throws RunFailure with its failure number; the caller fills in the site.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "channels/channel.h"
#include "channels/device_name.h"
#include "channels/file_open.h"
#include "channels/host_path.h"
#include "text/locale_text.h"

namespace nublo {

class ChannelTable {
 public:
  static constexpr int max_channel = 255;

  // `host_names`: the locale's encoding, in which file names are found and
  // created on the host.
  explicit ChannelTable(LocaleEncoding host_names = LocaleEncoding::bytes)
      : host_names_(host_names) {}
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

  /// Runs while an input that is a pipe is waited for, when it has nothing
  /// yet, and then every 50 ms: the screen can be brought up to date then.
  void before_waiting_for_input(std::function<void()> hook) { before_waiting_ = std::move(hook); }

  /// Closes every channel in number order; what waits is written out first.
  void close_all();
  bool any_open() const;

  // The copy's fast path. It takes the input in spans and writes the output
  // in batches, committed at points where it can go back: a batch that meets
  // a full disk leaves the output failing exactly where writes of 512 bytes
  // would have failed, and the copy replays from its last commit to get
  // there.

  /// Whether `input` is read ahead (a file or a pipe) and `output` a file
  /// being appended to, so that both can take spans.
  bool spans_possible(std::int16_t input, std::int16_t output) const;
  /// The input's bytes from the read position on that are read ahead (the
  /// next block is read when none are), never past the position limit.
  /// Empty when only an ordinary read can tell what comes: the end, a fault.
  std::string_view read_ahead(std::int16_t number);
  /// Takes `count` of the bytes read_ahead() gave, as that many reads of one
  /// byte would.
  void take_read_ahead(std::int16_t number, std::size_t count);
  std::int64_t read_position(std::int16_t number) const;
  /// Whether the input is read at positions (a file), so that read_ahead()
  /// never waits; else it is a pipe, read as its bytes come.
  bool reads_at_positions(std::int16_t number) const;
  /// Back to an earlier read position within the block read ahead.
  void rewind_read(std::int16_t number, std::int64_t position);

  /// Batching on: writes wait for commit_output(). Off: they go out every
  /// 512 bytes again; nothing may wait then.
  void batch_writes(std::int16_t number, bool on);
  /// Where bytes can be put straight into the waiting batch, and how many;
  /// nothing when the output is not batching or has failed.
  std::span<char> batch_space(std::int16_t number);
  /// Takes the first `count` bytes of batch_space() as written.
  void batch_appended(std::int16_t number, std::size_t count);
  enum class Commit { done, fails_later, replay_needed, refused };
  /// Writes out what waits. When the disk fills, the output from then on
  /// fails where writes of 512 bytes would have failed: at a byte still to
  /// come (fails_later), or at a byte already put (replay_needed), which
  /// fails when it is put again after rewind_output(). A write the system
  /// refuses throws its failure.
  Commit commit_output(std::int16_t number);
  /// Hands what waits to be written while the next batch fills; the last
  /// batch handed over must have been settled. False when nothing was
  /// handed over: commit_output() then writes what waits, if anything.
  bool submit_output(std::int16_t number);
  /// Waits for the batch handed over and says what became of it, as
  /// commit_output() would have said when it was handed over: when it is
  /// not done, the batch filled since is dropped and the output is where it
  /// was at the hand-over. refused: raise_refused_write() throws the failure.
  Commit settle_output(std::int16_t number);
  [[noreturn]] void raise_refused_write(std::int16_t number);
  /// Bytes put on the output so far in this run.
  std::int64_t output_count(std::int16_t number) const;
  /// After replay_needed: the count of bytes put goes back to `count`.
  void rewind_output(std::int16_t number, std::int64_t count);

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
    if (channel.fill >= channel.room) {
      put_byte_slow(channel, byte);
      return;
    }
    channel.buffer[channel.fill++] = byte;
  }
  void put_byte_slow(Channel& channel, char byte);
  void write_out(Channel& channel);
  // What became of a write of `size` bytes that started when `written`
  // bytes of the run's text were in the file.
  Commit write_outcome(Channel& channel, std::size_t size, const WriteResult& result);
  // Waits for the batch handed to the writer, if any, and takes its outcome.
  Commit settle(Channel& channel);
  static void set_room(Channel& channel);
  Channel& output_channel(std::int16_t number) const;
  void close_channel(Channel& channel);
  // Takes the channel out of the table and closes its handle, ignoring a failure.
  void discard(Channel& channel);

  std::array<std::unique_ptr<Channel>, max_channel + 1> channels_{};
  // The failure of a write the system refused, until it is raised.
  std::uint16_t refused_failure_ = 0;
  std::function<void()> before_waiting_;
  LocaleEncoding host_names_;
};

}  // namespace nublo
