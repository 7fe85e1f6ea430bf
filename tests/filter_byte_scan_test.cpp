#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "filter/byte_scan.h"

namespace nublo {
namespace {

OrdinaryRun plain_scan(std::string_view bytes) {
  OrdinaryRun run;
  while (run.length < bytes.size() && bytes[run.length] != 12 && bytes[run.length] != 26)
    run.carriage_returns += bytes[run.length++] == 13 ? 1 : 0;
  return run;
}

// Each way of scanning the machine has, each forced on its own, and the one
// the copy uses.
struct Scanner {
  std::string name;
  OrdinaryRunCopy copy;

  friend void PrintTo(const Scanner& scanner, std::ostream* out) { *out << scanner.name; }
};

std::string path_name(ScanPath path) {
  switch (path) {
    case ScanPath::plain:
      return "Plain";
    case ScanPath::sse2:
      return "Sse2";
    case ScanPath::avx2:
      return "Avx2";
  }
  return "Unknown";
}

std::vector<Scanner> scanners() {
  std::vector<Scanner> all{{"Chosen", copy_ordinary_run}};
  for (const ScanPath path : scan_paths())
    all.push_back({path_name(path), ordinary_run_copy(path)});
  return all;
}

struct ByteScan : ::testing::TestWithParam<Scanner> {};

// The copies against the plain definition, with runs long enough to cross
// many rounds and specials at every offset: the length, the count, the
// copied bytes, and nothing written past the room given.
TEST_P(ByteScan, AgreesWithThePlainScan) {
  const OrdinaryRunCopy copy = GetParam().copy;
  std::mt19937 rng(7);
  std::vector<std::string> inputs = {"", "\f", "\x1a", std::string(100000, '\r'),
                                     std::string(70000, '\r') + "\f" + std::string(9, '\r')};
  for (int i = 0; i < 300; ++i) {
    std::string s(rng() % 3000, '\0');
    for (char& c : s) c = "\r\rab\n"[rng() % 5];
    if (!s.empty() && i % 2) s[rng() % s.size()] = i % 4 == 1 ? '\f' : '\x1a';
    inputs.push_back(s);
  }
  for (std::size_t at = 0; at < 130; ++at) {
    std::string s(140, '\r');
    s[at] = at % 2 ? '\f' : '\x1a';
    inputs.push_back(s);
  }
  constexpr char guard = '\x55';
  for (const std::string& s : inputs) {
    const OrdinaryRun want = plain_scan(s);
    std::string to(s.size() + 64, guard);
    const OrdinaryRun got = copy(s.data(), s.size(), to.data());
    ASSERT_EQ(got.length, want.length) << s.size();
    EXPECT_EQ(got.carriage_returns, want.carriage_returns) << s.size();
    EXPECT_EQ(to.substr(0, got.length), s.substr(0, got.length)) << s.size();
    EXPECT_EQ(to.substr(s.size()), std::string(64, guard)) << s.size();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, ByteScan, ::testing::ValuesIn(scanners()),
                         [](const ::testing::TestParamInfo<Scanner>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace nublo
