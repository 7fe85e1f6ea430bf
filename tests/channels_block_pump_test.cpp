// The block pump from a file into a file, with its helpers and without:
// from any start offset it pumps the input's bytes from there, the helpers'
// reads counting from it, and a write that comes back short anywhere leaves
// the counts and the filter of the input whose output the file took.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "channels/batch_file.h"
#include "channels/block_pump.h"
#include "channels_test_support.h"
#include "filter/byte_filter.h"
#include "system/spare_cpus.h"

namespace nublo {
namespace {

using testing::TempDir;
using testing::write_file;

// Small blocks, so that a file of a few dozen holds enough for the helpers.
constexpr std::size_t block = 4096;

// Memory with no limit of its own.
class PlainMemory final : public PumpMemory {
 public:
  void make_room(std::size_t size, int blocks, int outputs) override {
    block_ = size;
    inputs_.assign(static_cast<std::size_t>(blocks), std::vector<char>(size));
    outputs_.assign(static_cast<std::size_t>(outputs),
                    std::vector<char>(BlockPump::output_room(size)));
  }
  std::size_t block() const override { return block_; }
  char* input(int i) const override { return const_cast<char*>(inputs_.at(i).data()); }
  char* output(int i) const override { return const_cast<char*>(outputs_.at(i).data()); }

 private:
  std::size_t block_ = 0;
  std::vector<std::vector<char>> inputs_;
  std::vector<std::vector<char>> outputs_;
};

std::string strewn_text(std::size_t size) {
  std::mt19937 random(11);
  std::string text(size, 'x');
  for (char& byte : text) {
    const unsigned pick = random() % 32;
    byte = pick == 0 ? '\x0c' : pick == 1 ? '\x1a' : pick < 4 ? '\r' : 'a' + pick % 26;
  }
  return text;
}

// Text whose output is longer than it: more form feeds than marks, so that
// each block's output reaches past the block.
std::string growing_text(std::size_t size) {
  std::mt19937 random(13);
  std::string text(size, 'x');
  for (char& byte : text) {
    const unsigned pick = random() % 32;
    byte = pick < 2 ? '\x0c' : pick == 2 ? '\x1a' : pick < 5 ? '\r' : 'a' + pick % 26;
  }
  return text;
}

struct Filtered {
  std::string output;
  ByteFilter filter;
};

Filtered filtered(std::string_view input) {
  Filtered f;
  f.output.resize(input.size() * ByteFilter::max_output_per_byte);
  f.output.resize(f.filter.filter(input, f.output).produced);
  return f;
}

std::string read_bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void expect_same_filter(const ByteFilter& got, const ByteFilter& expected) {
  EXPECT_EQ(got.taken(), expected.taken());
  EXPECT_EQ(got.counts().lines_copied, expected.counts().lines_copied);
  EXPECT_EQ(got.counts().eof_marks_removed, expected.counts().eof_marks_removed);
  EXPECT_EQ(got.counts().form_feeds_removed, expected.counts().form_feeds_removed);
}

struct Pumped {
  PumpEnd end;
  std::uint64_t read = 0;
  std::uint64_t written = 0;
  ByteFilter filter;
  off_t offset_after = 0;
};

// Pumps `in` from `start` (the input positioned there) into a new `out`,
// from `output_at` in it; `writes` is given the size of each write.
Pumped pump(const std::string& in, const std::string& out, std::int64_t start, bool helpers,
            std::optional<rlim_t> limit = std::nullopt, std::int64_t output_at = 0,
            std::vector<std::size_t>* writes = nullptr) {
  ::unlink(out.c_str());
  BatchFile input = BatchFile::open_input(in);
  input.seek(start);
  BatchFile output = BatchFile::open_output(out, input);
  output.seek(output_at);
  SpareCpus spare_cpus;
  spare_cpus.fix(helpers);
  PlainMemory memory;
  Pumped pumped;
  BlockPump block_pump(input, output, pumped.filter, memory, spare_cpus, block,
                       {pumped.read, pumped.written});
  if (writes) block_pump.on_write([writes](std::size_t size) { writes->push_back(size); });
  std::optional<testing::FileSizeLimit> full;
  if (limit) full.emplace(*limit);
  pumped.end = block_pump.run(start);
  full.reset();
  pumped.offset_after = ::lseek(input.descriptor(), 0, SEEK_CUR);
  output.close();
  return pumped;
}

// A pump that met a full disk at `limit` bytes of `written`: a failed
// write, the counts and the filter those of the input whose whole output the
// file took, and the next input byte's output would not have fit.
void expect_counts_of_what_the_file_took(const Pumped& pumped, std::string_view pumped_input,
                                         const std::string& written, rlim_t limit) {
  EXPECT_EQ(pumped.end.kind, PumpEnd::Kind::write_failed);
  EXPECT_EQ(pumped.end.write_error, EFBIG);
  EXPECT_EQ(pumped.written, limit);
  const Filtered expected = filtered(pumped_input.substr(0, pumped.read));
  // The file may end in the first byte of a form feed's CR LF, which the
  // counts do not hold.
  EXPECT_TRUE(written.substr(0, expected.output.size()) == expected.output);
  EXPECT_LE(written.size() - expected.output.size(), 1u);
  expect_same_filter(pumped.filter, expected.filter);
  const Filtered one_more = filtered(pumped_input.substr(0, pumped.read + 1));
  EXPECT_GT(one_more.output.size(), limit) << "the next byte's output fits too";
}

// From the first byte, from within the first block, from a block's edge and
// from past the middle: the output is the filter of the input from there,
// with the helpers and without; the helpers leave the input's offset where
// it stood, the pump alone after the bytes it read.
TEST(BlockPump, PumpsTheInputFromItsStartOffset) {
  TempDir dir;
  const std::string input = strewn_text(40 * block + 123);
  write_file(dir.file("in.txt"), input);
  for (const bool helpers : {false, true}) {
    for (const std::int64_t start :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{block}, std::int64_t{21 * block + 7}}) {
      SCOPED_TRACE(std::string(helpers ? "helpers" : "alone") + ", from " + std::to_string(start));
      const Pumped pumped = pump(dir.file("in.txt"), dir.file("out.txt"), start, helpers);
      const Filtered expected = filtered(std::string_view(input).substr(start));
      EXPECT_EQ(pumped.end.kind, PumpEnd::Kind::input_ended);
      EXPECT_TRUE(read_bytes(dir.file("out.txt")) == expected.output);
      EXPECT_EQ(pumped.read, input.size() - start);
      EXPECT_EQ(pumped.written, expected.output.size());
      expect_same_filter(pumped.filter, expected.filter);
      EXPECT_EQ(pumped.offset_after, helpers ? start : static_cast<off_t>(input.size()));
    }
  }
}

// A full disk anywhere (a file-size limit): at a block's edge, within a
// block, within a form feed's CR LF. The pump ends as a failed write, and
// the counts and the filter are those of the input whose whole output the
// file took.
TEST(BlockPump, AShortWriteLeavesTheCountsOfWhatTheOutputTook) {
  TempDir dir;
  const std::string input = strewn_text(40 * block + 123);
  write_file(dir.file("in.txt"), input);
  const std::int64_t start = 3 * block + 5;
  const std::string_view pumped_input = std::string_view(input).substr(start);
  for (const bool helpers : {false, true}) {
    for (const rlim_t limit : {rlim_t{1}, rlim_t{block}, rlim_t{5 * block + 333},
                               rlim_t{20 * block + 1}, rlim_t{36 * block}}) {
      SCOPED_TRACE(std::string(helpers ? "helpers" : "alone") + ", limit " + std::to_string(limit));
      const Pumped pumped = pump(dir.file("in.txt"), dir.file("out.txt"), start, helpers, limit);
      expect_counts_of_what_the_file_took(pumped, pumped_input, read_bytes(dir.file("out.txt")),
                                          limit);
    }
  }
}

// With the helpers, each write into a file ends where the file is at a
// multiple of the block, the rest of the block's output carried to the next
// write: from the file's start, from within its first block, a byte before
// an edge, past one. The file's bytes and the counts are as ever.
TEST(BlockPump, EveryWriteAfterTheFirstStartsAtAMultipleOfTheBlock) {
  TempDir dir;
  const std::string input = growing_text(40 * block + 123);
  write_file(dir.file("in.txt"), input);
  const Filtered expected = filtered(input);
  for (const std::int64_t output_at : {std::int64_t{0}, std::int64_t{1000}, std::int64_t{block - 1},
                                       std::int64_t{3 * block + 5}}) {
    SCOPED_TRACE("output from " + std::to_string(output_at));
    std::vector<std::size_t> writes;
    const Pumped pumped =
        pump(dir.file("in.txt"), dir.file("out.txt"), 0, true, std::nullopt, output_at, &writes);
    EXPECT_EQ(pumped.end.kind, PumpEnd::Kind::input_ended);
    EXPECT_TRUE(read_bytes(dir.file("out.txt")).substr(output_at) == expected.output);
    EXPECT_EQ(pumped.read, input.size());
    EXPECT_EQ(pumped.written, expected.output.size());
    expect_same_filter(pumped.filter, expected.filter);
    ASSERT_GE(writes.size(), 40u);
    std::int64_t at = output_at + static_cast<std::int64_t>(writes[0]);
    // The last write is the tail carried after the last block.
    for (std::size_t i = 1; i + 1 < writes.size(); ++i) {
      EXPECT_EQ(at % std::int64_t{block}, 0) << "write " << i;
      EXPECT_EQ(writes[i] % block, 0u) << "write " << i;
      at += static_cast<std::int64_t>(writes[i]);
    }
  }
}

// A full disk at every offset across the tails carried from the first and
// the second block's output into the next write, and at the edges before
// them: the counts and the filter are those of the input whose output the
// file took, in the block the tail came from or the one after it.
TEST(BlockPump, AShortWriteAcrossACarriedTailLeavesTheCountsOfWhatTheOutputTook) {
  TempDir dir;
  const std::string input = growing_text(8 * block + 123);
  write_file(dir.file("in.txt"), input);
  std::vector<std::size_t> writes;
  pump(dir.file("in.txt"), dir.file("out.txt"), 0, true, std::nullopt, 0, &writes);
  ASSERT_GE(writes.size(), 3u);
  ASSERT_EQ(writes[0], block);
  for (const std::size_t edge : {block, 2 * block}) {
    const std::size_t tail = filtered(std::string_view(input).substr(0, edge)).output.size() - edge;
    ASSERT_GT(tail, 0u) << "a tail is carried over the edge at " << edge;
    for (std::size_t limit = edge - 3; limit <= edge + tail + 3; ++limit) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      const Pumped pumped = pump(dir.file("in.txt"), dir.file("out.txt"), 0, true, rlim_t{limit});
      expect_counts_of_what_the_file_took(pumped, input, read_bytes(dir.file("out.txt")), limit);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace nublo
