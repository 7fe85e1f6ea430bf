// The README's recipe for a tree cleaned over several machines with GNU
// parallel, read from the README as it stands and run by bash through a
// stand-in for ssh (a script named `ssh` first on PATH that runs the command
// here, in a home of the host's own), over names that hold every awkward
// byte: every output comes back exact with its relative name, nothing is
// left on the hosts, a job the stand-in fails is nonzero in the job log and
// named by the recipe's last check. And the manual carries the same recipe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;

bool installed(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string source_file(const std::string& name) {
  std::ifstream in(fs::path(NUBLO_SOURCE_DIR) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text between the line `open` and the next line `close` after the
// line `heading` of `text`; empty when there is none.
std::string block_after(const std::string& text, const std::string& heading,
                        const std::string& open, const std::string& close) {
  const auto at = text.find("\n" + heading + "\n");
  if (at == std::string::npos) return {};
  const auto start = text.find("\n" + open + "\n", at);
  if (start == std::string::npos) return {};
  const auto body = start + open.size() + 2;
  const auto end = text.find("\n" + close + "\n", body - 1);
  if (end == std::string::npos) return {};
  return text.substr(body, end + 1 - body);
}

std::string readme_recipe() {
  return block_after(source_file("README.md"), "### Many machines", "```bash", "```");
}

// A line of an example in the manual as it reads: the escapes of a minus,
// a backslash and a quote taken back; any other escape is kept, so that
// the text differs.
std::string unescaped_roff(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\\-") == 0) {
      plain += '-';
      ++i;
    } else if (text.compare(i, 2, "\\e") == 0) {
      plain += '\\';
      ++i;
    } else if (text.compare(i, 4, "\\(aq") == 0) {
      plain += '\'';
      i += 3;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// ssh as a stand-in: its options and the host read as ssh reads them, the
// command run here by sh, as sshd runs it, in the host's home, with
// standard input and output passed through. Each call's host is written to
// $FAKE_CALLS; a call to host1 waits until host2 has had one (for 30 s at
// most, once), so that a recipe which sends every job to one host cannot
// pass by its jobs' timing. With $FAIL_MARK set, a job whose input holds it
// sends the first bytes of its output and fails as a lost connection does
// (255).
constexpr std::string_view fake_ssh = R"(#!/bin/sh
while [ $# -gt 0 ]; do
  case $1 in
    --) shift; break ;;
    -[bcDEeFIiJLlmOopQRSWw]) shift 2 ;;
    -*) shift ;;
    *) break ;;
  esac
done
host=$1
shift
home=$FAKE_HOSTS/$host
[ -d "$home" ] || { echo "ssh: Could not resolve hostname $host" >&2; exit 255; }
echo "$host" >>"$FAKE_CALLS"
if [ "$host" = host1 ]; then
  tries=0
  until grep -qx host2 "$FAKE_CALLS" || [ -e "$FAKE_CALLS.no-host2" ]; do
    [ $tries -lt 300 ] || : >"$FAKE_CALLS.no-host2"
    sleep 0.1
    tries=$((tries + 1))
  done
fi
cd "$home" || exit 255
export HOME="$home"
[ -n "${FAIL_MARK-}" ] || exec sh -c "$*"
input=$home/.input.$$
cat >"$input"
if LC_ALL=C grep -qF "$FAIL_MARK" "$input"; then
  sh -c "$*" <"$input" | head -c 5
  rm -f "$input"
  exit 255
fi
sh -c "$*" <"$input"
status=$?
rm -f "$input"
exit $status
)";

// The inputs' names below the tree, every awkward byte among them.
const std::vector<std::string> input_names = {"a b.txt",
                                              "q'uote.txt",
                                              "d$ollar.txt",
                                              "s*tar.txt",
                                              "semi;colon.txt",
                                              "back\\slash.txt",
                                              "tab\there.txt",
                                              "new\nline.txt",
                                              "-lead.txt",
                                              "utf8-\xc3\xa9.txt",
                                              "latin1-\xe9.txt",
                                              "sub dir/deeper/x.txt",
                                              "sub dir/deeper/-y;$'\n.txt",
                                              "big.txt"};

// A line of the job log: its exit value and its command.
struct JobLine {
  std::string exit_value;
  std::string command;
};

std::vector<JobLine> job_log(const std::string& text) {
  std::vector<JobLine> lines;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (int i = 0; i < 8; ++i) {
      const auto tab = line.find('\t', from);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    if (fields.size() != 8) {
      ADD_FAILURE() << "a job log line of fewer than 9 fields: " << line;
      continue;
    }
    lines.push_back({fields[6], line.substr(from)});
  }
  return lines;
}

// Every file below `root`, by its name relative to `root`.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) names.insert(entry.path().lexically_relative(root).string());
  }
  return names;
}

class ManyHosts : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    for (const char* tool : {"bash", "parallel"}) {
      if (!installed(tool))
        GTEST_SKIP() << tool << " is not installed (scripts/test.sh installs it)";
    }
    recipe_ = readme_recipe();
    ASSERT_NE(recipe_, "") << "no ```bash block under \"### Many machines\" in README.md";
    for (const char* dir : {"bin", "home", "hosts/host1", "hosts/host2", "tree/clean"})
      fs::create_directories(path(dir));
    write_file("bin/ssh", fake_ssh);
    ASSERT_EQ(::chmod(path("bin/ssh").c_str(), 0755), 0);
    for (std::size_t i = 0; i < input_names.size(); ++i) {
      const std::string& name = input_names[i];
      fs::create_directories(path("tree/" + name).parent_path());
      texts_[name] = name == "big.txt" ? text_input(1u << 20, 7)
                                       : "text of " + name + "\r\n\x0c" + "more\x1a\r\n" +
                                             std::string(i * 100, 'x');
      write_file("tree/" + name, texts_[name]);
    }
    // Not inputs: other endings, and an output of an earlier run.
    write_file("tree/NOTES.TXT", "upper case\r\n\x1a");
    write_file("tree/readme.md", "not text\x1a");
    write_file("tree/clean/old.txt", "an earlier output\r\n\x1a");
  }

  // The recipe run by bash in the tree; `fail_mark` set makes the stand-in
  // fail each job whose input holds it.
  BatchEnd run_recipe(const std::string& fail_mark = {}) {
    fs::remove(path("calls"));
    fs::remove(path("calls.no-host2"));
    DetachedOptions options;
    options.argv = {"/bin/bash", "-c", recipe_};
    options.working_directory = path("tree");
    const char* search = std::getenv("PATH");
    options.env = {{"PATH", path("bin").string() + ":" + nublo_binary().parent_path().string() +
                                ":" + (search ? search : "")},
                   {"HOME", path("home").string()},
                   {"FAKE_HOSTS", path("hosts").string()},
                   {"FAKE_CALLS", path("calls").string()},
                   {"LANG", "C.UTF-8"}};
    options.unset_env = {"SHELL", "LC_ALL", "LC_CTYPE", "PARALLEL", "PARALLEL_SHELL"};
    if (!fail_mark.empty()) options.env.emplace_back("FAIL_MARK", fail_mark);
    // Longer than the stand-in's wait for host2, so that a recipe that
    // never reaches host2 fails on the hosts, not on the time.
    DetachedRun run(options);
    const auto status = run.wait_exit(std::chrono::seconds(60));
    if (!status) ADD_FAILURE() << "the recipe did not end";
    return {status.value_or(ExitStatus::exit_code(-1)), run.out(), run.err()};
  }

  // Each input's output is its text filtered, but for those in `kept`,
  // which hold the text given there; nothing else is in clean/.
  void expect_outputs(const std::map<std::string, std::string>& kept = {},
                      const std::set<std::string>& missing = {}) {
    std::set<std::string> expected = {"old.txt"};
    for (const auto& name : input_names) {
      if (missing.count(name)) continue;
      expected.insert(name);
      const auto k = kept.find(name);
      const std::string want = k == kept.end() ? filtered(texts_.at(name)) : k->second;
      EXPECT_TRUE(same_bytes(read_file("tree/clean/" + name), want)) << name;
    }
    EXPECT_EQ(files_below(path("tree/clean")), expected);
    EXPECT_EQ(read_file("tree/clean/old.txt"), "an earlier output\r\n\x1a");
  }

  void expect_hosts_left_empty() {
    EXPECT_TRUE(fs::is_empty(path("hosts/host1"))) << "left on host1";
    EXPECT_TRUE(fs::is_empty(path("hosts/host2"))) << "left on host2";
  }

  std::string recipe_;
  std::map<std::string, std::string> texts_;
};

TEST_F(ManyHosts, TheReadmeRecipeCleansATreeOfAnyNamesOverBothHosts) {
  const BatchEnd ended = run_recipe();
  ASSERT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
  EXPECT_EQ(ended.out, "") << "the last check named an input";
  EXPECT_EQ(ended.err, "");
  expect_outputs();
  expect_hosts_left_empty();
  const auto jobs = job_log(read_file("tree/nublo.joblog"));
  EXPECT_EQ(jobs.size(), input_names.size());
  for (const auto& job : jobs) EXPECT_EQ(job.exit_value, "0") << job.command;
  const std::string calls = read_file("calls");
  EXPECT_NE(calls.find("host1\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("host2\n"), std::string::npos) << calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), std::ssize(input_names)) << calls;

  // Again: the outputs are not taken as inputs, and the same clean/ comes.
  const BatchEnd again = run_recipe();
  ASSERT_EQ(again.status, ExitStatus::exit_code(0)) << again.err;
  EXPECT_EQ(again.out, "");
  expect_outputs();
  EXPECT_EQ(job_log(read_file("tree/nublo.joblog")).size(), input_names.size());
}

// Two jobs the stand-in fails after their output began to come back: one
// whose input has no output yet, one whose old output is older than its
// changed input. Each is nonzero in the job log and named by the last
// check; the old output stays as it was, no part of a file is left; an
// output removed before the run comes back.
TEST_F(ManyHosts, AFailedJobIsNonzeroInTheLogAndNamedByTheCheck) {
  ASSERT_EQ(run_recipe().status, ExitStatus::exit_code(0));
  const std::string mark = "FAIL THIS JOB";
  const std::string latin1 = "latin1-\xe9.txt";
  const std::string newline = "new\nline.txt";
  const std::string old_output = read_file("tree/clean/" + newline);
  texts_[latin1] += mark;
  write_file("tree/" + latin1, texts_[latin1]);
  texts_[newline] += mark;
  write_file("tree/" + newline, texts_[newline]);
  fs::remove(path("tree/clean/" + latin1));
  fs::remove(path("tree/clean/tab\there.txt"));
  fs::last_write_time(path("tree/clean/" + newline),
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));

  const BatchEnd ended = run_recipe(mark);
  ASSERT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
  std::multiset<std::string> named;
  std::istringstream out(ended.out);
  for (std::string line; std::getline(out, line);) named.insert(line);
  EXPECT_EQ(named, (std::multiset<std::string>{"not cleaned: $'./latin1-\\351.txt'",
                                               "not cleaned: $'./new\\nline.txt'"}))
      << ended.out;
  expect_outputs({{newline, old_output}}, {latin1});
  expect_hosts_left_empty();

  const auto jobs = job_log(read_file("tree/nublo.joblog"));
  EXPECT_EQ(jobs.size(), input_names.size());
  std::vector<std::string> failed;
  for (const auto& job : jobs) {
    if (job.exit_value != "0") {
      EXPECT_EQ(job.exit_value, "255") << job.command;
      failed.push_back(job.command);
    }
  }
  ASSERT_EQ(failed.size(), 2u);
  const auto naming = [&](const std::string& part) {
    return std::count_if(failed.begin(), failed.end(), [&](const std::string& command) {
      return command.find(part) != std::string::npos;
    });
  };
  EXPECT_EQ(naming("latin1-"), 1) << failed[0] << "\n" << failed[1];
  EXPECT_EQ(naming("line.txt"), 1) << failed[0] << "\n" << failed[1];
}

// The manual's example is the README's recipe, line for line.
TEST(ManyHostsRecipe, TheManualCarriesTheReadmeRecipe) {
  const std::string recipe = readme_recipe();
  ASSERT_NE(recipe, "");
  const std::string page = source_file("man/nublo.1");
  const auto at = page.find("clean_on_host() {");
  ASSERT_NE(at, std::string::npos) << "no recipe for many machines in the manual";
  const auto start = page.rfind("\n.EX\n", at);
  const auto end = page.find("\n.EE\n", at);
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(unescaped_roff(page.substr(start + 5, end + 1 - (start + 5))), recipe);
}

}  // namespace
}  // namespace nublo::e2e
