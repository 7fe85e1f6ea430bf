// What a batch run remembers of its copies' files: the inputs read, the
// outputs written, the directories where files were replaced.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "channels/batch_file.h"

namespace nublo {

// The files the run's copies have read and written, by identity, whatever
// they were called: an input given again is copied once, and an output that
// one input was written into is never written from another.
class CopyLedger {
 public:
  /// Whether an earlier copy read this input.
  bool was_read(const BatchFile& input) const;
  /// The input an earlier copy wrote the file at `output` from, or nullptr.
  const std::string* written_from(const std::string& output) const;
  /// The copy of `input` into `output` has begun.
  void note(const BatchFile& input, const std::string& input_name, const BatchFile& output);
  /// A file in `directory` was replaced.
  void replaced_in(const std::string& directory) { replaced_directories_.insert(directory); }
  /// Flushes each directory a file was replaced in, once: nothing, or the
  /// first that failed (the directory as the context, and the errno).
  std::optional<PathFailure> flush_replaced_directories();

 private:
  using Key = std::pair<dev_t, ino_t>;
  static Key key(const FileIdentity& identity) { return {identity.device, identity.inode}; }
  std::set<Key> read_;
  std::map<Key, std::string> written_;
  std::set<std::string> replaced_directories_;
};

}  // namespace nublo
