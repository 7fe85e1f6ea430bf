#include "batch/preserved_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "channels/kept_access.h"

namespace nublo {
namespace {

// The refusals by which the system says that the run may not give an owner
// or a group (EINVAL: an owner the file system cannot hold).
bool refused_by_system(int error) { return error == EPERM || error == EINVAL; }

}  // namespace

std::optional<SourceAttributes> SourceAttributes::of_open_file(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return std::nullopt;
  return SourceAttributes(status);
}

std::optional<SourceAttributes> SourceAttributes::of_path(const char* path) {
  struct stat status {};
  if (::stat(path, &status) != 0) return std::nullopt;
  return SourceAttributes(status);
}

bool SourceAttributes::give_owner(int fd, OwnerRule rule,
                                  std::optional<PathFailure>& failure) const {
  struct stat now {};
  if (::fstat(fd, &now) != 0) {
    failure = PathFailure{errno, {}, "cannot read its owner"};
    return false;
  }
  if (now.st_uid == status_.st_uid && now.st_gid == status_.st_gid) return true;
  if (::fchown(fd, status_.st_uid, status_.st_gid) == 0) return true;
  if (!refused_by_system(errno)) {
    failure = PathFailure{errno, {}, "cannot set its owner and group"};
    return false;
  }
  if (rule == OwnerRule::as_cp && now.st_gid != status_.st_gid &&
      ::fchown(fd, static_cast<uid_t>(-1), status_.st_gid) != 0 && !refused_by_system(errno)) {
    failure = PathFailure{errno, {}, "cannot set its group"};
  }
  return false;
}

std::optional<PathFailure> SourceAttributes::apply(int fd, const PreservedAttributes& preserve,
                                                   OwnerRule rule,
                                                   std::optional<mode_t> mode_otherwise,
                                                   int source_fd) const {
  std::optional<PathFailure> failure;
  // The owner first: a change of owner clears the set-id bits.
  bool owner_given = true;
  if (preserve.ownership) {
    owner_given = give_owner(fd, rule, failure);
    if (failure) return failure;
  }
  std::optional<mode_t> mode = mode_otherwise;
  if (preserve.mode) {
    // The access ACL before the mode: setting one may clear the
    // set-group-id bit.
    if (source_fd >= 0) {
      if (std::optional<PathFailure> refused = keep_access_acl(source_fd, fd)) return refused;
    }
    // Set-id bits are carried only with the owner and group they belong to.
    mode = owner_given ? this->mode() : this->mode() & ~(S_ISUID | S_ISGID | S_ISVTX);
  }
  if (mode && ::fchmod(fd, *mode) != 0) return PathFailure{errno, {}, "cannot set its mode"};
  if (preserve.timestamps) {
    const struct timespec times[2] = {status_.st_atim, status_.st_mtim};
    if (::futimens(fd, times) != 0) return PathFailure{errno, {}, "cannot set its times"};
  }
  return std::nullopt;
}

}  // namespace nublo
