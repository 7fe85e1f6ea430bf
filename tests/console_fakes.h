// Test doubles for the console's terminal interfaces: a display that counts
// frames and beeps, and a queue of keys; and a row of a screen as text.
#pragma once

#include <deque>
#include <initializer_list>
#include <string>

#include "console/display.h"

namespace nublo::testing {

// A row of the screen without its trailing blanks.
inline std::string trimmed_row(const Screen& s, int row) {
  std::string text(s.row_text(row));
  return text.erase(text.find_last_not_of(' ') + 1);
}

class FakeDisplay final : public Display {
 public:
  void refresh(const Screen&, bool force) override { forced_frames += force ? 1 : 0; }
  bool frame_due() const override { return frames_due; }
  void beep() override { ++beeps; }
  void finish(const Screen& screen) override {
    ++finishes;
    cursor_shown_at_finish = screen.cursor_shown();
  }
  bool frames_due = true;
  int beeps = 0;
  int forced_frames = 0;
  int finishes = 0;
  bool cursor_shown_at_finish = false;
};

class FakeKeys final : public KeySource {
 public:
  FakeKeys() = default;
  FakeKeys(std::initializer_list<PcKey> keys) : queue(keys) {}
  void type(std::string_view bytes) {
    for (const char c : bytes) queue.push_back(char_key(static_cast<unsigned char>(c)));
  }
  bool key_waiting() override { return !queue.empty(); }
  std::optional<PcKey> read_key() override {
    if (queue.empty()) return std::nullopt;
    const PcKey key = queue.front();
    queue.pop_front();
    return key;
  }
  void discard_typeahead() override {
    queue.clear();
    ++discards;
  }
  std::deque<PcKey> queue;
  int discards = 0;
};

}  // namespace nublo::testing
