#include "channels/file_output.h"

#include "base/run_failure.h"
#include "channels/host_error.h"
#include "channels/write_behind.h"

namespace nublo {
namespace {

constexpr auto piece = static_cast<std::int64_t>(output_buffer_size);

}  // namespace

// Pieces that end at multiples of 512 bytes of the text, so that a full
// disk fails the same put however the text was batched.
std::size_t FileOutput::room(std::int64_t written) const {
  return static_cast<std::size_t>(piece - written % piece);
}

bool FileOutput::hand_over(OutputBytes& bytes, WriteBehind& behind) {
  return behind.start(bytes, handle());
}

WriteFailure FileOutput::failure_of(const WriteResult& result) const {
  if (result.error == 0 || is_short_write(result.error)) {
    return {.code = failure_code::disk_full, .closes = true};
  }
  return {.code = host_failure(HostCall::file_io, result.error)};
}

// Writes of 512 bytes would have met the full disk with the piece that
// holds the first byte that did not fit, and failed when the byte after
// that piece was put.
std::optional<std::int64_t> FileOutput::failing_put(const WriteFailure& failure,
                                                    std::int64_t written) const {
  if (!failure.closes || failure.code != failure_code::disk_full) return std::nullopt;
  return (written / piece + 1) * piece;
}

}  // namespace nublo
