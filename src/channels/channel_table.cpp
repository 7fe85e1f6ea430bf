#include "channels/channel_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "base/run_failure.h"
#include "channels/file_name.h"
#include "channels/host_error.h"
#include "channels/host_io.h"
#include "system/terminal_device.h"

namespace nublo {
namespace {

[[noreturn]] void fail(std::uint16_t code) { throw RunFailure{code}; }

bool valid_number(std::int16_t number) {
  return number >= 1 && number <= ChannelTable::max_channel;
}

}  // namespace

ChannelTable::~ChannelTable() {
  for (auto& slot : channels_) {
    if (!slot) continue;
    if (slot->writer) slot->writer->write_out_quietly();
    discard(*slot);
  }
}

void ChannelTable::open_bytes(std::string_view name, std::int16_t number) {
  open_file(name, number, OpenKind::byte_access);
}

void ChannelTable::open_append(std::string_view name, std::int16_t number) {
  open_file(name, number, OpenKind::appending);
}

// A device name opens the device; a file name is found on the host, opened,
// made ready for its transfer and given its reader. A failed step leaves
// nothing open.
void ChannelTable::open_file(std::string_view name, std::int16_t number, OpenKind kind) {
  if (name.empty()) fail(failure_code::bad_file_name_or_number);
  if (const DeviceWord word = device_word(name); word != DeviceWord::none) {
    check_number_free(number);
    open_device(word, number, kind);
    return;
  }
  const FoundFile found = find_file(name, number, kind);
  std::unique_ptr<Channel> channel = open_found_file(found, number, kind);
  prepare_transfer(*channel, kind);
  if (kind == OpenKind::byte_access) attach_reader(*channel);
  install(std::move(channel));
}

// The name resolved, the number free, the host file found and, for
// appending, open on no channel: in this order, which says which failure
// an open with more than one fault reports.
ChannelTable::FoundFile ChannelTable::find_file(std::string_view name, std::int16_t number,
                                                OpenKind kind) const {
  const auto working_directory = host_working_directory();
  ResolvedName resolved = resolve_name(name, host_drive_context(working_directory, host_names_));
  check_number_free(number);
  HostFile host = find_host_file(resolved, working_directory, host_names_);
  if (kind == OpenKind::appending) check_not_open(resolved.canonical, host);
  if (host.failure != 0) fail(host.failure);
  return {std::move(resolved.canonical), std::move(host)};
}

void ChannelTable::check_number_free(std::int16_t number) const {
  if (!valid_number(number)) fail(failure_code::bad_file_name_or_number);
  if (channels_[static_cast<std::size_t>(number)]) fail(failure_code::file_already_open);
}

// The duplicate-name test of an appending open: the canonical name of a
// channel open on a file name, or the same host file however it was named,
// so that a file is never appended to itself. A device may be both.
void ChannelTable::check_not_open(const std::string& canonical, const HostFile& host) const {
  struct stat status {};
  const bool known = host.failure == 0 && host.exists && ::stat(host.path.c_str(), &status) == 0 &&
                     !S_ISCHR(status.st_mode);
  for (const auto& slot : channels_) {
    if (!slot) continue;
    const ChannelIdentity& open = slot->identity;
    const bool same_name = !open.canonical_name.empty() && open.canonical_name == canonical;
    const bool same_file = known && !open.device && open.host_device == status.st_dev &&
                           open.host_inode == status.st_ino;
    if (same_name || same_file) fail(failure_code::file_already_open);
  }
}

// The host file opened and its record made, with what the system said of
// the file. A device written to is written without blocking.
std::unique_ptr<Channel> ChannelTable::open_found_file(const FoundFile& found, std::int16_t number,
                                                       OpenKind kind) {
  const OpenedFile file = open_host_file(found.host.path, kind, waits_);
  ChannelHandle handle(file.handle);
  const bool device = S_ISCHR(file.status.st_mode);
  const WriteTarget target = device                          ? device_target(file)
                             : S_ISFIFO(file.status.st_mode) ? WriteTarget::named_pipe
                                                             : WriteTarget::file;
  if (kind == OpenKind::appending && target == WriteTarget::device &&
      set_non_blocking(file.handle) != 0) {
    fail(host_failure(HostCall::device_io, errno));
  }
  std::unique_ptr<Channel> channel = new_channel(number, kind, std::move(handle), target);
  ChannelIdentity& identity = channel->identity;
  identity.device = device;
  identity.host_device = file.status.st_dev;
  identity.host_inode = file.status.st_ino;
  identity.canonical_name = found.canonical;
  return channel;
}

// Nothing written to the null device can be seen: it is written as a file.
// The terminal the run draws on, however it was named, is the console.
WriteTarget ChannelTable::device_target(const OpenedFile& file) const {
  if (is_null_device(file.status)) return WriteTarget::null_device;
  if (console_ && terminal_device(file.handle) == console_->terminal) return WriteTarget::console;
  return WriteTarget::device;
}

// Appended text starts at the file's first end-of-file mark near its end,
// else at its end. A device's settings are left as they are: only the
// serial ports, opened by their device names, are switched to raw transfer.
void ChannelTable::prepare_transfer(Channel& channel, OpenKind kind) {
  if (!channel.identity.device && kind == OpenKind::appending) {
    seek_append_start(channel.handle.fd());
  }
}

void ChannelTable::attach_reader(Channel& channel) {
  const int fd = channel.handle.fd();
  // Only a regular file or a disk is read at a position; a pipe or a
  // socket gives its bytes in order, like a device.
  const bool positioned = !channel.identity.device && ::lseek(fd, 0, SEEK_CUR) >= 0;
  channel.reader.emplace(fd, positioned, channel.identity.device);
  // What is not read at a position can keep a read waiting: the wait for it
  // watches the keyboard and the stop.
  if (!positioned) channel.reader->wait_with(&waits_);
}

void ChannelTable::install(std::unique_ptr<Channel> channel) {
  const std::size_t number = channel->identity.number;
  channels_[number] = std::move(channel);
}

// KYBD, SCRN, CONS and the printers take no channel; PIPE is not there; a
// serial port is opened as a text output channel in raw transfer.
void ChannelTable::open_device(DeviceWord word, std::int16_t number, OpenKind kind) {
  switch (word) {
    case DeviceWord::pipe:
      fail(failure_code::device_unavailable);
    case DeviceWord::serial_1:
    case DeviceWord::serial_2:
      break;
    default:
      fail(failure_code::bad_file_mode);
  }
  ChannelHandle handle = open_serial_port(word);
  if (kind == OpenKind::byte_access) fail(failure_code::bad_file_mode);
  std::unique_ptr<Channel> channel =
      new_channel(number, kind, std::move(handle), WriteTarget::device);
  channel->identity.device = true;
  install(std::move(channel));
}

// Not waiting for the port's carrier to open it; it stays non-blocking, so
// that each wait for room is one that watches the keyboard and the stop.
ChannelHandle ChannelTable::open_serial_port(DeviceWord word) {
  const int fd = host_open(serial_port_path(word), O_WRONLY | O_NONBLOCK);
  if (fd < 0) fail(failure_code::device_unavailable);
  ChannelHandle handle(fd);
  handle.set_raw_transfer();
  return handle;
}

std::unique_ptr<Channel> ChannelTable::new_channel(std::int16_t number, OpenKind kind,
                                                   ChannelHandle&& handle, WriteTarget target) {
  std::unique_ptr<Channel> channel;
  try {
    channel = std::make_unique<Channel>(static_cast<std::uint8_t>(number), std::move(handle));
  } catch (const std::bad_alloc&) {
    fail(failure_code::out_of_memory);
  }
  if (kind == OpenKind::appending) {
    OutputLinks links{.waits = &waits_};
    if (target == WriteTarget::console) links.show = console_->show;
    channel->writer.emplace(output_target(channel->handle.fd(), target, std::move(links)));
  }
  return channel;
}

Channel& ChannelTable::channel(std::int16_t number) const {
  if (!valid_number(number) || !channels_[static_cast<std::size_t>(number)]) {
    fail(failure_code::bad_file_name_or_number);
  }
  return *channels_[static_cast<std::size_t>(number)];
}

Channel& ChannelTable::output_channel(std::int16_t number) const {
  Channel& ch = channel(number);
  if (!ch.writer) fail(failure_code::bad_file_mode);
  return ch;
}

bool ChannelTable::at_end(std::int16_t number) {
  const Channel& ch = channel(number);
  if (!ch.reader) fail(failure_code::bad_file_mode);
  return !ch.reader->more_data();
}

std::string ChannelTable::read_bytes(std::int16_t count, std::int16_t number) {
  Channel& ch = channel(number);
  if (!ch.reader) fail(failure_code::input_past_end);
  if (count < 0) fail(failure_code::illegal_function_call);
  if (count == 0) return {};
  return ch.reader->read(static_cast<std::size_t>(count));
}

void ChannelTable::write_text(std::int16_t number, std::string_view text) {
  write_request(number, text, false);
}

void ChannelTable::write_line(std::int16_t number, std::string_view text) {
  write_request(number, text, true);
}

template <class Call>
void ChannelTable::on_writer(Channel& ch, Call&& call) {
  try {
    call(*ch.writer);
  } catch (const RunFailure&) {
    if (ch.writer->closes_channel()) discard(ch);
    throw;
  }
}

void ChannelTable::write_request(std::int16_t number, std::string_view text, bool line_end) {
  Channel& ch = channel(number);
  if (!ch.writer) {
    if (text.empty() && !line_end) return;
    fail(failure_code::bad_file_mode);
  }
  on_writer(ch, [&](ChannelWriter& writer) { writer.put_request(text, line_end); });
}

std::optional<SpanChannels> ChannelTable::span_channels(std::int16_t input, std::int16_t output) {
  if (!valid_number(input) || !valid_number(output)) return std::nullopt;
  Channel* in = channels_[static_cast<std::size_t>(input)].get();
  Channel* out = channels_[static_cast<std::size_t>(output)].get();
  if (!in || !out || !in->reader || !in->reader->reads_ahead() || !out->writer ||
      !out->writer->takes_batches()) {
    return std::nullopt;
  }
  return SpanChannels{*in->reader, out->writer->batches()};
}

void ChannelTable::batch_writes(std::int16_t number, bool on) {
  on_writer(output_channel(number), [&](ChannelWriter& writer) { writer.batch(on); });
}

void ChannelTable::close_all() {
  for (auto& slot : channels_) {
    if (slot) close_channel(*slot);
  }
}

// Writes out the bytes not yet written and closes the handle. A failure closes the channel
// and takes it out of the table before it is raised.
void ChannelTable::close_channel(Channel& ch) {
  if (ch.writer) {
    try {
      ch.writer->write_out_for_close();
    } catch (const RunFailure&) {
      discard(ch);
      throw;
    }
  }
  const bool device = ch.identity.device;
  const int error = ch.close();
  channels_[ch.identity.number].reset();
  if (error != 0) fail(host_failure(device ? HostCall::device_io : HostCall::file_io, error));
}

void ChannelTable::discard(Channel& ch) { channels_[ch.identity.number].reset(); }

bool ChannelTable::is_open(std::int16_t number) const {
  return valid_number(number) && channels_[static_cast<std::size_t>(number)] != nullptr;
}

bool ChannelTable::any_open() const {
  for (const auto& slot : channels_) {
    if (slot) return true;
  }
  return false;
}

}  // namespace nublo
