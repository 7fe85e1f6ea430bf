// What the new file of --replace keeps of the old output before it is
// renamed over it: the owner and group, the access ACL (or none), the
// user.* attributes, and the mode, set last. The ACL is copied as the
// kernel keeps it, in its extended attribute; security.* and trusted.*
// attributes are the system's and stay with the old file.
#pragma once

#include <sys/stat.h>

#include <optional>

#include "channels/batch_file.h"

namespace nublo {

/// Gives the new file at `new_fd` the access of the old output open at
/// `old_fd` (what fstat said of it: `old`), in this order: its owner and
/// group; its access ACL, or, where it had none, none (an ACL the new file
/// took from its directory's default is removed); its user.* attributes,
/// where the file system takes them, silently left where not; its mode
/// last, so that nothing after clears its set-id bits. Nothing, or why an
/// owner, an ACL or a mode could not be kept: access never widens.
std::optional<PathFailure> keep_access(int old_fd, const struct stat& old, int new_fd);

/// The access ACL of the file open at `old_fd` on the file at `new_fd`, or,
/// where it has none, none (an ACL the new file took from its directory's
/// default is removed). Nothing, or why it could not be kept.
std::optional<PathFailure> keep_access_acl(int old_fd, int new_fd);

}  // namespace nublo
