// What -p and --preserve carry from an input (or a source directory) to its
// output: the owner and group, the mode and the access and modification
// times, read from the input when it is opened and set on the output in
// that order, the times last, as cp sets them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>

#include "channels/batch_file.h"
#include "channels/output_rules.h"
#include "run/command_line.h"

namespace nublo {

// How an owner the run may not give is taken: as cp takes it (the group
// alone where the run may give that, else the file's own kept, silently), or
// whole or not at all (the file's own kept: a replaced output whose owner
// must stay the old output's unless the input's can be given whole).
enum class OwnerRule { as_cp, whole_or_none };

class SourceAttributes {
 public:
  /// The attributes of the open file `fd`; nothing when it is not a
  /// regular file or a directory (a pipe, a device: nothing to carry).
  static std::optional<SourceAttributes> of_open_file(int fd);
  /// The attributes of the file or directory at `path`, links followed;
  /// nothing, with errno, when it cannot be read.
  static std::optional<SourceAttributes> of_path(const char* path);

  /// The owner and group, as replacing an output may ask for them.
  FileOwner owner() const { return {status_.st_uid, status_.st_gid}; }
  /// The permission bits and the set-id and sticky bits.
  mode_t mode() const { return status_.st_mode & 07777; }

  /// Sets what `preserve` names on the open file `fd`: first the owner and
  /// group (a refusal of the system taken by `rule`), then, with the mode,
  /// the access ACL of the source open at `source_fd` (or none where it has
  /// none; not for a source of -1) and the mode (without the set-id and
  /// sticky bits when the owner could not be given whole), or
  /// `mode_otherwise` when the mode is not preserved, then the times.
  /// Nothing, or the failure of the call that failed, its context saying
  /// what was being set.
  std::optional<PathFailure> apply(int fd, const PreservedAttributes& preserve, OwnerRule rule,
                                   std::optional<mode_t> mode_otherwise = std::nullopt,
                                   int source_fd = -1) const;

 private:
  explicit SourceAttributes(const struct stat& status) : status_(status) {}
  // Gives the file the owner and group as the rule says: whether it then
  // has both; a failure other than a refusal of the system's in `failure`.
  bool give_owner(int fd, OwnerRule rule, std::optional<PathFailure>& failure) const;

  struct stat status_;
};

}  // namespace nublo
