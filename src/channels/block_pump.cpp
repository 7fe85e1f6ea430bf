#include "channels/block_pump.h"

#include <cerrno>
#include <span>
#include <utility>

#include "channels/host_io.h"
#include "channels/read_ahead.h"
#include "channels/write_behind.h"
#include "filter/short_write.h"
#include "system/stop.h"

namespace nublo {
namespace {

// The smallest file, in blocks, whose copy starts the helper threads: below
// it, their start costs more than they give.
constexpr std::int64_t helpers_from_blocks = 4;

}  // namespace

BlockPump::BlockPump(BatchFile& input, BatchFile& output, ByteFilter& filter, PumpMemory& memory,
                     SpareCpus& spare_cpus, std::size_t block_size, PumpCounts counts)
    : input_(input),
      output_(output),
      filter_(filter),
      memory_(memory),
      spare_cpus_(spare_cpus),
      block_size_(block_size),
      counts_(counts) {}

std::size_t BlockPump::block_for(const BatchFile& input, std::size_t block_size) {
  const std::optional<std::int64_t> size = input.size_at_open();
  if (!size || *size == 0 || *size >= static_cast<std::int64_t>(block_size)) return block_size;
  return static_cast<std::size_t>(*size) + 1;
}

PumpEnd BlockPump::run(std::int64_t start) {
  Helped helped = Helped::go_on_alone;
  if (helpers_pay()) helped = pump_with_helpers(start);
  if (helped == Helped::go_on_alone) {
    if (const std::optional<PumpEnd> ended = pump_alone()) return *ended;
    return {};
  }
  return helped == Helped::failed ? end_ : PumpEnd{};
}

std::optional<PumpEnd> BlockPump::pump_alone() {
  memory_.make_room(block_for(input_, block_size_), 1, 1);
  char* const in = memory_.input(0);
  char* const out = memory_.output(0);
  const std::size_t block = memory_.block();
  while (true) {
    end_run_if_stop_asked();
    std::size_t read = 0;
    try {
      read = input_.read(in, block);
    } catch (const PathFailure& failure) {
      return PumpEnd{.kind = PumpEnd::Kind::read_failed, .read_failure = failure};
    }
    if (read == 0) return std::nullopt;
    BlockInFlight filtered{in, read, 0, filter_};
    filtered.produced =
        filter_.filter({in, read}, {out, read * ByteFilter::max_output_per_byte}).produced;
    if (!written(filtered, output_.write(out, filtered.produced))) return end_;
  }
}

bool BlockPump::helpers_pay() const {
  const std::optional<std::int64_t> size = input_.size_at_open();
  return input_.is_regular_file() && size &&
         *size >= helpers_from_blocks * static_cast<std::int64_t>(block_size_) &&
         output_.never_waits() && spare_cpus_.for_helpers();
}

BlockPump::Helped BlockPump::pump_with_helpers(std::int64_t start) {
  memory_.make_room(block_size_, helper_blocks, helper_outputs);
  const std::size_t block = memory_.block();
  // Three blocks: the one read ahead, the one filtered, and the one whose
  // output is written meanwhile, kept for a short write.
  char* const lent[helper_blocks] = {memory_.input(0), memory_.input(1), memory_.input(2)};
  ReadAhead reader(input_.descriptor(), block, lent);
  WriteBehind writer;
  std::optional<BlockInFlight> writing;
  // The output in flight is settled before anything else ends the pump.
  const auto settle = [&]() {
    if (!writing) return true;
    const BlockInFlight done = *writing;
    writing.reset();
    return written(done, writer.finish().result);
  };
  std::int64_t offset = start;
  for (int k = 0;; ++k) {
    const long got = reader.fill(offset);
    const int error = got < 0 ? errno : 0;
    if (stop_asked() != 0 || got <= 0 || !spare_cpus_.for_helpers()) {
      if (!settle()) return Helped::failed;
      end_run_if_stop_asked();
      if (got < 0) {
        end_ = {.kind = PumpEnd::Kind::read_failed, .read_failure = PathFailure{error, {}, {}}};
        return Helped::failed;
      }
      if (got == 0) return Helped::ended;
      // No CPUs to spare any more: the pump goes on alone from this block,
      // which is read again.
      input_.seek(offset);
      return Helped::go_on_alone;
    }
    reader.read_next();
    const std::size_t read = static_cast<std::size_t>(got);
    offset += got;
    const int out = k % helper_outputs;
    BlockInFlight filtered{reader.data(), read, 0, filter_};
    filtered.produced = filter_
                            .filter({reader.data(), read},
                                    {memory_.output(out), block * ByteFilter::max_output_per_byte})
                            .produced;
    if (!settle()) return Helped::failed;
    // Without the memory for the writer's thread, the block is written now.
    if (!writer.start(memory_.output(out), filtered.produced, output_.descriptor())) {
      if (!written(filtered,
                   host_write(output_.descriptor(), memory_.output(out), filtered.produced)))
        return Helped::failed;
      continue;
    }
    writing = filtered;
  }
}

bool BlockPump::written(const BlockInFlight& block, const WriteResult& result) {
  counts_.written += result.written;
  if (result.written == block.produced) {
    counts_.read += block.read;
    if (told_) told_(block.read);
    return true;
  }
  // The output took only a prefix: the counts are those of the input before
  // it, which filtering the block again up to there gives.
  const ShortWriteSettled settled =
      settle_short_write(block.before, {block.input, block.read}, result.written);
  filter_ = settled.filter;
  counts_.read += settled.consumed;
  end_ = {.kind = PumpEnd::Kind::write_failed,
          .read_failure = std::nullopt,
          .write_error = result.error != 0 ? result.error : ENOSPC};
  return false;
}

}  // namespace nublo
