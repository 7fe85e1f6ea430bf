// Host path: where a resolved name is on the host. Drive C: is the host's
// root and its current directory the working directory; no other drive
// exists. Components are found without regard to case, from the name as
// typed and spelled in the locale's encoding, and NUL with any extension is
// the null device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channels/file_name.h"
#include "text/locale_text.h"

namespace nublo {

inline constexpr char host_drive = 'C';

// The components of the working directory as they are on the host; nullopt
// when it cannot be had.
std::optional<std::vector<std::string>> host_working_directory();

// Drive C: with the working directory as its current directory, each
// component read in the locale's encoding and written in its canonical form.
// A component holding a character that code page 437 cannot spell has that
// character as byte 26 there, a form no typed name resolves to. Pure.
DriveContext host_drive_context(const std::optional<std::vector<std::string>>& working_directory,
                                HostNames names);

struct HostFile {
  // Nonzero when the file cannot be named on the host: 76 for a path that
  // does not exist, 75 for a component that several entries match only
  // without regard to case, or for a name that names a directory.
  std::uint16_t failure = 0;
  std::string path;
  bool exists = false;  // false: path is where the file is to be created
};

// Each component of the name, in code page 437, is looked up in the locale's
// encoding: the entry spelled exactly so wins, else the one entry equal to it
// where A to Z and a to z count as the same letter; letters beyond ASCII
// never do (e acute and E acute stay two letters, as in the canonical name).
// A component whose bytes are not text in the locale's encoding is also
// looked up by its bytes as they are, after its spelling, so that a host
// entry the locale cannot spell can still be named. A new file is created
// in the locale's encoding, A to Z in lower case.
HostFile find_host_file(const ResolvedName& name,
                        const std::optional<std::vector<std::string>>& working_directory,
                        HostNames names);

}  // namespace nublo
