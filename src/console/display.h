// Display and KeySource: the two interfaces through which the console reaches
// the terminal, and a display that stands for none. The console owns the model;
// these only show it and feed keys.
#pragma once

#include <optional>

#include "console/pc_key.h"
#include "console/screen.h"

namespace nublo {

class Display {
 public:
  virtual ~Display() = default;
  // Brings the terminal up to date with the model. Without `force` it draws
  // only when a frame is due, and must then cost a flag test, no system call.
  virtual void refresh(const Screen& screen, bool force) = 0;
  // Whether refresh() without `force` may draw now; a flag test.
  virtual bool frame_due() const { return true; }
  // Sends the bell.
  virtual void beep() = 0;
  // At the end of the run: the last frame, and the cursor shown again with
  // the terminal's own shape where the model's cursor is.
  virtual void finish(const Screen& screen) = 0;
};

class KeySource {
 public:
  virtual ~KeySource() = default;
  // Whether a key is waiting; never blocks. On the copy's path this must cost
  // a flag test, no system call.
  virtual bool key_waiting() = 0;
  // The next key, waiting for it; nothing when the source is used up.
  virtual std::optional<PcKey> read_key() = 0;
  // Throws away every key typed ahead.
  virtual void discard_typeahead() = 0;
  // Really looks for keys now, whatever the flags say, so that a key typed
  // before the program started is seen by the next poll.
  virtual bool check_now() { return key_waiting(); }
};

// A display for when there is no terminal: nothing is shown.
class NullDisplay final : public Display {
 public:
  void refresh(const Screen&, bool) override {}
  bool frame_due() const override { return false; }
  void beep() override {}
  void finish(const Screen&) override {}
};

}  // namespace nublo
