// One copy of a batch run: its two files opened by host path, the input
// filtered into the output block by block, and how it ended, with its exact
// counts; the memory the copies share, and what the run remembers of the
// files its copies read and wrote.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "app/batch_job.h"
#include "app/batch_report.h"
#include "app/byte_filter.h"
#include "channels/batch_file.h"

namespace nublo {

// The memory of the copies, shared by every copy of the run: a block and
// its output, no larger than the largest input has needed, so that a small
// file's copy takes no more than its own size.
class CopyBuffers {
 public:
  /// The block for an input: a whole one, or for a file that fits in one, a
  /// byte more than the file had, so that its first read reaches the end.
  static std::size_t block_for(const BatchFile& input);
  /// Room for a block of `size` bytes and its output. Throws
  /// std::bad_alloc, holding nothing then.
  void make_room(std::size_t size);
  /// Gives the memory back: after a copy that could not have enough, the
  /// next copy asks only for what it needs.
  void release();
  std::size_t block() const { return block_; }
  char* input() const { return input_.get(); }
  char* output() const { return output_.get(); }

 private:
  std::size_t block_ = 0;
  std::unique_ptr<char[]> input_;
  std::unique_ptr<char[]> output_;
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

 private:
  using Key = std::pair<dev_t, ino_t>;
  static Key key(const FileIdentity& identity) { return {identity.device, identity.inode}; }
  std::set<Key> read_;
  std::map<Key, std::string> written_;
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
  void copy(BatchFile& input, BatchFile& output);
  // Writes the output of one block; false when the write stopped short, the
  // counts then those of the block's bytes whose output is in the file.
  bool write_block(BatchFile& output, std::size_t read, std::size_t produced,
                   const ByteFilter& before);
  void write_line_end(BatchFile& output);
  // A write that came back short: the copy fails, or, when the output is a
  // pipe whose reader has gone and the job says so, the run ends by SIGPIPE.
  void write_failed(int error);

  const BatchJob& job_;
  CopyBuffers& buffers_;
  CopyLedger& ledger_;
  ByteFilter filter_;
  CopyOutcome outcome_;
};

}  // namespace nublo
