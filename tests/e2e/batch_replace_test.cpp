// nublo --batch --replace: an output made anew in a new file that is
// renamed over it, so that a job run again gives the same files and a run
// that fails or is killed leaves the old output as it was; and what cannot
// be replaced whole is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BatchReplace : public BatchTest {
 protected:
  // The names in `directory` (relative to the test's) that a replacement
  // may leave: ".NAME.XXXXXX".
  std::vector<std::string> new_files_left(const std::string& directory = ".") const {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(path(directory))) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 8 && name[0] == '.') left.push_back(name);
    }
    return left;
  }

  // Whether `file` comes to exist before the tests' time runs out.
  static bool wait_for_path(const std::string& file) {
    return wait_until([&] { return fs::exists(file); });
  }
  // Waits until a replacement's new file in the test's directory holds
  // bytes: the copy is under way.
  bool wait_for_new_file() const {
    return wait_until([&] {
      for (const auto& entry : fs::directory_iterator(dir())) {
        std::error_code ignored;
        if (entry.path().filename().string().rfind(".out.txt.", 0) == 0 &&
            fs::file_size(entry.path(), ignored) > 0)
          return true;
      }
      return false;
    });
  }
};

mode_t mode_of(const fs::path& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The README's job, run twice: the same files each time (where a run
// without --replace appends a second copy); an existing output keeps its
// mode, a new one takes its input's; each output is replaced once per run.
TEST_F(BatchReplace, ARerunGivesTheSameFiles) {
  fs::create_directories(path("src"));
  fs::create_directories(path("other"));
  fs::create_directories(path("clean"));
  const std::vector<std::string> texts = {"one\r\n\x0c", "two\x1a", text_input(3u << 20)};
  const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt"};
  for (std::size_t i = 0; i < names.size(); ++i) write_file("src/" + names[i], texts[i]);
  ASSERT_EQ(::chmod(path("src/b.txt").c_str(), 0600), 0);
  write_file("other/a.txt", "elsewhere\r\n");
  write_file("clean/a.txt", "stale\r\n");
  ASSERT_EQ(::chmod(path("clean/a.txt").c_str(), 0640), 0);
  const std::vector<std::string> args = {"--replace", "--report",  "-t",        "clean",
                                         "src/a.txt", "src/b.txt", "src/c.txt", "other/a.txt"};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    DetachedOptions options = batch(args);
    options.umask = 022;
    const BatchEnd ended = run_to_end(options);
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    EXPECT_EQ(ended.err,
              "nublo: other/a.txt: clean/a.txt was already written by this run, from src/a.txt\n");
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_TRUE(same_bytes(read_file("clean/" + names[i]), filtered(texts[i]))) << names[i];
    const auto lines = parse_report(ended.out);
    ASSERT_EQ(lines.size(), 4u) << ended.out;
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(lines[i], expected_report("src/" + names[i], "clean/" + names[i], texts[i]));
    EXPECT_EQ(mode_of(path("clean/a.txt")), 0640u);
    EXPECT_EQ(mode_of(path("clean/b.txt")), 0600u);
    EXPECT_EQ(mode_of(path("clean/c.txt")), 0644u);
    EXPECT_EQ(new_files_left("clean"), std::vector<std::string>{});
  }
  const BatchEnd appending = run_to_end(batch({"-t", "clean", "src/a.txt"}));
  EXPECT_EQ(appending.status, ExitStatus::exit_code(0)) << appending.err;
  EXPECT_EQ(read_file("clean/a.txt"), filtered(texts[0]) + filtered(texts[0]));
}

// A file-size limit, a full file system and a signal in the middle of the
// copy: the old output is as it was, no new file is left beside it, and the
// line says that the output took nothing.
TEST_F(BatchReplace, AFailureLeavesTheOldOutputAsItWas) {
  const std::string old = "the old text\r\n";
  const std::string input = text_input(2u << 20);
  write_file("in.txt", input);
  write_file("out.txt", old);
  {
    SCOPED_TRACE("a file-size limit");
    DetachedOptions options = batch({"--replace", "--report", "in.txt", "out.txt"});
    options.file_size_limit = 100000;
    const BatchEnd ended = run_to_end(options);
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    EXPECT_EQ(ended.err, "nublo: out.txt: File too large (the output took 0 bytes)\n");
    const auto lines = parse_report(ended.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("bytes_written"), "0");
    EXPECT_EQ(read_file("out.txt"), old);
    EXPECT_EQ(new_files_left(), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("SIGTERM during the copy");
    fs::remove(path("in.pipe"));
    FeedPipe feed(path("in.pipe"));
    DetachedRun run(batch({"--replace", "in.pipe", "out.txt"}));
    feed.open_writer();
    ASSERT_EQ(feed.send(input.substr(0, 1u << 20)), 1u << 20);
    ASSERT_TRUE(wait_for_new_file()) << "the copy never began";
    run.signal(SIGTERM);
    const auto status = run.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ExitStatus::killed_by(SIGTERM));
    EXPECT_EQ(read_file("out.txt"), old);
    EXPECT_EQ(new_files_left(), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("a full file system");
    fs::create_directory(path("small"));
    if (::mount("tmpfs", path("small").c_str(), "tmpfs", 0, "size=256k") != 0)
      GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    write_file("small/out.txt", old);
    const BatchEnd ended = run_to_end(batch({"--replace", "in.txt", "small/out.txt"}));
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    EXPECT_EQ(ended.err,
              "nublo: small/out.txt: No space left on device (the output took 0 bytes)\n");
    EXPECT_EQ(read_file("small/out.txt"), old);
    EXPECT_EQ(new_files_left("small"), std::vector<std::string>{});
    ::umount(path("small").c_str());
  }
}

// SIGKILL, which no program can answer, at several points of the copy: the
// output is the old one, with at most the new file left beside it; a run
// that ends gives the new one whole.
TEST_F(BatchReplace, AKilledRunLeavesTheOldOutputOrTheNewOneWhole) {
  const std::string old = "the old text\r\n";
  const std::string input = text_input(2u << 20);
  write_file("out.txt", old);
  for (const std::size_t sent : {std::size_t{0}, std::size_t{100000}, std::size_t{2u << 20}}) {
    SCOPED_TRACE("killed after " + std::to_string(sent) + " bytes of input");
    fs::remove(path("in.pipe"));
    FeedPipe feed(path("in.pipe"));
    DetachedRun run(batch({"--replace", "in.pipe", "out.txt"}));
    feed.open_writer();
    ASSERT_EQ(feed.send(input.substr(0, sent)), sent);
    if (sent > 0) {
      ASSERT_TRUE(wait_for_new_file());
    } else {
      std::this_thread::sleep_for(50ms);
    }
    run.signal(SIGKILL);
    ASSERT_TRUE(run.wait_exit());
    EXPECT_EQ(read_file("out.txt"), old);
    const std::vector<std::string> left = new_files_left();
    EXPECT_LE(left.size(), 1u);
    for (const std::string& name : left) fs::remove(path(name));
  }
  write_file("in.txt", input);
  const BatchEnd ended = run_to_end(batch({"--replace", "in.txt", "out.txt"}));
  EXPECT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
  EXPECT_TRUE(same_bytes(read_file("out.txt"), filtered(input)));
}

// What --replace cannot replace whole is refused, each file as it was: a
// file with two names, a device, a named pipe, a dangling link, a
// directory, a directory the run may not write, another user's file in a
// sticky directory. A link to a file is followed: the file is replaced and
// the link stays.
TEST_F(BatchReplace, WhatCannotBeReplacedWholeIsRefused) {
  write_file("in.txt", "new\r\n");
  write_file("two.txt", "old\r\n");
  fs::create_hard_link(path("two.txt"), path("second-name.txt"));
  ASSERT_EQ(::mkfifo(path("out.pipe").c_str(), 0644), 0);
  fs::create_symlink("nowhere.txt", path("dangling"));
  fs::create_directory(path("sub"));
  struct Case {
    std::string output, line;
  };
  const std::vector<Case> cases = {
      {"two.txt", "nublo: two.txt: has 2 names; replacing it would part them\n"},
      {"/dev/null", "nublo: /dev/null: is not a regular file\n"},
      {"out.pipe", "nublo: out.pipe: is not a regular file\n"},
      {"dangling", "nublo: dangling: not writing through a dangling symbolic link\n"},
      {"sub", "nublo: sub: is a directory\n"},
  };
  const auto before = contents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const BatchEnd ended = run_to_end(batch({"--replace", "in.txt", c.output}));
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    EXPECT_EQ(ended.err, c.line);
    EXPECT_EQ(contents(), before);
  }

  if (::geteuid() == 0) {
    SCOPED_TRACE("as an unprivileged user");
    fs::create_directory(path("ro"));
    write_file("ro/out.txt", "old\r\n");
    fs::create_directory(path("sticky"));
    ASSERT_EQ(::chmod(path("sticky").c_str(), 01777), 0);
    write_file("sticky/out.txt", "old\r\n");
    ASSERT_EQ(::chmod(path("sticky/out.txt").c_str(), 0666), 0);
    for (const Case& c : std::vector<Case>{
             {"ro/out.txt", "nublo: ro/out.txt: cannot make a new file in ro: Permission denied\n"},
             {"sticky/out.txt",
              "nublo: sticky/out.txt: cannot replace another user's file in the "
              "sticky directory sticky: Operation not permitted\n"}}) {
      SCOPED_TRACE(c.output);
      DetachedOptions options = batch({"--replace", "in.txt", c.output});
      options.argv[0] = reachable_binary().string();
      options.run_as = nobody;
      const BatchEnd ended = run_to_end(options);
      EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
      EXPECT_EQ(ended.err, c.line);
      EXPECT_EQ(read_file(c.output), "old\r\n");
      EXPECT_EQ(new_files_left("sticky"), std::vector<std::string>{});
    }
  }

  write_file("real.txt", "old\r\n");
  fs::create_symlink("real.txt", path("link.txt"));
  const BatchEnd followed = run_to_end(batch({"--replace", "in.txt", "link.txt"}));
  EXPECT_EQ(followed.status, ExitStatus::exit_code(0)) << followed.err;
  EXPECT_EQ(read_file("real.txt"), "new\r\n\r\n");
  EXPECT_TRUE(fs::is_symlink(path("link.txt")));
}

// Each new file is flushed to the disk before it is renamed over its
// output, and the directory once, after the last rename in it: with -t,
// not once per file. (A preloaded library logs the fsync() and rename()
// calls in order.)
TEST_F(BatchReplace, EachNewFileIsFlushedBeforeItsRenameAndTheDirectoryOnce) {
#if NUBLO_SLOW_BUILD
  GTEST_SKIP() << "a sanitized program refuses a preloaded library before its runtime";
#endif
  fs::create_directories(path("src"));
  fs::create_directories(path("clean"));
  const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt"};
  for (const std::string& name : names) write_file("src/" + name, name + "\r\n");
  write_file("clean/a.txt", "old\r\n");
  DetachedOptions options =
      batch({"--replace", "-t", "clean", "src/a.txt", "src/b.txt", "src/c.txt"});
  options.env.push_back({"LD_PRELOAD", NUBLO_PRELOAD_CALLS});
  options.env.push_back({"NUBLO_CALL_LOG", path("calls.log").string()});
  const BatchEnd ended = run_to_end(options);
  ASSERT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
  std::vector<std::string> calls;
  std::istringstream log(read_file("calls.log"));
  for (std::string line; std::getline(log, line);) calls.push_back(line);
  ASSERT_EQ(calls.size(), 2 * names.size() + 1) << read_file("calls.log");
  for (std::size_t i = 0; i < names.size(); ++i) {
    // "rename clean/.a.txt.XXXXXX clean/a.txt", after the flush of that file.
    const std::string& rename = calls[2 * i + 1];
    const std::string prefix = "rename clean/." + names[i] + ".";
    ASSERT_EQ(rename.rfind(prefix, 0), 0u) << rename;
    const std::string new_file = rename.substr(7, rename.find(' ', 7) - 7);
    EXPECT_EQ(rename, "rename " + new_file + " clean/" + names[i]);
    EXPECT_EQ(calls[2 * i], "fsync " + (dir() / new_file).string());
  }
  EXPECT_EQ(calls.back(), "fsync " + path("clean").string());
}

// An appending run that opened the output just before a replacement was
// renamed over it, and locks it only after: its lock is on a file that no
// name reaches any more, so it opens the output again and appends to the
// new file, never to the lost one, in both runs. (A preloaded flock() holds
// the appending run between its open and its lock.)
TEST_F(BatchReplace, AnAppendingRunThatOpenedTheOldOutputAppendsToTheNewOne) {
#if NUBLO_SLOW_BUILD
  GTEST_SKIP() << "a sanitized program refuses a preloaded library before its runtime";
#endif
  // The appending run's second lock is the output's (the first is the
  // input's), in a batch run and in the run on the screen alike.
  const std::string go = path("go").string();
  const std::vector<std::pair<std::string, std::string>> slow_output_lock = {
      {"LD_PRELOAD", NUBLO_PRELOAD_CALLS},
      {"NUBLO_SLOW_LOCK_CALL", "2"},
      {"NUBLO_SLOW_LOCK_MS", "30000"},
      {"NUBLO_SLOW_LOCK_GO", go}};
  for (const bool on_screen : {false, true}) {
    SCOPED_TRACE(on_screen ? "the run on the screen appends" : "a batch run appends");
    fs::remove(go);
    fs::remove(go + ".waiting");
    write_file("out.txt", "old\r\n");
    write_file("b.txt", "bee\r\n");
    fs::remove(path("in.pipe"));
    FeedPipe feed(path("in.pipe"));
    DetachedRun replacing(batch({"--replace", "in.pipe", "out.txt"}));
    feed.open_writer();
    ASSERT_EQ(feed.send("new\r\n"), 5u);
    // The replacing run holds the old output's lock from here to its rename.
    ASSERT_TRUE(wait_for_new_file()) << "the replacement never began";
    std::optional<DetachedRun> batch_append;
    std::optional<PtySession> screen_append;
    if (on_screen) {
      PtyOptions options = nublo_options({"b.txt", "out.txt"});
      options.env.insert(options.env.end(), slow_output_lock.begin(), slow_output_lock.end());
      screen_append.emplace(options);
    } else {
      DetachedOptions options = batch({"b.txt", "out.txt"});
      options.env.insert(options.env.end(), slow_output_lock.begin(), slow_output_lock.end());
      batch_append.emplace(options);
    }
    // It has opened the old output and waits to lock it: the replacement
    // ends, and only then does it lock.
    ASSERT_TRUE(wait_for_path(go + ".waiting")) << "the appending run never came to its lock";
    feed.close_writer();
    const auto replaced = replacing.wait_exit();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(*replaced, ExitStatus::exit_code(0)) << replacing.err();
    write_file("go", "");
    const auto appended = on_screen ? screen_append->wait_exit() : batch_append->wait_exit();
    ASSERT_TRUE(appended);
    EXPECT_EQ(*appended, ExitStatus::exit_code(0)) << (on_screen ? screen_append->dump() : "");
    EXPECT_EQ(read_file("out.txt"), filtered("new\r\n") + filtered("bee\r\n"));
  }
}

// The same for a run that reads the output as its input: it copies the new
// text, the file the name reaches, not the old one.
TEST_F(BatchReplace, ARunThatOpenedTheOldOutputAsItsInputReadsTheNewOne) {
#if NUBLO_SLOW_BUILD
  GTEST_SKIP() << "a sanitized program refuses a preloaded library before its runtime";
#endif
  write_file("out.txt", "old\r\n");
  FeedPipe feed(path("in.pipe"));
  DetachedRun replacing(batch({"--replace", "in.pipe", "out.txt"}));
  feed.open_writer();
  ASSERT_EQ(feed.send("new\r\n"), 5u);
  ASSERT_TRUE(wait_for_new_file()) << "the replacement never began";
  DetachedOptions options = batch({"out.txt", "copy.txt"});
  // Its first lock is the input's.
  options.env.push_back({"LD_PRELOAD", NUBLO_PRELOAD_CALLS});
  options.env.push_back({"NUBLO_SLOW_LOCK_CALL", "1"});
  options.env.push_back({"NUBLO_SLOW_LOCK_MS", "30000"});
  options.env.push_back({"NUBLO_SLOW_LOCK_GO", path("go").string()});
  DetachedRun reading(options);
  ASSERT_TRUE(wait_for_path(path("go").string() + ".waiting"))
      << "the reading run never came to its lock";
  feed.close_writer();
  ASSERT_EQ(replacing.wait_exit(), ExitStatus::exit_code(0)) << replacing.err();
  write_file("go", "");
  ASSERT_EQ(reading.wait_exit(), ExitStatus::exit_code(0)) << reading.err();
  EXPECT_EQ(read_file("copy.txt"), filtered(filtered("new\r\n")));
}

}  // namespace
}  // namespace nublo::e2e
