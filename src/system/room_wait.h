// RoomWait: waiting until a descriptor that takes output without waiting
// (a terminal, a pipe) has room again, for as long as that takes, except
// that once a stop is asked for, all the waits together last at most
// stop_drain_limit more, so that output nobody takes cannot hold the end.
#pragma once

#include <chrono>
#include <csignal>
#include <optional>

namespace nublo {

class RoomWait {
 public:
  static constexpr std::chrono::milliseconds stop_drain_limit{1000};

  enum class Result {
    room,         // the descriptor takes output again
    interrupted,  // a signal came first; the caller may try again
    gone,         // hung up, an error, or no room before the stop's deadline
  };

  // `stop` is the flag that a terminating signal raises, or null.
  explicit RoomWait(const volatile std::sig_atomic_t* stop) : stop_(stop) {}

  // One wait. Signals stay blocked from the test of the stop flag until
  // ppoll waits, so a stop that comes in between still ends the wait.
  Result wait(int fd);

 private:
  const volatile std::sig_atomic_t* stop_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace nublo
