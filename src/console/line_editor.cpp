/*
 * Gathers typed bytes into a group that put_in applies whole, while other keys go to apply_key.
 * Both results pass through act, which keeps them for last_edit() and turns them into the returned
 * step.
 */
#include "console/line_editor.h"

namespace nublo {

void LineEditor::start() {
  entry_ = LineEntry{};
  group_.clear();
  held_.reset();
  last_edit_ = EditResult{};
}

EntryStep LineEditor::act(EditResult edit) {
  last_edit_ = edit;
  switch (edit.outcome) {
    case EditOutcome::enter:
      return EntryStep::ended;
    case EditOutcome::break_key:
      return EntryStep::broke_off;
    case EditOutcome::go_on:
    case EditOutcome::switch_label_line:
      break;
  }
  return EntryStep::goes_on;
}

EntryStep LineEditor::put_group_in() {
  const EditResult edit = put_in(entry_, group_);
  // Cleared even when put_in refused the group, so the same bytes are not tried again.
  group_.clear();
  return act(edit);
}

EntryStep LineEditor::feed(PcKey key) {
  if (puts_in(key, origin_)) {
    group_ += static_cast<char>(key.code);
    if (group_.size() >= typed_group_limit) return put_group_in();
    // Nothing has changed yet: the group waits for the bytes that came with it.
    last_edit_ = EditResult{};
    return EntryStep::goes_on;
  }
  // The group goes in first, so the held key later acts on text that already has those bytes.
  if (collecting()) {
    held_ = key;
    return put_group_in();
  }
  return act(apply_key(entry_, key, origin_));
}

EntryStep LineEditor::end_group() {
  if (!collecting()) return EntryStep::goes_on;
  return put_group_in();
}

std::optional<PcKey> LineEditor::take_held() {
  std::optional<PcKey> key = held_;
  held_.reset();
  return key;
}

}  // namespace nublo
