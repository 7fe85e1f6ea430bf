#include "console/redirected_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace nublo {

RedirectedOutput::RedirectedOutput(int fd, const volatile std::sig_atomic_t* stop,
                                   std::size_t capacity)
    : fd_(fd), room_(stop), buffer_(capacity) {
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

// A pipe or device without room: false when it will take nothing more. A
// hang-up or an error is left for the write itself to report.
bool RedirectedOutput::wait_for_room() {
  while (true) {
    switch (room_.wait(fd_)) {
      case RoomWait::Result::room:
        return true;
      case RoomWait::Result::interrupted:
        continue;
      case RoomWait::Result::gone:
        return false;
    }
  }
}

void RedirectedOutput::flush() {
  std::size_t done = 0;
  while (!broken_ && done < fill_) {
    std::size_t chunk = fill_ - done;
    if (may_block_) {
      // A pipe with room takes PIPE_BUF bytes without waiting.
      if (!wait_for_room()) {
        broken_ = true;
        break;
      }
      chunk = std::min<std::size_t>(chunk, PIPE_BUF);
    }
    const ssize_t n = ::write(fd_, buffer_.data() + done, chunk);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A reader that has gone or a full device: later writes would fail the
      // same way, so stop trying.
      broken_ = true;
    }
  }
  fill_ = 0;
}

}  // namespace nublo
