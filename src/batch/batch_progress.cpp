#include "batch/batch_progress.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "system/signal_safe_wait.h"

namespace nublo {
namespace {

void append_number(std::string& to, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  to.append(digits, end);
}

// Two digits: "07".
void append_two_digits(std::string& to, std::uint64_t value) {
  if (value < 10) to += '0';
  append_number(to, value);
}

// The size of each input when the run starts; 0 for what has none (a pipe,
// a name that finds nothing).
std::vector<std::uint64_t> input_sizes(const BatchJob& job) {
  std::vector<std::uint64_t> sizes;
  sizes.reserve(job.copies.size());
  for (const BatchCopy& copy : job.copies) {
    struct stat status {};
    const bool found = copy.input == "-" ? ::fstat(STDIN_FILENO, &status) == 0
                                         : ::stat(copy.input.c_str(), &status) == 0;
    sizes.push_back(found && S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size)
                                                     : 0);
  }
  return sizes;
}

// Whether the run is in the background of standard error's terminal, where
// a write would stop it (a terminal that is not its own has no foreground).
bool in_background() {
  const pid_t foreground = ::tcgetpgrp(STDERR_FILENO);
  return foreground >= 0 && foreground != ::getpgrp();
}

bool same_terminal(int a, int b) {
  struct stat first {};
  struct stat second {};
  return ::isatty(a) && ::isatty(b) && ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 &&
         first.st_rdev == second.st_rdev;
}

}  // namespace

std::string byte_text(std::uint64_t bytes) {
  std::string text;
  if (bytes < 1024) {
    append_number(text, bytes);
    return text + " B";
  }
  constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::size_t unit = 0;
  std::uint64_t scale = 1024;
  while (unit + 1 < std::size(units) && bytes / scale >= 1024) {
    scale *= 1024;
    ++unit;
  }
  // One decimal, cut, not rounded: the count never shows more than is done.
  const std::uint64_t tenths = bytes / (scale / 1024) * 10 / 1024;
  append_number(text, tenths / 10);
  text += '.';
  append_number(text, tenths % 10);
  return text + " " + units[unit];
}

std::string duration_text(std::uint64_t seconds) {
  std::string text;
  const std::uint64_t hours = seconds / 3600;
  const std::uint64_t minutes = seconds / 60 % 60;
  if (hours > 0) {
    append_number(text, hours);
    text += ':';
    append_two_digits(text, minutes);
  } else {
    append_number(text, minutes);
  }
  text += ':';
  append_two_digits(text, seconds % 60);
  return text;
}

ProgressMeter::ProgressMeter(std::vector<std::uint64_t> sizes, std::int64_t start_ns)
    : sizes_(std::move(sizes)), start_ns_(start_ns), next_ns_(start_ns) {
  for (const std::uint64_t size : sizes_) all_bytes_ += size;
}

void ProgressMeter::file_done() {
  const std::uint64_t size = files_done_ < sizes_.size() ? sizes_[files_done_] : 0;
  // An input that grew, or had no size, counts what it gave; one that
  // failed counts whole, so that the time left is that of what remains.
  if (read_in_file_ > size) all_bytes_ += read_in_file_ - size;
  done_before_ += std::max(size, read_in_file_);
  read_before_ += read_in_file_;
  read_in_file_ = 0;
  ++files_done_;
}

std::string ProgressMeter::line(std::int64_t now_ns) {
  next_ns_ = now_ns + frame_ns;
  const std::uint64_t size = files_done_ < sizes_.size() ? sizes_[files_done_] : 0;
  const std::uint64_t all = all_bytes_ + (read_in_file_ > size ? read_in_file_ - size : 0);
  const std::uint64_t done = done_before_ + read_in_file_;
  const std::uint64_t read = read_before_ + read_in_file_;
  std::string text;
  append_number(text, files_done_);
  text += '/';
  append_number(text, sizes_.size());
  text += sizes_.size() == 1 ? " file, " : " files, ";
  text += byte_text(done) + " of " + byte_text(all);
  const std::int64_t elapsed_ns = now_ns - start_ns_;
  // A rate and a time left only once there is something to take them from.
  if (elapsed_ns < frame_ns) return text;
  const double seconds = static_cast<double>(elapsed_ns) / 1e9;
  if (read > 0) text += ", " + byte_text(static_cast<std::uint64_t>(read / seconds)) + "/s";
  // What is left, by the bytes when the inputs have any, else by the files.
  double left = -1;
  if (all > 0 && done > 0) {
    left = seconds * static_cast<double>(all - std::min(done, all)) / static_cast<double>(done);
  } else if (all == 0 && files_done_ > 0) {
    left = seconds * static_cast<double>(sizes_.size() - files_done_) /
           static_cast<double>(files_done_);
  }
  if (left >= 0) text += ", " + duration_text(static_cast<std::uint64_t>(left + 0.5)) + " left";
  return text;
}

bool BatchProgress::wanted(const BatchJob& job) {
  if (!job.progress || job.closed.error || !::isatty(STDERR_FILENO)) return false;
  // The text of the output - on the same terminal would be broken up by it.
  for (const BatchCopy& copy : job.copies)
    if (copy.output == "-" && same_terminal(STDOUT_FILENO, STDERR_FILENO)) return false;
  return true;
}

BatchProgress::BatchProgress(const BatchJob& job)
    : meter_(input_sizes(job), now_ns()), terminal_(STDERR_FILENO, 4096) {}

std::int64_t BatchProgress::now_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void BatchProgress::file_done() {
  meter_.file_done();
  if (meter_.due(now_ns())) draw();
}

void BatchProgress::draw() {
  std::string text = meter_.line(now_ns());
  // Only in the terminal's foreground (a job in the background that wrote
  // there would be stopped), and only when it takes the line at once.
  if (in_background()) return;
  SignalSafeWait room;
  if (room.look(WaitFor{STDERR_FILENO, POLLOUT}) != WaitEnd::ready) return;
  // The line stays on one row: the cursor never reaches the last column.
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
    text.resize(std::min<std::size_t>(text.size(), size.ws_col - 1u));
  const std::size_t width = text.size();
  // What is left of a longer line before is blanked.
  if (width < shown_) text.append(shown_ - width, ' ');
  terminal_.write_plain("\r");
  terminal_.write_plain(text);
  terminal_.flush();
  shown_ = std::max(shown_, width);
}

void BatchProgress::clear() {
  if (shown_ == 0) return;
  std::string blank = "\r";
  blank.append(shown_, ' ');
  blank += '\r';
  shown_ = 0;
  if (in_background()) return;
  terminal_.write_plain(blank);
  terminal_.flush();
}

void BatchProgress::finish() {
  draw();
  clear();
}

}  // namespace nublo
