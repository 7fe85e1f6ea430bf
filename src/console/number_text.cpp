#include "console/number_text.h"

namespace nublo {

NumberText number_text(std::int32_t value) {
  // The magnitude as unsigned 32 bits, so that -2^31 is written in full.
  std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);

  NumberText text{};
  std::uint8_t n = 0;
  text.bytes[n++] = value < 0 ? '-' : ' ';
  while (count > 0) text.bytes[n++] = digits[--count];
  text.bytes[n++] = ' ';
  text.length = n;
  return text;
}

}  // namespace nublo
