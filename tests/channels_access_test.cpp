// Refused access: which opens succeed on a file that grants only some
// access, and the failure of those that cannot. Each case runs as an
// unprivileged user, since root is granted every access.
#include <gtest/gtest.h>

#include <string>

#include "channels/channel_table.h"
#include "channels_test_support.h"

namespace nublo {
namespace {

using testing::failure_of;
using testing::TempDir;

// The case's result as an exit code: the failure number of the step that
// failed, or 0 when every step did what it should; 1 for a wrong result.
int open_and_use(const std::string& path, bool append) {
  ChannelTable table;
  if (const std::uint16_t failure = failure_of([&] {
        if (append) {
          table.open_append(path, 2);
        } else {
          table.open_bytes(path, 1);
        }
      })) {
    return failure;
  }
  if (append) {
    return failure_of([&] {
      table.write_line(2, "new");
      table.close_all();
    });
  }
  std::string got;
  const std::uint16_t failure = failure_of([&] {
    for (std::string part; !(part = table.read_bytes(4, 1)).empty();) got += part;
  });
  if (failure != 0) return failure;
  return got == "old text" ? 0 : 1;
}

struct AccessCase {
  const char* what;
  std::optional<mode_t> file_mode;  // nullopt: the file is missing
  bool append;
  int result;
};

TEST(AccessTest, EachOpenGetsTheAccessItNeedsOrFails) {
  const AccessCase cases[] = {
      {"read-only input is opened read-only and read", 0444, false, 0},
      {"read-write input", 0666, false, 0},
      {"write-only input opens, but reading it fails", 0222, false, 75},
      {"input without any access", 0000, false, 75},
      {"missing input in a directory closed to writing", std::nullopt, false, 75},
      {"read-only output", 0444, true, 75},
      {"write-only output: appending needs to read", 0222, true, 75},
      {"output without any access", 0000, true, 75},
      {"read-write output", 0666, true, 0},
      {"missing output in a directory closed to writing", std::nullopt, true, 75},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("f.txt");
    if (c.file_mode) testing::write_file(path, "old text", *c.file_mode);
    // The directory is closed to writing during the case, for its owner too
    // (the tests may run as that owner), as it is to user 65534.
    ::chmod(dir.path().c_str(), 0555);
    const std::optional<int> result =
        testing::run_unprivileged([&] { return open_and_use(path, c.append); });
    ::chmod(dir.path().c_str(), 0755);
    if (!result) GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(*result, c.result);
    if (!c.file_mode) {
      EXPECT_FALSE(testing::file_exists(path));
    }
    if (c.file_mode) {
      // What a refused open met is unchanged; a granted append added its line.
      // Its mode may shut out its owner, who may be the user running the
      // tests: reading is allowed again first.
      ::chmod(path.c_str(), 0644);
      const std::string expected = c.append && c.result == 0 ? "old text"
                                                               "new\r\n"
                                                             : "old text";
      EXPECT_EQ(testing::read_file(path), expected);
    }
  }
}

}  // namespace
}  // namespace nublo
