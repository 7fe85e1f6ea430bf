// File names as the run meets them: one file named twice, names found on the
// host without regard to case, names that break the rules, device names, a
// file two runs want to append to at once, the null device, and an input
// that grants only write access.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

class FileNames : public E2eTest {
 protected:
  // Runs the program to its end; the session is kept for its screen.
  PtySession run(const std::vector<std::string>& args, ExitStatus expected) {
    PtySession s = start_nublo(args);
    const auto status = s.wait_exit();
    EXPECT_TRUE(status) << s.dump();
    if (status) {
      EXPECT_EQ(*status, expected) << s.dump();
    }
    return s;
  }

  // The names in the test's directory, and in its subdirectories as dir/name.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir()))
      names.insert(fs::relative(entry.path(), dir()).string());
    return names;
  }

  // Whether another program holds a lock on the file.
  bool locked(std::string_view name) const {
    const int fd = ::open(path(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
  }
};

// One file named twice, whatever the spelling: the output's open is refused,
// the run says so with the output's name, and neither name's file changes.
TEST_F(FileNames, OneFileAsInputAndOutputIsRefused) {
  const std::string text = "text\r\nmore\x1a";
  const struct {
    const char* name;
    std::string input;
    std::string output;
    void (*make_second_name)(const fs::path& dir);
  } cases[] = {
      {"CaseOnly", "a.txt", "A.TXT", nullptr},
      {"DotDirectory", "in.txt", ".\\in.txt", nullptr},
      {"FullPath", "in.txt", path("in.txt").string(), nullptr},
      {"HardLink", "in.txt", "hard.txt",
       [](const fs::path& d) { fs::create_hard_link(d / "in.txt", d / "hard.txt"); }},
      {"SymbolicLink", "in.txt", "soft.txt",
       [](const fs::path& d) { fs::create_symlink("in.txt", d / "soft.txt"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir())) fs::remove(entry.path());
    write_file(c.input, text);
    if (c.make_second_name) c.make_second_name(dir());
    const std::set<std::string> before = files();

    PtySession s = run({c.input, c.output}, ExitStatus::exit_code(1));
    EXPECT_EQ(s.row_text(13), "Unable to open " + upper(c.output)) << s.dump();
    EXPECT_EQ(read_file(c.input), text);
    EXPECT_EQ(files(), before);
  }
}

// The command line's names come in upper case; the lower-case files they
// name are found, and a new output is created with its name in lower case.
TEST_F(FileNames, NamesAreFoundWithoutRegardToCaseAndCreatedInLowerCase) {
  write_file("in.txt", "data\r\n");
  write_file("out.txt", "old\r\n");
  {
    PtySession s = run({"in.txt", "out.txt"}, ExitStatus::exit_code(0));
    EXPECT_EQ(s.row_text(10), std::string(26, ' ') + "Input File: IN.TXT");
  }
  EXPECT_EQ(read_file("out.txt"), "old\r\n" + filtered("data\r\n"));
  EXPECT_EQ(files(), (std::set<std::string>{"in.txt", "out.txt"}));

  run({"in.txt", "New.Txt"}, ExitStatus::exit_code(0));
  EXPECT_EQ(files(), (std::set<std::string>{"in.txt", "new.txt", "out.txt"}));
  EXPECT_EQ(read_file("new.txt"), filtered("data\r\n"));

  // A name typed at the prompt keeps its case until the file is created.
  PtySession s = start_nublo({"in.txt"});
  ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
  s.send("Mixed.Dat\r");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0));
  EXPECT_EQ(s.text_at(12, 42, 9), "Mixed.Dat");
  EXPECT_EQ(files(), (std::set<std::string>{"in.txt", "mixed.dat", "new.txt", "out.txt"}));
}

// A name that breaks the rules, as either name: "Unable to open " and the
// name, and no file is created or changed.
TEST_F(FileNames, NamesThatBreakTheRulesOpenNothing) {
  const std::string bad_names[] = {
      "a\"b.txt",
      "a+b.txt",
      "a,b.txt",
      "ab:c.txt",
      "a;b.txt",
      "a<b.txt",
      "a=b.txt",
      "a>b.txt",
      "a[b.txt",
      "a]b.txt",
      "a|b.txt",
      "a*b.txt",
      "a?b.txt",
      // A name part of nine characters or more, then a typed extension.
      "abcdefghi.txt",
      "abcdefghij.txt",
  };
  write_file("in.txt", "data\r\n");
  const std::set<std::string> before = files();
  for (const std::string& name : bad_names) {
    SCOPED_TRACE(name);
    {
      PtySession s = run({name, "out.txt"}, ExitStatus::exit_code(1));
      EXPECT_EQ(s.row_text(13), "Unable to open " + upper(name)) << s.dump();
    }
    {
      PtySession s = run({"in.txt", name}, ExitStatus::exit_code(1));
      EXPECT_EQ(s.row_text(13), "Unable to open " + upper(name)) << s.dump();
    }
    EXPECT_EQ(files(), before);
    EXPECT_EQ(read_file("in.txt"), "data\r\n");
  }
}

// A printer, the keyboard and the pipe cannot be opened as either name, in
// upper or lower case; nothing is created for them.
TEST_F(FileNames, DeviceNamesCannotBeOpened) {
  write_file("in.txt", "data\r\n");
  const std::set<std::string> before = files();
  for (const std::string device : {"lpt1:", "KYBD:", "PIPE:", "lpt1:ignored"}) {
    SCOPED_TRACE(device);
    {
      PtySession s = run({device, "out.txt"}, ExitStatus::exit_code(1));
      EXPECT_EQ(s.row_text(13), "Unable to open " + upper(device)) << s.dump();
    }
    {
      PtySession s = run({"in.txt", device}, ExitStatus::exit_code(1));
      EXPECT_EQ(s.row_text(13), "Unable to open " + upper(device)) << s.dump();
    }
    EXPECT_EQ(files(), before);
  }
  // Typed at the prompt the name keeps its lower case, and is a device still.
  for (const std::string device : {"kybd:", "pipe:"}) {
    SCOPED_TRACE(device);
    PtySession s = start_nublo({"in.txt"});
    ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
    s.send(device + "\r");
    const auto status = s.wait_exit();
    ASSERT_TRUE(status) << s.dump();
    EXPECT_EQ(*status, ExitStatus::exit_code(1));
    EXPECT_EQ(s.row_text(13), "Unable to open " + device) << s.dump();
    EXPECT_EQ(files(), before);
  }
}

// Two runs append to one file at once. The first reads a pipe that the test
// feeds, so it stays in its copy, its output open, for as long as the test
// wants. The pipe does not let the first run write it: it opens it for
// reading only, and sees its end when the test closes its side. The second
// run's open of the same output is refused; every byte of the first run
// arrives, and the second run, later, appends after them.
TEST_F(FileNames, TwoRunsCannotAppendToOneFileAtOnce) {
  const std::string feed = "feed";
  ASSERT_EQ(::mkfifo(path(feed).c_str(), 0600), 0);
  // The test's side of the pipe, for writing.
  struct Writer {
    int fd;
    ~Writer() {
      if (fd >= 0) ::close(fd);
    }
  } writer{::open(path(feed).c_str(), O_RDWR | O_CLOEXEC)};
  ASSERT_GE(writer.fd, 0);
  fs::permissions(path(feed),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  write_file("shared.txt", "kept\r\n");
  fs::permissions(path("shared.txt"), fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::group_read | fs::perms::group_write |
                                          fs::perms::others_read | fs::perms::others_write);
  write_file("second.txt", "second run\r\n");

  PtyOptions first_options = nublo_options({feed, "shared.txt"});
  // Root may write any pipe: the first run goes as another user then.
  if (::geteuid() == 0) run_as_nobody(first_options);
  PtySession first(first_options);
  // Its output is open once it holds the output's lock.
  ASSERT_TRUE(first.wait_for([&](const PtySession&) { return locked("shared.txt"); }))
      << first.dump();

  std::string part1;
  for (int i = 0; part1.size() < 3000; ++i) part1 += "first run line " + std::to_string(i) + "\r\n";
  ASSERT_EQ(::write(writer.fd, part1.data(), part1.size()), static_cast<ssize_t>(part1.size()));
  // Until the first run has taken all of it from the pipe, and written much
  // of it into the file.
  ASSERT_TRUE(first.wait_for([&](const PtySession&) {
    int waiting = -1;
    return ::ioctl(writer.fd, FIONREAD, &waiting) == 0 && waiting == 0;
  })) << first.dump();

  {
    PtySession second = run({"second.txt", "shared.txt"}, ExitStatus::exit_code(1));
    EXPECT_EQ(second.row_text(13), "Unable to open SHARED.TXT") << second.dump();
  }
  EXPECT_EQ(read_file("second.txt"), "second run\r\n");

  const std::string part2 = "last line\x0cof the first run\r\n";
  ASSERT_EQ(::write(writer.fd, part2.data(), part2.size()), static_cast<ssize_t>(part2.size()));
  ::close(std::exchange(writer.fd, -1));
  const auto status = first.wait_exit();
  ASSERT_TRUE(status) << first.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(0)) << first.dump();
  const std::string after_first = "kept\r\n" + filtered(part1 + part2);
  EXPECT_EQ(read_file("shared.txt"), after_first);

  run({"second.txt", "shared.txt"}, ExitStatus::exit_code(0));
  EXPECT_EQ(read_file("shared.txt"), after_first + filtered("second run\r\n"));
}

// NUL, with any extension and in any directory, is the null device: the run
// completes and nothing is written anywhere.
TEST_F(FileNames, NulAsOutputCompletesAndWritesNothing) {
  const std::string input = "one\r\ntwo\r\n";
  write_file("in.txt", input);
  fs::create_directory(path("sub"));
  const std::set<std::string> before = files();
  for (const std::string name : {"nul", "NUL.TXT", "sub\\nul.lst"}) {
    SCOPED_TRACE(name);
    PtySession s = run({"in.txt", name}, ExitStatus::exit_code(0));
    EXPECT_EQ(s.row_text(15), std::string(26, ' ') + "Lines Copied:  2") << s.dump();
    EXPECT_EQ(files(), before);
    EXPECT_EQ(read_file("in.txt"), input);
  }
}

// An input that grants its owner only write access: the byte-access open
// takes write access when read access is refused, so the open succeeds, and
// the first read fails with a report, not "Unable to open". Root reads any
// file: the run goes as another user, who owns the input.
TEST_F(FileNames, AWriteOnlyInputFailsAtItsFirstRead) {
  write_file("in.txt", "text\r\n");
  ASSERT_EQ(::chown(path("in.txt").c_str(), nobody.uid, nobody.gid), 0);
  fs::permissions(path("in.txt"), fs::perms::owner_write);
  PtyOptions options = nublo_options({"in.txt", "nul"});
  if (::geteuid() == 0) run_as_nobody(options);
  PtySession s(options);
  ASSERT_TRUE(s.wait_for_text(
      19, 1, "Path/File access error in line 0 of module NUBLO    at address 1F3A:0160"))
      << s.dump();
  ASSERT_TRUE(s.wait_for_text(21, 1, "Hit any key to return to system")) << s.dump();
  s.send("x");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status) << s.dump();
  EXPECT_EQ(*status, ExitStatus::exit_code(1));
  EXPECT_EQ(s.row_text(13), "") << "the open succeeded: " << s.dump();
}

}  // namespace
}  // namespace nublo::e2e
