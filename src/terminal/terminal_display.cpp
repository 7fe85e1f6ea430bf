#include "terminal/terminal_display.h"

#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>

#include "system/stop.h"
#include "system/write_until_done.h"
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

TerminalDisplay::TerminalDisplay(Terminal& terminal, int frames_per_second)
    : terminal_(terminal), resize_handler_(SIGWINCH, async::on_resize), size_(terminal.size()) {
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
  // A terminal shown lines of text gets only the forced frames and the full
  // ones after a continue: a line for every change of a counter would flood
  // it.
  const bool lines = !terminal_.caps().moves_cursor;
  if (!force && (!async::frame_due || (lines && !async::redraw_requested))) return;
  if (gone_) return;
  // No SIGWINCH comes from a terminal that is not the controlling one: its
  // size is asked at each frame.
  if (!terminal_.controlling() && terminal_.size() != size_) async::resized = 1;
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
  const TerminalCaps& caps = terminal_.caps();
  async::frame_due = 0;
  if (async::resized) {
    async::resized = 0;
    size_ = terminal_.size();
    // Lines printed before stay as they were on a terminal of any size.
    if (caps.moves_cursor) shown_valid_ = false;
  }
  if (async::redraw_requested) {
    async::redraw_requested = 0;
    shown_valid_ = false;
  }
  if (&screen != shown_screen_) shown_valid_ = false;
  if (caps.moves_cursor) {
    render_frame(shown_valid_ ? &shown_ : nullptr, screen, size_, caps, out_);
  } else {
    // Printed again in full from a line of its own.
    if (!shown_valid_) render_lines_handback(head_, out_);
    render_lines(shown_valid_ ? &shown_ : nullptr, screen, size_.columns, head_, out_);
  }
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
  if (terminal_.caps().moves_cursor) {
    render_handback(screen, size_, terminal_.caps(), out_);
  } else {
    render_lines_handback(head_, out_);
  }
  send(out_);
}

// The terminal's descriptor is non-blocking: a full terminal makes the write
// come back, and the one wait waits for room.
bool TerminalDisplay::wait_for_room() {
  return room_wait_.wait(WaitFor{terminal_.fd(), POLLOUT}) == WaitEnd::ready;
}

void TerminalDisplay::send(const std::string& bytes) {
  if (gone_) return;
  const WriteResult sent =
      write_until_done(terminal_.fd(), bytes.data(), bytes.size(), RoomCheck::after_refusal,
                       [this] { return wait_for_room(); });
  // The terminal hung up or went away: drawing stops rather than retries,
  // and the run ends as the hang-up ends it.
  if (sent.written < bytes.size()) {
    gone_ = true;
    ask_stop_for_lost_terminal();
  }
}

}  // namespace nublo
