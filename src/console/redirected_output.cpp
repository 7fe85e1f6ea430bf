#include "console/redirected_output.h"

#include <unistd.h>

#include <cerrno>

namespace nublo {

RedirectedOutput::RedirectedOutput(int fd, std::size_t capacity) : fd_(fd), buffer_(capacity) {}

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

void RedirectedOutput::flush() {
  std::size_t done = 0;
  while (!broken_ && done < fill_) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, fill_ - done);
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
