// The batch run: each input copied into its output in turn, with no screen,
// no keys and no terminal, by host paths as they stand; each failure one line
// on standard error, each copy's counts a JSON line when asked for.
#pragma once

#include <optional>
#include <string>

#include "base/run_end.h"
#include "batch/batch_job.h"
#include "run/command_line.h"

namespace nublo {

/// The copies one after another, one file open at a time; a failure of one
/// is reported and the next goes on; an input given again is copied once.
/// completed when every copy reached the end of its input, failed when any
/// did not or a report line could not be written. A stop ends the run by its
/// signal once the files are closed: every byte handled is in the output.
RunEnd run_batch(const BatchJob& job);

/// The job a batch command line asks for, the names as they stand; with a
/// target directory each input goes into it. Nothing when that directory is
/// not one: standard error has said why. The job's closed streams and its
/// SIGPIPE rule are the caller's to set.
std::optional<BatchJob> batch_job(const CommandLine& line, bool utf8);

/// The output of `input` in `directory`: the directory, a slash, and the
/// input's last component (trailing slashes dropped).
std::string target_in_directory(const std::string& directory, const std::string& input);

}  // namespace nublo
