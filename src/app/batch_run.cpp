#include "app/batch_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "app/batch_report.h"
#include "app/byte_filter.h"
#include "channels/batch_file.h"
#include "console/redirected_output.h"
#include "system/stop.h"

namespace nublo {
namespace {

// Input bytes read at once: fewer, larger writes cost the system less (a
// third less time than blocks of 128 KiB at 512 MiB); the output of a block,
// every form feed doubled, has room beside it.
constexpr std::size_t block_size = 512 * 1024;

// The memory of the copies, shared by every copy of the run: a block and
// its output, no larger than the largest input has needed, so that a small
// file's copy takes no more than its own size.
class CopyBuffers {
 public:
  // The block for an input: a whole one, or for a file that fits in one, a
  // byte more than the file had, so that its first read reaches the end.
  static std::size_t block_for(const BatchFile& input) {
    const std::optional<std::int64_t> size = input.size_at_open();
    if (!size || *size >= static_cast<std::int64_t>(block_size)) return block_size;
    return static_cast<std::size_t>(*size) + 1;
  }
  // Room for a block of `size` bytes and its output.
  void make_room(std::size_t size) {
    if (size <= block_) return;
    input_.reset(new char[size]);
    output_.reset(new char[size * ByteFilter::max_output_per_byte]);
    block_ = size;
  }
  std::size_t block() const { return block_; }
  char* input() const { return input_.get(); }
  char* output() const { return output_.get(); }

 private:
  std::size_t block_ = 0;
  std::unique_ptr<char[]> input_;
  std::unique_ptr<char[]> output_;
};

// Standard output and standard error of a batch run. A line that must wait
// for room waits in the one wait with the stop watched; once a stop is asked
// for, the lines still to go get at most a second, then they are dropped, so
// that a stream nobody reads never holds up a signal's end.
// Each stream is set up when its first line goes out.
class BatchStreams {
 public:
  // The errno of a failed write to standard output, or 0.
  int output_failed() const { return out_ ? out_->failed_write() : 0; }

  void print(int fd, std::string_view line) {
    std::optional<RedirectedOutput>& stream = fd == STDERR_FILENO ? err_ : out_;
    if (!stream) stream.emplace(fd, 4096);
    stream->write_plain(line);
    stream->flush();
  }

 private:
  std::optional<RedirectedOutput> out_;
  std::optional<RedirectedOutput> err_;
};

void fail(CopyOutcome& outcome, const std::string& name, const PathFailure& failure,
          bool during_copy) {
  outcome.failed = true;
  outcome.failed_name = name;
  outcome.reason = failure.reason();
  outcome.during_copy = during_copy;
}

class Copy {
 public:
  Copy(const BatchCopy& names, CopyBuffers& buffers) : buffers_(buffers) {
    outcome_.input = names.input;
    outcome_.output = names.output;
  }

  // Opens both files and copies; the outcome says how it went. A stop
  // leaves as SignalEnd, the files closed.
  const CopyOutcome& run();
  // The outcome of a copy that a stop by `signal` ended.
  const CopyOutcome& stopped(int signal);

 private:
  void copy(BatchFile& input, BatchFile& output);
  // Writes the output of one block; false when the write stopped short, the
  // counts then those of the block's bytes whose output is in the file.
  bool write_block(BatchFile& output, std::size_t read, std::size_t produced,
                   const ByteFilter& before);
  void write_line_end(BatchFile& output);

  CopyBuffers& buffers_;
  ByteFilter filter_;
  CopyOutcome outcome_;
};

const CopyOutcome& Copy::run() {
  std::optional<BatchFile> input;
  try {
    input.emplace(BatchFile::open_input(outcome_.input));
  } catch (const PathFailure& failure) {
    fail(outcome_, outcome_.input, failure, false);
    return outcome_;
  }
  std::optional<BatchFile> output;
  try {
    output.emplace(BatchFile::open_output(outcome_.output, *input));
  } catch (const PathFailure& failure) {
    fail(outcome_, outcome_.output, failure, false);
    return outcome_;
  }
  copy(*input, *output);
  const int close_error = output->close();
  if (close_error != 0 && !outcome_.failed) {
    fail(outcome_, outcome_.output, PathFailure{close_error, {}}, true);
  }
  outcome_.counts = filter_.counts();
  return outcome_;
}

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
    const ByteFilter before = filter_;
    const FilterStep step =
        filter_.filter({in, read}, {out, read * ByteFilter::max_output_per_byte});
    if (!write_block(output, read, step.produced, before)) return;
  }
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
  const FilterStep taken =
      filter_.filter({buffers_.input(), read}, {buffers_.output(), written.written});
  outcome_.bytes_read += taken.consumed;
  end_run_if_stop_asked();
  fail(outcome_, outcome_.output, PathFailure{written.error, {}}, true);
  return false;
}

void Copy::write_line_end(BatchFile& output) {
  const WriteResult written = output.write("\r\n", 2);
  outcome_.bytes_written += written.written;
  if (written.written == 2) return;
  end_run_if_stop_asked();
  fail(outcome_, outcome_.output, PathFailure{written.error, {}}, true);
}

// Where the report of a copy goes: standard output, unless the copy writes
// there.
int report_stream(const CopyOutcome& outcome) {
  return outcome.output == "-" ? STDERR_FILENO : STDOUT_FILENO;
}

void tell(BatchStreams& streams, const BatchJob& job, const CopyOutcome& outcome) {
  if (outcome.failed) streams.print(STDERR_FILENO, failure_line(outcome, job.utf8));
  if (job.report) streams.print(report_stream(outcome), report_line(outcome));
}

}  // namespace

ExitStatus run_batch(const BatchJob& job) {
  CopyBuffers buffers;
  BatchStreams streams;
  bool any_failed = false;
  for (const BatchCopy& names : job.copies) {
    Copy copy(names, buffers);
    try {
      const CopyOutcome& outcome = copy.run();
      tell(streams, job, outcome);
      any_failed = any_failed || outcome.failed;
    } catch (const SignalEnd& end) {
      // The stop ends the run: its copy is reported as far as it went.
      const CopyOutcome& outcome = copy.stopped(end.signal);
      if (job.report) streams.print(report_stream(outcome), report_line(outcome));
      throw;
    }
    // A stop that came while the lines went out ends the run before the next
    // copy.
    end_run_if_stop_asked();
  }
  // A report that standard output did not take is a failure of the run.
  if (const int error = streams.output_failed(); error != 0) {
    streams.print(STDERR_FILENO, write_error_text(error));
    return ExitStatus::failed;
  }
  return any_failed ? ExitStatus::failed : ExitStatus::completed;
}

std::optional<BatchJob> batch_job(const CommandLine& line, bool utf8) {
  BatchJob job;
  job.report = line.report;
  job.utf8 = utf8;
  if (!line.target_directory) {
    job.copies.push_back({line.names.at(0), line.names.at(1)});
    return job;
  }
  const std::string& directory = *line.target_directory;
  struct stat status {};
  int error = 0;
  if (::stat(directory.c_str(), &status) != 0) {
    error = errno;
  } else if (!S_ISDIR(status.st_mode)) {
    error = ENOTDIR;
  }
  if (error != 0) {
    CopyOutcome refused;
    refused.failed_name = directory;
    refused.reason = std::strerror(error);
    BatchStreams().print(STDERR_FILENO, failure_line(refused, utf8));
    return std::nullopt;
  }
  for (const std::string& input : line.names)
    job.copies.push_back({input, target_in_directory(directory, input)});
  return job;
}

std::string target_in_directory(const std::string& directory, const std::string& input) {
  std::string_view name = input;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string target = directory;
  if (target.empty() || target.back() != '/') target += '/';
  target += name;
  return target;
}

}  // namespace nublo
