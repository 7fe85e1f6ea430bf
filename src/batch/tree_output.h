// The outputs of a tree under a target directory (--parents): each input
// written to DIR/the name as given. The name's components are checked (no
// ".."), the directories on the way below DIR are entered with openat and
// O_NOFOLLOW | O_DIRECTORY, never through a symbolic link, and made where
// missing, as cp --parents makes them; at the end of the run the directories
// made get their attributes. The output is then opened by a path through the
// open directory (/proc/self/fd/N/NAME), so that no link put on the way
// later can lead the open outside DIR.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/preserved_attributes.h"
#include "channels/batch_file.h"
#include "run/command_line.h"
#include "system/file_descriptor.h"

namespace nublo {

inline constexpr std::string_view refused_parent_component =
    "has a '..' component, which could lead outside the target directory";

// A name's components below DIR, as cp --parents takes them: a leading
// slash, "." and empty components dropped.
struct TreeName {
  std::vector<std::string> directories;  // the directories on the way, outermost first
  std::string last;                      // the file's own name; empty for none
  bool absolute = false;                 // the input's name began with a slash
};

/// The components of `input` below DIR; nothing when one of them is "..".
std::optional<TreeName> tree_name(std::string_view input);

/// The output of `input` as a run shows it: `directory`, a slash, and the
/// name's components below it.
std::string tree_output_name(const std::string& directory, std::string_view input);

// A failure to place an output: the name it concerns (the input, or a
// directory below DIR) and why.
struct TreeRefused {
  std::string name;
  PathFailure failure;
};

// Where one output goes.
struct TreePlace {
  std::string path;       // the host path to open it by, through its open directory
  std::string directory;  // its directory as a run shows it: DIR/a/b
  std::string by_path;    // the open directory's own path, /proc/self/fd/N
  /// `failure` with the directory it names by the open directory's path
  /// named as it is shown.
  PathFailure shown(PathFailure failure) const;
};

class TreeOutputs {
 public:
  /// The tree under `directory`, opened now (links followed, as a target
  /// directory is). Throws TreeRefused naming it.
  TreeOutputs(const std::string& directory, mode_t umask, PreservedAttributes preserve);

  /// The place of `input`'s output: the directories on the way entered, the
  /// missing ones made (each 0700 until the run's end). Throws TreeRefused:
  /// for a name with "..", for a symbolic link or a file met on the way, or
  /// for a directory that cannot be entered or made.
  TreePlace place(const std::string& input);

  /// Gives each directory the run made its attributes, the innermost first:
  /// with the mode preserved its source directory's (with its owner and
  /// times, as the job asks), else its source directory's permission bits
  /// less the umask. Each failure, in the order met.
  std::vector<TreeRefused> finish();

 private:
  struct Entered {
    std::string name;
    FileDescriptor fd;
  };
  struct Made {
    std::vector<std::string> path;  // below DIR
    std::optional<SourceAttributes> source;
  };
  // The open directory `depth` components below DIR (0: DIR itself).
  int fd_at(std::size_t depth) const;
  // Enters directory `name` below the one open at the top of entered_,
  // making it when missing from the source directory at `source`.
  void enter(const std::string& name, const std::string& source, const std::string& shown);
  // Opens `path` below DIR, each component without following a link; the
  // last for reading. -1 with errno.
  int open_made(const std::vector<std::string>& path) const;
  // The directory `depth` components of entered_ below DIR, as shown.
  std::string shown_directory(std::size_t depth) const;

  std::string directory_;
  FileDescriptor root_;
  mode_t umask_;
  PreservedAttributes preserve_;
  // The directories of the last place, outermost first, kept open: inputs
  // that follow in the same directory (as find gives them) enter it once.
  std::vector<Entered> entered_;
  std::vector<Made> made_;
};

}  // namespace nublo
