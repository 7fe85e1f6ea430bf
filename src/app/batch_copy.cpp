/*
 * Copies one input to one output through a byte filter and records how it went in an outcome, in
 * which failures to open, read, write or close are reported. A run opens the input, asks the
 * ledger whether input or output was already used, and only then opens the output, enters both in
 * the ledger and copies block by block. The buffers and the ledger come from the caller, so memory
 * and the record of files carry over from copy to copy. A request to stop leaves by exception
 * instead, and the outcome is then completed separately.
 */
#include "app/batch_copy.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "base/run_end.h"
#include "system/stop.h"

namespace nublo {
namespace {

// Input bytes read at once: fewer, larger writes cost the system less (a
// third less time than blocks of 128 KiB at 512 MiB); the output of a block,
// every form feed doubled, has room beside it.
constexpr std::size_t block_size = 512 * 1024;

// Overwrites any failure already recorded, so a caller that must keep the first one checks
// `failed` beforehand.
void fail(CopyOutcome& outcome, const std::string& name, std::string reason, bool during_copy) {
  outcome.failed = true;
  outcome.failed_name = name;
  outcome.reason = std::move(reason);
  outcome.during_copy = during_copy;
}

void fail(CopyOutcome& outcome, const std::string& name, const PathFailure& failure,
          bool during_copy) {
  fail(outcome, name, failure.reason(), during_copy);
}

// Thrown by the opens: the name a failure to open concerns, and why.
struct OpenRefused {
  // Refers to a name inside the copy's own outcome, which outlives the throw.
  const std::string& name;
  PathFailure failure;
};

}  // namespace

// A known size below the full block gets one byte more: 99 bytes give a block of 100, and an empty
// file gets 1, since a read of zero bytes would look like the end of the input. The size is only a
// hint, as the copy reads on until a read gives nothing.
std::size_t CopyBuffers::block_for(const BatchFile& input) {
  const std::optional<std::int64_t> size = input.size_at_open();
  if (!size || *size >= static_cast<std::int64_t>(block_size)) return block_size;
  return static_cast<std::size_t>(*size) + 1;
}

// Never shrinks. The old buffers go first, so both sets are never held together, and `block_` is
// set last: if an allocation throws, it stays 0 and the next call allocates afresh.
void CopyBuffers::make_room(std::size_t size) {
  if (size <= block_) return;
  release();
  input_.reset(new char[size]);
  output_.reset(new char[size * ByteFilter::max_output_per_byte]);
  block_ = size;
}

void CopyBuffers::release() {
  block_ = 0;
  input_.reset();
  output_.reset();
}

// Compares the file's identity, not its name, so a second name for the same file counts as read.
bool CopyLedger::was_read(const BatchFile& input) const {
  return read_.contains(key(input.identity()));
}

// Looks the output up by device and inode without opening it. Null means standard output, a name
// that `stat` cannot resolve, or a file not written so far.
const std::string* CopyLedger::written_from(const std::string& output) const {
  struct stat status {};
  if (output == "-" || ::stat(output.c_str(), &status) != 0) return nullptr;
  const auto found = written_.find({status.st_dev, status.st_ino});
  return found == written_.end() ? nullptr : &found->second;
}

void CopyLedger::note(const BatchFile& input, const std::string& input_name,
                      const BatchFile& output) {
  // Entered before any byte is copied, so an input whose copy fails later still counts as read.
  read_.insert(key(input.identity()));
  // Only regular files are entered; a pipe or device may be the output of several copies.
  if (output.is_regular_file()) written_.emplace(key(output.identity()), input_name);
}

Copy::Copy(const BatchCopy& names, const BatchJob& job, CopyBuffers& buffers, CopyLedger& ledger)
    : job_(job), buffers_(buffers), ledger_(ledger) {
  outcome_.input = names.input;
  outcome_.output = names.output;
}

BatchFile Copy::open_input() {
  if (outcome_.input == "-" && job_.closed.input) throw OpenRefused{outcome_.input, {EBADF, {}}};
  try {
    return BatchFile::open_input(outcome_.input);
  } catch (const PathFailure& failure) {
    throw OpenRefused{outcome_.input, failure};
  }
}

BatchFile Copy::open_output(const BatchFile& input) {
  if (outcome_.output == "-" && job_.closed.output) throw OpenRefused{outcome_.output, {EBADF, {}}};
  try {
    return BatchFile::open_output(outcome_.output, input);
  } catch (const PathFailure& failure) {
    throw OpenRefused{outcome_.output, failure};
  }
}

const CopyOutcome& Copy::run() {
  std::optional<BatchFile> input;
  std::optional<BatchFile> output;
  try {
    input.emplace(open_input());
    // Both ledger checks come before the output is opened, so a repeated input or a refused output
    // leaves the output untouched.
    if (ledger_.was_read(*input)) {
      outcome_.repeated = true;
      return outcome_;
    }
    if (const std::string* from = ledger_.written_from(outcome_.output)) {
      fail(outcome_, outcome_.input,
           shown_name(outcome_.output, job_.utf8) + " was already written by this run, from " +
               shown_name(*from, job_.utf8),
           false);
      return outcome_;
    }
    output.emplace(open_output(*input));
    ledger_.note(*input, outcome_.input, *output);
    copy(*input, *output);
  } catch (const OpenRefused& refused) {
    fail(outcome_, refused.name, refused.failure, false);
  } catch (const std::bad_alloc&) {
    // The copy needed more memory than the system gives: it fails alone, and
    // the next copy asks only for what it needs.
    buffers_.release();
    fail(outcome_, outcome_.input, PathFailure{ENOMEM, {}}, output.has_value());
  }
  if (output) {
    const int close_error = output->close();
    // The output is closed even after a failure, but a close error is reported only if nothing
    // failed earlier.
    if (close_error != 0 && !outcome_.failed) {
      fail(outcome_, outcome_.output, PathFailure{close_error, {}}, true);
    }
  }
  outcome_.counts = filter_.counts();
  return outcome_;
}

// The counts fit what the output took even if the stop came from a failed write, because
// `write_block` winds the filter back before `write_failed` can throw.
const CopyOutcome& Copy::stopped(int signal) {
  outcome_.counts = filter_.counts();
  fail(outcome_, outcome_.input, PathFailure{0, ::strsignal(signal)}, true);
  return outcome_;
}

void Copy::copy(BatchFile& input, BatchFile& output) {
  buffers_.make_room(CopyBuffers::block_for(input));
  char* const in = buffers_.input();
  char* const out = buffers_.output();
  const std::size_t block = buffers_.block();
  while (true) {
    end_run_if_stop_asked();
    std::size_t read = 0;
    try {
      read = input.read(in, block);
    } catch (const PathFailure& failure) {
      fail(outcome_, outcome_.input, failure, true);
      return;
    }
    if (read == 0) break;
    // The filter carries state across blocks; this copy lets `write_block` go back to the start of
    // the block.
    const ByteFilter before = filter_;
    const FilterStep step =
        filter_.filter({in, read}, {out, read * ByteFilter::max_output_per_byte});
    if (!write_block(output, read, step.produced, before)) return;
  }
  // Reached only at the end of the input; a failed read or write returns without the line end.
  write_line_end(output);
}

bool Copy::write_block(BatchFile& output, std::size_t read, std::size_t produced,
                       const ByteFilter& before) {
  const WriteResult written = output.write(buffers_.output(), produced);
  outcome_.bytes_written += written.written;
  if (written.written == produced) {
    outcome_.bytes_read += read;
    return true;
  }
  // The output took only a prefix: the counts are those of the input before
  // it, which filtering the block again up to there gives.
  filter_ = before;
  // Overwrites the output buffer, which is no longer needed since the copy ends here.
  const FilterStep taken =
      filter_.filter({buffers_.input(), read}, {buffers_.output(), written.written});
  outcome_.bytes_read += taken.consumed;
  write_failed(written.error);
  return false;
}

void Copy::write_line_end(BatchFile& output) {
  // Bypasses the filter, so these two bytes count in `bytes_written` but not in the filter's
  // counts.
  const WriteResult written = output.write("\r\n", 2);
  outcome_.bytes_written += written.written;
  if (written.written == 2) return;
  write_failed(written.error);
}

void Copy::write_failed(int error) {
  // Comes first, so that a write failing while a stop is asked for ends the run and is not
  // recorded as a failure of the output.
  end_run_if_stop_asked();
  if (error == EPIPE && outcome_.output == "-" && job_.sigpipe_ends_run) throw SignalEnd(SIGPIPE);
  fail(outcome_, outcome_.output, PathFailure{error, {}}, true);
}

}  // namespace nublo
