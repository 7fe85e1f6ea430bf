// The command line: the options (every argument before -- that begins with
// -, other than - alone), the names, and the texts that --help, --version and
// a usage error print. Without --batch the names are the words of the screen
// run's command tail (screen/command_tail.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nublo {

enum class Command {
  run,          // the run on the screen, `names` the words of its command tail
  help,         // print usage_text()
  version,      // print version_text()
  batch,        // the copies of `names` with no screen
  usage_error,  // `error` says what is wrong
};

// The attributes -p and --preserve[=LIST] carry from each input to its
// output (and from a source directory to a directory --parents makes).
struct PreservedAttributes {
  bool mode = false;
  bool ownership = false;
  bool timestamps = false;
  bool any() const { return mode || ownership || timestamps; }
};

struct CommandLine {
  Command command = Command::run;
  // The screen run's words, as given; a batch run's names, each a host path
  // as it stands: INPUT OUTPUT, or, with a target directory, the inputs.
  std::vector<std::string> names;
  std::optional<std::string> target_directory;
  bool report = false;
  bool replace = false;
  // With -t: each input goes to DIR/the name as given.
  bool parents = false;
  PreservedAttributes preserve;
  // A line on standard error that shows how far the run is.
  bool progress = false;
  std::string error;
};

// Options are read in order until --: --help or --version, and an unknown
// option, end the reading there; --batch, --report, --replace, --parents,
// -p, --preserve[=LIST], --progress and -t DIR (-tDIR, --target-directory=DIR,
// --target-directory DIR) are taken in any order, -t once. A long option may
// be cut short to any beginning that only it has (--repl is --replace), as
// getopt_long takes it; short options may be joined (-pt DIR). The other
// arguments are names, their bytes as given. Without --batch, every option
// but --help and --version is a usage error. --batch takes exactly two
// names, neither empty, or with -t one or more inputs, none of them -;
// --parents needs -t.
CommandLine read_command_line(int argc, const char* const* argv);

// The synopsis, the options, one line per exit status, and where the manual is.
std::string usage_text();

// The package version, the banner's version text, the copyright, the
// licence and the warranty, as GNU programs give them.
std::string version_text();

// What a failed write to standard output writes to standard error.
std::string write_error_text(int error);

// What a usage error writes to standard error: what is wrong (an option it
// echoes shown as batch names are, so that no control reaches a terminal),
// and where to read more.
std::string usage_error_text(const CommandLine& line, bool utf8);

}  // namespace nublo
