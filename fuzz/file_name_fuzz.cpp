// Fuzzes file-name resolution: any bytes as a name, resolved against a few
// current directories, give either failure 64 or 68 or a canonical name that
// keeps every rule of the canonical form and resolves to itself again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_failure.h"
#include "channels/file_name.h"
#include "fuzz_support.h"

namespace nublo {
namespace {

struct Context {
  DriveContext drives;
  // Every directory of the current directory is in the form a typed name
  // resolves to, so a canonical name that keeps them resolves to itself.
  bool typeable = true;
};

DriveContext drive_c(std::vector<std::string> directories) {
  DriveContext drives;
  drives.current_drive = 'C';
  drives.current_directories['C'] = std::move(directories);
  return drives;
}

std::vector<Context> make_contexts() {
  std::vector<Context> contexts;
  contexts.push_back({drive_c({}), true});
  contexts.push_back({drive_c({"WORK"}), true});
  contexts.push_back({drive_c({"A", "B.C", "LONGNAME.EXT"}), true});
  // Twelve directories of eight characters: 111 characters before the name.
  contexts.push_back({drive_c(std::vector<std::string>(12, "DIRNAME1")), true});
  // The current drive does not exist: a name without a root needs it.
  DriveContext missing = drive_c({"WORK"});
  missing.current_drive = 'D';
  contexts.push_back({missing, true});
  // Host directories that no typed name can give, in the form the host's
  // working directory is written in.
  contexts.push_back(
      {drive_c({directory_component_form("Long Directory"), directory_component_form("a+b"),
                directory_component_form(".hidden")}),
       false});
  return contexts;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_forbidden(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || std::string_view("\"+,:;<=>[]|").find(c) != std::string_view::npos;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The components after the root; a separator at the very end gives none.
std::vector<std::string_view> components_of(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    std::size_t end = 0;
    while (end < path.size() && !is_separator(path[end])) ++end;
    parts.push_back(path.substr(0, end));
    path.remove_prefix(end < path.size() ? end + 1 : end);
  }
  return parts;
}

// A typed component in canonical form: no forbidden byte, no lower case, not
// "." or "..", no leading dot, at most one dot, a name part of at most eight
// and an extension of at most three characters.
void check_typed_component(std::string_view part) {
  NUBLO_FUZZ_CHECK(part != "." && part != "..");
  NUBLO_FUZZ_CHECK(part.empty() || part.front() != '.');
  const std::size_t dot = part.find('.');
  NUBLO_FUZZ_CHECK(dot == std::string_view::npos ||
                   part.find('.', dot + 1) == std::string_view::npos);
  const std::size_t name_length = dot == std::string_view::npos ? part.size() : dot;
  NUBLO_FUZZ_CHECK(name_length <= 8);
  NUBLO_FUZZ_CHECK(dot == std::string_view::npos || part.size() - dot - 1 <= 3);
  for (const char c : part) {
    NUBLO_FUZZ_CHECK(!is_forbidden(c));
    NUBLO_FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
  }
  // The canonical form of a canonical component is itself.
  const std::optional<std::string> again = canonical_component(part);
  NUBLO_FUZZ_CHECK(again && *again == part);
}

void check_resolved(std::string_view name, const Context& context, const ResolvedName& resolved) {
  const std::string& canonical = resolved.canonical;
  const bool has_drive = name.size() >= 2 && name[1] == ':';
  const std::string_view rest = has_drive ? name.substr(2) : name;
  const bool from_root = !rest.empty() && is_separator(rest.front());

  NUBLO_FUZZ_CHECK(canonical.size() >= 3 && canonical.size() <= canonical_name_limit);
  NUBLO_FUZZ_CHECK(canonical[0] == (has_drive ? upper(name[0]) : context.drives.current_drive));
  NUBLO_FUZZ_CHECK(canonical[1] == ':');
  NUBLO_FUZZ_CHECK(canonical[2] == (from_root ? rest.front() : '\\'));
  NUBLO_FUZZ_CHECK(resolved.drive == canonical[0]);
  NUBLO_FUZZ_CHECK(resolved.from_root == from_root);
  NUBLO_FUZZ_CHECK(resolved.names_directory == is_separator(canonical.back()));
  for (const char c : canonical) NUBLO_FUZZ_CHECK(!(c >= 'a' && c <= 'z'));

  // The directories kept from the current directory come first, then the
  // name's own components, each in the canonical form of what was typed.
  const std::vector<std::string_view> parts = components_of(std::string_view(canonical).substr(3));
  std::size_t available = 0;
  if (!from_root) available = context.drives.current_directories.at(canonical[0]).size();
  NUBLO_FUZZ_CHECK(resolved.directories_kept <= available);
  NUBLO_FUZZ_CHECK(parts.size() == resolved.directories_kept + resolved.components.size());
  for (std::size_t i = 0; i < resolved.directories_kept; ++i) {
    NUBLO_FUZZ_CHECK(parts[i] == context.drives.current_directories.at(canonical[0])[i]);
    if (context.typeable) check_typed_component(parts[i]);
  }
  for (std::size_t i = 0; i < resolved.components.size(); ++i) {
    const std::string_view part = parts[resolved.directories_kept + i];
    check_typed_component(part);
    const std::optional<std::string> form = canonical_component(resolved.components[i]);
    NUBLO_FUZZ_CHECK(form && *form == part);
  }
  if (!resolved.names_directory && !parts.empty()) {
    NUBLO_FUZZ_CHECK(parts.back().find_first_of("*?") == std::string_view::npos);
  }

  // A canonical name holds its drive and its whole path, so wherever it is
  // resolved again it gives itself: in its own context and from the root.
  // That needs the directories it kept to be in typed form.
  if (context.typeable || resolved.directories_kept == 0) {
    NUBLO_FUZZ_CHECK(resolve_file_name(canonical, context.drives) == canonical);
    NUBLO_FUZZ_CHECK(resolve_file_name(canonical, drive_c({})) == canonical);
  }
}

void check_failure(std::string_view name, const Context& context, const RunFailure& failure) {
  const bool has_drive = name.size() >= 2 && name[1] == ':';
  const std::string_view rest = has_drive ? name.substr(2) : name;
  const bool from_root = !rest.empty() && is_separator(rest.front());
  const char drive = has_drive ? upper(name[0]) : context.drives.current_drive;
  const bool drive_missing = !context.drives.current_directories.contains(drive);
  NUBLO_FUZZ_CHECK(failure.code == failure_code::bad_file_name ||
                   failure.code == failure_code::device_unavailable);
  // 68 exactly when the drive's current directory is needed and there is none.
  NUBLO_FUZZ_CHECK((failure.code == failure_code::device_unavailable) ==
                   (!from_root && drive_missing));
}

}  // namespace
}  // namespace nublo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nublo;
  static const std::vector<Context> contexts = make_contexts();
  if (size == 0) return 0;  // an empty name fails before resolution
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  for (const Context& context : contexts) {
    try {
      const ResolvedName resolved = resolve_name(name, context.drives);
      NUBLO_FUZZ_CHECK(resolve_file_name(name, context.drives) == resolved.canonical);
      check_resolved(name, context, resolved);
    } catch (const RunFailure& failure) {
      check_failure(name, context, failure);
    }
  }
  return 0;
}
