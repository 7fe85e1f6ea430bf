// open_locked(): a name that comes to reach another file between the open
// and the lock is opened again, and the file it reaches then is the one
// kept, locked; the opens stop at the limit; a lock held elsewhere is the
// caller's conflict, the file opened closed; a file that takes no lock is
// opened once and left unlocked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "channels/host_io.h"
#include "channels/locked_open.h"
#include "channels_test_support.h"
#include "system/file_descriptor.h"

namespace nublo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// What a test's lock_failure() returns for open_locked() to throw.
struct LockConflict {
  int error = 0;
};
LockConflict conflict(int error) { return LockConflict{error}; }

// The caller's open: it opens `name` and, after each of its first
// `replacements` opens, renames a new file over the name, as another
// program may between an open and its lock. The file put there after open N
// holds "after open N".
class ReplacingOpens {
 public:
  ReplacingOpens(const TempDir& dir, int replacements, bool takes_lock = true)
      : dir_(dir), replacements_(replacements), takes_lock_(takes_lock) {
    write_file(name(), "first");
  }
  std::string name() const { return dir_.file("shared.txt"); }
  int opens() const { return opens_; }
  int last_descriptor() const { return last_descriptor_; }

  OpenAttempt<FileDescriptor> operator()() {
    FileDescriptor opened(::open(name().c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(opened.owns());
    ++opens_;
    last_descriptor_ = opened.get();
    if (opens_ <= replacements_) {
      const std::string next = dir_.file("next.txt");
      write_file(next, "after open " + std::to_string(opens_));
      EXPECT_EQ(std::rename(next.c_str(), name().c_str()), 0);
    }
    const int lock = takes_lock_ ? opened.get() : -1;
    return {std::move(opened), lock};
  }

 private:
  const TempDir& dir_;
  int replacements_;
  bool takes_lock_;
  int opens_ = 0;
  int last_descriptor_ = -1;
};

// The text of the open file, read through a path of its own.
std::string text_of(const FileDescriptor& fd) {
  return read_file("/proc/self/fd/" + std::to_string(fd.get()));
}

// Whether a lock on the file open on `fd` keeps another open of it from an
// exclusive lock.
bool locked_elsewhere(const FileDescriptor& fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
  const FileDescriptor other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (::flock(other.get(), LOCK_EX | LOCK_NB) == 0) return false;
  EXPECT_EQ(errno, EWOULDBLOCK);
  return true;
}

TEST(OpenLocked, ANameReplacedBetweenOpenAndLockGivesTheFileItReachesNow) {
  TempDir dir;
  ReplacingOpens opens(dir, 1);
  const FileDescriptor file =
      open_locked(opens.name(), LockMode::exclusive, std::ref(opens), conflict);
  EXPECT_EQ(opens.opens(), 2);
  EXPECT_EQ(text_of(file), "after open 1");
  EXPECT_TRUE(still_named(opens.name(), file.get()));
  EXPECT_TRUE(locked_elsewhere(file));
}

TEST(OpenLocked, TheOpensStopAtTheLimitAndKeepTheLast) {
  TempDir dir;
  ReplacingOpens opens(dir, 1000);
  const FileDescriptor file =
      open_locked(opens.name(), LockMode::exclusive, std::ref(opens), conflict);
  EXPECT_EQ(opens.opens(), lock_attempts);
  EXPECT_EQ(text_of(file), "after open " + std::to_string(lock_attempts - 1));
  EXPECT_FALSE(still_named(opens.name(), file.get()));
  EXPECT_TRUE(locked_elsewhere(file));
}

TEST(OpenLocked, AFileThatTakesNoLockIsOpenedOnceAndLeftUnlocked) {
  TempDir dir;
  ReplacingOpens opens(dir, 1, false);
  // Held by another program: no matter to a file that takes no lock.
  const FileDescriptor held(::open(opens.name().c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  const FileDescriptor file =
      open_locked(opens.name(), LockMode::exclusive, std::ref(opens), conflict);
  EXPECT_EQ(opens.opens(), 1);
  EXPECT_EQ(text_of(file), "first");
  ASSERT_EQ(::flock(held.get(), LOCK_UN), 0);
  EXPECT_FALSE(locked_elsewhere(file));
}

TEST(OpenLocked, ALockHeldElsewhereGivesItsConflictAndClosesTheFile) {
  struct Case {
    const char* what;
    int held;
    LockMode wanted;
    bool conflict;
  };
  const Case cases[] = {
      {"shared beside shared", LOCK_SH, LockMode::shared, false},
      {"exclusive beside shared", LOCK_SH, LockMode::exclusive, true},
      {"shared beside exclusive", LOCK_EX, LockMode::shared, true},
      {"exclusive beside exclusive", LOCK_EX, LockMode::exclusive, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ReplacingOpens opens(dir, 0);
    const FileDescriptor held(::open(opens.name().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), c.held | LOCK_NB), 0);
    try {
      const FileDescriptor file = open_locked(opens.name(), c.wanted, std::ref(opens), conflict);
      EXPECT_FALSE(c.conflict) << "locked beside a lock held elsewhere";
      EXPECT_EQ(opens.opens(), 1);
    } catch (const LockConflict& met) {
      EXPECT_TRUE(c.conflict) << "no lock held elsewhere stands in its way";
      EXPECT_EQ(met.error, EWOULDBLOCK);
      EXPECT_EQ(opens.opens(), 1);
      EXPECT_EQ(::fcntl(opens.last_descriptor(), F_GETFD), -1) << "the file opened is closed";
      EXPECT_EQ(errno, EBADF);
    }
  }
}

}  // namespace
}  // namespace nublo
