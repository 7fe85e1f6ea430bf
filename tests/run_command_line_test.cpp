#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "run/command_line.h"
#include "screen/command_tail.h"

namespace nublo {
namespace {

CommandLine read(std::vector<const char*> args) {
  args.insert(args.begin(), "nublo");
  return read_command_line(static_cast<int>(args.size()), args.data());
}

// The command tail that a screen run's words make.
std::string tail_of(const CommandLine& line, LocaleEncoding encoding = LocaleEncoding::bytes) {
  return line.command == Command::run ? command_tail(line.names, encoding) : std::string();
}

std::string describe(const std::vector<const char*>& args) {
  std::string text;
  for (const char* arg : args) text += std::string("[") + arg + "]";
  return text;
}

// Every argument before -- that begins with - is an option wherever it
// stands; --help and --version answer even among other words; the rest is
// the command tail, with -- taken out.
TEST(CommandLine, OptionsStandAnywhereBeforeDoubleDash) {
  struct Case {
    std::vector<const char*> args;
    Command command;
    std::string tail;
  };
  const Case cases[] = {
      {{}, Command::run, ""},
      {{"in.txt", "out.txt"}, Command::run, "IN.TXT OUT.TXT"},
      {{"--help"}, Command::help, ""},
      {{"--version"}, Command::version, ""},
      {{"--help", "out.txt"}, Command::help, ""},
      {{"in.txt", "--help"}, Command::help, ""},
      {{"--version", "--help"}, Command::version, ""},
      {{"--batch", "--help", "a", "b"}, Command::help, ""},
      {{"-h", "notes.txt"}, Command::usage_error, ""},
      {{"--HELP"}, Command::usage_error, ""},
      {{"-help"}, Command::usage_error, ""},
      {{"--help "}, Command::usage_error, ""},
      {{"-q", "--help"}, Command::usage_error, ""},  // the first that ends the reading
      {{"---batch", "a", "b"}, Command::usage_error, ""},
      {{"-"}, Command::run, "-"},
      {{"--", "--help", "out"}, Command::run, "--HELP OUT"},
      {{"--", "--version"}, Command::run, "--VERSION"},
      {{"--", "--"}, Command::run, "--"},
      {{"--"}, Command::run, ""},
      {{"--", "--batch", "in.txt", "out.txt"}, Command::run, "--BATCH IN.TXT OUT.TXT"},
      {{"in.txt", "--", "-out.txt"}, Command::run, "IN.TXT -OUT.TXT"},
  };
  for (const Case& c : cases) {
    const CommandLine line = read(c.args);
    EXPECT_EQ(line.command, c.command) << describe(c.args);
    EXPECT_EQ(tail_of(line), c.tail) << describe(c.args);
  }
}

// A batch run's names are host paths as they stand: blanks, commas, case,
// bytes beyond ASCII and - all kept; options may come before or after them.
TEST(CommandLine, BatchTakesNamesAsTheyStand) {
  struct Case {
    std::vector<const char*> args;
    std::vector<std::string> names;
    bool report;
  };
  const Case cases[] = {
      {{"--batch", " my file, v2.txt", "Out.TXT "}, {" my file, v2.txt", "Out.TXT "}, false},
      {{"--batch", "caf\xc3\xa9.txt", "\xe2\x82\xac.txt"},
       {"caf\xc3\xa9.txt", "\xe2\x82\xac.txt"},
       false},
      {{"in.txt", "--report", "out.txt", "--batch"}, {"in.txt", "out.txt"}, true},
      {{"--batch", "-", "-"}, {"-", "-"}, false},
      {{"--batch", "--", "-in", "--out"}, {"-in", "--out"}, false},
  };
  for (const Case& c : cases) {
    const CommandLine line = read(c.args);
    EXPECT_EQ(line.command, Command::batch) << describe(c.args);
    EXPECT_EQ(line.names, c.names) << describe(c.args);
    EXPECT_EQ(line.report, c.report) << describe(c.args);
    EXPECT_FALSE(line.target_directory) << describe(c.args);
  }
}

// Every spelling of the target directory gives it, with the inputs as the
// names.
TEST(CommandLine, TargetDirectoryTakesManyInputs) {
  const std::vector<const char*> spellings[] = {
      {"--batch", "-t", "clean", "a.txt", "b.txt"},
      {"--batch", "-tclean", "a.txt", "b.txt"},
      {"--batch", "--target-directory=clean", "a.txt", "b.txt"},
      {"--batch", "a.txt", "--target-directory", "clean", "b.txt"},
  };
  for (const auto& args : spellings) {
    const CommandLine line = read(args);
    EXPECT_EQ(line.command, Command::batch) << describe(args);
    EXPECT_EQ(line.target_directory, "clean") << describe(args);
    EXPECT_EQ(line.names, (std::vector<std::string>{"a.txt", "b.txt"})) << describe(args);
  }
}

// A wrong command line is a usage error that says what is wrong and where
// to read more.
TEST(CommandLine, WrongCommandLinesAreUsageErrors) {
  struct Case {
    std::vector<const char*> args;
    std::string says;
  };
  const Case cases[] = {
      {{"-q", "--batch", "in.txt", "out.txt"}, "unrecognized option '-q'"},
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"--batch"}, "input name and an output name"},
      {{"--batch", "in.txt"}, "output name"},
      {{"--batch", "", "out.txt"}, "input name is empty"},
      {{"--batch", "in.txt", ""}, "output name is empty"},
      {{"--batch", "a", "b", "c"}, "two names, not 3"},
      {{"--batch", "-t"}, "needs a directory"},
      {{"--batch", "-t", "dir"}, "at least one input"},
      {{"--batch", "-t", "dir", "-"}, "standard input"},
      {{"--batch", "-t", "", "a"}, "directory's name is empty"},
      {{"--report", "in.txt", "out.txt"}, "--report"},
      {{"-t", "dir", "in.txt"}, "-t"},
      {{"--batch", "-t", "o1", "-t", "o2", "a"}, "multiple target directories specified"},
      {{"--batch", "-to1", "--target-directory=o2", "a"}, "multiple target directories"},
      // An echoed option reaches a terminal only as text: C0 and C1
      // controls (the latter UTF-8's C2 80 to C2 9F) are escaped.
      {{"--x\x1b[2J"}, "unrecognized option '--x\\x1b[2J'"},
      {{"--\xc2\x9b"
        "2J\xc3\xa9"},
       "unrecognized option '--\\xc2\\x9b2J\xc3\xa9'"},
  };
  for (const Case& c : cases) {
    const CommandLine line = read(c.args);
    EXPECT_EQ(line.command, Command::usage_error) << describe(c.args);
    const std::string text = usage_error_text(line, true);
    EXPECT_EQ(text.rfind("nublo: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_NE(text.find("\nTry 'nublo --help' for more information.\n"), std::string::npos) << text;
  }
}

// A long option cut short to a beginning that only it has is that option,
// as getopt_long takes it; the options of trees, attributes and progress
// are read in every spelling.
TEST(CommandLine, LongOptionsMayBeCutShort) {
  struct Case {
    std::vector<const char*> args;
    bool replace, report, parents, progress;
    PreservedAttributes preserve;
    std::optional<std::string> target;
  };
  const PreservedAttributes none{};
  const PreservedAttributes all{true, true, true};
  const Case cases[] = {
      {{"--bat", "--repl", "a", "b"}, true, false, false, false, none, {}},
      {{"--b", "--repo", "a", "b"}, false, true, false, false, none, {}},
      {{"--batch", "--pa", "--tar=d", "a"}, false, false, true, false, none, "d"},
      {{"--batch", "--parents", "--target", "d", "a"}, false, false, true, false, none, "d"},
      {{"--batch", "--prog", "a", "b"}, false, false, false, true, none, {}},
      {{"--batch", "-p", "a", "b"}, false, false, false, false, all, {}},
      {{"--batch", "--pres", "a", "b"}, false, false, false, false, all, {}},
      {{"--batch", "--preserve=mode", "a", "b"},
       false,
       false,
       false,
       false,
       {true, false, false},
       {}},
      {{"--batch", "--preserve=own,time", "a", "b"},
       false,
       false,
       false,
       false,
       {false, true, true},
       {}},
      {{"--batch", "--preserve=timestamps,mode", "a", "b"},
       false,
       false,
       false,
       false,
       {true, false, true},
       {}},
      {{"--batch", "-pt", "d", "a"}, false, false, false, false, all, "d"},
      {{"--batch", "-ptd", "a"}, false, false, false, false, all, "d"},
      {{"--batch", "-tp", "a"}, false, false, false, false, none, "p"},
  };
  for (const Case& c : cases) {
    const CommandLine line = read(c.args);
    ASSERT_EQ(line.command, Command::batch) << describe(c.args) << ": " << line.error;
    EXPECT_EQ(line.replace, c.replace) << describe(c.args);
    EXPECT_EQ(line.report, c.report) << describe(c.args);
    EXPECT_EQ(line.parents, c.parents) << describe(c.args);
    EXPECT_EQ(line.progress, c.progress) << describe(c.args);
    EXPECT_EQ(line.preserve.mode, c.preserve.mode) << describe(c.args);
    EXPECT_EQ(line.preserve.ownership, c.preserve.ownership) << describe(c.args);
    EXPECT_EQ(line.preserve.timestamps, c.preserve.timestamps) << describe(c.args);
    EXPECT_EQ(line.target_directory, c.target) << describe(c.args);
  }
  EXPECT_EQ(read({"--he", "a"}).command, Command::help);
  EXPECT_EQ(read({"--vers"}).command, Command::version);
}

// What getopt_long refuses is a usage error naming it: a beginning that
// several options have (all of them listed), an argument to an option that
// takes none, a word --preserve does not know; and the new options outside
// a batch run or --parents without -t.
TEST(CommandLine, WrongOptionsAreNamed) {
  struct Case {
    std::vector<const char*> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--batch", "--rep", "a", "b"},
       "option '--rep' is ambiguous; possibilities: '--report' '--replace'"},
      {{"--batch", "--rep=x", "a", "b"},
       "option '--rep' is ambiguous; possibilities: '--report' '--replace'"},
      {{"--batch", "--pr", "a", "b"},
       "option '--pr' is ambiguous; possibilities: '--preserve' '--progress'"},
      {{"--batch", "--replace=x", "a", "b"}, "option '--replace' doesn't allow an argument"},
      {{"--batch", "--replace=", "a", "b"}, "option '--replace' doesn't allow an argument"},
      {{"--batch=yes", "a", "b"}, "option '--batch' doesn't allow an argument"},
      {{"--help=x"}, "option '--help' doesn't allow an argument"},
      {{"--batch", "--preserve=", "a", "b"},
       "invalid argument '' for '--preserve' (valid: mode, ownership, timestamps)"},
      {{"--batch", "--preserve=mode,,times", "a", "b"},
       "invalid argument '' for '--preserve' (valid: mode, ownership, timestamps)"},
      {{"--batch", "--preserve=all", "a", "b"},
       "invalid argument 'all' for '--preserve' (valid: mode, ownership, timestamps)"},
      {{"--batch", "--target"}, "option '--target-directory' needs a directory"},
      {{"--batch", "-pq", "a", "b"}, "unrecognized option '-pq'"},
      {{"--batch", "--=x", "a", "b"}, "unrecognized option '--=x'"},
      {{"--batch", "--parents", "a", "b"},
       "option '--parents' needs -t DIR: each input goes to DIR/the name as given"},
      {{"--parents", "a"}, "option '--parents' is for --batch only"},
      {{"-p", "a"}, "options '-p' and '--preserve' are for --batch only"},
      {{"--preserve=mode", "a"}, "options '-p' and '--preserve' are for --batch only"},
      {{"--progress", "a"}, "option '--progress' is for --batch only"},
  };
  for (const Case& c : cases) {
    const CommandLine line = read(c.args);
    EXPECT_EQ(line.command, Command::usage_error) << describe(c.args);
    EXPECT_EQ(line.error, c.error) << describe(c.args);
  }
}

// In a UTF-8 locale the tail is read into code page 437; a batch run's
// names keep their bytes.
TEST(CommandLine, OnlyTheTailIsReadIntoCodePage437) {
  EXPECT_EQ(tail_of(read({"--", "caf\xc3\xa9.txt"}), LocaleEncoding::utf8), "CAF\x82.TXT");
  EXPECT_EQ(read({"--batch", "caf\xc3\xa9.txt", "x"}).names[0], "caf\xc3\xa9.txt");
}

}  // namespace
}  // namespace nublo
