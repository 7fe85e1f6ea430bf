// FileOutput: a file as a channel's output: its text goes out in pieces that
// end at multiples of 512 bytes of the text, or in the copy's batches, and a
// write that stops short is a full disk.
#pragma once

#include "channels/output_target.h"

namespace nublo {

class FileOutput : public OutputTarget {
 public:
  explicit FileOutput(int handle) : OutputTarget(handle) {}

  void put_request(std::string_view text, bool line_end, OutputQueue& queue) override;
  /// The rest of the current 512-byte piece of the run's text.
  std::size_t room(std::int64_t written) const override;
  BatchWay batch_way() const override { return BatchWay::one_write; }
  /// Stopped short: a full disk, and the channel closes. Refused: the
  /// refusal's failure, and the channel stays open.
  WriteFailure failure_of(const WriteResult& result) const override;
};

}  // namespace nublo
