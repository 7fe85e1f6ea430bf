// ChannelHandle: the host descriptor an open channel owns, and the terminal
// settings to put back before it is closed. It closes the descriptor when it
// goes, unless close() has.
#pragma once

#include <termios.h>

#include <optional>

#include "system/file_descriptor.h"

namespace nublo {

class ChannelHandle {
 public:
  explicit ChannelHandle(int fd) : fd_(fd) {}
  ChannelHandle(ChannelHandle&& other) noexcept = default;
  ChannelHandle(const ChannelHandle&) = delete;
  ChannelHandle& operator=(const ChannelHandle&) = delete;
  ChannelHandle& operator=(ChannelHandle&&) = delete;
  ~ChannelHandle() { close(); }

  int fd() const { return fd_.get(); }
  /// Switches a terminal to raw transfer until the close; nothing for a
  /// device without terminal settings. Throws RunFailure 57 when the
  /// terminal refuses.
  void set_raw_transfer();
  /// Puts back the terminal settings, then closes the descriptor. Returns 0,
  /// or the error of the close; the descriptor is closed either way.
  int close();

 private:
  FileDescriptor fd_;
  std::optional<termios> saved_terminal_;
};

}  // namespace nublo
