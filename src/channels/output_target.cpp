#include "channels/output_target.h"

namespace nublo {

WriteFailure OutputTarget::write_out(OutputBytes& bytes) {
  const std::size_t n = bytes.take_all();
  if (n == 0) return {};
  const WriteResult result = host_write(handle_, bytes.data(), n);
  bytes.count_written(result.written);
  if (result.written == n) return {};
  return failure_of(result);
}

}  // namespace nublo
