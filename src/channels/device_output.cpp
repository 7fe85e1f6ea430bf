#include "channels/device_output.h"

#include "base/run_failure.h"
#include "channels/file_open.h"
#include "channels/host_error.h"
#include "channels/output_queue.h"

namespace nublo {
namespace {

// A device never gets byte 26. The byte is the end-of-file mark of a text
// file, where its text ends, and no part of the text; a device has no end
// of file to mark, and what reads from it (a terminal, the partner on a
// serial line) would take the byte as text or as the end of its input. So
// a write request puts no 26 for any device, the null device too, whatever
// asked for it; a file gets every byte it is given.
void put_without_marks(std::string_view text, bool line_end, OutputQueue& queue) {
  for (const char byte : text) {
    if (byte != end_of_file_mark) queue.put(byte);
  }
  if (line_end) queue.put_line_end();
}

// A device has no full disk: a write that stops short there is a device
// error, and the channel closes; a refused one leaves it open.
WriteFailure device_failure(const WriteResult& result) {
  if (result.error == 0 || is_short_write(result.error)) {
    return {.code = failure_code::device_io_error, .closes = true};
  }
  return {.code = host_failure(HostCall::device_io, result.error)};
}

}  // namespace

void DeviceOutput::put_request(std::string_view text, bool line_end, OutputQueue& queue) {
  put_without_marks(text, line_end, queue);
  queue.write_out();
}

WriteFailure DeviceOutput::failure_of(const WriteResult& result) const {
  return device_failure(result);
}

// A console write that comes back one byte short counts as complete. The
// console's output is the terminal the operator watches, and a device's
// bytes go out one at a time (device_buffer_size): such a write has lost
// only the byte the terminal would not take, a byte of the screen and not
// of a file. Failing there would close the channel and end the copy over
// it; the run goes on instead, the channel open, where any other device's
// short write is a device error that closes it.
WriteFailure ConsoleOutput::write_out(OutputBytes& bytes) {
  const std::size_t n = bytes.fill();
  const std::int64_t before = bytes.written();
  const WriteFailure failure = DeviceOutput::write_out(bytes);
  const auto written = static_cast<std::size_t>(bytes.written() - before);
  // A device's write-out closes the channel exactly when it stopped short.
  const bool stopped_short = failure.closes;
  if (stopped_short && written + 1 == n) return {};
  return failure;
}

void NullDeviceOutput::put_request(std::string_view text, bool line_end, OutputQueue& queue) {
  put_without_marks(text, line_end, queue);
}

WriteFailure NullDeviceOutput::failure_of(const WriteResult& result) const {
  return device_failure(result);
}

}  // namespace nublo
