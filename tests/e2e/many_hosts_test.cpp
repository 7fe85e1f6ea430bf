// The README's recipe for a job spread over several machines with GNU
// parallel, run through a stand-in for ssh that runs each command here in a
// home of its own (GNU parallel skips the transfers for the local host, so a
// real remote is what the recipe needs): every output comes back whole, the
// remote side is cleaned up, and the reports' counts add up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "batch_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;

bool installed(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

class ManyHosts : public BatchTest {};

TEST_F(ManyHosts, GnuParallelSpreadsAJobAndItsCountsAddUp) {
  for (const char* tool : {"parallel", "rsync", "jq"}) {
    if (!installed(tool)) GTEST_SKIP() << tool << " is not installed (scripts/test.sh installs it)";
  }
  const fs::path home = path("remote-home");
  fs::create_directories(home);
  fs::create_directories(path("job"));
  // ssh's options and the host dropped, the command run in the stand-in's
  // home with the login shell sshd would set: GNU parallel's remote wrapper
  // runs `exec $SHELL`, which without it does nothing and succeeds.
  write_file("fake-ssh",
             "#!/bin/sh\n"
             "while [ $# -gt 0 ]; do\n"
             "  case $1 in\n"
             "    -o|-l|-p|-i|-S|-F) shift 2 ;;\n"
             "    -*) shift ;;\n"
             "    *) break ;;\n"
             "  esac\n"
             "done\n"
             "shift\n"
             "[ \"${1-}\" = -- ] && shift\n"
             "cd \"$FAKE_HOME\" || exit 255\n"
             "HOME=$FAKE_HOME SHELL=/bin/sh exec sh -c \"$*\"\n");
  ASSERT_EQ(::chmod(path("fake-ssh").c_str(), 0755), 0);
  const std::string texts[] = {"one\r\ntwo\x0c", "three\x1a\r\n", text_input(200000, 3)};
  const std::string names[] = {"a.txt", "b.txt", "c.txt"};
  std::size_t lines = 0;
  for (int i = 0; i < 3; ++i) {
    write_file("job/" + names[i], texts[i]);
    lines += static_cast<std::size_t>(std::count(texts[i].begin(), texts[i].end(), '\r'));
  }
  DetachedOptions options;
  options.argv = {"/bin/sh", "-c",
                  "parallel --ssh \"$1\" --sshlogin fakehost --transferfile {} --return "
                  "{.}.clean --cleanup --joblog nublo.joblog "
                  "nublo --batch --replace --report -- {} {.}.clean ::: *.txt > reports.jsonl && "
                  "jq -s 'map(.lines_copied) | add' reports.jsonl",
                  "sh", path("fake-ssh").string()};
  options.working_directory = path("job");
  const char* search = std::getenv("PATH");
  options.env = {{"PATH", nublo_binary().parent_path().string() + ":" + (search ? search : "")},
                 {"FAKE_HOME", home.string()}};
  // As under CI, where no login set it: the stand-in alone must supply it.
  options.unset_env = {"SHELL"};
  const BatchEnd ended = run_to_end(options);
  ASSERT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
  EXPECT_EQ(ended.out, std::to_string(lines) + "\n");
  for (int i = 0; i < 3; ++i) {
    const std::string clean = fs::path(names[i]).stem().string() + ".clean";
    EXPECT_TRUE(same_bytes(read_file("job/" + clean), filtered(texts[i]))) << clean;
  }
  EXPECT_TRUE(fs::is_empty(home)) << "--cleanup left files on the remote side";
}

}  // namespace
}  // namespace nublo::e2e
