#include "filter/byte_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace nublo {
namespace {

OrdinaryRun plain_scan(std::string_view bytes) {
  OrdinaryRun run;
  while (run.length < bytes.size() && bytes[run.length] != 12 && bytes[run.length] != 26)
    run.carriage_returns += bytes[run.length++] == 13 ? 1 : 0;
  return run;
}

// The wide scans against the plain definition, with runs long enough to
// fill the byte-wise sums many times over and specials at every offset.
TEST(ByteScan, AgreesWithThePlainScan) {
  std::mt19937 rng(7);
  std::vector<std::string> inputs = {"", "\f", "\x1a", std::string(100000, '\r'),
                                     std::string(70000, '\r') + "\f" + std::string(9, '\r')};
  for (int i = 0; i < 200; ++i) {
    std::string s(rng() % 3000, '\0');
    for (char& c : s) c = "\r\rab\n"[rng() % 5];
    if (!s.empty() && i % 2) s[rng() % s.size()] = i % 4 == 1 ? '\f' : '\x1a';
    inputs.push_back(s);
  }
  for (const std::string& s : inputs) {
    const OrdinaryRun want = plain_scan(s);
    const OrdinaryRun got = scan_ordinary_run(s);
    EXPECT_EQ(got.length, want.length) << s.size();
    EXPECT_EQ(got.carriage_returns, want.carriage_returns) << s.size();
  }
}

}  // namespace
}  // namespace nublo
