/*
 * Files are matched by device and inode, so a second name or link for the same file finds the
 * entry that note made for it.
 */
#include "batch/batch_ledger.h"

#include <sys/stat.h>

#include "channels/batch_replacement.h"

namespace nublo {

bool CopyLedger::was_read(const BatchFile& input) const {
  return read_.contains(key(input.identity()));
}

const std::string* CopyLedger::written_from(const std::string& output) const {
  struct stat status {};
  if (output == "-" || ::stat(output.c_str(), &status) != 0) return nullptr;
  const auto found = written_.find({status.st_dev, status.st_ino});
  return found == written_.end() ? nullptr : &found->second;
}

void CopyLedger::note(const BatchFile& input, const std::string& input_name,
                      const BatchFile& output) {
  read_.insert(key(input.identity()));
  // An entry already there stays: emplace keeps the first input's name.
  if (output.is_regular_file()) written_.emplace(key(output.identity()), input_name);
}

std::optional<PathFailure> CopyLedger::flush_replaced_directories() {
  std::optional<PathFailure> first;
  for (const std::string& directory : replaced_directories_) {
    const int error = flush_directory(directory);
    // A failure doesn't end the loop: the later directories still get their flush, and the first
    // error is kept.
    if (error != 0 && !first) first = PathFailure{error, {}, directory};
  }
  replaced_directories_.clear();
  return first;
}

}  // namespace nublo
