// Where the run's texts stand on the screen: the labels, the counters and
// the columns at which each counter is redrawn, the banner's version, and
// the channel numbers.
#pragma once

#include <cstdint>
#include <string_view>

#include "run/banner_version.h"

namespace nublo::layout {

using nublo::banner_version;

inline constexpr std::int16_t input_channel = 1;
inline constexpr std::int16_t output_channel = 2;

inline constexpr std::string_view input_label = "Input File: ";
inline constexpr std::string_view output_label = "Output File: ";
inline constexpr std::string_view lines_label = "Lines Copied: ";
inline constexpr std::string_view eof_label = "End-of-File marks removed: ";
inline constexpr std::string_view ff_label = "Form Feeds removed: ";

inline constexpr std::int16_t label_column = 27;
inline constexpr std::int16_t input_row = 10;
inline constexpr std::int16_t output_row = 12;
inline constexpr std::int16_t lines_row = 15;
inline constexpr std::int16_t eof_row = 16;
inline constexpr std::int16_t ff_row = 17;
// Each counter is redrawn where its first display put the number.
inline constexpr std::int16_t lines_column = label_column + lines_label.size();
inline constexpr std::int16_t eof_column = label_column + eof_label.size();
inline constexpr std::int16_t ff_column = label_column + ff_label.size();
inline constexpr std::int16_t end_row = 20;
inline constexpr std::int16_t abort_column = 19;

}  // namespace nublo::layout
