// OutputTarget: the one face of each kind of output a channel writes text
// to, and the only code that writes to it: how a write request's bytes are
// put, how many can wait, how the copy's batches reach it, each write out,
// and what a write that did not go out whole means there. The kinds are
// FileOutput (file_output.h), DeviceOutput, ConsoleOutput and
// NullDeviceOutput (device_output.h) and PipeOutput (pipe_output.h); the
// bytes waiting meanwhile are OutputQueue's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "channels/host_io.h"
#include "channels/output_bytes.h"

namespace nublo {

class WriteBehind;

// How the copy's batches reach an output.
enum class BatchWay : std::uint8_t {
  none,        // each request goes out as it ends: the copy goes byte by byte
  run_thread,  // written on the run's thread, where its waits watch the keyboard
  one_write,   // one write each, here or on the writer's thread while the next fills
};

// When the bytes of a write request go out.
enum class RequestWay : std::uint8_t {
  as_room_says,  // they wait until the output's room() is used up
  whole,         // what waits goes out first when the request does not fit beside it
  when_it_ends,  // what waits goes out first, then the request's bytes as it ends
};

// How an output takes a write request's bytes.
struct RequestRule {
  RequestWay way = RequestWay::as_room_says;
  // The end-of-file mark, byte 26, is left out of every request.
  bool drops_end_of_file_mark = false;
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

  virtual RequestRule request_rule() const = 0;
  /// How many bytes can wait, once `written` bytes of the run's text went
  /// out, before they must go out.
  virtual std::size_t room(std::int64_t written) const = 0;
  virtual BatchWay batch_way() const = 0;

  /// Writes out what waits in `bytes`, and what went out leaves it. Here:
  /// one write at the descriptor's position, whose bytes no longer wait
  /// whatever it did, failing as failure_of() says.
  virtual WriteFailure write_out(OutputBytes& bytes);
  /// Hands what waits in `bytes` to `behind`, to be written out on the
  /// writer's thread while `bytes` fills again; false, nothing changed,
  /// where this output takes no batch there or there is no memory for it.
  virtual bool hand_over(OutputBytes& bytes, WriteBehind& behind);
  /// At the end of the run, when nothing may fail any more: one write of
  /// what waits in `bytes`, unless bytes can no longer reach this output,
  /// and nothing said of how it went.
  virtual void write_out_quietly(OutputBytes& bytes) noexcept;

  /// What a write here that did not go out whole fails with; `result` is
  /// what the system did.
  virtual WriteFailure failure_of(const WriteResult& result) const = 0;
  /// After a batch came back short with `failure`, `written` bytes of the
  /// run's text having gone out: the index, in the run's text, of the put
  /// that fails with it, the output taking nothing more; none when the
  /// batch's own write fails instead.
  virtual std::optional<std::int64_t> failing_put(const WriteFailure& failure,
                                                  std::int64_t written) const;
  /// The channel is about to close its descriptor: nothing more is written.
  virtual void before_close() noexcept {}

 protected:
  explicit OutputTarget(int handle) : handle_(handle) {}
  /// The descriptor written to, which the channel owns.
  int handle() const { return handle_; }
  /// Whether bytes may still reach this output: not once some were lost,
  /// since what follows them would leave a gap in what the reader has.
  virtual bool still_takes_bytes() const { return true; }

 private:
  const int handle_;
};

}  // namespace nublo
