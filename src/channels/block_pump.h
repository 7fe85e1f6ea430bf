// BlockPump: a copy's bytes moved block by block from an input file into an
// output file through a ByteFilter: one reader (the next block of a large
// file read on a helper thread while this one is filtered), the filter over
// each block, one writer (the last block's output written on a helper
// meanwhile), the helpers used only while SpareCpus says there are CPUs for
// them, and the one rule for a write that came back short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "channels/batch_file.h"
#include "filter/byte_filter.h"
#include "system/spare_cpus.h"

namespace nublo {

// The memory the pump's blocks are in, lent by its caller, which says how
// much of it a copy may take: blocks of input and room for their output,
// page-aligned.
class PumpMemory {
 public:
  /// Room for `blocks` blocks of `size` bytes and `outputs` outputs of
  /// BlockPump::output_room(size) bytes each. Throws std::bad_alloc, holding
  /// nothing then.
  virtual void make_room(std::size_t size, int blocks, int outputs) = 0;
  virtual std::size_t block() const = 0;
  virtual char* input(int i) const = 0;
  virtual char* output(int i) const = 0;

 protected:
  ~PumpMemory() = default;
};

// What the pump has moved, in the caller's hands, so that it says what was
// done however the pump ends, a stop that unwinds through it too.
struct PumpCounts {
  std::uint64_t& read;     // input bytes whose output the output took
  std::uint64_t& written;  // output bytes the output took
};

// How the pump ended.
struct PumpEnd {
  enum class Kind { input_ended, read_failed, write_failed };
  Kind kind = Kind::input_ended;
  // read_failed: why.
  std::optional<PathFailure> read_failure;
  // write_failed: the errno, ENOSPC for a write that took less without one.
  int write_error = 0;
};

class BlockPump {
 public:
  // With helpers, four blocks (one read, one filtered, one kept while its
  // output is written, and the one before it, whose output's tail that
  // write carries) and two outputs.
  static constexpr int helper_blocks = 4;
  static constexpr int helper_outputs = 2;
  /// The room for the output of a block of `size` bytes: its output, and
  /// the tail of the block before it carried in front of it.
  static constexpr std::size_t output_room(std::size_t size) {
    return size * (ByteFilter::max_output_per_byte + 1);
  }

  /// A pump of blocks of at most `block_size` bytes from `input` into
  /// `output` through `filter`, which goes on from where it stands.
  BlockPump(BatchFile& input, BatchFile& output, ByteFilter& filter, PumpMemory& memory,
            SpareCpus& spare_cpus, std::size_t block_size, PumpCounts counts);

  /// The block for an input: a whole one, or for a file that fits in one,
  /// a byte more than the file had, so that its first read reaches the end.
  /// An input that does not know its size (a pipe, a device, a file that
  /// says 0, as /proc has them) gets a whole one.
  static std::size_t block_for(const BatchFile& input, std::size_t block_size);

  /// Told the input bytes of each block whose output went out whole.
  void on_block_written(std::function<void(std::size_t)> told) { told_ = std::move(told); }
  /// Told the size of each write handed to the output, before it is made.
  void on_write(std::function<void(std::size_t)> told) { told_write_ = std::move(told); }

  /// Pumps from `start`, where the input stands (a file's reads count from
  /// there; the helpers leave its offset as it is), until the input ends,
  /// a read fails, or a write comes back short: the counts and the filter
  /// then stand where the output took the last byte. A stop, looked at
  /// before each block, leaves as SignalEnd, the output in flight settled.
  PumpEnd run(std::int64_t start);

 private:
  // The pump on this thread alone, from where the input stands.
  std::optional<PumpEnd> pump_alone();
  // Whether the helpers pay: a large file into an output that never waits,
  // while the machine has CPUs to spare.
  bool helpers_pay() const;
  enum class Helped { ended, failed, go_on_alone };
  // The pump with the helpers, from `start`. Returns when the input ended,
  // a read or a write failed (end_ says how), or the machine has no CPUs to
  // spare any more: the input is then positioned where the pump alone goes
  // on.
  Helped pump_with_helpers(std::int64_t start);

  // A block whose output the writer has been given: its input, and the
  // filter as it was before it.
  struct BlockInFlight {
    const char* input = nullptr;
    std::size_t read = 0;
    std::size_t produced = 0;
    ByteFilter before;
  };
  // `size` bytes of a block's output, from `from` on.
  struct OutputPart {
    BlockInFlight block;
    std::size_t from = 0;
    std::size_t size = 0;
  };
  // One write: the tail of a block's output carried from the write before,
  // if any, then the output of the next block or its first part.
  struct OutputWrite {
    OutputPart parts[2];
    int count = 0;
    std::size_t size() const;
  };
  // The write of `block`'s whole output.
  static OutputWrite whole(const BlockInFlight& block);
  // The write of the carried tail, then as much of `block`'s output, just
  // after it at `data`, as ends where the output is at a multiple of the
  // block; the rest is carried to the next write. A file output whose
  // offset is not known, or an output that does not reach the next
  // multiple, is written whole.
  OutputWrite aligned(const BlockInFlight& block, const char* data);
  // The output of the write came back: true when it took all of it (the
  // blocks whose output is then all out are counted); else the counts and
  // the filter are set to what it took, and end_ says why.
  bool written(const OutputWrite& write, const WriteResult& result);
  // Hands the write at `data` to the output, counted as written() counts.
  bool write_now(const OutputWrite& write, const char* data);

  BatchFile& input_;
  BatchFile& output_;
  ByteFilter& filter_;
  PumpMemory& memory_;
  SpareCpus& spare_cpus_;
  const std::size_t block_size_;
  PumpCounts counts_;
  std::function<void(std::size_t)> told_;
  std::function<void(std::size_t)> told_write_;
  PumpEnd end_;
  // Where the next write goes in a file output, while the pump's writes
  // are aligned; -1 when they are not.
  std::int64_t output_offset_ = -1;
  // The tail of a block's output kept for the next write, at carried_bytes_.
  std::optional<OutputPart> carried_;
  const char* carried_bytes_ = nullptr;
};

}  // namespace nublo
