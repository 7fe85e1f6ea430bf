#include "channels/pipe_waits.h"

#include <poll.h>

#include "base/run_end.h"
#include "system/stop.h"

namespace nublo {

WaitEnd PipeWaits::wait(int fd, short events) noexcept {
  return wait_for(fd, events, std::nullopt);
}

WaitEnd PipeWaits::pause_for_partner() noexcept { return wait_for(-1, 0, partner_retry); }

// The pause's time over is the end it waits for; a failed wait is left to the
// I/O that follows.
WaitEnd PipeWaits::wait_for(int fd, short events,
                            std::optional<std::chrono::nanoseconds> timeout) noexcept {
  const WaitEnd end = wait_.wait(WaitFor{fd, events}, hooks_, timeout);
  return end == WaitEnd::timeout || end == WaitEnd::failed ? WaitEnd::ready : end;
}

WaitedWrite write_with_waits(int fd, const char* data, std::size_t size,
                             PipeWaits& waits) noexcept {
  WaitedWrite written;
  written.result = write_until_done(fd, data, size, RoomCheck::after_refusal, [&] {
    written.waited = waits.wait(fd, POLLOUT);
    return written.waited == WaitEnd::ready;
  });
  return written;
}

void end_run_if_wait_ended(WaitEnd end) {
  if (end == WaitEnd::key) throw KeyStop{};
  if (end == WaitEnd::stop) end_run_if_stop_asked();
}

}  // namespace nublo
