// One turn of the copy loop's console work: the cursor move to a counter,
// the counter's redraw and the key poll, on the terminal classes the program
// runs with, over a pseudo-terminal whose other side is drained. Counts the
// allocations made per turn alongside the time.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "console/console.h"
#include "terminal/terminal.h"
#include "terminal/terminal_caps.h"
#include "terminal/terminal_display.h"
#include "terminal/terminal_keys.h"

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

void BM_CopyTurnConsoleWork(benchmark::State& state) {
  int master = -1;
  int slave = -1;
  winsize size{25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  std::thread drain([master] {
    char buf[4096];
    while (::read(master, buf, sizeof buf) > 0) {
    }
  });
  {
    Terminal terminal(slave, caps_for("xterm-256color", true));
    TerminalDisplay display(terminal);
    TerminalKeys keys(terminal);
    Screen screen(80, 25);
    Console console(screen, display, keys, ConsoleStreams{}, nullptr);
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
  ::close(slave);
  ::close(master);
  drain.join();
}
BENCHMARK(BM_CopyTurnConsoleWork);

}  // namespace
}  // namespace nublo
