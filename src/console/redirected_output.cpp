#include "console/redirected_output.h"

#include <poll.h>
#include <sys/stat.h>

#include "system/write_until_done.h"

namespace nublo {

RedirectedOutput::RedirectedOutput(int fd, std::size_t capacity) : fd_(fd), buffer_(capacity) {
  struct stat status {};
  may_block_ = ::fstat(fd_, &status) == 0 && !S_ISREG(status.st_mode);
}

RedirectedOutput::~RedirectedOutput() { flush(); }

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

// A pipe or device without room: false when it will take nothing more (it
// hung up or is in error, or the drain time after a stop is over).
bool RedirectedOutput::wait_for_room() {
  while (true) {
    const WaitResult woken = room_wait_.wait(WaitFor{fd_, POLLOUT});
    if (woken.woken != Woken::signal) return woken.ready_for_io();
  }
}

void RedirectedOutput::flush() {
  if (!broken_ && fill_ > 0) {
    const RoomCheck check = may_block_ ? RoomCheck::before_each_write : RoomCheck::none;
    const WriteResult result =
        write_until_done(fd_, buffer_.data(), fill_, check, [this] { return wait_for_room(); });
    // A reader that has gone or a full device: later writes would fail the
    // same way, so stop trying.
    if (result.written < fill_) broken_ = true;
  }
  fill_ = 0;
}

}  // namespace nublo
