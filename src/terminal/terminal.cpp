#include "terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>
#include <system_error>

#include "system/signal_safe_wait.h"
#include "system/terminal_settings.h"
#include "system/write_until_done.h"

namespace nublo {

namespace {

// What a signal handler needs to put the active terminal back, copied out of
// the object so that the handler reads plain data.
struct ActiveTerminal {
  int fd = -1;
  termios saved{};
  termios raw{};
  char handback[48] = {};
  std::size_t handback_length = 0;
  std::atomic<int>* cooked_input = nullptr;
  const Terminal* owner = nullptr;
};

static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

ActiveTerminal active;
volatile std::sig_atomic_t active_armed = 0;

// How long the handback waits for room on a terminal that takes no output.
constexpr std::chrono::seconds handback_wait{1};

// Writes all of `length` bytes on the non-blocking descriptor, waiting for
// room up to handback_wait in all; gives up then, and on any error but an
// interruption. A stop does not cut it short: it is the way back, so its
// waits are a drain with that limit from the start. Async-signal-safe.
void write_for_handback(int fd, const char* bytes, std::size_t length) noexcept {
  SignalSafeWait room_wait;
  room_wait.start_drain(handback_wait);
  write_until_done(fd, bytes, length, RoomCheck::after_refusal, [&] {
    return room_wait.wait(WaitFor{fd, POLLOUT}) == WaitEnd::ready;
  });
}

void restore(int fd, const termios& saved, const char* handback, std::size_t length) noexcept {
  const int saved_errno = errno;
  set_terminal_settings(fd, saved);
  write_for_handback(fd, handback, length);
  errno = saved_errno;
}

// Raw mode. What waits in the input queue then was typed before it, under
// the old settings: its length goes into cooked_input.
int set_raw(int fd, const termios& raw, std::atomic<int>* cooked_input) noexcept {
  const int saved_errno = errno;
  const int result = set_terminal_settings(fd, raw);
  int waiting = 0;
  if (result == 0 && cooked_input != nullptr && ::ioctl(fd, FIONREAD, &waiting) == 0) {
    cooked_input->store(waiting);
  }
  errno = saved_errno;
  return result;
}

// With no controlling terminal: the terminal on standard output, else on
// standard input, opened again by its name, so that its flags and settings
// are the run's own to change; O_NOCTTY keeps it from becoming the session's.
FileDescriptor open_terminal_of_standard_streams() {
  for (const int stream : {STDOUT_FILENO, STDIN_FILENO}) {
    if (::isatty(stream) != 1) continue;
    const char* name = ::ttyname(stream);
    if (name == nullptr) continue;
    FileDescriptor tty(::open(name, O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (tty.owns() && ::isatty(tty.get()) == 1) return tty;
  }
  return FileDescriptor();
}

}  // namespace

std::unique_ptr<Terminal> Terminal::open_tty(const TerminalCaps& caps, bool keyboard) {
  FileDescriptor tty(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
  const bool controlling = tty.owns() && ::isatty(tty.get()) == 1;
  if (!controlling) tty = open_terminal_of_standard_streams();
  if (!tty.owns()) return nullptr;
  try {
    // The terminal owns the descriptor from here, also when it fails.
    std::unique_ptr<Terminal> terminal(new Terminal(tty.release(), true, caps, keyboard));
    terminal->controlling_ = controlling;
    return terminal;
  } catch (const std::system_error&) {
    return nullptr;
  }
}

std::unique_ptr<Terminal> Terminal::open_controlling(const TerminalCaps& caps) {
  return open_tty(caps, true);
}

std::unique_ptr<Terminal> Terminal::open_controlling_screen(const TerminalCaps& caps) {
  return open_tty(caps, false);
}

Terminal::Terminal(int fd, const TerminalCaps& caps) : Terminal(fd, false, caps, true) {}

Terminal::Terminal(int fd, bool owns_fd, const TerminalCaps& caps, bool keyboard)
    : fd_(fd), owned_(owns_fd ? fd : -1), caps_(caps), keyboard_(keyboard) {
  // No echo, no line buffering, no signals or flow control from keys, no CR
  // translation, no output processing. Reads return at once with what is
  // there: the key reader polls before it reads.
  const std::optional<RawMode> mode = read_raw_mode(fd_, true);
  if (!mode) throw std::system_error(errno, std::generic_category(), "tcgetattr");
  saved_ = mode->saved;
  raw_ = mode->raw;
  saved_flags_ = ::fcntl(fd_, F_GETFL);
  if (saved_flags_ >= 0) ::fcntl(fd_, F_SETFL, saved_flags_ | O_NONBLOCK);
  erase_ = static_cast<std::uint8_t>(saved_.c_cc[VERASE]);
  if ((saved_.c_iflag & ICRNL) && !(saved_.c_iflag & IGNCR)) cooked_enter_ = 10;

  std::string handback;
  append_handback(handback, caps_);
  handback_length_ = std::min(handback.size(), sizeof handback_);
  handback.copy(handback_, handback_length_);

  if (keyboard_ && set_raw(fd_, raw_, &cooked_input_) != 0) {
    throw std::system_error(errno, std::generic_category(), "tcsetattr");
  }

  active_armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  active.fd = fd_;
  active.saved = saved_;
  active.raw = keyboard_ ? raw_ : saved_;
  handback.copy(active.handback, handback_length_);
  active.handback_length = handback_length_;
  active.cooked_input = &cooked_input_;
  active.owner = this;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  active_armed = 1;
}

Terminal::~Terminal() {
  if (active.owner == this) {
    active_armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    active.owner = nullptr;
  }
  restore_now();
  if (saved_flags_ >= 0) ::fcntl(fd_, F_SETFL, saved_flags_);
}

TerminalSize Terminal::size() const {
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
    return TerminalSize{80, 24};
  }
  return TerminalSize{ws.ws_col, ws.ws_row};
}

void Terminal::restore_now() noexcept { restore(fd_, saved_, handback_, handback_length_); }

std::size_t Terminal::take_cooked_input() noexcept {
  return static_cast<std::size_t>(std::max(0, cooked_input_.exchange(0)));
}

void Terminal::take_raw_again() noexcept {
  if (keyboard_) set_raw(fd_, raw_, &cooked_input_);
}

void Terminal::take_keyboard() {
  if (keyboard_) return;
  if (set_raw(fd_, raw_, &cooked_input_) != 0) {
    throw std::system_error(errno, std::generic_category(), "tcsetattr");
  }
  keyboard_ = true;
  set_active_mode(raw_);
}

void Terminal::set_active_mode(const termios& mode) {
  if (active.owner != this) return;
  active_armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  active.raw = mode;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  active_armed = 1;
}

void Terminal::restore_active() noexcept {
  if (!active_armed) return;
  restore(active.fd, active.saved, active.handback, active.handback_length);
}

void Terminal::take_raw_again_active() noexcept {
  if (!active_armed) return;
  set_raw(active.fd, active.raw, active.cooked_input);
}

}  // namespace nublo
