#include "terminal/key_decoder.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "text/cp437.h"
#include "text/locale_charset.h"

namespace nublo {

namespace {

constexpr std::uint8_t esc = 27;

// Modifier bits, as in xterm's parameter m = 1 + bits (Meta counts as Alt).
constexpr unsigned shift_bit = 1;
constexpr unsigned alt_bit = 2;
constexpr unsigned ctrl_bit = 4;
constexpr unsigned meta_bit = 8;

// The PC codes of one extended key alone and with each modifier. Where
// several are held the PC's order applies: Alt, then Ctrl, then Shift.
struct KeyCodes {
  std::uint8_t normal, shift, ctrl, alt;
};

std::uint8_t pick(const KeyCodes& codes, unsigned mods) {
  if (mods & alt_bit) return codes.alt;
  if (mods & ctrl_bit) return codes.ctrl;
  if (mods & shift_bit) return codes.shift;
  return codes.normal;
}

// F1 to F12.
KeyCodes function_key(int n) {
  if (n == 11) return {scan::f11, scan::shift_f11, scan::ctrl_f11, scan::alt_f11};
  if (n == 12) return {scan::f12, scan::shift_f12, scan::ctrl_f12, scan::alt_f12};
  const auto k = static_cast<std::uint8_t>(n - 1);
  return {static_cast<std::uint8_t>(scan::f1_to_f10.first + k),
          static_cast<std::uint8_t>(scan::shift_f1_to_f10.first + k),
          static_cast<std::uint8_t>(scan::ctrl_f1_to_f10.first + k),
          static_cast<std::uint8_t>(scan::alt_f1_to_f10.first + k)};
}

// The grey cursor and editing keys keep their code with Shift.
constexpr KeyCodes home_key{71, 71, 119, 151};
constexpr KeyCodes up_key{72, 72, 141, 152};
constexpr KeyCodes page_up_key{73, 73, 132, 153};
constexpr KeyCodes left_key{75, 75, 115, 155};
constexpr KeyCodes right_key{77, 77, 116, 157};
constexpr KeyCodes end_key{79, 79, 117, 159};
constexpr KeyCodes down_key{80, 80, 145, 160};
constexpr KeyCodes page_down_key{81, 81, 118, 161};
constexpr KeyCodes ins_key{82, 82, 146, 162};
constexpr KeyCodes del_key{83, 83, 147, 163};
// Tab as an extended key: only Shift+Tab, Ctrl+Tab and Alt+Tab are.
constexpr KeyCodes back_tab_key{15, 15, 148, 165};

constexpr std::uint8_t alt_escape = 1;
constexpr std::uint8_t alt_backspace = 14;
constexpr std::uint8_t alt_enter = 28;
constexpr std::uint8_t alt_left_bracket = 26;
constexpr std::uint8_t alt_o = 24;

// Alt with a printable ASCII character: the code of the key that carries it
// on a US keyboard (Shift does not change it); 0 when there is none.
std::uint8_t alt_code(std::uint8_t c) {
  c = static_cast<std::uint8_t>(ascii_lower(static_cast<char>(c)));
  static constexpr std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr std::uint8_t row_start[] = {scan::alt_q_to_p.first, scan::alt_a_to_l.first,
                                               scan::alt_z_to_m.first};
  for (int r = 0; r < 3; ++r) {
    const std::size_t at = rows[r].find(static_cast<char>(c));
    if (at != std::string_view::npos) return static_cast<std::uint8_t>(row_start[r] + at);
  }
  // The top row: Alt+1 ... Alt+9, Alt+0, Alt+-, Alt+=.
  static constexpr std::string_view top = "1234567890-=";
  static constexpr std::string_view top_shifted = "!@#$%^&*()_+";
  std::size_t at = top.find(static_cast<char>(c));
  if (at == std::string_view::npos) at = top_shifted.find(static_cast<char>(c));
  if (at != std::string_view::npos)
    return static_cast<std::uint8_t>(scan::alt_1_to_equals.first + at);
  // The other punctuation keys, which only the enhanced keyboard reports.
  struct Punctuation {
    char plain, shifted;
    std::uint8_t code;
  };
  static constexpr Punctuation punctuation[] = {
      {'[', '{', 26},  {']', '}', 27}, {';', ':', 39}, {'\'', '"', 40}, {'`', '~', 41},
      {'\\', '|', 43}, {',', '<', 51}, {'.', '>', 52}, {'/', '?', 53},
  };
  for (const Punctuation& p : punctuation) {
    if (c == p.plain || c == p.shifted) return p.code;
  }
  return 0;
}

// The numeric parameters of a sequence: up to two numbers separated by ';',
// each missing one 1. Nothing when the text holds anything else.
struct Params {
  int first = 1;
  int second = 1;
  bool has_second = false;
};

std::optional<Params> parse_params(std::string_view text) {
  Params p;
  const std::size_t semicolon = text.find(';');
  const std::string_view a = text.substr(0, semicolon);
  const std::string_view b =
      semicolon == std::string_view::npos ? std::string_view{} : text.substr(semicolon + 1);
  auto number = [](std::string_view digits, int& value) {
    if (digits.empty()) return true;
    if (digits.size() > 4) return false;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return r.ec == std::errc{} && r.ptr == digits.data() + digits.size();
  };
  if (!number(a, p.first)) return std::nullopt;
  if (semicolon != std::string_view::npos) {
    if (b.find(';') != std::string_view::npos) return std::nullopt;
    if (!number(b, p.second)) return std::nullopt;
    p.has_second = true;
  }
  return p;
}

// xterm's modifier parameter m = 1 + bits.
unsigned modifier_bits(int m) {
  if (m < 2) return 0;
  unsigned bits = static_cast<unsigned>(m - 1) & 15u;
  if (bits & meta_bit) bits = (bits & ~meta_bit) | alt_bit;
  return bits;
}

// The key of a letter that ends CSI 1;m X or SS3 X.
std::optional<KeyCodes> letter_key(char final_byte) {
  switch (final_byte) {
    case 'A':
      return up_key;
    case 'B':
      return down_key;
    case 'C':
      return right_key;
    case 'D':
      return left_key;
    case 'H':
      return home_key;
    case 'F':
      return end_key;
    case 'P':
      return function_key(1);
    case 'Q':
      return function_key(2);
    case 'R':
      return function_key(3);
    case 'S':
      return function_key(4);
    default:
      return std::nullopt;
  }
}

// The key of CSI n ~ (and rxvt's n $, n ^, n @), with the Shift that the
// numbers 25 to 34 carry (rxvt and the Linux kernel map send F13-F20 for
// Shift+F3 ... Shift+F10).
struct TildeKey {
  KeyCodes codes;
  unsigned mods = 0;
};

std::optional<TildeKey> tilde_key(int n) {
  switch (n) {
    case 1:  // Linux console, tmux, GNU screen
    case 7:  // rxvt
      return TildeKey{home_key};
    case 2:
      return TildeKey{ins_key};
    case 3:
      return TildeKey{del_key};
    case 4:
    case 8:
      return TildeKey{end_key};
    case 5:
      return TildeKey{page_up_key};
    case 6:
      return TildeKey{page_down_key};
    default:
      break;
  }
  // The function keys, numbered with gaps at 16, 22, 27 and 30.
  if (n >= 11 && n <= 15) return TildeKey{function_key(n - 10)};
  if (n >= 17 && n <= 21) return TildeKey{function_key(n - 11)};
  if (n >= 23 && n <= 24) return TildeKey{function_key(n - 12)};
  if (n >= 25 && n <= 26) return TildeKey{function_key(n - 22), shift_bit};
  if (n >= 28 && n <= 29) return TildeKey{function_key(n - 23), shift_bit};
  if (n >= 31 && n <= 34) return TildeKey{function_key(n - 24), shift_bit};
  return std::nullopt;
}

// The characters of the numeric keypad in application mode (SS3 p ... y etc.).
std::optional<std::uint8_t> keypad_char(char final_byte) {
  if (final_byte >= 'p' && final_byte <= 'y')
    return static_cast<std::uint8_t>('0' + (final_byte - 'p'));
  switch (final_byte) {
    case 'M':
      return 13;
    case 'X':
      return '=';
    case 'j':
      return '*';
    case 'k':
      return '+';
    case 'm':
      return '-';
    case 'n':
      return '.';
    case 'o':
      return '/';
    default:
      return std::nullopt;
  }
}

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

KeyDecoder::KeyDecoder(std::uint8_t erase, bool utf8, const SingleByteCharset* charset)
    : backspace_byte_(erase == 8 ? 8 : 127), utf8_input_(utf8), charset_(charset) {}

void KeyDecoder::reset() {
  state_ = State::ground;
  alt_ = false;
  param_length_ = 0;
  params_overflow_ = false;
  utf8_left_ = 0;
}

KeyBatch KeyDecoder::feed(std::uint8_t byte) {
  KeyBatch out;
  switch (state_) {
    case State::ground:
      ground(byte, out);
      break;
    case State::escape:
      escape(byte, out);
      break;
    case State::escape2:
      escape2(byte, out);
      break;
    case State::csi:
      csi(byte, out);
      break;
    case State::csi_linux:
      csi_linux(byte, out);
      break;
    case State::ss3:
      ss3(byte, out);
      break;
    case State::utf8:
      utf8(byte, out);
      break;
  }
  return out;
}

KeyBatch KeyDecoder::flush_pending() {
  KeyBatch out;
  const bool bare = !alt_ && param_length_ == 0 && !params_overflow_;
  switch (state_) {
    case State::ground:
      break;
    case State::escape:
      out.push(char_key(esc));
      break;
    case State::escape2:
      out.push(ext_key(alt_escape));
      break;
    case State::csi:
      if (bare) out.push(ext_key(alt_left_bracket));
      break;
    case State::ss3:
      if (bare) out.push(ext_key(alt_o));
      break;
    case State::csi_linux:
    case State::utf8:
      break;
  }
  reset();
  return out;
}

void KeyDecoder::ground(std::uint8_t byte, KeyBatch& out) {
  state_ = State::ground;
  if (byte == esc) {
    state_ = State::escape;
    alt_ = false;
  } else if (byte == 0) {
    out.push(ext_key(scan::ctrl_2));
  } else if (byte == 8) {
    // Ctrl+H, whatever the erase character: the line editor's Backspace.
    out.push(char_key(8));
  } else if (byte == 127) {
    // Backspace, unless the erase character is 8: then Backspace sends 8 and
    // 127 comes only from Ctrl+Backspace.
    out.push(char_key(backspace_byte_ == 8 ? 127 : 8));
  } else if (byte < 0x80) {
    out.push(char_key(byte));
  } else if (!utf8_input_ && charset_ != nullptr) {
    // A byte the set leaves undefined is dropped.
    if (const std::optional<char32_t> c = charset_->character(byte)) character(*c, out);
  } else if (!utf8_input_) {
    character(byte, out);  // ISO 8859-1: the byte is the code point
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    state_ = State::utf8;
    utf8_drop_ = false;
    utf8_left_ = byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
    code_point_ = byte & (0x3Fu >> utf8_left_);
    utf8_min_ = utf8_left_ == 1 ? 0x80 : utf8_left_ == 2 ? 0x800 : 0x10000;
  }
  // Any other byte (a stray continuation byte, C0, C1, F5-FF) is dropped.
}

void KeyDecoder::escape(std::uint8_t byte, KeyBatch& out) {
  state_ = State::ground;
  if (byte == '[') {
    start_sequence(State::csi, false);
  } else if (byte == 'O') {
    start_sequence(State::ss3, false);
  } else if (byte == esc) {
    state_ = State::escape2;
  } else if (byte == '\t') {
    out.push(ext_key(scan::shift_tab));
  } else if (byte == '\r') {
    out.push(ext_key(alt_enter));
  } else if (byte == 8 || byte == 127) {
    out.push(ext_key(alt_backspace));
  } else if (byte == ' ') {
    out.push(char_key(' '));  // Alt+Space is a blank on the PC
  } else if (byte > ' ' && byte < 127) {
    const std::uint8_t code = alt_code(byte);
    if (code != 0) out.push(ext_key(code));
  } else if (byte >= 0x80 && utf8_input_) {
    // Alt with a non-ASCII character has no code: the character is dropped.
    ground(byte, out);
    utf8_drop_ = true;
  }
  // Alt with a control character has no PC code either: dropped.
}

void KeyDecoder::escape2(std::uint8_t byte, KeyBatch& out) {
  if (byte == '[') {
    start_sequence(State::csi, true);
  } else if (byte == 'O') {
    start_sequence(State::ss3, true);
  } else {
    // ESC ESC and then something that no Alt sequence starts with: Alt+Esc,
    // and the byte begins the next key.
    out.push(ext_key(alt_escape));
    ground(byte, out);
  }
}

void KeyDecoder::start_sequence(State state, bool alt) {
  state_ = state;
  alt_ = alt;
  param_length_ = 0;
  params_overflow_ = false;
}

void KeyDecoder::collect(std::uint8_t byte) {
  if (param_length_ < params_.size()) {
    params_[param_length_++] = static_cast<char>(byte);
  } else {
    params_overflow_ = true;
  }
}

void KeyDecoder::csi(std::uint8_t byte, KeyBatch& out) {
  if (byte < 0x20 || byte > 0x7E) {
    // A byte that cannot be part of the sequence: the sequence is dropped
    // and the byte starts afresh.
    reset();
    ground(byte, out);
    return;
  }
  if (byte == '[' && param_length_ == 0 && !params_overflow_) {
    state_ = State::csi_linux;
    return;
  }
  const bool is_final = byte >= 0x40 || byte == '$';
  if (!is_final) {
    collect(byte);
    return;
  }
  const bool alt = alt_;
  const std::string_view text(params_.data(), param_length_);
  const bool overflow = params_overflow_;
  reset();
  if (overflow) return;
  const std::optional<Params> params = parse_params(text);
  if (!params) return;
  unsigned mods = modifier_bits(params->second) | (alt ? alt_bit : 0u);
  const char f = static_cast<char>(byte);

  if (f == '~' || f == '$' || f == '^' || f == '@') {
    if (text.empty()) return;
    const std::optional<TildeKey> key = tilde_key(params->first);
    if (!key) return;
    if (f == '$') mods |= shift_bit;
    if (f == '^') mods |= ctrl_bit;
    if (f == '@') mods |= ctrl_bit | shift_bit;
    out.push(ext_key(pick(key->codes, mods | key->mods)));
    return;
  }
  if (f == 'Z') {
    out.push(ext_key(pick(back_tab_key, mods | shift_bit)));
    return;
  }
  if (f >= 'a' && f <= 'd') {  // rxvt: Shift with an arrow
    if (!text.empty()) return;
    const KeyCodes arrows[] = {up_key, down_key, right_key, left_key};
    out.push(ext_key(pick(arrows[f - 'a'], mods | shift_bit)));
    return;
  }
  if (params->first != 1) return;
  const std::optional<KeyCodes> key = letter_key(f);
  if (!key) return;
  // CSI P without a modifier is the Linux console's Pause, not F1.
  const bool function = f >= 'P' && f <= 'S';
  if (function && !params->has_second) return;
  out.push(ext_key(pick(*key, mods)));
}

void KeyDecoder::csi_linux(std::uint8_t byte, KeyBatch& out) {
  const bool alt = alt_;
  reset();
  if (byte >= 'A' && byte <= 'E') {
    out.push(ext_key(pick(function_key(byte - 'A' + 1), alt ? alt_bit : 0u)));
  } else if (byte < 0x20 || byte > 0x7E) {
    ground(byte, out);
  }
}

void KeyDecoder::ss3(std::uint8_t byte, KeyBatch& out) {
  if (byte < 0x20 || byte > 0x7E) {
    reset();
    ground(byte, out);
    return;
  }
  if (byte < 0x40) {
    collect(byte);
    return;
  }
  const bool alt = alt_;
  const std::string_view text(params_.data(), param_length_);
  const bool overflow = params_overflow_;
  reset();
  if (overflow) return;
  const std::optional<Params> params = parse_params(text);
  if (!params) return;
  // Older terminals put the modifier alone after SS3 (ESC O 5 A).
  const int m = params->has_second ? params->second : text.empty() ? 1 : params->first;
  unsigned mods = modifier_bits(m) | (alt ? alt_bit : 0u);
  const char f = static_cast<char>(byte);

  if (f >= 'a' && f <= 'd') {  // rxvt: Ctrl with an arrow
    const KeyCodes arrows[] = {up_key, down_key, right_key, left_key};
    out.push(ext_key(pick(arrows[f - 'a'], mods | ctrl_bit)));
    return;
  }
  if (const std::optional<KeyCodes> key = letter_key(f)) {
    out.push(ext_key(pick(*key, mods)));
    return;
  }
  if (const std::optional<std::uint8_t> c = keypad_char(f)) {
    if (!alt) out.push(char_key(*c));
  }
}

void KeyDecoder::utf8(std::uint8_t byte, KeyBatch& out) {
  if (!is_continuation(byte)) {
    // The character was cut off: it is dropped and the byte starts afresh.
    reset();
    ground(byte, out);
    return;
  }
  code_point_ = (code_point_ << 6) | (byte & 0x3Fu);
  if (--utf8_left_ > 0) return;
  state_ = State::ground;
  const bool valid = code_point_ >= utf8_min_ && code_point_ <= 0x10FFFF &&
                     !(code_point_ >= 0xD800 && code_point_ <= 0xDFFF);
  if (valid && !utf8_drop_) character(code_point_, out);
}

// A character that code page 437 cannot spell is the key '?', as it is in a
// name from the command line: a typed name that holds one is refused, never
// taken for the name without it.
void KeyDecoder::character(char32_t code_point, KeyBatch& out) const {
  // A C1 control (U+0080 to U+009F) is no character a key types: no key.
  if (code_point >= 0x80 && code_point < 0xA0) return;
  out.push(char_key(cp437_byte_for(code_point).value_or('?')));
}

}  // namespace nublo
