#include "channels/kept_access.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace nublo {
namespace {

constexpr const char* access_acl = "system.posix_acl_access";

// ENODATA: the file has no such attribute; ENOTSUP: its file system keeps
// none.
bool has_none(int error) { return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP; }

// The value of the attribute `name` of the open file into `value`: 0, or the
// errno. A value that grows between the two calls is asked for again.
int read_attribute(int fd, const char* name, std::vector<char>& value) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return errno;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
  return ERANGE;
}

// The names of the open file's attributes, or none when they cannot be
// listed.
std::vector<std::string> attribute_names(int fd) {
  std::vector<char> list;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size <= 0) return {};
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return {};
    list.clear();
  }
  std::vector<std::string> names;
  for (std::size_t at = 0; at < list.size();) {
    const std::string name(list.data() + at);
    at += name.size() + 1;
    names.push_back(name);
  }
  return names;
}

PathFailure cannot_keep(std::string what, int error) { return {error, {}, std::move(what)}; }

}  // namespace

std::optional<PathFailure> keep_access_acl(int old_fd, int new_fd) {
  std::vector<char> acl;
  const int read = read_attribute(old_fd, access_acl, acl);
  int error = 0;
  if (read == 0) {
    error = ::fsetxattr(new_fd, access_acl, acl.data(), acl.size(), 0) == 0 ? 0 : errno;
  } else if (!has_none(read)) {
    error = read;
  } else if (::fremovexattr(new_fd, access_acl) != 0 && !has_none(errno)) {
    error = errno;
  }
  if (error == 0) return std::nullopt;
  return cannot_keep("cannot keep its access list", error);
}

namespace {

// The old file's user.* attributes on the new file, each where the file
// system takes it.
void keep_user_attributes(int old_fd, int new_fd) {
  constexpr std::string_view user = "user.";
  for (const std::string& name : attribute_names(old_fd)) {
    if (name.compare(0, user.size(), user) != 0) continue;
    std::vector<char> value;
    if (read_attribute(old_fd, name.c_str(), value) != 0) continue;
    [[maybe_unused]] const int ignored =
        ::fsetxattr(new_fd, name.c_str(), value.data(), value.size(), 0);
  }
}

}  // namespace

std::optional<PathFailure> keep_access(int old_fd, const struct stat& old, int new_fd) {
  struct stat made {};
  if (::fstat(new_fd, &made) != 0) return PathFailure{errno, {}, {}};
  // A change of owner clears the set-id bits: the mode comes after it.
  if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
      ::fchown(new_fd, old.st_uid, old.st_gid) != 0) {
    return cannot_keep("cannot keep its owner and group", errno);
  }
  if (std::optional<PathFailure> failure = keep_access_acl(old_fd, new_fd)) return failure;
  keep_user_attributes(old_fd, new_fd);
  // Last: setting an ACL may clear the set-group-id bit, and nothing that
  // follows (the flush, the close, the rename) changes the mode.
  if (::fchmod(new_fd, old.st_mode & 07777) != 0) return cannot_keep("cannot keep its mode", errno);
  return std::nullopt;
}

}  // namespace nublo
