// BatchReplacement: the output of a batch run with --replace. The file the
// name reaches is replaced whole: the new text goes into a new file of a
// unique name in the same directory, which takes the old output's access,
// is flushed to the disk and closed, and only then renamed over the output;
// until then the old output is as it was, and a copy that does not end well
// removes the new file. An output that is its own input is cleaned in place
// so.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "channels/batch_file.h"
#include "system/file_descriptor.h"

namespace nublo {

inline constexpr std::string_view refused_not_regular = "is not a regular file";

class BatchReplacement {
 public:
  /// Checks what the name reaches and makes the new file. A symbolic link
  /// is followed to the file it points to, which is replaced (the link
  /// stays); one that points to nothing is refused. An existing output
  /// must be a regular file with one name, not locked by another program,
  /// and, unless `in_place`, not the input; it is held with the exclusive
  /// lock until the rename. A new output takes `new_mode` less `umask`. A
  /// directory where the new file cannot be made, or, being sticky, where
  /// another user's output could not be renamed over, is refused with a
  /// reason that names it (the failure's context name). With
  /// `rules.refuse_last_link` a link at the name is refused, not followed;
  /// with `rules.owner` the new file takes that owner and group at commit()
  /// where the run may give both, and the old output's only where it may
  /// not. Throws PathFailure.
  static BatchReplacement make(const std::string& name, const BatchFile& input, mode_t new_mode,
                               mode_t umask, bool in_place, const OutputRules& rules = {});

  BatchReplacement(BatchReplacement&& other) noexcept;
  BatchReplacement(const BatchReplacement&) = delete;
  BatchReplacement& operator=(const BatchReplacement&) = delete;
  BatchReplacement& operator=(BatchReplacement&&) = delete;
  /// Removes the new file unless it was renamed over the output.
  ~BatchReplacement();

  /// The new file, written as the output is.
  BatchFile& file() { return *file_; }
  /// Gives the new file the old output's owner and group (or the one the
  /// rules asked for, where the run may give it), access ACL, user.*
  /// attributes and mode (keep_access()), then what `last_touch` sets on it
  /// (-p: the input's attributes), flushes it to the disk, closes it, and
  /// only then renames it over the output. Nothing, or why a step failed:
  /// the new file is then removed and the old output is as it was.
  std::optional<PathFailure> commit(
      const std::function<std::optional<PathFailure>(int fd)>& last_touch = {});
  /// The directory of the output, to be flushed once the run has renamed
  /// all it will in it.
  const std::string& directory() const { return directory_; }
  /// Whether an existing output is replaced (else a new one is made).
  bool replaces_existing() const { return old_.owns(); }

 private:
  BatchReplacement() = default;

  std::string target_;         // the file replaced: the name, or where its link points
  std::string directory_;      // the target's directory
  std::string new_name_;       // the new file's path, until it is renamed or removed
  FileDescriptor old_;         // the old output, locked exclusive; none for a new output
  struct stat old_status_ {};  // what fstat said of the old output
  std::optional<FileOwner> owner_wanted_;  // the rules' owner for the new file
  std::optional<BatchFile> file_;
};

/// Whether the output name reaches the input's own regular file, by device
/// and inode, links followed ("-" as the input is standard input): with
/// --replace the file is then cleaned in place.
bool is_in_place(const std::string& input, const std::string& output);

/// Flushes a directory to the disk, so that the renames in it last: 0, or
/// the errno of the call that failed.
int flush_directory(const std::string& directory);

}  // namespace nublo
