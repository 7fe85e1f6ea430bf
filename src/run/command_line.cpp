/*
 * Turns the arguments into one CommandLine and builds the texts for help, version and errors.
 * ArgumentReader goes through the arguments once, storing names and options in its single
 * CommandLine and keeping --batch aside. If the command is still run after that, batch_line or
 * run_line judges the line as a whole, so rules that join several options hold in whatever order
 * they were given. An error is not thrown: it comes back as a CommandLine whose command is
 * usage_error.
 */
#include "run/command_line.h"

#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "run/banner_version.h"
#include "run/shown_name.h"

namespace nublo {
namespace {

// Starts from a fresh CommandLine, so names and options read before the error are dropped and only
// the command and its text remain.
CommandLine usage_error(std::string error) {
  CommandLine line;
  line.command = Command::usage_error;
  line.error = std::move(error);
  return line;
}

// The long options, as getopt_long knows them: a name, and whether it takes
// an argument after = (the target directory also as the next argument).
enum class Argument { none, required, optional };

struct LongOption {
  std::string_view name;
  Argument argument;
};

// Each entry needs its own branch in take_long_option: a name without one falls through to the
// last branches and is taken for the target directory. An ambiguity message lists names in this
// order.
constexpr LongOption long_options[] = {
    {"batch", Argument::none},    {"help", Argument::none},
    {"version", Argument::none},  {"report", Argument::none},
    {"replace", Argument::none},  {"target-directory", Argument::required},
    {"parents", Argument::none},  {"preserve", Argument::optional},
    {"progress", Argument::none},
};

// The one word of `words` that `given` names: the word itself, or else the
// one word that begins with it. Nothing when none does; `ambiguous` lists
// them all when several do.
template <typename Word, typename Text>
const Word* one_named(std::span<const Word> words, std::string_view given, Text text,
                      std::vector<std::string_view>& ambiguous) {
  const Word* found = nullptr;
  ambiguous.clear();
  for (const Word& word : words) {
    if (text(word) == given) return &word;
    // Every word begins with the empty text, so that is ruled out first: --=x and the middle of
    // mode,,timestamps name nothing.
    if (given.empty() || text(word).substr(0, given.size()) != given) continue;
    ambiguous.push_back(text(word));
    found = &word;
  }
  // With two or more matches the list stays filled for the caller's message: --rep fits report and
  // replace, while --repl fits replace alone.
  if (ambiguous.size() > 1) return nullptr;
  // A single match has put its own name in the list, and take_long_option reads a list that isn't
  // empty as ambiguity, so it must be emptied here.
  ambiguous.clear();
  return found;
}

// "'--a' '--b'": the names a cut-short option could be.
std::string possibilities(const std::vector<std::string_view>& names, std::string_view prefix) {
  std::string text;
  for (const std::string_view name : names) {
    if (!text.empty()) text += ' ';
    text += "'" + std::string(prefix) + std::string(name) + "'";
  }
  return text;
}

// A word added here also needs its line in read_preserve_list, or it would be accepted and set
// nothing.
constexpr std::string_view preservable[] = {"mode", "ownership", "timestamps"};

// The attributes of --preserve=LIST: words of `preservable` (or beginnings
// that only one of them has) joined by commas; false for any other word.
bool read_preserve_list(std::string_view list, PreservedAttributes& preserve, std::string& wrong) {
  std::vector<std::string_view> ambiguous;
  while (true) {
    const std::size_t comma = list.find(',');
    // Without a comma the count is npos, which takes the rest of the list. So mode,time gives
    // "mode" and then "time", which is short for timestamps.
    const std::string_view word = list.substr(0, comma);
    const std::string_view* found = one_named(
        std::span<const std::string_view>(preservable), word,
        [](std::string_view name) { return name; }, ambiguous);
    if (found == nullptr) {
      wrong = word;
      return false;
    }
    // Flags are only ever set, so a repeated word is harmless and the list adds to what `preserve`
    // already holds. Those set before a wrong word stay set; the caller's error then discards the
    // whole line.
    if (*found == "mode") preserve.mode = true;
    if (*found == "ownership") preserve.ownership = true;
    if (*found == "timestamps") preserve.timestamps = true;
    if (comma == std::string_view::npos) return true;
    // After a trailing comma the list is empty, so the next round looks up the empty word and
    // fails: "mode," is refused.
    list.remove_prefix(comma + 1);
  }
}

// The options and the names, as the arguments hold them.
class ArgumentReader {
 public:
  ArgumentReader(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

  // Reads every argument; an option that ends the reading gives its command.
  CommandLine read() {
    bool options_end = false;
    // The index is a member because take_next_as_target moves it past a directory it has used. It
    // starts at 1 to pass over the program's name.
    for (index_ = 1; index_ < argc_; ++index_) {
      const std::string_view argument = argv_[index_];
      // Only the first -- is dropped; a later one is a name like any other.
      if (!options_end && argument == "--") {
        options_end = true;
      } else if (options_end || argument.size() < 2 || argument[0] != '-') {
        // The size test makes the empty argument and - alone names, and keeps argument[1] below
        // within bounds.
        line_.names.emplace_back(argument);
      } else if (!(argument[1] == '-' ? take_long_option(argument)
                                      : take_short_options(argument))) {
        // Here line_ already holds the help or version command or the usage error, and the
        // arguments left are not looked at.
        return line_;
      }
    }
    return line_;
  }

  // Kept outside the CommandLine, whose command becomes batch only once batch_line has passed
  // every check.
  bool batch() const { return batch_; }

 private:
  // False when the option ends the reading: --help, --version, or an error.
  bool take_long_option(std::string_view option) {
    const std::size_t equals = option.find('=');
    // The position of = counts the two dashes, hence the 2 taken off: in --preserve=mode it is 10,
    // and the name has 8 letters. npos goes through as it is and takes the whole rest.
    const std::string_view given =
        option.substr(2, equals == std::string_view::npos ? equals : equals - 2);
    std::vector<std::string_view> ambiguous;
    const LongOption* found = one_named(
        std::span<const LongOption>(long_options), given,
        [](const LongOption& known) { return known.name; }, ambiguous);
    if (!ambiguous.empty()) {
      return error("option '--" + std::string(given) +
                   "' is ambiguous; possibilities: " + possibilities(ambiguous, "--"));
    }
    if (found == nullptr) return error("unrecognized option '" + std::string(option) + "'");
    // From here on the full name is used, so --repl=x is reported as '--replace'.
    const std::string name = "--" + std::string(found->name);
    // Being optional, it tells --preserve (no value, all three attributes) from --preserve= (an
    // empty value, which is refused as a list).
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) value = option.substr(equals + 1);
    // Comes before the help and version test, so --help=x is an error and prints no help.
    if (value && found->argument == Argument::none)
      return error("option '" + name + "' doesn't allow an argument");
    if (name == "--help" || name == "--version") {
      // Clears the names and options read so far, so the result is the same wherever --help
      // stands.
      line_ = CommandLine{};
      line_.command = name == "--help" ? Command::help : Command::version;
      return false;
    }
    if (name == "--batch") {
      batch_ = true;
    } else if (name == "--report") {
      line_.report = true;
    } else if (name == "--replace") {
      line_.replace = true;
    } else if (name == "--parents") {
      line_.parents = true;
    } else if (name == "--progress") {
      line_.progress = true;
    } else if (name == "--preserve") {
      return take_preserve(value);
    } else if (value) {
      // Only --target-directory gets this far; an empty value after = still counts as given, and
      // batch_line refuses it.
      return take_target(*value);
    } else {
      return take_next_as_target(name);
    }
    return true;
  }

  // A word of short options: -p, and -t with the rest of the word or the
  // next argument as its directory. A word with any other letter is not an
  // option.
  bool take_short_options(std::string_view word) {
    // The word is checked before any of it takes effect, so the message names it whole. The check
    // stops at the first t, since what follows is a directory: -ptout is -p with the directory
    // "out".
    for (std::size_t at = 1; at < word.size(); ++at) {
      if (word[at] != 'p' && word[at] != 't')
        return error("unrecognized option '" + std::string(word) + "'");
      if (word[at] == 't') break;
    }
    for (std::size_t at = 1; at < word.size(); ++at) {
      if (word[at] == 'p') {
        line_.preserve = {true, true, true};
        continue;
      }
      if (at + 1 < word.size()) return take_target(word.substr(at + 1));
      return take_next_as_target("-t");
    }
    return true;
  }

  // --preserve alone is -p; with a list, the attributes it names.
  bool take_preserve(std::optional<std::string_view> list) {
    if (!list) {
      line_.preserve = {true, true, true};
      return true;
    }
    // The flags go straight into line_.preserve, so --preserve=mode --preserve=time asks for both
    // attributes.
    std::string wrong;
    if (read_preserve_list(*list, line_.preserve, wrong)) return true;
    return error("invalid argument '" + wrong +
                 "' for '--preserve' (valid: " + "mode, ownership, timestamps)");
  }

  bool take_next_as_target(const std::string& option) {
    if (index_ + 1 >= argc_) return error("option '" + option + "' needs a directory");
    // The next argument is taken whatever it looks like: in -t -- a the directory is "--". Moving
    // the index keeps read() from seeing it again as a name or option.
    return take_target(argv_[++index_]);
  }

  // One target directory: a second is an error, as cp has it.
  bool take_target(std::string_view directory) {
    if (line_.target_directory) return error("multiple target directories specified");
    line_.target_directory = std::string(directory);
    return true;
  }

  // The reading ends with this usage error.
  bool error(std::string text) {
    // Replaces everything read so far. The false is what tells read() to stop, so callers can
    // return this call directly.
    line_ = usage_error(std::move(text));
    return false;
  }

  int argc_;
  // Not owned: the arguments must outlive the reading. What goes into line_ is copied into
  // strings, so the result does not depend on them.
  const char* const* argv_;
  int index_ = 1;
  bool batch_ = false;
  CommandLine line_;
};

// The first failed check decides the message, so --parents without a directory is reported before
// any fault in the names.
CommandLine batch_line(CommandLine line) {
  const std::size_t count = line.names.size();
  if (line.parents && !line.target_directory)
    return usage_error("option '--parents' needs -t DIR: each input goes to DIR/the name as given");
  if (line.target_directory) {
    if (line.target_directory->empty()) return usage_error("the target directory's name is empty");
    // An empty input name fails on its own, as a name that finds no file.
    if (count == 0) return usage_error("-t needs at least one input name");
    // Only the exact name - is refused here. With two names it passes, as either input or output.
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
  // Set last, so a caller that sees batch knows that the names have passed the checks above.
  line.command = Command::batch;
  return line;
}

// The order of the tests, not that of the arguments, picks the option reported: -p --report
// complains of --report. A line that passes keeps its default command, run.
CommandLine run_line(CommandLine line) {
  if (line.report) return usage_error("option '--report' is for --batch only");
  if (line.replace) return usage_error("option '--replace' is for --batch only");
  if (line.target_directory) return usage_error("option '-t' is for --batch only");
  if (line.parents) return usage_error("option '--parents' is for --batch only");
  if (line.preserve.any()) return usage_error("options '-p' and '--preserve' are for --batch only");
  if (line.progress) return usage_error("option '--progress' is for --batch only");
  return line;
}

}  // namespace

CommandLine read_command_line(int argc, const char* const* argv) {
  ArgumentReader reader(argc, argv);
  CommandLine line = reader.read();
  // Help, version and usage errors leave here, so --help works with or without --batch, and
  // neither check below can replace an error already found.
  if (line.command != Command::run) return line;
  return reader.batch() ? batch_line(std::move(line)) : run_line(std::move(line));
}

// Printed exactly as it stands, from the first word to the final newline. The options are written
// out by hand, so a change to long_options or to the short letters has to be made here too.
std::string usage_text() {
  return R"(Usage: nublo [INPUT [OUTPUT]]
  or:  nublo -- [INPUT [OUTPUT]]
  or:  nublo --batch [--report] [--replace] INPUT OUTPUT
  or:  nublo --batch [--report] [--replace] -t DIR INPUT...
  or:  nublo --batch [OPTION]... --parents -t DIR INPUT...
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
  --parents             with -t: each INPUT into DIR/the name as given,
                        the directories on the way made as cp makes them;
                        a name with .. or a symbolic link on the way below
                        DIR is refused: nothing is written outside DIR
  -p                    the same as --preserve=mode,ownership,timestamps
  --preserve[=LIST]     with --batch: each output takes its input's
                        attributes, as cp's: mode, ownership (where the
                        system lets the run set it), timestamps (to the
                        nanosecond); without LIST all three
  --progress            with --batch: one line on standard error, when it
                        is a terminal, with the files and bytes done, the
                        rate and the time left
  --                    the words after it are names, also ones that begin
                        with -
  --help                this text
  --version             the version

A long option may be cut short to any beginning that only it has (--repl).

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
  // NUBLO_VERSION must be a string literal, since it is joined to its neighbours at compile time.
  std::string text = "nublo " NUBLO_VERSION "\n";
  text += banner_version;
  // The literal opens with a newline, which ends the banner's line.
  text += R"(
Copyright (C) 2026 The NUBLO authors
License MIT (Expat): <https://spdx.org/licenses/MIT.html>.
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law.
)";
  return text;
}

// Takes an errno value. The text is copied at once, as a later strerror call may overwrite its
// buffer.
std::string write_error_text(int error) {
  return std::string("nublo: write error: ") + std::strerror(error) + "\n";
}

std::string usage_error_text(const CommandLine& line, bool utf8) {
  // line.error keeps the argument's raw bytes, and the escaping is done here over the whole
  // message: an escape byte (27) prints as \x1b and a backslash is doubled.
  return "nublo: " + shown_name(line.error, utf8) + "\nTry 'nublo --help' for more information.\n";
}

}  // namespace nublo
