#include "channels/input_reader.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "base/run_failure.h"
#include "channels/host_error.h"
#include "channels/host_io.h"
#include "channels/pipe_waits.h"

namespace nublo {

InputReader::InputReader(int fd, bool positioned, bool device, std::int64_t position)
    : fd_(fd),
      positioned_(positioned),
      device_(device),
      position_(position),
      file_blocks_(fd, block_size, position_limit) {}

InputReader::~InputReader() = default;

std::string InputReader::read_slow(std::size_t count) {
  if (positioned_) return read_positioned(count);
  return device_ ? read_unpositioned(count) : read_stream(count);
}

// A pipe: the block holds what one read gave; a read takes what the block
// holds, and reads the next block only when the block holds nothing, so
// that fewer bytes than asked is still a pipe's normal answer.
std::string InputReader::read_stream(std::size_t count) {
  if (position_ < block_start_ || position_ >= block_end_) {
    const long held = fill_block(position_);
    if (held < 0) fail(errno);
    if (held == 0) {
      advance(0, count);
      return {};
    }
  }
  const std::size_t take = std::min(count, static_cast<std::size_t>(block_end_ - position_));
  std::string result(block_data_ + (position_ - block_start_), take);
  advance(take, count);
  return result;
}

// Serves the bytes from the block where it holds them and refills it at the
// first byte it lacks. The result is what one read of count bytes at the read
// position gives: the bytes up to the end of the file, fewer only there.
std::string InputReader::read_positioned(std::size_t count) {
  std::string result;
  result.reserve(count);
  std::int64_t offset = position_;
  while (result.size() < count) {
    if (offset < block_start_ || offset >= block_end_) {
      const long held = fill_block(offset);
      if (held < 0) {
        // Read exactly the bytes still wanted, so that a fault in the file is
        // met only by the read that reaches it.
        const std::size_t wanted = count - result.size();
        const std::size_t have = result.size();
        result.resize(count);
        const ssize_t n = host_pread(fd_, result.data() + have, wanted, offset);
        if (n < 0) fail(errno);
        result.resize(have + static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < wanted) break;
        continue;
      }
      if (held == 0) break;  // the end of the file
    }
    const std::size_t from = static_cast<std::size_t>(offset - block_start_);
    const std::size_t take =
        std::min(count - result.size(), static_cast<std::size_t>(block_end_ - offset));
    result.append(block_data_ + from, take);
    offset += static_cast<std::int64_t>(take);
  }
  advance(result.size(), count);
  return result;
}

// A device or a pipe is not positioned: one read takes what it has, and
// nothing is read ahead, because fewer bytes than asked is its normal answer.
std::string InputReader::read_unpositioned(std::size_t count) {
  std::string result(count, '\0');
  const ssize_t n = read_waited(result.data(), count);
  if (n < 0) fail(errno);
  result.resize(static_cast<std::size_t>(n));
  advance(result.size(), count);
  return result;
}

// A file's block comes from its read-ahead; a pipe's or a device's is what
// one read of it gives.
long InputReader::fill_block(std::int64_t offset) {
  block_start_ = block_end_ = 0;
  long n = 0;
  if (positioned_) {
    n = file_blocks_.fill(offset);
    if (n < 0) return -1;
    block_data_ = file_blocks_.data();
  } else {
    if (!stream_block_) stream_block_ = page_buffer(block_size);
    if (!stream_block_) throw std::bad_alloc();
    const ssize_t got = read_waited(stream_block_.get(), block_size);
    if (got < 0) return -1;
    n = static_cast<long>(got);
    block_data_ = stream_block_.get();
  }
  block_start_ = offset;
  block_end_ = offset + n;
  return n;
}

// Without the memory for the next block or its thread, nothing is read
// ahead: the next block is read when it is needed. Neither is made for a
// file that ends within the block.
long InputReader::fill_ahead(std::int64_t offset) {
  const long n = fill_block(offset);
  if (positioned_ && read_next_meanwhile_) file_blocks_.read_next();
  return n;
}

void InputReader::wait_for_bytes() {
  if (waits_) end_run_if_wait_ended(waits_->wait(fd_, POLLIN));
}

// A named pipe is open without waiting (O_NONBLOCK): a read that finds it
// empty after all waits again.
ssize_t InputReader::read_waited(char* data, std::size_t size) {
  while (true) {
    wait_for_bytes();
    const ssize_t n = host_read(fd_, data, size);
    if (n >= 0 || !waits_ || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
  }
}

void InputReader::advance(std::size_t received, std::size_t asked) {
  const std::int64_t next = position_ + static_cast<std::int64_t>(received);
  if (next > position_limit) throw RunFailure{failure_code::bad_record_number};
  position_ = next;
  more_data_ = received == asked;
}

void InputReader::fail(int error) const {
  throw RunFailure{host_failure(device_ ? HostCall::device_io : HostCall::file_io, error)};
}

}  // namespace nublo
