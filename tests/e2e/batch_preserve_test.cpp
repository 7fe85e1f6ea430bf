// nublo --batch -p and --preserve=LIST: each output takes its input's mode
// whatever the umask, its owner and group where the system lets the run
// give them, and its access and modification times to the nanosecond, set
// after the text: on a new output, on an appended one, and with --replace
// on the new file before the rename; and a directory --parents makes takes
// its source directory's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;

struct stat status_of(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
  return status;
}

bool operator==(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string describe(const timespec& time) {
  return std::to_string(time.tv_sec) + "." + std::to_string(time.tv_nsec);
}

// Sets a file's access and modification times.
void set_times(const fs::path& file, timespec access, timespec modification) {
  const timespec times[2] = {access, modification};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

constexpr const char* access_acl = "system.posix_acl_access";

// A POSIX access ACL as the kernel keeps it in its extended attribute:
// version 2, then each entry (tag, permissions, id), little-endian: the
// owner rw-, a named user (`reader`) r--, the group ---, the mask r--, the
// others ---.
std::string acl_for(std::uint32_t reader) {
  std::string bytes;
  const auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(2, 4);
  const std::uint32_t none = 0xffffffff;
  const std::uint32_t entries[][3] = {
      {0x01, 6, none}, {0x02, 4, reader}, {0x04, 0, none}, {0x10, 4, none}, {0x20, 0, none}};
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return bytes;
}

// The file's access ACL, or nothing when it has none.
std::optional<std::string> acl_of(const fs::path& file) {
  std::string value(4096, '\0');
  const ssize_t size = ::getxattr(file.c_str(), access_acl, value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(size));
  return value;
}

// The times of 1994, apart in every digit of their nanoseconds.
constexpr timespec old_access{762000000, 123456789};
constexpr timespec old_modification{761000000, 987654321};

class BatchPreserve : public BatchTest {
 protected:
  // The output's times are the ones given: looked at before anything reads
  // it, since a read may set its access time.
  void expect_times(const std::string& output, timespec access = old_access,
                    timespec modification = old_modification) {
    const struct stat out = status_of(path(output));
    EXPECT_TRUE(out.st_mtim == modification)
        << output << ": " << describe(out.st_mtim) << " for " << describe(modification);
    EXPECT_TRUE(out.st_atim == access)
        << output << ": " << describe(out.st_atim) << " for " << describe(access);
  }

  static mode_t mode_of(const struct stat& status) { return status.st_mode & 07777; }

  // Three inputs of modes 0644, 0444 and 0750, dated 1994.
  void write_inputs() const {
    const std::vector<std::pair<std::string, mode_t>> inputs = {
        {"in/a.txt", 0644}, {"in/b.txt", 0444}, {"in/c.txt", 0750}};
    fs::create_directories(path("in"));
    for (const auto& [name, mode] : inputs) {
      write_file(name, name + "\r\n\x1a");
      ASSERT_EQ(::chmod(path(name).c_str(), mode), 0);
      set_times(path(name), old_access, old_modification);
    }
  }
};

// Under the umask 077 a new output, a replaced one (new or old) and an
// appended one each take the input's mode and both its times to the
// nanosecond; the appended output keeps its old text before the new.
TEST_F(BatchPreserve, ModesAndTimesUnderUmask077) {
  const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt"};
  struct Case {
    std::string what;
    std::vector<std::string> options;
    std::string old_text;  // in each output before the run; none when empty
  };
  const std::vector<Case> cases = {
      {"new outputs", {}, ""},
      {"replaced, new", {"--replace"}, ""},
      {"replaced, old", {"--replace"}, "old text\r\n"},
      {"appended", {}, "old text\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Afresh: a read sets an input's access time.
    write_inputs();
    fs::remove_all(path("out"));
    fs::create_directory(path("out"));
    for (const std::string& name : names) {
      if (c.old_text.empty()) continue;
      write_file("out/" + name, c.old_text);
      ASSERT_EQ(::chmod(path("out/" + name).c_str(), 0600), 0);
    }
    std::vector<std::string> args = c.options;
    for (const char* more : {"-p", "-t", "out", "in/a.txt", "in/b.txt", "in/c.txt"})
      args.push_back(more);
    DetachedOptions options = batch(args);
    options.umask = 077;
    const BatchEnd ended = run_to_end(options);
    EXPECT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
    const bool appended = c.options.empty() && !c.old_text.empty();
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      expect_times("out/" + name);
      EXPECT_EQ(mode_of(status_of(path("out/" + name))), mode_of(status_of(path("in/" + name))));
      EXPECT_EQ(read_file("out/" + name),
                (appended ? c.old_text : "") + filtered("in/" + name + "\r\n\x1a"));
    }
  }
}

// --preserve=LIST takes what it names and no more: the times alone leave
// the mode of a new output as without -p (its input's with the owner's
// write bit, less the umask); the mode alone leaves the times of now.
TEST_F(BatchPreserve, AListTakesWhatItNames) {
  write_inputs();
  {
    SCOPED_TRACE("--preserve=timestamps");
    DetachedOptions options = batch({"--preserve=timestamps", "in/b.txt", "times.txt"});
    options.umask = 022;
    const BatchEnd ended = run_to_end(options);
    EXPECT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
    EXPECT_EQ(mode_of(status_of(path("times.txt"))), 0644u);
    expect_times("times.txt");
  }
  {
    SCOPED_TRACE("--preserve=mode");
    DetachedOptions options = batch({"--preserve=mode", "in/b.txt", "mode.txt"});
    options.umask = 022;
    const BatchEnd ended = run_to_end(options);
    EXPECT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
    EXPECT_EQ(mode_of(status_of(path("mode.txt"))), 0444u);
    EXPECT_FALSE(status_of(path("mode.txt")).st_mtim == old_modification);
  }
}

// A standard stream carries nothing and takes nothing: the file that is
// standard output keeps its own mode and times.
TEST_F(BatchPreserve, AStandardStreamTakesNothing) {
  write_inputs();
  write_file("stdout.txt", "");
  ASSERT_EQ(::chmod(path("stdout.txt").c_str(), 0640), 0);
  const int out = ::open(path("stdout.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(out, 0);
  DetachedOptions options = batch({"-p", "in/b.txt", "-"});
  options.stdout_fd = out;
  const BatchEnd ended = run_to_end(options);
  ::close(out);
  EXPECT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
  EXPECT_EQ(mode_of(status_of(path("stdout.txt"))), 0640u);
  EXPECT_FALSE(status_of(path("stdout.txt")).st_mtim == old_modification);
  EXPECT_EQ(read_file("stdout.txt"), filtered("in/b.txt\r\n\x1a"));
}

// With the mode the output takes its input's access ACL, as cp's
// --preserve=mode gives it: a new output, and a replaced one in place of the
// old output's; an input with none gives none.
TEST_F(BatchPreserve, TheModeCarriesTheAccessList) {
  write_file("listed.txt", "listed\r\n");
  write_file("plain.txt", "plain\r\n");
  const std::string input_acl = acl_for(nobody.uid);
  const std::string old_acl = acl_for(nobody.uid + 1);
  if (::setxattr(path("listed.txt").c_str(), access_acl, input_acl.data(), input_acl.size(), 0) !=
      0)
    GTEST_SKIP() << "this file system takes no ACL: " << std::strerror(errno);
  struct Case {
    std::string what;
    std::vector<std::string> args;
    bool old_output;
    std::optional<std::string> acl;
  };
  const std::vector<Case> cases = {
      {"a new output", {"-p", "listed.txt", "new.txt"}, false, input_acl},
      {"replaced", {"-p", "--replace", "listed.txt", "old.txt"}, true, input_acl},
      {"replaced from an input with none",
       {"-p", "--replace", "plain.txt", "old.txt"},
       true,
       std::nullopt},
      {"replaced without -p", {"--replace", "plain.txt", "old.txt"}, true, old_acl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string output = c.args.back();
    fs::remove(path(output));
    if (c.old_output) {
      write_file(output, "old\r\n");
      ASSERT_EQ(::setxattr(path(output).c_str(), access_acl, old_acl.data(), old_acl.size(), 0), 0);
    }
    const BatchEnd ended = run_to_end(batch(c.args));
    EXPECT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
    EXPECT_EQ(acl_of(path(output)), c.acl);
    if (c.args.front() == "-p") {
      EXPECT_EQ(mode_of(status_of(path(output))),
                mode_of(status_of(path(c.args[c.args.size() - 2]))));
    }
  }
}

// A directory that --parents makes takes, with -p, its source directory's
// mode and times, set after its files went in.
TEST_F(BatchPreserve, ADirectoryMadeTakesItsSourcesModeAndTimes) {
  fs::create_directories(path("src/d/e"));
  write_file("src/d/e/f.txt", "f\r\n");
  write_file("src/d/g.txt", "g\r\n");
  ASSERT_EQ(::chmod(path("src/d").c_str(), 0751), 0);
  set_times(path("src/d"), old_access, old_modification);
  set_times(path("src/d/e"), old_modification, old_access);
  set_times(path("src/d/g.txt"), old_access, old_modification);
  fs::create_directory(path("out"));
  DetachedOptions options = batch({"-p", "--parents", "-t", "out", "src/d/e/f.txt", "src/d/g.txt"});
  options.umask = 077;
  const BatchEnd ended = run_to_end(options);
  EXPECT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
  EXPECT_EQ(mode_of(status_of(path("out/src/d"))), 0751u);
  expect_times("out/src/d");
  expect_times("out/src/d/e", old_modification, old_access);
  expect_times("out/src/d/g.txt");
}

// The owner and group: as root, -p gives the output its input's; an
// ordinary user's run keeps its own, silently, as cp does. With --replace
// the new file takes the input's owner where the run may give it, else the
// old output's must still be kept or the output is refused, as without -p.
TEST_F(BatchPreserve, OwnershipWhereTheSystemLetsTheRunGiveIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  const uid_t root = 0;
  write_file("mine.txt", "mine\r\n");
  ASSERT_EQ(::chown(path("mine.txt").c_str(), nobody.uid, nobody.gid), 0);
  {
    SCOPED_TRACE("root gives the input's owner");
    const BatchEnd ended = run_to_end(batch({"-p", "mine.txt", "as-root.txt"}));
    EXPECT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
    EXPECT_EQ(status_of(path("as-root.txt")).st_uid, nobody.uid);
    EXPECT_EQ(status_of(path("as-root.txt")).st_gid, nobody.gid);
  }
  // A directory the unprivileged user may write, not sticky.
  fs::create_directory(path("shared"));
  ASSERT_EQ(::chmod(path("shared").c_str(), 0777), 0);
  write_file("roots.txt", "root's\r\n");
  ASSERT_EQ(::chmod(path("roots.txt").c_str(), 0644), 0);
  const auto as_nobody = [&](std::vector<std::string> args) {
    DetachedOptions options = batch(args);
    options.argv[0] = reachable_binary().string();
    options.run_as = nobody;
    return run_to_end(options);
  };
  {
    SCOPED_TRACE("an ordinary user keeps its own, silently");
    const BatchEnd ended = as_nobody({"-p", "roots.txt", "shared/kept.txt"});
    EXPECT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(status_of(path("shared/kept.txt")).st_uid, nobody.uid);
    EXPECT_EQ(mode_of(status_of(path("shared/kept.txt"))), 0644u);
  }
  {
    SCOPED_TRACE("--replace over root's output with the user's own input");
    write_file("shared/roots-old.txt", "old\r\n");
    ASSERT_EQ(::chmod(path("shared/roots-old.txt").c_str(), 0666), 0);
    const BatchEnd without = as_nobody({"--replace", "mine.txt", "shared/roots-old.txt"});
    EXPECT_EQ(without.status, ExitStatus::exit_code(1));
    EXPECT_EQ(without.err,
              "nublo: shared/roots-old.txt: cannot keep its owner and group: Operation not "
              "permitted (the output took 0 bytes)\n");
    EXPECT_EQ(read_file("shared/roots-old.txt"), "old\r\n");
    const BatchEnd with = as_nobody({"-p", "--replace", "mine.txt", "shared/roots-old.txt"});
    EXPECT_EQ(with.status, ExitStatus::exit_code(0)) << with.err;
    EXPECT_EQ(read_file("shared/roots-old.txt"), "mine\r\n\r\n");
    EXPECT_EQ(status_of(path("shared/roots-old.txt")).st_uid, nobody.uid);
  }
  {
    SCOPED_TRACE("--replace with root's input over root's output: refused");
    write_file("shared/still-roots.txt", "old\r\n");
    ASSERT_EQ(::chmod(path("shared/still-roots.txt").c_str(), 0666), 0);
    const BatchEnd ended = as_nobody({"-p", "--replace", "roots.txt", "shared/still-roots.txt"});
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    EXPECT_EQ(ended.err,
              "nublo: shared/still-roots.txt: cannot keep its owner and group: Operation not "
              "permitted (the output took 0 bytes)\n");
    EXPECT_EQ(status_of(path("shared/still-roots.txt")).st_uid, root);
    EXPECT_EQ(read_file("shared/still-roots.txt"), "old\r\n");
  }
}

}  // namespace
}  // namespace nublo::e2e
