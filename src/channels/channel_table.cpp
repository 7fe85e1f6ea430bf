#include "channels/channel_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "channels/file_name.h"
#include "channels/host_error.h"
#include "channels/host_io.h"
#include "base/run_failure.h"

namespace nublo {
namespace {

[[noreturn]] void fail(std::uint16_t code) { throw RunFailure{code}; }

bool valid_number(std::int16_t number) {
  return number >= 1 && number <= ChannelTable::max_channel;
}

// Closes a handle that no channel holds, for a failed open.
struct HandleGuard {
  int handle;
  std::optional<termios> saved_terminal;
  ~HandleGuard() {
    if (handle < 0) return;
    if (saved_terminal) restore_terminal(handle, *saved_terminal);
    host_close(handle);
  }
  int release() { return std::exchange(handle, -1); }
};

}  // namespace

ChannelTable::~ChannelTable() {
  for (auto& slot : channels_) {
    if (!slot) continue;
    settle(*slot);
    if (slot->mode == ChannelMode::appending && slot->fill > 0 && !slot->fail_at) {
      host_write(slot->handle, slot->buffer.get(), slot->fill);
    }
    discard(*slot);
  }
}

void ChannelTable::open_bytes(std::string_view name, std::int16_t number) {
  open_file(name, number, OpenKind::byte_access);
}

void ChannelTable::open_append(std::string_view name, std::int16_t number) {
  open_file(name, number, OpenKind::appending);
}

void ChannelTable::check_number_free(std::int16_t number) const {
  if (!valid_number(number)) fail(failure_code::bad_file_name_or_number);
  if (channels_[static_cast<std::size_t>(number)]) fail(failure_code::file_already_open);
}

void ChannelTable::open_file(std::string_view name, std::int16_t number, OpenKind kind) {
  if (name.empty()) fail(failure_code::bad_file_name_or_number);
  if (const DeviceWord word = device_word(name); word != DeviceWord::none) {
    check_number_free(number);
    open_device(word, number, kind);
    return;
  }
  const auto working_directory = host_working_directory();
  const ResolvedName resolved =
      resolve_name(name, host_drive_context(working_directory, host_names_));
  check_number_free(number);
  const HostFile host = find_host_file(resolved, working_directory, host_names_);
  if (kind == OpenKind::appending) check_not_open(resolved.canonical, host);
  if (host.failure != 0) fail(host.failure);

  const OpenedFile file = open_host_file(host.path, kind);
  HandleGuard guard{file.handle, std::nullopt};
  std::unique_ptr<Channel> record = new_channel(number, kind);
  Channel& ch = *record;
  ch.handle = file.handle;
  ch.host_device = file.status.st_dev;
  ch.host_inode = file.status.st_ino;
  ch.canonical_name = resolved.canonical;
  ch.device = S_ISCHR(file.status.st_mode);

  if (ch.device) {
    ch.console_output = is_console_output(ch.handle);
    guard.saved_terminal = set_raw_transfer(ch.handle);
    ch.saved_terminal = guard.saved_terminal;
    if (kind == OpenKind::appending) {
      ch.mode = ChannelMode::writing_text;
      ch.capacity = device_buffer_size;
    }
  } else if (kind == OpenKind::appending) {
    seek_append_start(ch.handle);
  }
  set_room(ch);
  if (kind == OpenKind::byte_access) {
    // Only a regular file or a disk is read at a position; a pipe or a
    // socket gives its bytes in order, like a device.
    const bool positioned = !ch.device && ::lseek(ch.handle, 0, SEEK_CUR) >= 0;
    ch.reader.emplace(ch.handle, positioned, ch.device);
    ch.reader->before_waiting(&before_waiting_);
  }
  guard.release();
  channels_[static_cast<std::size_t>(number)] = std::move(record);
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
    const bool same_name = !slot->canonical_name.empty() && slot->canonical_name == canonical;
    const bool same_file = known && !slot->device && slot->host_device == status.st_dev &&
                           slot->host_inode == status.st_ino;
    if (same_name || same_file) fail(failure_code::file_already_open);
  }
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
  // Not waiting for the port's carrier to open it; its writes wait as usual.
  const int handle = host_open(serial_port_path(word), O_WRONLY | O_NONBLOCK);
  if (handle < 0) fail(failure_code::device_unavailable);
  HandleGuard guard{handle, std::nullopt};
  guard.saved_terminal = set_raw_transfer(handle);
  const int flags = ::fcntl(handle, F_GETFL);
  if (flags < 0 || ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    fail(failure_code::device_io_error);
  }
  if (kind == OpenKind::byte_access) fail(failure_code::bad_file_mode);

  std::unique_ptr<Channel> record = new_channel(number, kind);
  record->mode = ChannelMode::writing_text;
  record->handle = handle;
  record->device = true;
  record->saved_terminal = guard.saved_terminal;
  record->capacity = device_buffer_size;
  set_room(*record);
  guard.release();
  channels_[static_cast<std::size_t>(number)] = std::move(record);
}

std::unique_ptr<Channel> ChannelTable::new_channel(std::int16_t number, OpenKind kind) {
  std::unique_ptr<Channel> record;
  try {
    record = std::make_unique<Channel>();
  } catch (const std::bad_alloc&) {
    fail(failure_code::out_of_memory);
  }
  record->number = static_cast<std::uint8_t>(number);
  record->mode = kind == OpenKind::byte_access ? ChannelMode::byte_access : ChannelMode::appending;
  if (kind == OpenKind::appending) {
    // Room for a batch; pages that are never filled are never touched.
    record->buffer = page_buffer(batch_buffer_size);
    if (!record->buffer) fail(failure_code::out_of_memory);
    record->capacity = output_buffer_size;
  }
  return record;
}

Channel& ChannelTable::channel(std::int16_t number) const {
  if (!valid_number(number) || !channels_[static_cast<std::size_t>(number)]) {
    fail(failure_code::bad_file_name_or_number);
  }
  return *channels_[static_cast<std::size_t>(number)];
}

std::int16_t ChannelTable::at_end(std::int16_t number) {
  const Channel& ch = channel(number);
  if (ch.mode != ChannelMode::byte_access) fail(failure_code::bad_file_mode);
  return ch.reader->more_data() ? 0 : -1;
}

std::string ChannelTable::read_bytes(std::int16_t count, std::int16_t number) {
  Channel& ch = channel(number);
  if (ch.mode != ChannelMode::byte_access) fail(failure_code::input_past_end);
  if (count < 0) fail(failure_code::illegal_function_call);
  if (count == 0) return {};
  return ch.reader->read(static_cast<std::size_t>(count));
}

void ChannelTable::channel_write_text(std::int16_t number, std::string_view text) {
  write_text(number, text, false);
}

void ChannelTable::channel_write_line(std::int16_t number, std::string_view text) {
  write_text(number, text, true);
}

// One write request: its bytes, the line end if asked, and on a device the
// held byte goes out when the request ends.
void ChannelTable::write_text(std::int16_t number, std::string_view text, bool line_end) {
  Channel& ch = channel(number);
  if (ch.mode == ChannelMode::byte_access) {
    if (text.empty() && !line_end) return;
    fail(failure_code::bad_file_mode);
  }
  for (const char byte : text) put_byte(ch, byte);
  if (line_end) {
    put_byte(ch, '\r');
    put_byte(ch, '\n');
  }
  if (ch.device) write_out(ch);
}

// How many bytes the next puts can store before the slow path must act. A
// file's text goes out in pieces that end at multiples of 512 bytes of the
// text, so a full disk fails the same put however the text was batched.
void ChannelTable::set_room(Channel& ch) {
  if (ch.mode == ChannelMode::byte_access || ch.device || ch.fail_at) {
    ch.room = 0;
  } else if (ch.batched) {
    ch.room = batch_buffer_size;
  } else {
    ch.room = output_buffer_size - static_cast<std::size_t>(ch.written) % output_buffer_size;
  }
}

void ChannelTable::put_byte_slow(Channel& ch, char byte) {
  if (ch.fail_at) {
    // The disk is full: the byte whose 512-byte write would have come back
    // short fails; the bytes before it are in the file or would still wait.
    if (ch.put_count == *ch.fail_at) {
      discard(ch);
      fail(failure_code::disk_full);
    }
    ++ch.put_count;
    return;
  }
  if (ch.device) {
    if (byte == end_of_file_mark) return;
    if (ch.fill == ch.capacity) write_out(ch);
  } else {
    write_out(ch);
  }
  ch.buffer[ch.fill++] = byte;
}

// Writes the waiting bytes at the file's position. Fewer written than given
// closes the channel (the bytes written stay) and fails as a full disk, or
// as a device error on a device; a refused write leaves the channel open.
void ChannelTable::write_out(Channel& ch) {
  const std::size_t n = std::exchange(ch.fill, 0);
  if (n == 0) return;
  const WriteResult result = host_write(ch.handle, ch.buffer.get(), n);
  ch.written += static_cast<std::int64_t>(result.written);
  set_room(ch);
  if (result.written == n) return;
  if (result.error == 0 || is_short_write(result.error)) {
    if (ch.console_output && result.written + 1 == n) return;
    const bool device = ch.device;
    discard(ch);
    fail(device ? failure_code::device_io_error : failure_code::disk_full);
  }
  fail(host_failure(ch.device ? HostCall::device_io : HostCall::file_io, result.error));
}

Channel& ChannelTable::output_channel(std::int16_t number) const {
  Channel& ch = channel(number);
  if (ch.mode == ChannelMode::byte_access) fail(failure_code::bad_file_mode);
  return ch;
}

bool ChannelTable::spans_possible(std::int16_t input, std::int16_t output) const {
  if (!valid_number(input) || !valid_number(output)) return false;
  const auto& in = channels_[static_cast<std::size_t>(input)];
  const auto& out = channels_[static_cast<std::size_t>(output)];
  return in && out && in->mode == ChannelMode::byte_access && in->reader->reads_ahead() &&
         out->mode == ChannelMode::appending;
}

std::string_view ChannelTable::read_ahead(std::int16_t number) {
  Channel& ch = channel(number);
  if (ch.mode != ChannelMode::byte_access) return {};
  return ch.reader->ahead();
}

void ChannelTable::take_read_ahead(std::int16_t number, std::size_t count) {
  channel(number).reader->take(count);
}

std::int64_t ChannelTable::read_position(std::int16_t number) const {
  return channel(number).reader->position();
}

bool ChannelTable::reads_at_positions(std::int16_t number) const {
  const Channel& ch = channel(number);
  return ch.mode == ChannelMode::byte_access && ch.reader->positioned();
}

void ChannelTable::rewind_read(std::int16_t number, std::int64_t position) {
  channel(number).reader->rewind_to(position);
}

void ChannelTable::batch_writes(std::int16_t number, bool on) {
  Channel& ch = output_channel(number);
  if (ch.device || ch.batched == on) return;
  // What waits when batching ends goes out now, as unbatched puts would
  // have written it by then.
  if (!on) {
    if (settle(ch) == Commit::refused) raise_refused_write(number);
    write_out(ch);
  }
  ch.batched = on;
  set_room(ch);
}

std::span<char> ChannelTable::batch_space(std::int16_t number) {
  Channel& ch = output_channel(number);
  if (!ch.batched || ch.device || ch.fail_at || ch.fill >= ch.room) return {};
  return {ch.buffer.get() + ch.fill, ch.room - ch.fill};
}

void ChannelTable::batch_appended(std::int16_t number, std::size_t count) {
  Channel& ch = output_channel(number);
  ch.fill += std::min(count, ch.room - std::min(ch.room, ch.fill));
}

ChannelTable::Commit ChannelTable::commit_output(std::int16_t number) {
  Channel& ch = output_channel(number);
  Commit outcome = settle(ch);
  if (outcome == Commit::done) {
    if (ch.fail_at) return Commit::fails_later;
    if (ch.device) return Commit::done;
    const std::size_t n = std::exchange(ch.fill, 0);
    if (n == 0) return Commit::done;
    outcome = write_outcome(ch, n, host_write(ch.handle, ch.buffer.get(), n));
  }
  if (outcome == Commit::refused) raise_refused_write(number);
  return outcome;
}

bool ChannelTable::submit_output(std::int16_t number) {
  Channel& ch = output_channel(number);
  if (ch.in_flight > 0 || ch.fail_at || ch.device || !ch.batched || ch.fill == 0) return false;
  if (!ch.writer) {
    ch.spare = page_buffer(batch_buffer_size);
    if (!ch.spare) return false;
    ch.writer = std::make_unique<BackgroundIo>();
  }
  ch.in_flight = std::exchange(ch.fill, 0);
  std::swap(ch.buffer, ch.spare);
  ch.writer->start_write(ch.handle, ch.spare.get(), ch.in_flight);
  return true;
}

ChannelTable::Commit ChannelTable::settle_output(std::int16_t number) {
  return settle(output_channel(number));
}

void ChannelTable::raise_refused_write(std::int16_t) {
  fail(std::exchange(refused_failure_, failure_code::device_io_error));
}

ChannelTable::Commit ChannelTable::settle(Channel& ch) {
  if (ch.in_flight == 0) return Commit::done;
  const std::size_t n = std::exchange(ch.in_flight, 0);
  const Commit outcome = write_outcome(ch, n, ch.writer->finish());
  // write_outcome() has set the room; what was put since is dropped.
  if (outcome != Commit::done) ch.fill = 0;
  return outcome;
}

ChannelTable::Commit ChannelTable::write_outcome(Channel& ch, std::size_t n,
                                                 const WriteResult& result) {
  const std::int64_t put = ch.written + static_cast<std::int64_t>(n);
  ch.written += static_cast<std::int64_t>(result.written);
  if (result.written == n) {
    set_room(ch);
    return Commit::done;
  }
  if (result.error != 0 && !is_short_write(result.error)) {
    set_room(ch);
    refused_failure_ = host_failure(HostCall::file_io, result.error);
    return Commit::refused;
  }
  // Writes of 512 bytes would have met the full disk with the piece that
  // holds the first byte that did not fit, and failed when the byte after
  // that piece was put.
  const auto piece = static_cast<std::int64_t>(output_buffer_size);
  ch.fail_at = (ch.written / piece + 1) * piece;
  ch.put_count = put;
  set_room(ch);
  return *ch.fail_at < put ? Commit::replay_needed : Commit::fails_later;
}

std::int64_t ChannelTable::output_count(std::int16_t number) const {
  const Channel& ch = channel(number);
  return ch.fail_at ? ch.put_count
                    : ch.written + static_cast<std::int64_t>(ch.in_flight + ch.fill);
}

void ChannelTable::rewind_output(std::int16_t number, std::int64_t count) {
  Channel& ch = output_channel(number);
  if (ch.fail_at) ch.put_count = count;
}

void ChannelTable::close_all() {
  for (auto& slot : channels_) {
    if (slot) close_channel(*slot);
  }
}

// Writes out what waits and closes the handle. A failure closes the channel
// and takes it out of the table before it is raised.
void ChannelTable::close_channel(Channel& ch) {
  const std::uint8_t number = ch.number;
  if (settle(ch) == Commit::refused) {
    discard(ch);
    raise_refused_write(number);
  }
  if (ch.fail_at) {
    // The last write-out would have come back short too.
    discard(ch);
    fail(failure_code::disk_full);
  }
  if (ch.mode == ChannelMode::appending) {
    try {
      write_out(ch);
    } catch (const RunFailure&) {
      if (channels_[number]) discard(ch);
      throw;
    }
  }
  if (ch.saved_terminal) restore_terminal(ch.handle, *ch.saved_terminal);
  ch.writer.reset();
  ch.reader.reset();
  const bool device = ch.device;
  const int result = host_close(ch.handle);
  const int error = errno;
  channels_[number].reset();
  if (result != 0) fail(host_failure(device ? HostCall::device_io : HostCall::file_io, error));
}

void ChannelTable::discard(Channel& ch) {
  // The threads' calls on the handle end before it is closed.
  ch.writer.reset();
  ch.reader.reset();
  if (ch.saved_terminal) restore_terminal(ch.handle, *ch.saved_terminal);
  host_close(ch.handle);
  channels_[ch.number].reset();
}

bool ChannelTable::any_open() const {
  for (const auto& slot : channels_) {
    if (slot) return true;
  }
  return false;
}

}  // namespace nublo
