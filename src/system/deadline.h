// Deadline: the one kind of time limit of the program's waits (the drain
// after a stop or a key, a caller's timeout): a moment on the monotonic
// clock, not set until started, and what is left of it. Async-signal-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace nublo {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  /// Sets the moment `after` from now, unless it is set already: a limit
  /// that has begun is never made longer.
  void start(Clock::duration after) noexcept {
    if (!at_) at_ = Clock::now() + after;
  }
  bool started() const noexcept { return at_.has_value(); }
  /// The moment; only once started.
  Clock::time_point at() const noexcept { return *at_; }
  /// What is left of it, never less than nothing; only once started.
  std::chrono::nanoseconds left() const noexcept {
    return std::max(std::chrono::nanoseconds(0),
                    std::chrono::duration_cast<std::chrono::nanoseconds>(*at_ - Clock::now()));
  }
  /// Whether it has begun and is over.
  bool passed() const noexcept { return at_ && left().count() == 0; }

 private:
  std::optional<Clock::time_point> at_;
};

}  // namespace nublo
