#include "channels/batch_replacement.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "channels/host_io.h"
#include "channels/kept_access.h"
#include "channels/locked_open.h"
#include "system/interrupted_calls.h"

namespace nublo {
namespace {

[[noreturn]] void refuse(std::string_view refusal) { throw PathFailure{0, refusal, {}}; }
[[noreturn]] void fail_in(int error, std::string context) {
  throw PathFailure{error, {}, std::move(context)};
}
// A failure whose reason names the directory, after `words`.
[[noreturn]] void fail_in_directory(int error, std::string words, const std::string& directory) {
  throw PathFailure{error, {}, std::move(words), directory};
}

std::string last_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the new text goes for `name`: the name itself, or the file a
// symbolic link at it points to, found as the system finds it.
std::string file_to_replace(const std::string& name, struct stat& found, bool& exists,
                            bool refuse_link) {
  struct stat link {};
  if (::lstat(name.c_str(), &link) != 0) {
    if (errno != ENOENT) fail_in(errno, {});
    exists = false;
    return name;
  }
  exists = true;
  if (!S_ISLNK(link.st_mode)) {
    found = link;
    return name;
  }
  if (refuse_link) refuse(refused_link_below_target);
  if (::stat(name.c_str(), &found) != 0) {
    if (errno == ENOENT) refuse(refused_dangling_link);
    fail_in(errno, {});
  }
  const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(name.c_str(), nullptr),
                                                          &::free);
  if (!resolved) fail_in(errno, {});
  return resolved.get();
}

// The template of the new file's name, ".NAME.XXXXXX", the name cut so that
// the whole fits in a directory entry.
std::string new_file_template(const std::string& target) {
  constexpr std::size_t around = 1 + 7;  // the dot before, ".XXXXXX" after
  std::string name = last_name(target);
  if (name.size() + around > NAME_MAX) name.resize(NAME_MAX - around);
  const std::string directory = parent_directory(target);
  return (directory == "/" ? "" : directory) + "/." + name + ".XXXXXX";
}

}  // namespace

BatchReplacement BatchReplacement::make(const std::string& name, const BatchFile& input,
                                        mode_t new_mode, mode_t umask, bool in_place,
                                        const OutputRules& rules) {
  BatchReplacement made;
  struct stat old {};
  bool exists = false;
  made.target_ = file_to_replace(name, old, exists, rules.refuse_last_link);
  made.directory_ = parent_directory(made.target_);
  if (exists) {
    if (S_ISDIR(old.st_mode)) refuse(refused_directory);
    if (!S_ISREG(old.st_mode)) refuse(refused_not_regular);
    // Held locked until the rename, so that no run appends to it meanwhile;
    // opened again when a file was renamed over it while it was locked.
    const auto open = [&] {
      FileDescriptor opened(host_open(
          made.target_.c_str(), O_RDONLY | O_NONBLOCK | (rules.refuse_last_link ? O_NOFOLLOW : 0)));
      if (!opened.owns()) fail_in(errno, {});
      const int lock = opened.get();
      return OpenAttempt<FileDescriptor>{std::move(opened), lock};
    };
    made.old_ = open_locked(made.target_, LockMode::exclusive, open, lock_failure);
    if (::fstat(made.old_.get(), &old) != 0) fail_in(errno, {});
    if (!S_ISREG(old.st_mode)) refuse(refused_not_regular);
    if (!in_place && FileIdentity{old.st_dev, old.st_ino} == input.identity())
      refuse(refused_same_file);
    if (old.st_nlink > 1) {
      fail_in(0, "has " + std::to_string(old.st_nlink) + " names; replacing it would part them");
    }
    struct stat directory {};
    if (::stat(made.directory_.c_str(), &directory) != 0)
      fail_in_directory(errno, "in", made.directory_);
    // In a sticky directory only the owner of a file, or of the directory,
    // may rename over it: found now, not after the copy.
    const uid_t user = ::geteuid();
    if ((directory.st_mode & S_ISVTX) && user != 0 && old.st_uid != user &&
        directory.st_uid != user) {
      fail_in_directory(EPERM, "cannot replace another user's file in the sticky directory",
                        made.directory_);
    }
    made.old_status_ = old;
  }
  std::string new_name = new_file_template(made.target_);
  const int fd = ::mkostemp(new_name.data(), O_CLOEXEC);
  if (fd < 0) fail_in_directory(errno, "cannot make a new file in", made.directory_);
  made.new_name_ = new_name;
  FileDescriptor opened(fd);
  // An existing output's access is given to the new file once its text is
  // written (commit()): the writes would clear its set-id bits.
  if (!exists && ::fchmod(opened.get(), new_mode & ~umask & 0777) != 0) fail_in(errno, {});
  made.owner_wanted_ = rules.owner;
  made.file_.emplace(BatchFile::new_file(std::move(opened)));
  return made;
}

BatchReplacement::BatchReplacement(BatchReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      directory_(std::move(other.directory_)),
      new_name_(std::exchange(other.new_name_, {})),
      old_(std::move(other.old_)),
      old_status_(other.old_status_),
      owner_wanted_(other.owner_wanted_),
      file_(std::move(other.file_)) {}

BatchReplacement::~BatchReplacement() {
  if (!new_name_.empty()) ::unlink(new_name_.c_str());
}

std::optional<PathFailure> BatchReplacement::commit(
    const std::function<std::optional<PathFailure>(int fd)>& last_touch) {
  const int fd = file_->descriptor();
  if (old_.owns()) {
    struct stat kept = old_status_;
    // The owner asked for, where the run may give it whole, in place of the
    // old output's, whose set-id bits were its owner's.
    if (owner_wanted_ && (owner_wanted_->uid != kept.st_uid || owner_wanted_->gid != kept.st_gid) &&
        ::fchown(fd, owner_wanted_->uid, owner_wanted_->gid) == 0) {
      kept.st_uid = owner_wanted_->uid;
      kept.st_gid = owner_wanted_->gid;
      kept.st_mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    if (std::optional<PathFailure> failure = keep_access(old_.get(), kept, fd)) return failure;
  }
  if (last_touch) {
    if (std::optional<PathFailure> failure = last_touch(fd)) return failure;
  }
  if (retry_interrupted([fd] { return ::fsync(fd); }) != 0) return PathFailure{errno, {}, {}};
  // Closed before the rename: a close that fails leaves the old output.
  if (const int error = file_->close(); error != 0) return PathFailure{error, {}, {}};
  if (::rename(new_name_.c_str(), target_.c_str()) != 0) return PathFailure{errno, {}, {}};
  new_name_.clear();
  old_.close();
  return std::nullopt;
}

bool is_in_place(const std::string& input, const std::string& output) {
  struct stat read {};
  struct stat written {};
  const int found = input == "-" ? ::fstat(STDIN_FILENO, &read) : ::stat(input.c_str(), &read);
  return found == 0 && S_ISREG(read.st_mode) && ::stat(output.c_str(), &written) == 0 &&
         read.st_dev == written.st_dev && read.st_ino == written.st_ino;
}

int flush_directory(const std::string& directory) {
  const int fd = host_open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  const int flushed = retry_interrupted([fd] { return ::fsync(fd); });
  const int error = flushed != 0 ? errno : 0;
  host_close(fd);
  return error;
}

}  // namespace nublo
