#include <gtest/gtest.h>

#include <string>

#include "batch/batch_report.h"
#include "batch/batch_run.h"

namespace nublo {
namespace {

// Bytes a terminal could take as a control are escaped, and so is the
// escape's own backslash, so that two names never print alike.
TEST(BatchReport, ShownNamesEscapeWhatATerminalCouldObey) {
  struct Case {
    std::string name;
    bool utf8;
    std::string shown;
  };
  const Case cases[] = {
      {"plain.txt", false, "plain.txt"},
      {"a\nb", false, "a\\x0ab"},
      {"a\\x0ab", false, "a\\\\x0ab"},
      {"\x1b[2J\x7f", true, "\\x1b[2J\\x7f"},
      {"csi\x9b"
       "dcs\x90",
       false, "csi\\x9bdcs\\x90"},
      {"caf\xc3\xa9", false, "caf\xc3\xa9"},  // no C1 byte in it
      {"caf\xc3\xa9", true, "caf\xc3\xa9"},
      // C1 controls (U+0080 to U+009F) are escaped byte by byte; U+00A0 is not one.
      {"\xc2\x9b"
       "2J\xc2\x80\xc2\x9f",
       true, "\\xc2\\x9b2J\\xc2\\x80\\xc2\\x9f"},
      {"\xc2\xa0", true, "\xc2\xa0"},
      {"", true, "''"},
      {"''", true, "\\x27\\x27"},  // two quotes do not print as the empty name
      {"\x9b", true, "\\x9b"},
      {"bad\xff\xc3", true, "bad\\xff\\xc3"},
      {"\xe2\x82\xac", true, "\xe2\x82\xac"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_name(c.name, c.utf8), c.shown) << c.name;
}

TEST(BatchReport, JsonStringsAreValidForAnyBytes) {
  struct Case {
    std::string text, json;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\x01\x1f\x7f", "\"\\n\\r\\t\\u0001\\u001f\\u007f\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"\xff", "\"\xef\xbf\xbd\""},
      {"\xc3", "\"\xef\xbf\xbd\""},                                  // cut short
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // an overlong form
      {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\"\\u0080\\u009b\\u009f\xc2\xa0\""},  // C1
  };
  for (const Case& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

TEST(BatchReport, LinesSayTheCountsAndTheReason) {
  CopyOutcome outcome;
  outcome.input = "in.txt";
  outcome.output = "out.txt";
  outcome.bytes_read = 5000000000;
  outcome.bytes_written = 5000000002;
  outcome.counts = {4294967296, 70000, 1};
  EXPECT_EQ(report_line(outcome),
            "{\"input\":\"in.txt\",\"output\":\"out.txt\",\"status\":0,\"bytes_read\":5000000000,"
            "\"bytes_written\":5000000002,\"lines_copied\":4294967296,\"eof_marks_removed\":70000,"
            "\"form_feeds_removed\":1}\n");
  outcome.failed = true;
  outcome.failed_name = "out.txt";
  outcome.reason = "No space left on device";
  EXPECT_NE(report_line(outcome).find(",\"status\":1,"), std::string::npos);
  EXPECT_NE(report_line(outcome).find(",\"error\":\"No space left on device\"}\n"),
            std::string::npos);
  EXPECT_EQ(failure_line(outcome, true), "nublo: out.txt: No space left on device\n");
  outcome.during_copy = true;
  EXPECT_EQ(failure_line(outcome, true),
            "nublo: out.txt: No space left on device (the output took 5000000002 bytes)\n");
}

TEST(BatchRun, TargetIsTheInputsLastNameInTheDirectory) {
  EXPECT_EQ(target_in_directory("clean", "a.txt"), "clean/a.txt");
  EXPECT_EQ(target_in_directory("clean/", "src/sub/a.txt"), "clean/a.txt");
  EXPECT_EQ(target_in_directory("/", "/tmp/x"), "/x");
  EXPECT_EQ(target_in_directory("clean", "src/sub/"), "clean/sub");
}

}  // namespace
}  // namespace nublo
