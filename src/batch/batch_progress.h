// The progress line of a batch run (--progress): the files done of all, the
// bytes done of all (the inputs' sizes read when the run starts), the rate
// and the time left, on standard error while it is a terminal: drawn when
// the copying starts, at most ten times a second after that, and once at
// the end before it is cleared. It shows no name, only numbers. The copy
// tells it of each block and each file; the clock is read then, never per
// byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_job.h"
#include "console/redirected_output.h"

namespace nublo {

// The counts and the text of the line, and when it is due, with no I/O: the
// clock is given in nanoseconds.
class ProgressMeter {
 public:
  static constexpr std::int64_t frame_ns = 100'000'000;  // ten lines a second at most

  /// `sizes`: each input's size when the run starts (0 when unknown).
  ProgressMeter(std::vector<std::uint64_t> sizes, std::int64_t start_ns);

  /// Bytes of the current input copied.
  void read(std::uint64_t bytes) { read_in_file_ += bytes; }
  /// The current input has ended, however it ended.
  void file_done();
  /// Whether a line may be drawn at `now_ns`.
  bool due(std::int64_t now_ns) const { return now_ns >= next_ns_; }
  /// The line as of `now_ns`; the next is due a frame later.
  std::string line(std::int64_t now_ns);

 private:
  std::vector<std::uint64_t> sizes_;
  std::int64_t start_ns_;
  std::int64_t next_ns_;
  std::size_t files_done_ = 0;
  std::uint64_t done_before_ = 0;  // of the inputs that have ended
  std::uint64_t read_before_ = 0;  // bytes the ended inputs gave
  std::uint64_t read_in_file_ = 0;
  std::uint64_t all_bytes_ = 0;
};

/// "1.5 MiB": bytes in binary units, one decimal, "B" below 1 KiB.
std::string byte_text(std::uint64_t bytes);

/// "1:05" or "2:03:07": whole seconds as minutes or hours.
std::string duration_text(std::uint64_t seconds);

class BatchProgress {
 public:
  /// Whether the job shows the line: asked for, standard error a terminal
  /// that was open at start, and not the terminal that the output - goes to.
  static bool wanted(const BatchJob& job);

  /// The line for the job's copies, their sizes read now.
  explicit BatchProgress(const BatchJob& job);
  /// A run that a signal ends leaves no line behind either.
  ~BatchProgress() { clear(); }
  BatchProgress(const BatchProgress&) = delete;
  BatchProgress& operator=(const BatchProgress&) = delete;

  /// Draws the first line: the copying starts.
  void start() { draw(); }
  /// Bytes of the current input copied; draws when a line is due.
  void read(std::uint64_t bytes) {
    meter_.read(bytes);
    if (meter_.due(now_ns())) draw();
  }
  /// The current input has ended; draws when a line is due.
  void file_done();
  /// Takes the line off the terminal before a line of the run is written
  /// there; the next one due draws it again.
  void clear();
  /// The last line, then cleared.
  void finish();

 private:
  static std::int64_t now_ns();
  // Draws the line when the terminal has room for it now and the run is
  // in its foreground, so that the line never holds the copy up.
  void draw();

  ProgressMeter meter_;
  RedirectedOutput terminal_;
  std::size_t shown_ = 0;  // the width of the line on the terminal, 0 when none
};

}  // namespace nublo
