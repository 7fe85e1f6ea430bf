// StdinKeys: keys read from standard input when it is not the console: each
// byte is the key that produces it.
#pragma once

#include <csignal>

#include "console/display.h"

namespace nublo {

class StdinKeys final : public KeySource {
 public:
  // `stop` is raised by a signal handler; a read interrupted while it is set
  // gives up and reports the source used up.
  StdinKeys(int fd, const volatile std::sig_atomic_t* stop) : fd_(fd), stop_(stop) {}

  // A file or a pipe always has its next byte "waiting": reading it is the
  // test.
  bool key_waiting() override { return true; }
  std::optional<PcKey> read_key() override;
  // Bytes that are not yet read are the script's later input, not typing
  // ahead: nothing is thrown away.
  void discard_typeahead() override {}

 private:
  int fd_;
  const volatile std::sig_atomic_t* stop_;
};

}  // namespace nublo
