/*
 * Turns a typed name into its canonical text and, beside it, the list of its components as typed.
 * resolve_name() takes off the drive, lays down the root and, if needed, the drive's current
 * directory, then walks the rest separator by separator: canonical_component() folds each piece
 * and CanonicalBuilder joins them. The builder's starts_ and the kept directories plus typed
 * components count the same components, so ".." must take one from both. A name that breaks a rule
 * ends in bad_name(), which throws.
 */
#include "channels/file_name.h"

#include <cstdint>

#include "base/ascii.h"
#include "base/run_failure.h"

namespace nublo {
namespace {

[[noreturn]] void bad_name() { throw RunFailure{failure_code::bad_file_name}; }

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_forbidden(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // The cast keeps bytes from 128 up out of this test where char is signed and they would be
  // negative.
  if (byte < 32) return true;
  switch (c) {
    case '"':
    case '+':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_wildcard(char c) { return c == '*' || c == '?'; }

// Builds the canonical name component by component, keeping where each
// component starts so that ".." can take the one before it off again.
class CanonicalBuilder {
 public:
  explicit CanonicalBuilder(char drive) {
    text_ += drive;
    text_ += ':';
  }

  void root(char separator) { append(std::string_view(&separator, 1)); }

  void directory(std::string_view form) {
    starts_.push_back(text_.size());
    append(form);
    append("\\");
  }

  // A component and the separator that ended it (0 at the end of the name).
  void component(std::string_view form, char separator) {
    starts_.push_back(text_.size());
    append(form);
    if (separator != 0) append(std::string_view(&separator, 1));
  }

  // "." or "..": its dots are part of the name until the component ends, and
  // then go, with the component before them for "..".
  void dots(std::size_t count) {
    const std::size_t start = text_.size();
    // The dots are added only to be measured: after 127 characters, ".." makes 129 and fails,
    // although the result would be shorter.
    append(std::string_view("..", count));
    text_.resize(start);
    if (count == 2) {
      if (starts_.empty()) bad_name();  // above the root
      text_.resize(starts_.back());
      starts_.pop_back();
    }
  }

  const std::string& text() const { return text_; }

 private:
  void append(std::string_view part) {
    text_ += part;
    if (text_.size() > canonical_name_limit) bad_name();
  }

  std::string text_;
  std::vector<std::size_t> starts_;
};

}  // namespace

// The ninth name character opens the extension, so "longfilename" gives "LONGFILE.NAM", while
// "longfilename.txt" is refused because its typed dot is then the second. An empty component gives
// an empty form, not nullopt.
std::optional<std::string> canonical_component(std::string_view component) {
  std::string form;
  std::size_t name_length = 0;
  std::size_t extension_length = 0;
  bool dot = false;
  for (const char c : component) {
    if (is_forbidden(c)) return std::nullopt;
    if (c == '.') {
      if (dot || form.empty()) return std::nullopt;  // a second dot, a leading dot
      dot = true;
      form += '.';
      continue;
    }
    if (!dot) {
      if (++name_length == 9) {
        dot = true;  // the ninth character begins the extension
        form += '.';
      } else {
        form += ascii_upper(c);
        continue;
      }
    }
    if (++extension_length <= 3) form += ascii_upper(c);
  }
  return form;
}

std::string directory_component_form(std::string_view host_component) {
  std::optional<std::string> form = canonical_component(host_component);
  return form ? *form : ascii_upper(host_component);
}

ResolvedName resolve_name(std::string_view name, const DriveContext& drives) {
  ResolvedName resolved;
  resolved.drive = drives.current_drive;
  if (name.size() >= 2 && name[1] == ':') {
    resolved.drive = ascii_upper(name[0]);
    name.remove_prefix(2);
  }
  CanonicalBuilder canonical(resolved.drive);

  // A path from the root does not look the drive up, so a drive that does not exist is refused
  // here only for a name that needs its current directory.
  if (!name.empty() && is_separator(name.front())) {
    resolved.from_root = true;
    canonical.root(name.front());
    name.remove_prefix(1);
  } else {
    const auto found = drives.current_directories.find(resolved.drive);
    if (found == drives.current_directories.end()) {
      throw RunFailure{failure_code::device_unavailable};
    }
    canonical.root('\\');
    for (const std::string& directory : found->second) canonical.directory(directory);
    resolved.directories_kept = found->second.size();
  }

  std::string_view last_typed;
  while (true) {
    std::size_t end = 0;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view typed = name.substr(0, end);
    const char separator = end < name.size() ? name[end] : 0;
    last_typed = typed;
    if (typed == "." || typed == "..") {
      canonical.dots(typed.size());
      if (typed.size() == 2) {
        // Typed components go first, then those of the current directory: from A\B, "..\X" leaves
        // one directory kept and X typed. dots() has already thrown at the root, so the count
        // cannot pass below zero.
        if (resolved.components.empty()) {
          --resolved.directories_kept;
        } else {
          resolved.components.pop_back();
        }
      }
    } else if (!typed.empty() || separator != 0) {
      // An empty component is kept when a separator ends it, so a doubled separator stays in the
      // canonical name; the empty rest after a final separator is skipped.
      const std::optional<std::string> form = canonical_component(typed);
      if (!form) bad_name();
      canonical.component(*form, separator);
      resolved.components.emplace_back(typed);
    }
    if (separator == 0) break;
    name.remove_prefix(end + 1);
  }
  for (const char c : last_typed) {
    if (is_wildcard(c)) bad_name();
  }
  resolved.canonical = canonical.text();
  // The text holds at least the drive, colon and root separator, so back() is valid.
  resolved.names_directory = is_separator(resolved.canonical.back());
  return resolved;
}

std::string resolve_file_name(std::string_view name, const DriveContext& drives) {
  return resolve_name(name, drives).canonical;
}

}  // namespace nublo
