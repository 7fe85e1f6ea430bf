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

namespace {

// What a write that waits for room did: how far it got, and how its last
// wait ended (ready when each wait found room, or none was needed).
struct WaitedWrite {
  WriteResult result;
  WaitEnd waited = WaitEnd::ready;
};

// Writes the `size` bytes at `data` on the non-blocking `fd`; each time it
// has no room, waits in `waits` for room and goes on, until a wait ends
// otherwise.
WaitedWrite write_with_waits(int fd, const char* data, std::size_t size,
                             PipeWaits& waits) noexcept {
  WaitedWrite written;
  written.result = write_until_done(fd, data, size, RoomCheck::after_refusal, [&] {
    written.waited = waits.wait(fd, POLLOUT);
    return written.waited == WaitEnd::ready;
  });
  return written;
}

}  // namespace

WrittenOut write_out_with_waits(int fd, OutputBytes& bytes, PipeWaits& waits, WriteResult& result) {
  const WaitedWrite written = write_with_waits(fd, bytes.data(), bytes.fill(), waits);
  result = written.result;
  bytes.went_out(written.result.written);
  if (bytes.fill() == 0) return WrittenOut::whole;
  switch (written.waited) {
    case WaitEnd::ready:
    case WaitEnd::timeout:
    case WaitEnd::failed:
      bytes.drop();
      return WrittenOut::failed;
    case WaitEnd::given_up:
      bytes.drop();
      return WrittenOut::given_up;
    case WaitEnd::key:
    case WaitEnd::stop:
      end_run_if_wait_ended(written.waited);
      break;
  }
  return WrittenOut::held;
}

void end_run_if_wait_ended(WaitEnd end) {
  if (end == WaitEnd::key) throw KeyStop{};
  if (end == WaitEnd::stop) end_run_if_stop_asked();
}

}  // namespace nublo
