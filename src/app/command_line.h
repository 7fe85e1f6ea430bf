// The command line: --help and --version alone, --batch with its two names,
// -- before the words of a command tail, and every other command line as the
// command tail; and the texts that --help and --version print.
#pragma once

#include <string>

#include "text/locale_text.h"

namespace nublo {

enum class Command {
  run,          // the run on the screen, with `tail` as its command tail
  help,         // print usage_text()
  version,      // print version_text()
  batch,        // the copy of `input_name` into `output_name` with no screen
  usage_error,  // --batch without its two names: `error` says what is wrong
};

struct CommandLine {
  Command command = Command::run;
  std::string tail;
  std::string input_name;
  std::string output_name;
  std::string error;
};

// --help and --version count only as the one and only argument, --batch and
// -- only as the first, each exactly so spelled. The words after -- are the
// command tail, so a file named --help can still be given. --batch takes
// exactly two more arguments, neither empty, each one name as it stands
// (blanks and commas included, the case kept). Every word is read from the
// locale's encoding into code page 437, as the command tail's are.
CommandLine read_command_line(int argc, const char* const* argv, LocaleEncoding encoding);

// The synopsis, the options, one line per exit status, and where the manual is.
std::string usage_text();

// The package version and the banner's version text.
std::string version_text();

// What a usage error writes to standard error: what is wrong, and the usage
// of --batch.
std::string usage_error_text(const CommandLine& line);

}  // namespace nublo
