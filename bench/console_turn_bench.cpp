// One turn of the copy loop's console work: the cursor move to a counter,
// the counter's redraw and the key poll, on the console the program runs
// with. Counts the allocations made per turn alongside the time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "console/console.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The replaced operator new takes its memory from malloc, so free is the
// matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace nublo {
namespace {

class NoKeys final : public KeySource {
 public:
  bool key_waiting() override { return false; }
  std::optional<PcKey> read_key() override { return std::nullopt; }
  void discard_typeahead() override {}
};

void BM_CopyTurnConsoleWork(benchmark::State& state) {
  Screen screen(80, 25);
  NullDisplay display;
  NoKeys keys;
  Console console(screen, display, keys, ConsoleState{}, nullptr, nullptr);
  console.clear_screen();
  std::int32_t lines = 0;
  const long before = allocations.load();
  for (auto _ : state) {
    console.move_cursor(15, 41);
    console.write_number_line(++lines);
    benchmark::DoNotOptimize(console.poll_key());
  }
  state.counters["allocations_per_turn"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CopyTurnConsoleWork);

}  // namespace
}  // namespace nublo
