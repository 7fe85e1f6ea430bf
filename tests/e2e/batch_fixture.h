// BatchTest: the fixture of the batch-run tests: a run as scripts, cron and
// xargs start it (no controlling terminal, standard input /dev/null or a
// descriptor, standard output and error captured), text inputs, and the
// test directory's files.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "detached_run.h"
#include "e2e_fixture.h"

namespace nublo::e2e {

// The filter's output for `input` without the final line end: what a copy
// that was stopped has written.
std::string filtered_without_end(std::string_view input);

// What one JSON line of --report says: each key with its value as jq
// prints it (strings raw, numbers in decimal).
using ReportLine = std::map<std::string, std::string>;

// Each line of `text` read by jq, an independent JSON parser; a line that
// is not one JSON object fails the test.
std::vector<ReportLine> parse_report(const std::string& text);

// The report line a complete copy of `input` gives, as parse_report() reads
// it.
ReportLine expected_report(const std::string& input_name, const std::string& output_name,
                           std::string_view input);

// How a run ended and what it wrote.
struct BatchEnd {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs the program to its end; a run that does not end fails the test.
BatchEnd run_to_end(const DetachedOptions& options);

class BatchTest : public E2eTest {
 protected:
  // nublo --batch with these arguments, in the test's directory, in a
  // UTF-8 locale.
  DetachedOptions batch(const std::vector<std::string>& args) const;
  // The same, in `directory`.
  DetachedOptions batch_in(const std::filesystem::path& directory,
                           const std::vector<std::string>& args) const;

  // Every file in the test's directory with its bytes.
  std::set<std::pair<std::string, std::string>> contents() const;

  // Waits until the file holds `size` bytes; false when it does not come.
  bool wait_for_size(std::string_view name, std::size_t size) const;
  // Whether `condition()` comes to hold before the tests' time runs out,
  // looked at every 5 ms.
  static bool wait_until(const std::function<bool()>& condition);
};

}  // namespace nublo::e2e
