#include "channels/block_pump.h"

#include <cerrno>
#include <cstring>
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
    if (!written(whole(filtered), output_.write(out, filtered.produced))) return end_;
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
  // Four blocks: the one read ahead, the one filtered, the one whose output
  // is written meanwhile, and the one before it, whose output's tail that
  // write carries: each kept for a short write.
  char* const lent[helper_blocks] = {memory_.input(0), memory_.input(1), memory_.input(2),
                                     memory_.input(3)};
  ReadAhead reader(input_.descriptor(), block, lent);
  WriteBehind writer;
  std::optional<OutputWrite> writing;
  // A file takes a write faster from a multiple of the block on: the writes
  // are aligned to the file's offset, where the copy's output begins.
  output_offset_ = output_.is_regular_file() ? output_.position() : -1;
  carried_.reset();
  const auto finish_writing = [&]() {
    if (!writing) return true;
    const OutputWrite done = *writing;
    writing.reset();
    return written(done, writer.finish().result);
  };
  // The output in flight and the tail carried after it are settled before
  // anything else ends the pump.
  const auto settle = [&]() {
    if (!finish_writing()) return false;
    if (!carried_) return true;
    const OutputWrite tail{{*carried_}, 1};
    const char* const bytes = carried_bytes_;
    carried_.reset();
    return write_now(tail, bytes);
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
    // The tail carried from the write before goes first, this block's
    // output just after it.
    char* const out = memory_.output(k % helper_outputs);
    const std::size_t tail = carried_ ? carried_->size : 0;
    if (tail != 0) std::memcpy(out, carried_bytes_, tail);
    BlockInFlight filtered{reader.data(), read, 0, filter_};
    filtered.produced =
        filter_.filter({reader.data(), read}, {out + tail, block * ByteFilter::max_output_per_byte})
            .produced;
    if (!finish_writing()) return Helped::failed;
    const OutputWrite write = aligned(filtered, out);
    if (told_write_) told_write_(write.size());
    // Without the memory for the writer's thread, the block is written now.
    if (!writer.start(out, write.size(), output_.descriptor())) {
      if (!written(write, host_write(output_.descriptor(), out, write.size())))
        return Helped::failed;
      continue;
    }
    writing = write;
  }
}

std::size_t BlockPump::OutputWrite::size() const {
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) total += parts[i].size;
  return total;
}

BlockPump::OutputWrite BlockPump::whole(const BlockInFlight& block) {
  return {{OutputPart{block, 0, block.produced}}, 1};
}

BlockPump::OutputWrite BlockPump::aligned(const BlockInFlight& block, const char* data) {
  OutputWrite write;
  if (carried_) write.parts[write.count++] = *carried_;
  carried_.reset();
  write.parts[write.count++] = OutputPart{block, 0, block.produced};
  if (output_offset_ < 0) return write;
  const std::int64_t begin = output_offset_;
  const std::int64_t end = begin + static_cast<std::int64_t>(write.size());
  const std::int64_t edge = end - end % static_cast<std::int64_t>(block_size_);
  // A tail is carried only from an edge past the write's start, which is
  // past the tail carried into it: the carried part is this block's.
  if (edge > begin) {
    OutputPart& last = write.parts[write.count - 1];
    const std::size_t kept = static_cast<std::size_t>(end - edge);
    if (kept != 0) {
      last.size -= kept;
      carried_ = OutputPart{block, last.size, kept};
      carried_bytes_ = data + write.size();
    }
  }
  output_offset_ += static_cast<std::int64_t>(write.size());
  return write;
}

bool BlockPump::write_now(const OutputWrite& write, const char* data) {
  if (told_write_) told_write_(write.size());
  const WriteResult result = host_write(output_.descriptor(), data, write.size());
  if (output_offset_ >= 0) output_offset_ += static_cast<std::int64_t>(result.written);
  return written(write, result);
}

bool BlockPump::written(const OutputWrite& write, const WriteResult& result) {
  counts_.written += result.written;
  std::size_t left = result.written;
  for (int i = 0; i < write.count; ++i) {
    const OutputPart& part = write.parts[i];
    if (left >= part.size) {
      left -= part.size;
      // A block is counted once its output is all out: a carried tail
      // counts it with the write that takes the tail.
      if (part.from + part.size == part.block.produced) {
        counts_.read += part.block.read;
        if (told_) told_(part.block.read);
      }
      continue;
    }
    // The output took only a prefix: the counts are those of the input
    // before it, which filtering the block again up to there gives.
    const ShortWriteSettled settled = settle_short_write(
        part.block.before, {part.block.input, part.block.read}, part.from + left);
    filter_ = settled.filter;
    counts_.read += settled.consumed;
    end_ = {.kind = PumpEnd::Kind::write_failed,
            .read_failure = std::nullopt,
            .write_error = result.error != 0 ? result.error : ENOSPC};
    return false;
  }
  return true;
}

}  // namespace nublo
