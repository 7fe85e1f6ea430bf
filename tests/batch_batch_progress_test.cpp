#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "batch/batch_progress.h"

namespace nublo {
namespace {

constexpr std::int64_t second = 1'000'000'000;

// Bytes in binary units with one decimal, cut rather than rounded up so
// that it never shows more than is done; durations as m:ss or h:mm:ss.
TEST(ProgressText, BytesAndDurations) {
  EXPECT_EQ(byte_text(0), "0 B");
  EXPECT_EQ(byte_text(1023), "1023 B");
  EXPECT_EQ(byte_text(1024), "1.0 KiB");
  EXPECT_EQ(byte_text(1535), "1.4 KiB");
  EXPECT_EQ(byte_text(1024 * 1024 - 1), "1023.9 KiB");
  EXPECT_EQ(byte_text(1024 * 1024), "1.0 MiB");
  EXPECT_EQ(byte_text(5ull << 30), "5.0 GiB");
  EXPECT_EQ(byte_text(~0ull), "15.9 EiB");
  EXPECT_EQ(duration_text(0), "0:00");
  EXPECT_EQ(duration_text(65), "1:05");
  EXPECT_EQ(duration_text(3600 * 2 + 3 * 60 + 7), "2:03:07");
}

// The line counts the files ended and the bytes copied of all, a rate and
// the time left once there is a frame to take them from; a file that failed
// counts whole, one that grew counts what it gave.
TEST(ProgressMeter, TheLineSaysHowFarTheRunIs) {
  ProgressMeter meter({1000, 3000, 0}, 0);
  EXPECT_EQ(meter.line(0), "0/3 files, 0 B of 3.9 KiB");
  meter.read(1000);
  meter.file_done();
  meter.read(1000);
  EXPECT_EQ(meter.line(2 * second), "1/3 files, 1.9 KiB of 3.9 KiB, 1000 B/s, 0:02 left");
  // The second input failed after 1000 of its 3000 bytes.
  meter.file_done();
  EXPECT_EQ(meter.line(4 * second), "2/3 files, 3.9 KiB of 3.9 KiB, 500 B/s, 0:00 left");
  // The third had no size when the run started (a pipe): it adds what it
  // gives.
  meter.read(4096);
  EXPECT_EQ(meter.line(4 * second), "2/3 files, 7.9 KiB of 7.9 KiB, 1.4 KiB/s, 0:00 left");
  meter.file_done();
  EXPECT_EQ(meter.line(5 * second), "3/3 files, 7.9 KiB of 7.9 KiB, 1.1 KiB/s, 0:00 left");
}

// Inputs that are all empty: the time left goes by the files.
TEST(ProgressMeter, EmptyInputsGoByTheFiles) {
  ProgressMeter meter({0, 0, 0, 0}, 0);
  meter.file_done();
  EXPECT_EQ(meter.line(3 * second), "1/4 files, 0 B of 0 B, 0:09 left");
  ProgressMeter one({10}, 0);
  EXPECT_EQ(one.line(0), "0/1 file, 0 B of 10 B");
}

// A line is due at the start, then no sooner than a tenth of a second after
// the last.
TEST(ProgressMeter, AtMostTenLinesASecond) {
  ProgressMeter meter({100}, 5 * second);
  EXPECT_TRUE(meter.due(5 * second));
  meter.line(5 * second);
  EXPECT_FALSE(meter.due(5 * second));
  EXPECT_FALSE(meter.due(5 * second + ProgressMeter::frame_ns - 1));
  EXPECT_TRUE(meter.due(5 * second + ProgressMeter::frame_ns));
  meter.line(5 * second + ProgressMeter::frame_ns + 7);
  EXPECT_FALSE(meter.due(5 * second + 2 * ProgressMeter::frame_ns));
}

}  // namespace
}  // namespace nublo
