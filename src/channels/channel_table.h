// ChannelTable: the numbered channels 1 to 255 of the run: opening a named
// file or device for byte access or for appending text, the end test, byte
// reads, text writes with the CR LF line end, and closing. Every failure
// throws RunFailure with its failure number; the caller fills in the site.
// Reading is each channel's InputReader, writing its ChannelWriter.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "channels/channel.h"
#include "channels/console_device.h"
#include "channels/device_name.h"
#include "channels/file_open.h"
#include "channels/host_path.h"
#include "channels/output_queue.h"
#include "channels/pipe_waits.h"
#include "text/locale_text.h"

namespace nublo {

// The two channels of the copy's fast path, which takes the input in spans
// and writes the output in batches.
struct SpanChannels {
  InputReader& input;
  OutputQueue& output;
};

class ChannelTable {
 public:
  static constexpr int max_channel = 255;

  // `host_names`: how the host spells names (the locale's encoding), in which
  // file names are found and created on the host.
  explicit ChannelTable(HostNames host_names = {}) : host_names_(host_names) {}
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;
  // Closes what is still open, writing out the bytes not yet written; never throws.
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

  /// True once a read has given fewer bytes than asked. Reads nothing.
  bool at_end(std::int16_t number);
  /// Up to count bytes from the read position, unchanged; fewer at the end.
  std::string read_bytes(std::int16_t count, std::int16_t number);
  /// Writes the text's bytes unchanged.
  void write_text(std::int16_t number, std::string_view text);
  /// Writes the text and the line end CR LF.
  void write_line(std::int16_t number, std::string_view text);

  /// What the waits on pipes and devices watch besides the stop (the
  /// keyboard) and what they run first (drawing the screen). A key there
  /// throws KeyStop out of the operation that waited, a stop SignalEnd.
  void set_wait_hooks(WaitHooks hooks) { waits_.set_hooks(std::move(hooks)); }
  /// The terminal the run draws on: an output opened on it, by whatever
  /// name, is the console, and its bytes are shown in the screen's cells.
  void set_console_device(ConsoleDevice console) { console_ = std::move(console); }
  /// From now on what is still to be written to a pipe or a device gets at
  /// most a second, and the keyboard is no longer watched: the copy was stopped.
  void drain_waits() { waits_.drain(); }
  /// end_run begins: a key or a stop during a wait no longer ends
  /// it but starts the drain.
  void drain_on_key_or_stop() { waits_.drain_on_key_or_stop(); }

  /// Closes every channel in number order; the bytes not yet written go out first.
  void close_all();
  bool any_open() const;
  bool is_open(std::int16_t number) const;

  /// The input's reader and the output's writer, when the input is read
  /// ahead (a file or a pipe) and the output is a file or the null device
  /// being appended to, so that both can take spans. They stay valid while both are open: a
  /// failure that closes one leaves the copy.
  std::optional<SpanChannels> span_channels(std::int16_t input, std::int16_t output);
  /// The output's ChannelWriter::batch(), closing the channel when that
  /// fails as a short write.
  void batch_writes(std::int16_t number, bool on);

 private:
  // A file name's host file, and the name it resolved to.
  struct FoundFile {
    std::string canonical;
    HostFile host;
  };

  // The steps of opening a file, in their order.
  void open_file(std::string_view name, std::int16_t number, OpenKind kind);
  FoundFile find_file(std::string_view name, std::int16_t number, OpenKind kind) const;
  void check_number_free(std::int16_t number) const;
  void check_not_open(const std::string& canonical, const HostFile& host) const;
  std::unique_ptr<Channel> open_found_file(const FoundFile& found, std::int16_t number,
                                           OpenKind kind);
  // What an appending open's character device is: the null device, the
  // console, or another device.
  WriteTarget device_target(const OpenedFile& file) const;
  static void prepare_transfer(Channel& channel, OpenKind kind);
  void attach_reader(Channel& channel);
  void install(std::unique_ptr<Channel> channel);

  void open_device(DeviceWord word, std::int16_t number, OpenKind kind);
  static ChannelHandle open_serial_port(DeviceWord word);
  // A record for the handle; with a writer of that kind of output when it
  // is for appending.
  std::unique_ptr<Channel> new_channel(std::int16_t number, OpenKind kind, ChannelHandle&& handle,
                                       WriteTarget target);

  // The open channel with this number; throws 52 when there is none.
  Channel& channel(std::int16_t number) const;
  // The same, and 54 when it is not for writing.
  Channel& output_channel(std::int16_t number) const;
  // Runs a call of the channel's writer; a failure that closes the channel
  // takes it out of the table before the failure goes on.
  template <class Call>
  void on_writer(Channel& channel, Call&& call);
  void write_request(std::int16_t number, std::string_view text, bool line_end);
  void close_channel(Channel& channel);
  // Takes the channel out of the table and closes its handle, ignoring a failure.
  void discard(Channel& channel);

  std::array<std::unique_ptr<Channel>, max_channel + 1> channels_{};
  PipeWaits waits_;
  HostNames host_names_;
  std::optional<ConsoleDevice> console_;
};

}  // namespace nublo
