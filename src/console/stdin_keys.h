// StdinKeys: keys read from standard input when it is not the console: each
// byte is the key that produces it.
#pragma once

#include "console/display.h"
#include "system/signal_safe_wait.h"

namespace nublo {

class StdinKeys final : public KeySource {
 public:
  // A read that would wait (a pipe, a device) waits in the signal-safe wait,
  // which a stop ends: the source then counts as used up.
  explicit StdinKeys(int fd);

  // What a read does before it waits, and again after each signal: the
  // screen brought up to date, so that a run held by a silent pipe shows
  // where it stands.
  void set_wait_hooks(WaitHooks hooks) { hooks_ = std::move(hooks); }

  // A file or a pipe always has its next byte "waiting": reading it is the
  // test.
  bool key_waiting() override { return true; }
  std::optional<PcKey> read_key() override;
  // Bytes that are not yet read are the script's later input, not typing
  // ahead: nothing is thrown away.
  void discard_typeahead() override {}

 private:
  int fd_;
  // Not a regular file: a read can wait.
  bool may_wait_ = false;
  WaitHooks hooks_;
  SignalSafeWait byte_wait_;
};

}  // namespace nublo
