#include "batch/batch_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "batch/batch_copy.h"
#include "batch/batch_progress.h"
#include "batch/batch_report.h"
#include "batch/tree_output.h"
#include "console/redirected_output.h"
#include "system/memory_reserve.h"
#include "system/spare_cpus.h"
#include "system/stop.h"

namespace nublo {
namespace {

// Standard output and standard error of a batch run. A line that must wait
// for room waits in the one wait with the stop watched; once a stop is asked
// for, the lines still to go get at most a second, then they are dropped, so
// that a stream nobody reads never holds up a signal's end.
// Each stream is set up when its first line goes out; a stream that was
// closed at start takes no line.
class BatchStreams {
 public:
  explicit BatchStreams(const BatchJob& job) : job_(job) {}

  /// The progress line, taken off the terminal before each line.
  void show_progress(BatchProgress* progress) { progress_ = progress; }

  // The errno of the first report line that did not go out, or 0.
  int report_failed() const { return report_failed_; }

  // A line of the report, on standard output or standard error.
  void report(int fd, std::string_view line) {
    const int error = print(fd, line);
    if (report_failed_ == 0) report_failed_ = error;
  }

  // A line that says what went wrong, on standard error.
  void say(std::string_view line) { print(STDERR_FILENO, line); }

 private:
  // 0, or the errno of the failed write. A pipe whose reader has gone ends
  // the run by SIGPIPE when the job says so.
  int print(int fd, std::string_view line) {
    const bool error_stream = fd == STDERR_FILENO;
    if (error_stream ? job_.closed.error : job_.closed.output) return EBADF;
    if (progress_) progress_->clear();
    std::optional<RedirectedOutput>& stream = error_stream ? err_ : out_;
    if (!stream) stream.emplace(fd, 4096);
    stream->write_plain(line);
    stream->flush();
    const int error = stream->failed_write();
    if (error == EPIPE && job_.sigpipe_ends_run) throw SignalEnd(SIGPIPE);
    return error;
  }

  const BatchJob& job_;
  BatchProgress* progress_ = nullptr;
  std::optional<RedirectedOutput> out_;
  std::optional<RedirectedOutput> err_;
  int report_failed_ = 0;
};

// Where the report of a copy goes: standard output, unless the copy writes
// there.
int report_stream(const CopyOutcome& outcome) {
  return outcome.output == "-" ? STDERR_FILENO : STDOUT_FILENO;
}

// The lines of one copy: its failure, or the warning of an input given
// again, and its report line.
void tell(BatchStreams& streams, const BatchJob& job, const CopyOutcome& outcome) {
  if (outcome.repeated) {
    streams.say(repeated_input_line(outcome.input, job.utf8));
    return;
  }
  if (outcome.failed) streams.say(failure_line(outcome, job.utf8));
  if (job.report) streams.report(report_stream(outcome), report_line(outcome));
}

// The line of a failure that concerns no one copy: a directory of the tree
// or of the replaced files.
void say_failure(BatchStreams& streams, const BatchJob& job, const std::string& name,
                 const PathFailure& failure) {
  CopyOutcome failed;
  failed.failed_name = name;
  failed.reason =
      failure.reason([&job](std::string_view shown) { return shown_name(shown, job.utf8); });
  streams.say(failure_line(failed, job.utf8));
}

// The copies; a stop leaves as SignalEnd.
ExitStatus run_copies(const BatchJob& job) {
  CopyBuffers buffers;
  CopyLedger ledger;
  SpareCpus spare_cpus;
  BatchStreams streams(job);
  std::optional<TreeOutputs> tree;
  if (!job.tree_directory.empty()) {
    try {
      tree.emplace(job.tree_directory, job.umask, job.preserve);
    } catch (const TreeRefused& refused) {
      say_failure(streams, job, refused.name, refused.failure);
      return ExitStatus::failed;
    }
  }
  std::optional<BatchProgress> progress;
  if (BatchProgress::wanted(job)) {
    progress.emplace(job);
    streams.show_progress(&*progress);
    progress->start();
  }
  const CopyAids aids{tree ? &*tree : nullptr, progress ? &*progress : nullptr};
  bool any_failed = false;
  for (const BatchCopy& names : job.copies) {
    Copy copy(names, job, buffers, ledger, spare_cpus, aids);
    try {
      const CopyOutcome& outcome = copy.run();
      any_failed = any_failed || outcome.failed;
      tell(streams, job, outcome);
    } catch (const SignalEnd& end) {
      // The stop ends the run: its copy is reported as far as it went. A
      // pipe whose reader has gone ends it saying nothing.
      if (job.report && end.signal != SIGPIPE) {
        const CopyOutcome& outcome = copy.stopped(end.signal);
        streams.report(report_stream(outcome), report_line(outcome));
      }
      throw;
    } catch (const std::bad_alloc&) {
      // Not even the lines had room: the copy has failed, said as briefly as
      // the system allows.
      any_failed = true;
      say_out_of_memory();
    }
    if (progress) progress->file_done();
    // A stop that came while the lines went out ends the run before the next
    // copy.
    end_run_if_stop_asked();
  }
  if (progress) progress->finish();
  // The directories the tree made take their attributes after their files.
  if (tree) {
    for (const TreeRefused& refused : tree->finish()) {
      say_failure(streams, job, refused.name, refused.failure);
      any_failed = true;
    }
  }
  // The renames of --replace last once their directories are on the disk.
  if (const std::optional<PathFailure> unflushed = ledger.flush_replaced_directories()) {
    say_failure(streams, job, unflushed->context, PathFailure{unflushed->error, {}, {}});
    any_failed = true;
  }
  // A report that its stream did not take is a failure of the run.
  if (const int error = streams.report_failed(); error != 0) {
    streams.say(write_error_text(error));
    return ExitStatus::failed;
  }
  return any_failed ? ExitStatus::failed : ExitStatus::completed;
}

}  // namespace

RunEnd run_batch(const BatchJob& job) {
  try {
    return {run_copies(job)};
  } catch (const SignalEnd& end) {
    return {ExitStatus::stopped, end.signal};
  }
}

std::optional<BatchJob> batch_job(const CommandLine& line, bool utf8) {
  BatchJob job;
  job.report = line.report;
  job.utf8 = utf8;
  job.replace = line.replace;
  job.preserve = line.preserve;
  job.progress = line.progress;
  job.umask = ::umask(0);
  ::umask(job.umask);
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
    RedirectedOutput(STDERR_FILENO, 4096).write_plain(failure_line(refused, utf8));
    return std::nullopt;
  }
  if (line.parents) job.tree_directory = directory;
  for (const std::string& input : line.names) {
    job.copies.push_back({input, line.parents ? tree_output_name(directory, input)
                                              : target_in_directory(directory, input)});
  }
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
