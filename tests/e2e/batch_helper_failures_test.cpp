// A batch copy's helper threads fail as the copy on one thread fails: a
// read or a write that the system refuses on a helper is the copy's failure,
// named with the system's own reason, never a short copy that ends well;
// and a write that took nothing is a full disk, in either copy.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "batch_fixture.h"
#include "forced_helpers.h"

namespace nublo::e2e {
namespace {

constexpr std::size_t large = 3u << 20;
constexpr std::size_t block = 512u << 10;

class BatchHelperFailures : public BatchTest {};

// The helper's read numbered `call` fails with `error`: status 1, one line
// with the input's name, the error's own words and what the output took,
// which is the text of the blocks read before it. The first read and a later
// one, two errors, so that neither a fixed reason nor a dropped one passes.
TEST_F(BatchHelperFailures, AHelpersReadErrorIsTheCopysNamedFailure) {
  const std::string input = text_input(large, 11);
  write_file("in.txt", input);
  struct Case {
    int call;
    int error;
  };
  for (const Case c : {Case{1, EIO}, Case{3, EIO}, Case{4, ENXIO}}) {
    SCOPED_TRACE("read " + std::to_string(c.call) + " fails: " + std::strerror(c.error));
    std::filesystem::remove(path("out.txt"));
    DetachedOptions options = batch({"--report", "in.txt", "out.txt"});
    force_helpers(options, true, path("calls.log"));
    options.env.push_back(
        {"NUBLO_PREAD_FAILS", std::to_string(c.call) + " " + std::to_string(c.error)});
    const BatchEnd ended = run_to_end(options);
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    const std::size_t read = static_cast<std::size_t>(c.call - 1) * block;
    const std::string copied = filtered_without_end(input.substr(0, read));
    EXPECT_EQ(ended.err, "nublo: in.txt: " + std::string(std::strerror(c.error)) +
                             " (the output took " + std::to_string(copied.size()) + " bytes)\n");
    EXPECT_TRUE(same_bytes(read_file("out.txt"), copied));
    const std::vector<ReportLine> report = parse_report(ended.out);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].at("status"), "1");
    EXPECT_EQ(report[0].at("bytes_read"), std::to_string(read));
    EXPECT_EQ(report[0].at("bytes_written"), std::to_string(copied.size()));
  }
}

// A write of the output that takes nothing (returns 0) is a full disk, on
// the helper that writes a large copy's blocks and on the copy's own thread
// alike; only a wait for room that a stop's drain ended gives up otherwise
// (channels_batch_file_write_test.cpp).
TEST_F(BatchHelperFailures, AWriteThatTookNothingIsAFullDisk) {
  struct Case {
    std::size_t size;
    bool helpers;
    std::size_t took;  // input bytes whose output was written before
  };
  for (const Case c : {Case{large, true, block}, Case{5000, false, 5000}}) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, helpers " + (c.helpers ? "on" : "off"));
    const std::string input = text_input(c.size, 12);
    write_file("in.txt", input);
    std::filesystem::remove(path("out.txt"));
    std::filesystem::remove(path("calls.log"));
    DetachedOptions options = batch({"in.txt", "out.txt"});
    force_helpers(options, c.helpers, path("calls.log"));
    // The first write is the whole text of the small input, the second its
    // final line end; with the helpers, each write ends where the file is at
    // a multiple of the block: the first is the first block's text up to
    // there, the rest of it going with the second.
    options.env.push_back({"NUBLO_WRITE_TAKES_NOTHING", "2 " + path("out.txt").string()});
    const BatchEnd ended = run_to_end(options);
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    std::string copied = filtered_without_end(input.substr(0, c.took));
    if (c.helpers) {
      ASSERT_GT(copied.size(), block) << "the first block's text fills the first write";
      copied.resize(block);
    }
    EXPECT_EQ(ended.err, "nublo: out.txt: No space left on device (the output took " +
                             std::to_string(copied.size()) + " bytes)\n");
    EXPECT_TRUE(same_bytes(read_file("out.txt"), copied));
    EXPECT_EQ(helper_read_offsets(path("calls.log")).empty(), !c.helpers);
  }
}

}  // namespace
}  // namespace nublo::e2e
