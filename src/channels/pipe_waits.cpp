#include "channels/pipe_waits.h"

#include "base/run_end.h"
#include "system/stop.h"

namespace nublo {

PipeWaits::Outcome PipeWaits::wait(int fd, short events) noexcept {
  return wait_for(fd, events, std::nullopt);
}

PipeWaits::Outcome PipeWaits::pause_for_partner() noexcept {
  return wait_for(-1, 0, partner_retry);
}

void PipeWaits::drain_on_key_or_stop() noexcept {
  wait_.set_at_stop(AtStop::drains);
  if (stop_asked() != 0) drain();
}

// The pause's time over is the end it waits for; a failed wait is left to the
// I/O that follows.
PipeWaits::Outcome PipeWaits::wait_for(int fd, short events,
                                       std::optional<std::chrono::nanoseconds> timeout) noexcept {
  switch (wait_.wait_for(WaitFor{fd, events}, hooks_, timeout).end) {
    case WaitEnd::key:
      return Outcome::key;
    case WaitEnd::stop:
      return Outcome::stop;
    case WaitEnd::given_up:
      return Outcome::given_up;
    case WaitEnd::ready:
    case WaitEnd::timeout:
    case WaitEnd::failed:
      break;
  }
  return Outcome::ready;
}

void end_run_if_wait_ended(PipeWaits::Outcome outcome) {
  if (outcome == PipeWaits::Outcome::key) throw KeyStop{};
  if (outcome == PipeWaits::Outcome::stop) end_run_if_stop_asked();
}

}  // namespace nublo
