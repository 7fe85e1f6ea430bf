#include "batch/tree_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace nublo {
namespace {

// Each directory on the way is entered so: never through a link, and
// without needing to read it (a directory of mode 0111 is passed through).
constexpr int enter_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What a directory the run makes is until the run's end, when it takes its
// own mode: no other user can enter it and plant a link while the run
// writes there.
constexpr mode_t made_mode = S_IRWXU;

std::string joined(std::string directory, const std::vector<std::string>& components,
                   std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (directory.empty() || directory.back() != '/') directory += '/';
    directory += components[i];
  }
  return directory;
}

// The input's name up to its directory `count`: the source directory whose
// attributes a directory made there takes.
std::string source_directory(const TreeName& name, std::size_t count) {
  std::string source = name.absolute ? "/" : "";
  for (std::size_t i = 0; i < count; ++i) {
    if (!source.empty() && source.back() != '/') source += '/';
    source += name.directories[i];
  }
  return source;
}

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

std::optional<TreeName> tree_name(std::string_view input) {
  TreeName name;
  name.absolute = !input.empty() && input.front() == '/';
  std::vector<std::string> components;
  while (!input.empty()) {
    const std::size_t slash = input.find('/');
    const std::string_view component = input.substr(0, slash);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") components.emplace_back(component);
    if (slash == std::string_view::npos) break;
    input.remove_prefix(slash + 1);
  }
  if (!components.empty()) {
    name.last = std::move(components.back());
    components.pop_back();
  }
  name.directories = std::move(components);
  return name;
}

std::string tree_output_name(const std::string& directory, std::string_view input) {
  const std::optional<TreeName> name = tree_name(input);
  if (!name) {
    // Refused; shown as formed all the same.
    while (!input.empty() && input.front() == '/') input.remove_prefix(1);
    return joined(directory, {std::string(input)}, 1);
  }
  std::string shown = joined(directory, name->directories, name->directories.size());
  return name->last.empty() ? shown : joined(std::move(shown), {name->last}, 1);
}

PathFailure TreePlace::shown(PathFailure failure) const {
  if (failure.context_name == by_path) failure.context_name = directory;
  return failure;
}

TreeOutputs::TreeOutputs(const std::string& directory, mode_t umask, PreservedAttributes preserve)
    : directory_(directory), umask_(umask), preserve_(preserve) {
  root_ = FileDescriptor(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_.owns()) throw TreeRefused{directory, {errno, {}, {}}};
  // The outputs are opened through the open directories: /proc must show
  // this process's descriptors.
  struct stat by_proc {};
  struct stat open {};
  if (::stat(proc_path(root_.get()).c_str(), &by_proc) != 0 || ::fstat(root_.get(), &open) != 0 ||
      by_proc.st_dev != open.st_dev || by_proc.st_ino != open.st_ino) {
    throw TreeRefused{directory,
                      {0, "cannot be reached through /proc/self/fd (is /proc mounted?)", {}}};
  }
}

int TreeOutputs::fd_at(std::size_t depth) const {
  return depth == 0 ? root_.get() : entered_[depth - 1].fd.get();
}

std::string TreeOutputs::shown_directory(std::size_t depth) const {
  std::string shown = directory_;
  for (std::size_t i = 0; i < depth; ++i) {
    if (shown.empty() || shown.back() != '/') shown += '/';
    shown += entered_[i].name;
  }
  return shown;
}

void TreeOutputs::enter(const std::string& name, const std::string& source,
                        const std::string& shown) {
  const int parent = fd_at(entered_.size());
  int fd = ::openat(parent, name.c_str(), enter_flags);
  if (fd < 0 && errno == ENOENT) {
    // The source directory's attributes are read before anything is made:
    // a directory made with none would be left 0700.
    std::optional<SourceAttributes> attributes = SourceAttributes::of_path(source.c_str());
    if (!attributes) throw TreeRefused{source, {errno, {}, {}}};
    if (::mkdirat(parent, name.c_str(), made_mode) == 0) {
      std::vector<std::string> path;
      for (const Entered& entered : entered_) path.push_back(entered.name);
      path.push_back(name);
      made_.push_back({std::move(path), std::move(attributes)});
    } else if (errno != EEXIST) {
      throw TreeRefused{shown, {errno, {}, {}}};
    }
    // Made here, or by another run meanwhile: entered as any other is.
    fd = ::openat(parent, name.c_str(), enter_flags);
  }
  if (fd < 0) {
    const int error = errno;
    struct stat status {};
    if ((error == ENOTDIR || error == ELOOP) &&
        ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
      throw TreeRefused{shown, {0, refused_link_below_target, {}}};
    }
    throw TreeRefused{shown, {error, {}, {}}};
  }
  entered_.push_back({name, FileDescriptor(fd)});
}

TreePlace TreeOutputs::place(const std::string& input) {
  const std::optional<TreeName> name = tree_name(input);
  if (!name) throw TreeRefused{input, {0, refused_parent_component, {}}};
  if (name->last.empty()) throw TreeRefused{input, {0, refused_directory, {}}};
  const std::vector<std::string>& directories = name->directories;
  // What is open of the last place serves as far as it is the same way.
  std::size_t kept = 0;
  while (kept < entered_.size() && kept < directories.size() &&
         entered_[kept].name == directories[kept])
    ++kept;
  entered_.resize(kept);
  for (std::size_t i = kept; i < directories.size(); ++i) {
    // The source directory: the input's name up to this component.
    const std::string source = source_directory(*name, i + 1);
    enter(directories[i], source, joined(directory_, directories, i + 1));
  }
  TreePlace place;
  place.by_path = proc_path(fd_at(entered_.size()));
  place.path = place.by_path + "/" + name->last;
  place.directory = shown_directory(entered_.size());
  return place;
}

int TreeOutputs::open_made(const std::vector<std::string>& path) const {
  FileDescriptor at(::dup(root_.get()));
  for (std::size_t i = 0; at.owns() && i < path.size(); ++i) {
    const bool last = i + 1 == path.size();
    const int flags = last ? O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC : enter_flags;
    at = FileDescriptor(::openat(at.get(), path[i].c_str(), flags));
  }
  return at.release();
}

std::vector<TreeRefused> TreeOutputs::finish() {
  std::vector<TreeRefused> failures;
  entered_.clear();
  for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
    const std::string shown = joined(directory_, made->path, made->path.size());
    const FileDescriptor fd(open_made(made->path));
    if (!fd.owns()) {
      failures.push_back({shown, {errno, {}, "cannot set its attributes"}});
      continue;
    }
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) {
      failures.push_back({shown, {errno, {}, "cannot set its attributes"}});
      continue;
    }
    // The group's set-id bit a directory takes from its parent stays.
    const mode_t mode = (made->source->mode() & 0777 & ~umask_) | (now.st_mode & S_ISGID);
    if (const std::optional<PathFailure> failure =
            made->source->apply(fd.get(), preserve_, OwnerRule::as_cp, mode)) {
      failures.push_back({shown, *failure});
    }
  }
  made_.clear();
  return failures;
}

}  // namespace nublo
