// The number format for counts on the screen: a blank or a minus sign, the
// decimal digits of the magnitude, one blank.
#pragma once

#include <cstdint>
#include <string_view>

namespace nublo {

// Room for the longest text, that of -2^31: sign, ten digits, blank.
struct NumberText {
  char bytes[12];
  std::uint8_t length;
  std::string_view view() const { return {bytes, length}; }
};

NumberText number_text(std::int32_t value);

}  // namespace nublo
