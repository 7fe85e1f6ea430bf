// nublo --batch --replace with an output that is its own input, however it
// is named: the file is cleaned in place, a new file made from it beside it
// and renamed over it, its mode, owner and links kept; without --replace it
// is refused as the input file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "batch_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;

struct stat status_of(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
  return status;
}

class BatchInPlace : public BatchTest {
 protected:
  // The names in the test's directory.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir()))
      found.insert(entry.path().filename().string());
    return found;
  }
};

// Every spelling of one file as both input and output cleans it in place:
// the text is the filtered old text, the file a new one (another inode)
// with the old one's mode, owner and group; a symbolic link on either side
// stays a link to it; nothing is left beside it. A run again adds its
// final CR LF again.
TEST_F(BatchInPlace, EverySpellingOfTheSameFileCleansItInPlace) {
  const std::string old = text_input(3u << 20);
  fs::create_directory(path("sub"));
  fs::create_symlink("f", path("link"));
  struct Case {
    std::vector<std::string> args;
    bool standard_input = false;
  };
  const std::vector<Case> cases = {
      {{"f", "f"}},        {{"f", "./f"}},     {{"f", "link"}},    {{"link", "f"}},
      {{"f", "sub/../f"}}, {{"-", "f"}, true}, {{"-t", ".", "f"}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += arg + " ";
    SCOPED_TRACE(trace);
    write_file("f", old);
    ASSERT_EQ(::chmod(path("f").c_str(), 0640), 0);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(path("f").c_str(), nobody.uid, nobody.gid), 0);
    }
    const struct stat before = status_of(path("f"));
    std::vector<std::string> args = {"--replace"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    DetachedOptions options = batch(args);
    const int input = c.standard_input ? ::open(path("f").c_str(), O_RDONLY) : -1;
    options.stdin_fd = input;
    const BatchEnd ended = run_to_end(options);
    if (input >= 0) ::close(input);
    EXPECT_EQ(ended.status, ExitStatus::exit_code(0));
    EXPECT_EQ(ended.err, "");
    EXPECT_TRUE(same_bytes(read_file("f"), filtered(old)));
    const struct stat after = status_of(path("f"));
    EXPECT_NE(after.st_ino, before.st_ino) << "not a new file";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_TRUE(fs::is_symlink(path("link")));
    EXPECT_EQ(fs::read_symlink(path("link")), "f");
    EXPECT_EQ(names(), (std::set<std::string>{"f", "link", "sub"}));
  }
  const BatchEnd again = run_to_end(batch({"--replace", "f", "f"}));
  EXPECT_EQ(again.status, ExitStatus::exit_code(0)) << again.err;
  EXPECT_TRUE(same_bytes(read_file("f"), filtered(filtered(old))));
}

// What stays refused: a file with a second name (replacing it would part
// them), one another program holds a lock on, and, without --replace, the
// input's own file as its output; each as it was. A failure during the
// copy in place leaves the old text.
TEST_F(BatchInPlace, WhatCannotBeCleanedInPlaceIsLeftAsItWas) {
  const std::string old = "old\x1a\r\n";
  write_file("f", old);
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  std::vector<Case> cases = {
      {{"f", "f"}, "nublo: f: is the input file\n"},
      {{"f", "./f"}, "nublo: ./f: is the input file\n"},
      {{"-t", ".", "f"}, "nublo: ./f: is the input file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const BatchEnd ended = run_to_end(batch(c.args));
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    EXPECT_EQ(ended.err, c.line);
    EXPECT_EQ(read_file("f"), old);
  }
  {
    SCOPED_TRACE("a lock held by another program");
    const int held = ::open(path("f").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    const BatchEnd ended = run_to_end(batch({"--replace", "f", "f"}));
    ::close(held);
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    EXPECT_EQ(ended.err, "nublo: f: is locked by another program\n");
    EXPECT_EQ(read_file("f"), old);
  }
  {
    SCOPED_TRACE("a file-size limit");
    const std::string big = text_input(200000);
    write_file("f", big);
    DetachedOptions options = batch({"--replace", "f", "f"});
    options.file_size_limit = 100000;
    const BatchEnd ended = run_to_end(options);
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    EXPECT_EQ(ended.err, "nublo: f: File too large (the output took 0 bytes)\n");
    EXPECT_TRUE(same_bytes(read_file("f"), big));
    write_file("f", old);
  }
  fs::create_hard_link(path("f"), path("g"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"f", "f"}, {"f", "g"}, {"g", "./f"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const BatchEnd ended = run_to_end(batch({"--replace", args[0], args[1]}));
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    EXPECT_EQ(ended.err, "nublo: " + args[1] + ": has 2 names; replacing it would part them\n");
    EXPECT_EQ(read_file("f"), old);
    EXPECT_EQ(names(), (std::set<std::string>{"f", "g"}));
  }
}

}  // namespace
}  // namespace nublo::e2e
