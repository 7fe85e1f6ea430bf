#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "batch/tree_output.h"

namespace nublo {
namespace {

// A name's components below DIR, as cp --parents takes them: a leading
// slash, "." and empty components go, and ".." refuses the name wherever
// it stands; "..." and ".x" are names like any other.
TEST(TreeName, ComponentsBelowTheDirectory) {
  struct Case {
    std::string input;
    std::optional<std::vector<std::string>> directories;
    std::string last;
    std::string output;  // in "out"
  };
  const std::vector<std::string> none;
  const Case cases[] = {
      {"x.txt", none, "x.txt", "out/x.txt"},
      {"a/b/x.txt", std::vector<std::string>{"a", "b"}, "x.txt", "out/a/b/x.txt"},
      {"./a//./b/x.txt", std::vector<std::string>{"a", "b"}, "x.txt", "out/a/b/x.txt"},
      {"/abs/x.txt", std::vector<std::string>{"abs"}, "x.txt", "out/abs/x.txt"},
      {"//abs//x.txt", std::vector<std::string>{"abs"}, "x.txt", "out/abs/x.txt"},
      {".../.x/x..txt", std::vector<std::string>{"...", ".x"}, "x..txt", "out/.../.x/x..txt"},
      {"a b/\n/x", std::vector<std::string>{"a b", "\n"}, "x", "out/a b/\n/x"},
      {"a/b/", std::vector<std::string>{"a"}, "b", "out/a/b"},
      {"..", std::nullopt, "", "out/.."},
      {"../x.txt", std::nullopt, "", "out/../x.txt"},
      {"a/../x.txt", std::nullopt, "", "out/a/../x.txt"},
      {"/a/..", std::nullopt, "", "out/a/.."},
  };
  for (const Case& c : cases) {
    const std::optional<TreeName> name = tree_name(c.input);
    EXPECT_EQ(name.has_value(), c.directories.has_value()) << c.input;
    if (name && c.directories) {
      EXPECT_EQ(name->directories, *c.directories) << c.input;
      EXPECT_EQ(name->last, c.last) << c.input;
      EXPECT_EQ(name->absolute, c.input[0] == '/') << c.input;
    }
    EXPECT_EQ(tree_output_name("out", c.input), c.output) << c.input;
    EXPECT_EQ(tree_output_name("out/", c.input), c.output) << c.input;
  }
}

// A failure that names the open directory by its /proc path names it as
// the run shows it; any other name stays.
TEST(TreePlace, FailuresNameTheDirectoryAsShown) {
  TreePlace place;
  place.by_path = "/proc/self/fd/4";
  place.directory = "out/a";
  EXPECT_EQ(place.shown(PathFailure{EACCES, {}, "cannot make a new file in", "/proc/self/fd/4"})
                .context_name,
            "out/a");
  EXPECT_EQ(place.shown(PathFailure{EACCES, {}, "in", "/proc/self/fd/42"}).context_name,
            "/proc/self/fd/42");
}

}  // namespace
}  // namespace nublo
