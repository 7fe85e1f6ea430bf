#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "channels/channel_table.h"
#include "channels_test_support.h"
#include "console/console.h"
#include "console_fakes.h"
#include "screen/end_run.h"
#include "screen/failure_text.h"
#include "screen/run_sites.h"

namespace nublo {
namespace {

using testing::trimmed_row;

// The report's line without its CR LF around it.
std::string report_row(const RunFailure& failure) {
  const std::string report = failure_report(failure);
  return report.substr(2, report.size() - 4);
}

// A failure that nothing caught while the output still had a byte waiting:
// end_run's close then meets a full disk (a file-size limit of 0),
// which is reported on a line of its own below the first report; then the
// wait for a key, and the status of a failed run.
TEST(EndSequence, AFailureWhileTheEndClosesIsReportedAfterTheFirst) {
  testing::TempDir dir;
  ChannelTable channels;
  channels.open_append(dir.file("out.txt"), 2);
  channels.write_text(2, "A");

  Screen screen(80, 25);
  testing::FakeDisplay display;
  testing::FakeKeys keys;
  Console console(screen, display, keys, ConsoleStreams{}, nullptr);
  console.move_cursor(15, 44);

  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  const sighandler_t old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old_limit;
  limit.rlim_cur = 0;
  ::setrlimit(RLIMIT_FSIZE, &limit);

  RunOutcome outcome;
  const RunFailure first{failure_code::illegal_function_call,
                         RunSite{run_segment, static_cast<std::uint16_t>(Site::lines_redraw_move)}};
  report_failure(console, first, outcome);
  outcome = end_run(console, channels, outcome);

  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(outcome.end.status, ExitStatus::failed);
  EXPECT_TRUE(outcome.abnormal_end);
  EXPECT_FALSE(channels.any_open());
  EXPECT_EQ(trimmed_row(screen, 16), report_row(first));
  EXPECT_EQ(trimmed_row(screen, 17), "");
  const RunFailure second{failure_code::disk_full,
                          RunSite{run_segment, static_cast<std::uint16_t>(Site::end_close)}};
  EXPECT_EQ(trimmed_row(screen, 18), report_row(second));
  EXPECT_EQ(trimmed_row(screen, 19), "");
  EXPECT_EQ(trimmed_row(screen, 20), "Hit any key to return to system");
  EXPECT_EQ(testing::read_file(dir.file("out.txt")), "");
}

}  // namespace
}  // namespace nublo
