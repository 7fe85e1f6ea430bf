// A batch run's failure is one line on standard error whatever the names
// hold: the directory a reason names is escaped as the name is, so that no
// byte from outside reaches a terminal raw.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "batch_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;

class BatchEscapedReasons : public BatchTest {};

// One line, its line feed the only byte below 32; no 127 and no C1 control
// (C2 80 to C2 9F) in it.
::testing::AssertionResult one_safe_line(const std::string& text) {
  if (text.empty() || text.back() != '\n') return ::testing::AssertionFailure() << "no line end";
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0 &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80;
    if (byte < 0x20 || byte == 0x7f || c1)
      return ::testing::AssertionFailure() << "a raw byte " << int{byte} << " at " << i;
  }
  return ::testing::AssertionSuccess();
}

// The directory of a replacement that cannot be made there (missing, or
// one the run may not write) and a sticky directory where another user's
// file cannot be renamed over: each reason names the directory escaped,
// byte by byte, as the name before it.
TEST_F(BatchEscapedReasons, ADirectoryInAReasonIsEscapedAsTheName) {
  write_file("in.txt", "new\r\n");
  struct Case {
    std::string output, line;
  };
  const std::string missing = "d\x1b[7m\nX";
  std::vector<Case> cases = {
      {missing + "/out",
       "nublo: d\\x1b[7m\\x0aX/out: cannot make a new file in d\\x1b[7m\\x0aX: No such file or "
       "directory\n"},
  };
  const std::string read_only = "ro\x7f\x1b]0;t\x07\xc2\x9b";
  const std::string sticky = "st\x1b[2J\r";
  if (::geteuid() == 0) {
    fs::create_directory(path(read_only));
    write_file(read_only + "/out.txt", "old\r\n");
    fs::create_directory(path(sticky));
    ASSERT_EQ(::chmod(path(sticky).c_str(), 01777), 0);
    write_file(sticky + "/out.txt", "old\r\n");
    ASSERT_EQ(::chmod(path(sticky + "/out.txt").c_str(), 0666), 0);
    cases.push_back({read_only + "/out.txt",
                     "nublo: ro\\x7f\\x1b]0;t\\x07\\xc2\\x9b/out.txt: cannot make a new file in "
                     "ro\\x7f\\x1b]0;t\\x07\\xc2\\x9b: Permission denied\n"});
    cases.push_back({sticky + "/out.txt",
                     "nublo: st\\x1b[2J\\x0d/out.txt: cannot replace another user's file in the "
                     "sticky directory st\\x1b[2J\\x0d: Operation not permitted\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DetachedOptions options = batch({"--replace", "in.txt", c.output});
    if (::geteuid() == 0) {
      // The run may not write the directories, nor own the sticky one's file.
      options.argv[0] = reachable_binary().string();
      options.run_as = nobody;
    }
    const BatchEnd ended = run_to_end(options);
    EXPECT_EQ(ended.status, ExitStatus::exit_code(1));
    EXPECT_EQ(ended.err, c.line);
    EXPECT_TRUE(one_safe_line(ended.err));
  }
  if (::geteuid() != 0) GTEST_SKIP() << "the refusals of another user's directories take root";
}

}  // namespace
}  // namespace nublo::e2e
