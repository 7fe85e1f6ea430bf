// What a batch run may ask of an output beyond the defaults: that a
// symbolic link at its last name is refused rather than followed (an output
// below a target directory that nothing may lead out of), and, for a
// replaced output, the owner it should take where the system lets the run
// give it (the input's, with -p).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace nublo {

inline constexpr std::string_view refused_link_below_target =
    "is a symbolic link, not followed below the target directory";

struct FileOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

struct OutputRules {
  // A symbolic link at the output's name is refused, never followed.
  bool refuse_last_link = false;
  // A replaced output takes this owner and group where the system lets the
  // run give both; else the old output's, as without it.
  std::optional<FileOwner> owner;
};

}  // namespace nublo
