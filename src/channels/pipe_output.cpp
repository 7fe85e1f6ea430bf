#include "channels/pipe_output.h"

#include "base/run_failure.h"
#include "channels/pipe_waits.h"

namespace nublo {

WriteFailure PipeOutput::failure_of(const WriteResult&) const {
  return {.code = failure_code::device_io_error, .closes = true};
}

// The pipe takes what it has room for; each wait for more room watches the
// keyboard and the stop. What a key or a stop leaves unwritten stays at the
// front of the buffer, for the end; what the drain at the end does not get
// out is lost, as that run ends stopped or by a signal. A reader that has
// left takes nothing more (EPIPE). Once bytes are lost, nothing after them
// is written: the reader has a prefix of the output.
WriteFailure PipeOutput::write_out(OutputBytes& bytes) {
  if (closed_) bytes.drop();
  if (bytes.fill() == 0) return {};
  WriteResult result;
  switch (write_out_with_waits(handle(), bytes, *waits_, result)) {
    case WrittenOut::failed:
      closed_ = true;
      return failure_of(result);
    case WrittenOut::given_up:
      closed_ = true;
      return {};
    case WrittenOut::whole:
    case WrittenOut::held:
      return {};
  }
  return {};
}

}  // namespace nublo
