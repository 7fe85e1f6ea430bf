// OutputTarget: the one face of each kind of output a channel writes text
// to: how a write request is put for it, how many bytes wait before they go
// out, how the copy's batches reach it, and how a write there fails. The
// kinds are FileOutput (file_output.h), DeviceOutput, ConsoleOutput and
// NullDeviceOutput (device_output.h) and PipeOutput (pipe_output.h); the
// bytes themselves, and when they go out, are OutputQueue's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "channels/host_io.h"
#include "channels/output_bytes.h"

namespace nublo {

class OutputQueue;

// How the copy's batches reach an output.
enum class BatchWay : std::uint8_t {
  none,        // each request goes out as it ends: the copy goes byte by byte
  run_thread,  // written on the run's thread, where its waits watch the keyboard
  one_write,   // one write each, here or on the writer's thread while the next fills
};

// What a write-out met: nothing, or its failure number, and whether the
// channel is to be closed with it (the bytes written stay in the file).
struct WriteFailure {
  std::uint16_t code = 0;  // 0: the write went out whole, or counts as whole
  bool closes = false;
};

class OutputTarget {
 public:
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;
  virtual ~OutputTarget() = default;

  /// The descriptor written to, which the channel owns.
  int handle() const { return handle_; }

  /// Puts one write request into `queue`: the text's bytes, then CR LF when
  /// `line_end` is set, as this output takes a request.
  virtual void put_request(std::string_view text, bool line_end, OutputQueue& queue) = 0;
  /// How many bytes can wait, once `written` bytes of the run's text went
  /// out, before they must go out.
  virtual std::size_t room(std::int64_t written) const = 0;
  virtual BatchWay batch_way() const = 0;
  /// What a write here that did not go out whole fails with; `result` is
  /// what the system did.
  virtual WriteFailure failure_of(const WriteResult& result) const = 0;
  /// Writes out what waits in `bytes`, and what went out leaves it. Here:
  /// one write at the descriptor's position, whose bytes no longer wait
  /// whatever it did, failing as failure_of() says.
  virtual WriteFailure write_out(OutputBytes& bytes);
  /// Whether bytes may still reach this output: not once some were lost,
  /// since what follows them would leave a gap in what the reader has.
  virtual bool still_takes_bytes() const { return true; }
  /// The channel is about to close its descriptor: nothing more is written.
  virtual void before_close() noexcept {}

 protected:
  explicit OutputTarget(int handle) : handle_(handle) {}

 private:
  const int handle_;
};

}  // namespace nublo
