/*
 * Default ways out for an output: one direct write for what waits, and no hand-over to the
 * writer's thread.
 */
#include "channels/output_target.h"

namespace nublo {

WriteFailure OutputTarget::write_out(OutputBytes& bytes) {
  const std::size_t n = bytes.fill();
  if (n == 0) return {};
  const WriteResult result = host_write(handle_, bytes.data(), n);
  bytes.went_out(result.written);
  if (result.written == n) return {};
  // After 200 of 512 bytes went out, the 312 left are dropped, not retried.
  bytes.drop();
  return failure_of(result);
}

bool OutputTarget::hand_over(OutputBytes&, WriteBehind&) { return false; }

void OutputTarget::write_out_quietly(OutputBytes& bytes) noexcept {
  if (bytes.fill() > 0 && still_takes_bytes()) host_write(handle_, bytes.data(), bytes.fill());
}

std::optional<std::int64_t> OutputTarget::failing_put(const WriteFailure&, std::int64_t) const {
  // With none, OutputQueue reports the batch as refused.
  return std::nullopt;
}

}  // namespace nublo
