#include "console/redirected_output.h"

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/run_end.h"
#include "system/write_until_done.h"

namespace nublo {

RedirectedOutput::RedirectedOutput(int fd, std::size_t capacity) : fd_(fd), buffer_(capacity) {
  struct stat status {};
  may_block_ = ::fstat(fd_, &status) == 0 && !S_ISREG(status.st_mode);
}

RedirectedOutput::~RedirectedOutput() {
  key_or_stop_drains_ = true;
  write_out();
}

void RedirectedOutput::track_column(unsigned char byte) {
  if (byte == 9) {
    column_ = ((column_ - 1) / 8 + 1) * 8 + 1;
  } else {
    ++column_;
  }
}

void RedirectedOutput::write_text(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 10 || byte == 13) {
      write_line_end();
    } else {
      put(c);
      track_column(byte);
    }
  }
}

void RedirectedOutput::write_line_end() {
  put('\r');
  put('\n');
  column_ = 1;
}

void RedirectedOutput::write_plain(std::string_view bytes) {
  for (const char c : bytes) {
    put(c);
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 10) {
      column_ = 1;
    } else if (byte != 13) {
      track_column(byte);
    }
  }
}

// A key that the hooks take during a wait for room only starts the drain;
// flush() ends the run for it afterwards.
void RedirectedOutput::set_wait_hooks(WaitHooks hooks) {
  hooks_ = std::move(hooks);
  if (!hooks_.key_ends_wait) return;
  hooks_.key_ends_wait = [this, key_ends_wait = std::move(hooks_.key_ends_wait)] {
    const bool taken = key_ends_wait();
    if (taken) key_to_throw_ = true;
    return taken;
  };
}

// A pipe or device without room: false when it will take nothing more (the
// drain time after a stop or a key is over); true when it has room, or when
// it hung up or is in error, which the write that follows reports.
bool RedirectedOutput::wait_for_room() {
  return room_wait_.wait(WaitFor{fd_, POLLOUT}, hooks_) == WaitEnd::ready;
}

void RedirectedOutput::write_out() {
  if (!broken_ && fill_ > 0) {
    const RoomCheck check = may_block_ ? RoomCheck::before_each_write : RoomCheck::none;
    const WriteResult result =
        write_until_done(fd_, buffer_.data(), fill_, check, [this] { return wait_for_room(); });
    // A reader that has gone or a full device: later writes would fail the
    // same way, so stop trying.
    if (result.written < fill_) {
      broken_ = true;
      failed_write_ = result.error != 0 ? result.error : ENOSPC;
    }
  }
  fill_ = 0;
}

void RedirectedOutput::flush() {
  write_out();
  // The key that came during a wait ends the run as the operator's key does.
  if (key_to_throw_ && !key_or_stop_drains_) {
    key_to_throw_ = false;
    throw KeyStop{};
  }
}

}  // namespace nublo
