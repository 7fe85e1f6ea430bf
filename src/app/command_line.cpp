/*
 * Sorts the arguments into one CommandLine value and supplies the texts for help, version and
 * usage errors. read_command_line tests the option words in turn, and whatever matches none of
 * them becomes a command tail, so only --batch can end in a usage error. The names and the tail
 * are converted by the encoding the caller passes in.
 */
#include "app/command_line.h"

#include <string_view>
#include <utility>

#include "app/command_tail.h"
#include "app/screen_layout.h"

namespace nublo {
namespace {

CommandLine usage_error(std::string error) {
  CommandLine line;
  line.command = Command::usage_error;
  line.error = std::move(error);
  return line;
}

CommandLine batch_line(int argc, const char* const* argv, LocaleEncoding encoding) {
  // The counts include the program's name and --batch itself, so five arguments in all are
  // reported as three names. These tests must stay ahead of the reads of argv[2] and argv[3].
  if (argc == 2) return usage_error("--batch needs an input name and an output name");
  if (argc == 3) return usage_error("--batch needs an output name after the input name");
  if (argc > 4) return usage_error("--batch takes two names, not " + std::to_string(argc - 2));
  CommandLine line;
  line.command = Command::batch;
  line.input_name = cp437_from_locale(argv[2], encoding);
  line.output_name = cp437_from_locale(argv[3], encoding);
  // The names are tested after their conversion, as it is the converted name that the caller gets.
  if (line.input_name.empty()) return usage_error("--batch: the input name is empty");
  if (line.output_name.empty()) return usage_error("--batch: the output name is empty");
  return line;
}

}  // namespace

CommandLine read_command_line(int argc, const char* const* argv, LocaleEncoding encoding) {
  // With argc below 2 there may be no argv[1] to read; the empty view matches no option and leads
  // to the command tail.
  const std::string_view first = argc >= 2 ? std::string_view(argv[1]) : std::string_view();
  CommandLine line;
  // With a further argument, --help is no option: it falls through to the last branch and becomes
  // part of the tail.
  if (argc == 2 && first == "--help") {
    line.command = Command::help;
  } else if (argc == 2 && first == "--version") {
    line.command = Command::version;
  } else if (argc >= 2 && first == "--batch") {
    line = batch_line(argc, argv, encoding);
  } else if (argc >= 2 && first == "--") {
    // The words after it, as if -- were the program's name.
    line.tail = command_tail(argc - 1, argv + 1, encoding);
  } else {
    line.tail = command_tail(argc, argv, encoding);
  }
  return line;
}

std::string usage_text() {
  return R"(Usage: nublo [INPUT [OUTPUT]]
       nublo -- [INPUT [OUTPUT]]
       nublo --batch INPUT OUTPUT
       nublo --help | --version

Copies INPUT into OUTPUT, appending to it: drops every end-of-file mark
(byte 26, Ctrl-Z), writes CR LF for every form feed (byte 12), counts the
carriage returns as lines, and writes one CR LF at the end. The screen shows
the names and the counters; a name not given is asked for there, and any
key stops the copy. Names on the command line are taken in upper case.

Options, each only as the first argument:
  --batch INPUT OUTPUT  the same copy with no screen, no keys and no
                        terminal, for scripts, cron and xargs -P: each
                        argument is one name as it stands (blanks and case
                        kept); a failure is one line on standard error
  --                    the words after it are the names, also one that
                        begins with --
  --help                this text (only as the one argument)
  --version             the version (only as the one argument)

Exit status:
  0  the copy reached the end of the input
  1  the run failed: a failure report, or "Unable to open"
  2  the run was stopped before the end (a key, *Break*, an empty name,
     standard input used up), or --batch was not given its two names
  killed by SIGINT, SIGTERM or SIGHUP, when one of them ended the run
     (the files are closed first)

The manual: man nublo
)";
}

std::string version_text() {
  // NUBLO_VERSION has to be a string literal, since it is joined to its neighbours at compile
  // time.
  std::string text = "nublo " NUBLO_VERSION "\n";
  text += layout::banner_version;
  text += '\n';
  return text;
}

std::string usage_error_text(const CommandLine& line) {
  return "nublo: " + line.error + "\nUsage: nublo --batch INPUT OUTPUT (see nublo --help)\n";
}

}  // namespace nublo
