// The two questions every user asks a new command, --help and --version,
// answered without a screen and without touching a file; and -- before names
// that look like options.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "detached_run.h"
#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;

class CommandLine : public E2eTest {
 protected:
  // Every file in the test's directory, at any depth, with its bytes.
  std::set<std::pair<std::string, std::string>> contents() const {
    std::set<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir())) {
      const std::string name = fs::relative(entry.path(), dir()).string();
      files.emplace(name, entry.is_directory() ? "(directory)" : read_file(name));
    }
    return files;
  }
};

// From a script: the text on standard output, nothing on standard error,
// status 0, the directory as it was (a file named like the option is not
// made).
TEST_F(CommandLine, HelpAndVersionPrintAndTouchNothing) {
  write_file("in.txt", "AB\r\n");
  const auto before = contents();
  for (const std::string option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    DetachedOptions options;
    options.argv = {nublo_binary().string(), option};
    options.working_directory = dir();
    options.env = {{"LANG", "C.UTF-8"}};
    options.unset_env = {"LC_ALL", "LC_CTYPE"};
    DetachedRun run(options);
    const auto status = run.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ExitStatus::exit_code(0));
    EXPECT_EQ(run.err(), "");
    if (option == "--version") {
      EXPECT_EQ(run.out(), "nublo " NUBLO_PACKAGE_VERSION
                           "\nVersion 1.0, 10 Dec 93\n"
                           "Copyright (C) 2026 The NUBLO authors\n"
                           "License MIT (Expat): <https://spdx.org/licenses/MIT.html>.\n"
                           "This is free software: you are free to change and redistribute it.\n"
                           "There is NO WARRANTY, to the extent permitted by law.\n");
    } else {
      const std::string& text = run.out();
      EXPECT_EQ(text.rfind("Usage: nublo [INPUT [OUTPUT]]\n", 0), 0u) << text;
      // The further forms on "  or:" lines, as help2man reads a synopsis.
      for (const char* form : {"\n  or:  nublo -- [INPUT [OUTPUT]]\n",
                               "\n  or:  nublo --batch [--report] [--replace] INPUT OUTPUT\n",
                               "\n  or:  nublo --batch [--report] [--replace] -t DIR INPUT...\n",
                               "\n  or:  nublo --help | --version\n"})
        EXPECT_NE(text.find(form), std::string::npos) << form << " missing from:\n" << text;
      for (const char* part :
           {"nublo --batch [--report] [--replace] INPUT OUTPUT",
            "nublo --batch [--report] [--replace] -t DIR INPUT...", "nublo -- [INPUT [OUTPUT]]",
            "--help", "--version", "\n  0  ", "\n  1  ", "\n  2  ", "killed by", "man nublo"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " missing from:\n" << text;
    }
    EXPECT_EQ(contents(), before);
  }
}

// From a terminal: the text is all the terminal receives (no screen is
// drawn, no control sequence sent) and its settings stay as they were.
TEST_F(CommandLine, HelpAndVersionDrawNoScreen) {
  for (const std::string option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    PtySession s = start_nublo({option});
    const auto status = s.wait_exit();
    ASSERT_TRUE(status) << s.dump();
    EXPECT_EQ(*status, ExitStatus::exit_code(0));
    EXPECT_EQ(s.raw_output().find('\x1b'), std::string::npos) << s.dump();
    // The usage text is longer than the terminal: its end is what shows.
    const std::string last = option == "--help"
                                 ? "The manual: man nublo"
                                 : "There is NO WARRANTY, to the extent permitted by law.";
    int row = s.rows();
    while (row > 1 && s.row_text(row).empty()) --row;
    EXPECT_EQ(s.row_text(row), last) << s.dump();
    EXPECT_TRUE(same_settings(s.slave_termios(), s.initial_termios()));
  }
  EXPECT_TRUE(fs::is_empty(dir()));
}

// Standard output that takes nothing (a full device): the text is not
// given, so the run says why and fails, for --help, --version and a batch
// run's report alike.
TEST_F(CommandLine, AWriteErrorOnStandardOutputIsAFailure) {
  write_file("in.txt", "AB\r\n");
  const std::vector<std::vector<std::string>> commands = {
      {"--help"}, {"--version"}, {"--batch", "--report", "in.txt", "out.txt"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    PtyOptions options = nublo_options(args);
    options.stdout_fd = full;
    PtySession s(options);
    const auto status = s.wait_exit();
    ::close(full);
    ASSERT_TRUE(status) << s.dump();
    EXPECT_EQ(*status, ExitStatus::exit_code(1)) << s.dump();
    EXPECT_EQ(s.raw_output(), "nublo: write error: No space left on device\r\n") << s.dump();
  }
}

// After --, the words are the command tail: --help is the input's name, and
// the file of that name is created as a missing input is.
TEST_F(CommandLine, DoubleDashPassesTheRestAsTheTail) {
  PtySession s = start_nublo({"--", "--help", "out"});
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0)) << s.dump();
  EXPECT_EQ(s.row_text(10), std::string(26, ' ') + "Input File: --HELP");
  EXPECT_EQ(s.row_text(12), std::string(26, ' ') + "Output File: OUT");
  EXPECT_EQ(contents(),
            (std::set<std::pair<std::string, std::string>>{{"--help", ""}, {"out", "\r\n"}}));
}

// Long options as getopt_long takes them: cut short to a beginning only one
// of them has (--repl is --replace, --tar=DIR the target directory);
// several that begin so, or an argument to an option that takes none, is a
// usage error that says so, status 2, no file touched.
TEST_F(CommandLine, LongOptionsCutShortAsGetoptLongTakesThem) {
  fs::create_directory(path("clean"));
  write_file("in.txt", "new\x0c");
  write_file("clean/in.txt", "old\r\n");
  const auto run = [&](std::vector<std::string> args) {
    DetachedOptions options;
    options.argv = {nublo_binary().string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.working_directory = dir();
    options.env = {{"LANG", "C.UTF-8"}};
    options.unset_env = {"LC_ALL", "LC_CTYPE"};
    DetachedRun started(options);
    const auto status = started.wait_exit();
    EXPECT_TRUE(status);
    return std::make_pair(status.value_or(ExitStatus::exit_code(-1)), started.err());
  };
  struct Refused {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Refused> refused = {
      {{"--batch", "--rep", "-t", "clean", "in.txt"},
       "option '--rep' is ambiguous; possibilities: '--report' '--replace'"},
      {{"--batch", "--replace=x", "-t", "clean", "in.txt"},
       "option '--replace' doesn't allow an argument"},
      {{"--batch", "--repl=yes", "-t", "clean", "in.txt"},
       "option '--replace' doesn't allow an argument"},
      {{"--batch", "--p", "-t", "clean", "in.txt"},
       "option '--p' is ambiguous; possibilities: '--parents' '--preserve' '--progress'"},
      {{"--batch", "--parents", "in.txt", "clean/in.txt"},
       "option '--parents' needs -t DIR: each input goes to DIR/the name as given"},
      {{"--batch", "--preserve=mode,size", "-t", "clean", "in.txt"},
       "invalid argument 'size' for '--preserve' (valid: mode, ownership, timestamps)"},
      {{"--repl", "in.txt", "out.txt"}, "option '--replace' is for --batch only"},
  };
  const auto before = contents();
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.args[1]);
    const auto [status, err] = run(r.args);
    EXPECT_EQ(status, ExitStatus::exit_code(2));
    EXPECT_EQ(err, "nublo: " + r.says + "\nTry 'nublo --help' for more information.\n");
    EXPECT_EQ(contents(), before);
  }
  const auto [status, err] = run({"--bat", "--repl", "--tar=clean", "in.txt"});
  EXPECT_EQ(status, ExitStatus::exit_code(0)) << err;
  EXPECT_EQ(read_file("clean/in.txt"), "new\r\n\r\n") << "replaced, not appended to";
}

}  // namespace
}  // namespace nublo::e2e
