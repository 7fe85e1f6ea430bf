// nublo --batch --parents -t DIR: a tree cleaned into a mirror tree, each
// input at DIR/the name as given, the directories made on the way as cp
// makes them; names with .. and symbolic links below DIR refused alone, so
// that nothing is ever written outside DIR.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "batch_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;

// Every entry below `root` by its path relative to it: a file's bytes, or
// "(directory)", "(link)".
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      tree[name] = "(link)";
    } else if (entry.is_directory()) {
      tree[name] = "(directory)";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      tree[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

mode_t mode_of(const fs::path& file) {
  struct stat status {};
  return ::lstat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class BatchTree : public BatchTest {
 protected:
  // A shell command line run in the test's directory, as a user types it.
  DetachedOptions shell(const std::string& command, mode_t umask = 022) const {
    DetachedOptions options;
    options.argv = {"/bin/sh", "-c", command, "sh", nublo_binary().string()};
    options.working_directory = dir();
    options.env = {{"LANG", "C.UTF-8"}};
    options.unset_env = {"LC_ALL", "LC_CTYPE"};
    options.umask = umask;
    return options;
  }

  // The tree `out/src` should be for the tree `src`: the same names, each
  // file's text filtered.
  std::map<std::string, std::string> mirror_of(const std::string& source) const {
    std::map<std::string, std::string> expected = tree_of(path(source));
    for (auto& [name, bytes] : expected)
      if (bytes != "(directory)") bytes = filtered(bytes);
    return expected;
  }
};

// The names of a real tree hold anything: blanks, quotes, $, *, ;, a
// backslash, a tab, a newline, a leading -, UTF-8 and Latin-1 bytes, and the
// same last name in several folders. find -print0 | xargs -0 mirrors them
// exactly, in one run or in runs of three names; --replace gives the same
// tree again and again.
TEST_F(BatchTree, AnAwkwardTreeIsMirroredExactly) {
  const std::vector<std::string> files = {
      "src/plain.txt",         "src/a b/it's \"quoted\".txt",
      "src/$HOME*;\\/x.txt",   "src/tab\there/new\nline.txt",
      "src/-lead/-dash.txt",   "src/caf\xc3\xa9/\xe9t\xe9.txt",
      "src/one/same.txt",      "src/two/same.txt",
      "src/d1/d2/d3/deep.txt",
  };
  for (const std::string& name : files) {
    fs::create_directories(path(name).parent_path());
    write_file(name, "line\r\n\x1a" + name + "\x0c\r\n");
  }
  const std::map<std::string, std::string> expected = mirror_of("src");
  struct Run {
    std::string what;
    std::string command;
  };
  const std::vector<Run> runs = {
      {"one run", "find src -type f -print0 | xargs -0 \"$1\" --batch --parents -t out"},
      {"runs of three names",
       "find src -type f -print0 | xargs -0 -n 3 \"$1\" --batch --replace --parents -t out"},
      {"again, replaced",
       "find src -type f -print0 | xargs -0 \"$1\" --batch --replace --parents -t out"},
  };
  fs::create_directory(path("out"));
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    const BatchEnd ended = run_to_end(shell(run.command));
    EXPECT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(tree_of(path("out/src")), expected);
    EXPECT_EQ(tree_of(path("out")).size(), expected.size() + 1) << "only out/src in out";
  }
  // Without --replace a run appends, as every batch run does.
  const BatchEnd appended = run_to_end(batch({"--parents", "-t", "out", "src/one/same.txt"}));
  EXPECT_EQ(appended.status, ExitStatus::exit_code(0)) << appended.err;
  EXPECT_EQ(read_file("out/src/one/same.txt"),
            expected.at("one/same.txt") + expected.at("one/same.txt"));
}

// An absolute name is taken below DIR, as cp --parents takes it; "." and
// empty components go.
TEST_F(BatchTree, AnAbsoluteNameIsTakenBelowTheDirectory) {
  fs::create_directories(path("src/sub"));
  write_file("src/sub/a.txt", "one\x0c");
  write_file("src/b.txt", "two\x1a");
  fs::create_directory(path("out"));
  const std::string absolute = path("src/sub/a.txt").string();
  const BatchEnd ended =
      run_to_end(batch({"--report", "--parents", "-t", "out/", absolute, ".//src/./b.txt"}));
  EXPECT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
  const std::string below = "out/" + absolute.substr(1);
  EXPECT_EQ(read_file(below), filtered("one\x0c"));
  EXPECT_EQ(read_file("out/src/b.txt"), filtered("two\x1a"));
  const auto lines = parse_report(ended.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at("output"), below);
  EXPECT_EQ(lines[1].at("output"), "out/src/b.txt");
}

// A name with a ".." component (refused before anything is opened: a
// missing input says so too), a symbolic link met on the way below DIR
// (to a directory outside, planted in a shared tree), and a link at the
// output's own name, with and without --replace: each refused alone with
// its reason, nothing written outside DIR, and the other inputs go on.
TEST_F(BatchTree, DotDotAndLinksBelowTheDirectoryAreRefusedAlone) {
  fs::create_directories(path("src/evil"));
  fs::create_directories(path("src/last"));
  write_file("src/evil/x.txt", "x\r\n");
  write_file("src/last/y.txt", "y\r\n");
  write_file("src/good.txt", "good\r\n");
  fs::create_directories(path("outside"));
  write_file("outside/y.txt", "outside\r\n");
  fs::create_directories(path("out/src/last"));
  fs::create_directory_symlink("../../outside", path("out/src/evil"));
  fs::create_symlink("../../../outside/y.txt", path("out/src/last/y.txt"));
  const auto outside = tree_of(path("outside"));
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "--replace" : "appending");
    fs::remove(path("out/src/good.txt"));
    std::vector<std::string> args = {"--parents",
                                     "-t",
                                     "out",
                                     "src/../src/good.txt",
                                     "src/evil/x.txt",
                                     "src/last/y.txt",
                                     "../" + dir().filename().string() + "/src/good.txt",
                                     "src/../nothing.txt",
                                     "src/good.txt"};
    if (replace) args.insert(args.begin(), "--replace");
    const BatchEnd ended = run_to_end(batch(args));
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    const std::string dot_dot =
        ": has a '..' component, which could lead outside the target directory\n";
    EXPECT_EQ(ended.err,
              "nublo: src/../src/good.txt" + dot_dot +
                  "nublo: out/src/evil: is a symbolic link, not followed below the target "
                  "directory\n"
                  "nublo: out/src/last/y.txt: is a symbolic link, not followed below the target "
                  "directory\n"
                  "nublo: ../" +
                  dir().filename().string() + "/src/good.txt" + dot_dot +
                  "nublo: src/../nothing.txt" + dot_dot);
    EXPECT_EQ(read_file("out/src/good.txt"), filtered("good\r\n"));
    EXPECT_EQ(tree_of(path("outside")), outside);
    EXPECT_TRUE(fs::is_symlink(path("out/src/evil")));
    EXPECT_TRUE(fs::is_symlink(path("out/src/last/y.txt")));
  }
}

// Each name is its own output: two names of one file (hard links in two
// folders) give two outputs; one output named twice (a ./ before the
// name) is written once and the second refused, as -t refuses it.
TEST_F(BatchTree, EachNameIsItsOwnOutput) {
  fs::create_directories(path("src/a"));
  fs::create_directories(path("src/b"));
  write_file("src/a/x.txt", "shared\x0c");
  fs::create_hard_link(path("src/a/x.txt"), path("src/b/x.txt"));
  fs::create_directory(path("out"));
  const BatchEnd ended =
      run_to_end(batch({"--parents", "-t", "out", "src/a/x.txt", "src/b/x.txt", "./src/a/x.txt"}));
  EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
  EXPECT_EQ(ended.err,
            "nublo: ./src/a/x.txt: out/src/a/x.txt was already written by this run, from "
            "src/a/x.txt\n");
  EXPECT_EQ(read_file("out/src/a/x.txt"), filtered("shared\x0c"));
  EXPECT_EQ(read_file("out/src/b/x.txt"), filtered("shared\x0c"));
}

// The directories made take their source directory's mode less the umask,
// set once their files are in (a source directory of mode 0555 still gets
// its file); one that was there keeps its own; a missing input makes none.
TEST_F(BatchTree, DirectoriesAreMadeAsCpMakesThem) {
  fs::create_directories(path("src/open/shut"));
  fs::create_directories(path("src/kept"));
  write_file("src/open/shut/f.txt", "f\r\n");
  write_file("src/kept/g.txt", "g\r\n");
  ASSERT_EQ(::chmod(path("src/open").c_str(), 0775), 0);
  ASSERT_EQ(::chmod(path("src/open/shut").c_str(), 0555), 0);
  fs::create_directories(path("out/src/kept"));
  ASSERT_EQ(::chmod(path("out/src/kept").c_str(), 0700), 0);
  DetachedOptions options = shell(
      "\"$1\" --batch --parents -t out src/open/shut/f.txt src/kept/g.txt src/none/h.txt", 002);
  const BatchEnd ended = run_to_end(options);
  EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
  EXPECT_EQ(ended.err, "nublo: src/none/h.txt: No such file or directory\n");
  EXPECT_EQ(read_file("out/src/open/shut/f.txt"), "f\r\n\r\n");
  EXPECT_EQ(mode_of(path("out/src/open")), 0775u);
  EXPECT_EQ(mode_of(path("out/src/open/shut")), 0555u);
  EXPECT_EQ(mode_of(path("out/src/kept")), 0700u);
  EXPECT_FALSE(fs::exists(path("out/src/none")));

  fs::create_directory(path("out077"));
  const BatchEnd under_077 =
      run_to_end(shell("\"$1\" --batch --parents -t out077 src/open/shut/f.txt", 077));
  EXPECT_EQ(under_077.status, ExitStatus::exit_code(0)) << under_077.err;
  EXPECT_EQ(mode_of(path("out077/src/open")), 0700u);
  EXPECT_EQ(mode_of(path("out077/src/open/shut")), 0500u);
  // The tree can go again.
  for (const char* shut : {"src/open/shut", "out/src/open/shut", "out077/src/open/shut"})
    ::chmod(path(shut).c_str(), 0755);
}

}  // namespace
}  // namespace nublo::e2e
