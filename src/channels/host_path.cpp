#include "channels/host_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/ascii.h"
#include "base/run_failure.h"
#include "channels/host_error.h"
#include "text/locale_charset.h"

namespace nublo {
namespace {

bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string join(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

struct Entry {
  enum { found, none, ambiguous, failed } result;
  std::string name;
  int error = 0;
};

// The names a component may have on the host: its spelling in the locale's
// encoding, and its own bytes when they are no text in that encoding. The
// two never name the same entry.
std::vector<std::string> host_spellings(std::string_view component, HostNames names) {
  std::vector<std::string> spellings{cp437_to_locale(component, names)};
  if (names.encoding == LocaleEncoding::utf8 && !is_utf8(component))
    spellings.emplace_back(component);
  return spellings;
}

bool matches_folded(std::string_view entry, const std::vector<std::string>& spellings) {
  for (const std::string& spelling : spellings) {
    if (equal_folded(entry, spelling)) return true;
  }
  return false;
}

// The entry of the directory that the component matches: an exact spelling
// wins, else the one entry equal to a spelling without regard to case.
Entry find_entry(const std::string& directory, std::string_view component, HostNames names) {
  const std::vector<std::string> spellings = host_spellings(component, names);
  for (const std::string& name : spellings) {
    struct stat status {};
    if (::lstat(join(directory, name).c_str(), &status) == 0) return {Entry::found, name};
    if (errno != ENOENT) return {Entry::failed, {}, errno};
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), ::closedir);
  if (!listing) return {Entry::failed, {}, errno};
  Entry entry{Entry::none, {}};
  while (const dirent* item = ::readdir(listing.get())) {
    if (!matches_folded(item->d_name, spellings)) continue;
    if (entry.result == Entry::found) return {Entry::ambiguous, {}};
    entry = {Entry::found, item->d_name};
  }
  return entry;
}

// Why a directory on the way, or the file, could not be named.
std::uint16_t failure_of(const Entry& entry) {
  if (entry.result == Entry::none) return failure_code::path_not_found;
  if (entry.result == Entry::ambiguous) return failure_code::path_file_access_error;
  if (entry.error == ENOENT || entry.error == ENOTDIR) return failure_code::path_not_found;
  return host_failure(HostCall::open, entry.error);
}

bool is_null_device(std::string_view component) {
  const std::optional<std::string> form = canonical_component(component);
  if (!form) return false;
  return std::string_view(*form).substr(0, form->find('.')) == "NUL";
}

// A component of the working directory in code page 437, as a typed name
// would spell it to reach it. One that holds a character code page 437
// cannot spell can be reached by no typed name: that character is the
// control byte 26, which no typed name holds. One that is not text in the
// locale's encoding keeps its bytes, which a typed name can give.
std::string working_component_text(std::string_view component, HostNames names) {
  if (names.encoding == LocaleEncoding::utf8) {
    if (std::optional<std::string> text = cp437_from_utf8(component, '\x1a')) return *text;
  }
  if (names.encoding == LocaleEncoding::charset && names.charset != nullptr)
    return cp437_from_charset(component, *names.charset, '\x1a');
  return std::string(component);
}

}  // namespace

std::optional<std::vector<std::string>> host_working_directory() {
  const std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), std::free);
  if (!cwd || cwd.get()[0] != '/') return std::nullopt;
  std::vector<std::string> components;
  std::string_view rest(cwd.get());
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    if (slash != 0) components.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return components;
}

DriveContext host_drive_context(const std::optional<std::vector<std::string>>& working_directory,
                                HostNames names) {
  DriveContext drives;
  drives.current_drive = host_drive;
  if (working_directory) {
    std::vector<std::string>& directory = drives.current_directories[host_drive];
    for (const std::string& component : *working_directory) {
      directory.push_back(directory_component_form(working_component_text(component, names)));
    }
  }
  return drives;
}

HostFile find_host_file(const ResolvedName& name,
                        const std::optional<std::vector<std::string>>& working_directory,
                        HostNames names) {
  HostFile file;
  if (name.drive != host_drive || (!name.from_root && !working_directory)) {
    file.failure = failure_code::path_not_found;
    return file;
  }
  std::string directory = "/";
  if (!name.from_root) {
    for (std::size_t i = 0; i < name.directories_kept; ++i) {
      directory = join(directory, (*working_directory)[i]);
    }
  }
  const std::size_t directories = name.components.size() - (name.names_directory ? 0 : 1);
  for (std::size_t i = 0; i < directories; ++i) {
    const std::string& component = name.components[i];
    if (component.empty()) continue;
    const Entry entry = find_entry(directory, component, names);
    if (entry.result != Entry::found) {
      file.failure = failure_of(entry);
      return file;
    }
    directory = join(directory, entry.name);
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) {
      file.failure = failure_of(Entry{Entry::failed, {}, errno});
      return file;
    }
    if (!S_ISDIR(status.st_mode)) {
      file.failure = failure_code::path_not_found;
      return file;
    }
  }
  if (name.names_directory) {
    file.failure = failure_code::path_file_access_error;  // a directory is no file
    return file;
  }
  const std::string& leaf = name.components.back();
  if (is_null_device(leaf)) {
    file.path = "/dev/null";
    file.exists = true;
    return file;
  }
  const Entry entry = find_entry(directory, leaf, names);
  if (entry.result == Entry::found) {
    file.path = join(directory, entry.name);
    file.exists = true;
  } else if (entry.result == Entry::none) {
    file.path = join(directory, ascii_lower(cp437_to_locale(leaf, names)));
  } else {
    file.failure = failure_of(entry);
  }
  return file;
}

}  // namespace nublo
