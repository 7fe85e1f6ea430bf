// Host errors: the one place where an errno value of the host's file services
// becomes a condition and, for the kind of call that met it, a failure number.
#pragma once

#include <cstdint>

namespace nublo {

// What a host error means for a channel operation.
enum class HostCondition : std::uint8_t {
  missing,          // the file does not exist
  path_missing,     // a directory on the way does not exist or is not a directory
  refused,          // access refused by the file's permissions
  write_protected,  // the file system is read-only
  held,             // another program holds the file (a lock or a busy file)
  no_room,          // the disk, the quota or the file-size limit is full
  no_unit,          // the device behind the node does not exist
  not_ready,        // no medium in the drive
  bad_media,        // a medium the drive cannot read
  timeout,          // the device did not answer in time
  device_error,     // any other input/output error of the device
  other,            // anything else
};

// The kind of host call that failed; the same condition gives a different
// failure number in each.
enum class HostCall : std::uint8_t {
  open,       // opening an existing file, or the reopen after a create; a lock
  create,     // creating a missing file
  file_io,    // reading, writing, positioning or closing a file
  device_io,  // reading, writing or setting up a character device
};

HostCondition host_condition(int error);

// The failure number for the error met by the call.
std::uint16_t host_failure(HostCall call, int error);

// An open's attempt that is refused for its access mode, so that the next
// access mode is tried.
bool is_access_refusal(int error);

// A write that meets this error has written fewer bytes than it was given:
// the channel is closed and the write fails as a full disk.
bool is_short_write(int error);

}  // namespace nublo
