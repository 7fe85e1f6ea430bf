// A batch copy with its helper threads and without them: the same output
// and the same exact counts, also when a full disk (a file-size limit) stops
// the output anywhere, in the middle of a block that a helper wrote.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "batch/batch_copy.h"
#include "channels_test_support.h"
#include "system/spare_cpus.h"

namespace nublo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Text with carriage returns, form feeds and marks strewn through it.
std::string strewn_text(std::size_t size) {
  std::mt19937 random(7);
  std::string text(size, 'x');
  for (char& byte : text) {
    const unsigned pick = random() % 64;
    byte = pick == 0   ? '\x0c'
           : pick == 1 ? '\x1a'
           : pick < 5  ? '\r'
                       : static_cast<char>('a' + pick % 26);
  }
  return text;
}

// What the byte job makes of `input`'s first `consumed` bytes.
std::string filtered_prefix(const std::string& input, std::size_t consumed, FilterCounts& counts) {
  ByteFilter filter;
  std::string out(consumed * ByteFilter::max_output_per_byte, '\0');
  out.resize(filter.filter({input.data(), consumed}, out).produced);
  counts = filter.counts();
  return out;
}

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(BatchCopy, HelpersChangeNothingTheOutputOrTheCountsShow) {
  TempDir dir;
  // Large enough for the helpers: several blocks and a piece of one.
  const std::string input = strewn_text((9u << 20) + 12345);
  const fs::path in = dir.file("in.txt");
  write_file(in.string(), input);
  FilterCounts all;
  const std::string whole = filtered_prefix(input, input.size(), all) + "\r\n";
  const std::optional<std::size_t> limits[] = {
      std::nullopt, 0, 1, 512 * 1024, 512 * 1024 + 1, 3u << 20, whole.size() - 1};
  for (const bool helpers : {false, true}) {
    SpareCpus spare_cpus;
    spare_cpus.fix(helpers);
    for (const std::optional<std::size_t> limit : limits) {
      SCOPED_TRACE(std::string(helpers ? "helpers" : "alone") + ", limit " +
                   (limit ? std::to_string(*limit) : "none"));
      const fs::path out = dir.file("out.txt");
      fs::remove(out);
      BatchJob job;
      const BatchCopy names{in.string(), out.string()};
      CopyBuffers buffers;
      CopyLedger ledger;
      std::optional<testing::FileSizeLimit> full;
      if (limit) full.emplace(*limit);
      const CopyOutcome outcome = Copy(names, job, buffers, ledger, spare_cpus).run();
      full.reset();
      const std::string written = read_bytes(out);
      if (!limit) {
        EXPECT_FALSE(outcome.failed) << outcome.reason;
        EXPECT_TRUE(written == whole) << written.size() << " bytes written of " << whole.size();
        EXPECT_EQ(outcome.bytes_read, input.size());
        EXPECT_EQ(outcome.counts.lines_copied, all.lines_copied);
        EXPECT_EQ(outcome.counts.form_feeds_removed, all.form_feeds_removed);
        EXPECT_EQ(outcome.counts.eof_marks_removed, all.eof_marks_removed);
        continue;
      }
      EXPECT_TRUE(outcome.failed);
      EXPECT_EQ(outcome.reason, "File too large");
      EXPECT_TRUE(written == whole.substr(0, *limit)) << written.size() << " bytes in the file";
      EXPECT_EQ(outcome.bytes_written, *limit);
      // The counts are those of the input whose output is in the file.
      FilterCounts counts;
      // (With all of the input taken, the file ends in part of the final
      // line end.)
      std::string expected = filtered_prefix(input, outcome.bytes_read, counts);
      if (outcome.bytes_read == input.size())
        expected += std::string("\r\n", *limit - expected.size());
      EXPECT_TRUE(expected == written) << outcome.bytes_read << " bytes read";
      EXPECT_EQ(outcome.counts.lines_copied, counts.lines_copied);
      EXPECT_EQ(outcome.counts.form_feeds_removed, counts.form_feeds_removed);
      EXPECT_EQ(outcome.counts.eof_marks_removed, counts.eof_marks_removed);
    }
  }
}

// A file that says its size is 0 when it is opened (as /proc has them)
// reads whole blocks, not one byte a read; a small file reads in one read
// of its size and a byte.
TEST(BatchCopy, AFileThatDoesNotKnowItsSizeReadsWholeBlocks) {
  const BatchFile proc = BatchFile::open_input("/proc/self/status");
  EXPECT_EQ(CopyBuffers::block_for(proc), CopyBuffers::block_size);
  TempDir dir;
  write_file(dir.file("small.txt"), std::string(1000, 'x'));
  const BatchFile small = BatchFile::open_input(dir.file("small.txt"));
  EXPECT_EQ(CopyBuffers::block_for(small), 1001u);
}

}  // namespace
}  // namespace nublo
