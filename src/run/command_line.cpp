#include "run/command_line.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "run/banner_version.h"
#include "run/shown_name.h"

namespace nublo {
namespace {

CommandLine usage_error(std::string error) {
  CommandLine line;
  line.command = Command::usage_error;
  line.error = std::move(error);
  return line;
}

constexpr std::string_view target_option = "--target-directory";

// The options and the names, as the arguments hold them.
class ArgumentReader {
 public:
  ArgumentReader(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

  // Reads every argument; an option that ends the reading gives its command.
  CommandLine read() {
    bool options_end = false;
    for (index_ = 1; index_ < argc_; ++index_) {
      const std::string_view argument = argv_[index_];
      if (!options_end && argument == "--") {
        options_end = true;
      } else if (options_end || argument.size() < 2 || argument[0] != '-') {
        line_.names.emplace_back(argument);
      } else if (!take_option(argument)) {
        return line_;
      }
    }
    return line_;
  }

  bool batch() const { return batch_; }

 private:
  // False when the option ends the reading: --help, --version, or an error.
  bool take_option(std::string_view option) {
    if (option == "--help" || option == "--version") {
      line_ = CommandLine{};
      line_.command = option == "--help" ? Command::help : Command::version;
      return false;
    }
    if (option == "--batch") {
      batch_ = true;
    } else if (option == "--report") {
      line_.report = true;
    } else if (option == "--replace") {
      line_.replace = true;
    } else if (option == "-t" || option == target_option) {
      if (index_ + 1 >= argc_) {
        line_ = usage_error("option '" + std::string(option) + "' needs a directory");
        return false;
      }
      return take_target(argv_[++index_]);
    } else if (option.size() > 2 && option.substr(0, 2) == "-t") {
      return take_target(option.substr(2));
    } else if (option.substr(0, target_option.size() + 1) == std::string(target_option) + "=") {
      return take_target(option.substr(target_option.size() + 1));
    } else {
      line_ = usage_error("unrecognized option '" + std::string(option) + "'");
      return false;
    }
    return true;
  }

  // One target directory: a second is an error, as cp has it.
  bool take_target(std::string_view directory) {
    if (line_.target_directory) {
      line_ = usage_error("multiple target directories specified");
      return false;
    }
    line_.target_directory = std::string(directory);
    return true;
  }

  int argc_;
  const char* const* argv_;
  int index_ = 1;
  bool batch_ = false;
  CommandLine line_;
};

CommandLine batch_line(CommandLine line) {
  const std::size_t count = line.names.size();
  if (line.target_directory) {
    if (line.target_directory->empty()) return usage_error("the target directory's name is empty");
    // An empty input name fails on its own, as a name that finds no file.
    if (count == 0) return usage_error("-t needs at least one input name");
    for (const std::string& name : line.names)
      if (name == "-") return usage_error("standard input (-) cannot be copied into a directory");
  } else {
    if (count == 0) return usage_error("--batch needs an input name and an output name");
    if (count == 1) return usage_error("--batch needs an output name after the input name");
    if (count > 2) {
      return usage_error("--batch takes two names, not " + std::to_string(count) +
                         " (many inputs go into a directory: -t DIR)");
    }
    if (line.names[0].empty()) return usage_error("--batch: the input name is empty");
    if (line.names[1].empty()) return usage_error("--batch: the output name is empty");
  }
  line.command = Command::batch;
  return line;
}

CommandLine run_line(CommandLine line) {
  if (line.report) return usage_error("option '--report' is for --batch only");
  if (line.replace) return usage_error("option '--replace' is for --batch only");
  if (line.target_directory) return usage_error("option '-t' is for --batch only");
  return line;
}

}  // namespace

CommandLine read_command_line(int argc, const char* const* argv) {
  ArgumentReader reader(argc, argv);
  CommandLine line = reader.read();
  if (line.command != Command::run) return line;
  return reader.batch() ? batch_line(std::move(line)) : run_line(std::move(line));
}

std::string usage_text() {
  return R"(Usage: nublo [INPUT [OUTPUT]]
  or:  nublo -- [INPUT [OUTPUT]]
  or:  nublo --batch [--report] [--replace] INPUT OUTPUT
  or:  nublo --batch [--report] [--replace] -t DIR INPUT...
  or:  nublo --help | --version

Copies INPUT into OUTPUT, appending to it: drops every end-of-file mark
(byte 26, Ctrl-Z), writes CR LF for every form feed (byte 12), counts the
carriage returns as lines, and writes one CR LF at the end. The screen shows
the names and the counters; a name not given is asked for there, and any
key stops the copy. Names on the command line are taken in upper case.

Options:
  --batch               the same copy with no screen, no keys and no
                        terminal, for scripts, cron, xargs -P and GNU
                        parallel: each name is a host path as it stands,
                        - is standard input or output, a missing input is
                        an error, and each failure is one line on standard
                        error with its reason; a closed standard stream
                        stays closed, a disk keeps the append rule, no
                        output is made through a dangling link, and a new
                        output takes its input's permissions
  --report              with --batch: one line of JSON per input on
                        standard output (standard error when the output is
                        -) with its counts: input, output, status,
                        bytes_read, bytes_written, lines_copied,
                        eof_marks_removed, form_feeds_removed, error
  --replace             with --batch: each output is made anew, not
                        appended to: written into a new file beside it,
                        flushed to the disk, and renamed over it, so that
                        a failure leaves the old output as it was
  -t, --target-directory=DIR
                        with --batch: each INPUT into DIR/its last name;
                        as cp -t, an input given again is copied once and
                        no output is written from two inputs
  --                    the words after it are names, also ones that begin
                        with -
  --help                this text
  --version             the version

Exit status:
  0  the copy reached the end of the input (with --batch: every input's)
  1  the run failed: a failure report, "Unable to open", or a batch copy
     that failed
  2  the run was stopped before the end (a key, *Break*, an empty name,
     standard input used up), or the command line was wrong
  killed by SIGINT, SIGTERM or SIGHUP, when one of them ended the run
     (the files are closed first); a batch run whose output - or report
     meets a pipe with no reader dies by SIGPIPE, as cat does

The manual: man nublo
)";
}

std::string version_text() {
  std::string text = "nublo " NUBLO_VERSION "\n";
  text += banner_version;
  text += R"(
Copyright (C) 2026 The NUBLO authors
License MIT (Expat): <https://spdx.org/licenses/MIT.html>.
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law.
)";
  return text;
}

std::string write_error_text(int error) {
  return std::string("nublo: write error: ") + std::strerror(error) + "\n";
}

std::string usage_error_text(const CommandLine& line, bool utf8) {
  return "nublo: " + shown_name(line.error, utf8) + "\nTry 'nublo --help' for more information.\n";
}

}  // namespace nublo
