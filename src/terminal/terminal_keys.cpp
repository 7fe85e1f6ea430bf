#include "terminal/terminal_keys.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "system/interrupted_calls.h"
#include "system/stop.h"

namespace nublo {

TerminalKeys::TerminalKeys(Terminal& terminal)
    : terminal_(terminal),
      decoder_(terminal.erase_char(), terminal.caps().utf8_input,
               terminal.caps().glyphs == GlyphSet::charset ? terminal.caps().charset : nullptr),
      input_handler_(SIGIO, async::on_input) {
  async::escape_waiting = 0;
  // The first poll looks at the terminal whatever came before.
  async::input_ready = 1;
  const int fd = terminal_.fd();
  old_flags_ = ::fcntl(fd, F_GETFL);
  if (old_flags_ >= 0) {
    ::fcntl(fd, F_SETOWN, ::getpid());
    ::fcntl(fd, F_SETFL, old_flags_ | O_ASYNC);
  }
}

TerminalKeys::~TerminalKeys() {
  // Only O_ASYNC is ours to put back; the other flags are the Terminal's,
  // which makes the descriptor non-blocking while it lives.
  const int flags = ::fcntl(terminal_.fd(), F_GETFL);
  if (old_flags_ >= 0 && flags >= 0) {
    ::fcntl(terminal_.fd(), F_SETFL, (flags & ~O_ASYNC) | (old_flags_ & O_ASYNC));
  }
  async::escape_waiting = 0;
}

bool TerminalKeys::key_waiting() {
  if (count_ != 0) return true;
  if (!async::input_ready || gone_) return false;
  poll_input();
  return count_ != 0;
}

std::optional<PcKey> TerminalKeys::read_key() {
  for (;;) {
    if (count_ != 0) {
      const PcKey key = queue_[head_];
      head_ = (head_ + 1) % queue_.size();
      --count_;
      return key;
    }
    // Tested after the queue, so keys decoded before the terminal was lost are still handed out.
    // From here on the queue is empty, which gives a flush its room.
    if (gone_) return std::nullopt;
    if (decoder_.pending()) {
      if (settle_or_wait_for_rest() == Rest::stopped) return std::nullopt;
    } else if (!wait_for_input(std::nullopt)) {
      return std::nullopt;
    }
  }
}

void TerminalKeys::discard_typeahead() {
  ::tcflush(terminal_.fd(), TCIFLUSH);
  // The flushed bytes must not stay counted as cooked, or line feeds typed later would be taken
  // for Enter.
  terminal_.take_cooked_input();
  cooked_left_ = 0;
  decoder_.reset();
  head_ = 0;
  count_ = 0;
  async::input_ready = 0;
  async::escape_waiting = 0;
}

bool TerminalKeys::check_now() {
  if (!gone_) poll_input();
  // A sequence typed ahead has its rest here already, or within the wait.
  while (decoder_.pending() && !gone_ && room() >= 2) {
    if (settle_or_wait_for_rest() != Rest::waited) break;
  }
  return count_ != 0;
}

void TerminalKeys::poll_input() {
  async::input_ready = 0;
  const WaitEnd looked = SignalSafeWait().look(WaitFor{terminal_.fd(), POLLIN});
  if (looked == WaitEnd::ready) {
    take_input();
  } else if (looked == WaitEnd::failed) {
    lose_terminal();
  }
  settle_escape();
}

// Each wait is a new one: a stop ends every wait for a key at once.
bool TerminalKeys::wait_for_input(std::optional<Clock::duration> timeout) {
  switch (SignalSafeWait().wait(WaitFor{terminal_.fd(), POLLIN}, hooks_, timeout)) {
    case WaitEnd::ready:
      take_input();
      break;
    case WaitEnd::failed:
      lose_terminal();
      break;
    case WaitEnd::stop:
    case WaitEnd::given_up:
      return false;
    case WaitEnd::key:
    case WaitEnd::timeout:
      break;
  }
  return true;
}

TerminalKeys::Clock::duration TerminalKeys::escape_time_left() const {
  return escape_wait - (Clock::now() - last_input_);
}

void TerminalKeys::flush_escape() {
  push(decoder_.flush_pending());
  async::escape_waiting = 0;
}

TerminalKeys::Rest TerminalKeys::settle_or_wait_for_rest() {
  const Clock::duration left = escape_time_left();
  if (left <= Clock::duration::zero()) {
    flush_escape();
    return Rest::settled;
  }
  return wait_for_input(left) ? Rest::waited : Rest::stopped;
}

void TerminalKeys::take_input() {
  async::input_ready = 0;
  bool got = false;
  cooked_left_ += terminal_.take_cooked_input();
  // A byte completes at most two keys, so read no more than there is room for.
  while (room() >= 2) {
    char buffer[128];
    const std::size_t want = std::min(sizeof buffer, room() / 2);
    // Inlined, so that the read's length check knows the buffer's size.
    const ssize_t n = retry_interrupted([&]() __attribute__((always_inline)) {
      return ::read(terminal_.fd(), buffer, want);
    });
    if (n > 0) {
      got = true;
      for (ssize_t i = 0; i < n; ++i) feed(static_cast<std::uint8_t>(buffer[i]));
      if (static_cast<std::size_t>(n) < want) break;
    } else if (n == 0) {
      // Readable, yet nothing to read: the end of the input (a hang-up).
      if (!got) lose_terminal();
      break;
    } else {
      if (errno != EAGAIN && errno != EWOULDBLOCK) lose_terminal();
      break;
    }
  }
  if (got) last_input_ = Clock::now();
}

void TerminalKeys::lose_terminal() {
  gone_ = true;
  ask_stop_for_lost_terminal();
}

void TerminalKeys::settle_escape() {
  if (!decoder_.pending()) {
    async::escape_waiting = 0;
    return;
  }
  // push() checks nothing, so the flush is put off until the queue has two free places.
  if (room() < 2) return;
  if (escape_time_left() <= Clock::duration::zero()) {
    flush_escape();
  } else {
    async::escape_waiting = 1;  // the frame tick asks for another look
  }
}

void TerminalKeys::feed(std::uint8_t byte) {
  if (cooked_left_ > 0) {
    --cooked_left_;
    // cooked_enter() is 0 when the settings left Enter alone; the second test keeps a NUL byte
    // from becoming Enter then. With two cooked bytes under ICRNL, 97 and 10 come out as 97 and
    // 13, while a third byte of 10 stays 10.
    if (byte == terminal_.cooked_enter() && byte != 0) byte = 13;
  }
  push(decoder_.feed(byte));
}

// Callers make sure of the room beforehand: with a full queue the new key would land on the oldest
// one at head_.
void TerminalKeys::push(const KeyBatch& keys) {
  for (const PcKey& key : keys) {
    queue_[(head_ + count_) % queue_.size()] = key;
    ++count_;
  }
}

}  // namespace nublo
