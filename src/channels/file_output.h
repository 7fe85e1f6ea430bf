// FileOutput: a file as a channel's output, and its rule for a full disk:
// its text goes out in pieces that end at multiples of 512 bytes of the
// text, or in the copy's batches, on the writer's thread where it can; a
// write that stops short is a full disk, and after a batch that came back
// short the put fails that writes of 512 bytes would have failed at.
#pragma once

#include "channels/output_target.h"

namespace nublo {

class FileOutput : public OutputTarget {
 public:
  explicit FileOutput(int handle) : OutputTarget(handle) {}

  /// Every byte is put, and waits until its piece is full.
  RequestRule request_rule() const override { return {}; }
  /// The rest of the current 512-byte piece of the run's text.
  std::size_t room(std::int64_t written) const override;
  BatchWay batch_way() const override { return BatchWay::one_write; }
  bool hand_over(OutputBytes& bytes, WriteBehind& behind) override;
  /// Stopped short: a full disk, and the channel closes. Refused: the
  /// refusal's failure, and the channel stays open.
  WriteFailure failure_of(const WriteResult& result) const override;
  /// A full disk: the put after the 512-byte piece that holds the first
  /// byte that did not fit.
  std::optional<std::int64_t> failing_put(const WriteFailure& failure,
                                          std::int64_t written) const override;
};

}  // namespace nublo
