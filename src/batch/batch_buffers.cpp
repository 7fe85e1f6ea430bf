/*
 * Keeps one set of buffers that grows to the largest request so far and is reused until release()
 * empties it.
 */
#include "batch/batch_buffers.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "filter/byte_filter.h"

namespace nublo {

std::size_t CopyBuffers::block_for(const BatchFile& input) {
  return BlockPump::block_for(input, block_size);
}

void CopyBuffers::make_room(std::size_t size, int blocks, int outputs) {
  if (size <= block_ && blocks <= blocks_ && outputs <= outputs_count_) return;
  // No measure shrinks: holding one block of 512 KiB, a request for four of 64 KiB gives four of
  // 512 KiB.
  size = std::max(size, block_);
  blocks = std::max(blocks, blocks_);
  outputs = std::max(outputs, outputs_count_);
  // Freed before allocating, so old and new memory never add up; earlier contents and pointers are
  // lost.
  release();
  for (int i = 0; i < blocks; ++i) inputs_[i] = page_buffer_or_throw(size);
  for (int i = 0; i < outputs; ++i)
    outputs_[i] = page_buffer_or_throw(BlockPump::output_room(size));
  // Recorded only after every allocation succeeded; after a throw the zeros from release() make
  // the next call allocate again.
  block_ = size;
  blocks_ = blocks;
  outputs_count_ = outputs;
}

void CopyBuffers::release() {
  block_ = 0;
  blocks_ = 0;
  outputs_count_ = 0;
  for (PageBuffer& block : inputs_) block.reset();
  for (PageBuffer& output : outputs_) output.reset();
}

}  // namespace nublo
