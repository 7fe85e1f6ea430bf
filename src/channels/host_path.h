// Host path: where a resolved name is on the host. Drive C: is the host's
// root and its current directory the working directory; no other drive
// exists. Components are found without regard to case, from the name as
// typed, and NUL with any extension is the null device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channels/file_name.h"

namespace nublo {

inline constexpr char host_drive = 'C';

// The components of the working directory as they are on the host; nullopt
// when it cannot be had.
std::optional<std::vector<std::string>> host_working_directory();

// Drive C: with the working directory as its current directory, each
// component written in its canonical form. Pure.
DriveContext host_drive_context(const std::optional<std::vector<std::string>>& working_directory);

struct HostFile {
  // Nonzero when the file cannot be named on the host: 76 for a path that
  // does not exist, 75 for a component that several entries match only
  // without regard to case, or for a name that names a directory.
  std::uint16_t failure = 0;
  std::string path;
  bool exists = false;  // false: path is where the file is to be created
};

HostFile find_host_file(const ResolvedName& name,
                        const std::optional<std::vector<std::string>>& working_directory);

// A to Z become a to z; every other byte stays.
std::string fold_lower(std::string_view text);

}  // namespace nublo
