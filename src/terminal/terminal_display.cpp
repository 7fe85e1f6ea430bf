#include "terminal/terminal_display.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "terminal/sequences.h"

namespace nublo {

namespace {

void set_frame_timer(long interval_us) {
  itimerval timer{};
  timer.it_interval.tv_sec = interval_us / 1000000;
  timer.it_interval.tv_usec = interval_us % 1000000;
  timer.it_value = timer.it_interval;
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

TerminalDisplay::TerminalDisplay(Terminal& terminal, int frames_per_second,
                                 const volatile std::sig_atomic_t* stop)
    : terminal_(terminal),
      stop_(stop),
      resize_handler_(SIGWINCH, async::on_resize),
      size_(terminal.size()) {
  // A full 80 by 50 frame of three-byte glyphs fits without growing.
  out_.reserve(16384);
  async::resized = 0;
  async::redraw_requested = 0;
  async::frame_due = 0;
  if (frames_per_second > 0) {
    tick_handler_.emplace(SIGALRM, async::on_frame_tick);
    set_frame_timer(1000000L / frames_per_second);
    timer_running_ = true;
  }
}

TerminalDisplay::~TerminalDisplay() {
  if (timer_running_) set_frame_timer(0);
}

void TerminalDisplay::refresh(const Screen& screen, bool force) {
  if (!force && !async::frame_due) return;
  if (gone_) return;
  const bool unchanged = shown_valid_ && &screen == shown_screen_ &&
                         screen.generation() == shown_generation_ && !async::resized &&
                         !async::redraw_requested;
  // A due frame with nothing to draw stays due, so the next change goes out
  // at once.
  if (unchanged) return;
  out_.clear();
  build_frame(screen);
  send(out_);
}

void TerminalDisplay::build_frame(const Screen& screen) {
  async::frame_due = 0;
  if (async::resized) {
    async::resized = 0;
    size_ = terminal_.size();
    shown_valid_ = false;
  }
  if (async::redraw_requested) {
    async::redraw_requested = 0;
    shown_valid_ = false;
  }
  if (&screen != shown_screen_) shown_valid_ = false;
  render_frame(shown_valid_ ? &shown_ : nullptr, screen, size_, terminal_.caps(), out_);
  take_frame(shown_, screen, size_);
  shown_valid_ = true;
  shown_screen_ = &screen;
  shown_generation_ = screen.generation();
}

void TerminalDisplay::beep() {
  if (gone_) return;
  out_.clear();
  out_ += seq::bell;
  send(out_);
}

void TerminalDisplay::finish(const Screen& screen) {
  if (gone_) return;
  out_.clear();
  build_frame(screen);
  render_handback(screen, size_, terminal_.caps(), out_);
  send(out_);
}

void TerminalDisplay::bound_writes_after_stop() {
  if (stop_deadline_ || stop_ == nullptr || !*stop_) return;
  stop_deadline_ = std::chrono::steady_clock::now() + stop_drain_limit;
  const int flags = ::fcntl(terminal_.fd(), F_GETFL);
  if (flags >= 0) ::fcntl(terminal_.fd(), F_SETFL, flags | O_NONBLOCK);
}

int TerminalDisplay::room_wait_ms() const {
  if (!stop_deadline_) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*stop_deadline_ -
                                                                 std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void TerminalDisplay::send(const std::string& bytes) {
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0 && !gone_) {
    // After a stop no write may block: the stop came before this frame, or
    // interrupted a write that waited for room.
    bound_writes_after_stop();
    const ssize_t n = ::write(terminal_.fd(), next, left);
    if (n > 0) {
      next += n;
      left -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int wait = room_wait_ms();
      pollfd p{terminal_.fd(), POLLOUT, 0};
      const int ready = wait == 0 ? 0 : ::poll(&p, 1, wait);
      if (ready < 0 && errno != EINTR) gone_ = true;
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) gone_ = true;
      // The terminal took nothing until the deadline after a stop.
      if (ready == 0 && wait >= 0) gone_ = true;
    } else {
      // The terminal hung up or went away: stop drawing rather than retry.
      gone_ = true;
    }
  }
}

}  // namespace nublo
