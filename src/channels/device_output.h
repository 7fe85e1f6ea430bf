// The character devices as a channel's output: DeviceOutput (a serial port,
// a terminal other than the one the run draws on, any other device), which
// gets each write request when it ends and is written without blocking,
// each wait for room one that watches the keyboard and the stop;
// ConsoleOutput, the terminal the run draws on, whose bytes become the
// screen's cells; NullDeviceOutput, written as a file is.
//
// None of them ever gets byte 26. The byte is the end-of-file mark of a
// text file, where its text ends, and no part of the text; a device has no
// end of file to mark, and what reads from it (a terminal, the partner on a
// serial line) would take the byte as text or as the end of its input. So
// no write request puts a 26 for any device, the null device too, whatever
// asked for it; a file gets every byte it is given.
#pragma once

#include <functional>
#include <string_view>

#include "channels/file_output.h"
#include "channels/output_target.h"

namespace nublo {

class PipeWaits;

class DeviceOutput : public OutputTarget {
 public:
  /// `handle` is non-blocking, and each wait for room is made in `waits`.
  DeviceOutput(int handle, PipeWaits& waits) : OutputTarget(handle), waits_(&waits) {}

  /// What a wait cut short before goes out first; then the request's bytes,
  /// without byte 26, go out as it ends. A key or a stop that ends the first
  /// wait leaves the request unput.
  RequestRule request_rule() const override {
    return {.way = RequestWay::when_it_ends, .drops_end_of_file_mark = true};
  }
  /// A request's bytes wait together until it ends.
  std::size_t room(std::int64_t) const override { return output_buffer_size; }
  BatchWay batch_way() const override { return BatchWay::none; }
  /// Stopped short: a device error, and the channel closes. Refused: the
  /// refusal's failure, and the channel stays open.
  WriteFailure failure_of(const WriteResult& result) const override;
  /// What the device has room for, waiting for more. Throws KeyStop or
  /// SignalEnd when a key or a stop ends a wait, what is left still
  /// waiting in `bytes`, for the end; what the drain at the end does not get
  /// out is given up.
  WriteFailure write_out(OutputBytes& bytes) override;
  /// When the run ends early (a stop, a key, bytes given up), what the
  /// device's driver still holds is thrown away, so that the close does
  /// not wait for a line that takes nothing.
  void before_close() noexcept override;

 private:
  bool still_takes_bytes() const override { return !given_up_; }

  PipeWaits* waits_;
  // The drain at the end was over before the device took every byte.
  bool given_up_ = false;
};

// The terminal the run draws on, opened as a channel: its bytes are put
// into the screen's cells by `show`, and nothing is written to it.
class ConsoleOutput : public OutputTarget {
 public:
  ConsoleOutput(int handle, std::function<void(std::string_view)> show)
      : OutputTarget(handle), show_(std::move(show)) {}

  /// The request's bytes, without byte 26, are shown as it ends.
  RequestRule request_rule() const override {
    return {.way = RequestWay::when_it_ends, .drops_end_of_file_mark = true};
  }
  std::size_t room(std::int64_t) const override { return output_buffer_size; }
  BatchWay batch_way() const override { return BatchWay::none; }
  /// Cells take every byte, so a write here never comes back short, not
  /// even by the one byte that a console's write may fall short by and
  /// still count as whole: nothing fails.
  WriteFailure failure_of(const WriteResult&) const override { return {}; }
  /// Every byte that waits is shown.
  WriteFailure write_out(OutputBytes& bytes) override;

 private:
  std::function<void(std::string_view)> show_;
};

// Nothing written to the null device can be seen, so it is written as a
// file is (in pieces and in the copy's batches); it is still a device.
class NullDeviceOutput : public FileOutput {
 public:
  explicit NullDeviceOutput(int handle) : FileOutput(handle) {}

  /// Every byte but byte 26 is put, and waits until its piece is full.
  RequestRule request_rule() const override { return {.drops_end_of_file_mark = true}; }
  /// Stopped short: a device error, and the channel closes; no put fails
  /// after a batch that came back short, whose own write fails instead.
  WriteFailure failure_of(const WriteResult& result) const override;
};

}  // namespace nublo
