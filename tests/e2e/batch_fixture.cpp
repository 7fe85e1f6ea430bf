/*
 * Builds the command line and environment of a batch run, starts it detached, waits for its end
 * and hands back its status and captured output. Beside that stand the values the tests compare
 * with: the filter's expected bytes, the expected report, and the run's own report read back
 * through jq. Snapshots of the test directory and polling waits let a test watch files before,
 * during and after a run.
 */
#include "batch_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace nublo::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string filtered_without_end(std::string_view input) {
  std::string bytes = filtered(input);
  // Drops the closing CR LF, so filtered() must give at least two bytes: a shorter result would
  // wrap the unsigned size.
  bytes.resize(bytes.size() - 2);
  return bytes;
}

std::vector<ReportLine> parse_report(const std::string& text) {
  // The process id keeps test processes running at the same time out of each other's file.
  const fs::path file = fs::temp_directory_path() / ("nublo-report-" + std::to_string(::getpid()));
  {
    // The inner block closes the stream, so all bytes are in the file before jq opens it.
    std::ofstream out(file, std::ios::binary);
    out << text;
  }
  // One "key=value" line per key, a blank line after each object.
  const std::string command =
      "jq -r '(to_entries[] | \"\\(.key)=\\(.value)\"), \"\"' < '" + file.string() + "' 2>&1";
  std::FILE* jq = ::popen(command.c_str(), "r");
  EXPECT_NE(jq, nullptr) << "jq cannot be run";
  std::string printed;
  char buffer[4096];
  std::size_t n;
  while (jq && (n = std::fread(buffer, 1, sizeof buffer, jq)) > 0) printed.append(buffer, n);
  const int status = jq ? ::pclose(jq) : -1;
  fs::remove(file);
  EXPECT_EQ(status, 0) << "jq refused the report:\n" << text << "\n" << printed;
  std::vector<ReportLine> lines;
  ReportLine line;
  std::istringstream in(printed);
  for (std::string entry; std::getline(in, entry);) {
    if (entry.empty()) {
      lines.push_back(line);
      line.clear();
      continue;
    }
    // Splits at the first equals sign only: "input=x=1.txt" gives the key input and the value
    // x=1.txt.
    const std::size_t equals = entry.find('=');
    line[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return lines;
}

ReportLine expected_report(const std::string& input_name, const std::string& output_name,
                           std::string_view input) {
  const auto count = [&](char byte) {
    return std::to_string(std::count(input.begin(), input.end(), byte));
  };
  return {{"input", input_name},
          {"output", output_name},
          {"status", "0"},
          {"bytes_read", std::to_string(input.size())},
          {"bytes_written", std::to_string(filtered(input).size())},
          {"lines_copied", count('\r')},
          {"eof_marks_removed", count('\x1a')},
          {"form_feeds_removed", count('\x0c')}};
}

BatchEnd run_to_end(const DetachedOptions& options) {
  DetachedRun run(options);
  const auto status = run.wait_exit();
  if (!status) ADD_FAILURE() << "the run did not end";
  // No process can exit with -1, so a run that timed out also fails the caller's status check.
  return {status.value_or(ExitStatus::exit_code(-1)), run.out(), run.err()};
}

DetachedOptions BatchTest::batch(const std::vector<std::string>& args) const {
  return batch_in(dir(), args);
}

DetachedOptions BatchTest::batch_in(const fs::path& directory,
                                    const std::vector<std::string>& args) const {
  DetachedOptions options;
  options.argv = {nublo_binary().string(), "--batch"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.working_directory = directory;
  options.env = {{"LANG", "C.UTF-8"}};
  // Either of these would override LANG.
  options.unset_env = {"LC_ALL", "LC_CTYPE"};
  return options;
}

std::set<std::pair<std::string, std::string>> BatchTest::contents() const {
  std::set<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::directory_iterator(dir())) {
    const std::string name = entry.path().filename().string();
    // A named pipe must not be opened here, since reading it could block.
    files.emplace(name, entry.is_regular_file() ? read_file(name) : "(not a file)");
  }
  return files;
}

bool BatchTest::wait_for_size(std::string_view name, std::size_t size) const {
  return wait_until([&] {
    std::error_code ignored;
    // A missing file yields the largest value instead of throwing, so the wait goes on.
    return fs::file_size(path(name), ignored) == size;
  });
}

bool BatchTest::wait_until(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + default_timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace nublo::e2e
