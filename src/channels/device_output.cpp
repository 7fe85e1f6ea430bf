#include "channels/device_output.h"

#include "base/run_failure.h"
#include "channels/host_error.h"
#include "channels/host_io.h"
#include "channels/pipe_waits.h"
#include "system/stop.h"

namespace nublo {
namespace {

// A device has no full disk: a write that stops short there is a device
// error, and the channel closes; a refused one leaves it open.
WriteFailure device_failure(const WriteResult& result) {
  if (result.error == 0 || is_short_write(result.error)) {
    return {.code = failure_code::device_io_error, .closes = true};
  }
  return {.code = host_failure(HostCall::device_io, result.error)};
}

}  // namespace

WriteFailure DeviceOutput::failure_of(const WriteResult& result) const {
  return device_failure(result);
}

// The device takes what it has room for; each wait for more room watches
// the keyboard and the stop, so that a device that takes nothing (a
// terminal nobody reads, a serial line held) never holds up a key or a
// signal. What a key or a stop leaves unwritten stays at the front of the
// buffer, for the end; what the drain at the end does not get out is given
// up, and nothing after it is written.
WriteFailure DeviceOutput::write_out(OutputBytes& bytes) {
  if (given_up_) bytes.drop();
  if (bytes.fill() == 0) return {};
  WriteResult result;
  switch (write_out_with_waits(handle(), bytes, *waits_, result)) {
    case WrittenOut::failed:
      return failure_of(result);
    case WrittenOut::given_up:
      given_up_ = true;
      return {};
    case WrittenOut::whole:
    case WrittenOut::held:
      return {};
  }
  return {};
}

void DeviceOutput::before_close() noexcept {
  const bool ended_early = stop_asked() != 0 || given_up_ || waits_->draining();
  if (ended_early) discard_queued_output(handle());
}

WriteFailure ConsoleOutput::write_out(OutputBytes& bytes) {
  const std::size_t n = bytes.fill();
  if (n == 0) return {};
  if (show_) show_(std::string_view(bytes.data(), n));
  bytes.went_out(n);
  return {};
}

WriteFailure NullDeviceOutput::failure_of(const WriteResult& result) const {
  return device_failure(result);
}

}  // namespace nublo
