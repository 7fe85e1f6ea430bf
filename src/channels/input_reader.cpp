#include "channels/input_reader.h"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "base/run_failure.h"
#include "channels/host_error.h"
#include "channels/host_io.h"
#include "channels/pipe_waits.h"

namespace nublo {

InputReader::InputReader(int fd, bool positioned, bool device, std::int64_t position)
    : fd_(fd), positioned_(positioned), device_(device), position_(position) {}

InputReader::~InputReader() {
  // The read under way fills next_block_: it ends before the blocks go.
  next_reader_.reset();
}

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
  std::string result(block_.get() + (position_ - block_start_), take);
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
    result.append(block_.get() + from, take);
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

long InputReader::fill_block(std::int64_t offset) {
  if (!block_) block_ = page_buffer(block_size);
  if (!block_) throw std::bad_alloc();
  block_start_ = block_end_ = 0;
  const ssize_t n = positioned_
                        ? host_pread(fd_, block_.get(), block_size, static_cast<off_t>(offset))
                        : read_waited(block_.get(), block_size);
  if (n < 0) return -1;
  block_start_ = offset;
  block_end_ = offset + n;
  return static_cast<long>(n);
}

long InputReader::fill_ahead(std::int64_t offset) {
  if (next_reading_) {
    next_reading_ = false;
    const WriteResult next = next_reader_->finish();
    // Only a whole block is taken: a short one may be the end of the file,
    // which must be looked for again now, as it may have grown since.
    if (next_start_ == offset && next.error == 0 && next.written == block_size) {
      std::swap(block_, next_block_);
      block_start_ = offset;
      block_end_ = offset + static_cast<std::int64_t>(block_size);
      start_reading_next();
      return static_cast<long>(block_size);
    }
  }
  const long n = fill_block(offset);
  if (n == static_cast<long>(block_size)) start_reading_next();
  return n;
}

// Without the memory for the next block or its thread, nothing is read
// ahead: the next block is read when it is needed. Neither is made for a
// file that ends within the block.
void InputReader::start_reading_next() {
  if (!positioned_ || !read_next_meanwhile_ || block_end_ >= position_limit) return;
  if (!next_reader_) {
    struct stat file;
    if (::fstat(fd_, &file) == 0 && file.st_size <= block_end_) return;
  }
  if (!next_block_) next_block_ = page_buffer(block_size);
  if (!next_block_) return;
  if (!next_reader_) {
    try {
      next_reader_ = std::make_unique<BackgroundIo>();
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  next_start_ = block_end_;
  next_reading_ = true;
  next_reader_->start_read_at(fd_, next_block_.get(), block_size, static_cast<off_t>(next_start_));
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
