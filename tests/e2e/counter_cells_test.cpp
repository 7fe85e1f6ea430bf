// The counters' cells after a copy are the same whichever way it went: into
// a file, which the copy writes by blocks, or into a terminal that is not
// the run's own, a device that takes one byte a turn, so that the byte loop
// redraws the counter after every byte. An output name of 400 bytes fills
// rows 13 to 17 before the counters are drawn over it, so that every cell a
// redraw writes beyond a number, or leaves alone, shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;

// A pseudo-terminal that a run writes as its output device: everything
// written to it is read and dropped on a thread of its own, so that a write
// never waits. The test holds its slave open as well, so that the terminal
// never hangs up while the run opens and closes it.
class SpareTerminal {
 public:
  SpareTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    slave_path_ = ::ptsname(master_);
    slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave_ < 0 || ::tcgetattr(slave_, &raw) != 0) {
      ADD_FAILURE() << "cannot open " << slave_path_;
      return;
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    reader_ = std::thread([this] { drain(); });
  }
  ~SpareTerminal() {
    if (reader_.joinable()) {
      [[maybe_unused]] const ssize_t woken = ::write(wake_[1], "x", 1);
      reader_.join();
    }
    for (const int fd : {master_, slave_, wake_[0], wake_[1]})
      if (fd >= 0) ::close(fd);
  }
  SpareTerminal(const SpareTerminal&) = delete;
  SpareTerminal& operator=(const SpareTerminal&) = delete;

  const std::string& slave_path() const { return slave_path_; }

 private:
  void drain() {
    char buffer[65536];
    while (true) {
      pollfd ready[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) continue;
      if (ready[1].revents != 0) return;
      if (::read(master_, buffer, sizeof buffer) < 0 && errno != EINTR && errno != EAGAIN) return;
    }
  }

  int master_ = -1;
  int slave_ = -1;
  int wake_[2] = {-1, -1};
  std::string slave_path_;
  std::thread reader_;
};

// "././...outx.txt", 400 bytes: after "Output File: " on row 12 it does not
// fit, so it fills rows 13 to 17 from column 1.
std::string long_output_name() {
  std::string name;
  while (name.size() < 392) name += "./";
  return name + "outx.txt";
}

// The name's byte that row 13 to 17 shows at `column` before anything is
// drawn over it (the tail folds the name to upper case).
char name_cell(int row, int column) {
  std::string name = long_output_name();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name[static_cast<std::size_t>((row - 13) * 80 + column - 1)];
}

class CounterCells : public E2eTest {
 protected:
  // Rows 13 to 17, every cell, after a copy of `input` into the long name:
  // a new file, or, with `device`, a link by that name to a terminal.
  std::vector<std::string> rows_after_copy(const std::string& input, bool device) {
    SCOPED_TRACE(device ? "into a terminal, byte by byte" : "into a file, by blocks");
    write_file("in.txt", input);
    std::error_code ignored;
    fs::remove(path("outx.txt"), ignored);
    std::optional<SpareTerminal> terminal;
    if (device) {
      terminal.emplace();
      fs::create_symlink(terminal->slave_path(), path("outx.txt"));
    }
    PtySession s = start_nublo({"in.txt", long_output_name()});
    const auto status = s.wait_exit(std::chrono::minutes(2));
    EXPECT_EQ(status, ExitStatus::exit_code(0)) << s.dump();
    if (!device) {
      EXPECT_TRUE(same_bytes(read_file("outx.txt"), filtered(input)));
    }
    std::vector<std::string> rows;
    for (int row = 13; row <= 17; ++row) rows.push_back(s.row_text_untrimmed(row));
    return rows;
  }
};

// The issue's own case: each counter's number, then the name's bytes again.
TEST_F(CounterCells, ALongOutputNameKeepsTheCellsBesideEachNumber) {
  const std::string input = "ab\r\x0c\x1a";
  const std::vector<std::string> by_blocks = rows_after_copy(input, false);
  const std::vector<std::string> byte_by_byte = rows_after_copy(input, true);
  EXPECT_EQ(by_blocks, byte_by_byte);
  const auto name_from = [](int row, int column) {
    std::string cells;
    for (int c = column; c <= 80; ++c) cells += name_cell(row, c);
    return cells;
  };
  EXPECT_EQ(by_blocks[2].substr(26), "Lines Copied:  1 " + name_from(15, 44));
  EXPECT_EQ(by_blocks[3].substr(26), "End-of-File marks removed:  1 " + name_from(16, 57));
  EXPECT_EQ(by_blocks[4].substr(26), "Form Feeds removed:  1 " + name_from(17, 50));
  EXPECT_EQ(by_blocks[0], name_from(13, 1));
}

// A counter moved through numbers of other lengths, and wrapped at 16 bits,
// in one stretch of the fast copy: from its column, its number, blanks where
// a longer number stood last, then the name as it was.
struct CounterMove {
  std::string name;
  std::string input;  // after the first byte, which is copied alone
  int row;
  int column;
  std::string number;  // the counter's text at the end
  int blanks;          // cells after it that a longer number left blank
};

void PrintTo(const CounterMove& move, std::ostream* out) { *out << move.name; }

class CounterMoves : public CounterCells, public ::testing::WithParamInterface<CounterMove> {};

TEST_P(CounterMoves, LeaveTheSameCellsAtBothWidths) {
  const CounterMove& move = GetParam();
  const std::string input = "x" + move.input;
  const std::vector<std::string> by_blocks = rows_after_copy(input, false);
  const std::vector<std::string> byte_by_byte = rows_after_copy(input, true);
  EXPECT_EQ(by_blocks, byte_by_byte);
  std::string cells = move.number + std::string(static_cast<std::size_t>(move.blanks), ' ');
  const int name_again = move.column + static_cast<int>(cells.size());
  for (int c = name_again; c < name_again + 4 && c <= 80; ++c) cells += name_cell(move.row, c);
  EXPECT_EQ(by_blocks[static_cast<std::size_t>(move.row - 13)].substr(
                static_cast<std::size_t>(move.column - 1), cells.size()),
            cells);
}

INSTANTIATE_TEST_SUITE_P(
    , CounterMoves,
    ::testing::Values(
        CounterMove{"LinesNineToTen", std::string(10, '\r'), 15, 41, " 10 ", 0},
        CounterMove{"Lines99999To100000", std::string(100000, '\r'), 15, 41, " 100000 ", 0},
        CounterMove{"FormFeeds32767ToMinus32768", std::string(32768, '\x0c'), 17, 47, "-32768 ", 0},
        CounterMove{"MarksMinus10000ToMinus9999", std::string(55537, '\x1a'), 16, 54, "-9999 ", 1},
        CounterMove{"Marks65536InOneBlock", std::string(65536, '\x1a'), 16, 54, " 0 ", 4},
        CounterMove{"Marks70000", std::string(70000, '\x1a'), 16, 54, " 4464 ", 1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace nublo::e2e
