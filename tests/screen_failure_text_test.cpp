/*
 * Pins the exact wording that a failure code turns into, first as bare text and then inside the
 * full report line, so a change to either string fails here.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "screen/failure_text.h"

namespace nublo {
namespace {

TEST(FailureText, KnownCodesAndUnprintableForTheRest) {
  EXPECT_EQ(failure_text(5), "Illegal function call");
  EXPECT_EQ(failure_text(61), "Disk full");
  EXPECT_EQ(failure_text(62), "Input past end of file");
  EXPECT_EQ(failure_text(75), "Path/File access error");
  EXPECT_EQ(failure_text(255), "Unprintable error");
  // 60 sits just below a known code and 256 just above one byte, so the match must be exact.
  for (const std::uint16_t code : {0, 1, 8, 60, 77, 254, 256, 0x9801})
    EXPECT_EQ(failure_text(code), "Unprintable error") << code;
  EXPECT_EQ(failure_text(startup_code::requires_dos), "Requires DOS 2.10 or later");
  EXPECT_EQ(failure_text(startup_code::out_of_memory), "Out of memory");
}

TEST(FailureReport, OneLineWithModuleNameAndHexAddress) {
  // The address is segment:offset, each padded to four upper-case hex digits: 0x01a2 prints as
  // 01A2.
  const RunFailure failure{61, RunSite{0x1F3A, 0x01a2}};
  EXPECT_EQ(failure_report(failure),
            "\r\nDisk full in line 0 of module NUBLO    at address 1F3A:01A2\r\n");
  EXPECT_EQ(failure_report(RunFailure{1, RunSite{0, 0xBEEF}}),
            "\r\nUnprintable error in line 0 of module NUBLO    at address 0000:BEEF\r\n");
}

}  // namespace
}  // namespace nublo
