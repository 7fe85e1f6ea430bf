// TerminalDisplay: shows the screen model on the terminal, at most about 30
// frames a second while the copy runs, paced by an interval timer whose
// signal only sets a flag; on a terminal that cannot move its cursor, as
// lines of text at the forced refreshes only. Owns the frame timer and what
// the terminal shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/display.h"
#include "system/scoped_signal_handler.h"
#include "system/signal_safe_wait.h"
#include "terminal/async_flags.h"
#include "terminal/line_renderer.h"
#include "terminal/renderer.h"
#include "terminal/terminal.h"

namespace nublo {

class TerminalDisplay final : public Display {
 public:
  /// Draws on `terminal`, which must outlive the display. With
  /// `frames_per_second` above 0 an interval timer (SIGALRM) makes a frame
  /// due that often; with 0 there is no timer and only forced refreshes (or
  /// a frame made due by hand) draw. Catches SIGWINCH. Once a stop is asked
  /// for (system/stop.h), the waits for room on the terminal last at most
  /// SignalSafeWait::stop_drain_limit in all; then drawing is given up, so
  /// that a terminal that takes no output cannot hold the run's end.
  explicit TerminalDisplay(Terminal& terminal, int frames_per_second = 30);
  /// Stops the timer and puts the old signal handlers back.
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  /// Draws what changed when `force` is given or a frame is due; otherwise
  /// returns after one flag test. Nothing is sent when the model has not
  /// changed since the last frame. A frame goes out in one write(). A
  /// terminal that cannot move its cursor is drawn only when forced, or
  /// when the whole screen is to be drawn again, and not after a resize.
  void refresh(const Screen& screen, bool force) override;
  bool frame_due() const override { return async::frame_due || async::redraw_requested; }
  /// Sends the bell at once.
  void beep() override;

  /// The end: the last frame, then the cursor shown with the terminal's
  /// default shape at the model's cursor and the default colours. The
  /// screen is not cleared.
  void finish(const Screen& screen) override;
  /// The next refresh draws the whole screen again (after SIGCONT, say).
  /// Async-signal-safe.
  static void redraw_all() noexcept { async::request_full_redraw(); }

  /// Whether writing to the terminal failed for good (it hung up, say);
  /// nothing is drawn any more.
  bool gone() const { return gone_; }

 private:
  void build_frame(const Screen& screen);
  void send(const std::string& bytes);
  // Waits until the terminal has room for more, hung up or is in error
  // (which the write that follows reports): true. The drain time over after
  // a stop: false.
  bool wait_for_room();

  Terminal& terminal_;
  // A frame is never left half sent: a stop drains at once.
  SignalSafeWait room_wait_{WaitPhase::ending};
  // Installed before the size is first read, so that no change is missed.
  ScopedSignalHandler resize_handler_;
  std::optional<ScopedSignalHandler> tick_handler_;
  TerminalSize size_;
  std::string out_;
  ShownFrame shown_;
  PrintHead head_;  // for a terminal shown lines of text
  bool shown_valid_ = false;
  const Screen* shown_screen_ = nullptr;
  std::uint64_t shown_generation_ = 0;
  bool gone_ = false;
  bool timer_running_ = false;
};

}  // namespace nublo
