// LineEditor: one prompted entry fed one key at a time: the typed bytes that
// arrive together collected into groups, the key that ends a group held back,
// and the way the entry ends. It reads and shows nothing: the caller feeds it
// the keys it reads and shows each change (entry_view.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/line_entry.h"
#include "console/pc_key.h"

namespace nublo {

// Where the entry stands after a key.
enum class EntryStep : std::uint8_t {
  goes_on,    // the editing goes on
  ended,      // Enter ended the entry: result() is the text entered
  broke_off,  // a break key ended the entry, and the run with it
};

class LineEditor {
 public:
  explicit LineEditor(KeyOrigin origin = KeyOrigin::keyboard) : origin_(origin) {}

  // Begins a new entry: no text, overwrite mode, no group, no key held back.
  void start();

  // Feeds one key. A typed byte joins the group being collected, which goes
  // in once it holds 16 bytes, or when a key that is not a typed byte comes:
  // that key is then held back, to be fed after the group has been shown
  // (take_held()). Any other key acts at once.
  EntryStep feed(PcKey key);

  // Whether a group is being collected: the next key is fed when it came
  // together with the last one; otherwise end_group() puts the group in.
  bool collecting() const { return !group_.empty(); }

  // No more typed bytes came with the group: it goes in.
  EntryStep end_group();

  // The key held back after a group, taken out; nothing when there is none.
  std::optional<PcKey> take_held();

  // No key can come any more: the editing position goes to the end of the
  // text, where the entry fails.
  void run_out() { entry_.entry_index = entry_.entry_text.size(); }

  // What the last key or group that acted did: where the showing of the text
  // changed from, whether to beep, whether the label line is to be switched.
  const EditResult& last_edit() const { return last_edit_; }

  const LineEntry& entry() const { return entry_; }
  // The text entered, once the entry has ended.
  const std::string& result() const { return entry_.entry_text; }

 private:
  EntryStep act(EditResult edit);
  EntryStep put_group_in();

  KeyOrigin origin_;
  LineEntry entry_;
  std::string group_;  // typed bytes collected, not yet put in
  std::optional<PcKey> held_;
  EditResult last_edit_;
};

}  // namespace nublo
