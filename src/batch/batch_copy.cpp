#include "batch/batch_copy.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "base/run_end.h"
#include "channels/block_pump.h"
#include "system/spare_cpus.h"
#include "system/stop.h"

namespace nublo {
namespace {

void fail(CopyOutcome& outcome, const std::string& name, std::string reason, bool during_copy) {
  outcome.failed = true;
  outcome.failed_name = name;
  outcome.reason = std::move(reason);
  outcome.during_copy = during_copy;
}

// The failure's reason with a name it holds shown as the run shows names.
void fail(CopyOutcome& outcome, const std::string& name, const PathFailure& failure,
          bool during_copy, bool utf8) {
  const auto show_name = [utf8](std::string_view shown) { return shown_name(shown, utf8); };
  fail(outcome, name, failure.reason(show_name), during_copy);
}

// Thrown by the opens: the name a failure to open concerns, and why.
struct OpenRefused {
  const std::string& name;
  PathFailure failure;
};

// A file on standard input is the caller's, its offset shared with the
// programs that read it after this run: however the copy ends (at the end
// of the input, failed, or by a signal), the offset is left after the bytes
// the copy read, as cat leaves it.
class InputLeftAfterRead {
 public:
  InputLeftAfterRead(BatchFile& input, std::int64_t start, const CopyOutcome& outcome)
      : input_(input), start_(start), outcome_(outcome) {}
  InputLeftAfterRead(const InputLeftAfterRead&) = delete;
  InputLeftAfterRead& operator=(const InputLeftAfterRead&) = delete;
  ~InputLeftAfterRead() {
    if (!input_.is_standard_stream() || !input_.is_regular_file()) return;
    try {
      input_.seek(start_ + static_cast<std::int64_t>(outcome_.bytes_read));
    } catch (const PathFailure&) {
      // A regular file's offset is set to any offset from 0 on; were it
      // refused, the offset would stay where the reads left it.
    }
  }

 private:
  BatchFile& input_;
  const std::int64_t start_;
  const CopyOutcome& outcome_;
};

}  // namespace

Copy::Copy(const BatchCopy& names, const BatchJob& job, CopyBuffers& buffers, CopyLedger& ledger,
           SpareCpus& spare_cpus, CopyAids aids)
    : job_(job), buffers_(buffers), ledger_(ledger), spare_cpus_(spare_cpus), aids_(aids) {
  outcome_.input = names.input;
  outcome_.output = names.output;
}

BatchFile Copy::open_input(bool in_place) {
  if (outcome_.input == "-" && job_.closed.input)
    throw OpenRefused{outcome_.input, {EBADF, {}, {}}};
  try {
    // In place, the output's exclusive lock is the run's lock on the file.
    return BatchFile::open_input(outcome_.input, !in_place);
  } catch (const PathFailure& failure) {
    throw OpenRefused{outcome_.input, failure};
  }
}

BatchFile Copy::open_output(const BatchFile& input) {
  if (outcome_.output == "-" && job_.closed.output)
    throw OpenRefused{outcome_.output, {EBADF, {}, {}}};
  try {
    return BatchFile::open_output(output_path(), input, output_rules());
  } catch (const PathFailure& failure) {
    throw OpenRefused{outcome_.output, failure};
  }
}

BatchReplacement Copy::open_replacement(const BatchFile& input, bool in_place) {
  try {
    return BatchReplacement::make(output_path(), input, input.new_output_mode(), job_.umask,
                                  in_place, output_rules());
  } catch (const PathFailure& failure) {
    throw OpenRefused{outcome_.output, failure};
  }
}

OutputRules Copy::output_rules() const {
  OutputRules rules;
  rules.refuse_last_link = place_.has_value();
  if (source_ && job_.preserve.ownership) rules.owner = source_->owner();
  return rules;
}

std::optional<PathFailure> Copy::preserve_on(int output_fd, OwnerRule rule,
                                             const BatchFile& input) {
  if (!source_) return std::nullopt;
  return source_->apply(output_fd, job_.preserve, rule, std::nullopt, input.descriptor());
}

void Copy::copy_replacing(BatchFile& input, BatchReplacement& replacement) {
  ledger_.note(input, outcome_.input, replacement.file());
  copy(input, replacement.file());
  // The input's attributes last, on the new file before the flush and the
  // rename; an old output's owner stays unless the input's was given whole.
  const OwnerRule rule =
      replacement.replaces_existing() ? OwnerRule::whole_or_none : OwnerRule::as_cp;
  if (!outcome_.failed) {
    if (const std::optional<PathFailure> failure =
            replacement.commit([&](int fd) { return preserve_on(fd, rule, input); })) {
      fail(outcome_, outcome_.output, *failure, true, job_.utf8);
    } else {
      ledger_.replaced_in(place_ ? place_->directory : replacement.directory());
    }
  }
}

const CopyOutcome& Copy::run() {
  std::optional<BatchFile> input;
  std::optional<BatchFile> output;
  std::optional<BatchReplacement> replacement;
  try {
    // A name that could lead outside the tree is refused before anything is
    // opened.
    if (aids_.tree && !tree_name(outcome_.input)) {
      fail(outcome_, outcome_.input, PathFailure{0, refused_parent_component, {}}, false,
           job_.utf8);
      return outcome_;
    }
    // Known before the input is opened: a file cleaned in place is locked
    // once, exclusive, by its replacement.
    const bool in_place = replacing() && is_in_place(outcome_.input, outcome_.output);
    input.emplace(open_input(in_place));
    // In a tree each name is its own output, whatever file it names.
    if (!aids_.tree && ledger_.was_read(*input)) {
      outcome_.repeated = true;
      return outcome_;
    }
    // A standard stream carries no attributes, and takes none.
    if (job_.preserve.any() && outcome_.input != "-" && outcome_.output != "-")
      source_ = SourceAttributes::of_open_file(input->descriptor());
    if (aids_.tree) place_ = aids_.tree->place(outcome_.input);
    if (const std::string* from = ledger_.written_from(output_path())) {
      fail(outcome_, outcome_.input,
           shown_name(outcome_.output, job_.utf8) + " was already written by this run, from " +
               shown_name(*from, job_.utf8),
           false);
      return outcome_;
    }
    if (replacing()) {
      replacement.emplace(open_replacement(*input, in_place));
      copy_replacing(*input, *replacement);
    } else {
      output.emplace(open_output(*input));
      ledger_.note(*input, outcome_.input, *output);
      copy(*input, *output);
      if (!outcome_.failed && output->is_regular_file()) {
        if (const std::optional<PathFailure> failure =
                preserve_on(output->descriptor(), OwnerRule::as_cp, *input))
          fail(outcome_, outcome_.output, *failure, true, job_.utf8);
      }
    }
  } catch (const OpenRefused& refused) {
    // A directory a reason names by its open descriptor is named as shown.
    fail(outcome_, refused.name, place_ ? place_->shown(refused.failure) : refused.failure, false,
         job_.utf8);
  } catch (const TreeRefused& refused) {
    fail(outcome_, refused.name, refused.failure, false, job_.utf8);
  } catch (const std::bad_alloc&) {
    // The copy needed more memory than the system gives: it fails alone, and
    // the next copy asks only for what it needs.
    buffers_.release();
    fail(outcome_, outcome_.input, PathFailure{ENOMEM, {}, {}},
         output.has_value() || replacement.has_value(), job_.utf8);
  }
  // A replacement that failed left the old output as it was: it took nothing.
  if (replacement && outcome_.failed) forget_written();
  if (output) {
    const int close_error = output->close();
    if (close_error != 0 && !outcome_.failed) {
      fail(outcome_, outcome_.output, PathFailure{close_error, {}, {}}, true, job_.utf8);
    }
  }
  outcome_.counts = filter_.counts();
  return outcome_;
}

void Copy::forget_written() {
  outcome_.bytes_read = 0;
  outcome_.bytes_written = 0;
  filter_ = ByteFilter();
}

const CopyOutcome& Copy::stopped(int signal) {
  // The new file of a replacement goes with the stop.
  if (replacing()) forget_written();
  outcome_.counts = filter_.counts();
  fail(outcome_, outcome_.input, PathFailure{0, ::strsignal(signal), {}}, true, job_.utf8);
  return outcome_;
}

void Copy::copy(BatchFile& input, BatchFile& output) {
  // Every path reads from where the file stands: a file on standard input
  // from where the caller left it.
  const std::int64_t start = input.is_regular_file() ? input.position() : 0;
  const InputLeftAfterRead leave_input(input, start, outcome_);
  BlockPump pump(input, output, filter_, buffers_, spare_cpus_, CopyBuffers::block_size,
                 {outcome_.bytes_read, outcome_.bytes_written});
  if (aids_.progress)
    pump.on_block_written([progress = aids_.progress](std::size_t read) { progress->read(read); });
  const PumpEnd ended = pump.run(start);
  switch (ended.kind) {
    case PumpEnd::Kind::input_ended:
      write_line_end(output);
      return;
    case PumpEnd::Kind::read_failed:
      fail(outcome_, outcome_.input, *ended.read_failure, true, job_.utf8);
      return;
    case PumpEnd::Kind::write_failed:
      write_failed(ended.write_error);
      return;
  }
}

void Copy::write_line_end(BatchFile& output) {
  const WriteResult written = output.write("\r\n", 2);
  outcome_.bytes_written += written.written;
  if (written.written == 2) return;
  write_failed(written.error);
}

void Copy::write_failed(int error) {
  end_run_if_stop_asked();
  if (error == EPIPE && outcome_.output == "-" && job_.sigpipe_ends_run) throw SignalEnd(SIGPIPE);
  fail(outcome_, outcome_.output, PathFailure{error, {}, {}}, true, job_.utf8);
}

}  // namespace nublo
