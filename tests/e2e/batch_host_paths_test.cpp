// A batch run takes Linux files by their paths as they stand: any name, any
// depth, - for the standard streams; every refusal and every usage error
// says why, and touches nothing it should not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;

class BatchHostPaths : public BatchTest {};

// Names that a DOS name never was: each copies exactly into a file of
// exactly that name, case kept and found case-sensitively, also from a
// working directory 150 characters below the test's.
TEST_F(BatchHostPaths, AnyLinuxNameCopiesExactly) {
  const std::vector<std::string> names = {
      "document-001.txt", "archive.tar.gz", ".hidden",  "my-notes-2024.txt", "a+b.txt",
      "x=1.txt",          "notes.v2.txt",   "NUL",      "my notes, v2.txt",  "caf\xc3\xa9.txt",
      "Upper.TXT",        "-dash.txt",      "a\\b.txt",
  };
  fs::path deep = dir();
  while (deep.string().size() < dir().string().size() + 150) deep /= "a-long-directory-name";
  fs::create_directories(deep);
  int seed = 0;
  for (const fs::path& where : {dir(), deep}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(name + " in " + where.string());
      const std::string input = text_input(5000, ++seed);
      {
        std::FILE* file = std::fopen((where / name).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(input.data(), 1, input.size(), file);
        std::fclose(file);
      }
      const std::string output = "clean-" + name;
      DetachedRun run(batch_in(where, {"--", name, output}));
      const auto status = run.wait_exit();
      ASSERT_TRUE(status);
      EXPECT_EQ(*status, ExitStatus::exit_code(0)) << run.err();
      EXPECT_EQ(run.err(), "");
      std::FILE* file = std::fopen((where / output).c_str(), "rb");
      ASSERT_NE(file, nullptr) << "no file of exactly that name";
      std::string bytes(input.size() * 2, '\0');
      bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
      std::fclose(file);
      EXPECT_TRUE(same_bytes(bytes, filtered(input)));
    }
  }
  // The same name in other letter cases is another file: it is missing.
  DetachedRun run(batch({"upper.txt", "out.txt"}));
  EXPECT_EQ(run.wait_exit(), ExitStatus::exit_code(1));
  EXPECT_FALSE(file_exists("out.txt"));
}

// - is standard input as the input and standard output as the output, in
// any pairing, the bytes exact and no file named - made; ./- is a file
// named -.
TEST_F(BatchHostPaths, DashIsTheStandardStreams) {
  const std::string input = text_input(300000);
  write_file("in.txt", input);
  const int in = ::open(path("in.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  struct Case {
    std::string input, output;
  };
  for (const Case& c : {Case{"-", "out.txt"}, Case{"in.txt", "-"}, Case{"-", "-"}}) {
    SCOPED_TRACE(c.input + " into " + c.output);
    fs::remove(path("out.txt"));
    ASSERT_EQ(::lseek(in, 0, SEEK_SET), 0);
    DetachedOptions options = batch({c.input, c.output});
    options.stdin_fd = in;
    DetachedRun run(options);
    const auto status = run.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ExitStatus::exit_code(0)) << run.err();
    EXPECT_EQ(run.err(), "");
    const std::string written = c.output == "-" ? run.out() : read_file("out.txt");
    EXPECT_TRUE(same_bytes(written, filtered(input)));
    EXPECT_FALSE(file_exists("-"));
  }
  ::close(in);

  write_file("-", "from a file named dash\x0c");
  DetachedRun run(batch({"./-", "out-of-dash.txt"}));
  EXPECT_EQ(run.wait_exit(), ExitStatus::exit_code(0)) << run.err();
  EXPECT_EQ(read_file("out-of-dash.txt"), "from a file named dash\r\n\r\n");
}

// A piped input through - is read to its end before the run ends.
TEST_F(BatchHostPaths, DashReadsAPipeToItsEnd) {
  DetachedOptions options;
  options.argv = {"/bin/sh", "-c", "printf 'x\\fy' | \"$0\" --batch - out.txt",
                  nublo_binary().string()};
  options.working_directory = dir();
  DetachedRun run(options);
  EXPECT_EQ(run.wait_exit(), ExitStatus::exit_code(0)) << run.err();
  EXPECT_EQ(read_file("out.txt"), "x\r\ny\r\n");
  EXPECT_FALSE(file_exists("-"));
}

// Every refusal is status 1 and one line naming the file as given and
// saying why; nothing is created or changed.
TEST_F(BatchHostPaths, EveryRefusalSaysWhy) {
  write_file("in.txt", "AB\r\n");
  write_file("locked.txt", "old\r\n");
  fs::create_directory(path("sub"));
  fs::create_hard_link(path("in.txt"), path("link.txt"));
  fs::create_symlink("nowhere.txt", path("dangling"));
  fs::create_symlink("nodir/nowhere.txt", path("dangling-dir"));
  ASSERT_EQ(::mkfifo(path("p.pipe").c_str(), 0600), 0);
  const int holder = ::open(path("locked.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  struct Case {
    std::string input, output, line;
  };
  const Case cases[] = {
      {"typo.txt", "out.txt", "nublo: typo.txt: No such file or directory\n"},
      {"nodir/in.txt", "out.txt", "nublo: nodir/in.txt: No such file or directory\n"},
      {"in.txt", "nodir/out.txt", "nublo: nodir/out.txt: No such file or directory\n"},
      {"in.txt", "locked.txt", "nublo: locked.txt: is locked by another program\n"},
      {"locked.txt", "out.txt", "nublo: locked.txt: is locked by another program\n"},
      {"in.txt", "in.txt", "nublo: in.txt: is the input file\n"},
      {"in.txt", "./sub/../in.txt", "nublo: ./sub/../in.txt: is the input file\n"},
      {"in.txt", "link.txt", "nublo: link.txt: is the input file\n"},
      // A named pipe is never the reader of its own output.
      {"p.pipe", "p.pipe", "nublo: p.pipe: is the input file\n"},
      {"in.txt", "sub", "nublo: sub: is a directory\n"},
      {"in.txt", "dangling", "nublo: dangling: not writing through a dangling symbolic link\n"},
      {"in.txt", "dangling-dir",
       "nublo: dangling-dir: not writing through a dangling symbolic link\n"},
      {"sub", "out.txt", "nublo: sub: is a directory\n"},
      {"in.txt/x", "out.txt", "nublo: in.txt/x: Not a directory\n"},
      {"nodir/new\x1b[2J.txt", "out.txt",
       "nublo: nodir/new\\x1b[2J.txt: No such file or directory\n"},
  };
  const auto before = contents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " into " + c.output);
    DetachedRun run(batch({c.input, c.output}));
    const auto status = run.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ExitStatus::exit_code(1));
    EXPECT_EQ(run.err(), c.line);
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(contents(), before);
  }
  ::close(holder);
}

// A wrong command line is status 2 and touches nothing: an unknown option
// names itself, and --help answers wherever it stands.
TEST_F(BatchHostPaths, UsageErrorsTouchNothing) {
  write_file("in.txt", "AB\r\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  const Case cases[] = {
      {{"-q", "--batch", "in.txt", "out.txt"}, 2, "nublo: unrecognized option '-q'\n"},
      {{"--batch", "in.txt", "out.txt", "--bogus"}, 2, "nublo: unrecognized option '--bogus'\n"},
      {{"--batch"}, 2, "nublo: --batch needs an input name"},
      {{"--batch", "in.txt"}, 2, "nublo: --batch needs an output name"},
      {{"--batch", "", "out.txt"}, 2, "nublo: --batch: the input name is empty"},
      {{"--batch", "-t", "clean", "-"}, 2, "nublo: standard input"},
      {{"--batch", "-t", "o1", "-t", "o2", "in.txt"},
       2,
       "nublo: multiple target directories specified\n"},
      {{"--help", "extra"}, 0, ""},
      {{"--batch", "in.txt", "out.txt", "--version"}, 0, ""},
  };
  const auto before = contents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " ...");
    DetachedOptions options = batch({});
    options.argv = {nublo_binary().string()};
    options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
    DetachedRun run(options);
    const auto status = run.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ExitStatus::exit_code(c.status));
    EXPECT_EQ(run.err().rfind(c.err_start, 0), 0u) << run.err();
    if (c.status == 2) {
      EXPECT_NE(run.err().find("Try 'nublo --help' for more information.\n"), std::string::npos)
          << run.err();
      EXPECT_EQ(run.out(), "");
    } else {
      EXPECT_NE(run.out(), "");
    }
    EXPECT_EQ(contents(), before);
  }
}

}  // namespace
}  // namespace nublo::e2e
