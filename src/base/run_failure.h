// RunFailure: what a failing console or channel operation throws instead of
// returning, and the failure numbers the program raises.
#pragma once

#include <cstdint>

#include "base/run_end.h"

namespace nublo {

// Where in the run sequence the failing operation was called. The segment is
// one fixed value for the run; the offset names the call.
struct RunSite {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

// A failure: the run ends with its report, unless the run's trap catches it.
struct RunFailure : EarlyEnd {
  explicit RunFailure(std::uint16_t number, RunSite where = {}) : code(number), site(where) {}

  std::uint16_t code = 0;
  RunSite site{};
};

// The failure numbers that operations raise.
namespace failure_code {
inline constexpr std::uint16_t illegal_function_call = 5;
inline constexpr std::uint16_t out_of_memory = 7;
inline constexpr std::uint16_t device_timeout = 24;
inline constexpr std::uint16_t device_fault = 25;
inline constexpr std::uint16_t out_of_paper = 27;
inline constexpr std::uint16_t bad_file_name_or_number = 52;
inline constexpr std::uint16_t file_not_found = 53;
inline constexpr std::uint16_t bad_file_mode = 54;
inline constexpr std::uint16_t file_already_open = 55;
inline constexpr std::uint16_t device_io_error = 57;
inline constexpr std::uint16_t disk_full = 61;
inline constexpr std::uint16_t input_past_end = 62;
inline constexpr std::uint16_t bad_record_number = 63;
inline constexpr std::uint16_t bad_file_name = 64;
inline constexpr std::uint16_t too_many_files = 67;
inline constexpr std::uint16_t device_unavailable = 68;
inline constexpr std::uint16_t permission_denied = 70;
inline constexpr std::uint16_t disk_not_ready = 71;
inline constexpr std::uint16_t disk_media_error = 72;
inline constexpr std::uint16_t path_file_access_error = 75;
inline constexpr std::uint16_t path_not_found = 76;
inline constexpr std::uint16_t unprintable_error = 255;
}  // namespace failure_code

}  // namespace nublo
