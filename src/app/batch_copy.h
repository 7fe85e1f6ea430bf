// One copy of a batch run: its two files opened by host path, the input
// filtered into the output block by block, and how it ended, with its exact
// counts; the memory the copies share, and what the run remembers of the
// files its copies read and wrote.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/batch_job.h"
#include "app/batch_report.h"
#include "app/byte_filter.h"
#include "channels/batch_file.h"
#include "channels/batch_replacement.h"

namespace nublo {

// Memory that starts on a page, as the kernel copies fastest to and from.
class PageAlignedBytes {
 public:
  static constexpr std::size_t page = 4096;
  PageAlignedBytes() = default;
  /// Throws std::bad_alloc.
  explicit PageAlignedBytes(std::size_t size);
  char* get() const { return bytes_.get(); }

 private:
  struct Free {
    void operator()(char* bytes) const;
  };
  std::unique_ptr<char, Free> bytes_;
};

// The memory of the copies, shared by every copy of the run: blocks of
// input and room for their output, no larger and no more than the largest
// input has needed, so that a small file's copy takes no more than its own
// size. A copy alone uses one of each; with helpers, three blocks (one
// read, one filtered, one kept while its output is written) and two
// outputs.
class CopyBuffers {
 public:
  static constexpr int most_blocks = 3;
  static constexpr int most_outputs = 2;

  /// The block for an input: a whole one, or for a file that fits in one, a
  /// byte more than the file had, so that its first read reaches the end.
  /// An input that does not know its size (a pipe, a device, a file that
  /// says 0, as /proc has them) gets a whole one.
  static std::size_t block_for(const BatchFile& input);
  /// Room for `blocks` blocks of `size` bytes and `outputs` outputs of
  /// such a block. Throws std::bad_alloc, holding nothing then.
  void make_room(std::size_t size, int blocks = 1, int outputs = 1);
  /// Gives the memory back: after a copy that could not have enough, the
  /// next copy asks only for what it needs.
  void release();
  std::size_t block() const { return block_; }
  char* input(int i = 0) const { return inputs_[i].get(); }
  char* output(int i = 0) const { return outputs_[i].get(); }

 private:
  std::size_t block_ = 0;
  int blocks_ = 0;
  int outputs_count_ = 0;
  PageAlignedBytes inputs_[most_blocks];
  PageAlignedBytes outputs_[most_outputs];
};

// The files the run's copies have read and written, by identity, whatever
// they were called: an input given again is copied once, and an output that
// one input was written into is never written from another.
class CopyLedger {
 public:
  /// Whether an earlier copy read this input.
  bool was_read(const BatchFile& input) const;
  /// The input an earlier copy wrote the file at `output` from, or nullptr.
  const std::string* written_from(const std::string& output) const;
  /// The copy of `input` into `output` has begun.
  void note(const BatchFile& input, const std::string& input_name, const BatchFile& output);
  /// A file in `directory` was replaced.
  void replaced_in(const std::string& directory) { replaced_directories_.insert(directory); }
  /// Flushes each directory a file was replaced in, once: nothing, or the
  /// first that failed (the directory as the context, and the errno).
  std::optional<PathFailure> flush_replaced_directories();

 private:
  using Key = std::pair<dev_t, ino_t>;
  static Key key(const FileIdentity& identity) { return {identity.device, identity.inode}; }
  std::set<Key> read_;
  std::map<Key, std::string> written_;
  std::set<std::string> replaced_directories_;
};

class Copy {
 public:
  Copy(const BatchCopy& names, const BatchJob& job, CopyBuffers& buffers, CopyLedger& ledger);

  /// Opens both files and copies; the outcome says how it went. A stop
  /// leaves as SignalEnd, the files closed; so does a pipe whose reader has
  /// gone, as SIGPIPE, when the job says so.
  const CopyOutcome& run();
  /// The outcome of a copy that a stop by `signal` ended.
  const CopyOutcome& stopped(int signal);

 private:
  BatchFile open_input();
  BatchFile open_output(const BatchFile& input);
  BatchReplacement open_replacement(const BatchFile& input);
  // The copy into the new file of --replace, renamed over the output when
  // it ended well.
  void copy_replacing(BatchFile& input, BatchReplacement& replacement);
  void copy(BatchFile& input, BatchFile& output);
  // The copy block by block on this thread alone, from where the input
  // stands; false when it failed.
  bool copy_alone(BatchFile& input, BatchFile& output);
  // Whether the helpers pay: a large file into an output that never waits,
  // while the machine has CPUs to spare.
  static bool helpers_pay(const BatchFile& input, const BatchFile& output);
  enum class HelpedCopy { ended, failed, go_on_alone };
  // The copy with the next block read and the last one's output written on
  // helper threads while this one is filtered. Returns when the input ended,
  // a read or a write failed, or the machine has no CPUs to spare any more:
  // the input is then positioned where the copy alone goes on.
  HelpedCopy copy_with_helpers(BatchFile& input, BatchFile& output);
  void write_line_end(BatchFile& output);
  // What the copy took back: a replacement that failed left nothing.
  void forget_written();
  // A write that came back short: the copy fails, or, when the output is a
  // pipe whose reader has gone and the job says so, the run ends by SIGPIPE.
  void write_failed(int error);

  // A block whose output the writer has been given: where it is, and the
  // filter as it was before it.
  struct BlockInFlight {
    int block = 0;
    int output = 0;
    std::size_t read = 0;
    std::size_t produced = 0;
    ByteFilter before;
  };
  // The output of the block came back: true when it took all of it; else
  // the counts are set to what it took and the copy fails.
  bool written(const BlockInFlight& block, const WriteResult& result);

  const BatchJob& job_;
  CopyBuffers& buffers_;
  CopyLedger& ledger_;
  ByteFilter filter_;
  CopyOutcome outcome_;
};

}  // namespace nublo
