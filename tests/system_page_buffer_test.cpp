// The page buffer: every buffer starts on a page and holds what was asked
// for, and the two ways of asking differ only when there is no room: one
// gives null and leaves the new-handler alone, the other gives the
// new-handler its turn and throws.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "system/page_buffer.h"

namespace nublo {
namespace {

bool starts_on_a_page(const char* bytes) {
  return reinterpret_cast<std::uintptr_t>(bytes) % page_size == 0;
}

// Sizes around a page and the copies' blocks, small ones (which the
// allocator keeps in its heap) and large ones (which it maps).
const std::size_t sizes[] = {1, 16, 4095, 4096, 4097, 100'000, 512 * 1024 + 1, 3 * 512 * 1024};

TEST(PageBuffer, EveryBufferStartsOnAPageAndHoldsItsSize) {
  for (const bool throwing : {false, true}) {
    // Held together, so that each is a new place in the heap.
    std::vector<PageBuffer> held;
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(testing::Message() << (throwing ? "or_throw " : "") << size << " bytes");
      held.push_back(throwing ? page_buffer_or_throw(size) : page_buffer(size));
      ASSERT_TRUE(held.back());
      EXPECT_TRUE(starts_on_a_page(held.back().get()))
          << "at " << static_cast<const void*>(held.back().get());
      std::memset(held.back().get(), 'x', size);
      EXPECT_EQ(held.back()[size - 1], 'x');
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// A size no system has room for.
constexpr std::size_t too_large = std::numeric_limits<std::size_t>::max() / 2;

int handler_turns = 0;
// A new-handler that has one turn and then takes itself away, as the
// handler that gives back the memory set aside has nothing more to give.
void count_turn_then_go() {
  ++handler_turns;
  std::set_new_handler(nullptr);
}

class NoRoom : public testing::Test {
 protected:
  void SetUp() override {
    if (sanitized) GTEST_SKIP() << "AddressSanitizer ends the process at an allocation this large";
    handler_turns = 0;
    before_ = std::set_new_handler(count_turn_then_go);
  }
  void TearDown() override { std::set_new_handler(before_); }

 private:
  std::new_handler before_ = nullptr;
};

TEST_F(NoRoom, PageBufferIsNullAndLeavesTheNewHandlerAlone) {
  EXPECT_FALSE(page_buffer(too_large));
  EXPECT_EQ(handler_turns, 0);
  EXPECT_EQ(std::get_new_handler(), &count_turn_then_go);
}

TEST_F(NoRoom, PageBufferOrThrowGivesTheNewHandlerItsTurnThenThrows) {
  EXPECT_THROW(page_buffer_or_throw(too_large), std::bad_alloc);
  EXPECT_EQ(handler_turns, 1);
}

}  // namespace
}  // namespace nublo
