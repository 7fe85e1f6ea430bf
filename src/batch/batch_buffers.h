// The memory of a batch run's copies: blocks of input and room for their
// output, page-aligned, shared by every copy of the run.
#pragma once

#include <cstddef>

#include "channels/batch_file.h"
#include "channels/block_pump.h"
#include "system/page_buffer.h"

namespace nublo {

// The memory of the copies, shared by every copy of the run: blocks of
// input and room for their output, no larger and no more than the largest
// input has needed, so that a small file's copy takes no more than its own
// size. A copy alone uses one of each; with helpers, four blocks (one
// read, one filtered, one kept while its output is written, one whose
// output's tail that write carries) and two outputs.
class CopyBuffers final : public PumpMemory {
 public:
  /// Input bytes read at once: fewer, larger writes cost the system less
  /// (a third less time than blocks of 128 KiB at 512 MiB); the output of a
  /// block, every form feed doubled, has room beside it.
  static constexpr std::size_t block_size = 512 * 1024;
  static constexpr int most_blocks = BlockPump::helper_blocks;
  static constexpr int most_outputs = BlockPump::helper_outputs;

  /// The block for an input at this size (BlockPump::block_for()).
  static std::size_t block_for(const BatchFile& input);
  /// Room for `blocks` blocks of `size` bytes and `outputs` outputs of
  /// BlockPump::output_room(size) bytes. Throws std::bad_alloc, holding
  /// nothing then.
  void make_room(std::size_t size, int blocks = 1, int outputs = 1) override;
  /// Gives the memory back: after a copy that could not have enough, the
  /// next copy asks only for what it needs.
  void release();
  std::size_t block() const override { return block_; }
  char* input(int i = 0) const override { return inputs_[i].get(); }
  char* output(int i = 0) const override { return outputs_[i].get(); }

 private:
  std::size_t block_ = 0;
  int blocks_ = 0;
  int outputs_count_ = 0;
  PageBuffer inputs_[most_blocks];
  PageBuffer outputs_[most_outputs];
};

}  // namespace nublo
