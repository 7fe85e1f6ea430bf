// The memory a batch run's copies share: every block and every output
// starts on a page, however many there are and however they grew.
#include <gtest/gtest.h>

#include <cstdint>

#include "batch/batch_buffers.h"

namespace nublo {
namespace {

bool starts_on_a_page(const char* bytes) {
  return bytes != nullptr && reinterpret_cast<std::uintptr_t>(bytes) % page_size == 0;
}

TEST(CopyBuffers, EveryBlockAndOutputStartsOnAPage) {
  CopyBuffers buffers;
  // A small file's block, then the most a copy with helpers asks for.
  buffers.make_room(13);
  EXPECT_TRUE(starts_on_a_page(buffers.input()));
  EXPECT_TRUE(starts_on_a_page(buffers.output()));
  buffers.make_room(CopyBuffers::block_size, CopyBuffers::most_blocks, CopyBuffers::most_outputs);
  for (int i = 0; i < CopyBuffers::most_blocks; ++i)
    EXPECT_TRUE(starts_on_a_page(buffers.input(i))) << "block " << i;
  for (int i = 0; i < CopyBuffers::most_outputs; ++i)
    EXPECT_TRUE(starts_on_a_page(buffers.output(i))) << "output " << i;
}

}  // namespace
}  // namespace nublo
