#include "channels/host_error.h"

#include <cerrno>
#include <cstddef>

#include "base/run_failure.h"

namespace nublo {
namespace {

struct ErrorEntry {
  int error;
  HostCondition condition;
};

// Every host error the channels tell apart; any other is HostCondition::other.
// EAGAIN is what a non-blocking lock meets when another program holds it
// (EWOULDBLOCK is the same value on Linux).
// clang-format off
constexpr ErrorEntry error_table[] = {
    {ENOENT,      HostCondition::missing},
    {ENOTDIR,     HostCondition::path_missing},
    {EACCES,      HostCondition::refused},
    {EPERM,       HostCondition::refused},
    {EROFS,       HostCondition::write_protected},
    {EAGAIN,      HostCondition::held},
    {ETXTBSY,     HostCondition::held},
    {EBUSY,       HostCondition::held},
    {ENOSPC,      HostCondition::no_room},
    {EDQUOT,      HostCondition::no_room},
    {EFBIG,       HostCondition::no_room},
    {ENXIO,       HostCondition::no_unit},
    {ENODEV,      HostCondition::no_unit},
    {ENOMEDIUM,   HostCondition::not_ready},
    {EMEDIUMTYPE, HostCondition::bad_media},
    {ETIMEDOUT,   HostCondition::timeout},
    {EIO,         HostCondition::device_error},
};
// clang-format on

// Short names for the failure numbers of the table below.
constexpr std::uint16_t not_found = failure_code::file_not_found;        // 53
constexpr std::uint16_t no_path = failure_code::path_not_found;          // 76
constexpr std::uint16_t access = failure_code::path_file_access_error;   // 75
constexpr std::uint16_t denied = failure_code::permission_denied;        // 70
constexpr std::uint16_t too_many = failure_code::too_many_files;         // 67
constexpr std::uint16_t full = failure_code::disk_full;                  // 61
constexpr std::uint16_t unavailable = failure_code::device_unavailable;  // 68
constexpr std::uint16_t not_ready = failure_code::disk_not_ready;        // 71
constexpr std::uint16_t media = failure_code::disk_media_error;          // 72
constexpr std::uint16_t timeout = failure_code::device_timeout;          // 24
constexpr std::uint16_t device = failure_code::device_io_error;          // 57

// Failure numbers by condition (rows, in HostCondition order) and call
// (columns, in HostCall order). The device conditions give the same number
// everywhere; what is left over is an access error on a file and a device
// error on a device. A missing file at the open is created instead; the 53
// there is for the reopen after the create.
// clang-format off
constexpr std::uint16_t failure_table[][4] = {
    //                      open         create       file_io      device_io
    /* missing         */ {not_found,   not_found,   access,      device},
    /* path_missing    */ {no_path,     access,      access,      device},
    /* refused         */ {access,      access,      access,      device},
    /* write_protected */ {denied,      denied,      denied,      denied},
    /* held            */ {denied,      denied,      denied,      denied},
    /* no_room         */ {access,      too_many,    full,        device},
    /* no_unit         */ {unavailable, unavailable, unavailable, unavailable},
    /* not_ready       */ {not_ready,   not_ready,   not_ready,   not_ready},
    /* bad_media       */ {media,       media,       media,       media},
    /* timeout         */ {timeout,     timeout,     timeout,     timeout},
    /* device_error    */ {device,      device,      device,      device},
    /* other           */ {access,      access,      access,      device},
};
// clang-format on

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
