// PcKey: one key as a PC keyboard reports it, a character byte or the scan
// code of an extended key.
#pragma once

#include <cstdint>

namespace nublo {

struct PcKey {
  bool extended = false;  // true: `code` is a scan code; false: `code` is the key's byte
  std::uint8_t code = 0;

  friend bool operator==(const PcKey&, const PcKey&) = default;
};

constexpr PcKey char_key(std::uint8_t byte) { return PcKey{false, byte}; }
constexpr PcKey ext_key(std::uint8_t scan) { return PcKey{true, scan}; }

// Ctrl+Break produces neither a byte nor a scan code that another key has.
inline constexpr PcKey ctrl_break_key{true, 0};

// Scan codes of the extended keys that the program acts on by name.
namespace scan {
inline constexpr std::uint8_t f1 = 59;
inline constexpr std::uint8_t f10 = 68;
inline constexpr std::uint8_t home = 71;
inline constexpr std::uint8_t up = 72;
inline constexpr std::uint8_t page_up = 73;
inline constexpr std::uint8_t left = 75;
inline constexpr std::uint8_t right = 77;
inline constexpr std::uint8_t end = 79;
inline constexpr std::uint8_t down = 80;
inline constexpr std::uint8_t page_down = 81;
inline constexpr std::uint8_t ins = 82;
inline constexpr std::uint8_t del = 83;
inline constexpr std::uint8_t shift_tab = 15;
inline constexpr std::uint8_t ctrl_2 = 3;
inline constexpr std::uint8_t ctrl_left = 115;
inline constexpr std::uint8_t ctrl_right = 116;
inline constexpr std::uint8_t ctrl_end = 117;
inline constexpr std::uint8_t ctrl_page_down = 118;
inline constexpr std::uint8_t ctrl_home = 119;
inline constexpr std::uint8_t ctrl_page_up = 132;
inline constexpr std::uint8_t ctrl_prtsc = 114;
inline constexpr std::uint8_t f11 = 133;
inline constexpr std::uint8_t f12 = 134;
}  // namespace scan

}  // namespace nublo
