// The character devices as a channel's output: DeviceOutput (a serial port,
// a terminal), which gets each write request when it ends; ConsoleOutput, a
// terminal of the program's own; NullDeviceOutput, written as a file is.
// None of them ever gets byte 26, and a write that fails there is a device
// error.
#pragma once

#include "channels/file_output.h"
#include "channels/output_target.h"

namespace nublo {

class DeviceOutput : public OutputTarget {
 public:
  explicit DeviceOutput(int handle) : OutputTarget(handle) {}

  /// The request's bytes, without byte 26, go out as it ends.
  void put_request(std::string_view text, bool line_end, OutputQueue& queue) override;
  /// One byte, held until the request ends or the next byte comes.
  std::size_t room(std::int64_t) const override { return device_buffer_size; }
  BatchWay batch_way() const override { return BatchWay::none; }
  WriteFailure failure_of(const WriteResult& result) const override;
};

// The terminal of standard input, output or error, opened as a channel.
class ConsoleOutput : public DeviceOutput {
 public:
  explicit ConsoleOutput(int handle) : DeviceOutput(handle) {}

  /// As a device's, except that a write one byte short counts as complete.
  WriteFailure write_out(OutputBytes& bytes) override;
};

// Nothing written to the null device can be seen, so it is written as a
// file is (in pieces and in the copy's batches); it is still a device.
class NullDeviceOutput : public FileOutput {
 public:
  explicit NullDeviceOutput(int handle) : FileOutput(handle) {}

  void put_request(std::string_view text, bool line_end, OutputQueue& queue) override;
  WriteFailure failure_of(const WriteResult& result) const override;
};

}  // namespace nublo
