// KeyDecoder: turns the bytes a terminal sends into PC keys. A pure state
// machine: it is fed one byte at a time and told when no more bytes came
// within the wait for the rest of a sequence; it does no I/O and keeps no
// clock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "console/pc_key.h"

namespace nublo {

/// The keys that one step of the decoder completes: none, one or two.
struct KeyBatch {
  std::array<PcKey, 2> keys{};
  std::size_t count = 0;

  void push(PcKey key) { keys[count++] = key; }
  const PcKey* begin() const { return keys.data(); }
  const PcKey* end() const { return keys.data() + count; }
  bool empty() const { return count == 0; }
};

/// Decodes the input of xterm and its relatives (VTE, tmux, GNU screen), the
/// Linux console and rxvt/urxvt, in both cursor-key modes.
///
/// - ESC [ ... and ESC O ... sequences give extended keys; their xterm
///   modifier parameter (CSI 1;m X, CSI n;m ~) and rxvt's suffixes
///   ($ Shift, ^ Ctrl, @ Ctrl+Shift) choose the Shift, Ctrl or Alt code.
///   Where several modifiers are held, Alt wins over Ctrl over Shift, as in
///   the PC's keyboard tables. A sequence that is not known, or that is cut
///   off by a byte that cannot belong to it or by the end of the wait, gives
///   no key: it never turns into typed characters.
/// - ESC followed by a printable character is Alt with that key (letters
///   without regard to case; shifted symbols as their key); ESC Tab is
///   Shift+Tab; ESC ESC is Alt+Esc, or the Alt prefix of rxvt's ESC ESC [ ...
/// - ESC alone, when the wait ends, is Esc (27). ESC [ and ESC O alone are
///   what Alt+[ and Alt+O send, and give those keys.
/// - Byte 0 is Ctrl+2 (extended 3). Byte 8 is Ctrl+H (8), the line editor's
///   Backspace, whatever the erase character. Byte 127 is Backspace (8),
///   unless the erase character is 8: then it is Ctrl+Backspace (127).
/// - Bytes 128 and up are characters in UTF-8 (or, in an 8-bit locale, in
///   its character set `charset`, ISO 8859-1 without one); a character that
///   code page 437 has becomes its byte, any other the key '?'. A C1
///   control (U+0080 to U+009F), a malformed UTF-8 sequence and a byte the
///   character set leaves undefined give no key.
class SingleByteCharset;

class KeyDecoder {
 public:
  /// `erase` is the terminal's erase character (usually 127); anything but 8
  /// makes 127 the Backspace key. `utf8` says how bytes 128-255 arrive.
  explicit KeyDecoder(std::uint8_t erase = 127, bool utf8 = true,
                      const SingleByteCharset* charset = nullptr);

  /// Takes the next input byte; returns the keys it completes.
  KeyBatch feed(std::uint8_t byte);
  /// No further byte came within the wait: settles the pending sequence.
  KeyBatch flush_pending();
  /// Whether bytes are held that wait for more (then flush_pending() after
  /// the wait).
  bool pending() const { return state_ != State::ground; }
  /// Forgets any pending bytes.
  void reset();

 private:
  enum class State : std::uint8_t {
    ground,     // between keys
    escape,     // after ESC
    escape2,    // after ESC ESC
    csi,        // in ESC [ (or ESC ESC [) up to the final byte
    csi_linux,  // after ESC [ [ of the Linux console's F1-F5
    ss3,        // in ESC O (or ESC ESC O) up to the final byte
    utf8,       // inside a multibyte UTF-8 character
  };

  void ground(std::uint8_t byte, KeyBatch& out);
  void escape(std::uint8_t byte, KeyBatch& out);
  void escape2(std::uint8_t byte, KeyBatch& out);
  void csi(std::uint8_t byte, KeyBatch& out);
  void csi_linux(std::uint8_t byte, KeyBatch& out);
  void ss3(std::uint8_t byte, KeyBatch& out);
  void utf8(std::uint8_t byte, KeyBatch& out);
  void start_sequence(State state, bool alt);
  void collect(std::uint8_t byte);
  void character(char32_t code_point, KeyBatch& out) const;

  std::uint8_t backspace_byte_;  // the byte that is Backspace: 8 or 127
  bool utf8_input_;
  // Without UTF-8: the character set that typed bytes above 127 are in, or
  // null for ISO 8859-1 (each byte its own code point).
  const SingleByteCharset* charset_;
  State state_ = State::ground;
  bool alt_ = false;  // the sequence came after ESC ESC
  std::array<char, 16> params_{};
  std::size_t param_length_ = 0;
  bool params_overflow_ = false;
  char32_t code_point_ = 0;
  int utf8_left_ = 0;
  char32_t utf8_min_ = 0;
  bool utf8_drop_ = false;  // the character follows ESC: Alt with it has no code
};

}  // namespace nublo
