// One copy of a batch run: its two files opened by host path, the input
// pumped into the output block by block (channels/block_pump.h), and how it
// ended, with its exact counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "batch/batch_buffers.h"
#include "batch/batch_job.h"
#include "batch/batch_ledger.h"
#include "batch/batch_progress.h"
#include "batch/batch_report.h"
#include "batch/preserved_attributes.h"
#include "batch/tree_output.h"
#include "channels/batch_file.h"
#include "channels/batch_replacement.h"
#include "filter/byte_filter.h"
#include "system/spare_cpus.h"

namespace nublo {

// What the run lends a copy when the job asks for it: the tree under DIR
// its output goes into (--parents), the progress line.
struct CopyAids {
  TreeOutputs* tree = nullptr;
  BatchProgress* progress = nullptr;
};

class Copy {
 public:
  Copy(const BatchCopy& names, const BatchJob& job, CopyBuffers& buffers, CopyLedger& ledger,
       SpareCpus& spare_cpus, CopyAids aids = {});

  /// Opens both files and copies; the outcome says how it went. A stop
  /// leaves as SignalEnd, the files closed; so does a pipe whose reader has
  /// gone, as SIGPIPE, when the job says so.
  const CopyOutcome& run();
  /// The outcome of a copy that a stop by `signal` ended.
  const CopyOutcome& stopped(int signal);

 private:
  // The input, locked shared unless the copy cleans it in place.
  BatchFile open_input(bool in_place);
  BatchFile open_output(const BatchFile& input);
  BatchReplacement open_replacement(const BatchFile& input, bool in_place);
  // The host path the output is opened by: its name, or in a tree its path
  // through its open directory.
  const std::string& output_path() const { return place_ ? place_->path : outcome_.output; }
  // How the output must be reached and whom a replaced one belongs to.
  OutputRules output_rules() const;
  // The input's attributes set on the output after the text, when the job
  // preserves any: nothing, or why they could not be set.
  std::optional<PathFailure> preserve_on(int output_fd, OwnerRule rule, const BatchFile& input);
  // The copy into the new file of --replace, renamed over the output when
  // it ended well.
  void copy_replacing(BatchFile& input, BatchReplacement& replacement);
  // The input pumped into the output from where the input stands, and the
  // last line end after it; a failure is the copy's.
  void copy(BatchFile& input, BatchFile& output);
  void write_line_end(BatchFile& output);
  // What the copy took back: a replacement that failed left nothing.
  void forget_written();
  // Whether the output is made anew (--replace), which "-" never is.
  bool replacing() const { return job_.replace && outcome_.output != "-"; }
  // A write that came back short: the copy fails, or, when the output is a
  // pipe whose reader has gone and the job says so, the run ends by SIGPIPE.
  void write_failed(int error);

  const BatchJob& job_;
  CopyBuffers& buffers_;
  CopyLedger& ledger_;
  SpareCpus& spare_cpus_;
  CopyAids aids_;
  // Where the output goes in the tree, once it is placed.
  std::optional<TreePlace> place_;
  // What the input carries to the output (-p), read when it was opened.
  std::optional<SourceAttributes> source_;
  ByteFilter filter_;
  CopyOutcome outcome_;
};

}  // namespace nublo
