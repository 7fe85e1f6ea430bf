// What a batch run is asked to do: the copies, by host paths as they stand,
// and what the run must know of the process it runs in.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "run/command_line.h"
#include "system/start_checks.h"

namespace nublo {

struct BatchCopy {
  std::string input;
  std::string output;
};

struct BatchJob {
  std::vector<BatchCopy> copies;
  bool report = false;  // a JSON line after each copy
  bool utf8 = false;    // names on standard error are shown as UTF-8
  // Each output is made anew in a new file renamed over it, not appended to.
  bool replace = false;
  // The process's umask, for the mode of a new file made with --replace.
  mode_t umask = 022;
  // --parents: each output is the input's name below this directory, its
  // directories made on the way; empty otherwise.
  std::string tree_directory;
  // What each output takes from its input besides the text.
  PreservedAttributes preserve;
  // The progress line on standard error, when it is a terminal.
  bool progress = false;
  // The standard streams that were closed at start: "-" there, or a line
  // that must go there, fails with EBADF.
  ClosedStreams closed;
  // The caller left SIGPIPE at its default: a write into a pipe whose reader
  // has gone ends the run by SIGPIPE, saying nothing, as it ends a filter.
  bool sigpipe_ends_run = false;
};

}  // namespace nublo
