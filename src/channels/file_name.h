// File names: turning a typed name into its canonical name (drive, path from
// the root, upper case, a name part of at most eight characters and an
// extension of at most three). Pure: the current drive and directories are given.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nublo {

// The drives that exist and the current directory of each, as its components
// from the root (none for the root itself), in canonical form.
struct DriveContext {
  char current_drive = 'C';
  std::map<char, std::vector<std::string>> current_directories;
};

inline constexpr std::size_t canonical_name_limit = 128;

// A name after resolution: its canonical name, and the path it gave, with its
// components as typed, for finding the file on the host.
struct ResolvedName {
  std::string canonical;
  char drive = 'C';
  // The name gave its path from the root; otherwise it starts in the drive's
  // current directory, of which the first directories_kept components stay.
  bool from_root = false;
  std::size_t directories_kept = 0;
  // The name's own components as typed, "." and ".." applied. The last one
  // names the file unless names_directory.
  std::vector<std::string> components;
  // The canonical name ends with a separator: it names a directory.
  bool names_directory = false;
};

// Resolves a non-empty name. Throws RunFailure 64 for a name that breaks
// the rules and 68 when the drive's current directory is needed and the
// drive does not exist.
ResolvedName resolve_name(std::string_view name, const DriveContext& drives);
std::string resolve_file_name(std::string_view name, const DriveContext& drives);

// The canonical form of one typed component other than "." and "..": folded
// to upper case, a dot put in before a ninth character of the name part, the
// extension cut to three characters; nullopt for a component that may not be
// typed (a forbidden character, a leading dot, a second dot).
std::optional<std::string> canonical_component(std::string_view component);

// How a component of the host's working directory is written in the current
// directory: in canonical form where a typed name could hold it, else whole
// in upper case, a form that no typed name resolves to.
std::string directory_component_form(std::string_view host_component);

}  // namespace nublo
