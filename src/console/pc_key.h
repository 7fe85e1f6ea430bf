// PcKey: one key as a PC keyboard reports it, a character byte or the scan
// code of an extended key; the names of the scan codes, and the one place for
// the runs of codes that whole rows of keys take.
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

// A run of consecutive scan codes, `first` to `last`.
struct ScanRange {
  std::uint8_t first;
  std::uint8_t last;

  constexpr bool holds(std::uint8_t code) const { return code >= first && code <= last; }
};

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
inline constexpr std::uint8_t shift_f11 = 135;
inline constexpr std::uint8_t shift_f12 = 136;
inline constexpr std::uint8_t ctrl_f11 = 137;
inline constexpr std::uint8_t ctrl_f12 = 138;
inline constexpr std::uint8_t alt_f11 = 139;
inline constexpr std::uint8_t alt_f12 = 140;

// F1 to F10 alone and with each modifier: one code after the other.
inline constexpr ScanRange f1_to_f10{f1, f10};
inline constexpr ScanRange shift_f1_to_f10{84, 93};
inline constexpr ScanRange ctrl_f1_to_f10{94, 103};
inline constexpr ScanRange alt_f1_to_f10{104, 113};
// F11 and F12 with Shift, Ctrl or Alt.
inline constexpr ScanRange modified_f11_f12{shift_f11, alt_f12};
// Alt with the letters of each row of a US keyboard, from the left.
inline constexpr ScanRange alt_q_to_p{16, 25};
inline constexpr ScanRange alt_a_to_l{30, 38};
inline constexpr ScanRange alt_z_to_m{44, 50};
// Alt with the keys of the top row: 1 to 9, 0, minus, equals.
inline constexpr ScanRange alt_1_to_equals{120, 131};
}  // namespace scan

// F1 to F12 with Shift, Ctrl or Alt.
constexpr bool is_modified_function_key(std::uint8_t code) {
  return scan::shift_f1_to_f10.holds(code) || scan::ctrl_f1_to_f10.holds(code) ||
         scan::alt_f1_to_f10.holds(code) || scan::modified_f11_f12.holds(code);
}

// Alt with a letter or with a key of the top row.
constexpr bool is_alt_character_key(std::uint8_t code) {
  return scan::alt_q_to_p.holds(code) || scan::alt_a_to_l.holds(code) ||
         scan::alt_z_to_m.holds(code) || scan::alt_1_to_equals.holds(code);
}

}  // namespace nublo
