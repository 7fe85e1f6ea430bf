// The writing side of a channel on its own: a batch, written now or on the
// writer thread, leaves a full disk failing at the put where writes of 512
// bytes fail, with the same bytes in the file, and sends the copy back to
// where the batch began; a refused write fails the same way batched or not
// and leaves the channel open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "channels/channel_writer.h"
#include "channels_test_support.h"

namespace nublo {
namespace {

using testing::failure_of;
using testing::FileSizeLimit;
using testing::letters;
using testing::TempDir;

constexpr std::uint16_t disk_full = 61;

// What the writing left: the put that failed, the failure of the close, and
// the file.
struct Written {
  long failing_put = -1;  // -1: no put failed
  std::uint16_t close_failure = 0;
  bool closes_channel = false;
  std::string file;
};

enum class How { byte_by_byte, committed, handed_over };  // committed: written now

// Puts the text byte by byte; stops at the first failure.
void put_bytes(ChannelWriter& writer, const std::string& text, Written& result) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint16_t failure = failure_of([&] { writer.put_request(text.substr(i, 1), false); });
    if (failure != 0) {
      EXPECT_EQ(failure, disk_full) << "put " << i;
      result.failing_put = static_cast<long>(i);
      result.closes_channel = writer.closes_channel();
      return;
    }
  }
}

// A mark of a filter that has taken `count` bytes: what the queue keeps of
// where the output stands.
ByteFilter mark_after(std::size_t count) {
  ByteFilter filter;
  const std::string taken(count, 'x');
  std::string out(count, '\0');
  filter.filter(taken, out);
  return filter;
}

// Writes the text under a file-size limit as the copy does: byte by byte,
// or as one batch that is written now or handed to the writer thread and
// waited for. When the batch came back short, the output went back to where
// it began, and the text is put again byte by byte from there.
Written write_under_limit(const std::string& path, const std::string& text, rlim_t limit, How how,
                          BatchWritten* outcome = nullptr) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  Written result;
  {
    FileSizeLimit full_disk(limit);
    ChannelWriter writer(fd, WriteTarget::file);
    if (how == How::byte_by_byte) {
      put_bytes(writer, text, result);
    } else {
      OutputQueue& batch = writer.batches();
      batch.begin_batches(mark_after(0));
      const std::span<char> space = batch.space(text.size());
      EXPECT_GE(space.size(), text.size());
      std::memcpy(space.data(), text.data(), text.size());
      batch.put_in_place(text.size());
      EXPECT_EQ(batch.output_count(), static_cast<std::int64_t>(text.size()));
      BatchWritten written = batch.end_batch(mark_after(text.size()), how == How::handed_over);
      if (how == How::handed_over) {
        EXPECT_TRUE(batch.in_flight());
        // Nothing is known of the batch under way: the output stands where
        // it began.
        EXPECT_EQ(written.kind, BatchWritten::Kind::whole);
        EXPECT_EQ(written.stands.taken(), 0u);
        written = batch.wait();
      }
      EXPECT_FALSE(batch.in_flight());
      if (outcome) *outcome = written;
      if (written.kind == BatchWritten::Kind::short_write) {
        // Back where the batch began, with room up to the put that fails.
        EXPECT_EQ(written.stands.taken(), 0u);
        EXPECT_EQ(batch.output_count(), 0);
        const auto room = static_cast<std::int64_t>(batch.space(text.size()).size());
        EXPECT_LE(room, written.fails_at);
        EXPECT_GE(room, std::min<std::int64_t>(written.fails_at, text.size()));
      } else {
        EXPECT_EQ(written.stands.taken(), text.size());
      }
      if (written.kind == BatchWritten::Kind::short_write &&
          written.fails_at < static_cast<std::int64_t>(text.size())) {
        put_bytes(writer, text, result);
      } else {
        writer.batch(false);
      }
    }
    if (result.failing_put < 0)
      result.close_failure = failure_of([&] { writer.write_out_for_close(); });
  }
  ::close(fd);
  result.file = testing::read_file(path);
  return result;
}

TEST(ChannelWriterTest, AShortBatchFailsAtThePutWhere512ByteWritesFail) {
  TempDir dir;
  const std::string text = letters(5000);
  for (const rlim_t limit :
       {0, 1, 511, 512, 513, 1000, 1024, 4095, 4607, 4608, 4609, 4700, 4999, 5000, 6000}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const Written expected = write_under_limit(dir.file("a.txt"), text, limit, How::byte_by_byte);
    for (const How how : {How::committed, How::handed_over}) {
      SCOPED_TRACE(how == How::committed ? "committed" : "handed over");
      BatchWritten outcome;
      const Written got = write_under_limit(dir.file("b.txt"), text, limit, how, &outcome);
      EXPECT_EQ(got.failing_put, expected.failing_put);
      EXPECT_EQ(got.close_failure, expected.close_failure);
      EXPECT_EQ(got.closes_channel, expected.closes_channel);
      EXPECT_EQ(got.file, expected.file);
      // The put that fails lies in the batch (put again), after it (here at
      // the close), or nowhere.
      if (expected.failing_put >= 0) {
        EXPECT_EQ(outcome.kind, BatchWritten::Kind::short_write);
        EXPECT_EQ(outcome.fails_at, expected.failing_put);
      } else if (expected.close_failure != 0) {
        EXPECT_EQ(outcome.kind, BatchWritten::Kind::short_write);
        EXPECT_GE(outcome.fails_at, static_cast<std::int64_t>(text.size()));
      } else {
        EXPECT_EQ(outcome.kind, BatchWritten::Kind::whole);
      }
    }
  }
}

TEST(ChannelWriterTest, ARefusedWriteFailsTheSameBatchedOrNotAndKeepsTheChannelOpen) {
  TempDir dir;
  const std::string path = dir.file("read_only.txt");
  testing::write_file(path, "");
  // A descriptor open only for reading refuses every write.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string text = letters(600);
  std::uint16_t unbatched = 0;
  {
    ChannelWriter writer(fd, WriteTarget::file);
    unbatched = failure_of([&] { writer.put_request(text, false); });
    EXPECT_FALSE(writer.closes_channel());
  }
  EXPECT_NE(unbatched, 0);
  EXPECT_NE(unbatched, disk_full);
  for (const How how : {How::committed, How::handed_over}) {
    ChannelWriter writer(fd, WriteTarget::file);
    OutputQueue& batch = writer.batches();
    batch.begin_batches(mark_after(0));
    const std::span<char> space = batch.space(text.size());
    ASSERT_GE(space.size(), text.size());
    std::memcpy(space.data(), text.data(), text.size());
    batch.put_in_place(text.size());
    BatchWritten written = batch.end_batch(mark_after(text.size()), how == How::handed_over);
    if (how == How::handed_over) {
      ASSERT_TRUE(batch.in_flight());
      written = batch.wait();
    }
    EXPECT_EQ(written.kind, BatchWritten::Kind::refused);
    EXPECT_EQ(written.failure, unbatched);
    // The batch counts as handled.
    EXPECT_EQ(written.stands.taken(), text.size());
    EXPECT_FALSE(writer.closes_channel());
  }
  ::close(fd);
}

}  // namespace
}  // namespace nublo
