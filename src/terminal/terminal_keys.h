// TerminalKeys: the keys typed on the terminal, decoded into PC keys and
// queued. Owns the SIGIO that tells of arriving input, the wait for the rest
// of an ESC sequence, and the queue of decoded keys.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "console/display.h"
#include "system/scoped_signal_handler.h"
#include "system/signal_safe_wait.h"
#include "terminal/async_flags.h"
#include "terminal/key_decoder.h"
#include "terminal/terminal.h"

namespace nublo {

class TerminalKeys final : public KeySource {
 public:
  /// How long the start of a sequence waits for its rest before a lone ESC
  /// counts as the Esc key.
  static constexpr std::chrono::milliseconds escape_wait{40};

  /// Reads keys from `terminal`, which must outlive this object. A stop
  /// (system/stop.h) makes a waiting read_key() give up at once. Arms SIGIO
  /// on the terminal.
  explicit TerminalKeys(Terminal& terminal);
  /// Disarms SIGIO and puts the old handler back.
  ~TerminalKeys() override;
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  /// Whether a key is queued. Costs two tests unless input has arrived (the
  /// SIGIO flag, or the frame tick while an ESC waits): only then is the
  /// terminal read, without waiting.
  bool key_waiting() override;
  /// The next key, waiting as long as it takes. Nothing when the terminal is
  /// gone (end of input, hang-up, error; see gone()) or when a stop, asked
  /// for before or during the wait, ends the wait.
  std::optional<PcKey> read_key() override;
  /// Throws away what was typed ahead: the terminal's input queue, the
  /// decoded keys and a pending sequence.
  void discard_typeahead() override;

  /// Really looks at the terminal now, whatever the flags say, and settles a
  /// pending ESC within the wait; for the start of the copy, so that a key
  /// typed ahead is seen by the first poll. Returns key_waiting().
  bool check_now() override;
  /// Whether the terminal has given its last input. Once it has, a stop
  /// by SIGHUP is asked for (system/stop.h), whether or not SIGHUP comes.
  bool gone() const { return gone_; }
  /// `hook` runs when a wait for input finds nothing typed, and again each
  /// time a signal (the frame tick, a resize, a continue) interrupts it,
  /// before the wait goes on: the display draws there what became due, such
  /// as the whole screen after a resize, while the program waits for a key.
  void set_before_waiting(std::function<void()> hook) { hooks_.before_waiting = std::move(hook); }

 private:
  using Clock = std::chrono::steady_clock;

  // Reads what the terminal has now, without waiting; settles a pending ESC
  // whose wait is over.
  void poll_input();
  // Waits up to `timeout` (forever without one) for input; false when a
  // stop, asked for before or during the wait, ended it.
  bool wait_for_input(std::optional<Clock::duration> timeout);
  // How much of escape_wait a pending sequence has left for its rest.
  Clock::duration escape_time_left() const;
  // A pending sequence whose wait is over: its bytes become keys.
  void flush_escape();
  enum class Rest { settled, waited, stopped };
  // Settles a pending sequence whose wait is over, or else waits for its
  // rest as long as the wait has left.
  Rest settle_or_wait_for_rest();
  // The terminal is readable, hung up or in error: its read says which.
  void take_input();
  void settle_escape();
  // The terminal has given its last input: no key comes any more, and the
  // run ends as a hang-up ends it.
  void lose_terminal();
  // Feeds one byte read from the terminal to the decoder; an Enter that the
  // settings before raw mode turned into a line feed is Enter again.
  void feed(std::uint8_t byte);
  void push(const KeyBatch& keys);
  std::size_t room() const { return queue_.size() - count_; }

  Terminal& terminal_;
  WaitHooks hooks_;
  KeyDecoder decoder_;
  Clock::time_point last_input_{};
  std::array<PcKey, 256> queue_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  // Bytes still to be read that were typed before raw mode was taken.
  std::size_t cooked_left_ = 0;
  bool gone_ = false;
  ScopedSignalHandler input_handler_;
  int old_flags_ = 0;
};

}  // namespace nublo
