// Terminal: owns the terminal for the run: its settings as found at start,
// raw mode while the object lives, and the way back, also from a signal
// handler. Drawing and key reading are TerminalDisplay's and TerminalKeys'.
//
// Put together at the program's entry, when there is a terminal:
//   auto terminal = Terminal::open_controlling(caps_from_environment(encoding));
//   ScreenSize size = choose_screen_size(terminal->size().columns, terminal->size().rows);
//   TerminalDisplay display(*terminal);        // frame timer, SIGWINCH
//   TerminalKeys keys(*terminal);              // SIGIO
//   ... keys.check_now() as the copy starts; display.finish(screen) at the end ...
// and destroyed in the reverse order, the terminal last.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "system/file_descriptor.h"
#include "terminal/screen_size.h"
#include "terminal/terminal_caps.h"

namespace nublo {

class Terminal {
 public:
  /// The controlling terminal (/dev/tty), in raw mode. A process with none
  /// (started by setsid, say) takes a terminal on standard output, else on
  /// standard input, opened again by its name without becoming its
  /// controlling terminal. Null when there is no terminal at all, so that
  /// the run goes on with nothing drawn.
  static std::unique_ptr<Terminal> open_controlling(const TerminalCaps& caps);
  /// The same, for drawing only: the settings stay as they are until
  /// take_keyboard(), for a run whose keys come from elsewhere.
  static std::unique_ptr<Terminal> open_controlling_screen(const TerminalCaps& caps);

  /// Takes over the terminal open on `fd`, which stays the caller's to
  /// close: saves its settings and puts it in raw mode. Throws
  /// std::system_error when `fd` is not a terminal.
  ///
  /// While the object lives the descriptor is non-blocking, so that no write
  /// to a terminal that takes no output can hold the program: writers wait
  /// for room themselves (TerminalDisplay until a stop, the handback up to a
  /// second). Its flags are put back at the end.
  Terminal(int fd, const TerminalCaps& caps);
  /// Puts the settings back and shows the cursor (restore_now()).
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int fd() const { return fd_; }
  const TerminalCaps& caps() const { return caps_; }
  /// The erase character (VERASE) as found at start.
  std::uint8_t erase_char() const { return erase_; }
  /// The size the terminal reports; 80 by 24 when it reports none.
  TerminalSize size() const;
  /// Whether it is the process's controlling terminal, which tells of a
  /// resize by SIGWINCH; the size of any other must be asked again.
  bool controlling() const { return controlling_; }

  /// Keys typed while the terminal was not in raw mode (before the run took
  /// it, or while the run was stopped) went through the settings found at
  /// start, which may have made a line feed of Enter. take_cooked_input()
  /// gives how many bytes waited in the input queue when raw mode was last
  /// taken, and takes them: the next call gives 0 until raw mode is taken
  /// again. cooked_enter() is the byte such an Enter became: 10 under ICRNL,
  /// 0 when the settings left it alone.
  std::size_t take_cooked_input() noexcept;
  std::uint8_t cooked_enter() const { return cooked_enter_; }

  /// Puts the settings found at start back and shows the cursor with its
  /// default shape and the default colours. Async-signal-safe; may be called
  /// any number of times.
  void restore_now() noexcept;
  /// Raw mode again, after a stop (SIGCONT); nothing for a terminal that
  /// only draws. Async-signal-safe.
  void take_raw_again() noexcept;
  /// Raw mode from now on, for a terminal opened for drawing only, once the
  /// keyboard turns out to be this terminal.
  void take_keyboard();

  /// restore_now() and take_raw_again() of the terminal that took raw mode
  /// last and still lives; nothing when there is none. For signal handlers,
  /// which cannot reach the object.
  static void restore_active() noexcept;
  static void take_raw_again_active() noexcept;

 private:
  static std::unique_ptr<Terminal> open_tty(const TerminalCaps& caps, bool keyboard);
  Terminal(int fd, bool owns_fd, const TerminalCaps& caps, bool keyboard);
  void set_active_mode(const termios& mode);

  int fd_;
  // The descriptor when the terminal opened it itself (/dev/tty); closed
  // after everything else is put back.
  FileDescriptor owned_;
  int saved_flags_ = -1;  // the descriptor's status flags as found
  TerminalCaps caps_;
  termios saved_{};
  termios raw_{};
  bool keyboard_ = true;
  bool controlling_ = true;
  std::uint8_t erase_ = 127;
  std::uint8_t cooked_enter_ = 0;
  std::atomic<int> cooked_input_{0};
  char handback_[48] = {};
  std::size_t handback_length_ = 0;
};

}  // namespace nublo
