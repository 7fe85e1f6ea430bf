#include "channels/read_ahead.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "channels/host_io.h"

namespace nublo {

ReadAhead::ReadAhead(int fd, std::size_t block_size, std::int64_t limit)
    : fd_(fd), block_size_(block_size), limit_(limit) {}

ReadAhead::ReadAhead(int fd, std::size_t block_size, std::span<char* const> lent)
    : fd_(fd), block_size_(block_size), limit_(no_limit), count_(static_cast<int>(lent.size())) {
  for (int i = 0; i < count_; ++i) buffers_[i] = lent[static_cast<std::size_t>(i)];
}

ReadAhead::~ReadAhead() {
  // The read under way fills a buffer: it ends before the buffers go.
  helper_.reset();
}

char* ReadAhead::buffer(int index) {
  if (!buffers_[index]) {
    owned_[index] = page_buffer(block_size_);
    buffers_[index] = owned_[index].get();
  }
  return buffers_[index];
}

long ReadAhead::fill(std::int64_t offset) {
  const int after = (current_ + 1) % count_;
  if (next_reading_) {
    next_reading_ = false;
    const WriteResult next = helper_->finish();
    if (next_start_ == offset && next.error != 0) {
      start_ = end_ = 0;
      errno = next.error;
      return -1;
    }
    if (next_start_ == offset && next.written == block_size_) {
      current_ = after;
      start_ = offset;
      end_ = offset + static_cast<std::int64_t>(block_size_);
      return static_cast<long>(block_size_);
    }
  }
  // With three buffers or more the block given last stays as it was; with
  // two, a block read now takes its place, so that a file read without
  // reading ahead needs one.
  const int target = count_ > 2 ? after : current_;
  char* const into = buffer(target);
  if (!into) throw std::bad_alloc();
  start_ = end_ = 0;
  const ssize_t n = host_pread(fd_, into, block_size_, static_cast<off_t>(offset));
  if (n < 0) return -1;
  current_ = target;
  start_ = offset;
  end_ = offset + n;
  return static_cast<long>(n);
}

void ReadAhead::read_next() {
  if (end_ - start_ != static_cast<std::int64_t>(block_size_) || end_ >= limit_) return;
  if (!helper_) {
    struct stat file;
    if (::fstat(fd_, &file) == 0 && file.st_size <= end_) return;
  }
  char* const into = buffer((current_ + 1) % count_);
  if (!into) return;
  if (!helper_) {
    try {
      helper_ = std::make_unique<BackgroundIo>();
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  next_start_ = end_;
  next_reading_ = true;
  helper_->start_read_at(fd_, into, block_size_, static_cast<off_t>(next_start_));
}

}  // namespace nublo
