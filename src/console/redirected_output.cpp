#include "console/redirected_output.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

namespace nublo {

RedirectedOutput::RedirectedOutput(int fd, const volatile std::sig_atomic_t* stop,
                                   std::size_t capacity)
    : fd_(fd), stop_(stop), buffer_(capacity) {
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

// Signals stay blocked from the test of the stop flag until ppoll waits, so
// a stop that comes in between still ends the wait.
bool RedirectedOutput::wait_for_room() {
  while (true) {
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &old);
    const auto now = std::chrono::steady_clock::now();
    if (stop_ != nullptr && *stop_ && !stop_deadline_) stop_deadline_ = now + stop_drain_limit;
    timespec timeout{};
    if (stop_deadline_) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*stop_deadline_ - now);
      if (left.count() <= 0) {
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        return false;
      }
      timeout.tv_sec = static_cast<time_t>(left.count() / 1000000000);
      timeout.tv_nsec = static_cast<long>(left.count() % 1000000000);
    }
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::ppoll(&p, 1, stop_deadline_ ? &timeout : nullptr, &old);
    const int error = errno;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    if (ready == 0) return false;
    // Room, or a state that the write itself reports.
    if (ready > 0 || error != EINTR) return true;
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
