#include "channels/host_error.h"

#include <cerrno>
#include <cstddef>

#include "runctl/run_failure.h"

namespace nublo {
namespace {

struct ErrorEntry {
  int error;
  HostCondition condition;
};

// Every host error the channels tell apart; any other is HostCondition::other.
// EAGAIN is what a non-blocking lock meets when another program holds it
// (EWOULDBLOCK is the same value on Linux).
constexpr ErrorEntry error_table[] = {
    {ENOENT, HostCondition::missing},
    {ENOTDIR, HostCondition::path_missing},
    {EACCES, HostCondition::refused},
    {EPERM, HostCondition::refused},
    {EROFS, HostCondition::write_protected},
    {EAGAIN, HostCondition::held},
    {ETXTBSY, HostCondition::held},
    {EBUSY, HostCondition::held},
    {ENOSPC, HostCondition::no_room},
    {EDQUOT, HostCondition::no_room},
    {EFBIG, HostCondition::no_room},
    {ENXIO, HostCondition::no_unit},
    {ENODEV, HostCondition::no_unit},
    {ENOMEDIUM, HostCondition::not_ready},
    {EMEDIUMTYPE, HostCondition::bad_media},
    {ETIMEDOUT, HostCondition::timeout},
    {EIO, HostCondition::device_error},
};

namespace fc = failure_code;

// Failure numbers by condition (rows, in HostCondition order) and call
// (columns: open, create, file_io, device_io). The device conditions give the
// same number everywhere; what is left over is an access error on a file and
// a device error on a device. A missing file at the open is created instead;
// its 53 is for the reopen after the create.
constexpr std::uint16_t failure_table[][4] = {
    /* missing         */ {fc::file_not_found, fc::file_not_found, fc::path_file_access_error,
                           fc::device_io_error},
    /* path_missing    */ {fc::path_not_found, fc::path_file_access_error,
                           fc::path_file_access_error, fc::device_io_error},
    /* refused         */ {fc::path_file_access_error, fc::path_file_access_error,
                           fc::path_file_access_error, fc::device_io_error},
    /* write_protected */ {fc::permission_denied, fc::permission_denied, fc::permission_denied,
                           fc::permission_denied},
    /* held            */ {fc::permission_denied, fc::permission_denied, fc::permission_denied,
                           fc::permission_denied},
    /* no_room         */ {fc::path_file_access_error, fc::too_many_files, fc::disk_full,
                           fc::device_io_error},
    /* no_unit         */ {fc::device_unavailable, fc::device_unavailable, fc::device_unavailable,
                           fc::device_unavailable},
    /* not_ready       */ {fc::disk_not_ready, fc::disk_not_ready, fc::disk_not_ready,
                           fc::disk_not_ready},
    /* bad_media       */ {fc::disk_media_error, fc::disk_media_error, fc::disk_media_error,
                           fc::disk_media_error},
    /* timeout         */ {fc::device_timeout, fc::device_timeout, fc::device_timeout,
                           fc::device_timeout},
    /* device_error    */ {fc::device_io_error, fc::device_io_error, fc::device_io_error,
                           fc::device_io_error},
    /* other           */ {fc::path_file_access_error, fc::path_file_access_error,
                           fc::path_file_access_error, fc::device_io_error},
};

static_assert(sizeof failure_table / sizeof failure_table[0] ==
              static_cast<std::size_t>(HostCondition::other) + 1);

}  // namespace

HostCondition host_condition(int error) {
  for (const ErrorEntry& entry : error_table) {
    if (entry.error == error) return entry.condition;
  }
  return HostCondition::other;
}

std::uint16_t host_failure(HostCall call, int error) {
  return failure_table[static_cast<std::size_t>(host_condition(error))]
                      [static_cast<std::size_t>(call)];
}

bool is_access_refusal(int error) {
  switch (host_condition(error)) {
    case HostCondition::refused:
    case HostCondition::write_protected:
    case HostCondition::held:
      return true;
    default:
      return false;
  }
}

bool is_short_write(int error) { return host_condition(error) == HostCondition::no_room; }

}  // namespace nublo
