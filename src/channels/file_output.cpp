#include "channels/file_output.h"

#include "base/run_failure.h"
#include "channels/host_error.h"
#include "channels/output_queue.h"

namespace nublo {

void FileOutput::put_request(std::string_view text, bool line_end, OutputQueue& queue) {
  queue.put_text(text, line_end);
}

// Pieces that end at multiples of 512 bytes of the text, so that a full
// disk fails the same put however the text was batched.
std::size_t FileOutput::room(std::int64_t written) const {
  return output_buffer_size - static_cast<std::size_t>(written) % output_buffer_size;
}

WriteFailure FileOutput::failure_of(const WriteResult& result) const {
  if (result.error == 0 || is_short_write(result.error)) {
    return {.code = failure_code::disk_full, .closes = true};
  }
  return {.code = host_failure(HostCall::file_io, result.error)};
}

}  // namespace nublo
